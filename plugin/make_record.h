// The record of TarnwickMakeImage, the plug-in's export that makes an empty
// image: a floppy (.st, .msa) of one of the sizes TOS formats, or a hard
// disk (any other name) of a size the caller chooses. Fixed-width fields
// and no pointers, so the layout is the same on every build; a later version
// only appends fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugin/host_records.h"

// The version this plug-in fills.
constexpr uint32_t make_version = 1;

struct MakeRecord {
    uint32_t struct_size;        // set by the caller
    uint32_t version;            // make_version of the plug-in
    uint64_t bytes;              // set by the caller: the image's size
    uint32_t container;          // what was made: DescribeContainer (raw, MSA or hard disk)
    uint32_t partitions;         // a hard disk's drives, C onwards; 0 on a floppy
    uint32_t chained;            // of them, those in an XGM chain behind the Atari root sector
    uint32_t reserved;
    uint64_t partition_sectors;  // 512-byte sectors of each partition (the last may be smaller)
};

static_assert(offsetof(MakeRecord, bytes) == 8);
static_assert(offsetof(MakeRecord, partition_sectors) == 32);
static_assert(sizeof(MakeRecord) == 40);

// TarnwickMakeImage(image name in UTF-8, record): host_ok;
// host_cannot_create when something exists at the name or it cannot be
// made there; host_not_supported for a size not offered (a floppy other
// than 360 KB, 720 KB, 800 KB, 820 KB, 880 KB, 902 KB or 1.44 MB; a hard
// disk below 5 MB or above 4 GB) or a struct_size smaller than version 1's
// record; host_write_error when writing failed (no file is left).
typedef int32_t(WCX_API* MakeFn)(char* image_name, MakeRecord* record);
