// The DOS partition table at 0x1BE: four primary entries, extended chains,
// and the protective entry in front of a GUID partition table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/table_chain.h"

// True when the sector ends in 0x55AA and one of its four entries has a
// type this plug-in reads: FAT12/16 (0x01, 0x04, 0x06, 0x0E), FAT32 (0x0B,
// 0x0C), extended (0x05, 0x0F, 0x85) or a GPT's protective 0xEE.
bool dos_recognise(const uint8_t* mbr);
// The partitions the table names, in drive order: primaries, then the
// extended chain; a protective entry hands over to the GUID table, whose
// scheme is reported in *scheme (scheme_dos otherwise).
std::vector<Partition> dos_read(const SectorDevice& disk, const uint8_t* mbr, uint64_t disk_sectors, uint8_t* scheme);
