// Deleting files and whole folder trees from an image (DeleteFiles).
#include "plugin/delete.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fat/directory.h"
#include "fat/file.h"
#include "fat/fat_table.h"
#include "fat/short_name.h"
#include "fat/walk.h"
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

// What one call knows of one volume: the folder clusters its walks entered
// and who names which cluster.
struct VolumeCall {
    WalkedClusters walked;
    ClusterClaims claims;
    bool started = false;
};

// Delete everything in the folder starting at `cluster`, depth first. A
// folder entry is walked only when no other entry names its cluster and no
// walk of this call entered it before; otherwise only the entry goes, and
// what it names stays for the other entry (or was dealt with already).
int32_t delete_contents(Volume* vol, VolumeCall* call, uint32_t cluster, const char* path) {
    std::unique_ptr<TreeLevel> level(new (std::nothrow) TreeLevel);
    if (!level) return -1;
    DirCursor cur{};
    cur.buffer = level->cursor_sector;
    int32_t r = dir_open_cluster(vol, cluster, &cur, &call->walked);
    if (r == dir_walked) return 0;
    if (r != 0) return r;
    for (;;) {
        r = dir_next(vol, &cur, &level->entry);
        if (r == dir_end) return 0;
        if (r != 0) return r;
        const uint8_t* b = level->entry.bytes;
        if (!dir_is_item(b)) continue;
        char name[16];
        short_name_to_display(name, b);
        int n = std::snprintf(level->path, sizeof level->path, "%s\\%s", path, name);
        if (n < 0 || n > path_capacity - 1) return -1;
        const uint32_t first = dir_entry_cluster(vol, b);
        const bool is_folder = (b[de_attributes] & attr_folder) != 0;
        if (is_folder && fat_cluster_in_range(vol, first) && !claims_shared(&call->claims, first)) {
            r = delete_contents(vol, call, first, level->path);
            if (r != 0) return r;
        }
        // The cursor stands on the entry: delete it there instead of looking
        // its path up again from the root.
        r = file_delete_entry(vol, cluster, dir_cursor_sector(vol, &cur), uint8_t(cur.entry - 1), level->delete_sector);
        // the host hears of each file; a folder's end shows in its files
        bool go_on = is_folder || delete_report(level->path);
        if (r != 0) return r;
        if (!go_on) return -1;
    }
}

// Count who names which cluster before the first change to the volume.
int32_t delete_start(Volume* vol, VolumeCall* call) {
    if (call->started) return 0;
    walked_reset(&call->walked, vol);
    if (claims_build(vol, &call->claims) != 0) return -1;
    vol->claims = &call->claims;
    call->started = true;
    return 0;
}

// Delete the folder at `path` with its contents, within one call's walk.
int32_t delete_folder(Volume* vol, VolumeCall* call, const char* path) {
    uint8_t sector[sector_bytes];
    FileHandle fh;
    const int32_t r = file_open(vol, path, mode_lookup, sector, &fh, 0);
    if (r != file_is_folder) return r == 0 ? file_not_found : r;
    if (fat_cluster_in_range(vol, fh.first_cluster) && !claims_shared(&call->claims, fh.first_cluster)) {
        const int32_t inner = delete_contents(vol, call, fh.first_cluster, path);
        if (inner != 0) return inner;
    }
    return file_delete(vol, path, sector);
}

}  // namespace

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
    std::vector<VolumeCall> calls(partition_slots);
    // the claims live in this call only
    struct Unclaim {
        ArchiveHandle* handle;
        ~Unclaim() {
            for (Volume& v : handle->volumes) v.claims = nullptr;
        }
    } unclaim{handle.get()};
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
        int32_t r = delete_start(vol, &calls[index]);
        const char* reported = path;
        if (r == 0 && delete_is_tree_item(path)) {
            std::string folder(path, std::strlen(path) - 4);
            r = delete_folder(vol, &calls[index], folder.c_str());
            reported = "*.*";
        } else if (r == 0) {
            r = file_delete(vol, path, sector);
        }
        bool go_on = delete_report(reported);
        if (r != 0 || !go_on) return delete_fail(handle.get());
    }
    handle->modified = 1;
    if (image_save(handle.get()) != 0) return host_write_error;
    return host_ok;
}
