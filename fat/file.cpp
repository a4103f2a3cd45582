// Opening, creating, replacing and deleting files and folders by path.
#include "fat/file.h"

#include <cstring>
#include <vector>

#include "fat/bytes.h"
#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/long_name.h"
#include "fat/atari_charset.h"
#include "fat/file_data.h"
#include "fat/folder_index.h"
#include "fat/volume.h"
#include "fat/claims.h"

namespace {

// Count the volume's claims on their first use.
FatResult claims_ready(Volume* vol) {
    if (!vol->claims || vol->claims->built) return fat_ok;
    return claims_build(vol, vol->claims);
}

constexpr int packed_name_bytes = 11;

// Read or write one sector of the volume's device.
FatResult sector_read(const Volume* vol, uint8_t* buffer, uint32_t sector) {
    return disk_read(vol->device, buffer, sector, 1) == disk_ok ? fat_ok : fat_failed;
}
FatResult sector_write(const Volume* vol, const uint8_t* buffer, uint32_t sector, WriteKind kind = write_directory) {
    return disk_write(vol->device, buffer, sector, 1, kind) == disk_ok ? fat_ok : fat_failed;
}

// Split a path into its folder part (written into `folder`, at least 260
// bytes) and its final name (a pointer into `folder`'s storage past the cut);
// false when the path is 260 characters or longer.
bool split_path(const char* path, char* folder, const char** final_name) {
    const size_t len = strnlen(path, fat_path_max_chars + 1);
    if (len > fat_path_max_chars) return false;
    size_t skip = 0;
    while (path[skip] == '\\') ++skip;
    std::memcpy(folder, path + skip, len - skip + 1);
    char* last = std::strrchr(folder, '\\');
    if (last) {
        *last = 0;
        *final_name = last + 1;
    } else {
        // the whole copy is the name; the folder becomes the empty text
        std::memmove(folder + 1, folder, len - skip + 1);
        folder[0] = 0;
        *final_name = folder + 1;
    }
    return true;
}

// Fill the handle for the entry `slot` of the directory sector `sector`.
void handle_fill(FileHandle* fh, Volume* vol, uint32_t sector, uint8_t slot, uint32_t first, uint32_t size) {
    fh->volume = vol;
    fh->position = 0;
    fh->dir_sector = sector;
    fh->dir_slot = slot;
    fh->first_cluster = first;
    fh->current_cluster = first;
    fh->size = size;
}

// Build the 32 bytes of a new entry: name, attribute, stamp, first cluster.
void entry_build(uint8_t* e, const uint8_t packed[11], EntryKind kind, uint32_t stamp, uint32_t cluster) {
    std::memset(e, 0, dir_entry_bytes);
    std::memcpy(e + de_name, packed, packed_name_bytes);
    // a first byte 0xE5 (the Atari's sigma) would mark the entry deleted;
    // it is stored as 0x05, which dir_next turns back
    if (e[de_name] == mark_deleted) e[de_name] = mark_e5_escape;
    e[de_attributes] = kind == EntryKind::folder ? attr_folder : 0;
    const uint16_t time = stamp ? uint16_t(stamp) : default_time_word;
    const uint16_t date = stamp ? uint16_t(stamp >> 16) : default_date_word;
    st_le16(e + de_create_time, time);
    st_le16(e + de_create_date, date);
    st_le16(e + de_access_date, stamp ? 0 : default_date_word);
    st_le16(e + de_time, time);
    st_le16(e + de_date, date);
    st_le16(e + de_first_cluster_high, uint16_t(cluster >> 16));
    st_le16(e + de_first_cluster, uint16_t(cluster));
}

// Mark deleted the long-name pieces that stand directly before the entry at
// `slot` of `sector` in the folder starting at cluster `folder` and belong
// to it (their checksum matches), so that no orphaned long name is left
// behind.
FatResult long_name_remove(Volume* vol, uint8_t* buffer, uint32_t folder, uint32_t sector, uint8_t slot) {
    if (sector_read(vol, buffer, sector) != fat_ok) return fat_failed;
    const uint8_t checksum = lfn_checksum(buffer + slot * dir_entry_bytes);
    // Most entries have no long name: when the slot before them is in the
    // same sector and is no long-name piece, the folder need not be walked.
    if (slot > 0 && (buffer[(slot - 1) * dir_entry_bytes + de_attributes] & attr_long_name) != attr_long_name) return fat_ok;
    uint32_t run_sector[lfn_slots_max];
    uint8_t run_slot[lfn_slots_max];
    int run = 0;
    DirCursor cur{};
    cur.buffer = buffer;
    const FatResult opened = dir_open_cluster(vol, folder, &cur, nullptr);
    if (opened != fat_ok) return opened;
    DirEntry e;
    for (;;) {
        if (dir_next(vol, &cur, &e) != fat_ok) return fat_ok;  // entry not met again: nothing to do
        const uint32_t at_sector = dir_cursor_sector(vol, &cur);
        const uint8_t at_slot = uint8_t(cur.entry - 1);
        if (at_sector == sector && at_slot == slot) break;
        if ((e.bytes[de_attributes] & attr_long_name) != attr_long_name) {
            run = 0;
            continue;
        }
        if (run == lfn_slots_max) {
            std::memmove(run_sector, run_sector + 1, sizeof run_sector - sizeof run_sector[0]);
            std::memmove(run_slot, run_slot + 1, sizeof run_slot - sizeof run_slot[0]);
            --run;
        }
        run_sector[run] = at_sector;
        run_slot[run] = at_slot;
        ++run;
    }
    for (int i = 0; i < run; ++i) {
        if (sector_read(vol, buffer, run_sector[i]) != fat_ok) return fat_failed;
        uint8_t* piece = buffer + run_slot[i] * dir_entry_bytes;
        if (piece[0] == mark_deleted || piece[13] != checksum) continue;
        piece[0] = mark_deleted;
        if (sector_write(vol, buffer, run_sector[i]) != fat_ok) return fat_failed;
    }
    return fat_ok;
}

// Mark the entry at `slot` of `sector` in the folder starting at cluster
// `folder` deleted, with its long name, and free the chain from `first`.
FatResult entry_remove(Volume* vol, uint8_t* buffer, uint32_t folder, uint32_t sector, uint8_t slot, uint32_t first) {
    // counted while the entry still stands, so that its own claim is among them
    FatResult r = claims_ready(vol);
    if (r == fat_ok) r = long_name_remove(vol, buffer, folder, sector, slot);
    if (r == fat_ok) r = sector_read(vol, buffer, sector);
    if (r != fat_ok) return r;
    buffer[slot * dir_entry_bytes + de_name] = mark_deleted;
    if (sector_write(vol, buffer, sector) != fat_ok) return fat_failed;
    return file_free_chain(vol, buffer, first);
}

}  // namespace

