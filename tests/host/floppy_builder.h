// Floppy images for the host-level tests, written byte by byte so that the
// same fixtures exist natively and under Wine, where no mkfs.fat or mtools
// can run. The layout is the plain Atari one: one reserved boot sector, two
// FAT12 copies, a fixed root folder, then the clusters in order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Disk layout of a floppy image.
struct FloppyGeometry {
    uint16_t sectors_per_track = 9;
    uint16_t sides = 2;
    uint16_t tracks = 80;
    uint8_t cluster_sectors = 2;
    uint16_t root_entries = 112;
    uint16_t fat_sectors = 5;
};

// Boot sector offsets (little-endian fields).
constexpr size_t boot_bytes_per_sector = 11;
constexpr size_t boot_cluster_sectors = 13;
constexpr size_t boot_reserved = 14;
constexpr size_t boot_fat_count = 16;
constexpr size_t boot_root_entries = 17;
constexpr size_t boot_total_sectors = 19;
constexpr size_t boot_media = 21;
constexpr size_t boot_fat_sectors = 22;
constexpr size_t boot_sectors_per_track = 24;
constexpr size_t boot_sides = 26;

// Directory entry offsets.
constexpr size_t entry_name = 0;
constexpr size_t entry_attributes = 11;
constexpr size_t entry_case_flags = 12;
constexpr size_t entry_time = 22;
constexpr size_t entry_date = 24;
constexpr size_t entry_cluster = 26;
constexpr size_t entry_size = 28;
constexpr size_t entry_bytes = 32;

constexpr uint8_t fat_attr_read_only = 0x01;
constexpr uint8_t fat_attr_label = 0x08;
constexpr uint8_t fat_attr_folder = 0x10;
constexpr uint8_t fat_attr_archive = 0x20;

// A folder of the image being built: where its entries go.
struct FloppyFolder {
    std::string path;               // display path, backslash separated, "" for the root
    std::vector<uint16_t> clusters;  // empty for the root folder
    size_t used = 0;                 // entries written
};

// An image under construction.
struct Floppy {
    FloppyGeometry geometry;
    std::vector<uint8_t> bytes;
    uint16_t next_cluster = 2;
    std::vector<FloppyFolder> folders;
};

// Store a little-endian 16-bit or 32-bit value at byte `at`.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v);
// A FAT stamp: date word in the high 16 bits, time word in the low 16 bits.
uint32_t fat_stamp(int year, int month, int day, int hour, int minute, int second);
// The 11 directory name bytes for "NAME.EXT" (upper case as given, blank padded).
std::vector<uint8_t> fat_name11(const std::string& display);
// A 32-byte directory entry.
std::vector<uint8_t> fat_entry(const std::string& display, uint8_t attributes, uint32_t stamp, uint16_t cluster,
                               uint32_t size);

// A formatted, empty image.
Floppy floppy_blank(const FloppyGeometry& geometry = {});
// Append a raw 32-byte entry to a folder ("" root, "FOO\\BAR" below); false when it is full or unknown.
bool floppy_add_entry(Floppy* f, const std::string& folder, const std::vector<uint8_t>& entry);
// Add a file with its data; false when it does not fit.
bool floppy_add_file(Floppy* f, const std::string& folder, const std::string& display, const std::vector<uint8_t>& data,
                     uint32_t stamp, uint8_t attributes = fat_attr_archive);
// Add a folder with its "." and ".." entries; false when it does not fit.
bool floppy_add_folder(Floppy* f, const std::string& folder, const std::string& display, uint32_t stamp);
// The FAT12 entry of a cluster (first copy).
uint16_t floppy_fat_get(const Floppy& f, uint16_t cluster);
// First image byte of a cluster.
size_t floppy_cluster_offset(const Floppy& f, uint16_t cluster);
// Number of data clusters of the layout.
uint32_t floppy_cluster_count(const Floppy& f);
// Write the image as a raw sector file.
bool floppy_save_raw(const Floppy& f, const std::string& path);
// Write the image as an MSA file with every track stored unpacked.
bool floppy_save_msa(const Floppy& f, const std::string& path);
