// Extraction: ProcessFile finds the reported item again by its path, reads
// it whole and writes it to the host file.
#include "plugin/extract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fat/bytes.h"
#include "fat/file.h"
#include "fat/file_data.h"
#include "fat/volume.h"
#include "image/image_state.h"
#include "platform/platform.h"
#include "plugin/archive.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"
#include "plugin/progress.h"
#include "plugin/results.h"

namespace {

// True when a destination names a folder (the listing's folder form).
bool extract_is_folder_name(const char* name) {
    size_t n = std::strlen(name);
    return n > 0 && (name[n - 1] == '\\' || name[n - 1] == pf_host_separator);
}

// Volume index and path inside the volume of a listed item; false when the
// item names no volume of this image.
bool extract_locate(const ArchiveHandle* handle, const char* path, int* index, const char** inner) {
    if (g_image.kind != kind_hard_disk) {
        *index = 0;
        *inner = path;
        return handle->mounted[0] != 0;
    }
    *index = archive_drive_index(path, inner);
    return *index >= 0 && handle->mounted[*index] != 0;
}

// Give an extracted file the entry's date and time: hosts that do not stamp
// extracted files themselves still show the right time.
void extract_stamp(const char* dest, uint32_t stamp) {
    int64_t when = host_unix_from_stamp(stamp);
    if (when >= 0) pf_set_file_mtime(dest, when);
}

// Write the whole data to a new host file; a host result code. An incomplete
// file is removed again.
int32_t extract_write(const char* dest, const char* dest_name, const uint8_t* data, uint32_t size, uint32_t stamp) {
    PlatformFile* out = pf_open(dest, "wb");
    if (!out) return host_write_error;
    if (size != 0) {
        if (pf_write(out, data, size) != size) {
            pf_close(out);
            pf_remove(dest);
            return host_write_error;
        }
        if (!progress_report(dest_name, int32_t(size))) {
            // The host asked to stop; the complete file stays.
            if (pf_close(out) == 0) extract_stamp(dest, stamp);
            return host_write_error;
        }
    }
    if (pf_close(out) != 0) {
        pf_remove(dest);
        return host_write_error;
    }
    extract_stamp(dest, stamp);
    return host_ok;
}

// True when a file of `size` bytes can lie in the volume as far as the image
// holds it. The size comes from the folder entry alone; a damaged or hostile
// entry may claim up to 4 GiB, and the data is read whole into memory, so a
// size beyond the volume's clusters or the image's bytes is refused
// before anything is allocated (such a chain could never deliver it).
bool extract_size_possible(const Volume* vol, uint32_t size) {
    const uint64_t cluster_room = uint64_t(vol->cluster_count) * vol->cluster_sectors * sector_bytes;
    const int64_t image_room = image_data_length();
    return size <= cluster_room && image_room > 0 && size <= uint64_t(image_room);
}

}  // namespace

// Skip, test or extract the item that ReadHeader reported last.
int32_t process_file(ArchiveHandle* handle, int32_t operation, const char* dest_folder, const char* dest_name) {
    if (operation == op_skip || operation == op_test) return host_ok;
    if (dest_name && extract_is_folder_name(dest_name)) return host_ok;
    if (operation != op_extract || !handle->current || !archive_is_current(handle)) return host_bad_data;
    if (!dest_name) return host_write_error;

    const ListEntry* item = handle->current;
    int index;
    const char* inner;
    if (!extract_locate(handle, item->path, &index, &inner)) return host_read_error;
    Volume* vol = &handle->volumes[index];

    uint8_t sector[sector_bytes];
    FileHandle fh;
    const FatResult opened = file_open(vol, inner, mode_lookup, sector, &fh, 0);
    if (opened != fat_ok) return host_result(opened, HostOperation::extract);
    if (!extract_size_possible(vol, fh.size)) return host_read_error;
    std::vector<uint8_t> data;
    try {
        data.resize(fh.size);
    } catch (const std::bad_alloc&) {
        return host_no_memory;
    }
    uint32_t size = fh.size;
    uint32_t count = 0;
    const FatResult read = file_read(&fh, sector, data.data(), &count, size);
    if (read != fat_ok) return host_result(read, HostOperation::extract);

    const std::string dest =
        dest_folder && *dest_folder ? std::string(dest_folder) + pf_host_separator + dest_name : std::string(dest_name);
    if (!host_path_fits(dest.c_str())) return host_write_error;

    return extract_write(dest.c_str(), dest_name, data.data(), size, ld_le32(item->dir_entry.bytes + de_time));
}
