// What the partition-table readers share: the walk along a chain of table
// sectors (DOS extended, XGM). Each reader gives the partitions it names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"

// One link of a chain of table sectors (DOS extended, XGM): reads `sector`,
// read from disk sector `link`, may add a partition to `out`, and gives the
// next link's offset from the chain's first sector; false ends the chain.
// (Table sectors are read from `disk`, the whole disk in its own order.)
using ChainLink = bool (*)(const uint8_t* sector, uint64_t link, std::vector<Partition>* out, uint64_t* next);
// Follow a chain from `first`, at most `most_links` links. Ends at a link
// that is beyond the disk, unreadable or met before, or once the drives are
// used up.
void partition_follow_chain(const SectorDevice& disk, uint64_t first, uint64_t disk_sectors, int most_links, ChainLink step,
                            std::vector<Partition>* out);
