// Bounds for walks over a volume's folders.
//
// Folder entries are pointers: damage (or a hostile image) can make many
// entries name one folder, so a walk that follows every entry can spell more
// paths than the volume has entries. A walk therefore enters each folder
// cluster at most once; an entry that leads to a cluster already walked is
// shown but not entered.
#pragma once
#include <cstdint>
#include <vector>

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
// Directory entries the volume can hold at the most: the fixed root folder's
// and every cluster's worth. A listing of the volume never has more items.
uint64_t volume_entry_capacity(const Volume* vol);
