// Telling an in-memory volume the file holds only in part that was cut from
// one whose missing part is free space.
#include "image/cut_volume.h"

#include "fat/fat_table.h"
#include "fat/volume.h"
#include "image/image.h"

namespace {

// The volume's sectors, from 0 up to `stated`, that the file holds: a prefix
// unless the remap scatters them.
uint64_t cut_present_sectors(const Image& image, uint64_t stated) {
    const int64_t length = image_data_length(image);
    const uint64_t held = length > 0 ? uint64_t(length) / sector_bytes : 0;
    if (!image.memory.remap) return stated < held ? stated : held;
    // a remapped floppy states at most 65,535 sectors
    uint64_t present = 0;
    for (uint64_t s = 0; s < stated && s <= 0xFFFFFFFFu; ++s)
        if (memory_holds_run(&image.memory, uint32_t(s), 1)) ++present;
    return present;
}

// True when a sector the volume uses lies past what the file holds: one of
// the boot area, the FATs and a fixed root folder, or a cluster whose FAT
// entry is not free (bad clusters hold nothing).
bool cut_lacks_used(const Image& image, Volume* vol) {
    if (!memory_holds_run(&image.memory, 0, vol->data_start)) return true;
    uint8_t sector[sector_bytes];
    uint32_t cache = 0;
    // the clusters whose entries the FAT holds (it lies in the file, as
    // checked above); fat_error is also FAT32's bad mark
    const uint64_t last = uint64_t(fat_free_scan_end(vol)) + 2;
    for (uint64_t n = 2; n < last; ++n) {
        const uint32_t first = volume_cluster_sector(vol, uint32_t(n));
        if (memory_holds_run(&image.memory, first, vol->cluster_sectors)) continue;
        const uint32_t v = fat_get(vol, sector, &cache, uint32_t(n));
        if (v == fat_error) continue;
        const FatValueKind kind = fat_value_kind(vol->fat_type, v);
        if (kind != fat_value_free && kind != fat_value_bad) return true;
    }
    return false;
}

}  // namespace

void cut_volume_measure(Image& image, Volume* vol, uint64_t stated_sectors, CutRule rule) {
    image.volume_sectors = stated_sectors;
    image.volume_present = cut_present_sectors(image, stated_sectors);
    image.memory.cut = image.volume_present < stated_sectors && (rule == cut_always || cut_lacks_used(image, vol));
}

