// Mounting a FAT volume: checking its boot sector and locating its FATs,
// root folder and data area as 512-byte sectors of its device.
#include "fat/volume.h"

namespace {

// Cluster-count limits of the FAT widths.
constexpr uint32_t fat16_min_clusters = 4085;
constexpr uint32_t fat32_min_clusters = 65525;
constexpr uint32_t dir_entries_per_sector = 16;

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

// Locate the FATs, the root folder and the data area of a checked boot
// sector and count the clusters; false when the data area would begin
// beyond the volume's end, which would wrap the cluster count. Positions are
// worked out in 64 bits so that a layout reaching past sector 2^32 is seen.
bool boot_layout(const BootSector& boot, VolumeMedium medium, uint32_t first, Volume* vol) {
    const bool floppy = medium == medium_floppy;
    // A floppy's sectors are the image's whatever the boot sector states,
    // except for the reserved area; a partition counts in logical sectors.
    const uint64_t image_sectors_per_logical = boot.bytes_per_sector / sector_bytes;
    // the floppy's root folder keeps whole sectors of 16 entries
    const uint16_t root_entries =
        floppy ? uint16_t(boot.root_entries / dir_entries_per_sector * dir_entries_per_sector) : boot.root_entries;
    uint64_t fat_start = first + image_sectors_per_logical * boot.reserved_sectors;
    if (fat_start == 0) fat_start = 1;
    const uint64_t fat_area = 2 * (floppy ? 1 : image_sectors_per_logical) * boot.fat_sectors;
    const uint64_t root_start = fat_start + fat_area;
    const uint64_t data_start = root_start + (uint64_t(root_entries) * 32 + 511) / 512;
    const uint64_t volume_end = uint64_t(first) + boot.total_sectors;
    if (data_start > volume_end || data_start > 0xFFFFFFFFu) return false;

    vol->first_sector = first;
    vol->reserved_sectors = boot.reserved_sectors;
    vol->total_sectors = boot.total_sectors;
    vol->fat_sectors = boot.fat_sectors;
    vol->root_entries = root_entries;
    vol->fat_start = uint32_t(fat_start);
    vol->root_start = uint32_t(root_start);
    vol->data_start = uint32_t(data_start);
    vol->cluster_count = uint32_t((volume_end - data_start) / boot.sectors_per_cluster);
    vol->cluster_sectors =
        uint8_t(floppy ? boot.sectors_per_cluster : image_sectors_per_logical * boot.sectors_per_cluster);
    vol->fat_type = fat_type_for(vol->cluster_count, floppy, fat_area / 2 * sector_bytes);
    vol->free_hint = 2;
    vol->claims = nullptr;
    return true;
}

}  // namespace

MountResult volume_mount(const SectorDevice& device, VolumeMedium medium, uint8_t* buffer, uint32_t first,
                         Volume* vol, BootSector* boot_out) {
    if (disk_read(device, buffer, first, 1) != disk_ok) return mount_unreadable;
    const BootSector boot = boot_sector_parse(buffer);
    if (boot_out) *boot_out = boot;
    const MountResult checked = boot_sector_check(boot, medium);
    if (checked != mount_ok) return checked;
    Volume mounted{};
    mounted.device = device;
    if (!boot_layout(boot, medium, first, &mounted)) return mount_data_beyond_end;
    *vol = mounted;
    return mount_ok;
}
