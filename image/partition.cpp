// The hard-disk root sector's table of ten partitions, and mounting a volume
// on each partition's window.
#include <cstring>

#include "fat/bytes.h"
#include "fat/volume.h"
#include "image/image_state.h"
#include "image/partition.h"

namespace {

// Entries 0 to 3 lie at the first offset, entries 4 to 9 at the second.
constexpr int root_primary_entries = 0x1C6;
constexpr int root_extra_entries = 0x156;
constexpr int primary_entry_count = 4;
constexpr int partition_entry_bytes = 12;
constexpr int entry_off_flag = 0;
constexpr int entry_off_id = 1;
constexpr int entry_off_start = 4;
constexpr int entry_off_length = 8;
constexpr int entry_id_chars = 3;
constexpr uint8_t last_entry_index = 9;

// Offset of partition entry `index` (0..9) in the root sector.
int partition_entry_offset(uint8_t index) {
    if (index < primary_entry_count) return root_primary_entries + partition_entry_bytes * index;
    return root_extra_entries + partition_entry_bytes * (index - primary_entry_count);
}

}  // namespace

// Read the ten partition slots of a hard-disk image and mount a volume for each.
void partition_mount_all(Volume volumes[partition_slots], uint8_t mounted[partition_slots]) {
    uint8_t scratch[sector_bytes];
    const uint64_t sectors = uint64_t(g_image.size) / sector_bytes;
    g_image.sectors_per_track = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sectors);
    for (uint8_t i = 0; i < partition_slots; ++i) {
        PartitionSlot& slot = g_image.partitions[i];
        slot.valid = 1;
        slot.start = partition_read_entry(scratch, i, &slot.flag, slot.id, &slot.size);
        if (slot.start == partition_none || slot.start > sectors || slot.size > sectors) slot.valid = 0;
        // Every slot gets its volume mounted, whatever its checks said; the
        // outcome is kept so that a refused boot sector is never walked. The
        // boot sector is read where the entry says; everything after stays
        // inside the slot's window.
        mounted[i] = volume_mount(image_device(), medium_partition, scratch, slot.start, &volumes[i]) == mount_ok;
        if (mounted[i]) volumes[i].device = image_partition_device(i);
        if (slot.start == 0) slot.valid = 0;
    }
}

// First sector of partition entry `index`, with its flag, identifier and length if wanted.
uint32_t partition_read_entry(uint8_t* scratch, uint8_t index, uint8_t* flag, char* id, uint32_t* length) {
    if (index > last_entry_index) return partition_none;
    if (image_read_sectors(scratch, 0, 1) != disk_ok) return partition_none;
    const uint8_t* entry = scratch + partition_entry_offset(index);
    if (flag) *flag = entry[entry_off_flag];
    if (id) {
        std::memcpy(id, entry + entry_off_id, entry_id_chars);
        id[entry_id_chars] = 0;
    }
    if (length) *length = ld_be32(entry + entry_off_length);
    return ld_be32(entry + entry_off_start);
}
