// Extraction: ProcessFile copies the item the listing walk reported last
// (its entry's first cluster and size) to the host file, reporting the
// progress as the data moves.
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
#include "image/image.h"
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

// Bytes between two progress reports: a stop asked for in the middle of a
// large file acts within a fraction of a second.
constexpr uint32_t extract_report_bytes = 64 * 1024;
// Bytes read from the image before they are written out. A file up to this
// size is read whole before the host file is made, so a damaged one leaves
// what was at the destination as it was.
constexpr uint32_t extract_window_bytes = 4 * 1024 * 1024;

// Copy the file's data to a new host file at `dest`, reporting every
// extract_report_bytes under `dest_name`; a host result code. The host file
// is made only once the first window is read, replaces a link standing at
// `dest` instead of writing through it, and is removed again when the copy
// fails or the host asks to stop, so no partial file stays. A whole file gets
// the time `when` (none when negative): hosts that do not stamp extracted
// files themselves still show the entry's date and time.
int32_t extract_copy(const Progress& progress, FileHandle* fh, uint8_t* sector, const char* dest, const char* dest_name,
                     int64_t when) {
    std::vector<uint8_t> window;
    try {
        window.resize(fh->size < extract_window_bytes ? fh->size : extract_window_bytes);
    } catch (const std::bad_alloc&) {
        return host_no_memory;
    }
    PlatformFile* out = nullptr;
    auto fail = [&](int32_t code) {
        if (out) {
            pf_close(out);
            pf_remove(dest);
        }
        return code;
    };
    uint32_t left = fh->size;
    do {
        const uint32_t want = left < window.size() ? left : uint32_t(window.size());
        uint32_t count = 0;
        const FatResult read = want ? file_read(fh, sector, window.data(), &count, want) : fat_ok;
        if (read != fat_ok) return fail(host_result(read, HostOperation::extract));
        if (count != want) return fail(host_read_error);
        if (!out && !(out = pf_create_replacing_link(dest))) return host_write_error;
        for (uint32_t done = 0; done < want;) {
            const uint32_t piece = want - done < extract_report_bytes ? want - done : extract_report_bytes;
            if (pf_write(out, window.data() + done, piece) != piece) return fail(host_write_error);
            done += piece;
            if (!progress_report(progress, dest_name, int32_t(piece))) return fail(host_write_error);
        }
        left -= want;
    } while (left > 0);
    if (when >= 0) pf_set_open_file_mtime(out, when);
    if (pf_close(out) != 0) {
        out = nullptr;
        pf_remove(dest);
        return host_write_error;
    }
    return host_ok;
}

// True when a file of `size` bytes can lie in the volume as far as the image
// holds it. The size comes from the folder entry alone; a damaged or hostile
// entry may claim up to 4 GiB, and up to a window of the data is held in
// memory, so a size beyond the volume's clusters or the image's bytes is
// refused before anything is allocated (such a chain could never deliver it).
bool extract_size_possible(const Image& image, const Volume* vol, uint32_t size) {
    const uint64_t cluster_room = uint64_t(vol->cluster_count) * vol->cluster_sectors * sector_bytes;
    const int64_t image_room = image_data_length(image);
    return size <= cluster_room && image_room > 0 && size <= uint64_t(image_room);
}

}  // namespace

// Skip, test or extract the item that ReadHeader reported last.
int32_t process_file(Archive* handle, int32_t operation, const char* dest_folder, const char* dest_name) {
    if (operation == op_skip || operation == op_test) return host_ok;
    if (dest_name && extract_is_folder_name(dest_name)) return host_ok;
    if (operation != op_extract || !handle->has_current || !handle->loaded) return host_bad_data;
    if (!dest_name) return host_write_error;

    const ListItem* item = &handle->current;
    const int index = item->volume;
    if (index < 0 || index >= partition_slots || !handle->mounted[index]) return host_read_error;
    // a drive's own folder and a folder have no data to copy
    if (item->drive_only) return host_result(fat_not_found, HostOperation::extract);
    if (item->dir_entry.bytes[de_attributes] & attr_folder) return host_result(fat_is_folder, HostOperation::extract);
    Volume* vol = &handle->volumes[index];

    uint8_t sector[sector_bytes];
    FileHandle fh;
    file_open_entry(vol, item->dir_entry.bytes, &fh);
    if (!extract_size_possible(handle->image, vol, fh.size)) return host_read_error;

    const std::string dest =
        dest_folder && *dest_folder ? std::string(dest_folder) + pf_host_separator + dest_name : std::string(dest_name);
    if (!host_path_fits(dest.c_str())) return host_write_error;

    const int64_t when = host_unix_from_stamp(ld_le32(item->dir_entry.bytes + de_time), &handle->stamps);
    return extract_copy(archive_progress(handle), &fh, sector, dest.c_str(), dest_name, when);
}
