// Driving a listing as a file manager does: OpenArchive, then ReadHeader and
// ProcessFile in turn until the listing ends, then CloseArchive.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/output.h"
#include "host/plugin_api.h"

// How a walk ended.
struct WalkResult {
    bool opened = false;      // OpenArchive gave a handle
    int32_t open_result = 0;  // open_result of the record when it did not
    int32_t end_code = 0;     // ReadHeader's last result: 10 at the normal end
    bool stopped = false;     // the visitor asked to stop early
    std::string refusal;      // why the image's volume was refused, when the plug-in says
};

// Called after each ReadHeader with the handle and the item. It must call
// ProcessFile once for the item (walk_process does) and returns false to stop.
using WalkVisitor = std::function<bool(void* handle, const HostItem& item)>;

// Called with the handle after the last item, before CloseArchive.
using WalkEnd = std::function<void(void* handle)>;

// What a walk asks the plug-in about each item beyond its header: nothing;
// the FAT attribute byte and the 8.3 name; those and the path of 8.3 names.
enum class WalkDetail { none, short_names, short_paths };

// Open the image, visit every item, close it. `open_mode` 0 lists, 1
// extracts; `at_end`, when given, runs once the listing ran to its end.
WalkResult walk_archive(const PluginApi& api, const std::string& image, int32_t open_mode, const WalkVisitor& visit,
                        const WalkEnd& at_end = nullptr, WalkDetail detail = WalkDetail::short_paths);
// ProcessFile with strings; null stands for an absent folder or name.
int32_t walk_process(const PluginApi& api, void* handle, int32_t operation, const std::string* folder,
                     const std::string* name);
// Every item of the image (each skipped), and how the walk went.
WalkResult walk_items(const PluginApi& api, const std::string& image, std::vector<HostItem>* items);
// Every item of the image (each skipped); false with the failure reported on stderr.
bool walk_collect(const PluginApi& api, const std::string& image, std::vector<HostItem>* items);
// Report a failed walk on stderr ("opening IMAGE: no such file (13 bad archive)").
void walk_report(const std::string& image, const WalkResult& result);
// True when the walk opened the image and ran to the listing's end.
bool walk_complete(const WalkResult& result);
