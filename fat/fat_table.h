// Reading and writing FAT entries (12, 16 and 32 bits) in every FAT copy.
#pragma once
#include <cstdint>

#include "fat/result.h"

struct Volume;

// Returned by fat_get for a failed read and by fat_find_free when full.
constexpr uint32_t fat_error = 0x0FFFFFF7u;

// Entry of `cluster`; fat_error when it cannot be read or is out of range.
uint32_t fat_get(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster);
// Store `value` (masked to the width) as the entry of `cluster` in every
// copy, the volume's FSInfo counts marked unknown first. On a device that
// holds writes back, a free (0) is held until volume_commit: the cluster
// keeps its old value for reads and the free search. fat_ok, fat_failed
// on a failed transfer, fat_damaged for a cluster whose entry the FAT does
// not hold.
FatResult fat_set(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster, uint32_t value);
// Link `cluster` to `value` so that reads see it at once; on a device that
// holds writes back the entry is written only in volume_commit's last phase
// (for a folder's link to a piece that no chain reaches yet). fat_set's results.
FatResult fat_set_later(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster, uint32_t value);
// Write the entries that fat_set and fat_set_later held back (links first,
// then frees, in the order held) and forget them: fat_ok, or the first
// failure.
FatResult fat_write_held(Volume* vol);
// Before a volume's first change: mark its FSInfo free count and next-free
// hint unknown (once per mount; a sector whose signatures are wrong is left
// alone). fat_ok, or fat_failed when that sector cannot be read or written,
// and then nothing may be changed.
FatResult fat_prepare_change(Volume* vol);
// After the last phase of a change: write the free count and the next-free
// hint (the lowest free cluster) into the FSInfo sector that
// fat_prepare_change marked unknown, and have the next change mark it again.
// fat_ok (also when there is none to fill), or fat_failed.
FatResult fat_fill_fsinfo(Volume* vol);
// Lowest free cluster below cluster_count, or fat_error when none is free.
// Resumes where the last search ended unless a cluster was freed since.
uint32_t fat_find_free(Volume* vol, uint8_t* buffer);
// Lowest free cluster at or above `from` that fat_find_free could return, or
// fat_error; leaves the free hint alone.
uint32_t fat_find_free_from(Volume* vol, uint8_t* buffer, uint32_t from);
// First cluster the free search does not reach: cluster_count, or fewer when
// the FAT's sectors cannot hold that many entries.
uint32_t fat_free_scan_end(const Volume* vol);
// Number of free clusters among the volume's clusters (2 to count + 1, as
// far as the FAT holds entries), as a listing's free space counts them:
// fat_ok, or fat_failed when a FAT sector cannot be read.
FatResult fat_count_free(Volume* vol, uint8_t* buffer, uint32_t* free_clusters);
// What a FAT entry's value says of its cluster.
enum FatValueKind : uint8_t {
    fat_value_free,      // 0
    fat_value_data,      // the next cluster of a chain
    fat_value_reserved,  // a value below the bad mark that names no cluster
    fat_value_bad,       // 0xFF7, 0xFFF7, 0x0FFFFFF7
    fat_value_end,       // 0xFF8 and above (by width)
};
// Classify `value` as an entry of a FAT of width `type` (fat12, fat16, fat32).
FatValueKind fat_value_kind(uint8_t type, uint32_t value);
// Value at or above which a cluster number is a bad mark or an end mark (the
// stop value of directory walks and deletion): 0xFF7, 0xFFF7 or 0x0FFFFFF7.
uint32_t fat_stop_value(const Volume* vol);
// End-of-chain threshold of the data streams: 0xFF8, 0xFFF8 or 0x0FFFFFF8.
uint32_t fat_end_threshold(const Volume* vol);
// End mark written for a new chain: 0xFFF, 0xFFFF or 0x0FFFFFFF.
uint32_t fat_end_mark(const Volume* vol);
// True when `cluster` can name a data cluster of the volume (2 to count + 1).
bool fat_cluster_in_range(const Volume* vol, uint32_t cluster);
