// The device of an in-memory floppy image.
#pragma once
#include <cstddef>
#include <cstdint>

#include <memory>
#include <vector>

#include "fat/disk.h"
#include "platform/platform.h"

struct Image;

// A raw floppy opened only to be read is not read whole when it is opened:
// its bytes are filled from its file, which stays open until the image
// ends, a run of memory_fill_sectors at a time as the device first reads or
// writes them, so a listing reads the few sectors it needs.
constexpr uint32_t memory_fill_sectors = 16;
struct MemoryFill {
    PlatformFile* file = nullptr;
    std::unique_ptr<uint8_t[]> bytes;  // the image's bytes, filled or not
    std::vector<uint8_t> filled;       // one flag per run
};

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
// Fill every run of the image's bytes not yet read from its file (nothing to
// do for an image read whole); false when the file fails to give them.
bool memory_fill_all(Image& image);
// True when `device` is the memory of an image cut short.
bool memory_is_cut(const SectorDevice& device);
