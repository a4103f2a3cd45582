// The device of a hard-disk image file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fat/disk.h"

struct PlatformFile;

// A hard-disk file read and written in place. Sectors read lately are kept
// (a missing one is read with the fifteen beside it): FAT and folder sectors
// are met again and again by walks. A short run is read with the sectors after
// it, up to a window of them: the data of small files lies back to back, and
// the files read next are served from it. Every write goes to the file at once
// and into the cache and the window, so neither holds what the file does not.
struct DiskCacheSlot {
    uint32_t sector;
    bool used;
    uint8_t bytes[sector_bytes];
};
struct DiskRunWindow {
    std::vector<uint8_t> bytes;  // made on the first short run
    uint32_t first = 0;
    uint32_t count = 0;  // sectors held; 0 for none
};
struct DiskFile {
    PlatformFile* file = nullptr;
    uint64_t length = 0;  // bytes
    bool read_only = false;
    // set by a write since the last sync
    bool written = false;
    // set once a write failed since opening, even when trying it again
    // succeeded; closing reports failure then
    bool write_failed = false;
    std::vector<DiskCacheSlot> cache;  // made on the first read
    DiskRunWindow window;
};
SectorDevice disk_file_device(DiskFile* disk);
// Write a run in place, trying a failed write once more so that a passing
// fault leaves whole sectors (the failure is remembered all the same).
DiskResult disk_file_write(DiskFile* disk, const uint8_t* src, uint32_t sector, uint32_t count);
// Forget every cached sector.
void disk_file_forget_cache(DiskFile* disk);
