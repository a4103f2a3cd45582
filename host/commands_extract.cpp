// extract and test: copy items out of an image as a file manager does, or
// read them all to find the damaged ones.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/archive_walk.h"
#include "host/commands.h"
#include "host/causes.h"
#include "host/host_os.h"
#include "host/names.h"
#include "host/output.h"
#include "host/placed_names.h"

namespace fs = std::filesystem;

namespace {

// The user's choice of items: empty means everything.
struct Selection {
    std::vector<std::string> names;  // in the listing's form
    std::vector<bool> matched;
};

// True when the item is named, or lies below a named folder; marks the name
// matched. Wildcards never pick the placeholder of an empty volume.
bool selection_wants(Selection* sel, const HostItem& item) {
    if (sel->names.empty()) return true;
    std::string key = name_key(item.path);
    // an item is named by its path or by its path of 8.3 names
    const std::string short_key = item.short_path.empty() ? key : name_key(item.short_path);
    bool wanted = false;
    for (size_t i = 0; i < sel->names.size(); ++i) {
        const std::string& n = sel->names[i];
        if (name_has_wildcard(n) && item_is_placeholder(item)) continue;
        if (name_matches_or_below(n, key) || name_matches_or_below(n, short_key)) {
            sel->matched[i] = true;
            wanted = true;
        }
    }
    return wanted;
}

// The selection of the typed paths after the image operand.
Selection selection_from(const CommandLine& cl) {
    Selection sel;
    for (size_t i = 1; i < cl.operands.size(); ++i) sel.names.push_back(name_from_user(cl.operands[i]));
    sel.matched.assign(sel.names.size(), false);
    return sel;
}

// Report each typed path that named nothing; the count of them.
uint64_t selection_report_unmatched(const CommandLine& cl, const Selection& sel) {
    uint64_t n = 0;
    for (size_t i = 0; i < sel.names.size(); ++i)
        if (!sel.matched[i]) {
            report_error("extracting " + cl.operands[i + 1] + ": not in the image");
            ++n;
        }
    return n;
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
// (or a link to one) afterwards, *made telling whether this call made it. The
// empty path is the current folder. Only for the destination the user named:
// below it, links are not followed.
bool make_folders(const fs::path& path, bool* made) {
    *made = false;
    if (path.empty()) return true;
    std::error_code ec;
    *made = fs::create_directories(path, ec) && !ec;
    return !ec;
}

// What stands at a host path, the path itself looked at, not a link's target.
enum class Standing { nothing, folder, link, other, unknown };

Standing standing_at(const fs::path& path) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (st.type() == fs::file_type::not_found) return Standing::nothing;
    if (ec || st.type() == fs::file_type::none) return Standing::unknown;
    if (fs::is_symlink(st)) return Standing::link;
    if (fs::is_directory(st)) return Standing::folder;
    return Standing::other;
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
    bool overwrite = false;     // replace what stands where a file goes
    Selection sel;
    std::vector<MadeFolder> folders;
    // Host folders known to be plain folders (true: made by this run, false:
    // found), and links kept in the way of a folder: each is looked at once
    // per run.
    std::map<fs::path, bool> ready;
    std::set<fs::path> blocked;
    bool root_made = false;     // the destination folder was made by this run
    PlacedNames placed;         // the files' names given out
    // the folder of the last file made ready: a folder's files mostly come
    // one after another
    bool has_last_parent = false;
    std::string last_parent;
    bool last_parent_made = false;
    uint64_t files = 0, bytes = 0, failures = 0, skipped = 0;
    bool verbose = false;       // name each item as it comes out
    bool stopped = false;       // Ctrl+C
    std::string removed;        // the item whose host file was removed at the stop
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

// How the folders of a destination path stand.
enum class FolderState { ready, blocked, failed };

// Make sure that every folder from the destination down to `host_path`
// (the components of `key` below the root; `count` of them) is a plain
// folder, making the missing ones; *made tells whether the last one was made
// by this run. A link in the way is removed with --overwrite and otherwise
// kept: nothing goes below it.
FolderState prepare_folders(ExtractRun* run, const HostItem& item, const std::string& key, size_t count, bool* made) {
    fs::path at = run->root;
    *made = run->root_made;
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t end = start;
        while (end < key.size() && !name_is_sep(key[end])) ++end;
        at /= os_path(key.substr(start, end - start));
        start = end + 1;
        if (run->blocked.count(at)) {
            ++run->skipped;
            return FolderState::blocked;
        }
        const auto known = run->ready.find(at);
        if (known != run->ready.end()) {
            *made = known->second;
            continue;
        }
        std::error_code ec;
        Standing st = standing_at(at);
        if (st == Standing::link && run->overwrite) {
            fs::remove(at, ec);
            st = ec ? Standing::unknown : Standing::nothing;
        } else if (st == Standing::link) {
            report_error(os_narrow(at) + ": a link stands where the folder " + name_key(item.path).substr(0, end) +
                         " goes; kept, nothing extracted into it (--overwrite replaces it)");
            run->blocked.insert(at);
            ++run->skipped;
            return FolderState::blocked;
        }
        *made = false;
        if (st == Standing::nothing && fs::create_directory(at, ec) && !ec) {
            st = Standing::folder;
            *made = true;
        }
        if (st != Standing::folder) {
            report_error("extracting " + item.path + ": cannot create the folder " + os_narrow(at) + ": " +
                         folder_cause(at));
            ++run->failures;
            return FolderState::failed;
        }
        run->ready.emplace(at, *made);
    }
    return FolderState::ready;
}

// The number of components of a key.
size_t component_count(const std::string& key) {
    size_t n = 1;
    for (char c : key) n += name_is_sep(c) ? 1 : 0;
    return n;
}

// Create a listed folder on the host.
void extract_folder(ExtractRun* run, const HostItem& item, const fs::path& host_path) {
    std::string key = name_key(item.path);
    placed_folder(&run->placed, key);
    bool made = false;
    if (prepare_folders(run, item, key, component_count(key), &made) != FolderState::ready) return;
    run->folders.push_back({host_path, item.time});
    if (run->verbose) report_line(item.path);
}

// Make the folders above a file ready; *made tells whether the run made the
// file's own folder.
bool file_folder_ready(ExtractRun* run, const HostItem& item, const std::string& key, bool* made) {
    size_t cut = key.size();
    while (cut > 0 && !name_is_sep(key[cut - 1])) --cut;
    const std::string_view parent(key.data(), cut);
    if (run->has_last_parent && parent == run->last_parent) {
        *made = run->last_parent_made;
        return true;
    }
    if (prepare_folders(run, item, key, component_count(key) - 1, made) != FolderState::ready) return false;
    run->has_last_parent = true;
    run->last_parent.assign(parent);
    run->last_parent_made = *made;
    return true;
}

// Clear the way for a file: false when it is kept and the item skipped.
// Whatever stands there (file, link, pipe) is removed with --overwrite, so
// that the plug-in writes a new plain file and never through a link. A
// place known free is not looked at.
bool clear_file_place(ExtractRun* run, const HostItem& item, const fs::path& host_path, bool known_free) {
    if (known_free) return true;
    Standing st = standing_at(host_path);
    if (st == Standing::nothing || st == Standing::folder) return true;  // a folder makes the write fail, named
    if (!run->overwrite) {
        report_error(item.path + ": " + os_narrow(host_path) +
                     (st == Standing::link ? " is a link" : " exists") + ", kept (--overwrite replaces it)");
        ++run->skipped;
        return false;
    }
    std::error_code ec;
    if (!fs::remove(host_path, ec) || ec) {
        report_error(item.path + ": cannot replace " + os_narrow(host_path));
        ++run->failures;
        return false;
    }
    return true;
}

// Extract one listed file through ProcessFile. The plug-in gives the file the
// item's time itself, read as local time as item_unix_time would.
void extract_file(ExtractRun* run, void* handle, const HostItem& item, const fs::path& host_path) {
    std::string key = name_key(item.path);
    bool made = false;
    if (!file_folder_ready(run, item, key, &made) ||
        !clear_file_place(run, item, host_path, placed_take(&run->placed, key, made))) {
        walk_process(*run->api, handle, op_skip, nullptr, nullptr);
        return;
    }
    std::string name = run->has_folder_arg ? item.path : os_narrow(host_path);
    int32_t rc = walk_process(*run->api, handle, op_extract, run->has_folder_arg ? &run->folder_arg : nullptr, &name);
    if (rc != host_ok && os_interrupted()) {
        // The plug-in answers a stop with 19 once the file is written; from
        // the exports alone a whole file cannot be told from a partial one.
        std::error_code ec;
        if (fs::remove(host_path, ec)) run->removed = item.path;
        run->stopped = true;
        return;
    }
    if (rc != host_ok) {
        const std::string cause = cause_writing(host_path, item.size);
        report_error("extracting " + item.path + " to " + os_narrow(host_path) + ": " + failure_text(cause, rc));
        ++run->failures;
        return;
    }
    if (run->verbose) report_line(item.path);
    ++run->files;
    run->bytes += item.size;
}

// Handle one item of the listing; false to stop the walk.
bool extract_item(ExtractRun* run, void* handle, const HostItem& item) {
    if (os_interrupted()) {
        run->stopped = true;
        return false;
    }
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
    return !run->stopped;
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
    run.sel = selection_from(cl);
    run.overwrite = option_given(cl, Opt::overwrite);
    run.verbose = option_given(cl, Opt::verbose);
    extract_set_destination(&run, cl);
    if (option_given(cl, Opt::directory) && !make_folders(run.root, &run.root_made)) {
        report_error("extracting into " + option_value(cl, Opt::directory) + ": cannot create the folder: " +
                     folder_cause(run.root));
        return exit_failed;
    }
    plugin_set_progress(api, progress_callback);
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
    if (run.stopped) {
        report_error("stopped by Ctrl+C: " + std::to_string(run.files) + " files extracted before the stop" +
                     (run.removed.empty() ? std::string() : "; " + run.removed + ", being written, was removed"));
        return exit_interrupted;
    }
    if (!r.opened || (!r.stopped && r.end_code != host_end_archive)) {
        walk_report(image, r);
        return exit_failed;
    }
    run.failures += selection_report_unmatched(cl, run.sel);
    if (!option_given(cl, Opt::quiet))
        std::printf("%llu files, %llu folders extracted (%llu bytes)%s%s\n", (unsigned long long)run.files,
                    (unsigned long long)run.folders.size(), (unsigned long long)run.bytes,
                    run.skipped ? (", " + std::to_string(run.skipped) + " skipped").c_str() : "",
                    run.failures ? ", with errors" : "");
    // Skipped items were kept on purpose and are named above; they are no failure.
    return run.failures ? exit_failed : exit_ok;
}

namespace {

// A private folder for the test command's extractions, removed when done.
struct ScratchFolder {
    fs::path path;
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Make a new folder below the system's temporary folder; false when none can be made.
bool scratch_make(ScratchFolder* scratch) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return false;
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("tarnwick-test-" + std::to_string(seed()));
        if (fs::create_directory(candidate, ec) && !ec) {
            scratch->path = candidate;
            return true;
        }
    }
    return false;
}

// Everything one test run needs while it walks the listing.
struct TestRun {
    const PluginApi* api;
    Selection sel;
    fs::path scratch_file;
    uint64_t files = 0, damaged = 0;
    bool stopped = false;
    bool verbose = false;  // name each file read whole
};

// Read one listed file and name it when it is damaged.
bool test_item(TestRun* run, void* handle, const HostItem& item) {
    if (os_interrupted()) {
        run->stopped = true;
        return false;
    }
    bool all = run->sel.names.empty();
    if (item.folder || !selection_wants(&run->sel, item) || (all && item_is_placeholder(item))) {
        walk_process(*run->api, handle, op_skip, nullptr, nullptr);
        return true;
    }
    // The plug-in answers PK_TEST without reading anything, so the file is
    // extracted to a scratch file and that is removed again.
    std::string name = os_narrow(run->scratch_file);
    int32_t rc = walk_process(*run->api, handle, op_extract, nullptr, &name);
    std::error_code ec;
    uintmax_t got = fs::file_size(run->scratch_file, ec);
    fs::remove(run->scratch_file, ec);
    if (rc != host_ok && os_interrupted()) {
        run->stopped = true;
        return false;
    }
    ++run->files;
    std::string cause;
    if (rc != host_ok) cause = result_text(rc);
    else if (got != item.size)
        cause = std::to_string(got) + " of its " + std::to_string(item.size) + " bytes could be read";
    if (!cause.empty()) {
        report_error(item.path + ": damaged: " + cause);
        ++run->damaged;
    } else if (run->verbose) {
        report_line(item.path);
    }
    return true;
}

}  // namespace

