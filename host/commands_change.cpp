// add and delete: the commands that change an image.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "host/archive_walk.h"
#include "host/causes.h"
#include "host/commands.h"
#include "host/host_os.h"
#include "host/names.h"
#include "host/new_image.h"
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

// The kind of a host path from its own status (a link not followed): a
// symbolic link to a file counts as the file; one to a folder is
// kind_folder_link, which the walk does not follow: it may loop.
HostKind kind_of(const fs::path& path, fs::file_status st) {
    if (!fs::exists(st)) return kind_missing;
    bool link = fs::is_symlink(st);
    if (link) {
        std::error_code ec;
        st = fs::status(path, ec);
        if (ec || !fs::exists(st)) return kind_missing;
    }
    if (fs::is_directory(st)) return link ? kind_folder_link : kind_folder;
    return fs::is_regular_file(st) ? kind_file : kind_other;
}

// The size of a host file, 0 when it cannot be told.
uint64_t host_size(const fs::path& path) {
    std::error_code ec;
    uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : uint64_t(n);
}

// Kind and size of a host path.
HostKind host_kind(const fs::path& path, uint64_t* size) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    const HostKind kind = ec ? kind_missing : kind_of(path, st);
    *size = kind == kind_file ? host_size(path) : 0;
    return kind;
}

// One entry of a host folder and its kind.
struct HostEntry {
    std::string name;
    HostKind kind;
};

// The entries of a host folder, sorted by the bytes of their narrow names: a
// folder lists its entries in no set order, PackFiles gets them in one. The
// kinds come with the folder's own listing where the system gives them, so
// a file costs no call of its own; false if the folder cannot be read, with
// what the system said in `error`.
bool host_folder_entries(const fs::path& folder, std::vector<HostEntry>* entries, std::string* error) {
    entries->clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // the entry's own tests use the type the listing gave (its status would be another call)
        std::error_code type_ec;
        HostKind kind = kind_other;
        if (it->is_symlink(type_ec))
            kind = kind_of(it->path(), fs::file_status(fs::file_type::symlink));
        else if (it->is_directory(type_ec))
            kind = kind_folder;
        else if (it->is_regular_file(type_ec))
            kind = kind_file;
        if (type_ec) kind = kind_missing;
        entries->push_back({os_narrow(it->path().filename()), kind});
    }
    if (ec) {
        *error = ec == std::errc::permission_denied ? std::string("permission denied") : ec.message();
        return false;
    }
    std::sort(entries->begin(), entries->end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    return true;
}

// The absolute form of a host path, with links, "." and ".." resolved; the
// path itself when it cannot be found.
fs::path full_path(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::canonical(path, ec);
    return ec ? path : full;
}

// One name of an add list: folders end in a separator.
struct AddName {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
};

// One PackFiles call: a source folder and the names below it.
struct AddGroup {
    fs::path source;  // ends in a separator
    NameList names;
    std::vector<AddName> items;  // the names again, in the same order
    uint64_t files = 0, folders = 0, bytes = 0;
    bool sizes = true;  // sum the files' sizes (for the progress bar)
};

// Append a name to the group's list.
void group_push(AddGroup* g, const std::string& name, bool folder, uint64_t size = 0) {
    list_push(&g->names, name);
    g->items.push_back({name, folder, size});
}

// Find or make the group for a source folder.
AddGroup* group_for(std::vector<AddGroup>* groups, const fs::path& source, bool sizes) {
    for (AddGroup& g : *groups)
        if (g.source == source) return &g;
    groups->push_back(AddGroup{});
    groups->back().source = source;
    groups->back().sizes = sizes;
    return &groups->back();
}

// The name of a folder in the list: a trailing separator marks it.
std::string folder_name(const fs::path& rel) { return os_narrow(rel / ""); }

