// The walk along a chain of partition-table sectors.
#include "image/table_chain.h"

#include <set>

void partition_follow_chain(const SectorDevice& disk, uint64_t first, uint64_t disk_sectors, int most_links, ChainLink step,
                            std::vector<Partition>* out) {
    std::set<uint64_t> seen;
    uint8_t sector[sector_bytes];
    uint64_t link = first;
    for (int i = 0; i < most_links && out->size() < size_t(partition_slots); ++i) {
        if (link >= disk_sectors || !seen.insert(link).second) return;
        if (disk_read(disk, sector, uint32_t(link), 1) != disk_ok) return;
        uint64_t next = 0;
        if (!step(sector, link, out, &next)) return;
        link = first + next;
    }
}
