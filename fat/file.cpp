// Opening, creating, replacing and deleting files and folders by path.
#include "fat/file.h"

#include <cstring>

#include "fat/bytes.h"
#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/volume.h"
#include "fat/walk.h"
#include "image/image_state.h"

namespace {

// Count the volume's claims on their first use; 0, or -1 when that failed.
int32_t claims_ready(Volume* vol) {
    if (!vol->claims || vol->claims->built) return 0;
    return claims_build(vol, vol->claims);
}

// Longest path accepted, without its terminator.
constexpr size_t max_path_chars = 259;
constexpr int packed_name_bytes = 11;

// First cluster of an existing entry: 16 bits, with the high word on FAT32.
uint32_t entry_first_cluster(const Volume* vol, const uint8_t* entry) {
    const uint32_t low = ld_le16(entry + de_first_cluster);
    if (vol->fat_type != fat32) return low;
    return uint32_t(ld_le16(entry + de_first_cluster_high)) << 16 | low;
}

// Split a path into its folder part (written into `folder`, at least 260
// bytes) and its final name (a pointer into `folder`'s storage past the cut);
// false when the path is 260 characters or longer.
bool split_path(const char* path, char* folder, const char** final_name) {
    const size_t len = strnlen(path, max_path_chars + 1);
    if (len > max_path_chars) return false;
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
void entry_build(uint8_t* e, const uint8_t packed[11], uint8_t mode, uint32_t stamp, uint32_t cluster) {
    std::memset(e, 0, dir_entry_bytes);
    std::memcpy(e + de_name, packed, packed_name_bytes);
    e[de_attributes] = (mode & open_folder) ? attr_folder : 0;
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

// Most long-name pieces one entry can have (20 x 13 characters).
constexpr int long_name_pieces_max = 20;

// Checksum of an 11-byte short name, as long-name pieces store it at byte 13.
uint8_t long_name_checksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < packed_name_bytes; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Mark deleted the long-name pieces that stand directly before the entry at
// `slot` of `sector` in the folder starting at cluster `folder` and belong
// to it (their checksum matches), so that no orphaned long name is left
// behind; 0 or -1.
int32_t long_name_remove(Volume* vol, uint8_t* buffer, uint32_t folder, uint32_t sector, uint8_t slot) {
    if (image_read_sectors(vol->drive, buffer, sector, 1) != 0) return -1;
    const uint8_t checksum = long_name_checksum(buffer + slot * dir_entry_bytes);
    // Most entries have no long name: when the slot before them is in the
    // same sector and is no long-name piece, the folder need not be walked.
    if (slot > 0 && (buffer[(slot - 1) * dir_entry_bytes + de_attributes] & attr_long_name) != attr_long_name) return 0;
    uint32_t run_sector[long_name_pieces_max];
    uint8_t run_slot[long_name_pieces_max];
    int run = 0;
    DirCursor cur{};
    cur.buffer = buffer;
    if (dir_open_cluster(vol, folder, &cur, nullptr) != 0) return -1;
    DirEntry e;
    for (;;) {
        if (dir_next(vol, &cur, &e) != 0) return 0;  // entry not met again: nothing to do
        const uint32_t at_sector = dir_cursor_sector(vol, &cur);
        const uint8_t at_slot = uint8_t(cur.entry - 1);
        if (at_sector == sector && at_slot == slot) break;
        if ((e.bytes[de_attributes] & attr_long_name) != attr_long_name) {
            run = 0;
            continue;
        }
        if (run == long_name_pieces_max) {
            std::memmove(run_sector, run_sector + 1, sizeof run_sector - sizeof run_sector[0]);
            std::memmove(run_slot, run_slot + 1, sizeof run_slot - sizeof run_slot[0]);
            --run;
        }
        run_sector[run] = at_sector;
        run_slot[run] = at_slot;
        ++run;
    }
    for (int i = 0; i < run; ++i) {
        if (image_read_sectors(vol->drive, buffer, run_sector[i], 1) != 0) return -1;
        uint8_t* piece = buffer + run_slot[i] * dir_entry_bytes;
        if (piece[0] == mark_deleted || piece[13] != checksum) continue;
        piece[0] = mark_deleted;
        if (image_write_sectors(vol->drive, buffer, run_sector[i], 1) != 0) return -1;
    }
    return 0;
}

// Mark the entry at `slot` of `sector` in the folder starting at cluster
// `folder` deleted, with its long name, and free the chain from `first`; 0 or -1.
int32_t entry_remove(Volume* vol, uint8_t* buffer, uint32_t folder, uint32_t sector, uint8_t slot, uint32_t first) {
    // counted while the entry still stands, so that its own claim is among them
    if (claims_ready(vol) != 0) return -1;
    if (long_name_remove(vol, buffer, folder, sector, slot) != 0) return -1;
    if (image_read_sectors(vol->drive, buffer, sector, 1) != 0) return -1;
    buffer[slot * dir_entry_bytes + de_name] = mark_deleted;
    if (image_write_sectors(vol->drive, buffer, sector, 1) != 0) return -1;
    return file_free_chain(vol, buffer, first);
}

// Cluster for a folder's new piece: the first free one, or for a folder being
// created the one above it (left for the new folder itself), or, when that
// one is taken or out of reach, the next free cluster after it.
uint32_t extension_cluster(Volume* vol, uint8_t* buffer, uint8_t mode) {
    const uint32_t first_free = fat_find_free(vol, buffer);
    if (first_free == fat_error || !(mode & open_folder)) return first_free;
    return fat_find_free_from(vol, buffer, first_free + 1);
}

// Write zeros to every sector of `cluster`; 0 or -1.
int32_t cluster_zero(const Volume* vol, uint8_t* buffer, uint32_t cluster) {
    std::memset(buffer, 0, sector_bytes);
    const uint32_t first = volume_cluster_sector(vol, cluster);
    for (uint32_t i = 0; i < vol->cluster_sectors; ++i)
        if (image_write_sectors(vol->drive, buffer, first + i, 1) != 0) return -1;
    return 0;
}

// True when the cursor rests on a never-used or deleted slot of its sector.
bool cursor_on_free_slot(const DirCursor* cur) {
    if (cur->entry >= sector_bytes / dir_entry_bytes) return false;
    const uint8_t first = cur->buffer[cur->entry * dir_entry_bytes + de_name];
    return first == mark_free || first == mark_deleted;
}

}  // namespace

// Free the cluster chain starting at `first`: stops at an end or bad mark, a
// link that names no data cluster, after as many steps as there are clusters,
// or, with the volume's claims, where another entry's chain joins; 0 or -1.
int32_t file_free_chain(Volume* vol, uint8_t* buffer, uint32_t first) {
    if (claims_ready(vol) != 0) return -1;
    claims_free_chain(vol, vol->claims, buffer, first);
    return 0;
}

// Put the cursor on a free slot of `folder`, growing a cluster-chain folder by
// one zeroed cluster when every slot is in use; 0, 3 or -1.
int32_t dir_extend(Volume* vol, const char* folder, DirCursor* cur, DirEntry* scratch, uint8_t mode) {
    if (dir_open(vol, folder, cur) != 0) return file_not_found;
    cur->flags |= dir_flag_allocate;
    int32_t r;
    while ((r = dir_next(vol, cur, scratch)) == 0) {
        const bool long_piece = (scratch->bytes[de_attributes] & attr_long_name) == attr_long_name;
        // A deleted long-name piece keeps its attribute 0x0F, and dir_next
        // leaves the cursor resting on it; passing it over as a live piece
        // would hand out the same slot for ever. A slot under the cursor that
        // is free or deleted is free, whatever its attribute byte says.
        if (scratch->bytes[de_name] == 0 && (!long_piece || cursor_on_free_slot(cur))) return 0;
    }
    if (r != dir_chain_full) return -1;

    const uint32_t added = extension_cluster(vol, cur->buffer, mode);
    if (added == fat_error) return -1;
    if (cluster_zero(vol, cur->buffer, added) != 0) return -1;
    uint32_t cache = 0;
    fat_set(vol, cur->buffer, &cache, cur->cluster, added);
    cur->cluster = added;
    cur->sector = 0;
    cur->entry = 0;
    fat_set(vol, cur->buffer, &cache, added, fat_end_mark(vol));
    return 0;
}

namespace {

// Search the folder the cursor was opened on for the packed name; true with
// the entry in `e` and the cursor just past it when found.
bool entry_find(Volume* vol, DirCursor* cur, const uint8_t packed[11], DirEntry* e) {
    while (dir_next(vol, cur, e) == 0)
        if (std::memcmp(e->bytes, packed, packed_name_bytes) == 0) return true;
    return false;
}

// Make a new entry in `folder`, with its first cluster marked as a chain's
// end, and point the handle at it; 0 or -1.
int32_t entry_create(Volume* vol, const char* folder, const uint8_t packed[11], uint8_t mode, uint8_t* buffer,
                     FileHandle* fh, uint32_t stamp) {
    DirCursor cur{};
    cur.buffer = buffer;
    DirEntry old;
    if (dir_extend(vol, folder, &cur, &old, mode) != 0) return -1;
    const uint32_t cluster = fat_find_free(vol, buffer);
    if (cluster == fat_error) return -1;
    uint8_t entry[dir_entry_bytes];
    entry_build(entry, packed, mode, stamp, cluster);
    handle_fill(fh, vol, dir_cursor_sector(vol, &cur), cur.entry, cluster, 0);

    if (image_read_sectors(vol->drive, buffer, fh->dir_sector, 1) != 0) return -1;
    std::memcpy(buffer + fh->dir_slot * dir_entry_bytes, entry, dir_entry_bytes);
    if (image_write_sectors(vol->drive, buffer, fh->dir_sector, 1) != 0) return -1;
    uint32_t cache = 0;
    fat_set(vol, buffer, &cache, cluster, fat_end_mark(vol));
    return 0;
}

}  // namespace

// Look up, create or replace the entry at `path`; 0, 3, 4, 6 or -1.
int32_t file_open(Volume* vol, const char* path, uint8_t mode, uint8_t* buffer, FileHandle* fh, uint32_t stamp) {
    std::memset(fh, 0, sizeof *fh);
    fh->mode = mode;
    char folder[max_path_chars + 2];
    const char* name = nullptr;
    if (!split_path(path, folder, &name)) return file_path_too_long;
    if (name[0] == 0) return file_not_found;
    uint8_t packed[11];
    dir_pack_name(name, packed);

    DirCursor cur{};
    cur.buffer = buffer;
    if (dir_open(vol, folder, &cur) != 0) return file_not_found;
    const uint32_t folder_cluster = cur.cluster;
    DirEntry e;
    if (entry_find(vol, &cur, packed, &e)) {
        handle_fill(fh, vol, dir_cursor_sector(vol, &cur), uint8_t(cur.entry - 1), entry_first_cluster(vol, e.bytes),
                    ld_le32(e.bytes + de_size));
        fh->folder_cluster = folder_cluster;
        if (e.bytes[de_attributes] & attr_folder) return file_is_folder;
        if ((mode & (open_replace | open_create)) != (open_replace | open_create)) return 0;
        if (entry_remove(vol, buffer, folder_cluster, fh->dir_sector, fh->dir_slot, fh->first_cluster) != 0) return -1;
    }
    if (!(mode & open_create)) return file_not_found;
    return entry_create(vol, folder, packed, mode, buffer, fh, stamp);
}

// Mark the entry at `path` deleted and free its chain; 0, 3 or -1.
int32_t file_delete(Volume* vol, const char* path, uint8_t* buffer) {
    FileHandle fh;
    const int32_t r = file_open(vol, path, mode_lookup, buffer, &fh, 0);
    if (r != 0 && r != file_is_folder) return file_not_found;
    return entry_remove(vol, buffer, fh.folder_cluster, fh.dir_sector, fh.dir_slot, fh.first_cluster);
}

// Delete the entry at `slot` of directory sector `sector` in the folder
// starting at cluster `folder`, as file_delete does, for a caller that
// already stands on it; 0 or -1.
int32_t file_delete_entry(Volume* vol, uint32_t folder, uint32_t sector, uint8_t slot, uint8_t* buffer) {
    if (image_read_sectors(vol->drive, buffer, sector, 1) != 0) return -1;
    const uint32_t first = entry_first_cluster(vol, buffer + slot * dir_entry_bytes);
    return entry_remove(vol, buffer, folder, sector, slot, first);
}

// Give a file that holds no data no clusters either: free its chain and clear
// its first cluster, as an empty file has none; 0 or -1.
int32_t file_drop_clusters(FileHandle* fh, uint8_t* buffer) {
    Volume* vol = fh->volume;
    if (image_read_sectors(vol->drive, buffer, fh->dir_sector, 1) != 0) return -1;
    uint8_t* e = buffer + fh->dir_slot * dir_entry_bytes;
    st_le16(e + de_first_cluster, 0);
    st_le16(e + de_first_cluster_high, 0);
    if (image_write_sectors(vol->drive, buffer, fh->dir_sector, 1) != 0) return -1;
    if (file_free_chain(vol, buffer, fh->first_cluster) != 0) return -1;
    fh->first_cluster = 0;
    fh->current_cluster = 0;
    return 0;
}
