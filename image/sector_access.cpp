// The global image state and 512-byte sector access to it: in-memory images
// from their buffer, hard-disk images in place through the open file.
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "fat/volume.h"
#include "image/image_state.h"
#include "platform/platform.h"

ImageState g_image;

namespace {

// Largest piece moved by one file transfer, so that a long run of sectors
// never needs a byte count that a 32-bit size_t cannot hold.
constexpr uint64_t transfer_piece_bytes = uint64_t(1) << 30;

// Where logical sector `s` of the boot sector's layout lies in the image's layout.
uint32_t sector_remap(uint32_t s) {
    const uint32_t per_track = g_image.boot_sectors_per_track;
    const uint32_t sides = g_image.boot_sides;
    const uint32_t within = s % per_track;
    const uint32_t side = (s % (per_track * sides)) / per_track;
    const uint32_t track = (s / per_track) / sides;
    return within + (side + track * g_image.sides) * g_image.sectors_per_track;
}

// The physical sector for a caller's sector number.
uint32_t sector_physical(uint32_t s) { return g_image.remap ? sector_remap(s) : s; }

// True when physical sector `s` lies wholly inside the image's sector data.
bool sector_in_data(uint64_t s) {
    const int64_t length = image_data_length();
    return length > 0 && (s + 1) * sector_bytes <= uint64_t(length);
}

// True when physical sector `s` is inside the window of `slot` (null: the
// whole disk). A slot whose entry is not usable sets no window.
bool sector_in_window(const PartitionSlot* slot, uint64_t s) {
    if (!slot || !slot->valid) return true;
    return s >= slot->start && s < uint64_t(slot->start) + slot->size;
}

// True when every sector of a run on a hard-disk image may be accessed.
bool disk_run_allowed(uint32_t first, uint32_t count) {
    const uint64_t last = uint64_t(first) + count - 1;
    if (last > 0xFFFFFFFFu) return false;
    return sector_in_data(last);
}

// True when a run lies inside the window of `slot`; in-memory images have none.
bool run_in_window(const PartitionSlot* slot, uint32_t first, uint32_t count) {
    if (g_image.kind != kind_hard_disk || count == 0) return true;
    return sector_in_window(slot, first) && sector_in_window(slot, uint64_t(first) + count - 1);
}

// The device calls: the context is the partition slot whose window bounds
// the run, or null for the whole image.
DiskResult device_read(void* context, uint8_t* dst, uint32_t sector, uint32_t count) {
    if (!run_in_window(static_cast<const PartitionSlot*>(context), sector, count)) return disk_refused;
    return image_read_sectors(dst, sector, count);
}

DiskResult device_write(void* context, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind) {
    if (!run_in_window(static_cast<const PartitionSlot*>(context), sector, count)) return disk_refused;
    if (g_image.kind == kind_hard_disk) return image_hold_sectors(src, sector, count, kind);
    return image_write_sectors(src, sector, count);
}

DiskResult device_flush(void*) { return image_flush_held(); }

void device_discard(void*) { image_discard_held(); }

void device_forget(void*, uint32_t sector, uint32_t count) { image_forget_held(sector, count); }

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

// True when no sector of a run of an in-memory image is one its container
// marks unreadable (the run is inside the data).
bool memory_run_readable(uint32_t first, uint32_t count) {
    if (g_image.unreadable.empty()) return true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = sector_physical(first + i);
        if (s >= g_image.unreadable.size() || g_image.unreadable[s]) return false;
    }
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

// Sectors read at once when one sector is missing from the cache: the FAT
// and folder sectors a walk needs next lie mostly beside the one it needs now.
constexpr uint32_t read_ahead_sectors = 16;

DiskResult disk_transfer(uint8_t* dst, const uint8_t* src, uint32_t first, uint32_t count);

// Read the aligned block around sector `s` into the cache and copy `s` out;
// false when the block could not be read (the caller reads the one sector).
bool disk_read_ahead(uint8_t* dst, uint32_t s) {
    const uint32_t first = s - s % read_ahead_sectors;
    const int64_t length = image_data_length();
    if (length <= 0) return false;
    const uint64_t sectors = uint64_t(length) / sector_bytes;
    if (first >= sectors) return false;
    const uint32_t count = uint32_t(sectors - first < read_ahead_sectors ? sectors - first : read_ahead_sectors);
    uint8_t block[read_ahead_sectors * sector_bytes];
    if (disk_transfer(block, nullptr, first, count) != disk_ok) return false;
    for (uint32_t i = 0; i < count; ++i) disk_cache_put(first + i, block + size_t(i) * sector_bytes);
    std::memcpy(dst, block + size_t(s - first) * sector_bytes, sector_bytes);
    return true;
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

// Writes to a hard-disk file held back during one host call, by sector:
// what reads see before the file does, put on the file by image_flush_held
// kind by kind (see WriteKind) or dropped by image_discard_held. File data
// is kept apart, as one run of sectors that follow each other: it lies in
// clusters nothing names yet, so it may reach the file at any time, and it
// goes there as soon as a write does not continue it.
struct HeldSector {
    WriteKind kind;
    uint8_t bytes[sector_bytes];
};
std::map<uint32_t, HeldSector> held;
std::vector<uint8_t> data_run;
uint32_t data_first = 0;

// The data run is written out once it is this long.
constexpr size_t data_run_most = size_t(8) << 20;

// Sectors in the data run.
uint32_t data_sectors() { return uint32_t(data_run.size() / sector_bytes); }

DiskResult disk_put(const uint8_t* src, uint32_t sector, uint32_t count);

// Copy held sector `s` out; false when it is not held.
bool held_get(uint32_t s, uint8_t* dst) {
    if (!data_run.empty() && s >= data_first && s - data_first < data_sectors()) {
        std::memcpy(dst, data_run.data() + size_t(s - data_first) * sector_bytes, sector_bytes);
        return true;
    }
    const auto it = held.find(s);
    if (it == held.end()) return false;
    std::memcpy(dst, it->second.bytes, sector_bytes);
    return true;
}

// Copy the held sectors of a run over what was read of it.
void held_overlay(uint8_t* dst, uint32_t first, uint32_t count) {
    const uint64_t end = uint64_t(first) + count, data_end = uint64_t(data_first) + data_sectors();
    if (!data_run.empty() && data_first < end && data_end > first) {
        const uint32_t from = data_first > first ? data_first : first;
        const uint32_t to = uint32_t(data_end < end ? data_end : end);
        std::memcpy(dst + size_t(from - first) * sector_bytes, data_run.data() + size_t(from - data_first) * sector_bytes,
                    size_t(to - from) * sector_bytes);
    }
    for (auto it = held.lower_bound(first); it != held.end() && it->first - first < count; ++it)
        std::memcpy(dst + size_t(it->first - first) * sector_bytes, it->second.bytes, sector_bytes);
}

// Byte offset of physical sector `s` in the image.
uint64_t sector_offset(uint64_t s) { return s * sector_bytes; }

}  // namespace

void image_swap_words(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i + 1 < count; i += 2) {
        const uint8_t b = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = b;
    }
}

