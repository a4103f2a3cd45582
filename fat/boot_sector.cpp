// Reading the boot sector's fields and checking them against what a floppy
// or a partition can be.
#include "fat/boot_sector.h"

#include <cstring>

#include "fat/bytes.h"
#include "fat/disk.h"

namespace {

// Floppy limits on the stated layout.
constexpr uint32_t floppy_max_sectors_per_track = 21;
constexpr uint32_t floppy_max_fat_sectors = 16;
constexpr uint32_t floppy_min_root_entries = 16;
constexpr uint32_t floppy_max_root_entries = 240;
// Partition limits: logical sectors of 512 bytes to 32 KiB, clusters of up
// to 128 logical sectors and 64 KiB (128 image sectors, which the Volume's 8
// bits hold; a 1 GB FAT16 card made on a PC has 32 KiB clusters).
constexpr uint32_t partition_max_sector_bytes = 32768;
constexpr uint32_t partition_max_cluster_sectors = 128;
constexpr uint32_t partition_max_cluster_image_sectors = 128;
constexpr uint32_t max_fat_count = 2;

// True for the cluster sizes a floppy boot sector may state: 1, 2, 4 or 8.
bool valid_floppy_cluster_size(uint32_t sectors) { return sectors == 1 || sectors == 2 || sectors == 4 || sectors == 8; }

// True for the cluster sizes a partition boot sector may state: a power of two up to 128.
bool valid_partition_cluster_size(uint32_t sectors) {
    return sectors != 0 && sectors <= partition_max_cluster_sectors && (sectors & (sectors - 1)) == 0;
}

// True for the logical sector sizes a floppy boot sector may state.
bool valid_floppy_sector_size(uint32_t bytes) { return bytes == 128 || bytes == 256 || bytes == 512 || bytes == 1024; }

// True for the logical sector sizes a partition may have: whole image
// sectors, from one to 32 KiB.
bool valid_partition_sector_size(uint32_t bytes) {
    return bytes >= sector_bytes && bytes <= partition_max_sector_bytes && bytes % sector_bytes == 0;
}

}  // namespace

BootSector boot_sector_parse(const uint8_t* sector) {
    BootSector boot{};
    boot.bytes_per_sector = ld_le16(sector + bs_bytes_per_sector);
    boot.sectors_per_cluster = sector[bs_sectors_per_cluster];
    boot.reserved_sectors = ld_le16(sector + bs_reserved_sectors);
    boot.fat_count = sector[bs_fat_count];
    boot.root_entries = ld_le16(sector + bs_root_entries);
    boot.total_sectors = ld_le16(sector + bs_total_sectors);
    boot.media = sector[bs_media];
    boot.fat_sectors = ld_le16(sector + bs_fat_sectors);
    boot.sectors_per_track = ld_le16(sector + bs_sectors_per_track);
    boot.sides = ld_le16(sector + bs_sides);
    boot.total_sectors_32 = ld_le32(sector + bs_total_sectors_32);
    boot.fat_sectors_32 = ld_le32(sector + bs_fat_sectors_32);
    boot.root_cluster = ld_le32(sector + bs_root_cluster);
    boot.fsinfo_sector = ld_le16(sector + bs_fsinfo_sector);
    boot.backup_boot_sector = ld_le16(sector + bs_backup_boot_sector);
    boot.extended_signature = sector[bs_extended_signature];
    std::memcpy(boot.fs_type, sector + bs_fs_type, bs_fs_type_bytes);
    return boot;
}

bool boot_sector_fat32_form(const BootSector& boot, VolumeMedium medium) {
    return medium == medium_partition && boot.fat_sectors == 0;
}

uint32_t boot_sector_total(const BootSector& boot, VolumeMedium medium) {
    if (boot.total_sectors != 0 || medium == medium_floppy) return boot.total_sectors;
    return boot.total_sectors_32;
}

int boot_sector_stated_width(const BootSector& boot, VolumeMedium medium) {
    if (medium == medium_floppy || boot_sector_fat32_form(boot, medium)) return 0;
    if (boot.extended_signature != bs_extended_signature_value) return 0;
    if (std::memcmp(boot.fs_type, "FAT12   ", bs_fs_type_bytes) == 0) return 12;
    if (std::memcmp(boot.fs_type, "FAT16   ", bs_fs_type_bytes) == 0) return 16;
    return 0;
}

uint32_t boot_sector_fat_size(const BootSector& boot, VolumeMedium medium) {
    return boot_sector_fat32_form(boot, medium) ? boot.fat_sectors_32 : boot.fat_sectors;
}

MountResult boot_sector_check(const BootSector& boot, VolumeMedium medium) {
    const bool floppy = medium == medium_floppy;
    if (floppy) {
        if (!valid_floppy_cluster_size(boot.sectors_per_cluster)) return mount_bad_cluster_size;
        if (!valid_floppy_sector_size(boot.bytes_per_sector)) return mount_bad_sector_size;
    } else {
        if (!valid_partition_cluster_size(boot.sectors_per_cluster)) return mount_bad_cluster_size;
        if (!valid_partition_sector_size(boot.bytes_per_sector)) return mount_bad_sector_size;
        const uint32_t cluster_image_sectors = boot.bytes_per_sector / sector_bytes * boot.sectors_per_cluster;
        if (cluster_image_sectors > partition_max_cluster_image_sectors) return mount_bad_sector_size;
    }
    // a count of 0 leaves no FAT to read; more than two would be laid out
    // over the root folder and the data
    if (boot.fat_count == 0 || boot.fat_count > max_fat_count) return mount_bad_fat_count;
    if (floppy && (boot.sectors_per_track < 1 || boot.sectors_per_track > floppy_max_sectors_per_track))
        return mount_bad_track_layout;
    // the remap cannot work with no sides, so such a floppy is not mounted
    if (floppy && boot.sides == 0) return mount_bad_track_layout;
    if (boot.reserved_sectors > boot_sector_total(boot, medium)) return mount_reserved_too_many;
    if (floppy && boot.fat_sectors > floppy_max_fat_sectors) return mount_fat_too_large;
    if (floppy && (boot.root_entries < floppy_min_root_entries || boot.root_entries > floppy_max_root_entries))
        return mount_bad_root_entries;
    return mount_ok;
}

const char* mount_result_text(MountResult result) {
    switch (result) {
        case mount_ok: return "";
        case mount_unreadable: return "the boot sector cannot be read";
        case mount_bad_cluster_size: return "the cluster size is not one this disk can have";
        case mount_bad_sector_size: return "the sector or cluster size is not one this disk can have";
        case mount_bad_track_layout: return "the stated sectors per track or sides are not a floppy's";
        case mount_reserved_too_many: return "more reserved sectors than the volume has";
        case mount_fat_too_large: return "the FAT is larger than a floppy's can be";
        case mount_bad_root_entries: return "the root folder size is not one this disk can have";
        case mount_data_beyond_end: return "the data area begins past the volume's end";
        case mount_bad_fat_count: return "the boot sector states no FAT or more than two";
        case mount_bad_root_cluster: return "the root folder starts outside the data area";
        case mount_not_fat: return "the first sector is not a FAT boot sector";
    }
    return "the boot sector is not a FAT volume's";
}
