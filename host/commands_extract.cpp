// extract: copy items out of an image as a file manager does.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/archive_walk.h"
#include "host/commands.h"
#include "host/host_os.h"
#include "host/output.h"

namespace {

// The user's choice of items: empty means everything.
struct Selection {
    std::vector<std::string> names;  // in the listing's form
    std::vector<bool> matched;
};

// True when the item is named, or lies below a named folder; marks the name matched.
bool selection_wants(Selection* sel, const HostItem& item) {
    if (sel->names.empty()) return true;
    std::string key = name_key(item.path);
    bool wanted = false;
    for (size_t i = 0; i < sel->names.size(); ++i) {
        const std::string& n = sel->names[i];
        if (name_equal(key, n) || name_starts_with(key, n + host_sep)) {
            sel->matched[i] = true;
            wanted = true;
        }
    }
    return wanted;
}

// True when every component of the listed path is a plain name that cannot
// leave the destination folder.
bool item_path_is_safe(const std::string& path) {
    std::string key = name_key(path);
    if (key.empty() || os_is_sep(key[0])) return false;
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = start;
        while (end < key.size() && !os_is_sep(key[end])) ++end;
        std::string part = key.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
#if defined(_WIN32)
        if (part.find(':') != std::string::npos) return false;
#endif
        start = end + 1;
    }
    return true;
}

// The parent folder of a host path ("" when it has none).
std::string parent_of(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !os_is_sep(path[i - 1])) --i;
    while (i > 0 && os_is_sep(path[i - 1])) --i;
    return path.substr(0, i);
}

// A folder made during the extraction, stamped once its contents are in.
struct MadeFolder {
    std::string path;
    uint32_t time;
};

// Everything one extraction needs while it walks the listing.
struct ExtractRun {
    const PluginApi* api;
    std::string root;           // the destination folder, "" for the current one
    bool has_folder_arg;        // ProcessFile gets the destination folder separately
    std::string folder_arg;     // the destination folder as passed
    Selection sel;
    std::vector<MadeFolder> folders;
    uint64_t files = 0, bytes = 0, failures = 0;
    bool cancelled = false;
    std::string last_parent;    // the folder the previous file went to, known to exist
};

// Create a listed folder on the host.
void extract_folder(ExtractRun* run, const HostItem& item, const std::string& host_path) {
    if (!os_make_folders(host_path)) {
        report_error(item.path + ": cannot create the folder " + host_path);
        ++run->failures;
        return;
    }
    run->folders.push_back({host_path, item.time});
}

// Extract one listed file through ProcessFile and give it the item's time.
void extract_file(ExtractRun* run, void* handle, const HostItem& item, const std::string& host_path) {
    std::string parent = parent_of(host_path);
    // Files of one folder come one after another: make their folder once.
    bool known = !parent.empty() && parent == run->last_parent;
    if (!parent.empty() && !known && !os_make_folders(parent)) {
        report_error(item.path + ": cannot create the folder " + parent);
        ++run->failures;
        walk_process(*run->api, handle, op_skip, nullptr, nullptr);
        return;
    }
    run->last_parent = parent;
    std::string name = run->has_folder_arg ? item.path : host_path;
    int32_t rc = walk_process(*run->api, handle, op_extract, run->has_folder_arg ? &run->folder_arg : nullptr, &name);
    if (rc != host_ok) {
        if (rc == host_write_error && os_interrupted()) run->cancelled = true;
        report_error(item.path + ": " + result_text(rc));
        ++run->failures;
        return;
    }
    int64_t when = 0;
    if (item_unix_time(item.time, &when) && !os_set_mtime(host_path, when)) {
        report_error(item.path + ": cannot set the modification time of " + host_path);
        ++run->failures;
    }
    ++run->files;
    run->bytes += item.size;
}

// Handle one item of the listing; false to stop the walk.
bool extract_item(ExtractRun* run, void* handle, const HostItem& item) {
    bool all = run->sel.names.empty();
    if (!selection_wants(&run->sel, item) || (all && item_is_placeholder(item))) {
        walk_process(*run->api, handle, op_skip, nullptr, nullptr);
        return true;
    }
    if (!item_path_is_safe(item.path)) {
        report_error(item.path + ": unsafe name, not extracted");
        ++run->failures;
        walk_process(*run->api, handle, op_skip, nullptr, nullptr);
        return true;
    }
    std::string host_path = os_join(run->root, name_key(item.path));
    if (item.folder) {
        extract_folder(run, item, host_path);
        walk_process(*run->api, handle, op_skip, nullptr, nullptr);
    } else {
        extract_file(run, handle, item, host_path);
    }
    return !run->cancelled;
}

// Bytes the selection will extract, for the progress bar.
uint64_t extract_total(const PluginApi& api, const std::string& image, Selection sel) {
    std::vector<HostItem> items;
    if (!walk_collect(api, image, &items)) return 0;
    uint64_t total = 0;
    for (const HostItem& item : items)
        if (!item.folder && selection_wants(&sel, item)) total += item.size;
    return total;
}

// How the destination folder is handed to ProcessFile.
void extract_set_destination(ExtractRun* run, const CommandLine& cl) {
    run->has_folder_arg = false;
    if (!cl.has_dir) return;
    run->root = os_native_seps(cl.dir);
    std::string folder = run->root;
    while (!folder.empty() && os_is_sep(folder.back())) folder.pop_back();
    // A root ("/", "C:\") cannot lose its separator: the names are joined to it here instead.
    if (folder.empty() || folder.back() == ':') return;
    run->has_folder_arg = true;
    run->folder_arg = folder;
}

}  // namespace

// Extract the selected items (all when none are named).
int cmd_extract(const PluginApi& api, const CommandLine& cl) {
    const std::string& image = cl.operands[0];
    ExtractRun run;
    run.api = &api;
    for (size_t i = 1; i < cl.operands.size(); ++i) run.sel.names.push_back(name_from_user(cl.operands[i]));
    run.sel.matched.assign(run.sel.names.size(), false);
    extract_set_destination(&run, cl);
    if (cl.has_dir && !os_make_folders(run.root)) {
        report_error(cl.dir + ": cannot create the destination folder");
        return exit_failed;
    }
    api.SetChangeVolProc(nullptr, nullptr);
    api.SetProcessDataProc(nullptr, progress_callback);
    bool show = !cl.quiet && (os_is_terminal(1) || os_is_terminal(2));
    progress_begin(show, show ? extract_total(api, image, run.sel) : 0, false);
    WalkResult r = walk_archive(api, image, 1, [&](void* handle, const HostItem& item) {
        return extract_item(&run, handle, item);
    });
    progress_end();
    // Folders get their times last: extracting into them changed them.
    for (auto it = run.folders.rbegin(); it != run.folders.rend(); ++it) {
        int64_t when = 0;
        if (item_unix_time(it->time, &when)) os_set_mtime(it->path, when);
    }
    if (!r.opened || (!r.stopped && r.end_code != host_end_archive)) {
        walk_report(image, r);
        return exit_failed;
    }
    for (size_t i = 0; i < run.sel.names.size(); ++i)
        if (!run.sel.matched[i]) {
            report_error(cl.operands[i + 1] + ": not in the image");
            ++run.failures;
        }
    if (run.cancelled) report_error("extraction cancelled");
    if (!cl.quiet)
        std::printf("%llu files, %llu folders extracted (%llu bytes)%s\n", (unsigned long long)run.files,
                    (unsigned long long)run.folders.size(), (unsigned long long)run.bytes,
                    run.failures ? ", with errors" : "");
    return run.failures || run.cancelled ? exit_failed : exit_ok;
}
