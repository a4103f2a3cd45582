// The 32-byte directory entry, as the whole system reads and writes it.
#pragma once
#include <cstdint>

constexpr int dir_entry_bytes = 32;
constexpr int de_name = 0;
constexpr int de_ext = 8;
constexpr int de_attributes = 11;
constexpr int de_case_flags = 12;
constexpr int de_create_time = 14;
constexpr int de_create_date = 16;
constexpr int de_access_date = 18;
constexpr int de_first_cluster_high = 20;
constexpr int de_time = 22;
constexpr int de_date = 24;
constexpr int de_first_cluster = 26;
constexpr int de_size = 28;

constexpr uint8_t attr_read_only = 0x01;
constexpr uint8_t attr_label = 0x08;
constexpr uint8_t attr_folder = 0x10;
constexpr uint8_t attr_long_name = 0x0F;

constexpr uint8_t mark_free = 0x00;
constexpr uint8_t mark_deleted = 0xE5;
constexpr uint8_t mark_e5_escape = 0x05;

struct DirEntry {
    uint8_t bytes[dir_entry_bytes];
};

// What a created entry is.
enum class EntryKind : uint8_t { file, folder };
