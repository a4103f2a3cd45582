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

// FAT width that a cluster count decides. Atari hard-disk drivers give
// partitions 16-bit entries however few clusters they have (mkfs.fat -A does
// the same), so a small partition whose FAT has room for 16-bit entries uses
// them; one whose FAT only holds 12-bit entries keeps those.
uint8_t fat_type_for(uint32_t clusters, bool floppy, uint64_t fat_bytes) {
    if (clusters < fat16_min_clusters) {
        bool room_for_16 = fat_bytes >= (uint64_t(clusters) + 2) * 2;
        return !floppy && room_for_16 ? fat16 : fat12;
    }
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

// Boot-sector values that the layout needs beyond the Volume's own fields.
struct BootLayout {
    bool floppy;
    uint32_t k;   // logical sectors per cluster
    uint32_t f;   // 512-byte sectors per logical sector (0 below 512 bytes)
    uint32_t sb;  // sectors per track stated
    uint32_t hb;  // sides stated
};

// Check the boot sector in `buffer` field by field, storing each field in
// `vol` before its check; true when every check passed.
bool boot_checks(const uint8_t* buffer, Volume* vol, BootLayout* bl) {
    bl->k = buffer[bs_sectors_per_cluster];
    vol->cluster_sectors = uint8_t(bl->k);
    if (!valid_cluster_size(bl->k)) return false;

    const uint32_t b = ld_le16(buffer + bs_bytes_per_sector);
    bl->f = b / sector_bytes;
    if (bl->floppy && !valid_floppy_sector_size(b)) return false;
    // a partition's cluster must be a whole number of image sectors that fits in 8 bits
    if (!bl->floppy && (bl->f * bl->k == 0 || bl->f * bl->k > 255)) return false;

    vol->total_sectors = ld_le16(buffer + bs_total_sectors);
    bl->sb = ld_le16(buffer + bs_sectors_per_track);
    bl->hb = ld_le16(buffer + bs_sides);
    if (bl->floppy && (bl->sb < 1 || bl->sb > floppy_max_sectors_per_track)) return false;
    // the remap cannot work with no sides, so such a floppy is not mounted
    if (bl->floppy && bl->hb == 0) return false;

    vol->reserved_sectors = ld_le16(buffer + bs_reserved_sectors);
    if (vol->reserved_sectors > vol->total_sectors) return false;

    vol->fat_sectors = ld_le16(buffer + bs_fat_sectors);
    if (bl->floppy && vol->fat_sectors > floppy_max_fat_sectors) return false;

    vol->root_entries = ld_le16(buffer + bs_root_entries);
    if (!bl->floppy) return true;
    if (vol->root_entries < floppy_min_root_entries || vol->root_entries > floppy_max_root_entries) return false;
    vol->root_entries = uint16_t(vol->root_entries / dir_entries_per_sector * dir_entries_per_sector);
    return true;
}

// Locate the FATs, the root folder and the data area and count the clusters;
// false (nothing written) when the data area would begin beyond the volume's
// end, which would wrap the cluster count. Positions are worked out in 64
// bits so that a layout reaching past sector 2^32 is seen too.
bool boot_layout(Volume* vol, const BootLayout& bl) {
    const uint64_t first = vol->first_sector;
    uint64_t fat_start = first + uint64_t(bl.f) * vol->reserved_sectors;
    if (fat_start == 0) fat_start = 1;
    const uint64_t fat_area = 2 * uint64_t(bl.floppy ? 1 : bl.f) * vol->fat_sectors;
    const uint64_t root_start = fat_start + fat_area;
    const uint64_t data_start = root_start + (uint64_t(vol->root_entries) * 32 + 511) / 512;
    const uint64_t volume_end = first + vol->total_sectors;
    if (data_start > volume_end || data_start > 0xFFFFFFFFu) return false;

    if (bl.floppy) decide_remap(bl.sb, bl.hb);
    vol->fat_start = uint32_t(fat_start);
    vol->root_start = uint32_t(root_start);
    vol->data_start = uint32_t(data_start);
    vol->cluster_count = uint32_t((volume_end - data_start) / bl.k);
    if (!bl.floppy) vol->cluster_sectors = uint8_t(bl.f * bl.k);
    vol->fat_type = fat_type_for(vol->cluster_count, bl.floppy, fat_area / 2 * sector_bytes);
    vol->free_hint = 2;
    return true;
}

}  // namespace

// Read and check the boot sector at image sector `first` and fill `vol`; 0 or -1.
// Fields are written as each check passes; the positions, the cluster count,
// the FAT width and the remap only once every check has passed.
int32_t volume_mount(uint8_t drive, uint8_t* buffer, uint32_t first, Volume* vol) {
    vol->drive = drive;
    vol->first_sector = first;
    if (image_read_sectors(drive, buffer, first, 1) != 0) return -1;
    BootLayout bl{};
    bl.floppy = g_image.kind != kind_hard_disk;
    if (!boot_checks(buffer, vol, &bl)) return -1;
    return boot_layout(vol, bl) ? 0 : -1;
}
