// The GUID partition table: its header at sector 1 and its entry array,
// both checked by their CRC32.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"

// The partitions of the Atari and the basic data types, in table order;
// false when the header or the entries are not a sound table.
bool gpt_read(const SectorDevice& disk, uint64_t disk_sectors, std::vector<Partition>* out);
// CRC32 (reflected, polynomial 0xEDB88320) of `count` bytes.
uint32_t gpt_crc32(const uint8_t* bytes, size_t count);