// Free the cluster chain starting at `first`: stops at an end or bad mark, a
// link that names no data cluster, after as many steps as there are clusters,
// or, with the volume's claims, where another entry's chain joins.
FatResult file_free_chain(Volume* vol, uint8_t* buffer, uint32_t first) {
    const FatResult r = claims_ready(vol);
    if (r != fat_ok) return r;
    uint32_t cache = 0;
    claims_free_chain(vol, vol->claims, buffer, &cache, first);
    return fat_ok;
}

namespace {

// Where the slots of a new entry with a long name go: count positions in
// folder order, the entry's last.
struct SlotRun {
    uint32_t sector[lfn_slots_max + 1];
    uint8_t slot[lfn_slots_max + 1];
    int count;
};

// Mark the never-used slots of the run deleted.
FatResult slots_mark_deleted(Volume* vol, const SlotRun& run, uint8_t* buffer) {
    for (int i = 0; i < run.count;) {
        const uint32_t sector = run.sector[i];
        if (sector_read(vol, buffer, sector) != fat_ok) return fat_failed;
        bool changed = false;
        for (; i < run.count && run.sector[i] == sector; ++i) {
            uint8_t* slot = buffer + run.slot[i] * dir_entry_bytes;
            if (slot[0] == mark_free) {
                slot[0] = mark_deleted;
                changed = true;
            }
        }
        if (changed && sector_write(vol, buffer, sector) != fat_ok) return fat_failed;
    }
    return fat_ok;
}

// Find `want` free slots in a row in `folder`, growing a cluster-chain folder
// by zeroed clusters as far as needed. A run crosses only into the next
// sector of the device, so that whatever order the folder's sectors reach the
// medium in, the slots are there before their entry; or from one new cluster
// into the next. A run that would cross into a new cluster starts there
// instead: until the link to it is written, the folder ends before it, and
// slots left at its end would be orphans. The free slots it leaves behind are
// marked deleted, as a never-used one would end the folder before the new
// cluster.
FatResult slot_run_find(Volume* vol, uint32_t folder, int want, EntryKind kind, uint8_t* buffer, SlotRun* run) {
    DirCursor cur{};
    cur.buffer = buffer;
    if (dir_open_cluster(vol, folder, &cur, nullptr) != fat_ok) return fat_failed;
    cur.flags |= dir_flag_allocate;
    run->count = 0;
    bool in_new_cluster = false;
    DirEntry e;
    for (;;) {
        const FatResult r = dir_next(vol, &cur, &e);
        if (r == fat_end) return fat_root_full;
        if (r == fat_chain_full) {
            if (!in_new_cluster && slots_mark_deleted(vol, *run, buffer) != fat_ok) return fat_failed;
            const FatResult grown = dir_grow(vol, &cur, kind);
            if (grown != fat_ok) return grown;
            if (!in_new_cluster) run->count = 0;
            in_new_cluster = true;
            continue;
        }
        if (r != fat_ok) return r;
        if (!dir_cursor_on_free_slot(&cur)) {
            run->count = 0;
            continue;
        }
        const uint32_t sector = dir_cursor_sector(vol, &cur);
        const uint32_t before = run->count ? run->sector[run->count - 1] : sector;
        if (!in_new_cluster && sector != before && sector != before + 1) run->count = 0;
        run->sector[run->count] = sector;
        run->slot[run->count] = cur.entry;
        ++cur.entry;
        if (++run->count == want) return fat_ok;
    }
}

// Write the slots of `long_name` and the entry into the run, sector by
// sector in folder order: the entry's sector is written last.
FatResult slot_run_write(Volume* vol, const SlotRun& run, const char16_t* units, size_t count, const uint8_t* entry,
                         uint8_t* buffer) {
    uint8_t pieces[(lfn_slots_max + 1) * dir_entry_bytes];
    const int slots = lfn_encode(units, count, entry, pieces);
    std::memcpy(pieces + slots * dir_entry_bytes, entry, dir_entry_bytes);
    for (int i = 0; i < run.count;) {
        const uint32_t sector = run.sector[i];
        if (sector_read(vol, buffer, sector) != fat_ok) return fat_failed;
        for (; i < run.count && run.sector[i] == sector; ++i)
            std::memcpy(buffer + run.slot[i] * dir_entry_bytes, pieces + i * dir_entry_bytes, dir_entry_bytes);
        if (sector_write(vol, buffer, sector) != fat_ok) return fat_failed;
    }
    return fat_ok;
}

// The UTF-16 units of a long name of inside text, when it can be one: at
// most 255 units, none that a long name may not hold. Their count, or 0.
size_t long_name_units(const char* long_name, char16_t* units) {
    for (const char* p = long_name; *p; ++p)
        if (std::strchr("\"*/:<>?\\|", *p) || (uint8_t(*p) < 0x20 && uint8_t(*p) != atari_escape)) return 0;
    return lfn_units_from_text(long_name, std::strlen(long_name), units, lfn_units_max);
}

// The units of the long name a new entry gets: none (count 0) when no name
// is given or the one given can be no long name.
struct LongUnits {
    char16_t units[lfn_units_max];
    size_t count;
};

// The name a new entry gets: its 8.3 bytes and its long name's units.
struct NewName {
    uint8_t packed[packed_name_bytes];
    LongUnits lu;
};

void new_name_of(const char* name, const char* long_name, NewName* n) {
    // a new entry is named upper-cased
    dir_pack_name(name, n->packed);
    n->lu.count = long_name ? long_name_units(long_name, n->lu.units) : 0;
}

// Make a new entry with the slots of its long name in the folder starting at
// cluster `folder`, with its first cluster marked as a chain's end, and point
// the handle at it.
FatResult entry_create_long(Volume* vol, uint32_t folder, const uint8_t packed[11], EntryKind kind, uint8_t* buffer,
                            FileHandle* fh, uint32_t stamp, const char16_t* units, size_t count) {
    SlotRun run;
    const FatResult found = slot_run_find(vol, folder, lfn_slots_for(count) + 1, kind, buffer, &run);
    if (found != fat_ok) return found;
    const uint32_t cluster = fat_find_free(vol, buffer);
    if (cluster == fat_error) return fat_full;
    uint8_t entry[dir_entry_bytes];
    entry_build(entry, packed, kind, stamp, cluster);
    handle_fill(fh, vol, run.sector[run.count - 1], run.slot[run.count - 1], cluster, 0);
    if (slot_run_write(vol, run, units, count, entry, buffer) != fat_ok) return fat_failed;
    uint32_t cache = 0;
    fat_set(vol, buffer, &cache, cluster, fat_end_mark(vol));
    return fat_ok;
}

// Make a new entry in the folder starting at cluster `folder`, with its first
// cluster marked as a chain's end, and point the handle at it; with the slots
// of the long name `lu` when it has one.
FatResult entry_create(Volume* vol, uint32_t folder, const uint8_t packed[11], EntryKind kind, uint8_t* buffer,
                       FileHandle* fh, uint32_t stamp, const LongUnits& lu) {
    // the FSInfo counts go before anything that creates is written
    if (fat_prepare_change(vol) != fat_ok) return fat_failed;
    fh->writable = true;
    fh->folder = kind == EntryKind::folder;
    fh->folder_cluster = folder;
    if (lu.count > 0) return entry_create_long(vol, folder, packed, kind, buffer, fh, stamp, lu.units, lu.count);
    DirCursor cur{};
    cur.buffer = buffer;
    DirEntry old;
    const FatResult extended = dir_extend(vol, folder, &cur, &old, kind);
    if (extended != fat_ok) return extended;
    const uint32_t cluster = fat_find_free(vol, buffer);
    if (cluster == fat_error) return fat_full;
    uint8_t entry[dir_entry_bytes];
    entry_build(entry, packed, kind, stamp, cluster);
    handle_fill(fh, vol, dir_cursor_sector(vol, &cur), cur.entry, cluster, 0);

    if (sector_read(vol, buffer, fh->dir_sector) != fat_ok) return fat_failed;
    std::memcpy(buffer + fh->dir_slot * dir_entry_bytes, entry, dir_entry_bytes);
    if (sector_write(vol, buffer, fh->dir_sector) != fat_ok) return fat_failed;
    uint32_t cache = 0;
    fat_set(vol, buffer, &cache, cluster, fat_end_mark(vol));
    return fat_ok;
}

// Point the file entry the handle names at a new chain of one cluster, size 0
// and `stamp`, in that one sector, then free its old chain: the entry names
// the old file or the new one, never neither. Its name becomes `packed` where
// that differs from the old one only in case (a long name's slots are summed
// over the 8.3 name, so any other name stays as it was), into `written`.
FatResult entry_renew(Volume* vol, const uint8_t given[11], uint8_t* buffer, FileHandle* fh, uint32_t stamp,
                      uint8_t written[11]) {
    // the FSInfo counts go before anything that replaces is written, and the
    // claims are counted while the entry still names the old chain
    if (fat_prepare_change(vol) != fat_ok || claims_ready(vol) != fat_ok) return fat_failed;
    const uint32_t old_first = fh->first_cluster;
    const uint32_t cluster = fat_find_free(vol, buffer);
    if (cluster == fat_error) return fat_full;
    if (sector_read(vol, buffer, fh->dir_sector) != fat_ok) return fat_failed;
    const uint8_t* old = buffer + fh->dir_slot * dir_entry_bytes;
    uint8_t packed[packed_name_bytes];
    std::memcpy(packed, given, sizeof packed);
    for (int i = 0; i < packed_name_bytes; ++i)
        if (atari_fold(packed[i]) != atari_fold(i == 0 && old[i] == mark_e5_escape ? mark_deleted : old[i])) {
            std::memcpy(packed, old, sizeof packed);
            if (packed[0] == mark_e5_escape) packed[0] = mark_deleted;
            break;
        }
    std::memcpy(written, packed, sizeof packed);
    uint8_t entry[dir_entry_bytes];
    entry_build(entry, packed, EntryKind::file, stamp, cluster);
    // the name stays as it was shown: its case bits go with it
    entry[de_case_flags] = old[de_case_flags];
    std::memcpy(buffer + fh->dir_slot * dir_entry_bytes, entry, dir_entry_bytes);
    if (sector_write(vol, buffer, fh->dir_sector) != fat_ok) return fat_failed;
    uint32_t cache = 0;
    fat_set(vol, buffer, &cache, cluster, fat_end_mark(vol));
    const FatResult freed = file_free_chain(vol, buffer, old_first);
    if (freed != fat_ok) return freed;
    fh->writable = true;
    fh->first_cluster = cluster;
    fh->current_cluster = cluster;
    fh->size = 0;
    fh->position = 0;
    return fat_ok;
}

// Where a path leads: the folder holding its final name, and the entry of
// that name when there is one.
struct PathEnd {
    char folder[fat_path_max_chars + 2];
    const char* name;         // the final component, inside `folder`'s storage
    uint32_t folder_cluster;  // the folder's first cluster (0: the fixed root)
    bool found;
    bool is_folder;
};

// Resolve `path` (the handle filled when its entry is found): fat_ok with its
// folder found, fat_path_too_long, or fat_not_found when the folder is not
// there or the path names no entry.
FatResult path_resolve(Volume* vol, const char* path, uint8_t* buffer, FileHandle* fh, PathEnd* end) {
    std::memset(fh, 0, sizeof *fh);
    end->found = false;
    end->is_folder = false;
    if (!split_path(path, end->folder, &end->name)) return fat_path_too_long;
    if (end->name[0] == 0) return fat_not_found;
    DirCursor cur{};
    cur.buffer = buffer;
    if (dir_open(vol, end->folder, &cur) != fat_ok) return fat_not_found;
    end->folder_cluster = cur.cluster;
    DirEntry e;
    if (!dir_find(vol, &cur, end->name, &e)) return fat_ok;
    handle_fill(fh, vol, dir_cursor_sector(vol, &cur), uint8_t(cur.entry - 1), dir_entry_cluster(vol, e.bytes),
                ld_le32(e.bytes + de_size));
    fh->folder_cluster = end->folder_cluster;
    end->found = true;
    end->is_folder = (e.bytes[de_attributes] & attr_folder) != 0;
    return fat_ok;
}

// Resolve `path` to an existing file (the handle filled): fat_ok,
// fat_not_found, fat_is_folder or fat_path_too_long.
FatResult path_resolve_file(Volume* vol, const char* path, uint8_t* buffer, FileHandle* fh, PathEnd* end) {
    const FatResult r = path_resolve(vol, path, buffer, fh, end);
    if (r != fat_ok) return r;
    if (!end->found) return fat_not_found;
    return end->is_folder ? fat_is_folder : fat_ok;
}

// Resolve `path` where a new entry is to go: fat_ok when no entry has its
// name, fat_exists or fat_is_folder when one has (the handle filled),
// fat_not_found or fat_path_too_long.
FatResult path_resolve_new(Volume* vol, const char* path, uint8_t* buffer, FileHandle* fh, PathEnd* end) {
    const FatResult r = path_resolve(vol, path, buffer, fh, end);
    if (r != fat_ok) return r;
    if (end->found) return end->is_folder ? fat_is_folder : fat_exists;
    return fat_ok;
}

}  // namespace

