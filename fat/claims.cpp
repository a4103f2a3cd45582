// Who names which cluster, counted over a whole volume, and freeing chains
// by those counts.
#include "fat/claims.h"

#include "fat/bytes.h"
#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/volume.h"
#include "fat/walked.h"

namespace {

constexpr uint16_t claims_saturated = 0xFFFF;

// Count the claims of the chain from `first`. A chain that comes back to a
// cluster it passed (`owner` says which chain marked it) loops and is not
// counted twice; one that runs into another chain's cluster shares the rest
// of that chain, which needs no second walk. `buffer` holds FAT sector
// *cache from chain to chain: nothing changes the FAT while the counts are
// made, and chains side by side share sectors.
void claim_chain(Volume* vol, ClusterClaims* claims, std::vector<uint32_t>* owner, uint32_t chain_id,
                 uint8_t* buffer, uint32_t* cache, uint32_t first) {
    const uint32_t stop = fat_stop_value(vol);
    uint32_t n = first;
    for (uint32_t steps = 0; n < stop && fat_cluster_in_range(vol, n) && steps < vol->cluster_count; ++steps) {
        uint16_t& c = claims->count[n];
        if (c != 0) {
            if ((*owner)[n] != chain_id && c != claims_saturated) ++c;
            return;
        }
        c = 1;
        (*owner)[n] = chain_id;
        n = fat_get(vol, buffer, cache, n);
    }
}

}  // namespace

FatResult claims_build(Volume* vol, ClusterClaims* claims) {
    claims->count.assign(uint64_t(vol->cluster_count) + 2, 0);
    std::vector<uint32_t> owner(claims->count.size(), 0);
    uint32_t chain_id = 0;
    std::vector<uint8_t> fat_buffer(sector_bytes), dir_buffer(sector_bytes);
    uint32_t fat_cache = 0;
    if (vol->fat_type == fat32)
        claim_chain(vol, claims, &owner, ++chain_id, fat_buffer.data(), &fat_cache, vol->root_cluster);

    WalkedClusters walked;
    walked_reset(&walked, vol);
    // folders still to walk, by first cluster; each enters the list once
    std::vector<uint32_t> pending{0};
    while (!pending.empty()) {
        const uint32_t folder = pending.back();
        pending.pop_back();
        DirCursor cur{};
        cur.buffer = dir_buffer.data();
        const FatResult opened = dir_open_cluster(vol, folder, &cur, &walked);
        if (opened == fat_walked) continue;
        if (opened != fat_ok) return opened;
        DirEntry e;
        FatResult r;
        while ((r = dir_next(vol, &cur, &e)) == fat_ok) {
            if (!dir_is_item(e.bytes)) continue;
            const uint32_t first = dir_entry_cluster(vol, e.bytes);
            claim_chain(vol, claims, &owner, ++chain_id, fat_buffer.data(), &fat_cache, first);
            if ((e.bytes[de_attributes] & attr_folder) && fat_cluster_in_range(vol, first)) pending.push_back(first);
        }
        if (r != fat_end) return r;
    }
    claims->built = true;
    return fat_ok;
}

bool claims_shared(const ClusterClaims* claims, uint32_t cluster) {
    return claims && cluster < claims->count.size() && claims->count[cluster] > 1;
}

void claims_release(ClusterClaims* claims, uint32_t cluster) {
    if (!claims || cluster >= claims->count.size()) return;
    uint16_t& c = claims->count[cluster];
    if (c != 0 && c != claims_saturated) --c;
}

bool claims_chain_sole(Volume* vol, const ClusterClaims* claims, uint8_t* buffer, uint32_t* cache, uint32_t first) {
    if (!claims || !claims->built) return false;
    const uint32_t stop = fat_stop_value(vol);
    uint32_t n = first;
    // the steps of claims_free_chain: it frees what this walk meets
    for (uint32_t steps = 0; n < stop && fat_cluster_in_range(vol, n) && steps < vol->cluster_count; ++steps) {
        if (n >= claims->count.size() || claims->count[n] != 1) return false;
        n = fat_get(vol, buffer, cache, n);
        // an entry that cannot be read: what lies beyond is not known
        if (n == fat_error && *cache == 0) return false;
    }
    return true;
}

void claims_free_chain(Volume* vol, ClusterClaims* claims, uint8_t* buffer, uint32_t* cache, uint32_t first) {
    const uint32_t stop = fat_stop_value(vol);
    uint32_t n = first;
    for (uint32_t steps = 0; n < stop && fat_cluster_in_range(vol, n) && steps < vol->cluster_count; ++steps) {
        if (claims_shared(claims, n)) {
            // from here on the chain is another entry's as well
            claims_release(claims, n);
            return;
        }
        const uint32_t next = fat_get(vol, buffer, cache, n);
        fat_set(vol, buffer, cache, n, 0);
        if (claims && n < claims->count.size()) claims->count[n] = 0;
        n = next;
    }
}
