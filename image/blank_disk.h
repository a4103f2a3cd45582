// New, empty hard-disk images, written straight to a new file: an Atari root
// sector and FAT16 partitions formatted as TOS formats them.
#pragma once
#include <cstdint>

#include "image/result.h"

// Sizes a new hard disk may have.
constexpr uint64_t blank_disk_min_bytes = 5ull * 1024 * 1024;
constexpr uint64_t blank_disk_max_bytes = 4ull * 1024 * 1024 * 1024;

// What was made.
struct BlankDiskMade {
    uint32_t partitions = 0;        // drives C, D, ...
    uint32_t chained = 0;           // of them, in the XGM chain behind the third primary entry
    uint64_t partition_sectors = 0; // 512-byte sectors of each (the last may be smaller)
};

// Make a hard disk of `bytes` (rounded down to whole 512-byte sectors) at
// `path`, where nothing may exist yet: image_ok, image_no_size for a size
// out of range, image_write_failed when the file cannot be made or written
// (something at `path` is left alone; a file begun is removed).
ImageResult image_make_hard_disk(const char* path, uint64_t bytes, BlankDiskMade* made);
