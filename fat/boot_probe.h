// Telling a FAT boot sector from other sector 0 contents (partition tables,
// boot code, zeros) by its fields alone, before anything is mounted.
#pragma once
#include <cstdint>

// True when the 512 bytes at `sector` are a plausible FAT boot sector for a
// volume of at most `device_bytes`: a logical sector size that is a power of
// two from 512 to 32,768, a power-of-two cluster of at most 128 sectors, at
// least one reserved sector, one or two FATs, and a volume, FAT and data
// area that fit the device.
bool boot_sector_plausible(const uint8_t* sector, uint64_t device_bytes);
