// Walking folders entry by entry, and resolving folder paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include "fat/dir_entry.h"
#include "fat/result.h"

struct Volume;
struct WalkedClusters;
struct LongNameRun;

constexpr uint8_t dir_flag_allocate = 0x01;

struct DirCursor {
    uint32_t cluster;  // cluster holding the current sector; 0 = fixed root area
    uint32_t sector;   // sector index within the cluster or the root area
    uint8_t entry;     // next entry 0..15 of the current sector; 16 = used up
    uint8_t* buffer;   // caller's 512-byte sector buffer
    uint8_t flags;     // bit 0: allocation mode
    uint32_t steps;    // clusters followed, bounds damaged (looping) chains
    uint32_t loop_mark;  // cluster remembered at each power-of-two step: meeting it again is a loop
    // With a set: the folder ends where its chain meets a cluster that this
    // walk entered before, so no cluster is walked twice.
    WalkedClusters* walked;
    uint32_t start;  // first cluster of the folder (0: the fixed root area)
    // With a second 512-byte buffer: the FAT sector that links the folder's
    // clusters is kept there, not read again for each cluster (a folder of
    // one-sector clusters takes a link per sector). For walks that change
    // no FAT; null: the links are read into `buffer`.
    uint8_t* fat_buffer = nullptr;
    uint32_t fat_sector = 0;  // the FAT sector fat_buffer holds; 0: none
    // With a read-ahead area of `ahead_sectors` sectors (and fat_buffer): the
    // folder's sectors that follow the one needed on the medium, as far as
    // its chain runs on without a gap, are read with it in one call, and
    // `buffer` points at the current one inside the area. For walks that
    // change nothing: a folder of long names takes many sectors.
    uint8_t* ahead = nullptr;
    uint32_t ahead_sectors = 0;
    uint32_t ahead_first = 0;  // device sector of the area's first
    uint32_t ahead_count = 0;  // sectors the area holds; 0: none
    // Clusters from linked_from up to (not with) linked_to link each to the
    // next, as the read-ahead found them in the FAT: stepping on there needs
    // no second look at the FAT (every other check of a step stays).
    uint32_t linked_from = 0;
    uint32_t linked_to = 0;
};

// Open the folder `path` (backslash separated, empty = root): fat_ok on its
// first entry, fat_not_found, fat_damaged or fat_failed.
FatResult dir_open(Volume* vol, const char* path, DirCursor* cur);
// Open the folder whose first cluster is `cluster` (0: the root folder) for
// a walk bounded by `walked` (may be null): fat_ok on its first entry,
// fat_walked when the walk entered that cluster before, fat_damaged for a
// cluster that names no data cluster, fat_failed on a failed read.
FatResult dir_open_cluster(Volume* vol, uint32_t cluster, DirCursor* cur, WalkedClusters* walked);
// Hand out the next entry of the folder: fat_ok, fat_end, fat_chain_full
// (allocation mode), fat_damaged (a looping or broken chain) or fat_failed.
FatResult dir_next(Volume* vol, DirCursor* cur, DirEntry* out);
// Hand out the next item of the folder (as dir_is_item says; not in
// allocation mode), going over the slots, free and deleted entries, labels
// and dot entries before it in one pass; *long_units is the length of the
// long name that `run` (reset at the folder's start) gives it, 0 for none.
// fat_ok, fat_end, fat_damaged or fat_failed. The cursor stands just after
// the item, as after dir_next.
FatResult dir_next_item(Volume* vol, DirCursor* cur, LongNameRun* run, DirEntry* out, uint16_t* long_units);
// Search the folder from the cursor on for the entry that `component` (up to
// its end or a backslash) names, by its long name or its 8.3 name, without
// regard to case (atari_fold). Of several, the first whose name as listed
// (its long name, else its 8.3 name with its case bits) is exactly the
// component wins; then the entry with exactly those 8.3 bytes; then one
// that differs only in ASCII's case (names are kept upper-cased); then the
// first. An exact component (below) names the 8.3 bytes alone. True when the
// cursor has just handed out the matching entry, copied to `found`.
bool dir_find(Volume* vol, DirCursor* cur, const char* component, DirEntry* found);
// A looked-up name, ready to be matched against entry after entry.
struct NameWanted {
    uint8_t packed[11];   // its 8.3 packing, the case as given
    bool exact;           // an exact component: the 8.3 bytes alone
    const char* text;     // the text it is listed by, `text_len` bytes
    size_t text_len;
    char exact_text[16];  // an exact component's text
};
void dir_name_wanted(const char* component, NameWanted* want);
// How closely the entry named `name` (its 11 bytes) and listed as `listed`
// matches, by the rules of dir_find: 0 not at all, up to 4 the closer,
// dir_rank_final for the entry dir_find takes at once; of equal ranks the
// first in folder order wins.
constexpr int dir_rank_final = 5;
int dir_name_rank(const NameWanted& want, const uint8_t* name, const char* listed, size_t listed_len, bool has_long);
// Put the cursor on a free slot of the folder starting at cluster `folder`
// (0: the root), growing a cluster-chain folder by one zeroed cluster when
// full (dir_grow): fat_ok, fat_root_full (the fixed root has no free slot),
// fat_full or a failure.
FatResult dir_extend(Volume* vol, uint32_t folder, DirCursor* cur, DirEntry* scratch, EntryKind kind);
// Give the folder a new zeroed cluster after the cursor's, which its chain
// ends at (a cursor in allocation mode that met fat_chain_full), and put the
// cursor on the first slot there: fat_ok, fat_full or fat_failed. For an
// entry of a new folder the piece is not the first free cluster: that one is
// left to the new folder.
FatResult dir_grow(Volume* vol, DirCursor* cur, EntryKind kind);
// True when the cursor rests on a never-used or deleted slot of its sector.
bool dir_cursor_on_free_slot(const DirCursor* cur);
// Device sector of the cursor's current sector.
uint32_t dir_cursor_sector(const Volume* vol, const DirCursor* cur);
// Pack one path component into the 11-byte blank-filled directory form, a
// to z upper-cased, as a new entry's name is written.
void dir_pack_name(const char* component, uint8_t packed[11]);
// The same for a lookup: the case as given, which dir_find matches
// exactly first.
void dir_pack_lookup(const char* component, uint8_t packed[11]);
// A path component that names an entry by its 11 name bytes as they stand
// (dir_exact_mark, then 22 hex digits), for names no host text can carry:
// both packings above turn it back into those bytes.
constexpr char dir_exact_mark = '\x01';
constexpr uint32_t dir_exact_chars = 23;
void dir_exact_component(const uint8_t packed[11], char out[dir_exact_chars + 1]);
// The 11 bytes an exact component names; false when `component` (ending at
// the text's end or a backslash) is none.
bool dir_exact_bytes(const char* component, uint8_t packed[11]);
// First cluster named by a directory entry, by the volume's FAT width: on
// FAT12 only the low 12 bits of its word count, on FAT32 the high word too
// (0 for a folder entry that names the fixed root folder).
uint32_t dir_entry_cluster(const Volume* vol, const uint8_t* entry);
// True for the "." and ".." entries of a folder (attribute exactly 0x10, byte 12 zero).
bool dir_is_dot_entry(const uint8_t* entry);
// True for an entry that names a file or folder: not free, deleted, a
// long-name piece, a volume label, "." or "..", as dir_next handed it out.
bool dir_is_item(const uint8_t* entry);
// True when any folder of the volume holds a long-name slot: such a volume
// speaks long names, and the names written to it get theirs.
bool dir_volume_has_long_names(Volume* vol);
