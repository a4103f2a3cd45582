// The STX (Pasti) container: a floppy recorded track by track as the WD1772
// controller read it. Read-only: only the logical sectors the controller
// would find are taken out of it, each known as readable or not.
#pragma once
#include <cstdint>
#include <vector>

#include "image/result.h"

// The floppy an STX file holds, as a flat image in the layout of its boot
// sector (track by track, side by side, sectors 1 to n).
struct StxDisk {
    std::vector<uint8_t> sectors;     // 512 bytes per logical sector, zeros where unreadable
    std::vector<uint8_t> unreadable;  // one per logical sector: 1 when a read of it must fail
    int32_t tracks = 0;
    uint32_t sides = 0;
    uint32_t sectors_per_track = 0;
    uint32_t track_records = 0;       // track records read from the file
    uint32_t protected_tracks = 0;    // of those, the ones with sector descriptors
    uint32_t unreadable_sectors = 0;  // logical sectors of the layout that cannot be read
};

// True when the bytes start with an STX header ("RSY\0", version 3).
bool stx_detect(const uint8_t* bytes, int64_t size);
// Decode an STX file into `disk`: image_ok, or image_stx_failed when no
// readable boot sector gives a layout the track records bear out.
ImageResult stx_decode(const uint8_t* file, int64_t size, StxDisk* disk);