void file_open_entry(Volume* vol, const uint8_t* entry, FileHandle* fh) {
    std::memset(fh, 0, sizeof *fh);
    handle_fill(fh, vol, 0, 0, dir_entry_cluster(vol, entry), ld_le32(entry + de_size));
}

// Look up the entry at `path`.
FatResult file_lookup(Volume* vol, const char* path, uint8_t* buffer, FileHandle* fh, bool writable) {
    PathEnd end;
    const FatResult r = path_resolve_file(vol, path, buffer, fh, &end);
    if (r == fat_ok) fh->writable = writable;
    return r;
}

// Make a new entry at `path` where no entry has its name.
FatResult file_create(Volume* vol, const char* path, EntryKind kind, uint8_t* buffer, FileHandle* fh, uint32_t stamp,
                      const char* long_name) {
    PathEnd end;
    const FatResult r = path_resolve_new(vol, path, buffer, fh, &end);
    if (r != fat_ok) return r;
    NewName n;
    new_name_of(end.name, long_name, &n);
    return entry_create(vol, end.folder_cluster, n.packed, kind, buffer, fh, stamp, n.lu);
}

// Renew the file at `path` in its slot.
FatResult file_replace(Volume* vol, const char* path, uint8_t* buffer, FileHandle* fh, uint32_t stamp) {
    PathEnd end;
    const FatResult r = path_resolve_file(vol, path, buffer, fh, &end);
    if (r != fat_ok) return r;
    uint8_t packed[packed_name_bytes], written[packed_name_bytes];
    dir_pack_name(end.name, packed);
    return entry_renew(vol, packed, buffer, fh, stamp, written);
}

