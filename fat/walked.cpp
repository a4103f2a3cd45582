// Bounds for walks over a volume's folders.
#include "fat/walked.h"

#include "fat/dir_entry.h"
#include "fat/disk.h"
#include "fat/volume.h"

// Tracks entered clusters as one bit each, sized by walked_reset before walked_claim tests and
// sets them, and bounds a volume's entry count.
void walked_reset(WalkedClusters* walked, const Volume* vol) {
    // Numbering starts at 2, so 10 clusters need bits 0 to 11: (10 + 2 + 7) / 8 = 2 bytes.
    walked->bits.assign((uint64_t(vol->cluster_count) + 2 + 7) / 8, 0);
}

bool walked_claim(WalkedClusters* walked, uint32_t cluster) {
    if (uint64_t(cluster) / 8 >= walked->bits.size()) return false;
    uint8_t& byte = walked->bits[cluster / 8];
    const uint8_t bit = uint8_t(1u << (cluster % 8));
    if (byte & bit) return false;
    byte |= bit;
    return true;
}

uint64_t volume_entry_capacity(const Volume* vol) {
    const uint64_t per_cluster = uint64_t(vol->cluster_sectors) * (sector_bytes / dir_entry_bytes);
    // A FAT32 root lies in data clusters, which the product below already counts.
    const uint64_t root = vol->fat_type == fat32 ? 0 : vol->root_entries;
    return root + uint64_t(vol->cluster_count) * per_cluster;
}
