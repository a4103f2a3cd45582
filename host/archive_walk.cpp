// The listing loop shared by list, extract and delete.
#include "host/archive_walk.h"

#include <map>
#include <vector>

#include "host/causes.h"
#include "host/names.h"

namespace {

// The entry's FAT attribute byte and its 8.3 name, as the plug-in tells
// them: in one call where it can, else one call for each (or none).
void item_ask_details(const PluginApi& api, void* handle, HostItem* item) {
    if (api.Item) {
        ItemRecord record{};
        record.struct_size = sizeof record;
        if (api.Item(handle, &record) == host_ok) {
            item->fat_attributes = record.attributes;
            item->short_name = record.short_name;
            item->has_short_name = true;
            return;
        }
    }
    if (api.Attributes) item->fat_attributes = api.Attributes(handle);
    char name[64];
    if (api.TarnwickShortName && api.TarnwickShortName(handle, name, sizeof name) == host_ok) {
        item->short_name = name;
        item->has_short_name = true;
    }
}

// Fill in the item's path of 8.3 names, when the plug-in told its 8.3 name;
// a drive's folder and what the plug-in leaves empty keep the path.
void item_add_short_path(HostItem* item, std::map<std::string, std::string>* folders) {
    if (!item->has_short_name) return;
    std::string path = item->path;
    const bool trailing = !path.empty() && name_is_sep(path.back());
    if (trailing) path.pop_back();
    size_t cut = path.size();
    while (cut > 0 && !name_is_sep(path[cut - 1])) --cut;
    if (item->short_name.empty()) {
        item->short_path = item->path;
    } else {
        const std::string parent = cut ? path.substr(0, cut - 1) : std::string();
        const auto it = folders->find(parent);
        const std::string parent_short = it != folders->end() ? it->second : parent;
        item->short_path = (cut ? parent_short + path[cut - 1] : std::string()) + item->short_name +
                           (trailing ? std::string(1, item->path.back()) : std::string());
    }
    if (item->folder) {
        std::string own = item->short_path;
        if (!own.empty() && name_is_sep(own.back())) own.pop_back();
        (*folders)[path] = own;
    }
}

}  // namespace

// OpenArchive / ReadHeader + ProcessFile pairs / CloseArchive.
WalkResult walk_archive(const PluginApi& api, const std::string& image, int32_t open_mode, const WalkVisitor& visit,
                        const WalkEnd& at_end, WalkDetail detail) {
    WalkResult result;
    int32_t open_result = 0;
    void* handle = plugin_open(api, image, open_mode, &open_result);
    if (!handle) {
        result.open_result = open_result;
        if (open_result == host_bad_data) result.refusal = plugin_refusal(api, image);
        return result;
    }
    result.opened = true;
    PluginHeader header;
    // one item filled anew for each header: its strings keep their room
    HostItem item;
    // folder path -> its path of 8.3 names: folders are listed before what they hold
    std::map<std::string, std::string> short_folders;
    for (;;) {
        int32_t rc = plugin_read(api, handle, &header);
        if (rc != host_ok) {
            result.end_code = rc;
            break;
        }
        item_from_header(header, &item);
        // the header's attributes are mode bits on Linux: the entry's own byte is asked for
        if (detail != WalkDetail::none) item_ask_details(api, handle, &item);
        if (detail == WalkDetail::short_paths) item_add_short_path(&item, &short_folders);
        if (!visit(handle, item)) {
            result.stopped = true;
            break;
        }
    }
    if (at_end && walk_complete(result)) at_end(handle);
    api.CloseArchive(handle);
    return result;
}

// ProcessFile in the form the walk opened the image with.
int32_t walk_process(const PluginApi& api, void* handle, int32_t operation, const std::string* folder,
                     const std::string* name) {
    return plugin_process(api, handle, operation, folder, name);
}

// Gather the items of a listing, skipping each.
WalkResult walk_items(const PluginApi& api, const std::string& image, std::vector<HostItem>* items) {
    items->clear();
    return walk_archive(api, image, 0, [&](void* handle, const HostItem& item) {
        items->push_back(item);
        walk_process(api, handle, op_skip, nullptr, nullptr);
        return true;
    });
}

bool walk_collect(const PluginApi& api, const std::string& image, std::vector<HostItem>* items) {
    WalkResult r = walk_items(api, image, items);
    if (!walk_complete(r)) {
        walk_report(image, r);
        return false;
    }
    return true;
}

// Normal end: the image opened and ReadHeader said there are no more entries.
bool walk_complete(const WalkResult& result) {
    return result.opened && !result.stopped && result.end_code == host_end_archive;
}

// Explain a walk that did not complete.
void walk_report(const std::string& image, const WalkResult& result) {
    if (!result.opened)
        report_error("opening " + image + ": " +
                     failure_text(cause_opening(image, result.open_result, result.refusal), result.open_result));
    else if (!result.stopped && result.end_code != host_end_archive)
        report_error("listing " + image + ": the listing broke off (" + result_text(result.end_code) + ")");
}
