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
#include "fat/long_name.h"
#include "fat/fat_table.h"
#include "fat/short_name.h"
#include "fat/claims.h"
#include "fat/walked.h"
#include "image/partition.h"
#include "image/image.h"
#include "plugin/archive.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"
#include "plugin/progress.h"
#include "plugin/results.h"

namespace {

// Buffers of one level of the tree walk.
struct TreeLevel {
    uint8_t cursor_sector[sector_bytes];
    uint8_t delete_sector[sector_bytes];
    DirEntry entry;
    char long_name[lfn_text_max + 1];
};

// Report a name in the host's shown form; false means stop.
bool delete_report_shown(const char* shown_name) {
    return progress_report_inside(progress_of_thread(), shown_name, 0);
}

// Report an inside name to the host in its own form; false means stop.
bool delete_report(const char* inner_name) { return delete_report_shown(host_shown_path(inner_name).c_str()); }

// True when an item stands for a whole folder (its path, a backslash, "*.*").
bool delete_is_tree_item(const char* path) {
    size_t n = std::strlen(path);
    return n > 4 && std::strcmp(path + n - 3, "*.*") == 0;
}

// End the call with a failure: nothing of it is written, to an in-memory
// image or to a hard-disk partition, whose changes were all held back.
int32_t delete_fail(Archive* archive, FatResult why = fat_failed) {
    archive_abandon(archive);
    return host_result(why, HostOperation::remove);
}

// What one call knows of one volume: the folder clusters its walks entered
// and who names which cluster; and, on a device that holds the call's
// writes, one FAT sector read for the chains of folders freed whole. There
// the FAT does not change before the commit (frees are held), so the sector
// stays right from chain to chain, and items side by side share sectors.
struct VolumeCall {
    WalkedClusters walked;
    ClusterClaims claims;
    bool started = false;
    uint8_t fat_sector[sector_bytes];
    uint32_t fat_cached = 0;
};

// Where the tree walk stands: the folder's path in the form the host is
// shown it (an item's listed name is that form already, so each item's path
// is its folder's and its name), and the length of the folder's inside path,
// which bounds how deep a path may go.
struct TreePath {
    std::string shown;
    size_t inside_length;
};

// Delete everything in the folder starting at `cluster`, depth first. A
// folder entry is walked only when no other entry names its cluster and no
// walk of this call entered it before; otherwise only the entry goes, and
// what it names stays for the other entry (or was dealt with already).
FatResult delete_contents(Volume* vol, VolumeCall* call, uint32_t cluster, TreePath* at) {
    std::unique_ptr<TreeLevel> level(new (std::nothrow) TreeLevel);
    if (!level) return fat_failed;
    DirCursor cur{};
    cur.buffer = level->cursor_sector;
    FatResult r = dir_open_cluster(vol, cluster, &cur, &call->walked);
    if (r == fat_walked) return fat_ok;
    if (r != fat_ok) return r;
    // The folder's clusters are freed after its items. When no other chain
    // reaches any of them and the device holds the call's writes, what is
    // held for them is never written (volume_commit forgets it), so the
    // items' entries need not be marked: only their chains are freed. The
    // medium gets the same bytes, without a read and a write per item.
    const bool freed_whole = disk_holds_writes(vol->device) &&
                             claims_chain_sole(vol, &call->claims, call->fat_sector, &call->fat_cached, cluster);
    const size_t folder_length = at->shown.size(), inside_length = at->inside_length;
    LongNameRun run;
    lfn_run_reset(&run);
    for (;;) {
        r = dir_next(vol, &cur, &level->entry);
        if (r == fat_end) return fat_ok;
        if (r != fat_ok) return r;
        const uint16_t units = lfn_run_step(&run, cur.buffer + (cur.entry - 1) * dir_entry_bytes);
        const uint8_t* b = level->entry.bytes;
        if (!dir_is_item(b)) continue;
        // the host hears of it by the name it is listed under
        const size_t long_len = units ? lfn_text_from_units(run.units, units, level->long_name, sizeof level->long_name) : 0;
        bool plain;
        char name[path_capacity];
        const size_t name_len =
            host_listed_name(b, level->long_name, long_len, path_capacity, name, sizeof name, &plain);
        const size_t item_inside = inside_length + 1 + name_len;
        if (item_inside > size_t(path_capacity - 1)) return fat_path_too_long;
        at->shown.resize(folder_length);
        at->shown += '\\';
        at->shown.append(name, name_len);
        const size_t item_length = at->shown.size();
        const uint32_t first = dir_entry_cluster(vol, b);
        const bool is_folder = (b[de_attributes] & attr_folder) != 0;
        if (is_folder && fat_cluster_in_range(vol, first) && !claims_shared(&call->claims, first)) {
            at->inside_length = item_inside;
            r = delete_contents(vol, call, first, at);
            at->inside_length = inside_length;
            at->shown.resize(item_length);
            if (r != fat_ok) return r;
        }
        // The cursor stands on the entry: delete it there instead of looking
        // its path up again from the root.
        if (freed_whole) {
            claims_free_chain(vol, &call->claims, call->fat_sector, &call->fat_cached, first);
            r = fat_ok;
        } else {
            r = file_delete_entry(vol, cluster, dir_cursor_sector(vol, &cur), uint8_t(cur.entry - 1), level->delete_sector);
        }
        // the host hears of each file; a folder's end shows in its files
        bool go_on = is_folder || delete_report_shown(at->shown.c_str());
        if (r != fat_ok) return r;
        if (!go_on) return fat_failed;
    }
}

// Count who names which cluster before the first change to the volume.
FatResult delete_start(Volume* vol, VolumeCall* call) {
    if (call->started) return fat_ok;
    walked_reset(&call->walked, vol);
    const FatResult r = claims_build(vol, &call->claims);
    if (r != fat_ok) return r;
    vol->claims = &call->claims;
    call->started = true;
    return fat_ok;
}

// Delete the folder at `path` with its contents, within one call's walk.
FatResult delete_folder(Volume* vol, VolumeCall* call, const char* path) {
    uint8_t sector[sector_bytes];
    FileHandle fh;
    const FatResult r = file_lookup(vol, path, sector, &fh);
    if (r != fat_is_folder) return r == fat_ok ? fat_not_found : r;
    if (fat_cluster_in_range(vol, fh.first_cluster) && !claims_shared(&call->claims, fh.first_cluster)) {
        TreePath at{host_shown_path(path), std::strlen(path)};
        const FatResult inner = delete_contents(vol, call, fh.first_cluster, &at);
        if (inner != fat_ok) return inner;
    }
    return file_delete(vol, path, sector);
}

// True when `path` names a folder of the volume (not the root).
bool delete_names_folder(Volume* vol, const char* path, uint8_t* sector) {
    if (!*path) return false;
    FileHandle fh;
    return file_lookup(vol, path, sector, &fh) == fat_is_folder;
}

}  // namespace

