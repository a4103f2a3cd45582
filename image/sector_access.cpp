// The global image state and 512-byte sector access to it: in-memory images
// from their buffer, hard-disk images in place through the open file.
#include <cstdlib>
#include <cstring>

#include "image/image_state.h"
#include "platform/platform.h"

ImageState g_image;

namespace {

// Largest piece moved by one file transfer, so that a long run of sectors
// never needs a byte count that a 32-bit size_t cannot hold.
constexpr uint64_t transfer_piece_bytes = uint64_t(1) << 30;

// Where logical sector `s` of the boot sector's layout lies in the image's layout.
uint32_t sector_remap(uint32_t s) {
    const uint32_t sb = g_image.boot_sectors_per_track;
    const uint32_t hb = g_image.boot_sides;
    const uint32_t within = s % sb;
    const uint32_t side = (s % (sb * hb)) / sb;
    const uint32_t track = (s / sb) / hb;
    return within + (side + track * g_image.sides) * g_image.sectors_per_track;
}

// The physical sector for a caller's sector number.
uint32_t sector_physical(uint32_t s) { return g_image.remap ? sector_remap(s) : s; }

// True when physical sector `s` lies wholly inside the image's sector data.
bool sector_in_data(uint64_t s) {
    const int64_t length = image_data_length();
    return length > 0 && (s + 1) * sector_bytes <= uint64_t(length);
}

// True when physical sector `s` is inside the current partition's window (hard disks).
bool sector_in_window(uint64_t s) {
    const int32_t slot = g_image.current_partition;
    if (slot == -1) return true;
    if (slot < 0 || slot >= partition_slots) return false;
    const PartitionSlot& p = g_image.partitions[slot];
    if (!p.valid) return true;
    return s >= p.start && s < uint64_t(p.start) + p.size;
}

// True when every sector of a run on a hard-disk image may be accessed.
bool disk_run_allowed(uint32_t first, uint32_t count) {
    const uint64_t last = uint64_t(first) + count - 1;
    if (last > 0xFFFFFFFFu) return false;
    return sector_in_data(last) && sector_in_window(first) && sector_in_window(last);
}

// True when every sector of a run of an in-memory image lies inside its data.
bool memory_run_allowed(uint32_t first, uint32_t count) {
    if (!g_image.buffer) return false;
    if (!g_image.remap) {
        const uint64_t last = uint64_t(first) + count - 1;
        return last <= 0xFFFFFFFFu && sector_in_data(last);
    }
    // a remap without a layout to map from is refused rather than divided by
    if (g_image.boot_sectors_per_track == 0 || g_image.boot_sides == 0) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!sector_in_data(sector_physical(first + i))) return false;
    return true;
}

// Hard-disk sectors read lately, so that folder and FAT sectors met again and
// again by lookups are not read from the file each time. Every write goes to
// the file at once and into the cache as well, so the cache never holds
// anything the file does not; it is emptied whenever an image is released.
constexpr uint32_t disk_cache_slots = 1024;
struct DiskCacheSlot {
    uint32_t sector;
    uint32_t epoch;  // the opening it belongs to; 0 is never one
    uint8_t bytes[sector_bytes];
};
DiskCacheSlot disk_cache[disk_cache_slots];
uint32_t disk_cache_epoch = 1;

// The cache slot that may hold sector `s`.
DiskCacheSlot& disk_cache_slot(uint32_t s) { return disk_cache[s % disk_cache_slots]; }

// Copy sector `s` out of the cache; false when it is not held.
bool disk_cache_get(uint32_t s, uint8_t* dst) {
    const DiskCacheSlot& slot = disk_cache_slot(s);
    if (slot.epoch != disk_cache_epoch || slot.sector != s) return false;
    std::memcpy(dst, slot.bytes, sector_bytes);
    return true;
}

// Keep the bytes of sector `s` as the file now holds them.
void disk_cache_put(uint32_t s, const uint8_t* src) {
    DiskCacheSlot& slot = disk_cache_slot(s);
    slot.sector = s;
    slot.epoch = disk_cache_epoch;
    std::memcpy(slot.bytes, src, sector_bytes);
}

// After a write of a run: keep what went to the file, or forget the run when
// the write failed and the file's bytes are not known.
void disk_cache_written(uint32_t first, uint32_t count, const uint8_t* src, bool ok) {
    for (uint32_t i = 0; i < count; ++i) {
        DiskCacheSlot& slot = disk_cache_slot(first + i);
        if (ok && (count == 1 || (slot.epoch == disk_cache_epoch && slot.sector == first + i)))
            disk_cache_put(first + i, src + size_t(i) * sector_bytes);
        else if (!ok && slot.sector == first + i)
            slot.epoch = 0;
    }
}

