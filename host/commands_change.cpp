// add and delete: the commands that change an image.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/archive_walk.h"
#include "host/commands.h"
#include "host/host_os.h"
#include "host/names.h"
#include "host/output.h"

namespace fs = std::filesystem;

namespace {

// A double-zero-terminated name list as PackFiles and DeleteFiles take it.
struct NameList {
    std::vector<char> bytes;
    size_t count = 0;
};

// Append one name.
void list_push(NameList* list, const std::string& name) {
    list->bytes.insert(list->bytes.end(), name.begin(), name.end());
    list->bytes.push_back(0);
    ++list->count;
}

// The list with its closing empty name.
std::vector<char> list_finish(const NameList& list) {
    std::vector<char> out = list.bytes;
    out.push_back(0);
    if (out.size() == 1) out.push_back(0);
    return out;
}

// What a host path names, as far as adding is concerned.
enum HostKind { kind_missing, kind_file, kind_folder, kind_folder_link, kind_other };

// Kind and size of a host path. A symbolic link to a file counts as the file;
// one to a folder is kind_folder_link, which the walk does not follow: it may loop.
HostKind host_kind(const fs::path& path, uint64_t* size) {
    *size = 0;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return kind_missing;
    bool link = fs::is_symlink(st);
    if (link) {
        st = fs::status(path, ec);
        if (ec || !fs::exists(st)) return kind_missing;
    }
    if (fs::is_directory(st)) return link ? kind_folder_link : kind_folder;
    if (!fs::is_regular_file(st)) return kind_other;
    uintmax_t n = fs::file_size(path, ec);
    if (!ec) *size = uint64_t(n);
    return kind_file;
}

// The narrow names inside a host folder, sorted by their bytes: a folder
// lists its entries in no set order, PackFiles gets them in one; false if
// the folder cannot be read.
bool host_folder_names(const fs::path& folder, std::vector<std::string>* names) {
    names->clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        names->push_back(os_narrow(it->path().filename()));
    if (ec) return false;
    std::sort(names->begin(), names->end());
    return true;
}

// The absolute form of a host path, with links, "." and ".." resolved; the
// path itself when it cannot be found.
fs::path full_path(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::canonical(path, ec);
    return ec ? path : full;
}

// One PackFiles call: a source folder and the names below it.
struct AddGroup {
    fs::path source;  // ends in a separator
    NameList names;
    uint64_t files = 0, folders = 0, bytes = 0;
};

// Find or make the group for a source folder.
AddGroup* group_for(std::vector<AddGroup>* groups, const fs::path& source) {
    for (AddGroup& g : *groups)
        if (g.source == source) return &g;
    groups->push_back(AddGroup{});
    groups->back().source = source;
    return &groups->back();
}

// The name of a folder in the list: a trailing separator marks it.
std::string folder_name(const fs::path& rel) { return os_narrow(rel / ""); }

// Add a host folder's contents below `rel` (which is already listed), folders
// before what they hold; false when a folder cannot be read.
bool add_walk(AddGroup* g, const fs::path& rel) {
    std::vector<std::string> names;
    fs::path host_path = g->source / rel;
    if (!host_folder_names(host_path, &names)) {
        report_error(os_narrow(host_path) + ": cannot read the folder");
        return false;
    }
    for (const std::string& n : names) {
        fs::path child = rel / os_path(n);
        fs::path child_host = g->source / child;
        uint64_t size = 0;
        switch (host_kind(child_host, &size)) {
            case kind_file:
                list_push(&g->names, os_narrow(child));
                ++g->files;
                g->bytes += size;
                break;
            case kind_folder:
                list_push(&g->names, folder_name(child));
                ++g->folders;
                if (!add_walk(g, child)) return false;
                break;
            case kind_folder_link:
                report_error(os_narrow(child_host) + ": link to a folder, not followed");
                break;
            default:
                report_error(os_narrow(child_host) + ": not a regular file, left out");
                break;
        }
    }
    return true;
}

// Put one command-line path into its group; false when it cannot be added.
bool add_operand(std::vector<AddGroup>* groups, const std::string& typed) {
    fs::path path = os_path(typed);
    path.make_preferred();
    // "GAMES/" adds the folder GAMES.
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    // ".", ".." and a bare drive take the name of the folder they stand for.
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..") path = full_path(path);
    fs::path base = path.filename();
    if (base.empty()) {
        report_error(typed + ": a root folder cannot be added; name the items inside it");
        return false;
    }
    fs::path source = path.parent_path();
    if (source.empty()) source = ".";
    uint64_t size = 0;
    HostKind kind = host_kind(path, &size);
    if (kind == kind_missing) {
        report_error(typed + ": no such file or folder");
        return false;
    }
    if (kind == kind_other) {
        report_error(typed + ": not a regular file or folder");
        return false;
    }
    AddGroup* g = group_for(groups, source / "");
    if (kind == kind_file) {
        list_push(&g->names, os_narrow(base));
        ++g->files;
        g->bytes += size;
        return true;
    }
    list_push(&g->names, folder_name(base));
    ++g->folders;
    return add_walk(g, base);
}

// The target folder in the form PackFiles takes: native separators, none at either end.
std::string add_target(const std::string& typed) {
    std::string t = name_native_seps(typed);
    while (!t.empty() && t.front() == name_sep) t.erase(0, 1);
    while (!t.empty() && t.back() == name_sep) t.pop_back();
    return t;
}

}  // namespace

