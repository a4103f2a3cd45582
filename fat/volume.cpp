// Mounting a FAT volume: checking its boot sector and locating its FATs,
// root folder and data area as 512-byte sectors of its device.
#include "fat/volume.h"

#include <algorithm>

#include "fat/dir_entry.h"
#include "fat/fat_table.h"

namespace {

// Cluster-count limits of the FAT widths.
constexpr uint32_t fat16_min_clusters = 4085;
constexpr uint32_t fat32_min_clusters = 65525;
constexpr uint32_t dir_entries_per_sector = 16;
// Highest cluster count of 28-bit entries whose numbers stay below the bad mark 0x0FFFFFF7.
constexpr uint64_t fat32_max_clusters = 0x0FFFFFF5;
// One past the last sector number a device has.
constexpr uint64_t device_sector_limit = uint64_t(1) << 32;
// An FSInfo sector number that names none.
constexpr uint16_t no_fsinfo_sector = 0xFFFF;

// FAT width that a cluster count decides. Below 4,085 clusters a boot sector
// that states its type (the extended signature and "FAT12   " or "FAT16   ",
// as PCs write it) is taken at its word: a PC's FAT12 volume may have a FAT
// with room for 16-bit entries. Without a stated type, Atari hard-disk
// drivers give partitions 16-bit entries however few clusters they have
// (mkfs.fat -A does the same), so a small partition whose FAT has room for
// them uses them; one whose FAT only holds 12-bit entries keeps those.
uint8_t fat_type_for(uint64_t clusters, bool floppy, uint64_t fat_bytes, int stated_width) {
    if (clusters < fat16_min_clusters) {
        const bool room_for_16 = fat_bytes >= (uint64_t(clusters) + 2) * 2;
        if (stated_width == 12) return fat12;
        if (stated_width == 16 && room_for_16) return fat16;
        return !floppy && room_for_16 ? fat16 : fat12;
    }
    if (clusters < fat32_min_clusters) return fat16;
    return fat32;
}

// Locate the FATs, the root folder and the data area of a checked boot
// sector and count the clusters: mount_ok, mount_data_beyond_end when the
// data area would begin beyond the volume's end (which would wrap the
// cluster count), mount_bad_root_cluster for a FAT32 root that names no data
// cluster, mount_bad_root_entries for a fixed root area of no entries.
// Positions are worked out in 64 bits so that a layout reaching
// past sector 2^32 is seen.
MountResult boot_layout(const BootSector& boot, VolumeMedium medium, uint32_t first, Volume* vol) {
    const bool floppy = medium == medium_floppy;
    const bool fat32_form = boot_sector_fat32_form(boot, medium);
    // A floppy's sectors are the image's whatever the boot sector states,
    // except for the reserved area; a partition counts in logical sectors.
    const uint64_t image_sectors_per_logical = boot.bytes_per_sector / sector_bytes;
    const uint64_t scale = floppy ? 1 : image_sectors_per_logical;
    // the floppy's root folder keeps whole sectors of 16 entries
    const uint16_t root_entries =
        floppy ? uint16_t(boot.root_entries / dir_entries_per_sector * dir_entries_per_sector) : boot.root_entries;
    uint64_t fat_start = first + image_sectors_per_logical * boot.reserved_sectors;
    if (fat_start == 0) fat_start = 1;
    const uint32_t fat_size = boot_sector_fat_size(boot, medium);
    const uint64_t one_fat = scale * fat_size;
    const uint64_t root_start = fat_start + boot.fat_count * one_fat;
    // a partition's root folder fills whole logical sectors, as its data area begins after them
    const uint64_t root_bytes = uint64_t(root_entries) * dir_entry_bytes;
    const uint64_t root_sectors =
        floppy ? (root_bytes + sector_bytes - 1) / sector_bytes
               : (root_bytes + boot.bytes_per_sector - 1) / boot.bytes_per_sector * scale;
    const uint64_t data_start = root_start + root_sectors;
    const uint64_t volume_end = uint64_t(first) + scale * boot_sector_total(boot, medium);
    if (data_start > volume_end || data_start >= device_sector_limit) return mount_data_beyond_end;

    const uint8_t cluster_sectors = uint8_t(floppy ? boot.sectors_per_cluster : scale * boot.sectors_per_cluster);
    const uint64_t clusters = (volume_end - data_start) / cluster_sectors;
    const uint8_t type = fat32_form ? uint8_t(fat32) : fat_type_for(clusters, floppy, one_fat * sector_bytes,
                                                                   boot_sector_stated_width(boot, medium));
    // Cluster numbers stay below the bad mark, and every cluster's sectors
    // below 2^32, the device's sector numbers.
    const uint64_t reachable_end = volume_end < device_sector_limit ? volume_end : device_sector_limit;
    uint64_t usable = (reachable_end - data_start) / cluster_sectors;
    if (type == fat32 && usable > fat32_max_clusters) usable = fat32_max_clusters;

    // a fixed root area of no entries would hand out, and take new entries
    // into, the first sector of the data area
    if (type != fat32 && root_entries == 0) return mount_bad_root_entries;
    uint32_t root_cluster = 0;
    if (fat32_form) {
        root_cluster = boot.root_cluster;
        if (root_cluster < 2 || root_cluster - 2 >= usable) return mount_bad_root_cluster;
    } else if (type == fat32) {
        // FAT32 by its cluster count only: the old rule names the root
        // folder's first cluster by the number of its area's first sector
        root_cluster = uint32_t(root_start);
    }
    uint32_t fsinfo = 0;
    // only a sector of the reserved area, after the boot sector, is ever written as FSInfo
    if (fat32_form && boot.fsinfo_sector != 0 && boot.fsinfo_sector != no_fsinfo_sector &&
        boot.fsinfo_sector < boot.reserved_sectors)
        fsinfo = uint32_t(first + scale * boot.fsinfo_sector);

    vol->first_sector = first;
    vol->reserved_sectors = boot.reserved_sectors;
    vol->total_sectors = boot_sector_total(boot, medium);
    vol->fat_sectors = fat_size;
    vol->fat_count = boot.fat_count;
    vol->root_entries = root_entries;
    vol->fat_start = uint32_t(fat_start);
    vol->root_start = uint32_t(root_start);
    vol->data_start = uint32_t(data_start);
    vol->cluster_count = uint32_t(usable);
    vol->cluster_sectors = cluster_sectors;
    vol->fat_type = type;
    vol->root_cluster = root_cluster;
    vol->fsinfo_sector = fsinfo;
    vol->fsinfo_to_fill = 0;
    vol->free_hint = 2;
    vol->claims = nullptr;
    return mount_ok;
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
    const MountResult laid = boot_layout(boot, medium, first, &mounted);
    if (laid != mount_ok) return laid;
    *vol = mounted;
    return mount_ok;
}

namespace {

// Have the device forget what it holds for the sorted held frees, a run of
// clusters that follow each other at a time.
void volume_forget_freed(Volume* vol) {
    uint32_t first = 0, count = 0;
    auto forget = [&]() {
        if (count) disk_forget(vol->device, volume_cluster_sector(vol, first), count * vol->cluster_sectors);
    };
    for (uint32_t c : vol->held_frees) {
        if (!fat_cluster_in_range(vol, c)) continue;
        // a run is bounded so that its sector count stays within 32 bits
        if (count && c == first + count && count < 0x10000) {
            ++count;
            continue;
        }
        forget();
        first = c;
        count = 1;
    }
    forget();
}

}  // namespace

FatResult volume_commit(Volume* vol) {
    if (!disk_holds_writes(vol->device)) return fat_ok;
    // What is held for clusters the call frees need not be written: the
    // folders of a deleted tree are free at the end and no entry that is
    // written names them, so their own entries may stay as they were.
    // A deleted tree's frees come as ascending runs, a folder's files and then
    // the folder below them, a pattern on which std::sort's quicksort takes
    // many times a merge sort's time.
    std::stable_sort(vol->held_frees.begin(), vol->held_frees.end());
    vol->held_frees.erase(std::unique(vol->held_frees.begin(), vol->held_frees.end()), vol->held_frees.end());
    volume_forget_freed(vol);
    // data, FSInfo, FATs, new folders and folders go first; what the call
    // freed and a folder's links to its new pieces follow once they are all
    // on the medium
    if (disk_flush(vol->device) != disk_ok) {
        volume_discard(vol);
        return fat_failed;
    }
    if (!vol->held_frees.empty() || !vol->held_links.empty()) {
        const FatResult r = fat_write_held(vol);
        if (r != fat_ok) {
            disk_discard(vol->device);
            return r;
        }
        if (disk_flush(vol->device) != disk_ok) return fat_failed;
    }
    // the FSInfo counts go last: they are right only once all of the above is
    if (vol->fsinfo_to_fill == 0) return fat_ok;
    if (fat_fill_fsinfo(vol) != fat_ok) {
        disk_discard(vol->device);
        return fat_failed;
    }
    return disk_flush(vol->device) == disk_ok ? fat_ok : fat_failed;
}

void volume_discard(Volume* vol) {
    vol->fsinfo_to_fill = 0;
    vol->held_frees.clear();
    vol->held_links.clear();
    disk_discard(vol->device);
}