// Add a host folder's contents below `rel` (which is already listed), folders
// before what they hold; false when a folder cannot be read.
bool add_walk(AddGroup* g, const fs::path& rel) {
    std::vector<HostEntry> entries;
    std::string error;
    fs::path host_path = g->source / rel;
    if (!host_folder_entries(host_path, &entries, &error)) {
        report_error("adding " + os_narrow(host_path) + ": cannot read the folder: " + error);
        return false;
    }
    for (const HostEntry& e : entries) {
        fs::path child = rel / os_path(e.name);
        fs::path child_host = g->source / child;
        switch (e.kind) {
            case kind_file:
            {
                const uint64_t size = g->sizes ? host_size(child_host) : 0;
                group_push(g, os_narrow(child), false, size);
                ++g->files;
                g->bytes += size;
                break;
            }
            case kind_folder:
                group_push(g, folder_name(child), true);
                ++g->folders;
                if (!add_walk(g, child)) return false;
                break;
            case kind_folder_link:
                report_error("adding " + os_narrow(child_host) + ": link to a folder, not followed");
                break;
            default:
                report_error("adding " + os_narrow(child_host) + ": not a regular file, left out");
                break;
        }
    }
    return true;
}

// Put one command-line path into its group; false when it cannot be added.
// The files' sizes are summed when `sizes` is set.
bool add_operand(std::vector<AddGroup>* groups, const std::string& typed, bool sizes) {
    fs::path path = os_path(typed);
    path.make_preferred();
    // "GAMES/" adds the folder GAMES.
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    // ".", ".." and a bare drive take the name of the folder they stand for.
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..") path = full_path(path);
    fs::path base = path.filename();
    if (base.empty()) {
        report_error("adding " + typed + ": a root folder cannot be added; name the items inside it");
        return false;
    }
    fs::path source = path.parent_path();
    if (source.empty()) source = ".";
    uint64_t size = 0;
    HostKind kind = host_kind(path, &size);
    if (kind == kind_missing) {
        report_error("adding " + typed + ": no such file or folder");
        return false;
    }
    if (kind == kind_other) {
        report_error("adding " + typed + ": not a regular file or folder");
        return false;
    }
    AddGroup* g = group_for(groups, source / "", sizes);
    if (kind == kind_file) {
        group_push(g, os_narrow(base), false, size);
        ++g->files;
        g->bytes += size;
        return true;
    }
    group_push(g, folder_name(base), true);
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

// The listing as it is, without reporting a failure: a missing image lists nothing.
std::vector<HostItem> listing_of(const PluginApi& api, const std::string& image) {
    std::vector<HostItem> items;
    walk_items(api, image, &items);
    return items;
}

// ASCII upper case, as FAT names are kept.
std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// A listed path as a key that compares as FAT names do.
std::string fold_key(const std::string& path) { return name_folded(name_key(path)); }

// Bytes a directory entry's name cannot hold as they are.
bool not_in_83(unsigned char c) { return c < 0x21 || c > 0x7E || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr; }

// True when the name is an 8.3 name once upper-cased: the plug-in keeps such
// names and shortens every other one to a name with ~N in it.
bool fits_83(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty())) return false;
    for (unsigned char c : base + ext)
        if (not_in_83(c)) return false;
    return true;
}

// The last component of a listed or host name (trailing separator ignored) and the rest before it.
std::string leaf_of(const std::string& path) {
    std::string key = name_key(path);
    size_t at = key.find_last_of(name_sep);
    return at == std::string::npos ? key : key.substr(at + 1);
}
std::string parent_of(const std::string& path) {
    std::string key = name_key(path);
    size_t at = key.find_last_of(name_sep);
    return at == std::string::npos ? std::string() : key.substr(0, at);
}

// `folder` joined with `leaf` in the listing's form; `folder` may be empty (the top).
std::string image_join(const std::string& folder, const std::string& leaf) {
    return folder.empty() ? leaf : folder + name_sep + leaf;
}

// The index of the group's name the plug-in stopped at: the file it was
// writing when the last report named it with less than its size, else the
// first name after it (it reports a file's data in pieces as written,
// folders not). `reported` is the bytes the last name was reported with.
size_t add_first_unreported(const AddGroup& g, const std::string& last_reported, uint64_t reported) {
    size_t first = 0;
    if (!last_reported.empty())
        for (size_t i = 0; i < g.items.size(); ++i)
            if (!g.items[i].folder && g.items[i].name == last_reported) {
                // without the sizes of the walk, the one file in question is asked
                const uint64_t size =
                    g.sizes ? g.items[i].size : host_size(g.source / os_path(name_key(g.items[i].name)));
                first = reported < size ? i : i + 1;
            }
    return first;
}

