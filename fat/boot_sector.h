// The boot sector of a FAT volume: its fields, read once into a typed
// record, and the checks a floppy or a partition must pass to be mounted.
#pragma once
#include <cstdint>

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

// Where the volume lies: a floppy has floppy limits and a layout that may
// differ from the image's; a partition scales by its logical sector size.
enum VolumeMedium : uint8_t { medium_floppy = 0, medium_partition = 1 };

struct BootSector {
    uint16_t bytes_per_sector;     // logical sector size
    uint8_t sectors_per_cluster;   // logical sectors per cluster
    uint16_t reserved_sectors;     // logical sectors before the first FAT
    uint8_t fat_count;
    uint16_t root_entries;
    uint16_t total_sectors;        // logical sectors of the volume
    uint8_t media;
    uint16_t fat_sectors;          // logical sectors of one FAT
    uint16_t sectors_per_track;    // the layout the disk states
    uint16_t sides;
};

// Why a boot sector is not mounted; mount_ok when it is.
enum MountResult : int32_t {
    mount_ok = 0,
    mount_unreadable,          // the sector cannot be read
    mount_bad_cluster_size,    // sectors per cluster not 1, 2, 4 or 8
    mount_bad_sector_size,     // a logical sector size this medium cannot have
    mount_bad_track_layout,    // a floppy with no sides or 0 or more than 21 sectors per track
    mount_reserved_too_many,   // more reserved sectors than the volume has
    mount_fat_too_large,       // a floppy FAT of more than 16 sectors
    mount_bad_root_entries,    // a floppy root folder of fewer than 16 or more than 240 entries
    mount_data_beyond_end,     // the data area would begin past the volume's end
};

// The fields of the boot sector in `sector` (512 bytes).
BootSector boot_sector_parse(const uint8_t* sector);
// Whether a boot sector may be mounted on `medium`, field by field.
MountResult boot_sector_check(const BootSector& boot, VolumeMedium medium);
// Words that say why a mount was refused ("" for mount_ok).
const char* mount_result_text(MountResult result);
