// The device that holds a call's writes back and writes them in order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "fat/disk.h"

// A call's writes held back: FAT, FSInfo and folder sectors by sector, file
// data as one run of sectors that follow each other (it lands in clusters
// nothing names yet, so it may reach the device at any time, and goes there
// as soon as a write does not continue it). Reads see what is held.
// flush writes the held sectors kind by kind (see WriteKind), syncing the
// lower device between the phases; discard drops them.
struct HeldSector {
    WriteKind kind;
    uint8_t bytes[sector_bytes];
};
struct WriteBack {
    SectorDevice lower{};
    uint64_t sectors = 0;  // the lower device's length: writes beyond it are refused at once
    bool read_only = false;
    std::map<uint32_t, HeldSector> held;
    std::vector<uint8_t> data_run;
    uint32_t data_first = 0;
    // something reached the lower device since its last sync
    bool written = false;
};
SectorDevice write_back_device(WriteBack* back);
// The held sectors' count (data run included).
size_t write_back_held(const WriteBack* back);
