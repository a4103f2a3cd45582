// Moving file contents between memory and a file's clusters. Whole sectors go
// straight between the image and the caller's memory, and sectors that lie
// back to back on the image (within a cluster and across clusters that follow
// each other in the chain) move in one transfer; partial sectors go through
// the sector buffer.
#include "fat/file_data.h"

#include <cstring>

#include "fat/bytes.h"
#include "fat/fat_table.h"
#include "fat/file.h"
#include "fat/volume.h"

namespace {

// Read or write a run of the volume's device.
FatResult run_read(const Volume* vol, uint8_t* dst, uint32_t sector, uint32_t count) {
    return disk_read(vol->device, dst, sector, count) == disk_ok ? fat_ok : fat_failed;
}
FatResult run_write(const Volume* vol, const uint8_t* src, uint32_t sector, uint32_t count,
                    WriteKind kind = write_data) {
    return disk_write(vol->device, src, sector, count, kind) == disk_ok ? fat_ok : fat_failed;
}

// What the handle's contents are to the device: a new folder's cluster or data.
WriteKind content_kind(const FileHandle* fh) { return fh->folder ? write_new_folder : write_data; }

// End mark of a cluster that a write adds to a chain.
uint32_t grown_end_mark(const Volume* vol) { return vol->fat_type == fat32 ? 0x0FFFFFF8u : fat_end_mark(vol); }

// Bytes in one cluster.
uint32_t cluster_bytes(const Volume* vol) { return uint32_t(vol->cluster_sectors) * sector_bytes; }

// Image sector that holds byte `position` of the handle.
uint32_t position_sector(const FileHandle* fh) {
    const Volume* vol = fh->volume;
    return volume_cluster_sector(vol, fh->current_cluster) + (fh->position % cluster_bytes(vol)) / sector_bytes;
}

// True when the handle's position is at the end of a cluster (or its start).
bool at_cluster_boundary(const FileHandle* fh) { return fh->position % cluster_bytes(fh->volume) == 0; }

// Whole sectors from the handle's position that one transfer can move.
struct Run {
    uint32_t sectors;    // sectors in the run
    uint32_t last;       // cluster that holds the run's last sector
    uint32_t entered;    // clusters entered after the current one
    uint32_t first_new;  // first entered cluster the chain must grow into, 0 for none
};

// True when the chain step from `run->last`, as the sector-by-sector
// algorithm takes it, leads to the very next cluster; a step that would grow
// the chain counts only when `grow` is set. Only reads the FAT.
bool run_step_adjacent(Volume* vol, uint8_t* buffer, uint32_t* cache, Run* run, bool grow) {
    const uint32_t next = run->last + 1;
    if (!fat_cluster_in_range(vol, next)) return false;
    if (run->first_new != 0) {
        // the chain is growing: every cluster below `next` is in use, so the
        // next free search would return `next` exactly when it is free
        return next < fat_free_scan_end(vol) && fat_get(vol, buffer, cache, next) == 0;
    }
    const uint32_t link = fat_get(vol, buffer, cache, run->last);
    if (link < fat_end_threshold(vol)) return link == next;
    if (!grow) return false;
    *cache = 0;  // the free search reuses the buffer
    if (fat_find_free(vol, buffer) != next) return false;
    run->first_new = next;
    return true;
}

// Plan a run of at most `whole` sectors from the handle's position, crossing
// at most `max_steps` cluster ends; `grow` lets it run on into clusters that a
// write would add to the chain.
Run run_plan(FileHandle* fh, uint8_t* buffer, uint32_t whole, uint32_t max_steps, bool grow) {
    Volume* vol = fh->volume;
    const uint32_t spc = vol->cluster_sectors;
    const uint32_t in_cluster = spc - (fh->position % cluster_bytes(vol)) / sector_bytes;
    Run run{in_cluster < whole ? in_cluster : whole, fh->current_cluster, 0, 0};
    uint32_t cache = 0;
    while (run.sectors < whole && run.entered < max_steps && run_step_adjacent(vol, buffer, &cache, &run, grow)) {
        ++run.last;
        ++run.entered;
        const uint32_t more = whole - run.sectors;
        run.sectors += more < spc ? more : spc;
    }
    return run;
}

// Link the clusters a written run grew into, in the order the chain steps make it.
void run_link_new(Volume* vol, uint8_t* buffer, const Run& run) {
    if (run.first_new == 0) return;
    uint32_t cache = 0;
    for (uint32_t c = run.first_new; c <= run.last; ++c) {
        fat_set(vol, buffer, &cache, c - 1, c);
        fat_set(vol, buffer, &cache, c, grown_end_mark(vol));
    }
}

// Step a written chain at a cluster's end: reuse the next cluster or grow the
// chain by the first free one; fat_ok, or fat_full.
FatResult write_step(FileHandle* fh, uint8_t* buffer) {
    Volume* vol = fh->volume;
    uint32_t cache = 0;
    const uint32_t next = fat_get(vol, buffer, &cache, fh->current_cluster);
    if (next < fat_end_threshold(vol)) {
        fh->current_cluster = next;
        return fat_ok;
    }
    const uint32_t added = fat_find_free(vol, buffer);
    if (added == fat_error) return fat_full;
    cache = 0;
    fat_set(vol, buffer, &cache, fh->current_cluster, added);
    fh->current_cluster = added;
    fat_set(vol, buffer, &cache, added, grown_end_mark(vol));
    return fat_ok;
}

// Advance the handle after a written piece and raise its size.
void write_advance(FileHandle* fh, uint32_t piece) {
    fh->position += piece;
    if (fh->position > fh->size) fh->size = fh->position;
}

// Store the handle's size in its directory entry (not for a folder).
FatResult write_finish(FileHandle* fh, uint8_t* buffer) {
    const Volume* vol = fh->volume;
    if (run_read(vol, buffer, fh->dir_sector, 1) != fat_ok) return fat_failed;
    if (!fh->folder) {
        st_le32(buffer + fh->dir_slot * dir_entry_bytes + de_size, fh->size);
    }
    return run_write(vol, buffer, fh->dir_sector, 1, write_directory);
}

// Write the last piece of n (< 512) bytes at a sector's start: merged into
// the sector inside the file, else padded with zeros past the file's end.
FatResult write_last_piece(FileHandle* fh, uint8_t* buffer, const uint8_t* src, uint32_t n) {
    const Volume* vol = fh->volume;
    const uint32_t sector = position_sector(fh);
    if (fh->position >= fh->size) {
        std::memset(buffer + n, 0, sector_bytes - n);
    } else {
        const FatResult r = run_read(vol, buffer, sector, 1);
        if (r != fat_ok) return r;
    }
    std::memcpy(buffer, src, n);
    return run_write(vol, buffer, sector, 1, content_kind(fh));
}

// Write a piece inside a sector (from `offset`) by reading, merging and writing it back.
FatResult write_merged(FileHandle* fh, uint8_t* buffer, const uint8_t* src, uint32_t offset, uint32_t n) {
    const Volume* vol = fh->volume;
    const uint32_t sector = position_sector(fh);
    const FatResult r = run_read(vol, buffer, sector, 1);
    std::memcpy(buffer + offset, src, n);
    if (r != fat_ok) return r;
    return run_write(vol, buffer, sector, 1, content_kind(fh));
}

// Read the piece at the handle's position into dst: whole sectors straight
// (one run), else one sector through the buffer; the read's result, with the
// bytes delivered in *piece. *steps counts the cluster ends crossed.
FatResult read_piece(FileHandle* fh, uint8_t* buffer, uint8_t* dst, uint32_t wanted, uint32_t* steps, uint32_t* piece) {
    Volume* vol = fh->volume;
    const uint32_t offset = fh->position % sector_bytes;
    const uint32_t sector = position_sector(fh);
    if (offset == 0 && wanted >= sector_bytes) {
        const Run run = run_plan(fh, buffer, wanted / sector_bytes, vol->cluster_count - *steps, false);
        *piece = run.sectors * sector_bytes;
        fh->current_cluster = run.last;
        *steps += run.entered;
        return run_read(vol, dst, sector, run.sectors);
    }
    *piece = sector_bytes - offset < wanted ? sector_bytes - offset : wanted;
    const FatResult r = run_read(vol, buffer, sector, 1);
    if (r == fat_ok) std::memcpy(dst, buffer + offset, *piece);
    return r;
}

// Step a read chain at a cluster's end to the next link; fat_ok, or fat_end
// when the chain has ended or has taken more steps than the volume has clusters.
FatResult read_step(FileHandle* fh, uint8_t* buffer, uint32_t* steps) {
    Volume* vol = fh->volume;
    if (fh->current_cluster >= fat_end_threshold(vol) || *steps >= vol->cluster_count) return fat_end;
    ++*steps;
    uint32_t cache = 0;
    fh->current_cluster = fat_get(vol, buffer, &cache, fh->current_cluster);
    return fat_ok;
}

// Write whole sectors from the handle's position as one run and link the
// clusters it grew into. A failed run of several sectors is redone one sector
// at a time (*singly counts those), so that the write ends exactly where a
// sector-by-sector write meets the failing sector. The bytes written (0 when
// the run is to be redone); *result gets the transfer's result.
uint32_t write_run(FileHandle* fh, uint8_t* buffer, const uint8_t* src, uint32_t length, uint32_t* singly,
                   FatResult* result) {
    Volume* vol = fh->volume;
    const uint32_t whole = *singly > 0 ? 1 : length / sector_bytes;
    const Run run = run_plan(fh, buffer, whole, UINT32_MAX, true);
    *result = run_write(vol, src, position_sector(fh), run.sectors, content_kind(fh));
    if (*result != fat_ok && run.sectors > 1) {
        *singly = run.sectors;
        *result = fat_ok;
        return 0;
    }
    if (*singly > 0) --*singly;
    if (*result == fat_ok) run_link_new(vol, buffer, run);
    fh->current_cluster = run.last;
    return run.sectors * sector_bytes;
}

// On a device that holds writes back, fill the rest of the cluster that the
// handle's end lies in with zeros, from the sector after the last one
// written: the data of files added one after another then lies back to back
// and reaches the medium in long runs. The bytes lie past the file's end, in
// its own cluster.
FatResult pad_last_cluster(FileHandle* fh) {
    const Volume* vol = fh->volume;
    if (!disk_holds_writes(vol->device) || fh->position != fh->size || at_cluster_boundary(fh)) return fat_ok;
    if (!fat_cluster_in_range(vol, fh->current_cluster)) return fat_ok;
    const uint32_t in_cluster = fh->position % cluster_bytes(vol);
    const uint32_t from = (in_cluster + sector_bytes - 1) / sector_bytes;
    if (from >= vol->cluster_sectors) return fat_ok;
    static const uint8_t zeros[128 * sector_bytes] = {};
    const uint32_t first = volume_cluster_sector(vol, fh->current_cluster) + from;
    return run_write(vol, zeros, first, vol->cluster_sectors - from, content_kind(fh));
}

}  // namespace