// The first file at or after `from`, or the last name.
size_t add_next_file(const AddGroup& g, size_t from) {
    for (size_t i = from; i < g.items.size(); ++i)
        if (!g.items[i].folder) return i;
    return g.items.empty() ? 0 : g.items.size() - 1;
}

// The image path of a name when every component of it fits 8.3; "" otherwise.
std::string add_plain_path(const std::string& base, const std::string& name) {
    std::string key = name_key(name), out = base;
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find(name_sep, start);
        if (end == std::string::npos) end = key.size();
        std::string part = key.substr(start, end - start);
        if (!fits_83(part)) return {};
        out = image_join(out, upper_ascii(part));
        start = end + 1;
    }
    return out;
}

// True when an item went in under another name than its own because an
// earlier item of the call is listed under that name: `earlier` holds the
// paths the items before it got (fold_key), and names are compared as the
// plug-in compares them, Atari letters and all.
bool add_name_taken_earlier(const std::set<std::string>& earlier, const std::string& item, const std::string& got) {
    if (got.empty()) return false;
    const std::string leaf = leaf_of(item);
    if (name_equal(leaf_of(got), leaf)) return false;
    return earlier.count(name_folded(image_join(parent_of(got), leaf))) != 0;
}

// "the image is read-only (permission denied)" when an image that exists
// cannot be opened for writing; "" otherwise.
std::string add_read_only_cause(const std::string& image, bool existed) {
    if (!existed) return {};
    std::string why = cause_writing(os_path(image), 0);
    return why.empty() ? why : "the image is read-only (" + why + ")";
}

// Why a write to an image's one volume failed when the file holds only the
// first part of it (a floppy stored without its last, empty tracks); empty
// when it holds the whole volume.
std::string short_cause(const PluginApi& api, const std::string& image) {
    DescribeRecord r;
    int32_t rc = 0;
    if (!plugin_describe(api, image, &r, &rc) || r.version < 3 || r.container == describe_hard_disk ||
        r.volume_count == 0 || r.present_sectors[0] >= r.volumes[0].sectors)
        return {};
    return "the file holds " + std::to_string(r.present_sectors[0]) + " of the volume's " +
           std::to_string(r.volumes[0].sectors) + " sectors, and nothing is written past its end";
}

// Entries the root folder of the target volume holds (a new image: the
// first blank floppy's 112); 0 when it cannot be told or grows (FAT32).
size_t add_root_entries(const PluginApi& api, const std::string& image, bool existed, const std::string& drive) {
    constexpr size_t blank_root_entries = 112;
    if (!existed) return blank_root_entries;
    DescribeRecord record;
    int32_t rc = 0;
    if (!plugin_describe(api, image, &record, &rc)) return 0;
    for (uint32_t i = 0; i < record.volume_count && i < 14; ++i) {
        const DescribeVolume& v = record.volumes[i];
        if (drive.empty() ? v.drive == 0 : v.drive == uint8_t(upper_ascii(drive)[0])) return v.root_entries;
    }
    return 0;
}

// "STX images are read-only" when the image is one the plug-in only reads,
// by its content whatever its name; else "".
std::string cause_read_only(const PluginApi& api, const std::string& image) {
    DescribeRecord r;
    int32_t rc = 0;
    if (plugin_describe(api, image, &r, &rc) && r.container == describe_stx) return "STX images are read-only";
    return {};
}

// Why a PackFiles call failed, and the host path (or "") it failed at.
struct AddFailure {
    std::string item;
    std::string cause;
};

