// What the volume layer needs from the medium below it: a sector device that
// reads and writes runs of 512-byte sectors by number. The layers below
// (an in-memory floppy, a hard-disk file, a window onto one partition, a
// write-back over any of them)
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

// What a write holds, so that a device that keeps a call's changes back can
// put them on the medium in an order that leaves a consistent volume after
// every single write: data, then the FSInfo counts, then the FATs (first
// copy, then the second), then the clusters of new folders, then the
// folders that name them. A device that writes at once may ignore it.
enum WriteKind : uint8_t {
    write_data = 0,        // file contents, in clusters nothing names yet
    write_info = 1,        // the FSInfo sector
    write_fat_first = 2,   // a sector of the first FAT
    write_fat_second = 3,  // a sector of the second FAT
    write_new_folder = 4,  // a cluster that only entries or links not yet written name
    write_directory = 5,   // a sector of a folder that is there already
};

struct SectorDevice {
    // the implementation's own state, handed back to each call
    void* context;
    DiskResult (*read)(void* context, uint8_t* dst, uint32_t sector, uint32_t count);
    DiskResult (*write)(void* context, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind);
    // Put every write held back on the medium, kind by kind in the order
    // above, each kind made durable before the next; null: writes are not held.
    DiskResult (*flush)(void* context);
    // Forget every write held back; null: writes are not held.
    void (*discard)(void* context);
    // Forget the writes held back for `count` sectors from `sector` on (a
    // cluster that the changes free again); null: writes are not held.
    void (*forget)(void* context, uint32_t sector, uint32_t count);
    // Make every write so far durable on the medium; null: nothing to make
    // durable (memory). A device that holds writes back syncs below itself.
    DiskResult (*sync)(void* context) = nullptr;
};

// Read `count` sectors from `sector` on into dst.
inline DiskResult disk_read(const SectorDevice& device, uint8_t* dst, uint32_t sector, uint32_t count) {
    if (!device.read) return disk_refused;
    return device.read(device.context, dst, sector, count);
}

// Write `count` sectors from `sector` on from src.
inline DiskResult disk_write(const SectorDevice& device, const uint8_t* src, uint32_t sector, uint32_t count,
                             WriteKind kind = write_data) {
    if (!device.write) return disk_refused;
    return device.write(device.context, src, sector, count, kind);
}

// True when the device holds writes back until disk_flush.
inline bool disk_holds_writes(const SectorDevice& device) { return device.flush != nullptr; }

// Put the writes held back on the medium, in order; disk_ok when none are held.
inline DiskResult disk_flush(const SectorDevice& device) {
    return device.flush ? device.flush(device.context) : disk_ok;
}

// Forget the writes held back.
inline void disk_discard(const SectorDevice& device) {
    if (device.discard) device.discard(device.context);
}

// Make the writes so far durable; disk_ok on a device with nothing to sync.
inline DiskResult disk_sync(const SectorDevice& device) {
    return device.sync ? device.sync(device.context) : disk_ok;
}

// Forget the writes held back for a run of sectors.
inline void disk_forget(const SectorDevice& device, uint32_t sector, uint32_t count) {
    if (device.forget) device.forget(device.context, sector, count);
}
