// Walking folders entry by entry, and resolving folder paths from the root.
#include "fat/directory.h"

#include <cstring>
#include <vector>

#include "fat/atari_charset.h"
#include "fat/bytes.h"
#include "fat/fat_table.h"
#include "fat/long_name.h"
#include "fat/name_compare.h"
#include "fat/volume.h"
#include "fat/walked.h"

namespace {

constexpr uint8_t entries_per_sector = 16;
constexpr int packed_name_bytes = 11;
constexpr int packed_ext_at = 8;

// Sectors of the cursor's folder that lie back to back on the medium from its
// current sector on, up to `most`: the rest of the fixed root area, or of
// the cluster and of the clusters its chain links on in order (links read
// through the cursor's FAT buffer; only a guess of what the walk meets next,
// which checks every link as it steps).
uint32_t run_ahead(Volume* vol, DirCursor* cur, uint32_t most) {
    if (cur->cluster == 0) {
        const uint32_t root_sectors = uint32_t((uint64_t(vol->root_entries) + entries_per_sector - 1) / entries_per_sector);
        const uint32_t left = root_sectors > cur->sector ? root_sectors - cur->sector : 1;
        return left < most ? left : most;
    }
    uint32_t n = vol->cluster_sectors - cur->sector;
    uint32_t c = cur->cluster;
    while (n < most && cur->fat_buffer) {
        const uint32_t link = fat_get(vol, cur->fat_buffer, &cur->fat_sector, c);
        if (link != c + 1 || !fat_cluster_in_range(vol, link)) break;
        n += vol->cluster_sectors;
        c = link;
    }
    cur->linked_from = cur->cluster;
    cur->linked_to = c;
    return n < most ? n : most;
}

// Read the cursor's current sector into its buffer, or with a read-ahead
// area find it there, reading it with the sectors after it when it is not.
FatResult read_current(Volume* vol, DirCursor* cur) {
    const uint32_t sector = dir_cursor_sector(vol, cur);
    if (!cur->ahead) return disk_read(vol->device, cur->buffer, sector, 1) == disk_ok ? fat_ok : fat_failed;
    if (sector - cur->ahead_first < cur->ahead_count) {
        cur->buffer = cur->ahead + size_t(sector - cur->ahead_first) * sector_bytes;
        return fat_ok;
    }
    cur->ahead_count = 0;
    const uint32_t run = run_ahead(vol, cur, cur->ahead_sectors);
    // a run that cannot be read whole (a disk cut short) is read sector by sector
    const uint32_t count = run > 1 && disk_read(vol->device, cur->ahead, sector, run) == disk_ok ? run : 1;
    if (count == 1 && disk_read(vol->device, cur->ahead, sector, 1) != disk_ok) return fat_failed;
    cur->ahead_first = sector;
    cur->ahead_count = count;
    cur->buffer = cur->ahead;
    return fat_ok;
}

// True when `link` is one of the clusters the cursor's folder passed from its
// start to where the cursor stands.
bool in_own_chain(Volume* vol, DirCursor* cur, uint32_t link) {
    // the FAT is read through the cursor's FAT buffer, else its sector
    // buffer: the folder ends either way
    uint32_t cache = 0;
    uint8_t* buffer = cur->fat_buffer ? cur->fat_buffer : cur->buffer;
    uint32_t* held = cur->fat_buffer ? &cur->fat_sector : &cache;
    uint32_t n = cur->start;
    for (uint32_t steps = 0; steps <= cur->steps && fat_cluster_in_range(vol, n); ++steps) {
        if (n == link) return true;
        if (n == cur->cluster) return false;
        n = fat_get(vol, buffer, held, n);
    }
    return false;
}

// Step a cluster-chain folder to its next cluster when the current one is
// used up; 0 when the cursor moved on, 1 when the folder ended, -1 when the
// chain is damaged (a loop, or a link that names no data cluster).
int32_t follow_chain(Volume* vol, DirCursor* cur) {
    const uint32_t stop = fat_stop_value(vol);
    if (cur->cluster >= stop) return 1;
    uint32_t cache = 0;
    const bool known = cur->cluster >= cur->linked_from && cur->cluster < cur->linked_to;
    const uint32_t link = known             ? cur->cluster + 1
                          : cur->fat_buffer ? fat_get(vol, cur->fat_buffer, &cur->fat_sector, cur->cluster)
                                            : fat_get(vol, cur->buffer, &cache, cur->cluster);
    if (link >= stop) return 1;
    if (!fat_cluster_in_range(vol, link)) return -1;
    // a chain that comes back to a cluster it passed loops (Brent's cycle
    // test); the step bound is the last resort
    if (link == cur->loop_mark || cur->steps >= vol->cluster_count) return -1;
    // met again: a loop of this folder's own chain is damage; the rest of
    // another folder's chain was walked with that folder
    if (cur->walked && !walked_claim(cur->walked, link)) return in_own_chain(vol, cur, link) ? -1 : 1;
    ++cur->steps;
    if ((cur->steps & (cur->steps - 1)) == 0) cur->loop_mark = link;
    cur->cluster = link;
    return 0;
}

// Load the sector after the used-up one: fat_ok, fat_end, fat_chain_full,
// fat_damaged or fat_failed.
FatResult load_next_sector(Volume* vol, DirCursor* cur) {
    ++cur->sector;
    cur->entry = 0;
    if (cur->cluster == 0) {
        if (uint64_t(cur->sector) * entries_per_sector >= vol->root_entries) return fat_end;
        return read_current(vol, cur);
    }
    if (cur->sector >= vol->cluster_sectors) {
        cur->sector = 0;
        const int32_t r = follow_chain(vol, cur);
        if (r < 0) return fat_damaged;
        if (r > 0) return (cur->flags & dir_flag_allocate) ? fat_chain_full : fat_end;
    }
    return read_current(vol, cur);
}

// Position the cursor on the first sector of the root folder.
void cursor_at_root(const Volume* vol, DirCursor* cur) {
    cur->cluster = vol->fat_type == fat32 ? vol->root_cluster : 0;
    cur->sector = 0;
    cur->entry = 0;
}

}  // namespace

