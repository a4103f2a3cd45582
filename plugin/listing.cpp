// Opening images for the host, building the listing of every folder and
// file, handing it out one header at a time, and closing.
#include "plugin/listing.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "fat/atari_charset.h"
#include "fat/bytes.h"
#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/long_name.h"
#include "fat/short_name.h"
#include "fat/time_stamp.h"
#include "fat/walked.h"
#include "image/image_file.h"
#include "image/image.h"
#include "platform/platform.h"
#include "plugin/archive.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"
#include "plugin/results.h"

namespace {

// Append a fresh spare record after the current one; false without memory.
bool list_append_spare(Archive* archive) {
    ListEntry* fresh;
    try {
        fresh = &archive->pool.emplace_back();
    } catch (const std::bad_alloc&) {
        return false;
    }
    archive->spare->next = fresh;
    fresh->prev = archive->spare;
    fresh->next = nullptr;
    archive->spare = fresh;
    return true;
}

// Make a display name safe to join with a host folder: no empty, "." or ".."
// component, no separator, drive colon or control character.
void list_make_safe(char* name) {
    if (name[0] == 0) {
        std::strcpy(name, "_");
        return;
    }
    bool only_dots = true;
    for (char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == atari_escape && static_cast<unsigned char>(p[1]) >= 0x80) {
            // a long name's character beyond the Atari set: its bytes are no separators
            only_dots = false;
            while (static_cast<unsigned char>(p[1]) >= 0x80) ++p;
            continue;
        }
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') *p = '_';
        if (*p != '.') only_dots = false;
    }
    if (only_dots)
        for (char* p = name; *p; ++p) *p = '_';
}

// True when the listing should walk hard-disk slot i: every partition found is a drive.
bool list_slot_shown(const Image& image, int i) { return i < image.partition_count && image.partitions[i].valid; }

// Release every record.
void list_release(Archive* archive) {
    std::deque<ListEntry>().swap(archive->pool);
    archive->head = ListEntry{};
    archive->spare = &archive->head;
    archive->cursor = archive->current = nullptr;
}

}  // namespace

// Walk the folder `folder` (its path, starting at `cluster`; 0: the root)
// and, depth first, every folder below it. A folder whose cluster this walk
// entered before is listed with nothing in it: entering it again could list
// more paths than the volume has entries.
FatResult list_folder(Archive* archive, char* folder, Volume* vol, const char* prefix, uint32_t cluster,
                      WalkedClusters* walked) {
    std::vector<uint8_t> buffer(sector_bytes);
    DirCursor cur{};
    cur.buffer = buffer.data();
    FatResult r = dir_open_cluster(vol, cluster, &cur, walked);
    if (r == fat_walked) return fat_end;
    if (r != fat_ok) return r;
    LongNameRun run;
    lfn_run_reset(&run);
    for (;;) {
        ListEntry* rec = archive->spare;
        r = dir_next(vol, &cur, &rec->dir_entry);
        if (r != fat_ok) return r;
        const uint16_t long_units = lfn_run_step(&run, cur.buffer + (cur.entry - 1) * dir_entry_bytes);
        const uint8_t* b = rec->dir_entry.bytes;
        if (!dir_is_item(b)) continue;
        size_t folder_len = std::strlen(folder);
        bool is_folder = (b[de_attributes] & attr_folder) != 0;
        // a long name that leaves no room in the path (for a folder: no room
        // for an 8.3 name inside it) is listed by its 8.3 name
        char name[path_capacity];
        const size_t used = std::strlen(prefix) + folder_len + (is_folder ? 1 + 13 : 0);
        const size_t room = used < size_t(path_capacity) ? size_t(path_capacity) - used : 0;
        if (lfn_display(b, run.units, long_units, name, room < sizeof name ? room : sizeof name) == 0)
            lfn_display(b, nullptr, 0, name, sizeof name);
        list_make_safe(name);
        size_t name_len = std::strlen(name);
        if (folder_len + name_len + 1 >= path_capacity) return fat_path_too_long;
        // prefix, folder path, name and a folder's backslash, built by copying:
        // this runs once per item of the image
        size_t prefix_len = std::strlen(prefix);
        size_t path_len = prefix_len + folder_len + name_len + (is_folder ? 1 : 0);
        if (path_len > size_t(path_capacity - 1)) return fat_path_too_long;
        std::memcpy(rec->path, prefix, prefix_len);
        std::memcpy(rec->path + prefix_len, folder, folder_len);
        std::memcpy(rec->path + prefix_len + folder_len, name, name_len);
        if (is_folder) rec->path[path_len - 1] = '\\';
        rec->path[path_len] = 0;
        if (!is_folder) {
            if (!list_append_spare(archive)) return fat_failed;
            continue;
        }
        const uint32_t inner = dir_entry_cluster(vol, b);
        if (!fat_cluster_in_range(vol, inner)) return fat_damaged;
        std::memcpy(folder + folder_len, name, name_len);
        folder[folder_len + name_len] = '\\';
        folder[folder_len + name_len + 1] = 0;
        if (folder_len + name_len + 1 + 13 > size_t(path_capacity - 1)) return fat_path_too_long;
        if (!list_append_spare(archive)) return fat_failed;
        r = list_folder(archive, folder, vol, prefix, inner, walked);
        folder[folder_len] = 0;
        if (r != fat_ok && r != fat_end) return r;
    }
}