// Mark the entry at `path` deleted and free its chain.
FatResult file_delete(Volume* vol, const char* path, uint8_t* buffer) {
    FileHandle fh;
    const FatResult r = file_lookup(vol, path, buffer, &fh);
    if (r != fat_ok && r != fat_is_folder) return fat_not_found;
    if (fat_prepare_change(vol) != fat_ok) return fat_failed;
    return entry_remove(vol, buffer, fh.folder_cluster, fh.dir_sector, fh.dir_slot, fh.first_cluster);
}

// Delete the entry at `slot` of directory sector `sector` in the folder
// starting at cluster `folder`, as file_delete does, for a caller that
// already stands on it.
FatResult file_delete_entry(Volume* vol, uint32_t folder, uint32_t sector, uint8_t slot, uint8_t* buffer) {
    if (fat_prepare_change(vol) != fat_ok) return fat_failed;
    if (sector_read(vol, buffer, sector) != fat_ok) return fat_failed;
    const uint32_t first = dir_entry_cluster(vol, buffer + slot * dir_entry_bytes);
    return entry_remove(vol, buffer, folder, sector, slot, first);
}

// Give a file that holds no data no clusters either: free its chain and clear
// its first cluster, as an empty file has none.
FatResult file_drop_clusters(FileHandle* fh, uint8_t* buffer) {
    Volume* vol = fh->volume;
    if (fat_prepare_change(vol) != fat_ok) return fat_failed;
    if (sector_read(vol, buffer, fh->dir_sector) != fat_ok) return fat_failed;
    uint8_t* e = buffer + fh->dir_slot * dir_entry_bytes;
    st_le16(e + de_first_cluster, 0);
    st_le16(e + de_first_cluster_high, 0);
    if (sector_write(vol, buffer, fh->dir_sector) != fat_ok) return fat_failed;
    const FatResult freed = file_free_chain(vol, buffer, fh->first_cluster);
    if (freed != fat_ok) return freed;
    fh->first_cluster = 0;
    fh->current_cluster = 0;
    return fat_ok;
}

