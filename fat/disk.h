// What the volume layer needs from the medium below it: a sector device that
// reads and writes runs of 512-byte sectors by number. The layers below
// (an in-memory floppy, a hard-disk file, a window onto one partition)
// implement it; the volume layer knows nothing else of where sectors live.
#pragma once
#include <cstdint>

// Sectors are counted and transferred in units of this size, whatever a
// volume's logical sector size is.
constexpr uint32_t sector_bytes = 512;

enum DiskResult : int32_t {
    disk_ok = 0,
    // the run lies outside the device, or the device takes no writes
    disk_refused = 1,
    // the medium failed the transfer
    disk_failed = 2,
};

struct SectorDevice {
    // the implementation's own state, handed back to each call
    void* context;
    DiskResult (*read)(void* context, uint8_t* dst, uint32_t sector, uint32_t count);
    DiskResult (*write)(void* context, const uint8_t* src, uint32_t sector, uint32_t count);
};

// Read `count` sectors from `sector` on into dst.
inline DiskResult disk_read(const SectorDevice& device, uint8_t* dst, uint32_t sector, uint32_t count) {
    if (!device.read) return disk_refused;
    return device.read(device.context, dst, sector, count);
}

// Write `count` sectors from `sector` on from src.
inline DiskResult disk_write(const SectorDevice& device, const uint8_t* src, uint32_t sector, uint32_t count) {
    if (!device.write) return disk_refused;
    return device.write(device.context, src, sector, count);
}
