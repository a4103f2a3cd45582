// A hard-disk image file as a device: positional transfers, and a read cache
// that never holds anything the file does not.
#include "image/disk_file.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

// Largest piece moved by one file transfer, so that a long run of sectors
// never needs a byte count that a 32-bit size_t cannot hold.
constexpr uint64_t transfer_piece_bytes = uint64_t(1) << 30;
constexpr uint32_t cache_slots = 1024;
// Sectors read at once when one sector is missing from the cache: the FAT
// and folder sectors a walk needs next lie mostly beside the one it needs now.
constexpr uint32_t read_ahead_sectors = 16;
// Sectors of the run window (128 KB); runs up to half of it are read through it.
constexpr uint32_t window_sectors = 256;

DiskFile* disk_of(void* context) { return static_cast<DiskFile*>(context); }

// True when every sector of a run lies inside the file.
bool disk_run_allowed(const DiskFile* d, uint32_t first, uint32_t count) {
    const uint64_t last = uint64_t(first) + count - 1;
    return last <= 0xFFFFFFFFu && (last + 1) * sector_bytes <= d->length;
}

// Move a run between memory and the file (src null: read into dst). Writes
// reach the system at once: positional calls bypass the stream's buffer.
DiskResult disk_transfer(DiskFile* d, uint8_t* dst, const uint8_t* src, uint32_t first, uint32_t count) {
    uint64_t left = uint64_t(count) * sector_bytes, done = 0;
    while (left > 0) {
        const size_t piece = size_t(left < transfer_piece_bytes ? left : transfer_piece_bytes);
        const int64_t at = int64_t(uint64_t(first) * sector_bytes + done);
        const size_t moved = dst ? pf_read_at(d->file, dst + done, piece, at) : pf_write_at(d->file, src + done, piece, at);
        if (moved != piece) return disk_failed;
        done += piece;
        left -= piece;
    }
    return disk_ok;
}