namespace {

// Fill a "." or ".." entry: its name, attribute, cluster and the new
// folder's time (other systems show the dot entries' dates as they are).
void dot_entry(uint8_t* e, int dots, uint32_t cluster, uint32_t stamp) {
    std::memset(e, ' ', packed_name_bytes);
    std::memset(e, '.', size_t(dots));
    e[de_attributes] = attr_folder;
    st_le16(e + de_time, uint16_t(stamp));
    st_le16(e + de_date, uint16_t(stamp >> 16));
    st_le16(e + de_first_cluster, uint16_t(cluster));
    st_le16(e + de_first_cluster_high, uint16_t(cluster >> 16));
}

// Make a folder entry named `packed` in the folder starting at cluster
// `folder` and write its first cluster with "." and ".." (naming
// `parent_cluster`); a failure takes the entry away again.
FatResult folder_make(Volume* vol, uint32_t folder, uint32_t parent_cluster, const uint8_t packed[11],
                      uint8_t* buffer, uint32_t stamp, const LongUnits& lu, FileHandle* fh) {
    const uint32_t cluster_bytes = uint32_t(vol->cluster_sectors) * sector_bytes;
    std::vector<uint8_t> cluster(cluster_bytes, 0);
    const FatResult made = entry_create(vol, folder, packed, EntryKind::folder, buffer, fh, stamp, lu);
    if (made != fat_ok) return made;
    dot_entry(cluster.data(), 1, fh->first_cluster, stamp);
    dot_entry(cluster.data() + dir_entry_bytes, 2, parent_cluster, stamp);
    uint32_t written = 0;
    const FatResult r = file_write(fh, buffer, cluster.data(), &written, cluster_bytes);
    if (r != fat_ok || written != cluster_bytes) {
        file_delete_entry(vol, fh->folder_cluster, fh->dir_sector, fh->dir_slot, buffer);
        return r != fat_ok ? r : fat_full;
    }
    return fat_ok;
}

// Note a new entry in the index of its folder, with the text its long name
// is listed by.
void index_note(FolderIndex* index, const uint8_t packed[11], EntryKind kind, const FileHandle& fh,
                const LongUnits& lu) {
    char text[lfn_text_max + 1];
    const size_t len = lu.count ? lfn_text_from_units(lu.units, lu.count, text, sizeof text) : 0;
    folder_index_add(index, packed, kind == EntryKind::folder ? attr_folder : 0, fh.dir_sector, fh.dir_slot,
                     fh.first_cluster, len ? text : nullptr);
}

// Point the handle at an entry of the index: fat_ok for a file, fat_is_folder.
FatResult handle_on(Volume* vol, const FolderIndex& index, const IndexedEntry& e, FileHandle* fh) {
    handle_fill(fh, vol, e.sector, e.slot, e.first_cluster, e.size);
    fh->folder_cluster = index.folder;
    return (e.attributes & attr_folder) ? fat_is_folder : fat_ok;
}

}  // namespace

