// Bounds for walks over a volume's folders, and who names which cluster.
//
// Folder entries are pointers: damage (or a hostile image) can make many
// entries name one folder, so a walk that follows every entry can spell more
// paths than the volume has entries. A walk therefore enters each folder
// cluster at most once; an entry that leads to a cluster already walked is
// shown but not entered. Freeing goes by how many entries reach a cluster,
// so that deleting one of two entries that share a chain keeps the chain the
// other still names.
#pragma once
#include <cstdint>
#include <vector>

#include "fat/result.h"

struct Volume;

// The folder clusters one walk over one volume has entered.
struct WalkedClusters {
    std::vector<uint8_t> bits;
};

// Start an empty set for `vol`.
void walked_reset(WalkedClusters* walked, const Volume* vol);
// Mark `cluster` as entered; false when it was entered before or names no
// data cluster of the volume.
bool walked_claim(WalkedClusters* walked, uint32_t cluster);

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
void claims_free_chain(Volume* vol, ClusterClaims* claims, uint8_t* buffer, uint32_t first);
// Directory entries the volume can hold at the most: the fixed root folder's
// and every cluster's worth. A listing of the volume never has more items.
uint64_t volume_entry_capacity(const Volume* vol);