namespace {

// How closely an entry's name matches a looked-up one: 0 not at all, 1
// without regard to case, 2 the same but for ASCII's case (the Atari's
// letters exact), 3 byte for byte.
int name_match(const uint8_t* name, const uint8_t* packed) {
    if (std::memcmp(name, packed, packed_name_bytes) == 0) return 3;
    int rank = 2;
    for (int i = 0; i < packed_name_bytes; ++i) {
        if (name[i] == packed[i]) continue;
        if (atari_fold(name[i]) != atari_fold(packed[i])) return 0;
        if (name[i] >= 0x80 || packed[i] >= 0x80) rank = 1;
    }
    return rank;
}

}  // namespace

void dir_name_wanted(const char* component, NameWanted* want) {
    dir_pack_lookup(component, want->packed);
    // an exact component names 8.3 bytes, or a long name of the same text
    // (what a narrow host could only carry as escapes)
    want->exact = component[0] == dir_exact_mark && dir_exact_bytes(component, want->packed);
    if (want->exact) {
        lfn_short_text(want->packed, 0, want->exact_text);
        want->text = want->exact_text;
        want->text_len = std::strlen(want->exact_text);
    } else {
        want->text = component;
        want->text_len = std::strcspn(component, "\\");
    }
}

int dir_name_rank(const NameWanted& want, const uint8_t* name, const char* listed, size_t listed_len, bool has_long) {
    const int bytes_rank = name_match(name, want.packed);
    if (want.exact && bytes_rank == 3) return dir_rank_final;
    const int text_rank = name_text_match(listed, listed_len, want.text, want.text_len);
    if (want.exact) return has_long && text_rank == 3 ? 1 : 0;
    // the first listed by exactly this name is the one it leads to
    if (text_rank == 3) return dir_rank_final;
    return bytes_rank == 3 ? 4 : bytes_rank > text_rank ? bytes_rank : text_rank;
}

