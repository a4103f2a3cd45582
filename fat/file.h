// Opening, creating, replacing and deleting files and folders by path.
#pragma once
#include <cstdint>
#include "fat/dir_entry.h"
#include "fat/result.h"

struct Volume;
struct FolderIndex;
struct IndexedEntry;

// Longest path inside a volume, without its terminator.
constexpr uint32_t fat_path_max_chars = 259;

// Default stamp for a created entry when the caller gives 0.
constexpr uint16_t default_time_word = 0x0820;
constexpr uint16_t default_date_word = 0x3411;

struct FileHandle {
    Volume* volume;
    uint32_t dir_sector;
    uint8_t dir_slot;
    bool writable;  // file_write may change the file
    bool folder;    // a new folder's first cluster: its size stays 0 in the entry
    uint32_t first_cluster;
    uint32_t size;
    uint32_t current_cluster;
    uint32_t position;
    uint32_t folder_cluster;  // first cluster of the folder holding the entry (0: fixed root)
};

// A handle for reading the file a folder entry names (its first cluster and
// size), without looking its path up.
void file_open_entry(Volume* vol, const uint8_t* entry, FileHandle* fh);
// Look up the entry at `path`: fat_ok for a file, fat_is_folder for a folder
// (the handle filled either way), fat_not_found or fat_path_too_long. With
// `writable` the handle may write over the file's data in place.
FatResult file_lookup(Volume* vol, const char* path, uint8_t* buffer, FileHandle* fh, bool writable = false);
// Make a new entry of `kind` at `path`, its first cluster marked as a chain's
// end, size 0, and a writable handle on it: fat_ok, fat_exists when a file has
// that name or fat_is_folder when a folder has (the handle filled, nothing
// changed), fat_not_found (no such folder), fat_path_too_long, fat_root_full,
// fat_full or a failure. The entry gets the slots of `long_name` (inside
// text) when one is given that a long name can be.
FatResult file_create(Volume* vol, const char* path, EntryKind kind, uint8_t* buffer, FileHandle* fh, uint32_t stamp,
                      const char* long_name = nullptr);
// Point the file at `path` at a new chain of one cluster, size 0 and `stamp`,
// freeing its old chain, with a writable handle on it; the entry keeps its
// slot and long name: fat_ok, fat_not_found, fat_is_folder (the handle
// filled, nothing changed), fat_path_too_long, fat_full or a failure.
FatResult file_replace(Volume* vol, const char* path, uint8_t* buffer, FileHandle* fh, uint32_t stamp);
// Mark the entry at `path` deleted and free its chain: fat_ok, fat_not_found
// or a failure.
FatResult file_delete(Volume* vol, const char* path, uint8_t* buffer);
// Delete the entry at `slot` of directory sector `sector` of the folder
// starting at cluster `folder` (a cursor's position) with its long name and
// chain, without a lookup.
FatResult file_delete_entry(Volume* vol, uint32_t folder, uint32_t sector, uint8_t slot, uint8_t* buffer);
// Free the chain of an empty file and clear its first cluster.
FatResult file_drop_clusters(FileHandle* fh, uint8_t* buffer);
// Free the cluster chain starting at `first` (bounded, stops below 2, keeps
// what another entry still names when the volume has claims).
FatResult file_free_chain(Volume* vol, uint8_t* buffer, uint32_t first);
// Make the folder `path` (8.3 components, no trailing backslash) with its
// "." entry (its own cluster, `stamp`) and its ".." entry (the parent's first
// cluster, 0 for the root): fat_ok, fat_is_folder when a folder of that name
// is there, fat_exists when a file is, or a failure, after which the entry
// made is gone again.
FatResult file_make_folder(Volume* vol, const char* path, uint8_t* buffer, uint32_t stamp,
                           const char* long_name = nullptr);

// file_create, file_replace and file_make_folder for the name `name` in the
// folder that `index` holds (fat/folder_index.h): found there instead of by a
// scan, and noted there once made, so that many names added to one folder
// read it once. As file_create:
FatResult file_create_in(Volume* vol, FolderIndex* index, const char* name, EntryKind kind, uint8_t* buffer,
                         FileHandle* fh, uint32_t stamp, const char* long_name = nullptr);
// As file_replace, for the entry of the index that `name` found:
FatResult file_replace_in(Volume* vol, FolderIndex* index, IndexedEntry* entry, const char* name, uint8_t* buffer,
                          FileHandle* fh, uint32_t stamp);
// As file_make_folder, with the folder's first cluster (made or found) in
// *first_cluster:
FatResult file_make_folder_in(Volume* vol, FolderIndex* index, const char* name, uint8_t* buffer, uint32_t stamp,
                              const char* long_name, uint32_t* first_cluster);