namespace {

// Largest piece of a swapped write, which goes through a copy.
constexpr size_t swapped_piece_bytes = size_t(1) << 20;

// Move a run between memory and the open hard-disk file, swapping the words
// of a byte-swapped disk on the way. Writes reach the system at once:
// positional calls bypass the stream's buffer.
DiskResult disk_transfer(uint8_t* dst, const uint8_t* src, uint32_t first, uint32_t count) {
    uint64_t left = uint64_t(count) * sector_bytes;
    uint64_t done = 0;
    std::vector<uint8_t> swapped;
    const uint64_t most = g_image.byte_swapped && !dst ? swapped_piece_bytes : transfer_piece_bytes;
    while (left > 0) {
        const size_t piece = size_t(left < most ? left : most);
        const int64_t at = int64_t(sector_offset(first) + done);
        size_t moved;
        if (dst) {
            moved = pf_read_at(g_image.file, dst + done, piece, at);
            if (moved == piece && g_image.byte_swapped) image_swap_words(dst + done, piece);
        } else if (g_image.byte_swapped) {
            swapped.assign(src + done, src + done + piece);
            image_swap_words(swapped.data(), piece);
            moved = pf_write_at(g_image.file, swapped.data(), piece, at);
        } else {
            moved = pf_write_at(g_image.file, src + done, piece, at);
        }
        if (moved != piece) return disk_failed;
        done += piece;
        left -= piece;
    }
    return disk_ok;
}

}  // namespace

