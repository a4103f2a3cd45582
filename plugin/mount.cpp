// Opening an image for one host call and mounting its volumes.
#include "plugin/mount.h"

#include <cstring>

#include "image/image_file.h"
#include "image/image_state.h"
#include "image/partition.h"
#include "plugin/archive.h"
#include "plugin/host_records.h"
#include "plugin/results.h"
#include "platform/platform.h"

namespace {

// Empty the record's comment fields; the plug-in has no archive comments.
void record_clear_comment(OpenArchiveData* record) {
    record->comment_buffer = nullptr;
    record->comment_buffer_size = 0;
    record->comment_size = 0;
    record->comment_state = 0;
}

// Store the outcome for the host when there is a record to take it.
ImageResult record_result(OpenArchiveData* record, ImageResult result) {
    if (record) record->open_result = host_result(result);
    return result;
}

}  // namespace

ImageResult archive_mount(OpenArchiveData* record, ArchiveHandle* handle, ArchiveAccess access) {
    if (record) record_clear_comment(record);
    if (!handle) return record_result(record, image_cannot_open);
    std::memset(handle->mounted, 0, sizeof handle->mounted);
    pf_unlock_file(&handle->lock.held);
    // a missing file has nothing to lock: the loader reports it
    if (pf_lock_file(handle->image_path, access == ArchiveAccess::change, archive_lock_wait_ms, &handle->lock.held) ==
        pf_lock_busy)
        return record_result(record, image_in_use);
    const ImageResult loaded = image_load(handle->image_path);
    if (loaded != image_ok) return record_result(record, loaded);
    if (g_image.kind != kind_hard_disk) {
        uint8_t scratch[sector_bytes];
        if (image_mount_floppy(scratch, &handle->volumes[0]) != mount_ok) return record_result(record, image_no_volume);
        handle->mounted[0] = 1;
        return record_result(record, image_ok);
    }
    partition_scan();
    partition_mount_all(handle->volumes, handle->mounted);
    return record_result(record, image_ok);
}

ImageResult archive_save(ArchiveHandle* handle) {
    ImageSave how;
    how.changed = handle->modified != 0;
    how.created = handle->created != 0;
    how.lock = &handle->lock.held;
    const ImageResult saved = image_save(handle->image_path, how);
    // a change is in the file (or abandoned) before another call may look
    pf_unlock_file(&handle->lock.held);
    return saved;
}