// The cache slot that may hold sector `s`; null when there is no cache.
DiskCacheSlot* cache_slot(DiskFile* d, uint32_t s) {
    if (d->cache.empty()) {
        try {
            // half a megabyte, mapped in one call rather than a fault per page
            d->cache.reserve(cache_slots);
            pf_map_ahead(d->cache.data(), cache_slots * sizeof(DiskCacheSlot));
            d->cache.resize(cache_slots);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        for (DiskCacheSlot& slot : d->cache) slot.used = false;
    }
    return &d->cache[s % cache_slots];
}

// Copy sector `s` out of the cache; false when it is not held.
bool cache_get(DiskFile* d, uint32_t s, uint8_t* dst) {
    const DiskCacheSlot* slot = cache_slot(d, s);
    if (!slot || !slot->used || slot->sector != s) return false;
    std::memcpy(dst, slot->bytes, sector_bytes);
    return true;
}

// Keep the bytes of sector `s` as the file now holds them.
void cache_put(DiskFile* d, uint32_t s, const uint8_t* src) {
    DiskCacheSlot* slot = cache_slot(d, s);
    if (!slot) return;
    slot->sector = s;
    slot->used = true;
    std::memcpy(slot->bytes, src, sector_bytes);
}

// Read the aligned block around sector `s` into the cache and copy `s` out;
// false when the block could not be read (the caller reads the one sector).
bool disk_read_ahead(DiskFile* d, uint8_t* dst, uint32_t s) {
    const uint32_t first = s - s % read_ahead_sectors;
    const uint64_t sectors = d->length / sector_bytes;
    if (first >= sectors) return false;
    const uint32_t count = uint32_t(sectors - first < read_ahead_sectors ? sectors - first : read_ahead_sectors);
    uint8_t block[read_ahead_sectors * sector_bytes];
    if (disk_transfer(d, block, nullptr, first, count) != disk_ok) return false;
    for (uint32_t i = 0; i < count; ++i) cache_put(d, first + i, block + size_t(i) * sector_bytes);
    std::memcpy(dst, block + size_t(s - first) * sector_bytes, sector_bytes);
    return true;
}

// Copy a run out of the window; false when it does not hold all of it.
bool window_get(const DiskFile* d, uint8_t* dst, uint32_t first, uint32_t count) {
    const DiskRunWindow& w = d->window;
    if (w.count == 0 || first < w.first || uint64_t(first) + count > uint64_t(w.first) + w.count) return false;
    std::memcpy(dst, w.bytes.data() + size_t(first - w.first) * sector_bytes, size_t(count) * sector_bytes);
    return true;
}

// Read the window from the run's first sector on and copy the run out; false
// when it could not be read (the caller reads the run alone).
bool window_fill(DiskFile* d, uint8_t* dst, uint32_t first, uint32_t count) {
    DiskRunWindow& w = d->window;
    if (w.bytes.empty()) {
        try {
            w.bytes.resize(size_t(window_sectors) * sector_bytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    const uint64_t left = d->length / sector_bytes - first;  // at least `count`: the run is allowed
    const uint32_t n = uint32_t(left < window_sectors ? left : window_sectors);
    w.count = 0;
    if (disk_transfer(d, w.bytes.data(), nullptr, first, n) != disk_ok) return false;
    w.first = first;
    w.count = n;
    std::memcpy(dst, w.bytes.data(), size_t(count) * sector_bytes);
    return true;
}

// After a write of a run: the window takes the part it holds, or forgets
// everything when the write failed.
void window_written(DiskFile* d, uint32_t first, uint32_t count, const uint8_t* src, bool ok) {
    DiskRunWindow& w = d->window;
    const uint64_t end = uint64_t(first) + count, w_end = uint64_t(w.first) + w.count;
    if (w.count == 0 || end <= w.first || first >= w_end) return;
    if (!ok) {
        w.count = 0;
        return;
    }
    const uint32_t from = first > w.first ? first : w.first;
    const uint64_t to = end < w_end ? end : w_end;
    std::memcpy(w.bytes.data() + size_t(from - w.first) * sector_bytes, src + size_t(from - first) * sector_bytes,
                size_t(to - from) * sector_bytes);
}

// After a write of a run: keep what went to the file, or forget the run when
// the write failed and the file's bytes are not known.
void cache_written(DiskFile* d, uint32_t first, uint32_t count, const uint8_t* src, bool ok) {
    window_written(d, first, count, src, ok);
    if (d->cache.empty()) return;
    for (uint32_t i = 0; i < count; ++i) {
        DiskCacheSlot* slot = cache_slot(d, first + i);
        const bool held = slot->used && slot->sector == first + i;
        if (ok && (count == 1 || held)) cache_put(d, first + i, src + size_t(i) * sector_bytes);
        else if (!ok && held) slot->used = false;
    }
}

DiskResult disk_file_read(void* context, uint8_t* dst, uint32_t sector, uint32_t count) {
    DiskFile* d = disk_of(context);
    if (count == 0) return disk_ok;
    if (!d->file || !disk_run_allowed(d, sector, count)) return disk_refused;
    if (count == 1 && (cache_get(d, sector, dst) || window_get(d, dst, sector, 1) || disk_read_ahead(d, dst, sector)))
        return disk_ok;
    if (count > 1 && count <= window_sectors / 2 && (window_get(d, dst, sector, count) || window_fill(d, dst, sector, count)))
        return disk_ok;
    if (disk_transfer(d, dst, nullptr, sector, count) != disk_ok) return disk_failed;
    if (count == 1) cache_put(d, sector, dst);
    return disk_ok;
}

// File data has the system start taking it to the disk at once, so that the
// sync before the folders waits for little of it.
DiskResult disk_file_put(void* context, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind) {
    DiskFile* d = disk_of(context);
    const DiskResult r = disk_file_write(d, src, sector, count);
    if (r == disk_ok && kind == write_data && count > 0) pf_start_writeback(d->file);
    return r;
}

// Make the writes so far durable; a failed flush is remembered and reported
// when the file closes.
DiskResult disk_file_sync(void* context) {
    DiskFile* d = disk_of(context);
    if (!d->file) return disk_refused;
    const bool ok = pf_sync(d->file) == 0;
    if (!ok) d->write_failed = true;
    d->written = false;
    return ok ? disk_ok : disk_failed;
}

}  // namespace

DiskResult disk_file_write(DiskFile* d, const uint8_t* src, uint32_t sector, uint32_t count) {
    if (d->read_only) return disk_refused;
    if (count == 0) return disk_ok;
    if (!d->file || !disk_run_allowed(d, sector, count)) return disk_refused;
    // Changes go in place here, and a write that failed may have stopped half
    // way through a FAT or folder sector. It is tried once more, so that a
    // passing fault leaves whole sectors; the failure is remembered all the
    // same, and closing the file reports it.
    d->written = true;
    if (disk_transfer(d, nullptr, src, sector, count) == disk_ok) {
        cache_written(d, sector, count, src, true);
        return disk_ok;
    }
    d->write_failed = true;
    const DiskResult r = disk_transfer(d, nullptr, src, sector, count);
    cache_written(d, sector, count, src, r == disk_ok);
    return r;
}

void disk_file_forget_cache(DiskFile* disk) {
    std::vector<DiskCacheSlot>().swap(disk->cache);
    disk->window = DiskRunWindow{};
}

SectorDevice disk_file_device(DiskFile* disk) {
    return SectorDevice{disk, disk_file_read, disk_file_put, nullptr, nullptr, nullptr, disk_file_sync};
}