// Length of the sector data in bytes: DIM kinds 3 and 5 hold their header before sector 0.
int64_t image_data_length() {
    if (g_image.kind == kind_dim_all_sectors || g_image.kind == kind_dim_no_geometry)
        return g_image.size - dim_header_bytes;
    return g_image.size;
}

// Read `count` sectors from `sector` on; all are checked before anything is copied.
DiskResult image_read_sectors(uint8_t* dst, uint32_t sector, uint32_t count) {
    if (count == 0) return disk_ok;
    if (g_image.kind != kind_hard_disk) {
        if (!memory_run_allowed(sector, count)) return disk_refused;
        if (!memory_run_readable(sector, count)) return disk_failed;
        if (!g_image.remap) {
            std::memcpy(dst, g_image.buffer + sector_offset(sector), size_t(count) * sector_bytes);
            return disk_ok;
        }
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(dst + size_t(i) * sector_bytes, g_image.buffer + sector_offset(sector_physical(sector + i)),
                        sector_bytes);
        return disk_ok;
    }
    if (!g_image.file || !disk_run_allowed(sector, count)) return disk_refused;
    const bool holding = !held.empty() || !data_run.empty();
    if (count == 1 && holding && held_get(sector, dst)) return disk_ok;
    if (count == 1 && disk_cache_get(sector, dst)) return disk_ok;
    if (count == 1 && disk_read_ahead(dst, sector)) return disk_ok;
    if (disk_transfer(dst, nullptr, sector, count) != disk_ok) return disk_failed;
    if (count == 1) disk_cache_put(sector, dst);
    else if (holding) held_overlay(dst, sector, count);
    return disk_ok;
}

// Write `count` sectors from `sector` on; refused as a whole on a read-only image
// or when any sector falls outside; hard-disk writes are flushed before returning.
DiskResult image_write_sectors(const uint8_t* src, uint32_t sector, uint32_t count) {
    if (g_image.read_only) return disk_refused;
    if (count == 0) return disk_ok;
    if (g_image.kind != kind_hard_disk) {
        if (!memory_run_allowed(sector, count)) return disk_refused;
        if (!g_image.remap) {
            std::memcpy(g_image.buffer + sector_offset(sector), src, size_t(count) * sector_bytes);
            return disk_ok;
        }
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(g_image.buffer + sector_offset(sector_physical(sector + i)), src + size_t(i) * sector_bytes,
                        sector_bytes);
        return disk_ok;
    }
    if (!g_image.file || !disk_run_allowed(sector, count)) return disk_refused;
    // Changes go in place here, and a write that failed may have stopped half
    // way through a FAT or folder sector. It is tried once more, so that a
    // passing fault leaves whole sectors; the failure is remembered all the
    // same, and closing the image reports it.
    return disk_put(src, sector, count);
}

