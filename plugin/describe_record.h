// The record of the plug-in's one export beyond the packer interface,
// TarnwickDescribe: what an image is (its container and layout) and what
// each of its volumes holds, which the packer interface has no call for.
// Only fixed-width fields and no pointers, so the layout is the same on
// every build; a later version only appends fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugin/host_records.h"

// The version this plug-in fills. Version 2 appends what an STX file holds,
// version 3 which volumes a disk cut short lacks in part and why a volume
// was refused.
constexpr uint32_t describe_version = 3;

// How the image file holds its sectors.
enum DescribeContainer : uint32_t {
    describe_raw = 1,        // a raw floppy sector dump (.st)
    describe_msa = 2,        // MSA: tracks, run-length packed
    describe_dim = 3,        // DIM: a header, then the sectors
    describe_hard_disk = 4,  // a hard-disk sector dump
    describe_stx = 5,        // STX (Pasti): tracks as the controller read them (version 2)
};

// How a volume was found.
enum DescribeScheme : uint8_t {
    describe_floppy = 0,      // the one volume of a floppy
    describe_no_table = 1,    // a hard disk that is one FAT volume without a table
    describe_dos = 2,         // a DOS partition table (primary or extended)
    describe_gpt = 3,         // a GUID partition table
    describe_ahdi = 4,        // an Atari root sector's primary entry
    describe_icd = 5,         // one of ICD's further entries
    describe_xgm = 6,         // an Atari XGM chain
    describe_tos_dos = 7,     // HDDRIVER's TOS&DOS: both tables name it
};

// One volume: a floppy's, or a hard-disk partition's.
struct DescribeVolume {
    uint8_t drive;           // 'C' to 'P' on a hard disk, 0 on a floppy
    uint8_t scheme;          // DescribeScheme
    uint8_t fat_bits;        // 12, 16 or 32; 0 when its boot sector was refused
    uint8_t dos_type;        // the DOS partition type, 0 for the others
    char type[12];           // "GEM", "BGM", "F32", "0x06", "Atari", "basic data"; "" on a floppy
    uint32_t cluster_bytes;  // 0 when not mounted
    uint32_t clusters;
    uint32_t free_clusters;
    uint32_t root_entries;   // entries of a fixed root folder; 0 on FAT32
    uint64_t first_sector;   // 512-byte sectors of the disk
    uint64_t sectors;        // the partition's (or the floppy's) length
    uint64_t data_bytes;     // clusters times cluster_bytes
    uint64_t free_bytes;     // free_clusters times cluster_bytes
};

// The whole image. The caller sets struct_size (and nothing else); the
// plug-in fills the rest, at most struct_size bytes of it, so a caller
// built for an earlier version gets that version's fields.
struct DescribeRecord {
    uint32_t struct_size;
    uint32_t version;            // describe_version of the plug-in
    uint32_t container;          // DescribeContainer
    uint32_t dim_kind;           // DIM: 1 all sectors, 2 used clusters only, 3 no geometry; else 0
    uint32_t byte_swapped;       // 1 for a hard disk stored with its 16-bit words swapped
    uint32_t tracks;             // a floppy image's layout; 0 on a hard disk
    uint32_t sides;
    uint32_t sectors_per_track;
    uint64_t image_bytes;        // the file's length
    uint64_t disk_sectors;       // 512-byte sectors of the disk or floppy
    uint32_t volume_count;       // entries of `volumes` filled
    uint32_t reserved;
    DescribeVolume volumes[14];
    // version 2: what an STX file holds; 0 for the other containers
    uint32_t track_records;       // track records in the file
    uint32_t protected_tracks;    // of those, the ones with sector descriptors
    uint32_t unreadable_sectors;  // logical sectors of the layout that cannot be read
    uint32_t reserved_2;
    // version 3
    uint64_t present_sectors[14];  // sectors of each volume inside the file: `sectors` unless cut short
    uint8_t cut[14];               // 1: the volume reaches past the end of the file (a disk cut short)
    uint8_t reserved_3[2];
    // Why the image's one volume was refused ("" when it was not), in words;
    // filled also when the call fails with the code for bad data.
    char refusal[64];
};

// The length of version 1's record, the smallest a caller may give.
constexpr uint32_t describe_record_v1_bytes = 56 + 14 * 64;

static_assert(sizeof(DescribeVolume) == 64);
static_assert(offsetof(DescribeVolume, first_sector) == 32);
static_assert(offsetof(DescribeRecord, image_bytes) == 32);
static_assert(offsetof(DescribeRecord, volumes) == 56);
static_assert(offsetof(DescribeRecord, track_records) == describe_record_v1_bytes);
// version 2's record ends where the fields of version 3 begin
constexpr uint32_t describe_record_v2_bytes = describe_record_v1_bytes + 16;
static_assert(offsetof(DescribeRecord, present_sectors) == describe_record_v2_bytes);
static_assert(offsetof(DescribeRecord, cut) == describe_record_v2_bytes + 14 * 8);
static_assert(offsetof(DescribeRecord, refusal) == describe_record_v2_bytes + 14 * 8 + 16);
static_assert(sizeof(DescribeRecord) == describe_record_v2_bytes + 14 * 8 + 16 + 64);

// TarnwickDescribe(image name in UTF-8, record): host_ok,
// the code OpenArchive would give for an image that does not open, or
// host_not_supported for a struct_size smaller than version 1's record;
// a smaller record than this version's gets only the fields that fit.
typedef int32_t(WCX_API* DescribeFn)(char* image_name, DescribeRecord* record);
// TarnwickDescribeArchive(OpenArchive's handle, record), before CloseArchive:
// the same for the image the handle holds open; host_ok, host_bad_archive
// for no handle, or host_not_supported as above.
typedef int32_t(WCX_API* DescribeArchiveFn)(void* handle, DescribeRecord* record);
