// Hard-disk partitions, found by the content of the disk's first sectors,
// and mounting a volume on each partition's window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"

struct Volume;


// Find the partitions of a hard-disk image by content, in drive order, into
// its partitions and partition_count; switches the byte swap on for a
// swapped disk. The disk's scheme (the first layout
// recognised), or scheme_none when no layout is.
uint8_t partition_scan(Image& image);
// True when `first`, a disk's sector 0 as stored, holds a DOS table or an
// Atari root sector (its words swapped or not).
bool partition_table_at(const uint8_t* first);
// Mount a volume on the window of every partition found; `mounted[i]` is 1
// where its boot sector was accepted.
void partition_mount_all(Image& image, Volume volumes[partition_slots], uint8_t mounted[partition_slots]);
// Keep from `found` what can be a drive: a partition of some length that
// overlaps none kept before it, up to the number of drives; the rest is
// dropped, entry by entry. One that reaches past the end of the disk is kept
// and marked cut.
std::vector<Partition> partition_usable(const std::vector<Partition>& found, uint64_t disk_sectors);

