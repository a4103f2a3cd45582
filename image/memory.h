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
    // the volume uses sectors that lie past the end of the file (an image
    // cut short): every write is refused, as its FAT and folders name what
    // the file lacks
    bool cut = false;
};
SectorDevice memory_device(MemoryDevice* memory);
// True when every sector of the run, as the device numbers them, lies in
// the image's bytes.
bool memory_holds_run(const MemoryDevice* memory, uint32_t first, uint32_t count);
// True when `device` is the memory of an image cut short.
bool memory_is_cut(const SectorDevice& device);