bool dir_find(Volume* vol, DirCursor* cur, const char* component, DirEntry* found) {
    NameWanted want;
    dir_name_wanted(component, &want);
    LongNameRun run;
    lfn_run_reset(&run);
    char long_text[lfn_text_max + 1];
    char short_text[16];
    DirCursor best{};
    DirEntry best_entry;
    int best_rank = 0;
    while (dir_next(vol, cur, found) == fat_ok) {
        // the run is read from the medium's bytes, before dir_next rewrote the first
        const uint16_t units = lfn_run_step(&run, cur->buffer + (cur->entry - 1) * dir_entry_bytes);
        // a label and the dot entries name no file of the folder
        if (found->bytes[de_name] == 0 || (found->bytes[de_attributes] & attr_label) || dir_is_dot_entry(found->bytes))
            continue;
        // the name it is listed by: its long name, else its 8.3 name with its case bits
        const char* listed = long_text;
        size_t listed_len = units ? lfn_run_text(&run, units, long_text, sizeof long_text, &listed) : 0;
        const bool has_long = listed_len > 0;
        if (!has_long) {
            lfn_short_display(found->bytes, short_text);
            listed = short_text;
            listed_len = std::strlen(short_text);
        }
        const int rank = dir_name_rank(want, found->bytes, listed, listed_len, has_long);
        if (rank == dir_rank_final) return true;
        if (rank <= best_rank) continue;
        // the closest so far, taken when nothing closer follows
        best = *cur;
        best_entry = *found;
        best_rank = rank;
    }
    if (best_rank == 0) return false;
    *cur = best;
    *found = best_entry;
    // the read-ahead area no longer holds what it held then
    cur->ahead_count = 0;
    return read_current(vol, cur) == fat_ok;
}