// Why a change to a hard disk's drive was refused when the drive is cut
// short (its text, for `drive` or, when empty, the first such drive); empty
// when no drive is.
std::string cut_cause(const PluginApi& api, const std::string& image, const std::string& drive) {
    DescribeRecord r;
    int32_t rc = 0;
    if (!plugin_describe(api, image, &r, &rc)) return {};
    for (uint32_t i = 0; i < r.volume_count && i < std::size(r.volumes); ++i) {
        const bool named = drive.empty() || upper_ascii(drive) == std::string(1, char(r.volumes[i].drive));
        const std::string text = plugin_cut_text(r, i);
        if (named && !text.empty()) return text + ", and is never changed";
    }
    return {};
}

// Why a change met bad data: a drive cut short, or a volume the plug-in
// refused (its words); empty when neither.
std::string refused_cause(const PluginApi& api, const std::string& image, const std::string& drive) {
    const std::string cut = cut_cause(api, image, drive);
    if (!cut.empty()) return cut;
    const std::string refusal = plugin_refusal(api, image);
    return refusal.empty() ? std::string() : cause_opening(image, host_bad_data, refusal);
}

// Find the cause of a failed PackFiles call from the host files, the image
// as it is now (a failed call leaves it as it was), and the call's target.
AddFailure add_failure(const PluginApi& api, const AddGroup& g, int32_t rc, const std::string& image, bool existed,
                       const std::string& target, const std::string& last_reported, uint64_t reported) {
    AddFailure f;
    // the image is held by another call: listing it now would only wait again
    if (rc == host_cannot_open) {
        f.cause = cause_opening(image, rc);
        return f;
    }
    auto host = [&](size_t i) { return os_narrow(g.source / os_path(name_key(g.items[i].name))); };
    size_t first = add_first_unreported(g, last_reported, reported);
    size_t file = add_next_file(g, first);
    std::vector<HostItem> now = existed ? listing_of(api, image) : std::vector<HostItem>();
    std::string drives = listing_drives(now);
    // On a hard disk the target begins with the drive; the folder below it is what a floppy's target is.
    std::string drive, folder = target;
    if (!drives.empty()) {
        drive = target.substr(0, 1);
        folder = target.size() > 2 ? target.substr(2) : std::string();
    }
    std::string base = drive.empty() ? folder : image_join(drive, folder);
    std::string ext = upper_ascii(os_narrow(os_path(image).extension()));
    switch (rc) {
        case host_no_files:
        case host_read_error:
            f.item = host(file);
            f.cause = cause_reading(os_path(f.item));
            if (f.cause.empty()) f.cause = "cannot be read";
            return f;
        case host_too_many_files:
            f.item = host(file);
            f.cause = existed ? "no space left in the image" : "does not fit on the largest floppy (1.44 MB)";
            return f;
        case host_not_supported:
            f.cause = existed ? cause_read_only(api, image) : std::string();
            if (!f.cause.empty()) return f;
            if (ext == ".DIM") f.cause = "adding to a .dim image is not supported";
            else if (!drives.empty()) f.cause = "adding to a hard disk needs a drive: --to C";
            return f;
        case host_bad_data:
            if (!drives.empty() && !drive.empty() && drives.find(upper_ascii(drive)) == std::string::npos)
                f.cause = "no drive " + upper_ascii(drive) + " in the image";
            else if (existed)
                f.cause = refused_cause(api, image, drive);
            return f;
        case host_bad_archive:
        case host_unknown_format:
            if (!existed && rc == host_unknown_format) f.cause = "only a .st or .msa image can be made";
            else f.cause = cause_opening(image, rc);
            return f;
        case host_write_error:
            f.cause = os_interrupted() ? "cancelled" : add_read_only_cause(image, existed);
            if (f.cause.empty() && existed) f.cause = short_cause(api, image);
            if (f.cause.empty()) f.cause = cause_writing(os_path(image), 0);
            return f;
        case host_cannot_close:
            for (size_t i = 0; i < g.items.size(); ++i)
                if (!g.items[i].folder && fs::exists(os_path(host(i)))) {
                    f.item = host(i);
                    f.cause = "added, but the host file could not be deleted";
                    return f;
                }
            return f;
        case host_cannot_create:
            f.cause = add_read_only_cause(image, existed);
            if (!f.cause.empty()) return f;
            break;
        default: return f;
    }
    // 16: the target folder, a name already taken, a full root, a full image.
    std::map<std::string, const HostItem*> listed;
    for (const HostItem& item : now) listed[fold_key(item.path)] = &item;
    if (!folder.empty()) {
        auto it = listed.find(fold_key(base));
        if (it == listed.end()) f.cause = "no such folder in the image: " + target;
        else if (!it->second->folder) f.cause = "not a folder in the image: " + target;
        if (!f.cause.empty()) return f;
    }
    for (size_t i = first; i <= file && i < g.items.size(); ++i) {
        std::string path = add_plain_path(base, g.items[i].name);
        if (path.size() > 259) {
            f.item = host(i);
            f.cause = "the path is too long for the image";
            return f;
        }
        auto it = path.empty() ? listed.end() : listed.find(fold_key(path));
        if (it == listed.end()) continue;
        // a folder goes into a folder of its name; only a clash of kinds is refused
        if (g.items[i].folder != it->second->folder) {
            f.item = host(i);
            f.cause = std::string(it->second->folder ? "a folder" : "a file") + " of that name is in the image: " +
                      name_key(it->second->path) + (it->second->folder ? std::string(1, name_sep) : std::string());
            return f;
        }
    }
    // The root cannot grow: the entries there and the new ones the call puts
    // there up to the name it stopped at are more than it holds.
    size_t in_root = 0;
    for (const HostItem& item : now) {
        std::string key = name_key(item.path);
        std::string rest = drive.empty() ? key : (name_starts_with(key, drive + name_sep) ? key.substr(2) : "");
        if (!rest.empty() && rest.find(name_sep) == std::string::npos && !item_is_placeholder(item)) ++in_root;
    }
    size_t added_to_root = 0;
    if (folder.empty())
        for (size_t i = 0; i <= file && i < g.items.size(); ++i) {
            if (!parent_of(g.items[i].name).empty()) continue;
            std::string path = add_plain_path(base, g.items[i].name);
            if (path.empty() || listed.find(fold_key(path)) == listed.end()) ++added_to_root;
        }
    const size_t root_entries = add_root_entries(api, image, existed, drive);
    if (added_to_root && root_entries && in_root + added_to_root > root_entries) {
        f.item = host(file);
        f.cause = "the root folder is full: it holds " + std::to_string(root_entries) + " entries, " +
                  std::to_string(in_root) + " were there and this call adds " + std::to_string(added_to_root);
        return f;
    }
    // A folder below the root grows until the image has no cluster left.
    f.item = host(file);
    if (existed) f.cause = "no space left in the image";
    return f;
}
// Leave out of the group the files whose path below `base` names a file the
// image lists already (`files`: fold_key -> the listed path), each named in
// `kept`: the plug-in puts a name the folder has into that entry. Folders
// stay, as a folder is added into the folder of its name; a name no entry
// is listed under gets a name of its own and replaces nothing.
void add_keep_existing(AddGroup* g, const std::string& base, const std::map<std::string, std::string>& files,
                       std::vector<std::string>* kept) {
    AddGroup out;
    out.source = g->source;
    out.sizes = g->sizes;
    for (const AddName& n : g->items) {
        const auto it = n.folder ? files.end() : files.find(fold_key(image_join(base, name_key(n.name))));
        if (it != files.end()) {
            kept->push_back(os_narrow(g->source / os_path(name_key(n.name))) + ": kept " + it->second);
            continue;
        }
        group_push(&out, n.name, n.folder, n.size);
        ++(n.folder ? out.folders : out.files);
        out.bytes += n.size;
    }
    *g = std::move(out);
}