// Read every selected file; exit 1 when one is damaged.
int cmd_test(const PluginApi& api, const CommandLine& cl) {
    const std::string& image = cl.operands[0];
    TestRun run;
    run.api = &api;
    run.sel = selection_from(cl);
    run.verbose = option_given(cl, Opt::verbose);
    ScratchFolder scratch;
    if (!scratch_make(&scratch)) {
        report_error("cannot make a scratch folder in the temporary folder");
        return exit_failed;
    }
    run.scratch_file = scratch.path / "item";
    plugin_set_progress(api, progress_callback);
    bool show = !option_given(cl, Opt::quiet) && (os_is_terminal(1) || os_is_terminal(2));
    progress_begin(show, show ? extract_total(api, image, run.sel) : 0, false);
    WalkResult r = walk_archive(api, image, 1, [&](void* handle, const HostItem& item) {
        return test_item(&run, handle, item);
    });
    progress_end();
    if (run.stopped) {
        report_error("stopped by Ctrl+C: " + std::to_string(run.files) + " files tested before the stop, " +
                     std::to_string(run.damaged) + " damaged");
        return exit_interrupted;
    }
    if (!r.opened || (!r.stopped && r.end_code != host_end_archive)) {
        walk_report(image, r);
        return exit_failed;
    }
    uint64_t unmatched = selection_report_unmatched(cl, run.sel);
    // A drive cut short lacks what lies past the end of the file, though
    // every file it still names may read whole.
    DescribeRecord described;
    int32_t rc = 0;
    uint64_t cut = 0;
    if (plugin_describe(api, image, &described, &rc)) {
        for (uint32_t i = 0; i < described.volume_count && i < std::size(described.volumes); ++i) {
            const std::string text = plugin_cut_text(described, i);
            if (text.empty()) continue;
            report_error(text);
            ++cut;
        }
    }
    if (!option_given(cl, Opt::quiet)) {
        if (run.damaged)
            std::printf("%llu files tested, %llu damaged\n", (unsigned long long)run.files,
                        (unsigned long long)run.damaged);
        else if (cut && described.container != describe_hard_disk)
            std::printf("%llu files tested, all that the file holds intact; the volume is cut short\n",
                        (unsigned long long)run.files);
        else if (cut)
            std::printf("%llu files tested, all that the file holds intact; %llu %s cut short\n",
                        (unsigned long long)run.files, (unsigned long long)cut, cut == 1 ? "drive" : "drives");
        else
            std::printf("%llu files tested, all intact\n", (unsigned long long)run.files);
    }
    return run.damaged || unmatched || cut ? exit_failed : exit_ok;
}
