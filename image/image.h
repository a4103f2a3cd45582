// A loaded disk image: its kind, where its bytes are, its layout, its
// partitions, and the devices its volumes are mounted on. Each archive object
// owns one; nothing of an image lives anywhere else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fat/boot_sector.h"
#include "fat/disk.h"
#include "image/disk_file.h"
#include "image/memory.h"
#include "image/result.h"
#include "image/swap.h"
#include "image/window.h"
#include "image/write_back.h"

// Largest file held in memory; anything larger is a hard-disk image, and so
// is a smaller one that starts with a partition table (a disk cut short).
constexpr int64_t floppy_max_bytes = 2949120;
// Bytes of the DIM header in front of the sector data.
constexpr int64_t dim_header_bytes = 32;
// Drives C to P: the most partitions one disk shows.
constexpr int partition_slots = 14;

enum ImageKind : int32_t {
    kind_hard_disk = 0,
    kind_raw = 1,
    kind_msa = 2,
    kind_dim_all_sectors = 3,
    kind_dim_used_clusters = 4,
    kind_dim_no_geometry = 5,
    kind_stx = 6,  // read-only: the logical sectors of an STX file's tracks
};

// True for a container that is only ever read (STX).
inline bool image_kind_is_read_only(int32_t kind) { return kind == kind_stx; }

// True for the three DIM kinds.
inline bool image_kind_is_dim(int32_t kind) { return kind >= kind_dim_all_sectors && kind <= kind_dim_no_geometry; }

// How a partition was found.
enum PartitionScheme : uint8_t {
    scheme_none = 0,
    scheme_whole_disk,  // one FAT volume without a table
    scheme_dos,         // a DOS partition table, primary or in the extended chain
    scheme_gpt,         // a GUID partition table
    scheme_ahdi,        // an Atari root sector: primary, ICD or in the XGM chain
    scheme_tos_dos,     // HDDRIVER's TOS&DOS: the Atari view of a partition both tables name
};

// Where in its table a partition was named, for telling the layouts apart.
enum PartitionPlace : uint8_t {
    place_primary = 0,  // a primary entry (or the one volume without a table)
    place_icd,          // one of ICD's further entries in the Atari root sector
    place_xgm,          // an Atari XGM chain
    place_extended,     // the DOS extended chain
    place_gpt_atari,    // a GUID entry of the Atari type
    place_gpt_data,     // a GUID entry of the basic data type
};

// One hard-disk partition in absolute 512-byte sectors of the disk: what a
// table names, and, once kept as a drive, drive letter C + its slot.
struct Partition {
    uint64_t start;
    uint64_t size;
    uint8_t scheme;  // PartitionScheme
    uint8_t type;    // the DOS partition type, 0 for the others
    char id[4];      // the Atari identifier (GEM, BGM, F32), else empty
    uint8_t place = place_primary;  // PartitionPlace
    // 1 when the partition reaches past the end of the file (a disk cut
    // short): what lies inside is read, nothing is written to it.
    uint8_t cut = 0;
};

struct Image {
    int32_t kind = kind_hard_disk;
    uint8_t* buffer = nullptr;    // sector 0 of an in-memory image
    int64_t size = 0;             // bytes (DIM kinds 3 and 5: header included)
    // an in-memory floppy's layout as stored
    uint32_t sectors_per_track = 0;
    uint32_t sides = 0;
    int32_t tracks = 0;
    int32_t read_only = 0;
    // An in-memory image's one volume: its length as its boot sector states
    // it and how much of that the file holds, in 512-byte sectors (fewer
    // when the file is cut short or lacks its last, empty tracks).
    uint64_t volume_sectors = 0;
    uint64_t volume_present = 0;
    // The drives, in drive order: slots 0 to partition_count - 1 (each kept
    // one fits the disk's 32-bit sector numbers); the rest are empty.
    Partition partitions[partition_slots]{};
    int32_t partition_count = 0;
    // 1 for a hard disk stored with every 16-bit word swapped (a Falcon IDE
    // disk or a CF card read on a PC): the swap device sits over the file.
    int32_t byte_swapped = 0;
    // The bytes behind `buffer` (for DIM kinds 3 and 5 they start with the
    // header, 32 bytes before `buffer`).
    std::vector<uint8_t> storage;
    // A raw floppy read on demand: its file and what of it was read (its
    // bytes are behind `buffer` instead of in `storage`).
    MemoryFill fill;
    // The header of a loaded DIM file, kept for writing a kind-4 image back.
    uint8_t dim_header[dim_header_bytes]{};
    // One per physical sector of an in-memory image: 1 when a read of it
    // fails (an STX sector the controller cannot read); empty: all read.
    std::vector<uint8_t> unreadable;
    // What an STX file held: its track records, those with sector
    // descriptors, the logical sectors that cannot be read, its length.
    uint32_t stx_track_records = 0;
    uint32_t stx_protected_tracks = 0;
    uint32_t stx_unreadable_sectors = 0;
    int64_t stx_file_bytes = 0;
    // The devices: a floppy's memory (its remap decided at mounting), a hard
    // disk's file, swap, write-back and one window per partition.
    MemoryDevice memory;
    DiskFile disk;
    SwapDevice swap;
    WriteBack write_back;
    Window windows[partition_slots];
};

// Read `count` sectors of the whole image starting at `sector` into dst
// (a hard disk's held writes included).
DiskResult image_read_sectors(Image& image, uint8_t* dst, uint32_t sector, uint32_t count);
// Write `count` sectors of the whole image starting at `sector` from src, at
// once (a hard disk's past its write-back).
DiskResult image_write_sectors(Image& image, const uint8_t* src, uint32_t sector, uint32_t count);
// The whole image as the sector device a volume is mounted on: a floppy's
// memory, or a hard disk's file (swapped when the disk is) under its
// write-back, which holds a call's writes until it is flushed.
SectorDevice image_device(Image& image);
// The image bounded to the window of drive `slot` (a slot past the drives
// found, or a floppy, sets none).
SectorDevice image_partition_device(Image& image, int slot);
// True when `device` is the window of a hard-disk drive cut short, or the
// memory of an image whose volume is.
bool image_device_cut(const SectorDevice& device);
// True when volume `slot` (a hard disk's drive, or 0 for an in-memory
// image's volume) reaches past the end of the file with what it uses: it is
// read but never changed.
bool image_volume_cut(const Image& image, int slot);
// Sectors of volume `slot` that lie inside the file.
uint64_t image_volume_present(const Image& image, int slot);
// The disk's length in 512-byte sectors.
uint64_t image_disk_sectors(const Image& image);
// Length of the sector data in bytes (size without a DIM header). Here with
// the value, so that the devices over it need nothing of image.cpp, which
// stacks them.
inline int64_t image_data_length(const Image& image) {
    if (image.kind == kind_dim_all_sectors || image.kind == kind_dim_no_geometry) return image.size - dim_header_bytes;
    return image.size;
}
// Release the in-memory image and close the file without writing anything;
// what the write-back holds is dropped.
void image_release(Image& image);
// Hold `bytes` as the image, with sector 0 at offset `offset`; any earlier
// bytes are released.
void image_adopt_storage(Image& image, std::vector<uint8_t>&& bytes, int64_t offset);
// Hold the raw floppy of `size` bytes in the open file `f` (taken over) to be
// read on demand; image_no_memory (f closed) when its room cannot be had.
ImageResult image_adopt_on_demand(Image& image, PlatformFile* f, int64_t size);