namespace {

// Write a run straight to the hard-disk file and keep the sector cache true
// to it; a failed write is tried once more (see image_write_sectors).
DiskResult disk_put(const uint8_t* src, uint32_t sector, uint32_t count) {
    g_image.file_written = 1;
    if (disk_transfer(nullptr, src, sector, count) == disk_ok) {
        disk_cache_written(sector, count, src, true);
        return disk_ok;
    }
    g_image.write_failed = 1;
    const DiskResult r = disk_transfer(nullptr, src, sector, count);
    disk_cache_written(sector, count, src, r == disk_ok);
    return r;
}

// Write file data and have the system start taking it to the disk at once,
// so that the flush before the folders waits for little of it.
DiskResult data_put(const uint8_t* src, uint32_t sector, uint32_t count) {
    const DiskResult r = disk_put(src, sector, count);
    if (r == disk_ok) pf_start_writeback(g_image.file);
    return r;
}

// Write the data run to the file and forget it; disk_ok or disk_failed.
DiskResult data_run_put() {
    if (data_run.empty()) return disk_ok;
    const DiskResult r = data_put(data_run.data(), data_first, data_sectors());
    data_run.clear();
    return r;
}

// Write the held sectors of the kinds in [low, high] as runs of sectors that
// follow each other, and drop them; false when a run could not be written.
// *wrote is set when anything was written.
bool held_write_kinds(WriteKind low, WriteKind high, bool* wrote) {
    std::vector<uint8_t> run;
    uint32_t run_first = 0;
    bool ok = true;
    auto put = [&]() {
        if (run.empty()) return;
        if (ok && disk_put(run.data(), run_first, uint32_t(run.size() / sector_bytes)) != disk_ok) ok = false;
        *wrote = true;
        run.clear();
    };
    for (auto it = held.begin(); it != held.end();) {
        if (it->second.kind < low || it->second.kind > high) {
            ++it;
            continue;
        }
        if (!run.empty() && it->first != run_first + run.size() / sector_bytes) put();
        if (run.empty()) run_first = it->first;
        run.insert(run.end(), it->second.bytes, it->second.bytes + sector_bytes);
        it = held.erase(it);
    }
    put();
    return ok;
}

// Make what was written so far durable before anything of a later phase is
// written; a failed flush is remembered and reported when the image closes.
void held_barrier() {
    if (pf_sync(g_image.file) != 0) g_image.write_failed = 1;
    g_image.file_written = 0;
}

// Hold a data run: it continues the data run, or lies inside it, or the
// data run goes to the file and this one takes its place.
DiskResult data_hold(const uint8_t* src, uint32_t sector, uint32_t count) {
    const size_t bytes = size_t(count) * sector_bytes;
    const uint64_t end = uint64_t(data_first) + data_sectors();
    if (!data_run.empty() && sector >= data_first && sector + uint64_t(count) <= end) {
        std::memcpy(data_run.data() + size_t(sector - data_first) * sector_bytes, src, bytes);
        return disk_ok;
    }
    if (data_run.empty() || sector != end || data_run.size() + bytes > data_run_most) {
        if (data_run_put() != disk_ok) return disk_failed;
        data_first = sector;
    }
    // a run this long gains nothing from waiting for the next one
    if (data_run.empty() && bytes >= data_run_most) return data_put(src, sector, count);
    data_run.insert(data_run.end(), src, src + bytes);
    return disk_ok;
}

}  // namespace

DiskResult image_hold_sectors(const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind) {
    if (g_image.read_only) return disk_refused;
    if (count == 0) return disk_ok;
    if (!g_image.file || !disk_run_allowed(sector, count)) return disk_refused;
    if (kind == write_data) {
        // sectors held as another kind are kept up to date, though data
        // never lands in a folder's or a FAT's sectors
        for (auto it = held.lower_bound(sector); it != held.end() && it->first - sector < count; ++it)
            std::memcpy(it->second.bytes, src + size_t(it->first - sector) * sector_bytes, sector_bytes);
        return data_hold(src, sector, count);
    }
    // and the data run the other way round
    const uint64_t data_end = uint64_t(data_first) + data_sectors();
    if (!data_run.empty() && sector < data_end && sector + uint64_t(count) > data_first && data_run_put() != disk_ok)
        return disk_failed;
    for (uint32_t i = 0; i < count; ++i) {
        auto [it, made] = held.try_emplace(sector + i);
        HeldSector& h = it->second;
        // a sector keeps the earliest phase it was written for: a new
        // folder's cluster that gets entries is still a new folder's
        if (made || kind < h.kind) h.kind = kind;
        std::memcpy(h.bytes, src + size_t(i) * sector_bytes, sector_bytes);
    }
    return disk_ok;
}

