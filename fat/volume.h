// A mounted FAT volume: its FAT width and where its FATs, root folder and
// data area lie, as absolute 512-byte sector numbers of the image.
#pragma once
#include <cstdint>

struct ClusterClaims;

enum FatType : uint8_t { fat12 = 0, fat16 = 1, fat32 = 2 };

// Boot-sector field offsets.
constexpr int bs_bytes_per_sector = 11;
constexpr int bs_sectors_per_cluster = 13;
constexpr int bs_reserved_sectors = 14;
constexpr int bs_fat_count = 16;
constexpr int bs_root_entries = 17;
constexpr int bs_total_sectors = 19;
constexpr int bs_media = 21;
constexpr int bs_fat_sectors = 22;
constexpr int bs_sectors_per_track = 24;
constexpr int bs_sides = 26;

struct Volume {
    uint8_t drive;
    uint8_t fat_type;
    uint32_t first_sector;
    uint8_t cluster_sectors;
    uint16_t reserved_sectors;
    uint32_t total_sectors;
    uint32_t fat_sectors;
    uint16_t root_entries;
    uint32_t cluster_count;
    uint32_t fat_start;
    uint32_t root_start;
    uint32_t data_start;
    // Lowest cluster that may be free: every cluster below it was seen in use
    // since the last time a cluster was freed (0 or 2: scan from the start).
    uint32_t free_hint;
    // Set by a caller that deletes or replaces: who names which cluster,
    // counted on the first chain freed, so that a chain that another entry
    // still names is kept. Null: chains are freed whole.
    ClusterClaims* claims;
};

// Read and check the boot sector at image sector `first`, fill `vol`; 0 or -1.
int32_t volume_mount(uint8_t drive, uint8_t* buffer, uint32_t first, Volume* vol);
// Image sector where cluster n (n >= 2) begins.
inline uint32_t volume_cluster_sector(const Volume* v, uint32_t n) {
    return (n - 2) * v->cluster_sectors + v->data_start;
}