// Device sector of the cursor's current sector.
uint32_t dir_cursor_sector(const Volume* vol, const DirCursor* cur) {
    if (cur->cluster == 0) return vol->root_start + cur->sector;
    return volume_cluster_sector(vol, cur->cluster) + cur->sector;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The 11 bytes of an exact component; false when `component` is none.
bool dir_exact_bytes(const char* component, uint8_t packed[11]) {
    if (component[0] != dir_exact_mark) return false;
    for (int i = 0; i < packed_name_bytes; ++i) {
        const int hi = hex_digit(component[1 + 2 * i]);
        const int lo = hi < 0 ? -1 : hex_digit(component[2 + 2 * i]);
        if (lo < 0) return false;
        packed[i] = uint8_t(hi * 16 + lo);
    }
    return component[dir_exact_chars] == 0 || component[dir_exact_chars] == '\\';
}

namespace {

// Pack one path component (ending at the text's end or a backslash) into the
// 11-byte blank-filled form: every dot restarting the extension, at most 11
// bytes written, a to z upper-cased when `upper`.
void pack_component(const char* component, uint8_t packed[11], bool upper) {
    if (dir_exact_bytes(component, packed)) return;
    std::memset(packed, ' ', packed_name_bytes);
    int at = 0;
    for (const char* p = component; *p && *p != '\\' && at < packed_name_bytes; ++p) {
        const uint8_t c = uint8_t(*p);
        if (c == '.') {
            at = packed_ext_at;
        } else {
            packed[at++] = (upper && c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c;
        }
    }
}

}  // namespace

void dir_pack_name(const char* component, uint8_t packed[11]) { pack_component(component, packed, true); }

void dir_pack_lookup(const char* component, uint8_t packed[11]) { pack_component(component, packed, false); }

void dir_exact_component(const uint8_t packed[11], char out[dir_exact_chars + 1]) {
    static const char digits[] = "0123456789ABCDEF";
    out[0] = dir_exact_mark;
    for (int i = 0; i < packed_name_bytes; ++i) {
        out[1 + 2 * i] = digits[packed[i] >> 4];
        out[2 + 2 * i] = digits[packed[i] & 15];
    }
    out[dir_exact_chars] = 0;
}

// First cluster named by a folder's directory entry, by the volume's FAT width.
uint32_t dir_entry_cluster(const Volume* vol, const uint8_t* entry) {
    if (vol->fat_type == fat12) return uint32_t(entry[de_first_cluster + 1] & 0x0F) * 256 + entry[de_first_cluster];
    if (vol->fat_type == fat16) return ld_le16(entry + de_first_cluster);
    return uint32_t(ld_le16(entry + de_first_cluster_high)) << 16 | ld_le16(entry + de_first_cluster);
}

// True for the "." and ".." entries of a folder (attribute exactly 0x10, byte 12 zero).
bool dir_is_dot_entry(const uint8_t* entry) {
    if (entry[de_name] != '.') return false;
    static const uint8_t dot[12] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', attr_folder};
    static const uint8_t dotdot[12] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', attr_folder};
    if (entry[de_case_flags] != 0) return false;
    return std::memcmp(entry, dot, 12) == 0 || std::memcmp(entry, dotdot, 12) == 0;
}

// True for an entry that names a file or folder, as dir_next hands it out.
bool dir_is_item(const uint8_t* entry) {
    return entry[de_name] != 0 && !dir_is_dot_entry(entry) && !(entry[de_attributes] & attr_label);
}

// Open the folder starting at `cluster` (0: the root) for a walk bounded by
// `walked`.
FatResult dir_open_cluster(Volume* vol, uint32_t cluster, DirCursor* cur, WalkedClusters* walked) {
    cur->flags = 0;
    cur->walked = walked;
    if (cluster == 0) {
        cursor_at_root(vol, cur);
        cluster = cur->cluster;
    } else {
        if (!fat_cluster_in_range(vol, cluster)) return fat_damaged;
        cur->cluster = cluster;
        cur->sector = 0;
        cur->entry = 0;
    }
    cur->steps = 0;
    cur->loop_mark = cur->cluster;
    cur->start = cur->cluster;
    if (walked && cluster != 0 && !walked_claim(walked, cluster)) return fat_walked;
    return read_current(vol, cur);
}

// Hand out the next entry of the folder.
FatResult dir_next(Volume* vol, DirCursor* cur, DirEntry* out) {
    const bool allocating = (cur->flags & dir_flag_allocate) != 0;
    if (cur->entry >= entries_per_sector) {
        const FatResult r = load_next_sector(vol, cur);
        if (r != fat_ok) return r;
    }
    std::memcpy(out->bytes, cur->buffer + cur->entry * dir_entry_bytes, dir_entry_bytes);
    const uint8_t first = out->bytes[de_name];
    if (first == mark_free) return allocating ? fat_ok : fat_end;
    if (first == mark_deleted) {
        out->bytes[de_name] = 0;
        if (!allocating) ++cur->entry;
        return fat_ok;
    }
    if ((out->bytes[de_attributes] & attr_long_name) == attr_long_name) {
        out->bytes[de_name] = 0;
    } else if (first == mark_e5_escape) {
        out->bytes[de_name] = mark_deleted;
    }
    ++cur->entry;
    return fat_ok;
}

FatResult dir_next_item(Volume* vol, DirCursor* cur, LongNameRun* run, DirEntry* out, uint16_t* long_units) {
    for (;;) {
        if (cur->entry >= entries_per_sector) {
            const FatResult r = load_next_sector(vol, cur);
            if (r != fat_ok) return r;
        }
        const uint8_t* raw = cur->buffer + cur->entry * dir_entry_bytes;
        const uint8_t first = raw[de_name];
        if (first == mark_free) return fat_end;
        ++cur->entry;
        // every entry goes through the run: one that is no slot ends it
        if (lfn_is_slot(raw)) {
            cur->entry = uint8_t(cur->entry - 1 + lfn_run_slots(run, raw, entries_per_sector - (cur->entry - 1)));
            continue;
        }
        const uint16_t units = lfn_run_entry(run, raw);
        // a slot carries the label bit among its attributes
        if (first == mark_deleted || (raw[de_attributes] & attr_label) || dir_is_dot_entry(raw)) continue;
        std::memcpy(out->bytes, raw, dir_entry_bytes);
        if (first == mark_e5_escape) out->bytes[de_name] = mark_deleted;
        *long_units = units;
        return fat_ok;
    }
}

// Open the folder `path` (backslash separated, empty or one backslash = the
// root): fat_ok on its first entry, fat_not_found when there is no such
// folder, fat_damaged for a folder whose first cluster names no data
// cluster, fat_failed on a failed read.
FatResult dir_open(Volume* vol, const char* path, DirCursor* cur) {
    cur->flags = 0;
    cur->walked = nullptr;
    cursor_at_root(vol, cur);
    cur->steps = 0;
    cur->loop_mark = cur->cluster;
    if (read_current(vol, cur) != fat_ok) return fat_failed;
    if (path[0] == 0 || (path[0] == '\\' && path[1] == 0)) return fat_ok;

    const char* p = path;
    while (*p == '\\') ++p;
    while (*p) {
        DirEntry found;
        if (!dir_find(vol, cur, p, &found)) return fat_not_found;
        if (!(found.bytes[de_attributes] & attr_folder)) return fat_not_found;
        const uint32_t cluster = dir_entry_cluster(vol, found.bytes);
        if (!fat_cluster_in_range(vol, cluster)) return fat_damaged;
        cur->cluster = cluster;
        cur->sector = 0;
        cur->entry = 0;
        cur->steps = 0;
        cur->loop_mark = cluster;
        if (read_current(vol, cur) != fat_ok) return fat_failed;
        while (*p && *p != '\\') ++p;
        if (*p == '\\') ++p;
    }
    return cur->cluster == 0 ? fat_not_found : fat_ok;
}

bool dir_volume_has_long_names(Volume* vol) {
    WalkedClusters walked;
    walked_reset(&walked, vol);
    std::vector<uint32_t> folders{0};
    uint8_t buffer[sector_bytes];
    while (!folders.empty()) {
        const uint32_t cluster = folders.back();
        folders.pop_back();
        DirCursor cur{};
        cur.buffer = buffer;
        if (dir_open_cluster(vol, cluster, &cur, &walked) != fat_ok) continue;
        DirEntry e;
        while (dir_next(vol, &cur, &e) == fat_ok) {
            if (lfn_is_slot(buffer + (cur.entry - 1) * dir_entry_bytes)) return true;
            if (!dir_is_item(e.bytes) || !(e.bytes[de_attributes] & attr_folder)) continue;
            const uint32_t inner = dir_entry_cluster(vol, e.bytes);
            if (fat_cluster_in_range(vol, inner)) folders.push_back(inner);
        }
    }
    return false;
}

namespace {

// Cluster for a folder's new piece: the first free one, or for a folder being
// created the one above it (left for the new folder itself), or, when that
// one is taken or out of reach, the next free cluster after it.
uint32_t extension_cluster(Volume* vol, uint8_t* buffer, EntryKind kind) {
    const uint32_t first_free = fat_find_free(vol, buffer);
    if (first_free == fat_error || kind != EntryKind::folder) return first_free;
    return fat_find_free_from(vol, buffer, first_free + 1);
}

// Write zeros to every sector of `cluster`, a folder's new piece.
FatResult cluster_zero(const Volume* vol, uint8_t* buffer, uint32_t cluster) {
    std::memset(buffer, 0, sector_bytes);
    const uint32_t first = volume_cluster_sector(vol, cluster);
    for (uint32_t i = 0; i < vol->cluster_sectors; ++i)
        if (disk_write(vol->device, buffer, first + i, 1, write_new_folder) != disk_ok) return fat_failed;
    return fat_ok;
}

}  // namespace

bool dir_cursor_on_free_slot(const DirCursor* cur) {
    if (cur->entry >= entries_per_sector) return false;
    const uint8_t first = cur->buffer[cur->entry * dir_entry_bytes + de_name];
    return first == mark_free || first == mark_deleted;
}

FatResult dir_grow(Volume* vol, DirCursor* cur, EntryKind kind) {
    const uint32_t added = extension_cluster(vol, cur->buffer, kind);
    if (added == fat_error) return fat_full;
    if (cluster_zero(vol, cur->buffer, added) != fat_ok) return fat_failed;
    uint32_t cache = 0;
    // the folder reaches its new piece on the medium only once the piece is there
    fat_set_later(vol, cur->buffer, &cache, cur->cluster, added);
    fat_set(vol, cur->buffer, &cache, added, fat_end_mark(vol));
    // the buffer held FAT sectors meanwhile: it holds the cursor's sector again
    std::memset(cur->buffer, 0, sector_bytes);
    cur->cluster = added;
    cur->sector = 0;
    cur->entry = 0;
    return fat_ok;
}

FatResult dir_extend(Volume* vol, uint32_t folder, DirCursor* cur, DirEntry* scratch, EntryKind kind) {
    if (dir_open_cluster(vol, folder, cur, nullptr) != fat_ok) return fat_failed;
    cur->flags |= dir_flag_allocate;
    FatResult r;
    while ((r = dir_next(vol, cur, scratch)) == fat_ok) {
        const bool long_piece = (scratch->bytes[de_attributes] & attr_long_name) == attr_long_name;
        // A deleted long-name piece keeps its attribute 0x0F, and dir_next
        // leaves the cursor resting on it; passing it over as a live piece
        // would hand out the same slot for ever. A slot under the cursor that
        // is free or deleted is free, whatever its attribute byte says.
        if (scratch->bytes[de_name] == 0 && (!long_piece || dir_cursor_on_free_slot(cur))) return fat_ok;
    }
    if (r != fat_chain_full) return r == fat_end ? fat_root_full : r;
    return dir_grow(vol, cur, kind);
}