// Read up to `wanted` bytes from the handle's position: fat_ok, fat_end when
// the chain ends (or is damaged) before the data wanted, or fat_failed.
FatResult file_read(FileHandle* fh, uint8_t* buffer, uint8_t* dst, uint32_t* count, uint32_t wanted) {
    *count = 0;
    if (wanted > fh->size - fh->position) wanted = fh->size - fh->position;
    uint32_t steps = 0;
    while (wanted > 0) {
        if (!fat_cluster_in_range(fh->volume, fh->current_cluster)) return fat_end;
        uint32_t piece = 0;
        const FatResult r = read_piece(fh, buffer, dst, wanted, &steps, &piece);
        if (r != fat_ok) return r;
        fh->position += piece;
        dst += piece;
        *count += piece;
        wanted -= piece;
        if (at_cluster_boundary(fh) && read_step(fh, buffer, &steps) != fat_ok) return fat_end;
    }
    return fat_ok;
}

// Write `length` bytes at the handle's position, growing the chain, and store
// the new size in the entry: fat_ok, fat_full, fat_damaged (the chain leaves
// the data area), or fat_failed (not writable, a failed transfer, the entry
// not updated).
FatResult file_write(FileHandle* fh, uint8_t* buffer, const uint8_t* src, uint32_t* count, uint32_t length) {
    if (!fh->writable) return fat_failed;
    *count = 0;
    if (length > 0 && fat_prepare_change(fh->volume) != fat_ok) return fat_failed;
    // a handle left at a filled cluster's end by an earlier write goes on in the next cluster
    if (length > 0 && fh->position > 0 && at_cluster_boundary(fh) && write_step(fh, buffer) != fat_ok) return fat_full;
    FatResult result = fat_ok;
    uint32_t singly = 0;
    while (length > 0 && result == fat_ok) {
        if (!fat_cluster_in_range(fh->volume, fh->current_cluster)) {
            result = fat_damaged;  // never write outside the data area
            break;
        }
        const uint32_t offset = fh->position % sector_bytes;
        uint32_t piece;
        if (offset != 0) {
            piece = sector_bytes - offset < length ? sector_bytes - offset : length;
            result = write_merged(fh, buffer, src, offset, piece);
        } else if (length < sector_bytes) {
            result = write_last_piece(fh, buffer, src, length);
            write_advance(fh, length);
            *count += length;
            break;
        } else {
            piece = write_run(fh, buffer, src, length, &singly, &result);
            if (piece == 0) continue;  // the run failed: it is redone sector by sector
        }
        write_advance(fh, piece);
        src += piece;
        *count += piece;
        length -= piece;
        if (length > 0 && at_cluster_boundary(fh) && write_step(fh, buffer) != fat_ok) return fat_full;
    }
    if (result == fat_ok) result = pad_last_cluster(fh);
    const FatResult finished = write_finish(fh, buffer);
    return finished != fat_ok ? fat_failed : result;
}
