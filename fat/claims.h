// Who names which cluster. Freeing goes by how many entries reach a
// cluster, so that deleting one of two entries that share a chain keeps the
// chain the other still names.
#pragma once
#include <cstdint>
#include <vector>

#include "fat/result.h"

struct Volume;

// How many chains reach each cluster (saturating): a count above 1 is a
// cluster that more than one entry leads to.
struct ClusterClaims {
    std::vector<uint16_t> count;
    bool built = false;
};

// Count, for every live entry of the volume and for its root folder, the
// chains that reach each cluster; fat_ok, or the failure of a folder that
// cannot be walked.
FatResult claims_build(Volume* vol, ClusterClaims* claims);
// True when more than one chain reaches `cluster`.
bool claims_shared(const ClusterClaims* claims, uint32_t cluster);
// Let one chain go of `cluster` without freeing anything (an entry removed
// whose cluster another entry still names).
void claims_release(ClusterClaims* claims, uint32_t cluster);
// Free the chain from `first` up to the first cluster that another chain
// also reaches (which loses one claim instead); no claims: the whole chain.
// `buffer` holds FAT sector *cache (0: none), as fat_get and fat_set keep it.
void claims_free_chain(Volume* vol, ClusterClaims* claims, uint8_t* buffer, uint32_t* cache, uint32_t first);
// True when the counts are built and no other chain reaches any cluster of
// the chain from `first` (each is counted once), so that freeing that chain
// frees every cluster a walk along it meets. `buffer` and *cache as above.
bool claims_chain_sole(Volume* vol, const ClusterClaims* claims, uint8_t* buffer, uint32_t* cache, uint32_t first);
