// The entries of one folder by name, read in one scan: a series of lookups
// and new names in one folder (an add of many files) asks the index instead
// of reading the folder again for each.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "fat/result.h"

struct Volume;

// A file or folder of the folder, as a lookup there sees it.
struct IndexedEntry {
    uint8_t name[11];        // the 8.3 bytes as dir_next hands them out
    uint8_t case_flags;
    uint8_t attributes;
    uint8_t slot;            // slot and directory sector of the entry
    uint32_t sector;
    uint32_t first_cluster;
    uint32_t size;
    uint32_t ordinal;        // place in folder order
    std::string long_name;   // the inside text of its long name; empty for none
    bool gone;               // deleted since the scan
};

struct FolderIndex {
    uint32_t folder = 0;  // first cluster of the folder (0: the root)
    std::vector<IndexedEntry> entries;
    // each entry under the hash of its folded listed name and of its folded
    // 8.3 bytes: every name a lookup can match is among an entry's two keys
    std::unordered_multimap<uint64_t, uint32_t> by_name;
    // the folder's directory sectors in folder order, for the entries' ordinals
    std::unordered_map<uint32_t, uint32_t> sector_place;
};

// Read the folder starting at cluster `folder` (0: the root) into `index`:
// fat_ok, fat_damaged (a chain that loops or names no data cluster) or
// fat_failed.
FatResult folder_index_build(Volume* vol, uint32_t folder, uint8_t* buffer, FolderIndex* index);
// The entry that `component` (up to its end or a backslash) names in the
// folder, chosen by the rules of dir_find; null when none.
IndexedEntry* folder_index_find(FolderIndex& index, const char* component);
// Note an entry made in the folder (at `slot` of `sector`), with the inside
// text of its long name or null.
void folder_index_add(FolderIndex* index, const uint8_t name[11], uint8_t attributes, uint32_t sector, uint8_t slot,
                      uint32_t first_cluster, const char* long_name);
// Forget the entry at `slot` of `sector`, deleted from the folder.
void folder_index_remove(FolderIndex* index, uint32_t sector, uint8_t slot);
