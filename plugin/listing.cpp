// Opening images for the host, building the listing of every folder and
// file, handing it out one header at a time, and closing.
#include "plugin/listing.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "fat/bytes.h"
#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/short_name.h"
#include "fat/time_stamp.h"
#include "fat/walked.h"
#include "image/image_file.h"
#include "image/image.h"
#include "platform/platform.h"
#include "plugin/archive.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"
#include "plugin/item_record.h"
#include "plugin/results.h"

// Open the image and mount its volumes; the listing walk starts with the
// first ReadHeader.
Archive* open_archive(OpenArchiveData* record) {
    if (!record->archive_name || !host_path_fits(record->archive_name)) {
        // A longer name would be cut to a different file's name.
        record->open_result = host_bad_archive;
        return nullptr;
    }
    std::unique_ptr<Archive> archive(new (std::nothrow) Archive);
    if (!archive) {
        record->open_result = host_no_memory;
        return nullptr;
    }
    archive_set_path(archive.get(), record->archive_name);
    if (archive_open(archive.get(), record) != image_ok) return nullptr;
    record->open_result = host_ok;
    return archive.release();
}

namespace {

// Advance the walk to the next item, which ProcessFile then works on:
// host_ok, host_end_archive, or the failure that ended the walk.
int32_t read_next(Archive* handle) {
    ListItem item;
    const FatResult r = walk_next(handle, &item);
    // past the end the last item stays the current one
    if (r == fat_end) return host_end_archive;
    handle->has_current = r == fat_ok;
    if (r != fat_ok) return host_result(r, HostOperation::list);
    handle->current = item;
    return host_ok;
}

// The item's path as the host names are made from it.
ListedPath listed_path_of(const ListItem& item) {
    return ListedPath{item.path, item.path_len, item.name_at, item.folder_serial, item.name_ascii};
}

// The fields every form of the header shares, written one by one: a host's
// record may be shorter or longer than this build's type of it.
template <typename Header>
void read_fill_common(Header* header, const uint8_t* b, StampCache* stamps) {
    header->file_attributes = host_attributes_from_fat(b[de_attributes]);
    header->file_time = host_time_from_stamp(ld_le32(b + de_time), stamps);
    header->file_crc = 0;
    header->unpack_version = 0;
    header->method = 0;
    header->comment_buffer = nullptr;
    header->comment_buffer_size = 0;
    header->comment_size = 0;
    header->comment_state = 0;
}

// The extended forms: 64-bit sizes in halves (a FAT size fits the low half).
template <typename Header>
void read_fill_sizes_ex(Header* header, const uint8_t* b) {
    header->packed_size = ld_le32(b + de_size);
    header->packed_size_high = 0;
    header->unpacked_size = header->packed_size;
    header->unpacked_size_high = 0;
}

}  // namespace

// Fill the host's header record from the next listed item.
int32_t read_header(Archive* handle, HeaderData* header) {
    const int32_t next = read_next(handle);
    if (next != host_ok) return next;
    const ListItem* rec = &handle->current;
    const uint8_t* b = rec->dir_entry.bytes;
    // a record that cannot hold the image's path whole gets none of it
    if (!host_path_to_narrow(header->archive_name, sizeof header->archive_name, handle->image_path))
        return host_small_buffer;
    host_name_from_image(header->file_name, sizeof header->file_name, rec->path, rec->path_len);
    header->packed_size = int32_t(ld_le32(b + de_size));
    header->unpacked_size = header->packed_size;
    read_fill_common(header, b, &handle->stamps);
    return host_ok;
}

int32_t read_header_ex(Archive* handle, HeaderDataEx* header) {
    const int32_t next = read_next(handle);
    if (next != host_ok) return next;
    const ListItem* rec = &handle->current;
    const uint8_t* b = rec->dir_entry.bytes;
    // a record that cannot hold the image's path whole gets none of it
    if (!host_path_to_narrow(header->archive_name, sizeof header->archive_name, handle->image_path))
        return host_small_buffer;
    host_name_from_image(header->file_name, sizeof header->file_name, rec->path, rec->path_len);
    read_fill_sizes_ex(header, b);
    read_fill_common(header, b, &handle->stamps);
    return host_ok;
}

int32_t read_header_ex_w(Archive* handle, HeaderDataExW* header) {
    const int32_t next = read_next(handle);
    if (next != host_ok) return next;
    const ListItem* rec = &handle->current;
    const uint8_t* b = rec->dir_entry.bytes;
    if (handle->image_path_wide.empty()) handle->image_path_wide = pf_utf8_to_utf16(handle->image_path);
    if (!host_copy_wide_path(header->archive_name, header_ex_name_chars, handle->image_path_wide))
        return host_small_buffer;
    host_listed_path_wide(header->file_name, header_ex_name_chars, listed_path_of(*rec), &handle->listed_folder);
    read_fill_sizes_ex(header, b);
    read_fill_common(header, b, &handle->stamps);
    return host_ok;
}

int32_t listing_attributes(const Archive* handle) {
    if (!handle || !handle->has_current) return -1;
    return handle->current.dir_entry.bytes[de_attributes];
}

namespace {

// The 8.3 name of an entry (its 32 bytes) as UTF-8 into name[size]: empty
// for a drive's folder. False when it does not fit. A name below 0x80 is
// UTF-8 as it stands; the host tool asks for one with every item.
bool listing_short_utf8(const uint8_t* b, char* name, size_t size) {
    char shown[13] = "";
    if (b[de_name] != 0) short_name_to_display(shown, b);
    size_t n = 0;
    while (shown[n] && static_cast<unsigned char>(shown[n]) < 0x80) ++n;
    if (shown[n] == 0) {
        if (n + 1 > size) return false;
        std::memcpy(name, shown, n + 1);
        return true;
    }
    const std::string text = pf_utf16_to_utf8(utf16_from_atari(shown));
    if (text.size() + 1 > size) return false;
    std::memcpy(name, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

int32_t listing_short_name(const Archive* handle, char* name, int32_t size) {
    if (!handle || !name || size <= 0 || !handle->has_current) return host_bad_data;
    return listing_short_utf8(handle->current.dir_entry.bytes, name, size_t(size)) ? host_ok : host_bad_data;
}

int32_t listing_item(const Archive* handle, ItemRecord* record) {
    if (!handle || !record || record->struct_size < sizeof(ItemRecord) || !handle->has_current) return host_bad_data;
    const uint8_t* b = handle->current.dir_entry.bytes;
    record->attributes = b[de_attributes];
    return listing_short_utf8(b, record->short_name, sizeof record->short_name) ? host_ok : host_bad_data;
}

// End the image without writing, release the listing and the archive.
int32_t close_archive(Archive* handle) {
    archive_close(handle);
    delete handle;
    return host_ok;
}

// Answer by content, whatever the name: a floppy image (raw, MSA, DIM) whose
// boot sector passes the floppy check, or a hard disk with a layout of
// partitions recognised. Only the first sectors are read (a floppy is at most
// a few hundred KiB in memory); no folder is walked.
int32_t can_handle_file(const char* name) {
    std::unique_ptr<Archive> archive(new (std::nothrow) Archive);
    if (!archive || !host_path_fits(name)) return 0;
    archive_set_path(archive.get(), name);
    if (archive_open(archive.get(), nullptr) != image_ok) return 0;
    const Image& image = archive->image;
    return image.kind == kind_hard_disk ? image.partition_count > 0 : archive->mounted[0];
}