// Byte offset of physical sector `s` in the image.
uint64_t sector_offset(uint64_t s) { return s * sector_bytes; }

// Move a run between memory and the open hard-disk file; 0 or -1. Writes
// reach the system at once: positional calls bypass the stream's buffer.
int32_t disk_transfer(uint8_t* dst, const uint8_t* src, uint32_t first, uint32_t count) {
    uint64_t left = uint64_t(count) * sector_bytes;
    uint64_t done = 0;
    while (left > 0) {
        const size_t piece = size_t(left < transfer_piece_bytes ? left : transfer_piece_bytes);
        const int64_t at = int64_t(sector_offset(first) + done);
        const size_t moved = dst ? pf_read_at(g_image.file, dst + done, piece, at)
                                 : pf_write_at(g_image.file, src + done, piece, at);
        if (moved != piece) return -1;
        done += piece;
        left -= piece;
    }
    return 0;
}

// Write a run to the open hard-disk file; 0 or -1.
int32_t disk_write_flushed(const uint8_t* src, uint32_t first, uint32_t count) {
    return disk_transfer(nullptr, src, first, count);
}

}  // namespace

// Length of the sector data in bytes: DIM kinds 3 and 5 hold their header before sector 0.
int64_t image_data_length() {
    if (g_image.kind == kind_dim_all_sectors || g_image.kind == kind_dim_no_geometry)
        return g_image.size - dim_header_bytes;
    return g_image.size;
}

// Read `count` sectors from `sector` on; all are checked before anything is copied.
int32_t image_read_sectors(uint8_t, uint8_t* dst, uint32_t sector, uint32_t count) {
    if (count == 0) return 0;
    if (g_image.kind != kind_hard_disk) {
        if (!memory_run_allowed(sector, count)) return -1;
        if (!g_image.remap) {
            std::memcpy(dst, g_image.buffer + sector_offset(sector), size_t(count) * sector_bytes);
            return 0;
        }
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(dst + size_t(i) * sector_bytes, g_image.buffer + sector_offset(sector_physical(sector + i)),
                        sector_bytes);
        return 0;
    }
    if (!g_image.file || !disk_run_allowed(sector, count)) return -1;
    if (count == 1 && disk_cache_get(sector, dst)) return 0;
    if (disk_transfer(dst, nullptr, sector, count) != 0) return -1;
    if (count == 1) disk_cache_put(sector, dst);
    return 0;
}

// Write `count` sectors from `sector` on; refused as a whole on a read-only image
// or when any sector falls outside; hard-disk writes are flushed before returning.
int32_t image_write_sectors(uint8_t, const uint8_t* src, uint32_t sector, uint32_t count) {
    if (g_image.read_only) return -1;
    if (count == 0) return 0;
    if (g_image.kind != kind_hard_disk) {
        if (!memory_run_allowed(sector, count)) return -1;
        if (!g_image.remap) {
            std::memcpy(g_image.buffer + sector_offset(sector), src, size_t(count) * sector_bytes);
            return 0;
        }
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(g_image.buffer + sector_offset(sector_physical(sector + i)), src + size_t(i) * sector_bytes,
                        sector_bytes);
        return 0;
    }
    if (!g_image.file || !disk_run_allowed(sector, count)) return -1;
    g_image.file_written = 1;
    if (disk_write_flushed(src, sector, count) == 0) {
        disk_cache_written(sector, count, src, true);
        return 0;
    }
    // Changes go in place here, and a write that failed may have stopped half
    // way through a FAT or folder sector. It is tried once more, so that a
    // passing fault leaves whole sectors; the failure is remembered all the
    // same, and closing the image reports it.
    g_image.write_failed = 1;
    int32_t r = disk_write_flushed(src, sector, count);
    disk_cache_written(sector, count, src, r == 0);
    return r;
}

// Release the in-memory image and close the file, writing nothing back.
void image_release() {
    std::free(g_image.storage);
    g_image.storage = nullptr;
    g_image.buffer = nullptr;
    if (g_image.file) pf_close(g_image.file);
    g_image.file = nullptr;
    g_image.file_written = 0;
    g_image.write_failed = 0;
    // the next image starts with an empty sector cache
    if (++disk_cache_epoch == 0) disk_cache_epoch = 1;
}

// Take ownership of a malloc'ed block as the image; sector 0 lies at storage + offset.
void image_adopt_storage(uint8_t* storage, int64_t offset) {
    if (g_image.storage != storage) std::free(g_image.storage);
    g_image.storage = storage;
    g_image.buffer = storage ? storage + offset : nullptr;
}