// Build the add lists and hand each to PackFiles.
int cmd_add(const PluginApi& api, const CommandLine& cl) {
    std::string image = cl.operands[0];
    std::vector<AddGroup> groups;
    for (size_t i = 1; i < cl.operands.size(); ++i)
        if (!add_operand(&groups, cl.operands[i])) return exit_failed;
    std::string target = option_given(cl, Opt::to) ? add_target(option_value(cl, Opt::to)) : std::string();
    uint64_t files = 0, folders = 0, bytes = 0;
    for (const AddGroup& g : groups) bytes += g.bytes;
    api.SetChangeVolProc(nullptr, nullptr);
    api.SetProcessDataProc(nullptr, progress_callback);
    progress_begin(!option_given(cl, Opt::quiet), bytes, false);
    bool stopped = false;
    std::string stopped_in;  // the source folder of the call that was stopped
    for (AddGroup& g : groups) {
        std::string from = os_narrow(g.source);
        if (os_interrupted()) {
            stopped = true;
            break;
        }
        std::vector<char> name(image.begin(), image.end()), to(target.begin(), target.end()),
            source(from.begin(), from.end());
        name.push_back(0);
        to.push_back(0);
        source.push_back(0);
        std::vector<char> list = list_finish(g.names);
        int32_t rc = api.PackFiles(name.data(), target.empty() ? nullptr : to.data(), source.data(), list.data(),
                                   option_given(cl, Opt::move) ? pack_flag_move : 0);
        if (rc != host_ok && os_interrupted()) {
            stopped = true;
            stopped_in = from;
            break;
        }
        if (rc != host_ok) {
            report_error(image + ": adding from " + from + " failed: " + result_text(rc));
            progress_end();
            return exit_failed;
        }
        files += g.files;
        folders += g.folders;
    }
    progress_end();
    if (stopped) {
        // A stopped PackFiles call writes none of its names to the image.
        report_error("stopped by Ctrl+C: " + std::to_string(files) + " files, " + std::to_string(folders) +
                     " folders added before the stop" +
                     (stopped_in.empty() ? std::string() : "; nothing from " + stopped_in + " was added"));
        return exit_interrupted;
    }
    if (!option_given(cl, Opt::quiet))
        std::printf("%llu files, %llu folders added to %s (%llu bytes)\n", (unsigned long long)files,
                    (unsigned long long)folders, image.c_str(), (unsigned long long)bytes);
    return exit_ok;
}

// Map the typed paths onto listed items and hand the list to DeleteFiles. The
// names found are deleted even when others are not in the image.
int cmd_delete(const PluginApi& api, const CommandLine& cl) {
    const std::string& image = cl.operands[0];
    api.SetChangeVolProc(nullptr, nullptr);
    api.SetProcessDataProc(nullptr, nullptr);
    std::vector<HostItem> items;
    if (!walk_collect(api, image, &items)) return exit_failed;
    std::vector<const HostItem*> found;  // in the order named
    std::vector<std::string> missing;
    for (size_t i = 1; i < cl.operands.size(); ++i) {
        std::string want = name_from_user(cl.operands[i]);
        bool wild = name_has_wildcard(want);
        bool any = false;
        for (const HostItem& item : items) {
            if (want.empty() || (wild && item_is_placeholder(item))) continue;
            if (!name_matches(want, name_key(item.path))) continue;
            any = true;
            if (std::find(found.begin(), found.end(), &item) == found.end()) found.push_back(&item);
        }
        if (!any) missing.push_back(cl.operands[i]);
    }
    NameList list;
    std::vector<std::string> deleted;  // listed paths of what goes, for the report
    uint64_t reports = 0;
    for (const HostItem* f : found) {
        std::string key = name_key(f->path);
        bool covered = false;  // inside a folder that is deleted as well
        for (const HostItem* other : found)
            covered |= other != f && other->folder && name_starts_with(key, name_key(other->path) + name_sep);
        if (covered) continue;
        deleted.push_back(f->path);
        if (f->folder) {
            list_push(&list, key + name_sep + "*.*");
            for (const HostItem& item : items)
                if (!item.folder && name_starts_with(item.path, key + name_sep)) ++reports;
        } else {
            list_push(&list, key);
        }
        ++reports;
    }
    for (const std::string& m : missing) report_error(m + ": not in the image, not deleted");
    if (list.count == 0) {
        report_error(image + ": nothing deleted");
        return exit_failed;
    }
    std::vector<char> name(image.begin(), image.end());
    name.push_back(0);
    std::vector<char> bytes = list_finish(list);
    api.SetProcessDataProc(nullptr, progress_callback);
    progress_begin(!option_given(cl, Opt::quiet), reports, true);
    int32_t rc = api.DeleteFiles(name.data(), bytes.data());
    progress_end();
    if (rc != host_ok && os_interrupted()) {
        // The plug-in writes nothing of a call it was asked to stop.
        report_error("stopped by Ctrl+C: nothing deleted from " + image);
        return exit_interrupted;
    }
    if (rc != host_ok) {
        report_error(image + ": deleting failed: " + result_text(rc));
        return exit_failed;
    }
    if (!option_given(cl, Opt::quiet)) {
        std::string names;
        if (!missing.empty())
            for (const std::string& d : deleted) names += (names.empty() ? ": " : ", ") + d;
        std::printf("%llu items deleted from %s%s\n", (unsigned long long)list.count, image.c_str(), names.c_str());
    }
    return missing.empty() ? exit_ok : exit_failed;
}
