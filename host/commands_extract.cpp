// extract: copy items out of an image as a file manager does.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/archive_walk.h"
#include "host/causes.h"
#include "host/commands.h"
#include "host/host_os.h"
#include "host/names.h"
#include "host/output.h"

namespace fs = std::filesystem;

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
        if (name_equal(key, n) || name_starts_with(key, n + name_sep)) {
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
    if (key.empty() || name_is_sep(key[0])) return false;
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = start;
        while (end < key.size() && !name_is_sep(key[end])) ++end;
        std::string part = key.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
#if defined(_WIN32)
        if (part.find(':') != std::string::npos) return false;
#endif
        start = end + 1;
    }
    return true;
}

// Create a host folder and its missing parents; true when it is a folder
// (or a link to one) afterwards. The empty path is the current folder.
bool make_folders(const fs::path& path) {
    if (path.empty()) return true;
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec;
}

// A folder made during the extraction, stamped once its contents are in.
struct MadeFolder {
    fs::path path;
    uint32_t time;
};

// Everything one extraction needs while it walks the listing.
struct ExtractRun {
    const PluginApi* api;
    fs::path root;              // the destination folder, empty for the current one
    bool has_folder_arg;        // ProcessFile gets the destination folder separately
    std::string folder_arg;     // the destination folder as passed
    Selection sel;
    std::vector<MadeFolder> folders;
    uint64_t files = 0, bytes = 0, failures = 0;
    bool cancelled = false;
    bool verbose = false;       // name each item as it comes out
    fs::path last_parent;       // the folder the previous file went to, known to exist
};

// Why a host folder could not be made: a file where it or a parent must go,
// or what trying a file in its place says.
std::string folder_cause(const fs::path& path) {
    std::error_code ec;
    for (fs::path p = path; !p.empty() && p.has_relative_path(); p = p.parent_path()) {
        fs::file_status st = fs::status(p, ec);
        if (fs::exists(st) && !fs::is_directory(st)) return "a file is in the way: " + os_narrow(p);
        if (fs::exists(st)) break;
        if (p == p.parent_path()) break;
    }
    std::string cause = cause_writing(path, 0);
    return cause.empty() ? "cannot be made" : cause;
}

// Create a listed folder on the host.
void extract_folder(ExtractRun* run, const HostItem& item, const fs::path& host_path) {
    if (!make_folders(host_path)) {
        report_error("extracting " + item.path + ": cannot create the folder " + os_narrow(host_path) + ": " +
                     folder_cause(host_path));
        ++run->failures;
        return;
    }
    run->folders.push_back({host_path, item.time});
    if (run->verbose) report_line(item.path);
}

// Extract one listed file through ProcessFile and give it the item's time.
void extract_file(ExtractRun* run, void* handle, const HostItem& item, const fs::path& host_path) {
    fs::path parent = host_path.parent_path();
    // Files of one folder come one after another: make their folder once.
    bool known = !parent.empty() && parent == run->last_parent;
    if (!known && !make_folders(parent)) {
        report_error("extracting " + item.path + ": cannot create the folder " + os_narrow(parent) + ": " +
                     folder_cause(parent));
        ++run->failures;
        walk_process(*run->api, handle, op_skip, nullptr, nullptr);
        return;
    }
    run->last_parent = parent;
    std::string name = run->has_folder_arg ? item.path : os_narrow(host_path);
    int32_t rc = walk_process(*run->api, handle, op_extract, run->has_folder_arg ? &run->folder_arg : nullptr, &name);
    if (rc != host_ok) {
        if (rc == host_write_error && os_interrupted()) run->cancelled = true;
        std::string cause = run->cancelled ? "cancelled" : cause_writing(host_path, item.size);
        report_error("extracting " + item.path + " to " + os_narrow(host_path) + ": " + failure_text(cause, rc));
        ++run->failures;
        return;
    }
    if (run->verbose) report_line(item.path);
    int64_t when = 0;
    if (item_unix_time(item.time, &when) && !os_set_mtime(host_path, when)) {
        report_error("extracting " + item.path + ": cannot set the modification time of " + os_narrow(host_path));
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
    fs::path host_path = run->root / os_path(name_key(item.path));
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
    if (!option_given(cl, Opt::directory)) return;
    run->root = os_path(option_value(cl, Opt::directory));
    run->root.make_preferred();
    // A bare drive ("C:") has always meant the root folder of that drive.
    if (run->root.has_root_name() && !run->root.has_root_directory() && !run->root.has_relative_path())
        run->root += fs::path::preferred_separator;
    fs::path folder = run->root;
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    // A root ("/", "C:\") cannot lose its separator: the names are joined to it here instead.
    if (!folder.has_relative_path()) return;
    run->has_folder_arg = true;
    run->folder_arg = os_narrow(folder);
}

}  // namespace

// Extract the selected items (all when none are named).
int cmd_extract(const PluginApi& api, const CommandLine& cl) {
    const std::string& image = cl.operands[0];
    ExtractRun run;
    run.api = &api;
    run.verbose = option_given(cl, Opt::verbose);
    for (size_t i = 1; i < cl.operands.size(); ++i) run.sel.names.push_back(name_from_user(cl.operands[i]));
    run.sel.matched.assign(run.sel.names.size(), false);
    extract_set_destination(&run, cl);
    if (option_given(cl, Opt::directory) && !make_folders(run.root)) {
        report_error("extracting into " + option_value(cl, Opt::directory) + ": cannot create the folder: " +
                     folder_cause(run.root));
        return exit_failed;
    }
    api.SetChangeVolProc(nullptr, nullptr);
    api.SetProcessDataProc(nullptr, progress_callback);
    bool show = !option_given(cl, Opt::quiet) && (os_is_terminal(1) || os_is_terminal(2));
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
            report_error("extracting " + cl.operands[i + 1] + ": not in the image");
            ++run.failures;
        }
    if (run.cancelled) report_error("extraction cancelled");
    if (!option_given(cl, Opt::quiet))
        std::printf("%llu files, %llu folders extracted (%llu bytes)%s\n", (unsigned long long)run.files,
                    (unsigned long long)run.folders.size(), (unsigned long long)run.bytes,
                    run.failures ? ", with errors" : "");
    return run.failures || run.cancelled ? exit_failed : exit_ok;
}
