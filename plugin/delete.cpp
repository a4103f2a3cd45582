// Deleting files and whole folder trees from an image (DeleteFiles).
#include "plugin/delete.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fat/directory.h"
#include "fat/file.h"
#include "fat/short_name.h"
#include "image/image_file.h"
#include "image/image_state.h"
#include "image/partition.h"
#include "plugin/archive.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"
#include "plugin/progress.h"

namespace {

// Buffers of one level of the tree walk.
struct TreeLevel {
    uint8_t cursor_sector[sector_bytes];
    uint8_t delete_sector[sector_bytes];
    DirEntry entry;
    char path[path_capacity];
};

// Report an inside name to the host in its own form; false means stop.
bool delete_report(const char* inner_name) {
    if (!progress_enabled()) return true;
    char shown[path_capacity];
    host_name_from_image(shown, sizeof shown, inner_name);
    return progress_report(shown, 0);
}

// True when an item stands for a whole folder (its path, a backslash, "*.*").
bool delete_is_tree_item(const char* path) {
    size_t n = std::strlen(path);
    return n > 4 && std::strcmp(path + n - 3, "*.*") == 0;
}

// End the call with a failure: nothing of it is written to an in-memory image.
int32_t delete_fail(ArchiveHandle* handle) {
    handle->modified = 0;
    image_save(handle);
    return host_cannot_close;
}

}  // namespace

// Delete a folder, depth first: its files, its subfolders, then itself.
int32_t delete_tree(Volume* vol, const char* path) {
    std::unique_ptr<TreeLevel> level(new (std::nothrow) TreeLevel);
    if (!level) return -1;
    DirCursor cur{};
    cur.buffer = level->cursor_sector;
    int32_t r = dir_open(vol, path, &cur);
    if (r != 0) return r;
    for (;;) {
        r = dir_next(vol, &cur, &level->entry);
        if (r == dir_end) break;
        if (r != 0) return r;
        const uint8_t* b = level->entry.bytes;
        if (b[0] == 0 || dir_is_dot_entry(b) || (b[de_attributes] & attr_label)) continue;
        char name[16];
        short_name_to_display(name, b);
        int n = std::snprintf(level->path, sizeof level->path, "%s\\%s", path, name);
        if (n < 0 || n > path_capacity - 1) return -1;
        if (b[de_attributes] & attr_folder) {
            r = delete_tree(vol, level->path);
            if (uint32_t(r) > 1) return r;
            continue;
        }
        // The cursor stands on the entry: delete it there instead of looking
        // its path up again from the root.
        r = file_delete_entry(vol, path, dir_cursor_sector(vol, &cur), uint8_t(cur.entry - 1), level->delete_sector);
        bool go_on = delete_report(level->path);
        if (r != 0) return r;
        if (!go_on) return -1;
    }
    return file_delete(vol, path, level->cursor_sector);
}

// DeleteFiles: remove every item of the list, or nothing of an in-memory image.
int32_t delete_files(const char* image_name, const char* image_list) {
    if (!image_list || !*image_list) return host_no_files;
    if (std::strlen(image_name) >= size_t(path_capacity)) return host_bad_archive;
    auto handle = std::make_unique<ArchiveHandle>();
    archive_set_path(handle.get(), image_name);
    archive_begin(handle.get());
    OpenArchiveData record{};
    record.archive_name = const_cast<char*>(image_name);
    if (image_mount(&record, handle.get()) != 0) return record.open_result;

    uint8_t sector[sector_bytes];
    for (const char* item = image_list; *item; item += std::strlen(item) + 1) {
        int index = 0;
        const char* path = item;
        if (g_image.kind == kind_hard_disk) {
            index = item[0] - 'C';
            // Only drive letters C to L name a volume of this image.
            if (index < 0 || index >= partition_slots || item[1] != '\\') return delete_fail(handle.get());
            path = item + 2;
        }
        if (!handle->mounted[index]) return delete_fail(handle.get());
        g_image.current_partition = index;
        Volume* vol = &handle->volumes[index];
        int32_t r;
        const char* reported = path;
        if (delete_is_tree_item(path)) {
            std::string folder(path, std::strlen(path) - 4);
            r = delete_tree(vol, folder.c_str());
            reported = "*.*";
        } else {
            r = file_delete(vol, path, sector);
        }
        bool go_on = delete_report(reported);
        if (r != 0 || !go_on) return delete_fail(handle.get());
    }
    handle->modified = 1;
    if (image_save(handle.get()) != 0) return host_write_error;
    return host_ok;
}