// Walk every volume of the image into the listing chain.
FatResult list_build(Archive* archive) {
    list_release(archive);
    const Image& image = archive->image;
    int slots = image.kind == kind_hard_disk ? partition_slots : 1;
    for (int i = 0; i < slots; ++i) {
        char prefix[4] = "";
        if (image.kind == kind_hard_disk) {
            if (!list_slot_shown(image, i)) continue;
            archive_drive_prefix(prefix, i);
        }
        ListEntry* before = archive->spare;
        FatResult r = fat_end;
        if (archive->mounted[i]) {
            char folder[path_capacity] = "";
            WalkedClusters walked;
            walked_reset(&walked, &archive->volumes[i]);
            r = list_folder(archive, folder, &archive->volumes[i], prefix, 0, &walked);
        }
        if (archive->spare == before && image.kind == kind_hard_disk) {
            // A drive that holds nothing (or whose volume is not mounted) is
            // still a drive: it shows as its folder with nothing in it. No
            // file is listed that the image does not have, so copying
            // everything out never meets an item that cannot be extracted.
            // An empty floppy lists nothing.
            ListEntry* spare = archive->spare;
            uint8_t* e = spare->dir_entry.bytes;
            std::memset(e, 0, sizeof spare->dir_entry);
            e[de_attributes] = attr_folder;
            st_le32(e + de_time, stamp_1980);
            std::snprintf(spare->path, path_capacity, "%s", prefix);
            if (!list_append_spare(archive)) return fat_ok;
        }
        if (r != fat_ok && r != fat_end) return r;
    }
    return fat_ok;
}

// Open the image, mount its volumes and build the listing.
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
    const FatResult listed = list_build(archive.get());
    if (listed != fat_ok) {
        // no handle reaches the host: the archive ends here
        record->open_result = host_result(listed, HostOperation::list);
        return nullptr;
    }
    archive->cursor = &archive->head;
    archive->current = nullptr;
    record->open_result = host_ok;
    return archive.release();
}

namespace {

// The record the next header reports, or null at the end of the listing.
const ListEntry* read_next(const Archive* handle) {
    const ListEntry* rec = handle->cursor;
    return rec && rec->next ? rec : nullptr;
}

// Move past the record just reported: ProcessFile acts on it.
void read_advance(Archive* handle) {
    handle->current = handle->cursor;
    handle->cursor = handle->cursor->next;
}

// The fields every form of the header shares, written one by one: a host's
// record may be shorter or longer than this build's type of it.
template <typename Header>
void read_fill_common(Header* header, const uint8_t* b) {
    header->file_attributes = host_attributes_from_fat(b[de_attributes]);
    header->file_time = host_time_from_stamp(ld_le32(b + de_time));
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
    const ListEntry* rec = read_next(handle);
    if (!rec) return host_end_archive;
    const uint8_t* b = rec->dir_entry.bytes;
    host_path_to_narrow(header->archive_name, sizeof header->archive_name, handle->image_path);
    host_name_from_image(header->file_name, sizeof header->file_name, rec->path);
    header->packed_size = int32_t(ld_le32(b + de_size));
    header->unpacked_size = header->packed_size;
    read_fill_common(header, b);
    read_advance(handle);
    return host_ok;
}

int32_t read_header_ex(Archive* handle, HeaderDataEx* header) {
    const ListEntry* rec = read_next(handle);
    if (!rec) return host_end_archive;
    const uint8_t* b = rec->dir_entry.bytes;
    host_path_to_narrow(header->archive_name, sizeof header->archive_name, handle->image_path);
    host_name_from_image(header->file_name, sizeof header->file_name, rec->path);
    read_fill_sizes_ex(header, b);
    read_fill_common(header, b);
    read_advance(handle);
    return host_ok;
}

int32_t read_header_ex_w(Archive* handle, HeaderDataExW* header) {
    const ListEntry* rec = read_next(handle);
    if (!rec) return host_end_archive;
    const uint8_t* b = rec->dir_entry.bytes;
    host_copy_wide(header->archive_name, header_ex_name_chars, pf_utf8_to_utf16(handle->image_path));
    host_copy_wide(header->file_name, header_ex_name_chars, host_name_from_image_wide(rec->path));
    read_fill_sizes_ex(header, b);
    read_fill_common(header, b);
    read_advance(handle);
    return host_ok;
}

int32_t listing_short_name(const Archive* handle, char* name, int32_t size) {
    if (!handle || !name || size <= 0 || !handle->current) return host_bad_data;
    const uint8_t* b = handle->current->dir_entry.bytes;
    char shown[13] = "";
    if (b[de_name] != 0) short_name_to_display(shown, b);
    const std::string text = pf_utf16_to_utf8(utf16_from_atari(shown));
    if (text.size() + 1 > size_t(size)) return host_bad_data;
    std::memcpy(name, text.c_str(), text.size() + 1);
    return host_ok;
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
