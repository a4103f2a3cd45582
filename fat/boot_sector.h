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
// Fields of the larger volumes: the 32-bit total (when the 16-bit one is 0)
// and, in the FAT32 form (16-bit FAT size 0), the 32-bit FAT size, the root
// folder's first cluster and the numbers of the FSInfo and backup sectors.
constexpr int bs_total_sectors_32 = 0x20;
constexpr int bs_fat_sectors_32 = 0x24;
constexpr int bs_root_cluster = 0x2C;
constexpr int bs_fsinfo_sector = 0x30;
constexpr int bs_backup_boot_sector = 0x32;
// The extended boot signature of the 16-bit form and, when it is there, the
// volume's FAT type as eight blank-filled characters ("FAT12   ").
constexpr int bs_extended_signature = 38;
constexpr int bs_fs_type = 54;
constexpr uint8_t bs_extended_signature_value = 0x29;
constexpr int bs_fs_type_bytes = 8;

// FSInfo sector offsets and signatures: a hint of the free clusters that
// FAT32 volumes keep in their reserved area.
constexpr int fsi_lead_signature = 0;
constexpr int fsi_struct_signature = 484;
constexpr int fsi_free_count = 488;
constexpr int fsi_next_free = 492;
constexpr int fsi_trail_signature = 508;
constexpr uint32_t fsi_lead_value = 0x41615252u;
constexpr uint32_t fsi_struct_value = 0x61417272u;
constexpr uint32_t fsi_trail_value = 0xAA550000u;
// A free count or next-free hint that says nothing.
constexpr uint32_t fsi_unknown = 0xFFFFFFFFu;

// Where the volume lies: a floppy has floppy limits and a layout that may
// differ from the image's; a partition scales by its logical sector size.
enum VolumeMedium : uint8_t { medium_floppy = 0, medium_partition = 1 };

struct BootSector {
    uint16_t bytes_per_sector;     // logical sector size
    uint8_t sectors_per_cluster;   // logical sectors per cluster
    uint16_t reserved_sectors;     // logical sectors before the first FAT
    uint8_t fat_count;
    uint16_t root_entries;
    uint16_t total_sectors;        // logical sectors of the volume; 0: see total_sectors_32
    uint8_t media;
    uint16_t fat_sectors;          // logical sectors of one FAT; 0: the FAT32 form
    uint16_t sectors_per_track;    // the layout the disk states
    uint16_t sides;
    uint32_t total_sectors_32;
    uint32_t fat_sectors_32;
    uint32_t root_cluster;
    uint16_t fsinfo_sector;        // logical sector in the reserved area; 0 or 0xFFFF: none
    uint16_t backup_boot_sector;
    uint8_t extended_signature;    // 0x29 when the type string below is there
    uint8_t fs_type[bs_fs_type_bytes];
};

// Why a boot sector is not mounted; mount_ok when it is.
enum MountResult : int32_t {
    mount_ok = 0,
    mount_unreadable,          // the sector cannot be read
    mount_bad_cluster_size,    // sectors per cluster not 1, 2, 4 or 8 (a partition: a power of two to 128)
    mount_bad_sector_size,     // a logical sector size this medium cannot have, or a cluster above 64 KiB
    mount_bad_track_layout,    // a floppy with no sides or 0 or more than 21 sectors per track
    mount_reserved_too_many,   // more reserved sectors than the volume has
    mount_fat_too_large,       // a floppy FAT of more than 16 sectors
    mount_bad_root_entries,    // a floppy root folder of fewer than 16 or more than 240 entries, or a fixed root of none
    mount_data_beyond_end,     // the data area would begin past the volume's end
    mount_bad_fat_count,       // no FAT, or more than two
    mount_bad_root_cluster,    // a FAT32 root folder that starts at no data cluster
    mount_not_fat,             // a sector 0 that is no FAT boot sector at all
};

// The fields of the boot sector in `sector` (512 bytes).
BootSector boot_sector_parse(const uint8_t* sector);
// True when a partition's boot sector is in the FAT32 form (its 16-bit FAT
// size is 0). A floppy is read by its 16-bit fields only: on Atari floppies
// the bytes from 0x1E on belong to the boot loader.
bool boot_sector_fat32_form(const BootSector& boot, VolumeMedium medium);
// Logical sectors of the volume: the 16-bit count, or on a partition the
// 32-bit one when the 16-bit one is 0.
uint32_t boot_sector_total(const BootSector& boot, VolumeMedium medium);
// Logical sectors of one FAT: the 32-bit size in the FAT32 form, else the 16-bit one.
uint32_t boot_sector_fat_size(const BootSector& boot, VolumeMedium medium);
// The FAT width a partition's boot sector states: 12 or 16 when it has the
// extended signature and the type string "FAT12   " or "FAT16   ", else 0.
// A floppy states none: its bytes from 0x1E on are its loader's.
int boot_sector_stated_width(const BootSector& boot, VolumeMedium medium);
// Whether a boot sector may be mounted on `medium`, field by field.
MountResult boot_sector_check(const BootSector& boot, VolumeMedium medium);
// Words that say why a mount was refused ("" for mount_ok).
const char* mount_result_text(MountResult result);
