// The hard-disk root sector's table of ten partitions, and mounting the
// volumes of a freshly loaded image into an ArchiveHandle.
#include <cstring>

#include "fat/bytes.h"
#include "fat/volume.h"
#include "image/image_file.h"
#include "image/image_state.h"
#include "image/partition.h"
#include "plugin/archive.h"
#include "plugin/host_records.h"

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

// Empty the record's comment fields; the plug-in has no archive comments.
void record_clear_comment(OpenArchiveData* record) {
    record->comment_buffer = nullptr;
    record->comment_buffer_size = 0;
    record->comment_size = 0;
    record->comment_state = 0;
}

// Store the outcome for the host when there is a record to take it.
void record_set_result(OpenArchiveData* record, int32_t result) {
    if (record) record->open_result = result;
}

// Read the ten partition slots of a hard-disk image and mount a volume for each.
void image_mount_partitions(ArchiveHandle* handle) {
    uint8_t scratch[sector_bytes];
    const uint64_t sectors = uint64_t(g_image.size) / sector_bytes;
    g_image.current_partition = -1;
    g_image.sectors_per_track = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sectors);
    for (uint8_t i = 0; i < partition_slots; ++i) {
        PartitionSlot& slot = g_image.partitions[i];
        slot.valid = 1;
        slot.start = partition_read_entry(0, scratch, i, &slot.flag, slot.id, &slot.size);
        if (slot.start == partition_none || slot.start > sectors || slot.size > sectors) slot.valid = 0;
        // Every slot gets its volume mounted, whatever its checks said; the
        // outcome is kept so that a refused boot sector is never walked.
        handle->mounted[i] = volume_mount(0, scratch, slot.start, &handle->volumes[i]) == 0;
        if (slot.start == 0) slot.valid = 0;
    }
}

}  // namespace

// First sector of partition entry `index`, with its flag, identifier and length if wanted.
uint32_t partition_read_entry(uint8_t drive, uint8_t* scratch, uint8_t index, uint8_t* flag, char* id,
                              uint32_t* length) {
    if (index > last_entry_index) return partition_none;
    if (image_read_sectors(drive, scratch, 0, 1) != 0) return partition_none;
    const uint8_t* entry = scratch + partition_entry_offset(index);
    if (flag) *flag = entry[entry_off_flag];
    if (id) {
        std::memcpy(id, entry + entry_off_id, entry_id_chars);
        id[entry_id_chars] = 0;
    }
    if (length) *length = ld_be32(entry + entry_off_length);
    return ld_be32(entry + entry_off_start);
}

// Load the image named by the handle and mount its volumes; sets open_result.
int32_t image_mount(OpenArchiveData* record, ArchiveHandle* handle) {
    if (record) record_clear_comment(record);
    if (!handle) {
        record_set_result(record, host_bad_archive);
        return load_cannot_open;
    }
    std::memset(handle->mounted, 0, sizeof handle->mounted);
    const int32_t loaded = image_load(handle->image_path);
    if (loaded != 0) {
        record_set_result(record, host_bad_archive);
        return loaded;
    }
    if (g_image.kind != kind_hard_disk) {
        uint8_t scratch[sector_bytes];
        if (volume_mount(0, scratch, 0, &handle->volumes[0]) != 0) {
            record_set_result(record, host_bad_data);
            return mount_floppy_rejected;
        }
        handle->mounted[0] = 1;
        record_set_result(record, host_ok);
        return 0;
    }
    image_mount_partitions(handle);
    record_set_result(record, host_ok);
    return 0;
}