FatResult file_make_folder(Volume* vol, const char* path, uint8_t* buffer, uint32_t stamp, const char* long_name) {
    FileHandle fh;
    PathEnd end;
    const FatResult resolved = path_resolve_new(vol, path, buffer, &fh, &end);
    if (resolved != fat_ok) return resolved;
    // ".." names the parent's first cluster (0 for the root), so that the
    // folder tree stays walkable upwards and file system checkers accept it
    const uint32_t parent_cluster = end.folder[0] ? end.folder_cluster : 0;
    NewName n;
    new_name_of(end.name, long_name, &n);
    return folder_make(vol, end.folder_cluster, parent_cluster, n.packed, buffer, stamp, n.lu, &fh);
}

FatResult file_create_in(Volume* vol, FolderIndex* index, const char* name, EntryKind kind, uint8_t* buffer,
                         FileHandle* fh, uint32_t stamp, const char* long_name) {
    std::memset(fh, 0, sizeof *fh);
    if (name[0] == 0) return fat_not_found;
    if (const IndexedEntry* e = folder_index_find(*index, name)) {
        const FatResult r = handle_on(vol, *index, *e, fh);
        return r == fat_ok ? fat_exists : r;
    }
    NewName n;
    new_name_of(name, long_name, &n);
    const FatResult r = entry_create(vol, index->folder, n.packed, kind, buffer, fh, stamp, n.lu);
    if (r == fat_ok) index_note(index, n.packed, kind, *fh, n.lu);
    return r;
}