// With --size: make the new floppy the files go into; false after reporting why.
bool add_make_image(const PluginApi& api, const CommandLine& cl, const std::string& image) {
    const std::string& typed = option_value(cl, Opt::size);
    std::error_code ec;
    if (!new_image_is_floppy(image)) {
        report_error("adding to " + image + ": --size makes a new floppy, whose name ends in .st or .msa");
        return false;
    }
    if (fs::exists(fs::symlink_status(os_path(image), ec))) {
        report_error("adding to " + image + ": --size is for a new image, and " + image +
                     " exists; it was left as it is");
        return false;
    }
    uint64_t bytes = 0;
    std::string error;
    if (!new_image_size(image, typed, &bytes, &error)) {
        report_error("adding to " + image + ": " + error);
        return false;
    }
    MakeRecord made;
    return new_image_make(api, image, typed, bytes, &made);
}

}  // namespace

// Build the add lists and hand each to PackFiles.
int cmd_add(const PluginApi& api, const CommandLine& cl) {
    if (option_given(cl, Opt::long_names) && option_given(cl, Opt::no_long_names)) {
        report_error("--long-names and --no-long-names cannot be given together");
        return exit_usage;
    }
    std::string image = cl.operands[0];
    std::vector<AddGroup> groups;
    for (size_t i = 1; i < cl.operands.size(); ++i)
        // the sizes serve only the progress bar and the summary, which --quiet leaves out
        if (!add_operand(&groups, cl.operands[i], !option_given(cl, Opt::quiet))) return exit_failed;
    std::string target = option_given(cl, Opt::to) ? add_target(option_value(cl, Opt::to)) : std::string();
    // a floppy made here is removed again when nothing could be added to it
    const bool made_here = option_given(cl, Opt::size);
    if (made_here && !add_make_image(api, cl, image)) return exit_failed;
    auto unmake = [&](uint64_t added) {
        std::error_code ec;
        if (made_here && added == 0) fs::remove(os_path(image), ec);
    };
    // files of the same name in the image stay unless --overwrite
    std::vector<std::string> kept;
    std::error_code exists_ec;
    if (!option_given(cl, Opt::overwrite) && !made_here && fs::exists(os_path(image), exists_ec)) {
        std::map<std::string, std::string> in_image;
        for (const HostItem& item : listing_of(api, image))
            if (!item.folder) in_image.emplace(fold_key(item.path), name_key(item.path));
        for (AddGroup& g : groups) add_keep_existing(&g, target, in_image, &kept);
        for (const std::string& k : kept)
            report_error("adding " + k + ", a file of that name in the image (--overwrite replaces it)");
    }
    uint64_t files = 0, folders = 0, bytes = 0, renamed = 0;
    for (const AddGroup& g : groups) bytes += g.bytes;
    plugin_set_progress(api, progress_callback);
    progress_begin(!option_given(cl, Opt::quiet), bytes, false);
    bool stopped = false;
    std::string stopped_in;  // the source folder of the call that was stopped
    bool verbose = option_given(cl, Opt::verbose);
    // 0: as the volume speaks; 1: long names always; 2: never
    const int32_t long_names = option_given(cl, Opt::long_names) ? 1 : option_given(cl, Opt::no_long_names) ? 2 : 0;
    for (AddGroup& g : groups) {
        std::string from = os_narrow(g.source);
        if (g.items.empty()) continue;  // everything in it was kept
        if (os_interrupted()) {
            stopped = true;
            break;
        }
        std::vector<char> list = list_finish(g.names);
        std::error_code ec;
        bool existed = fs::exists(os_path(image), ec);
        // the plug-in tells the path each item got once the call has put them all in
        const bool map_names = verbose || !option_given(cl, Opt::quiet);
        std::vector<HeardName> heard;
        const bool hearing = map_names && plugin_hear_added_names(api, &heard);
        g_progress.last.clear();
        g_progress.last_bytes = 0;
        int32_t rc = plugin_pack(api, image, target.empty() ? nullptr : &target, from, list,
                                 option_given(cl, Opt::move) ? pack_flag_move : 0, long_names);
        if (hearing) plugin_hear_added_names(api, nullptr);
        if (rc == plugin_no_long_names) {
            report_error("adding to " + image + ": this plug-in cannot be told whether to write long names");
            progress_end();
            return exit_failed;
        }
        if (rc != host_ok && os_interrupted()) {
            stopped = true;
            stopped_in = from;
            break;
        }
        if (rc != host_ok) {
            std::string last = g_progress.last;
            AddFailure f = add_failure(api, g, rc, image, existed, target, last, g_progress.last_bytes);
            if (f.cause.empty() && os_interrupted()) f.cause = "cancelled";
            report_error("adding " + (f.item.empty() ? "to " + image : f.item + " to " + image) + ": " +
                         failure_text(f.cause, rc));
            progress_end();
            unmake(files + folders);
            return exit_failed;
        }
        // one name for each item of the list, in its order
        if (map_names && heard.size() == g.items.size()) {
            std::set<std::string> earlier;  // the paths items before it got
            for (size_t i = 0; i < g.items.size(); ++i) {
                const std::string& got = heard[i].image;
                const bool other = add_name_taken_earlier(earlier, g.items[i].name, got);
                if (!got.empty()) earlier.insert(fold_key(got));
                renamed += other ? 1 : 0;
                if (verbose || other)
                    report_line(g.items[i].name + " -> " + got + (other ? " (its name was taken in this call)" : ""));
            }
        } else if (verbose) {
            // a plug-in that cannot tell the names: the items as added
            for (const AddName& n : g.items) report_line(n.name);
        }
        files += g.files;
        folders += g.folders;
    }
    progress_end();
    if (stopped) {
        unmake(files + folders);
        // A stopped PackFiles call writes none of its names to the image.
        report_error("stopped by Ctrl+C: " + std::to_string(files) + " files, " + std::to_string(folders) +
                     " folders added before the stop" +
                     (stopped_in.empty() ? std::string() : "; nothing from " + stopped_in + " was added"));
        return exit_interrupted;
    }
    if (!option_given(cl, Opt::quiet))
        std::printf("%llu files, %llu folders added to %s (%llu bytes)%s%s\n", (unsigned long long)files,
                    (unsigned long long)folders, image.c_str(), (unsigned long long)bytes,
                    (renamed ? ", " + std::to_string(renamed) + " under another name" : std::string()).c_str(),
                    kept.empty() ? "" : ("; " + std::to_string(kept.size()) + " kept as they were").c_str());
    return kept.empty() ? exit_ok : exit_failed;
}