DiskResult image_flush_held() {
    if (g_image.kind != kind_hard_disk || !g_image.file) {
        image_discard_held();
        return disk_ok;
    }
    // The phases in the order they are written: data and FSInfo; both FATs,
    // the first before the second; new folders' clusters; the folders. The
    // file is flushed to the disk where a power loss could otherwise undo the
    // order in a way that matters: after the FSInfo sector (its counts are
    // marked unknown before any FAT changes), and before the folders, which
    // make what the earlier phases wrote reachable. Data, FAT entries of new
    // chains and new folders' clusters are reached by nothing on the disk
    // until the folders are written, so their own order needs no flush; the
    // FAT copies are each consistent with the folders on the disk alone.
    struct Phase {
        WriteKind low, high;
        bool flush_after;  // when anything was written since the last flush
    };
    const Phase phases[] = {{write_data, write_data, false},
                            {write_info, write_info, true},
                            {write_fat_first, write_fat_second, false},
                            {write_new_folder, write_new_folder, true},
                            {write_directory, write_directory, true}};
    // data written early, straight to the file, is written since the last flush too
    bool wrote = g_image.file_written != 0;
    if (data_run_put() != disk_ok) {
        image_discard_held();
        return disk_failed;
    }
    for (const Phase& phase : phases) {
        bool this_phase = false;
        if (!held_write_kinds(phase.low, phase.high, &this_phase)) {
            // a later phase must never reach the file without this one
            image_discard_held();
            return disk_failed;
        }
        wrote = wrote || this_phase || g_image.file_written;
        // the FSInfo sector is flushed only when it was written
        const bool due = phase.low == write_info ? this_phase : wrote;
        if (phase.flush_after && due) {
            held_barrier();
            wrote = false;
        }
    }
    return disk_ok;
}

void image_discard_held() {
    held.clear();
    data_run.clear();
}

void image_forget_held(uint32_t sector, uint32_t count) {
    for (auto it = held.lower_bound(sector); it != held.end() && it->first - sector < count;) it = held.erase(it);
    // data is written anyway: it lands in clusters nothing names
}

SectorDevice image_device() {
    if (g_image.kind == kind_hard_disk && g_image.file)
        return SectorDevice{nullptr, device_read, device_write, device_flush, device_discard, device_forget};
    return SectorDevice{nullptr, device_read, device_write, nullptr, nullptr, nullptr};
}

SectorDevice image_partition_device(int slot) {
    if (slot < 0 || slot >= partition_slots) return image_device();
    SectorDevice d = image_device();
    d.context = &g_image.partitions[slot];
    return d;
}

// A floppy whose boot sector states another layout than the image's is read
// through the remap; a mount never switches it off again.
void image_follow_floppy_layout(uint32_t sectors_per_track, uint32_t sides) {
    if ((sides == 1 && g_image.sides == 2) || sectors_per_track != g_image.sectors_per_track) {
        g_image.remap = 1;
        g_image.boot_sectors_per_track = sectors_per_track;
        g_image.boot_sides = sides;
    }
}

MountResult image_mount_floppy(uint8_t* buffer, Volume* vol) {
    BootSector boot{};
    const MountResult r = volume_mount(image_device(), medium_floppy, buffer, 0, vol, &boot);
    if (r == mount_ok) image_follow_floppy_layout(boot.sectors_per_track, boot.sides);
    return r;
}

void image_set_byte_swapped(bool swapped) {
    g_image.byte_swapped = swapped ? 1 : 0;
    if (++disk_cache_epoch == 0) disk_cache_epoch = 1;
}

// Release the in-memory image and close the file, writing nothing back.
void image_release() {
    std::vector<uint8_t>().swap(g_image.storage);
    std::vector<uint8_t>().swap(g_image.unreadable);
    g_image.stx_track_records = 0;
    g_image.stx_protected_tracks = 0;
    g_image.stx_unreadable_sectors = 0;
    g_image.stx_file_bytes = 0;
    g_image.buffer = nullptr;
    if (g_image.file) pf_close(g_image.file);
    g_image.file = nullptr;
    g_image.file_written = 0;
    g_image.write_failed = 0;
    // what a call did not commit is dropped with the image
    image_discard_held();
    // the next image starts with an empty sector cache
    if (++disk_cache_epoch == 0) disk_cache_epoch = 1;
}

// Hold the bytes as the image; sector 0 lies at offset `offset`.
void image_adopt_storage(std::vector<uint8_t>&& bytes, int64_t offset) {
    g_image.storage = std::move(bytes);
    g_image.buffer = g_image.storage.empty() ? nullptr : g_image.storage.data() + offset;
}
