// Walking folders entry by entry, and resolving folder paths.
#pragma once
#include <cstdint>
#include "fat/dir_entry.h"

struct Volume;

// dir_next / dir_open results beyond 0 and -1.
constexpr int32_t dir_end = 1;
constexpr int32_t dir_not_found = 3;
constexpr int32_t dir_chain_full = 5;
constexpr uint8_t dir_flag_allocate = 0x01;

struct DirCursor {
    uint32_t cluster;  // cluster holding the current sector; 0 = fixed root area
    uint32_t sector;   // sector index within the cluster or the root area
    uint8_t entry;     // next entry 0..15 of the current sector; 16 = used up
    uint8_t* buffer;   // caller's 512-byte sector buffer
    uint8_t flags;     // bit 0: allocation mode
    uint32_t steps;    // clusters followed, bounds damaged (looping) chains
    uint32_t loop_mark;  // cluster remembered at each power-of-two step: meeting it again is a loop
};

// Open the folder `path` (backslash separated, empty = root); 0, 3 or -1.
int32_t dir_open(Volume* vol, const char* path, DirCursor* cur);
// Hand out the next entry of the folder; 0, 1 (end), 5 (chain full, allocation
// mode) or -1 (read failure).
int32_t dir_next(Volume* vol, DirCursor* cur, DirEntry* out);
// Image sector of the cursor's current sector.
uint32_t dir_cursor_sector(const Volume* vol, const DirCursor* cur);
// Pack one path component into the 11-byte blank-filled directory form.
void dir_pack_name(const char* component, uint8_t packed[11]);
// First cluster named by a directory entry, by the volume's FAT width.
uint32_t dir_entry_cluster(const Volume* vol, const uint8_t* entry);
// True for the "." and ".." entries of a folder (attribute exactly 0x10, byte 12 zero).
bool dir_is_dot_entry(const uint8_t* entry);