FatResult file_replace_in(Volume* vol, FolderIndex* index, IndexedEntry* entry, const char* name, uint8_t* buffer,
                          FileHandle* fh, uint32_t stamp) {
    std::memset(fh, 0, sizeof *fh);
    if (handle_on(vol, *index, *entry, fh) == fat_is_folder) return fat_is_folder;
    uint8_t packed[packed_name_bytes];
    dir_pack_name(name, packed);
    const FatResult r = entry_renew(vol, packed, buffer, fh, stamp, entry->name);
    if (r != fat_ok) return r;
    entry->first_cluster = fh->first_cluster;
    entry->size = 0;
    return fat_ok;
}

FatResult file_make_folder_in(Volume* vol, FolderIndex* index, const char* name, uint8_t* buffer, uint32_t stamp,
                              const char* long_name, uint32_t* first_cluster) {
    FileHandle fh;
    std::memset(&fh, 0, sizeof fh);
    if (name[0] == 0) return fat_not_found;
    if (const IndexedEntry* e = folder_index_find(*index, name)) {
        *first_cluster = e->first_cluster;
        return handle_on(vol, *index, *e, &fh) == fat_is_folder ? fat_is_folder : fat_exists;
    }
    NewName n;
    new_name_of(name, long_name, &n);
    const FatResult r = folder_make(vol, index->folder, index->folder, n.packed, buffer, stamp, n.lu, &fh);
    if (r != fat_ok) return r;
    index_note(index, n.packed, EntryKind::folder, fh, n.lu);
    *first_cluster = fh.first_cluster;
    return fat_ok;
}
