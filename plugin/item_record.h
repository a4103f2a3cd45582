// The record of the plug-in's own TarnwickItem: what the header records
// lack of the item ReadHeader reported last (its FAT attribute byte and its
// 8.3 name), in one call per item. Only fixed-width fields and no pointers,
// so the layout is the same on every build; a later version only appends.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugin/host_records.h"

// Room for an 8.3 name in UTF-8 with its terminator: twelve characters of
// the Atari set, each at most three bytes.
constexpr size_t item_short_name_bytes = 40;

// The caller sets struct_size (and nothing else); the plug-in fills the
// rest. A later version appends fields and fills only as many as the
// caller's struct_size holds; a record smaller than this one is refused.
struct ItemRecord {
    uint32_t struct_size;
    int32_t attributes;                        // the entry's FAT attribute byte
    char short_name[item_short_name_bytes];   // NAME.EXT as UTF-8; "" for a drive's folder
};

// TarnwickItem(handle, record): 0, or host_bad_data when no item was
// reported or the record is too small.
typedef int32_t(WCX_API* ItemFn)(void* handle, ItemRecord* record);
