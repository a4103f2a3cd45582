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
};
SectorDevice window_device(Window* window);
