// Adding host files and folders to an image (PackFiles), creating a blank
// floppy image when the named file does not exist and growing it when the
// files do not fit.
#include "plugin/pack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fat/atari_charset.h"
#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/file.h"
#include "fat/file_data.h"
#include "fat/folder_index.h"
#include "fat/long_name.h"
#include "fat/short_name.h"
#include "fat/time_stamp.h"
#include "fat/claims.h"
#include "fat/volume.h"
#include "image/partition.h"
#include "image/blank.h"
#include "image/floppy_mount.h"
#include "image/image_file.h"
#include "image/image.h"
#include "platform/platform.h"
#include "plugin/archive.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"
#include "plugin/progress.h"
#include "plugin/results.h"
#include "plugin/walk.h"

namespace {

// One name of the add list, as the host gave it and in the inside form.
struct PackName {
    const char* host;
    const char* image;
};

// Short names given out by one pass over the list. An altered name (one
// that needs a ~N tail) takes the lowest number that neither another host
// name of the list nor an entry already in the image's folder has: adding
// "longname2.txt" beside an earlier "longname1.txt" never replaces it. A name
// that an earlier item of the call made or replaced is never replaced by a
// later one (a.txt and A.TXT): the later one is numbered as well.
struct NameClaim {
    std::string long_path;  // the host path that made it
    bool folder;
};
struct NameBook {
    std::map<std::string, std::string> folders;  // long folder path -> its 8.3 path
    std::map<std::string, NameClaim> claims;     // 8.3 path, folded -> who made it
    Volume* volume = nullptr;                    // where existing entries are looked up
    uint8_t* sector = nullptr;
    // each folder of the image the call looks into, read once, kept true by
    // the changes made through it: by first cluster (0: the root), and the
    // first cluster of each 8.3 folder path found
    std::map<uint32_t, FolderIndex> indexes;
    std::map<std::string, uint32_t> folder_clusters;
    // Numbering many names of one stem in one folder starts where the last
    // ended: every number below that names an entry or another item's claim,
    // and a call only adds those. By folded folder path and the stem's bytes.
    std::map<std::string, unsigned> next_number;
    // the numbered name each item got (by its long path), which it gets again
    std::map<std::string, std::string> numbered;
};

// An 8.3 path as the book keys it: names that differ only in case are one.
std::string pack_key(const std::string& path83) {
    std::string out(path83);
    for (char& c : out) c = char(atari_fold(uint8_t(c)));
    return out;
}

// The index of the image's folder at the 8.3 path `folder83` ("" or ending
// in a backslash); null when there is no such folder or it cannot be read.
FolderIndex* pack_index(NameBook& book, const std::string& folder83) {
    uint32_t cluster = 0;
    // leading separators name the root, as a path's do
    const size_t skip = folder83.find_first_not_of('\\');
    if (skip != std::string::npos && skip > 0) return pack_index(book, folder83.substr(skip));
    if (skip != std::string::npos) {
        const auto known = book.folder_clusters.find(folder83);
        if (known != book.folder_clusters.end()) {
            cluster = known->second;
        } else {
            const size_t cut = folder83.rfind('\\', folder83.size() - 2);
            const std::string parent = cut == std::string::npos ? std::string() : folder83.substr(0, cut + 1);
            const std::string name = folder83.substr(parent.size(), folder83.size() - 1 - parent.size());
            FolderIndex* above = pack_index(book, parent);
            const IndexedEntry* e = above ? folder_index_find(*above, name.c_str()) : nullptr;
            // a folder not there yet may be made later in the call: only what is found is kept
            // (one whose entry names no data cluster is damaged, not the root)
            if (!e || !(e->attributes & attr_folder) || !fat_cluster_in_range(book.volume, e->first_cluster))
                return nullptr;
            cluster = e->first_cluster;
            book.folder_clusters.emplace(folder83, cluster);
        }
    }
    auto it = book.indexes.find(cluster);
    if (it != book.indexes.end()) return &it->second;
    FolderIndex index;
    if (folder_index_build(book.volume, cluster, book.sector, &index) != fat_ok) return nullptr;
    return &book.indexes.emplace(cluster, std::move(index)).first->second;
}

// The entry that `component` names in the image's folder `folder83`; null when none.
IndexedEntry* pack_find(NameBook& book, const std::string& folder83, const std::string& component) {
    FolderIndex* index = pack_index(book, folder83);
    return index ? folder_index_find(*index, component.c_str()) : nullptr;
}

// State of one PackFiles call.
struct PackCall {
    Archive handle;
    OpenArchiveData record;
    int32_t size_counter;
    int volume;
    std::string prefix;
    const char* image_name;
    const char* source_folder;
    std::vector<PackName> names;
    uint8_t sector[sector_bytes];
    ClusterClaims claims;
    // a piece of the host file being added, kept from file to file
    std::vector<uint8_t> data;
    // names that are no plain 8.3 name get their long names
    bool long_names = false;
    // where each name's entry stands (pack_spot) after the pass that put it
    // in, and the path the listing shows it under, for the host tool
    std::vector<uint64_t> spots;
    std::vector<std::string> listed;
};

// An entry's directory sector and slot as one key; pack_no_spot for none.
uint64_t pack_spot(uint32_t sector, uint8_t slot) { return uint64_t(sector) << 8 | slot; }
constexpr uint64_t pack_no_spot = ~uint64_t(0);

// The last component of an inside path (a trailing backslash ignored).
std::string pack_last(const std::string& path) {
    const size_t end = !path.empty() && path.back() == '\\' ? path.size() - 1 : path.size();
    const size_t cut = path.rfind('\\', end ? end - 1 : 0);
    const size_t start = cut == std::string::npos || cut >= end ? 0 : cut + 1;
    return path.substr(start, end - start);
}

// ASCII upper case of a text.
std::string pack_upper(const std::string& s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// Display text (NAME.EXT) of 11 name bytes.
std::string pack_display(const uint8_t* name) {
    char text[16];
    short_name_to_display(text, name);
    return text;
}

// The 8.3 name of the entry that `component` names in folder `parent83` of
// the image, by its long name or its 8.3 name; empty when there is none.
std::string pack_existing(NameBook& book, const std::string& parent83, const std::string& component) {
    const IndexedEntry* e = pack_find(book, parent83, component);
    if (!e) return {};
    uint8_t name[11];
    std::memcpy(name, e->name, sizeof name);
    // a name its text would not find again byte for byte goes by its exact form
    const std::string text = pack_display(name);
    uint8_t again[11];
    dir_pack_lookup(text.c_str(), again);
    if (std::memcmp(again, name, sizeof name) == 0 && text.find('\\') == std::string::npos) return text;
    char exact[dir_exact_chars + 1];
    dir_exact_component(name, exact);
    return exact;
}

// 8.3 form of one component placed in folder `parent83`; claims it in the
// book for `long_path` and numbers names that clash. A name the image has
// already (long or 8.3, in any case) is that entry's, unless an earlier item
// of the call made or replaced it.
std::string pack_component(NameBook& book, const std::string& parent83, const std::string& given,
                           const std::string& long_path, bool folder) {
    // a name the listing showed for an entry that is there goes to that entry
    if (given[0] == dir_exact_mark && pack_find(book, parent83, given)) {
        book.claims.emplace(pack_key(parent83 + given), NameClaim{long_path, folder});
        return given;
    }
    const std::string existing = pack_existing(book, parent83, given);
    if (!existing.empty()) {
        const auto first = book.claims.find(pack_key(parent83 + existing));
        const bool clash = first != book.claims.end() && first->second.long_path != long_path &&
                           !(first->second.folder && folder);
        if (!clash) {
            book.claims.emplace(pack_key(parent83 + existing), NameClaim{long_path, folder});
            return existing;
        }
    }
    const std::string component = host_exact_text(given.c_str());
    ShortName sn{};
    sn.long_name = component.c_str();
    std::memset(sn.name, ' ', sizeof sn.name);
    short_name_from_long(&sn);
    std::string shown = pack_display(sn.name);
    const bool altered = shown != pack_upper(component);
    const auto first = book.claims.find(pack_key(parent83 + shown));
    // folders of one name are one folder: the second is gone into
    const bool clash = first != book.claims.end() && first->second.long_path != long_path &&
                       !(first->second.folder && folder);
    if (!altered && !clash) {
        book.claims.emplace(pack_key(parent83 + shown), NameClaim{long_path, folder});
        return shown;
    }
    // numbered in one pass over the names the folder has (none when it is
    // not there yet), the call's own claims asked first
    struct Asking {
        const NameBook& book;
        const std::string& parent83;
        const std::string& long_path;
    } asking{book, parent83, long_path};
    const NameUseCheck check = [](void* context, const char* candidate) {
        const Asking& a = *static_cast<const Asking*>(context);
        const auto it = a.book.claims.find(pack_key(a.parent83 + candidate));
        if (it == a.book.claims.end()) return NameUse::unknown;
        return it->second.long_path == a.long_path ? NameUse::own : NameUse::taken;
    };
    const auto again = book.numbered.find(long_path);
    if (again != book.numbered.end()) return again->second;
    FolderIndex none;
    FolderIndex* index = pack_index(book, parent83);
    uint8_t numbered[11];
    unsigned& next = book.next_number[pack_key(parent83) + '\0' +
                                      std::string(reinterpret_cast<const char*>(sn.name), sizeof sn.name) +
                                      char(sn.tilde_at)];
    if (!short_name_number(index ? *index : none, sn, check, &asking, numbered, &next)) return {};
    ++next;
    shown = pack_display(numbered);
    // only the short name is numbered: a long name written beside it is the
    // host's component as it is
    book.claims.emplace(pack_key(parent83 + shown), NameClaim{long_path, folder});
    book.numbered.emplace(long_path, shown);
    return shown;
}

// Convert an inside path into its 8.3 path, component by component, and
// where in it its last component starts; false when it would not fit or no
// free name is left. Folders made earlier in the call keep their names.
bool pack_convert(NameBook& book, const char* image_path, std::string& out, size_t* last_at) {
    const char* p = image_path;
    if (*p == '\\') ++p;
    out.clear();
    std::string long_path;
    while (*p) {
        const char* end = std::strchr(p, '\\');
        size_t len = end ? size_t(end - p) : std::strlen(p);
        std::string component(p, len);
        long_path += component;
        auto known = book.folders.find(long_path);
        std::string shown =
            known != book.folders.end() ? known->second : pack_component(book, out, component, long_path, end != nullptr);
        if (shown.empty() && !component.empty()) return false;
        if (end) book.folders.emplace(long_path, shown);
        *last_at = out.size();
        out += shown;
        if (end) {
            out += '\\';
            long_path += '\\';
        }
        p += len + (end ? 1 : 0);
    }
    return out.size() <= size_t(path_capacity - 1);
}

// Open a host file to be added. A host result code; 0 with the source open
// and its size and stamp filled.
int32_t pack_open_host_file(const char* path, PfSource* source, uint32_t* size, uint32_t* stamp) {
    switch (pf_source_open(path, 0x7FFFFFFF, source)) {
    case pf_read_ok: break;
    case pf_read_failed: return host_read_error;
    default: return host_no_files;
    }
    *stamp = dos_stamp_from_unix(source->mtime);
    *size = uint32_t(source->size);
    return host_ok;
}

// Make a new blank image of size n and mount it; a host result code.
int32_t pack_new_image(PackCall& call, int32_t n) {
    const ImageResult r = image_create_blank(call.handle.image, n, call.image_name);
    if (r != image_ok) return host_result(r);
    call.handle.loaded = true;
    call.handle.created = true;
    call.handle.volumes[0] = Volume{};
    if (image_mount_floppy(call.handle.image, call.sector, &call.handle.volumes[0]) != mount_ok)
        return host_result(image_no_volume);
    call.handle.mounted[0] = 1;
    call.size_counter = n;
    return host_ok;
}

// End the call with a failure: nothing of it is written, to an in-memory
// image or to a hard-disk partition, whose changes were all held back.
int32_t pack_fail(PackCall& call, int32_t code) {
    archive_abandon(&call.handle);
    return code;
}

// Bytes of a file written between two progress reports.
constexpr uint32_t pack_report_bytes = 64 * 1024;

// Outcome of adding one name.
enum PackStep { step_done, step_grow, step_fail };

// Add one file of the list; step_fail leaves the code in *code.
PackStep pack_file(PackCall& call, NameBook& book, const PackName& name, const char* host_path,
                   const std::string& parent83, const std::string& final83, const char* long_name, int32_t* code) {
    PfSource source;
    struct Closer {
        PfSource* source;
        ~Closer() { pf_source_close(source); }
    } closer{&source};
    uint32_t size = 0, stamp = 0;
    *code = pack_open_host_file(host_path, &source, &size, &stamp);
    if (*code != host_ok) return step_fail;
    std::vector<uint8_t>& data = call.data;
    try {
        if (data.size() < pack_report_bytes) data.resize(pack_report_bytes);
    } catch (const std::bad_alloc&) {
        *code = host_no_memory;
        return step_fail;
    }
    Volume* vol = &call.handle.volumes[call.volume];
    FileHandle fh;
    // a file of the name is replaced in its slot, else one is made
    FolderIndex* folder = pack_index(book, parent83);
    IndexedEntry* there = folder ? folder_index_find(*folder, final83.c_str()) : nullptr;
    const FatResult opened =
        !folder  ? fat_not_found
        : there ? file_replace_in(vol, folder, there, final83.c_str(), call.sector, &fh, stamp)
                : file_create_in(vol, folder, final83.c_str(), EntryKind::file, call.sector, &fh, stamp, long_name);
    if (opened != fat_ok) {
        *code = host_result(opened, HostOperation::create);
        return step_fail;
    }
    call.spots.back() = pack_spot(fh.dir_sector, fh.dir_slot);
    // The data is read and written in pieces with a report after each, so
    // that a stop asked for inside a large file acts at once.
    FatResult r = fat_ok;
    uint32_t done = 0;
    do {
        const uint32_t piece = size - done < pack_report_bytes ? size - done : pack_report_bytes;
        if (pf_source_read(&source, data.data(), piece) != pf_read_ok) {
            *code = host_read_error;
            return step_fail;
        }
        uint32_t written = 0;
        r = file_write(&fh, call.sector, data.data(), &written, piece);
        // a file that does not fit fails the whole call (or grows a new image):
        // nothing of the call is kept, so the part written needs no undoing
        if (written != piece) {
            if (call.size_counter != 0) return step_grow;
            *code = host_result(r == fat_ok ? fat_full : r, HostOperation::write);
            return step_fail;
        }
        done += piece;
        // An empty file owns no cluster, as file system checkers expect.
        if (r == fat_ok && size == 0) r = file_drop_clusters(&fh, call.sector);
        const bool go_on = progress_report(progress_of_thread(), name.host, int32_t(piece));
        if (r != fat_ok || !go_on) {
            *code = host_write_error;
            return step_fail;
        }
    } while (done < size);
    return step_done;
}

// Where the host tool asked for them, the path each name of the list got,
// as the listing shows it: each entry where the pass made or found it, then
// the image is walked as a listing walks it and each entry's path taken
// where it stands. Found before the commit, told only after it.
void pack_find_listed(PackCall& call) {
    call.listed.assign(call.spots.size(), std::string());
    if (!added_names_of_thread().callback) return;
    std::map<uint64_t, std::vector<size_t>> at;  // an entry's sector and slot -> the names it is
    for (size_t i = 0; i < call.spots.size(); ++i)
        if (call.spots[i] != pack_no_spot) at[call.spots[i]].push_back(i);
    call.handle.walk = ListingWalk{};
    ListItem item;
    while (walk_next(&call.handle, &item) == fat_ok && item.volume <= call.volume) {
        if (item.volume != call.volume || item.drive_only) continue;
        const auto it = at.find(pack_spot(item.entry_sector, item.entry_slot));
        if (it == at.end()) continue;
        for (size_t i : it->second) call.listed[i] = pf_utf16_to_utf8(host_name_from_image_wide(item.path));
    }
}

// Tell the host tool, where it asked, the path each name of the list got
// ("" for one the walk did not reach).
void pack_tell_names(const PackCall& call) {
    const AddedNames& heard = added_names_of_thread();
    if (!heard.callback) return;
    for (size_t i = 0; i < call.names.size() && i < call.listed.size(); ++i)
        heard.callback(heard.context, call.names[i].host, call.listed[i].c_str());
}

// Add every name of the list once; step_done, step_grow or step_fail.
PackStep pack_pass(PackCall& call, int32_t* code) {
    call.spots.clear();
    NameBook book;
    book.volume = &call.handle.volumes[call.volume];
    book.sector = call.sector;
    for (const PackName& name : call.names) {
        const std::string host_path = std::string(call.source_folder) + name.host;
        std::string image_path = call.prefix + name.image;
        std::string path83;
        size_t last_at = 0;
        if (image_path.size() > size_t(path_capacity - 1) || !pack_convert(book, image_path.c_str(), path83, &last_at)) {
            *code = host_cannot_create;
            return step_fail;
        }
        // the name as typed, when it is no plain 8.3 name and the volume speaks long names
        const std::string typed = call.long_names ? pack_last(image_path) : std::string();
        const char* long_name = call.long_names && !typed.empty() && typed[0] != dir_exact_mark &&
                                typed != pack_last(path83) ? typed.c_str() : nullptr;
        call.spots.push_back(pack_no_spot);
        const std::string parent83 = path83.substr(0, last_at);
        std::string final83 = path83.substr(last_at);
        if (!final83.empty() && final83.back() == '\\') {
            final83.pop_back();
            FolderIndex* folder = pack_index(book, parent83);
            uint32_t cluster = 0;
            const FatResult made =
                folder ? file_make_folder_in(&call.handle.volumes[call.volume], folder, final83.c_str(), call.sector,
                                             dos_stamp_from_unix(pf_now()), long_name, &cluster)
                       : fat_not_found;
            // a folder that is there already is gone into: its files are added to it
            if (made != fat_ok && made != fat_is_folder) {
                *code = host_result(made, HostOperation::create);
                return step_fail;
            }
            if (fat_cluster_in_range(book.volume, cluster)) book.folder_clusters.emplace(path83, cluster);
            if (const IndexedEntry* e = folder_index_find(*folder, final83.c_str()))
                call.spots.back() = pack_spot(e->sector, e->slot);
            continue;
        }
        if (!host_path_fits(host_path.c_str())) {
            *code = host_no_files;
            return step_fail;
        }
        PackStep step = pack_file(call, book, name, host_path.c_str(), parent83, final83, long_name, code);
        if (step != step_done) return step;
    }
    return step_done;
}

// Choose the volume and the inside prefix from the target folder; false
// when a hard-disk image is given no drive letter C to P.
bool pack_choose_volume(PackCall& call, const char* target) {
    if (!target) target = "";
    const char* rest = target;
    call.volume = 0;
    if (call.handle.image.kind == kind_hard_disk) {
        call.volume = archive_drive_index(target, &rest);
        if (call.volume < 0) return false;
    }
    call.prefix = *rest ? std::string(rest) + "\\" : std::string();
    return true;
}

// After a move: delete the host files of the list, then its folders,
// deepest first, where they are empty. A file that stays gives 17.
int32_t pack_remove_sources(const PackCall& call) {
    for (const PackName& name : call.names) {
        size_t len = std::strlen(name.image);
        if (len && name.image[len - 1] == '\\') continue;
        std::string path = std::string(call.source_folder) + name.host;
        if (!pf_delete_host_file(path.c_str())) return host_cannot_close;
    }
    for (auto it = call.names.rbegin(); it != call.names.rend(); ++it) {
        size_t len = std::strlen(it->image);
        if (!len || it->image[len - 1] != '\\') continue;
        std::string path = std::string(call.source_folder) + it->host;
        path.pop_back();
        pf_remove_dir(path.c_str());  // a folder that still holds files stays
    }
    return host_ok;
}

}  // namespace

// Pack local date and time into a FAT stamp: date in the high word, time in the low.
uint32_t dos_stamp_from_time(const struct tm* t) {
    return stamp_pack(StampFields{t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec});
}

// FAT stamp of a host time; 1 January 1980 when it lies before or cannot be converted.
uint32_t dos_stamp_from_unix(int64_t unix_time) {
    struct tm t {};
    if (!pf_local_time(unix_time, &t) || t.tm_year < 80) return stamp_1980;
    return dos_stamp_from_time(&t);
}

// PackFiles: add the list to the image, creating and growing a new image.
int32_t pack_files(const char* image_name, const char* target_folder, const char* source_folder,
                   const char* host_list, const char* image_list, int32_t flags, int32_t long_names) {
    if (!host_list || !*host_list) return host_no_files;
    if (!host_path_fits(image_name)) return host_bad_archive;
    auto call = std::make_unique<PackCall>();
    call->image_name = image_name;
    call->source_folder = source_folder;
    for (const char *h = host_list, *i = image_list; *h; h += std::strlen(h) + 1, i += std::strlen(i) + 1)
        call->names.push_back(PackName{h, i});

    archive_set_path(&call->handle, image_name);
    call->record.archive_name = const_cast<char*>(image_name);
    const ImageResult mounted = archive_open(&call->handle, &call->record, ArchiveAccess::change);
    if (mounted == image_in_use) return call->record.open_result;
    if (mounted == image_cannot_open) {
        // Only a missing file is made anew; one that exists but cannot be
        // opened is never replaced by a blank image.
        if (pf_exists(image_name)) return host_bad_archive;
        const int32_t r = pack_new_image(*call, 1);
        if (r != host_ok) return r;
    } else {
        const bool loaded = mounted == image_ok || mounted == image_no_volume;
        if (image_kind_is_dim(call->handle.image.kind) || (loaded && image_kind_is_read_only(call->handle.image.kind)))
            return pack_fail(*call, host_not_supported);
        if (mounted != image_ok) return call->record.open_result;
    }
    if (!pack_choose_volume(*call, target_folder)) return pack_fail(*call, host_not_supported);
    Volume* vol = archive_volume_to_change(&call->handle, call->volume);
    if (!vol) return pack_fail(*call, host_bad_data);
    // a drive cut short is read but never changed: its FAT may name what the file lacks
    if (image_volume_cut(call->handle.image, call->volume)) return pack_fail(*call, host_bad_data);
    // a replaced file's chain is freed only as far as no other entry names it
    vol->claims = &call->claims;
    call->long_names = long_names == pack_long_names_on ||
                       (long_names == pack_long_names_auto && (vol->fat_type == fat32 || dir_volume_has_long_names(vol)));

    for (;;) {
        int32_t code = host_ok;
        PackStep step = pack_pass(*call, &code);
        if (step == step_done) break;
        if (step == step_fail) return pack_fail(*call, code);
        image_release(call->handle.image);
        const int32_t r = pack_new_image(*call, call->size_counter + 1);
        if (r != host_ok) return r;
    }
    pack_find_listed(*call);
    const ImageResult saved = archive_commit(&call->handle);
    if (saved != image_ok) return host_result(saved);
    pack_tell_names(*call);
    if (flags & pack_flag_move) return pack_remove_sources(*call);
    return host_ok;
}
