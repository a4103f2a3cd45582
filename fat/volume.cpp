// Mounting a FAT volume: checking its boot sector and locating its FATs,
// root folder and data area as absolute 512-byte image sectors.
#include "fat/volume.h"

#include "fat/bytes.h"
#include "image/image_state.h"

namespace {

// Cluster-count limits of the FAT widths.
constexpr uint32_t fat16_min_clusters = 4085;
constexpr uint32_t fat32_min_clusters = 65525;
// Floppy limits on the stated layout.
constexpr uint32_t floppy_max_sectors_per_track = 21;
constexpr uint32_t floppy_max_fat_sectors = 16;
constexpr uint32_t floppy_min_root_entries = 16;
constexpr uint32_t floppy_max_root_entries = 240;
constexpr uint32_t dir_entries_per_sector = 16;

// True for the cluster sizes a boot sector may state: 1, 2, 4 or 8.
bool valid_cluster_size(uint32_t k) { return k == 1 || k == 2 || k == 4 || k == 8; }

// True for the logical sector sizes a floppy boot sector may state.
bool valid_floppy_sector_size(uint32_t b) { return b == 128 || b == 256 || b == 512 || b == 1024; }

// FAT width that a cluster count decides. Atari hard-disk partitions use
// 16-bit entries however few clusters they have (as the hard-disk drivers
// and mkfs.fat -A make them); 12-bit entries are a floppy's only.
uint8_t fat_type_for(uint32_t clusters, bool floppy) {
    if (clusters < fat16_min_clusters) return floppy ? fat12 : fat16;
    if (clusters < fat32_min_clusters) return fat16;
    return fat32;
}

// Switch the sector remap on when the boot sector's layout differs from the image's.
void decide_remap(uint32_t sb, uint32_t hb) {
    if ((hb == 1 && g_image.sides == 2) || sb != g_image.sectors_per_track) {
        g_image.remap = 1;
        g_image.boot_sectors_per_track = sb;
        g_image.boot_sides = hb;
    }
}

}  // namespace

// Read and check the boot sector at image sector `first` and fill `vol`; 0 or -1.
// Fields are written as each check passes; the positions, the cluster count,
// the FAT width and the remap only once every check has passed.
int32_t volume_mount(uint8_t drive, uint8_t* buffer, uint32_t first, Volume* vol) {
    const bool floppy = g_image.kind != kind_hard_disk;
    vol->drive = drive;
    vol->first_sector = first;
    if (image_read_sectors(drive, buffer, first, 1) != 0) return -1;

    const uint32_t k = buffer[bs_sectors_per_cluster];
    vol->cluster_sectors = uint8_t(k);
    if (!valid_cluster_size(k)) return -1;

    const uint32_t b = ld_le16(buffer + bs_bytes_per_sector);
    const uint32_t f = b / sector_bytes;
    if (floppy && !valid_floppy_sector_size(b)) return -1;
    // a partition's cluster must be a whole number of image sectors that fits in 8 bits
    if (!floppy && (f * k == 0 || f * k > 255)) return -1;

    vol->total_sectors = ld_le16(buffer + bs_total_sectors);
    const uint32_t sb = ld_le16(buffer + bs_sectors_per_track);
    const uint32_t hb = ld_le16(buffer + bs_sides);
    if (floppy && (sb < 1 || sb > floppy_max_sectors_per_track)) return -1;
    // the remap cannot work with no sides, so such a floppy is not mounted
    if (floppy && hb == 0) return -1;

    vol->reserved_sectors = ld_le16(buffer + bs_reserved_sectors);
    if (vol->reserved_sectors > vol->total_sectors) return -1;

    vol->fat_sectors = ld_le16(buffer + bs_fat_sectors);
    if (floppy && vol->fat_sectors > floppy_max_fat_sectors) return -1;

    vol->root_entries = ld_le16(buffer + bs_root_entries);
    if (floppy) {
        if (vol->root_entries < floppy_min_root_entries || vol->root_entries > floppy_max_root_entries) return -1;
        vol->root_entries = uint16_t(vol->root_entries / dir_entries_per_sector * dir_entries_per_sector);
    }

    // Positions in 64 bits so that a layout reaching past sector 2^32 is seen.
    uint64_t fat_start = uint64_t(first) + uint64_t(f) * vol->reserved_sectors;
    if (fat_start == 0) fat_start = 1;
    const uint64_t fat_area = floppy ? 2 * uint64_t(vol->fat_sectors) : 2 * uint64_t(f) * vol->fat_sectors;
    const uint64_t root_sectors = (uint64_t(vol->root_entries) * 32 + 511) / 512;
    const uint64_t root_start = fat_start + fat_area;
    const uint64_t data_start = root_start + root_sectors;
    const uint64_t volume_end = uint64_t(vol->total_sectors) + first;
    // a data area beginning beyond the volume's end would wrap the cluster count
    if (data_start > volume_end || data_start > 0xFFFFFFFFu) return -1;

    if (floppy) decide_remap(sb, hb);
    vol->fat_start = uint32_t(fat_start);
    vol->root_start = uint32_t(root_start);
    vol->data_start = uint32_t(data_start);
    vol->cluster_count = uint32_t((volume_end - data_start) / k);
    if (!floppy) vol->cluster_sectors = uint8_t(f * k);
    vol->fat_type = fat_type_for(vol->cluster_count, floppy);
    vol->free_hint = 2;
    return 0;
}