// DeleteFiles: remove every item of the list, or nothing of an in-memory image.
int32_t delete_files(const char* image_name, const char* image_list) {
    if (!image_list || !*image_list) return host_no_files;
    if (!host_path_fits(image_name)) return host_bad_archive;
    auto handle = std::make_unique<Archive>();
    archive_set_path(handle.get(), image_name);
    OpenArchiveData record{};
    record.archive_name = const_cast<char*>(image_name);
    const ImageResult mounted = archive_open(handle.get(), &record, ArchiveAccess::change);
    // an image that is only read loses nothing, whatever was asked
    if ((mounted == image_ok || mounted == image_no_volume) && image_kind_is_read_only(handle->image.kind))
        return host_not_supported;
    if (mounted != image_ok) return record.open_result;

    uint8_t sector[sector_bytes];
    std::vector<VolumeCall> calls(partition_slots);
    // the claims live in this call only
    struct Unclaim {
        Archive* handle;
        ~Unclaim() {
            for (Volume& v : handle->volumes) v.claims = nullptr;
        }
    } unclaim{handle.get()};
    for (const char* item = image_list; *item; item += std::strlen(item) + 1) {
        const char* path = item;
        // only drive letters C to P name a volume of a hard disk
        const int index = archive_volume_for(handle.get(), item, &path);
        Volume* vol = archive_volume_to_change(handle.get(), index);
        if (!vol) return delete_fail(handle.get());
        // a drive cut short is read but never changed
        if (image_volume_cut(handle->image, index)) {
            delete_fail(handle.get());
            return host_bad_data;
        }
        FatResult r = delete_start(vol, &calls[index]);
        const char* reported = path;
        std::string folder_shown;
        if (r == fat_ok && delete_is_tree_item(path)) {
            std::string folder(path, std::strlen(path) - 4);
            r = delete_folder(vol, &calls[index], folder.c_str());
            reported = "*.*";
        } else if (r == fat_ok && delete_names_folder(vol, path, sector)) {
            // a folder named without the mask goes with its tree as well: its
            // entry alone would leave everything in it unreachable
            r = delete_folder(vol, &calls[index], path);
            folder_shown = std::string(path) + "\\";
            reported = folder_shown.c_str();
        } else if (r == fat_ok) {
            r = file_delete(vol, path, sector);
        }
        bool go_on = delete_report(reported);
        if (r != fat_ok) return delete_fail(handle.get(), r);
        if (!go_on) return delete_fail(handle.get());
    }
    const ImageResult saved = archive_commit(handle.get());
    if (saved != image_ok) return host_result(saved);
    return host_ok;
}
