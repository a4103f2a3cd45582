// The device that swaps the words of a byte-swapped disk.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fat/disk.h"

// Every 16-bit word swapped on the way through, as a byte-swapped disk (a
// Falcon IDE disk, a CF card read on a PC) stores them: the device above sees
// the disk in its own order and the file keeps its order.
struct SwapDevice {
    SectorDevice lower{};
};
SectorDevice swap_device(SwapDevice* swap);
// Swap the two bytes of every 16-bit word of `bytes`.
void swap_words(uint8_t* bytes, size_t count);