namespace {

// What one DeleteFiles call deletes and how it is shown.
struct DeletePlan {
    NameList list;
    std::vector<std::string> shown;    // what goes, for the report
    std::vector<std::string> folders;  // listed folders among them, named after the call with -v
    std::vector<std::string> missing;  // typed paths that name nothing
    uint64_t reports = 0;              // progress reports the call will make, when known
};

// Map the typed paths onto the listed items: each named item once, nothing
// inside a folder that goes as a whole.
void delete_plan_from_listing(const CommandLine& cl, const std::vector<HostItem>& items, DeletePlan* plan) {
    std::vector<const HostItem*> found;  // in the order named
    for (size_t i = 1; i < cl.operands.size(); ++i) {
        std::string want = name_from_user(cl.operands[i]);
        bool wild = name_has_wildcard(want);
        bool any = false;
        for (const HostItem& item : items) {
            if (want.empty() || (wild && item_is_placeholder(item))) continue;
            // an item is named by its path or by its path of 8.3 names
            if (!name_matches(want, name_key(item.path)) &&
                (item.short_path.empty() || !name_matches(want, name_key(item.short_path))))
                continue;
            any = true;
            if (std::find(found.begin(), found.end(), &item) == found.end()) found.push_back(&item);
        }
        if (!any) plan->missing.push_back(cl.operands[i]);
    }
    for (const HostItem* f : found) {
        std::string key = name_key(f->path);
        bool covered = false;  // inside a folder that is deleted as well
        for (const HostItem* other : found)
            covered |= other != f && other->folder && name_starts_with(key, name_key(other->path) + name_sep);
        if (covered) continue;
        plan->shown.push_back(f->path);
        if (f->folder) {
            plan->folders.push_back(f->path);
            list_push(&plan->list, key + name_sep + "*.*");
            for (const HostItem& item : items)
                if (!item.folder && name_starts_with(item.path, key + name_sep)) ++plan->reports;
        } else {
            list_push(&plan->list, key);
        }
        ++plan->reports;
    }
}

// Hand the plan to DeleteFiles with the progress display; its result.
int32_t delete_run(const PluginApi& api, const CommandLine& cl, const std::string& image, const DeletePlan& plan,
                   std::vector<std::string>* held = nullptr) {
    std::vector<char> bytes = list_finish(plan.list);
    plugin_set_progress(api, progress_callback);
    progress_begin(!option_given(cl, Opt::quiet), plan.reports, true);
    if (option_given(cl, Opt::verbose)) progress_name_lines("");
    g_progress.held = held;
    int32_t rc = plugin_delete(api, image, bytes);
    g_progress.held = nullptr;
    progress_end();
    return rc;
}

}  // namespace

