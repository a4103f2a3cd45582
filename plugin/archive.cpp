// The archive object: opening its image, finding volumes, and ending the
// call by committing or abandoning.
#include "plugin/archive.h"

#include <cstring>

#include "platform/platform.h"
#include "image/floppy_mount.h"
#include "image/image_file.h"
#include "image/partition.h"
#include "plugin/host_records.h"
#include "plugin/results.h"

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

// End the image, writing a floppy back when `changed`.
ImageResult archive_end(Archive* archive, bool changed) {
    ImageResult saved = image_ok;
    if (archive->loaded) {
        archive->loaded = false;
        ImageEnd how;
        how.changed = changed;
        how.created = archive->created;
        how.lock = &archive->lock.held;
        saved = image_end(archive->image, archive->image_path, how);
    }
    // a change is in the file (or abandoned) before another call may look
    pf_unlock_file(&archive->lock.held);
    return saved;
}

}  // namespace

Archive::~Archive() { archive_abandon(this); }

// Linux counts bytes; Windows the 16-bit units: one per UTF-8 sequence, two
// for a sequence of four bytes.
bool host_path_fits(const char* path) {
    if (pf_unix_names) return std::strlen(path) <= host_path_bytes_linux;
    size_t units = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
        if ((*p & 0xC0) != 0x80) ++units;
        if (*p >= 0xF0) ++units;
    }
    return units <= host_path_units_windows;
}

void archive_set_path(Archive* archive, const char* name) {
    std::strncpy(archive->image_path, name ? name : "", host_path_capacity - 1);
    archive->image_path[host_path_capacity - 1] = 0;
    archive->image_path_wide.clear();
}

ImageResult archive_open(Archive* archive, OpenArchiveData* record, ArchiveAccess access) {
    if (record) record_clear_comment(record);
    if (!archive) return record_result(record, image_cannot_open);
    std::memset(archive->mounted, 0, sizeof archive->mounted);
    std::memset(archive->changed, 0, sizeof archive->changed);
    pf_unlock_file(&archive->lock.held);
    // a missing file has nothing to lock: the loader reports it
    if (pf_lock_file(archive->image_path, access == ArchiveAccess::change, archive_lock_wait_ms,
                     &archive->lock.held) == pf_lock_busy)
        return record_result(record, image_in_use);
    const ImageResult loaded = image_load(archive->image, archive->image_path,
                                          access == ArchiveAccess::change ? ImageUse::change : ImageUse::read);
    // a failed load may still hold a file or bytes: they are released at the end
    archive->loaded = true;
    if (loaded != image_ok) return record_result(record, loaded);
    Image& image = archive->image;
    if (image.kind != kind_hard_disk) {
        uint8_t scratch[sector_bytes];
        if (image_mount_floppy(image, scratch, &archive->volumes[0]) != mount_ok)
            return record_result(record, image_no_volume);
        archive->mounted[0] = 1;
        return record_result(record, image_ok);
    }
    partition_scan(image);
    partition_mount_all(image, archive->volumes, archive->mounted);
    return record_result(record, image_ok);
}

int archive_drive_index(const char* path, const char** rest) {
    const int index = path[0] - 'C';
    if (index < 0 || index >= partition_slots) return -1;
    if (path[1] != 0 && path[1] != '\\') return -1;
    *rest = path[1] ? path + 2 : path + 1;
    return index;
}

int archive_volume_for(const Archive* archive, const char* path, const char** rest) {
    *rest = path;
    const int index = archive->image.kind == kind_hard_disk ? archive_drive_index(path, rest) : 0;
    return index >= 0 && archive->mounted[index] ? index : -1;
}

Volume* archive_volume_to_change(Archive* archive, int index) {
    if (index < 0 || index >= partition_slots || !archive->mounted[index]) return nullptr;
    archive->changed[index] = 1;
    return &archive->volumes[index];
}

ImageResult archive_commit(Archive* archive) {
    // a hard disk's changes reach the file only now, volume by volume, in an
    // order that keeps each partition consistent at every write
    for (int i = 0; i < partition_slots; ++i) {
        if (!archive->changed[i]) continue;
        archive->changed[i] = 0;
        if (volume_commit(&archive->volumes[i]) == fat_ok) continue;
        archive_abandon(archive);
        return image_write_failed;
    }
    return archive_end(archive, true);
}

void archive_abandon(Archive* archive) {
    for (int i = 0; i < partition_slots; ++i) {
        if (archive->changed[i]) volume_discard(&archive->volumes[i]);
        archive->changed[i] = 0;
    }
    archive_end(archive, false);
}

ImageResult archive_close(Archive* archive) { return archive_end(archive, false); }

void archive_drive_prefix(char prefix[4], int index) {
    prefix[0] = char('C' + index);
    prefix[1] = '\\';
    prefix[2] = 0;
}
