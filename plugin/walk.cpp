// The listing walk over an archive's volumes, one item per step.
#include "plugin/walk.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fat/bytes.h"
#include "fat/fat_table.h"
#include "fat/short_name.h"
#include "fat/time_stamp.h"
#include "fat/volume.h"
#include "plugin/archive.h"
#include "plugin/host_names.h"

namespace {

// True when the listing shows slot i: every partition found is a drive, and
// a floppy has its one volume.
bool walk_slot_shown(const Archive* archive, int i) {
    const Image& image = archive->image;
    if (image.kind != kind_hard_disk) return i == 0;
    return i < image.partition_count;
}

// True when a walk failed on a drive cut short, where it meets what the
// file lacks: the drive is listed with what can be read.
bool walk_lacks_rest(const Volume* vol, FatResult r) {
    return (r == fat_failed || r == fat_damaged) && image_device_cut(vol->device);
}

// Enter the folder starting at `cluster` (0: the root), whose path outside
// it is `outside` bytes of w->folder long; a folder entered before is not
// entered again (*entered stays false). fat_ok or a failure.
FatResult walk_enter(ListingWalk* w, Volume* vol, uint32_t cluster, size_t outside, bool* entered) {
    *entered = false;
    std::unique_ptr<WalkLevel> level(new (std::nothrow) WalkLevel);
    if (!level) return fat_failed;
    level->cursor = DirCursor{};
    level->cursor.buffer = level->ahead;
    level->cursor.fat_buffer = level->fat_buffer;
    level->cursor.ahead = level->ahead;
    level->cursor.ahead_sectors = walk_ahead_sectors;
    level->folder_length = outside;
    lfn_run_reset(&level->run);
    const FatResult r = dir_open_cluster(vol, cluster, &level->cursor, &w->walked);
    if (r == fat_walked) return fat_ok;
    if (r != fat_ok) return r;
    try {
        w->levels.push_back(std::move(level));
    } catch (const std::bad_alloc&) {
        return fat_failed;
    }
    *entered = true;
    return fat_ok;
}

// Move on to the next volume shown and open its root; false after the last.
bool walk_next_slot(Archive* archive, ListingWalk* w) {
    const int slots = archive->image.kind == kind_hard_disk ? partition_slots : 1;
    while (++w->slot < slots && !walk_slot_shown(archive, w->slot)) {
    }
    if (w->slot >= slots) return false;
    w->in_slot = true;
    w->slot_listed = false;
    w->folder[0] = 0;
    w->folder_len = 0;
    ++w->folder_serial;
    w->prefix[0] = 0;
    if (archive->image.kind == kind_hard_disk) archive_drive_prefix(w->prefix, w->slot);
    w->prefix_len = std::strlen(w->prefix);
    if (!archive->mounted[w->slot]) return true;
    Volume* vol = &archive->volumes[w->slot];
    walked_reset(&w->walked, vol);
    bool entered;
    const FatResult r = walk_enter(w, vol, 0, 0, &entered);
    if (r != fat_ok && !walk_lacks_rest(vol, r)) w->ended = r;
    return true;
}

// The folder a hard-disk drive shows when it holds nothing (or its volume
// is not mounted): no file is listed that the image does not have, so
// copying everything out never meets an item that cannot be extracted.
void walk_drive_item(const ListingWalk* w, ListItem* out) {
    std::memset(&out->dir_entry, 0, sizeof out->dir_entry);
    out->dir_entry.bytes[de_attributes] = attr_folder;
    st_le32(out->dir_entry.bytes + de_time, stamp_1980);
    std::snprintf(out->path, sizeof out->path, "%s", w->prefix);
    out->path_len = uint16_t(std::strlen(out->path));
    out->name_at = 0;
    out->folder_serial = w->folder_serial;
    out->name_ascii = host_name_is_ascii(out->path, out->path_len);
    out->volume = w->slot;
    out->drive_only = true;
}

// A hash of a name for the level's set of names: every item's name is
// hashed. Sixteen bytes at a step in two lanes that do not wait on one
// another (long names are mostly longer than 16 bytes), then eight; the
// last bytes of a name of 8 or more are read as the 8 that end it.
uint64_t walk_name_hash(const char* text, size_t len) {
    constexpr uint64_t mix = 0x9E3779B97F4A7C15ull, mix2 = 0xC2B2AE3D27D4EB4Full;
    const auto load = [](const char* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    const auto step = [](uint64_t h, uint64_t v, uint64_t m) {
        h = (h ^ v) * m;
        return h ^ (h >> 29);
    };
    uint64_t h = len * mix;
    const char* const end = text + len;
    if (len >= 16) {
        uint64_t g = len * mix2;
        for (; end - text >= 16; text += 16) {
            h = step(h, load(text), mix);
            g = step(g, load(text + 8), mix2);
        }
        h ^= g * mix;
    }
    if (end - text >= 8) {
        h = step(h, load(text), mix);
        text += 8;
    }
    uint64_t v = 0;
    if (len >= 8) {
        v = load(end - 8);
    } else {
        for (size_t i = 0; i < len; ++i) v |= uint64_t(uint8_t(text[i])) << (8 * i);
    }
    h = (h ^ v) * mix;
    h ^= h >> 32;
    // 0 marks an empty slot of the table
    return h ? h : 1;
}

// The slot of the table where hash `h` is, or where it would go.
size_t names_slot(const NameHashes& set, uint64_t h) {
    const size_t mask = set.slots.size() - 1;
    size_t i = size_t(h) & mask;
    while (set.slots[i] != 0 && set.slots[i] != h) i = (i + 1) & mask;
    return i;
}

bool names_has(const NameHashes& set, uint64_t h) {
    return !set.slots.empty() && set.slots[names_slot(set, h)] == h;
}

// Note a name's hash; the table doubles before it is half full. Throws
// std::bad_alloc when it cannot grow.
void names_add(NameHashes& set, uint64_t h) {
    if ((set.count + 1) * 2 > set.slots.size()) {
        std::vector<uint64_t> old(set.slots.size() ? set.slots.size() * 2 : 64, 0);
        old.swap(set.slots);
        for (const uint64_t k : old)
            if (k) set.slots[names_slot(set, k)] = k;
    }
    uint64_t& at = set.slots[names_slot(set, h)];
    if (at == 0) {
        at = h;
        ++set.count;
    }
}

// True when none of an entry's 11 name bytes is 0x80 or above: bytes 0 to 7
// and 7 to 10 in two loads, as every item of an 8.3 name asks.
bool walk_short_name_ascii(const uint8_t* b) {
    return ((ld_le64(b) | ld_le32(b + 7)) & 0x8080808080808080ull) == 0;
}

// The name the entry is listed by, into out (path_capacity bytes), and its
// length; the name a lookup in the folder compares it by (its long name, else
// its 8.3 name with the case bits) noted in the level: a lookup takes the
// first entry found by exactly the name asked for, so a name an earlier entry
// has leads to that one, and this entry is listed by the form of its 8.3
// bytes instead.
size_t walk_name(WalkLevel& level, const uint8_t* b, uint16_t units, size_t room, char* out, bool* ascii) {
    char scratch[lfn_text_max + 1];
    const char* long_text = scratch;
    const size_t long_len = units ? lfn_run_text(&level.run, units, scratch, sizeof scratch, &long_text) : 0;
    bool plain, listed_long;
    size_t n = host_listed_name(b, long_text, long_len, room, out, path_capacity, &plain, &listed_long);
    // hashed where its bytes were not just copied from: reading back the
    // copy at once would wait on the copy's stores
    const uint64_t listed_hash = walk_name_hash(listed_long ? long_text : out, n);
    // listed by the name the lookup compares: one hash serves both
    const bool compared_is_listed = plain && (long_len == 0 || listed_long);
    uint64_t compared_hash = listed_hash;
    if (!compared_is_listed && long_len) {
        compared_hash = walk_name_hash(long_text, long_len);
    } else if (!compared_is_listed) {
        char short_text[13];
        lfn_short_display(b, short_text);
        compared_hash = walk_name_hash(short_text, std::strlen(short_text));
    }
    bool shadowed = false;
    if (plain && names_has(level.names, listed_hash)) {
        const std::string exact = host_shown_name_exact(b);
        std::memcpy(out, exact.c_str(), exact.size() + 1);
        n = exact.size();
        shadowed = true;
    }
    names_add(level.names, compared_hash);
    // A long name is ASCII when its run says so (a unit above 0x7F never
    // turns into ASCII text); every form of an 8.3 name keeps the bytes of
    // 0x80 and above it has (escapes are ASCII), and holds no escape byte.
    *ascii = listed_long && !shadowed ? level.run.ascii : walk_short_name_ascii(b);
    return n;
}

// Turn the entry just read in the innermost folder into the item: its path,
// and for a folder the walk going into it; `units` the length of the long
// name the level's run gives it. fat_ok or a failure.
FatResult walk_take(ListingWalk* w, Volume* vol, WalkLevel& level, uint16_t units, ListItem* out) {
    const uint8_t* b = out->dir_entry.bytes;
    char* folder = w->folder;
    const size_t folder_len = w->folder_len;
    const bool is_folder = (b[de_attributes] & attr_folder) != 0;
    // listed as the host can show it and find it again by that name; a long
    // name that leaves no room in the path (for a folder: none for an 8.3
    // name inside it) is listed by its 8.3 name
    const size_t prefix_len = w->prefix_len;
    const size_t used = prefix_len + folder_len + (is_folder ? 1 + 13 : 0);
    const size_t room = used < size_t(path_capacity) ? size_t(path_capacity) - used : 0;
    char name[path_capacity];
    size_t name_len;
    bool name_ascii;
    try {
        name_len = walk_name(level, b, units, room, name, &name_ascii);
    } catch (const std::bad_alloc&) {
        return fat_failed;
    }
    if (folder_len + name_len + 1 >= size_t(path_capacity)) return fat_path_too_long;
    // prefix, folder path, name and a folder's backslash, built by copying:
    // this runs once per item of the image
    const size_t path_len = prefix_len + folder_len + name_len + (is_folder ? 1 : 0);
    if (path_len > size_t(path_capacity - 1)) return fat_path_too_long;
    std::memcpy(out->path, w->prefix, prefix_len);
    std::memcpy(out->path + prefix_len, folder, folder_len);
    std::memcpy(out->path + prefix_len + folder_len, name, name_len);
    if (is_folder) out->path[path_len - 1] = '\\';
    out->path[path_len] = 0;
    out->path_len = uint16_t(path_len);
    out->name_at = uint16_t(prefix_len + folder_len);
    out->folder_serial = w->folder_serial;
    out->name_ascii = name_ascii;
    out->volume = w->slot;
    out->drive_only = false;
    if (!is_folder) return fat_ok;
    const uint32_t inner = dir_entry_cluster(vol, b);
    if (!fat_cluster_in_range(vol, inner)) return fat_damaged;
    if (folder_len + name_len + 1 + 13 > size_t(path_capacity - 1)) return fat_path_too_long;
    std::memcpy(folder + folder_len, name, name_len);
    folder[folder_len + name_len] = '\\';
    folder[folder_len + name_len + 1] = 0;
    w->folder_len = folder_len + name_len + 1;
    ++w->folder_serial;
    // the folder is listed now; a failure to go into it ends the walk after it
    bool entered;
    const FatResult r = walk_enter(w, vol, inner, folder_len, &entered);
    if (r != fat_ok && !walk_lacks_rest(vol, r)) w->ended = r;
    if (!entered) {
        folder[folder_len] = 0;
        w->folder_len = folder_len;
        ++w->folder_serial;
    }
    return fat_ok;
}

}  // namespace

FatResult walk_next(Archive* archive, ListItem* out) {
    ListingWalk* w = &archive->walk;
    for (;;) {
        if (w->ended != fat_ok) return w->ended;
        if (w->levels.empty()) {
            if (w->in_slot) {
                w->in_slot = false;
                if (archive->image.kind == kind_hard_disk && !w->slot_listed) {
                    walk_drive_item(w, out);
                    return fat_ok;
                }
            }
            if (!walk_next_slot(archive, w)) {
                w->ended = fat_end;
                return fat_end;
            }
            continue;
        }
        WalkLevel& level = *w->levels.back();
        Volume* vol = &archive->volumes[w->slot];
        uint16_t units = 0;
        FatResult r = dir_next_item(vol, &level.cursor, &level.run, &out->dir_entry, &units);
        if (r == fat_end || walk_lacks_rest(vol, r)) {
            w->folder[level.folder_length] = 0;
            w->folder_len = level.folder_length;
            ++w->folder_serial;
            w->levels.pop_back();
            continue;
        }
        if (r == fat_ok) {
            out->entry_sector = dir_cursor_sector(vol, &level.cursor);
            out->entry_slot = uint8_t(level.cursor.entry - 1);
            r = walk_take(w, vol, level, units, out);
        }
        if (r != fat_ok) {
            w->ended = r;
            return r;
        }
        w->slot_listed = true;
        return fat_ok;
    }
}