// Hand the typed paths to DeleteFiles. Paths without wildcards go as they
// are, in one call, with no listing first (the plug-in deletes a folder it
// is given with its tree). Only when a pattern is to be matched, or that
// call failed (a failed call deletes nothing), is the image listed, once:
// the names found are then deleted even when others are not in the image.
int cmd_delete(const PluginApi& api, const CommandLine& cl) {
    const std::string& image = cl.operands[0];
    plugin_set_progress(api, nullptr);
    bool wild = false;
    DeletePlan plan;
    for (size_t i = 1; i < cl.operands.size(); ++i) {
        std::string want = name_from_user(cl.operands[i]);
        wild |= name_has_wildcard(want) || want.empty();
        list_push(&plan.list, want);
        plan.shown.push_back(want);
    }
    plan.reports = plan.list.count;
    int32_t rc = host_bad_data;
    bool listed = wild;
    // the names a first call reports are shown only when it succeeds
    std::vector<std::string> held;
    if (!wild) rc = delete_run(api, cl, image, plan, &held);
    if (rc == host_ok)
        for (const std::string& line : held) report_line(line);
    if (rc != host_ok && !os_interrupted()) {
        std::vector<HostItem> items;
        if (!walk_collect(api, image, &items)) return exit_failed;
        listed = true;
        plan = DeletePlan{};
        delete_plan_from_listing(cl, items, &plan);
        for (const std::string& m : plan.missing) report_error("deleting " + m + ": not in the image");
        if (plan.list.count == 0) {
            report_error(image + ": nothing deleted");
            return exit_failed;
        }
        plugin_set_progress(api, nullptr);
        rc = delete_run(api, cl, image, plan);
    }
    if (rc != host_ok && os_interrupted()) {
        // The plug-in writes nothing of a call it was asked to stop.
        report_error("stopped by Ctrl+C: nothing deleted from " + image);
        return exit_interrupted;
    }
    if (rc != host_ok) {
        // The plug-in names no item; what the host can see is the image file itself.
        std::string cause = rc == host_cannot_open ? cause_opening(image, rc)
                            : os_interrupted()     ? "cancelled"
                                                   : cause_writing(os_path(image), 0);
        if (cause.empty() && rc == host_bad_archive) cause = cause_opening(image, rc);
        if (cause.empty() && rc == host_bad_data) cause = refused_cause(api, image, std::string());
        if (cause.empty() && rc == host_not_supported) cause = cause_read_only(api, image);
        report_error("deleting from " + image + ": " + failure_text(cause, rc));
        return exit_failed;
    }
    // the plug-in reports a removed folder given as a mask only as "*.*": name it here
    if (listed && option_given(cl, Opt::verbose))
        for (const std::string& folder : plan.folders) std::printf("%s\n", folder.c_str());
    if (!option_given(cl, Opt::quiet)) {
        std::string names;
        if (!plan.missing.empty())
            for (const std::string& d : plan.shown) names += (names.empty() ? ": " : ", ") + d;
        std::printf("%llu items deleted from %s%s\n", (unsigned long long)plan.list.count, image.c_str(),
                    names.c_str());
    }
    return plan.missing.empty() ? exit_ok : exit_failed;
}
