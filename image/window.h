// The device of one partition's sectors.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fat/disk.h"

// The sectors of one partition: runs outside [start, start + size) are
// refused; everything else, holding writes included, is the lower device's.
struct Window {
    SectorDevice lower{};
    uint32_t start = 0;
    uint32_t size = 0;
    // a drive cut short: every write is refused, as its FAT and folders may
    // name what the file lacks
    bool cut = false;
};
SectorDevice window_device(Window* window);
// True when `device` is a window onto a drive cut short.
bool window_is_cut(const SectorDevice& device);
