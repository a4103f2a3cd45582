// The entries of one folder by name, read in one scan.
#include "fat/folder_index.h"

#include <cstring>

#include "fat/atari_charset.h"
#include "fat/bytes.h"
#include "fat/dir_entry.h"
#include "fat/directory.h"
#include "fat/long_name.h"

namespace {

constexpr int packed_name_bytes = 11;
constexpr uint32_t slots_per_sector = 16;

// FNV-1a over the folded bytes: names that match whatever their case hash alike.
uint64_t folded_hash(const uint8_t* bytes, size_t len) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < len; ++i) h = (h ^ atari_fold(bytes[i])) * 0x100000001b3ull;
    return h;
}

uint64_t text_hash(const char* text, size_t len) { return folded_hash(reinterpret_cast<const uint8_t*>(text), len); }

// The name an entry is listed by: its long name, else its 8.3 name with its
// case bits (into `short_text`).
const char* listed_name(const IndexedEntry& e, char short_text[16], size_t* len) {
    if (!e.long_name.empty()) {
        *len = e.long_name.size();
        return e.long_name.c_str();
    }
    uint8_t raw[dir_entry_bytes] = {};
    std::memcpy(raw, e.name, packed_name_bytes);
    raw[de_case_flags] = e.case_flags;
    lfn_short_display(raw, short_text);
    *len = std::strlen(short_text);
    return short_text;
}

// Place of a directory sector in folder order; a sector first met, of a piece
// the folder grew by, comes after all the others.
uint32_t sector_place(FolderIndex* index, uint32_t sector) {
    const auto [it, added] = index->sector_place.emplace(sector, uint32_t(index->sector_place.size()));
    (void)added;
    return it->second;
}

// Put an entry into the index under both its keys.
void index_insert(FolderIndex* index, IndexedEntry&& e) {
    char short_text[16];
    size_t len = 0;
    const char* listed = listed_name(e, short_text, &len);
    const uint32_t at = uint32_t(index->entries.size());
    const uint64_t by_text = text_hash(listed, len);
    const uint64_t by_bytes = folded_hash(e.name, packed_name_bytes);
    index->by_name.emplace(by_text, at);
    if (by_bytes != by_text) index->by_name.emplace(by_bytes, at);
    index->entries.push_back(std::move(e));
}

}  // namespace

FatResult folder_index_build(Volume* vol, uint32_t folder, uint8_t* buffer, FolderIndex* index) {
    *index = FolderIndex{};
    index->folder = folder;
    DirCursor cur{};
    cur.buffer = buffer;
    FatResult r = dir_open_cluster(vol, folder, &cur, nullptr);
    if (r != fat_ok) return r;
    LongNameRun run;
    lfn_run_reset(&run);
    char long_text[lfn_text_max + 1];
    DirEntry found;
    uint32_t last_sector = 0, place = 0;
    bool any_sector = false;
    while ((r = dir_next(vol, &cur, &found)) == fat_ok) {
        const uint32_t sector = dir_cursor_sector(vol, &cur);
        if (!any_sector || sector != last_sector) place = sector_place(index, sector);
        any_sector = true;
        last_sector = sector;
        // the run is read from the medium's bytes, before dir_next rewrote the first
        const uint16_t units = lfn_run_step(&run, cur.buffer + (cur.entry - 1) * dir_entry_bytes);
        // a label and the dot entries name no file of the folder
        if (found.bytes[de_name] == 0 || (found.bytes[de_attributes] & attr_label) || dir_is_dot_entry(found.bytes))
            continue;
        IndexedEntry e{};
        std::memcpy(e.name, found.bytes, packed_name_bytes);
        e.case_flags = found.bytes[de_case_flags];
        e.attributes = found.bytes[de_attributes];
        e.sector = sector;
        e.slot = uint8_t(cur.entry - 1);
        e.first_cluster = dir_entry_cluster(vol, found.bytes);
        e.size = ld_le32(found.bytes + de_size);
        e.ordinal = place * slots_per_sector + e.slot;
        const size_t len = units ? lfn_text_from_units(run.units, units, long_text, sizeof long_text) : 0;
        if (len) e.long_name.assign(long_text, len);
        index_insert(index, std::move(e));
    }
    return r == fat_end ? fat_ok : r;
}

IndexedEntry* folder_index_find(FolderIndex& index, const char* component) {
    NameWanted want;
    dir_name_wanted(component, &want);
    const uint64_t keys[2] = {text_hash(want.text, want.text_len), folded_hash(want.packed, packed_name_bytes)};
    // what a scan would take: the first in folder order of the closest
    IndexedEntry* best = nullptr;
    int best_rank = 0;
    for (int k = 0; k < (keys[0] == keys[1] ? 1 : 2); ++k) {
        const auto range = index.by_name.equal_range(keys[k]);
        for (auto it = range.first; it != range.second; ++it) {
            IndexedEntry& e = index.entries[it->second];
            if (e.gone) continue;
            char short_text[16];
            size_t len = 0;
            const char* listed = listed_name(e, short_text, &len);
            const int rank = dir_name_rank(want, e.name, listed, len, !e.long_name.empty());
            if (rank > best_rank || (rank == best_rank && rank > 0 && e.ordinal < best->ordinal)) {
                best = &e;
                best_rank = rank;
            }
        }
    }
    return best;
}

void folder_index_add(FolderIndex* index, const uint8_t name[11], uint8_t attributes, uint32_t sector, uint8_t slot,
                      uint32_t first_cluster, const char* long_name) {
    IndexedEntry e{};
    std::memcpy(e.name, name, packed_name_bytes);
    e.attributes = attributes;
    e.sector = sector;
    e.slot = slot;
    e.first_cluster = first_cluster;
    e.ordinal = sector_place(index, sector) * slots_per_sector + slot;
    if (long_name) e.long_name = long_name;
    index_insert(index, std::move(e));
}

void folder_index_remove(FolderIndex* index, uint32_t sector, uint8_t slot) {
    for (IndexedEntry& e : index->entries)
        if (!e.gone && e.sector == sector && e.slot == slot) e.gone = true;
}
