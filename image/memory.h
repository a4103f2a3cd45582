// The device of an in-memory floppy image.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fat/disk.h"

struct Image;

// An in-memory floppy: the image's bytes, read only when the image is. When
// the layout its boot sector states differs from the image's (`remap`),
// logical sector numbers of the boot sector's layout are translated to the
// image's.
struct MemoryDevice {
    Image* image = nullptr;
    bool remap = false;
    uint32_t boot_sectors_per_track = 0, boot_sides = 0;  // the layout the boot sector states
};
SectorDevice memory_device(MemoryDevice* memory);
