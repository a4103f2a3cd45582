// add and delete: the commands that change an image.
#include <cstdio>
#include <vector>

#include "host/archive_walk.h"
#include "host/commands.h"
#include "host/host_os.h"
#include "host/output.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#endif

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

// The absolute form of a host path; the path itself when it cannot be found.
std::string full_path(const std::string& path) {
#if defined(_WIN32)
    char buf[MAX_PATH + 1];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : path;
#else
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
#endif
}

// One PackFiles call: a source folder and the names below it.
struct AddGroup {
    std::string source;  // ends in a separator
    NameList names;
    uint64_t files = 0, folders = 0, bytes = 0;
};

// Find or make the group for a source folder.
AddGroup* group_for(std::vector<AddGroup>* groups, const std::string& source) {
    for (AddGroup& g : *groups)
        if (g.source == source) return &g;
    groups->push_back(AddGroup{});
    groups->back().source = source;
    return &groups->back();
}

// Add a host folder's contents below `rel` (which is already listed), folders
// before what they hold; false when a folder cannot be read.
bool add_walk(AddGroup* g, const std::string& rel) {
    std::vector<std::string> names;
    std::string host_path = g->source + rel;
    if (!os_list_folder(host_path, &names)) {
        report_error(host_path + ": cannot read the folder");
        return false;
    }
    for (const std::string& n : names) {
        std::string child = rel + host_sep + n;
        uint64_t size = 0;
        switch (os_stat(g->source + child, &size)) {
            case os_file:
                list_push(&g->names, child);
                ++g->files;
                g->bytes += size;
                break;
            case os_folder:
                list_push(&g->names, child + host_sep);
                ++g->folders;
                if (!add_walk(g, child)) return false;
                break;
            case os_folder_link:
                report_error(g->source + child + ": link to a folder, not followed");
                break;
            default:
                report_error(g->source + child + ": not a regular file, left out");
                break;
        }
    }
    return true;
}

// Put one command-line path into its group; false when it cannot be added.
bool add_operand(std::vector<AddGroup>* groups, const std::string& typed) {
    std::string path = os_native_seps(typed);
    while (path.size() > 1 && path.back() == host_sep) path.pop_back();
    size_t cut = path.find_last_of(host_sep);
    std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    if (base.empty() || base == "." || base == ".." || (base.size() == 2 && base[1] == ':')) {
        path = full_path(path);
        cut = path.find_last_of(host_sep);
        base = cut == std::string::npos ? path : path.substr(cut + 1);
    }
    if (base.empty() || base.back() == ':') {
        report_error(typed + ": a root folder cannot be added; name the items inside it");
        return false;
    }
    std::string source = cut == std::string::npos ? std::string(".") + host_sep : path.substr(0, cut + 1);
    uint64_t size = 0;
    OsKind kind = os_stat(path, &size);
    if (kind == os_missing) {
        report_error(typed + ": no such file or folder");
        return false;
    }
    if (kind == os_other) {
        report_error(typed + ": not a regular file or folder");
        return false;
    }
    AddGroup* g = group_for(groups, source);
    if (kind == os_file) {
        list_push(&g->names, base);
        ++g->files;
        g->bytes += size;
        return true;
    }
    list_push(&g->names, base + host_sep);
    ++g->folders;
    return add_walk(g, base);
}

// The target folder in the form PackFiles takes: native separators, none at either end.
std::string add_target(const std::string& typed) {
    std::string t = os_native_seps(typed);
    while (!t.empty() && t.front() == host_sep) t.erase(0, 1);
    while (!t.empty() && t.back() == host_sep) t.pop_back();
    return t;
}

}  // namespace

// Build the add lists and hand each to PackFiles.
int cmd_add(const PluginApi& api, const CommandLine& cl) {
    std::string image = cl.operands[0];
    std::vector<AddGroup> groups;
    for (size_t i = 1; i < cl.operands.size(); ++i)
        if (!add_operand(&groups, cl.operands[i])) return exit_failed;
    std::string target = cl.has_to ? add_target(cl.to) : std::string();
    uint64_t files = 0, folders = 0, bytes = 0;
    for (const AddGroup& g : groups) bytes += g.bytes;
    api.SetChangeVolProc(nullptr, nullptr);
    api.SetProcessDataProc(nullptr, progress_callback);
    progress_begin(!cl.quiet, bytes, false);
    for (AddGroup& g : groups) {
        std::vector<char> name(image.begin(), image.end()), to(target.begin(), target.end()),
            source(g.source.begin(), g.source.end());
        name.push_back(0);
        to.push_back(0);
        source.push_back(0);
        std::vector<char> list = list_finish(g.names);
        int32_t rc = api.PackFiles(name.data(), target.empty() ? nullptr : to.data(), source.data(), list.data(),
                                   cl.move ? pack_flag_move : 0);
        if (rc != host_ok) {
            report_error(image + ": adding from " + g.source + " failed: " + result_text(rc) +
                         (os_interrupted() ? " (cancelled)" : ""));
            progress_end();
            return exit_failed;
        }
        files += g.files;
        folders += g.folders;
    }
    progress_end();
    if (!cl.quiet)
        std::printf("%llu files, %llu folders added to %s (%llu bytes)\n", (unsigned long long)files,
                    (unsigned long long)folders, image.c_str(), (unsigned long long)bytes);
    return exit_ok;
}

// Map the typed paths onto listed items and hand the list to DeleteFiles.
int cmd_delete(const PluginApi& api, const CommandLine& cl) {
    const std::string& image = cl.operands[0];
    api.SetChangeVolProc(nullptr, nullptr);
    api.SetProcessDataProc(nullptr, nullptr);
    std::vector<HostItem> items;
    if (!walk_collect(api, image, &items)) return exit_failed;
    NameList list;
    std::vector<std::string> chosen;  // listed keys already in the list
    uint64_t reports = 0;
    bool missing = false;
    for (size_t i = 1; i < cl.operands.size(); ++i) {
        std::string want = name_from_user(cl.operands[i]);
        const HostItem* found = nullptr;
        for (const HostItem& item : items)
            if (!want.empty() && name_equal(name_key(item.path), want)) found = &item;
        if (!found) {
            report_error(cl.operands[i] + ": not in the image");
            missing = true;
            continue;
        }
        std::string key = name_key(found->path);
        bool covered = false;  // named twice, or inside a folder already named
        for (const std::string& c : chosen) covered |= key == c || name_starts_with(key, c + host_sep);
        if (covered) continue;
        chosen.push_back(key);
        if (found->folder) {
            list_push(&list, key + host_sep + "*.*");
            for (const HostItem& item : items)
                if (!item.folder && name_starts_with(item.path, key + host_sep)) ++reports;
        } else {
            list_push(&list, key);
        }
        ++reports;
    }
    if (missing) return exit_failed;
    std::vector<char> name(image.begin(), image.end());
    name.push_back(0);
    std::vector<char> bytes = list_finish(list);
    api.SetProcessDataProc(nullptr, progress_callback);
    progress_begin(!cl.quiet, reports, true);
    int32_t rc = api.DeleteFiles(name.data(), bytes.data());
    progress_end();
    if (rc != host_ok) {
        report_error(image + ": deleting failed: " + result_text(rc) + (os_interrupted() ? " (cancelled)" : ""));
        return exit_failed;
    }
    if (!cl.quiet) std::printf("%llu items deleted from %s\n", (unsigned long long)list.count, image.c_str());
    return exit_ok;
}
