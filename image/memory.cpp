// The in-memory floppy: sectors copied from and to its bytes, through the
// layout remap when the boot sector states another layout than the image's.
#include "image/memory.h"

#include "image/image.h"

#include <cstring>

namespace {

// Where logical sector `s` of the boot sector's layout lies in the image's layout.
uint32_t memory_remap(const MemoryDevice* m, uint32_t s) {
    const uint32_t per_track = m->boot_sectors_per_track;
    const uint32_t sides = m->boot_sides;
    const uint32_t within = s % per_track;
    const uint32_t side = (s % (per_track * sides)) / per_track;
    const uint32_t track = (s / per_track) / sides;
    return within + (side + track * m->image->sides) * m->image->sectors_per_track;
}

// The stored sector for a caller's sector number.
uint32_t memory_physical(const MemoryDevice* m, uint32_t s) { return m->remap ? memory_remap(m, s) : s; }

// True when stored sector `s` lies wholly inside the bytes.
bool memory_holds(const MemoryDevice* m, uint64_t s) {
    const int64_t length = image_data_length(*m->image);
    return length > 0 && (s + 1) * sector_bytes <= uint64_t(length);
}

// True when every sector of a run lies inside the bytes; all are checked
// before anything is copied.
bool memory_run_allowed(const MemoryDevice* m, uint32_t first, uint32_t count) {
    if (!m->image || !m->image->buffer) return false;
    if (!m->remap) {
        const uint64_t last = uint64_t(first) + count - 1;
        return last <= 0xFFFFFFFFu && memory_holds(m, last);
    }
    // a remap without a layout to map from is refused rather than divided by
    if (m->boot_sectors_per_track == 0 || m->boot_sides == 0) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!memory_holds(m, memory_physical(m, first + i))) return false;
    return true;
}

// True when no sector of a run is one the image's container marks
// unreadable (the run is inside the data).
bool memory_run_readable(const MemoryDevice* m, uint32_t first, uint32_t count) {
    const std::vector<uint8_t>& unreadable = m->image->unreadable;
    if (unreadable.empty()) return true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = memory_physical(m, first + i);
        if (s >= unreadable.size() || unreadable[s]) return false;
    }
    return true;
}

// Make stored sectors [first, first + count), inside the bytes, present:
// the runs of them not yet filled are read from the file. False when the
// file gives fewer bytes than it had when it was opened, or fails.
bool memory_fill(Image& image, uint64_t first, uint64_t count) {
    MemoryFill& fill = image.fill;
    if (fill.filled.empty() || count == 0) return true;
    const uint64_t length = uint64_t(image_data_length(image));
    const uint64_t run_bytes = uint64_t(memory_fill_sectors) * sector_bytes;
    for (uint64_t run = first / memory_fill_sectors; run <= (first + count - 1) / memory_fill_sectors; ++run) {
        if (run >= fill.filled.size() || fill.filled[run]) continue;
        const uint64_t at = run * run_bytes;
        const size_t n = size_t(length - at < run_bytes ? length - at : run_bytes);
        if (pf_read_at(fill.file, image.buffer + at, n, int64_t(at)) != n) return false;
        fill.filled[run] = 1;
    }
    return true;
}

// The same for every stored sector of a run of the caller's sectors.
bool memory_fill_run(const MemoryDevice* m, uint32_t sector, uint32_t count) {
    if (m->image->fill.filled.empty()) return true;
    if (!m->remap) return memory_fill(*m->image, sector, count);
    for (uint32_t i = 0; i < count; ++i)
        if (!memory_fill(*m->image, memory_physical(m, sector + i), 1)) return false;
    return true;
}

DiskResult memory_read(void* context, uint8_t* dst, uint32_t sector, uint32_t count) {
    const MemoryDevice* m = static_cast<const MemoryDevice*>(context);
    if (count == 0) return disk_ok;
    if (!memory_run_allowed(m, sector, count)) return disk_refused;
    if (!memory_run_readable(m, sector, count)) return disk_failed;
    if (!memory_fill_run(m, sector, count)) return disk_failed;
    if (!m->remap) {
        std::memcpy(dst, m->image->buffer + uint64_t(sector) * sector_bytes, size_t(count) * sector_bytes);
        return disk_ok;
    }
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(dst + size_t(i) * sector_bytes, m->image->buffer + uint64_t(memory_physical(m, sector + i)) * sector_bytes,
                    sector_bytes);
    return disk_ok;
}

DiskResult memory_write(void* context, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind) {
    MemoryDevice* m = static_cast<MemoryDevice*>(context);
    if (m->cut || (m->image && m->image->read_only)) return disk_refused;
    if (count == 0) return disk_ok;
    if (!memory_run_allowed(m, sector, count)) return disk_refused;
    // the rest of a run a write leaves is filled first: a later fill must
    // never lay the file's bytes over the written ones
    if (!memory_fill_run(m, sector, count)) return disk_failed;
    if (!m->remap) {
        std::memcpy(m->image->buffer + uint64_t(sector) * sector_bytes, src, size_t(count) * sector_bytes);
        return disk_ok;
    }
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(m->image->buffer + uint64_t(memory_physical(m, sector + i)) * sector_bytes, src + size_t(i) * sector_bytes,
                    sector_bytes);
    return disk_ok;
}

}  // namespace

SectorDevice memory_device(MemoryDevice* memory) {
    return SectorDevice{memory, memory_read, memory_write, nullptr, nullptr, nullptr};
}

bool memory_holds_run(const MemoryDevice* memory, uint32_t first, uint32_t count) {
    return count == 0 || memory_run_allowed(memory, first, count);
}

bool memory_fill_all(Image& image) {
    const int64_t length = image_data_length(image);
    return length <= 0 || memory_fill(image, 0, (uint64_t(length) + sector_bytes - 1) / sector_bytes);
}

bool memory_is_cut(const SectorDevice& device) {
    return device.read == memory_read && device.context && static_cast<const MemoryDevice*>(device.context)->cut;
}
