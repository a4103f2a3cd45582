// Holding a call's writes back and putting them on the device below in an
// order that leaves a consistent volume after every single write.
#include "image/write_back.h"

#include <cstring>

namespace {

// The data run is written out once it is this long.
constexpr size_t data_run_most = size_t(8) << 20;

WriteBack* back_of(void* context) { return static_cast<WriteBack*>(context); }

// Sectors in the data run.
uint32_t data_sectors(const WriteBack* b) { return uint32_t(b->data_run.size() / sector_bytes); }

// True when every sector of a run lies on the device below.
bool back_run_allowed(const WriteBack* b, uint32_t first, uint32_t count) {
    const uint64_t last = uint64_t(first) + count - 1;
    return last <= 0xFFFFFFFFu && last < b->sectors;
}

// Write a run to the device below.
DiskResult back_put(WriteBack* b, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind) {
    b->written = true;
    return disk_write(b->lower, src, sector, count, kind);
}

// Copy held sector `s` out; false when it is not held.
bool held_get(const WriteBack* b, uint32_t s, uint8_t* dst) {
    if (!b->data_run.empty() && s >= b->data_first && s - b->data_first < data_sectors(b)) {
        std::memcpy(dst, b->data_run.data() + size_t(s - b->data_first) * sector_bytes, sector_bytes);
        return true;
    }
    const auto it = b->held.find(s);
    if (it == b->held.end()) return false;
    std::memcpy(dst, it->second.bytes, sector_bytes);
    return true;
}

// Copy the held sectors of a run over what was read of it.
void held_overlay(const WriteBack* b, uint8_t* dst, uint32_t first, uint32_t count) {
    const uint64_t end = uint64_t(first) + count, data_end = uint64_t(b->data_first) + data_sectors(b);
    if (!b->data_run.empty() && b->data_first < end && data_end > first) {
        const uint32_t from = b->data_first > first ? b->data_first : first;
        const uint32_t to = uint32_t(data_end < end ? data_end : end);
        std::memcpy(dst + size_t(from - first) * sector_bytes,
                    b->data_run.data() + size_t(from - b->data_first) * sector_bytes, size_t(to - from) * sector_bytes);
    }
    for (auto it = b->held.lower_bound(first); it != b->held.end() && it->first - first < count; ++it)
        std::memcpy(dst + size_t(it->first - first) * sector_bytes, it->second.bytes, sector_bytes);
}

// Write the data run to the device below and forget it.
DiskResult data_run_put(WriteBack* b) {
    if (b->data_run.empty()) return disk_ok;
    const DiskResult r = back_put(b, b->data_run.data(), b->data_first, data_sectors(b), write_data);
    b->data_run.clear();
    return r;
}

// Hold a data run: it continues the data run, or lies inside it, or the
// data run goes to the device and this one takes its place.
DiskResult data_hold(WriteBack* b, const uint8_t* src, uint32_t sector, uint32_t count) {
    const size_t bytes = size_t(count) * sector_bytes;
    const uint64_t end = uint64_t(b->data_first) + data_sectors(b);
    if (!b->data_run.empty() && sector >= b->data_first && sector + uint64_t(count) <= end) {
        std::memcpy(b->data_run.data() + size_t(sector - b->data_first) * sector_bytes, src, bytes);
        return disk_ok;
    }
    if (b->data_run.empty() || sector != end || b->data_run.size() + bytes > data_run_most) {
        if (data_run_put(b) != disk_ok) return disk_failed;
        b->data_first = sector;
    }
    // a run this long gains nothing from waiting for the next one
    if (b->data_run.empty() && bytes >= data_run_most) return back_put(b, src, sector, count, write_data);
    b->data_run.insert(b->data_run.end(), src, src + bytes);
    return disk_ok;
}

// Write the held sectors of one kind as runs of sectors that follow each
// other, and drop them; false when a run could not be written. *wrote is set
// when anything was written.
bool held_write_kind(WriteBack* b, WriteKind kind, bool* wrote) {
    std::vector<uint8_t> run;
    uint32_t run_first = 0;
    bool ok = true;
    auto put = [&]() {
        if (run.empty()) return;
        if (ok && back_put(b, run.data(), run_first, uint32_t(run.size() / sector_bytes), kind) != disk_ok) ok = false;
        *wrote = true;
        run.clear();
    };
    for (auto it = b->held.begin(); it != b->held.end();) {
        if (it->second.kind != kind) {
            ++it;
            continue;
        }
        if (!run.empty() && it->first != run_first + run.size() / sector_bytes) put();
        if (run.empty()) run_first = it->first;
        run.insert(run.end(), it->second.bytes, it->second.bytes + sector_bytes);
        it = b->held.erase(it);
    }
    put();
    return ok;
}

// Make what was written so far durable before anything of a later phase is
// written; a failed sync is the device's to remember and report.
void held_barrier(WriteBack* b) {
    disk_sync(b->lower);
    b->written = false;
}

DiskResult back_read(void* context, uint8_t* dst, uint32_t sector, uint32_t count) {
    const WriteBack* b = back_of(context);
    const bool holding = !b->held.empty() || !b->data_run.empty();
    if (count == 1 && holding && held_get(b, sector, dst)) return disk_ok;
    const DiskResult r = disk_read(b->lower, dst, sector, count);
    if (r == disk_ok && count > 1 && holding) held_overlay(b, dst, sector, count);
    return r;
}

DiskResult back_write(void* context, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind) {
    WriteBack* b = back_of(context);
    if (b->read_only) return disk_refused;
    if (count == 0) return disk_ok;
    if (!back_run_allowed(b, sector, count)) return disk_refused;
    if (kind == write_data) {
        // sectors held as another kind are kept up to date, though data
        // never lands in a folder's or a FAT's sectors
        for (auto it = b->held.lower_bound(sector); it != b->held.end() && it->first - sector < count; ++it)
            std::memcpy(it->second.bytes, src + size_t(it->first - sector) * sector_bytes, sector_bytes);
        return data_hold(b, src, sector, count);
    }
    // and the data run the other way round
    const uint64_t data_end = uint64_t(b->data_first) + data_sectors(b);
    if (!b->data_run.empty() && sector < data_end && sector + uint64_t(count) > b->data_first &&
        data_run_put(b) != disk_ok)
        return disk_failed;
    for (uint32_t i = 0; i < count; ++i) {
        auto [it, made] = b->held.try_emplace(sector + i);
        HeldSector& h = it->second;
        // a sector keeps the earliest phase it was written for: a new
        // folder's cluster that gets entries is still a new folder's
        if (made || kind < h.kind) h.kind = kind;
        std::memcpy(h.bytes, src + size_t(i) * sector_bytes, sector_bytes);
    }
    return disk_ok;
}

void back_discard(void* context) {
    WriteBack* b = back_of(context);
    b->held.clear();
    b->data_run.clear();
}

DiskResult back_flush(void* context) {
    WriteBack* b = back_of(context);
    // The phases in the order they are written: data and FSInfo; the first
    // FAT, then the second; new folders' clusters; the folders. The device is
    // synced where a power loss could otherwise undo the order in a way that
    // matters: after the FSInfo sector (its counts are marked unknown before
    // any FAT changes); between the two FATs, so that a write torn by a power
    // loss (some of its sectors on the disk, others not: a 12-bit entry that
    // spans two sectors half changed) hurts one copy at most, the other whole
    // as before or as after; and before the folders, which make what the
    // earlier phases wrote reachable. Data, FAT entries of new chains and new
    // folders' clusters are reached by nothing on the disk until the folders
    // are written, so their own order needs no other sync; the FAT copies are
    // each consistent with the folders on the disk.
    struct Phase {
        WriteKind kind;
        bool sync_after;  // when anything was written since the last sync
        bool own_sync;    // only when this phase wrote something
    };
    const Phase phases[] = {{write_data, false, false},      {write_info, true, true},
                            {write_fat_first, true, true},   {write_fat_second, false, false},
                            {write_new_folder, true, false}, {write_directory, true, false}};
    // data written early is written since the last sync too
    bool wrote = b->written;
    if (data_run_put(b) != disk_ok) {
        back_discard(b);
        return disk_failed;
    }
    for (const Phase& phase : phases) {
        bool this_phase = false;
        if (!held_write_kind(b, phase.kind, &this_phase)) {
            // a later phase must never reach the device without this one
            back_discard(b);
            return disk_failed;
        }
        wrote = wrote || this_phase || b->written;
        // the FSInfo sector and the first FAT are synced only when written
        const bool due = phase.own_sync ? this_phase : wrote;
        if (phase.sync_after && due) {
            held_barrier(b);
            wrote = false;
        }
    }
    return disk_ok;
}

void back_forget(void* context, uint32_t sector, uint32_t count) {
    WriteBack* b = back_of(context);
    for (auto it = b->held.lower_bound(sector); it != b->held.end() && it->first - sector < count;)
        it = b->held.erase(it);
    // data is written anyway: it lands in clusters nothing names
}

DiskResult back_sync(void* context) { return disk_sync(back_of(context)->lower); }

}  // namespace

size_t write_back_held(const WriteBack* back) { return back->held.size() + data_sectors(back); }

SectorDevice write_back_device(WriteBack* back) {
    return SectorDevice{back, back_read, back_write, back_flush, back_discard, back_forget, back_sync};
}
