// The two paths that the fuzz targets drive, shared with the regression
// tests of the unit suite so that a kept input runs exactly as it was found.
//
// An input is one selector byte followed by the image bytes. The selector
// picks the file name's ending (which decides MSA for files starting with
// two zero bytes, and is what CanYouHandleThisFile looks at) and a size the
// file is padded to with zero bytes, so that small inputs can stand for
// whole floppies and hard-disk images (their trailing zeros left out).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fat/walked.h"
#include "plugin/archive.h"
#include "plugin/delete.h"
#include "plugin/extract.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"
#include "plugin/listing.h"
#include "plugin/pack.h"
#include "plugin/progress.h"

namespace fuzz {

// Selector bits.
constexpr uint8_t sel_ending_mask = 0x03;   // .st .msa .dim .ahd
constexpr int sel_size_shift = 2;           // three bits: a padding class
constexpr uint8_t sel_size_mask = 0x07;
constexpr int sel_target_shift = 5;         // two bits: where PackFiles adds
constexpr uint8_t sel_target_mask = 0x03;
constexpr uint8_t sel_stop = 0x80;          // change path: the callback says stop once

// Padded sizes by class: 0 keeps the input's length; 1 to 5 are floppy
// layouts; 6 and 7 make hard-disk images (the larger one sparse on tmpfs).
constexpr int64_t padded_sizes[8] = {0, 368640, 737280, 819200, 901120, 1474560, 4194304, 67108864};
constexpr const char* endings[4] = {".st", ".msa", ".dim", ".ahd"};
constexpr uint8_t dim_ending = 2;
constexpr int64_t dim_header_size = 32;

// The files PackFiles adds: host names (folders end in '/'), their sizes.
struct HostItem {
    const char* name;
    size_t bytes;
};
constexpr HostItem host_items[] = {
    {"a.txt", 10}, {"Long file name.text", 1500}, {"dir/", 0}, {"dir/b.bin", 5000}, {"dir/sub/", 0}, {"dir/sub/c", 0},
};

// Remove one entry of the working folder (a callback of nftw).
inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A per-process working folder on a memory file system where there is one,
// removed with everything in it when the process ends.
inline const std::string& work_dir() {
    static std::string dir = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        // a new folder of its own: one named after the process could be an
        // earlier process's, left behind with its files when that one aborted
        std::string pattern = std::string(base) + "/tarnwick-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        const char* made = mkdtemp(name.data());
        return made ? std::string(made) : pattern;
    }();
    static const bool cleanup = [] {
        return std::atexit([] { nftw(dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS); }) == 0;
    }();
    (void)cleanup;
    return dir;
}

// Write `n` bytes to a new file; false when that failed.
inline bool write_bytes(const std::string& path, const uint8_t* data, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = n == 0 || std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

// Write the image part of an input to the work folder, padded as the selector
// says; its path, or empty when the input has no selector.
inline std::string write_image(const uint8_t* data, size_t size) {
    if (size < 1) return std::string();
    const uint8_t sel = data[0];
    std::string path = work_dir() + "/image" + endings[sel & sel_ending_mask];
    if (!write_bytes(path, data + 1, size - 1)) return std::string();
    int64_t pad = padded_sizes[(sel >> sel_size_shift) & sel_size_mask];
    // a DIM file's class counts its sector data; the header comes on top
    if (pad != 0 && (sel & sel_ending_mask) == dim_ending) pad += dim_header_size;
    if (pad > int64_t(size - 1) && truncate(path.c_str(), off_t(pad)) != 0) return std::string();
    return path;
}

// Stop with a report when the working folder holds anything but the host
// tree once the image is gone: a temporary file left beside the image, or a
// file written outside it, is a finding like a crash.
inline void check_nothing_left() {
    DIR* d = opendir(work_dir().c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == "src") continue;
        std::fprintf(stderr, "left in the working folder: %s\n", name.c_str());
        std::abort();
    }
    closedir(d);
}

// Most items a listing of the open image may have: every mounted volume's
// directory entries, and one placeholder for each drive shown.
inline uint64_t listing_bound(const Archive* h) {
    uint64_t bound = 0;
    for (int i = 0; i < partition_slots; ++i) bound += 1 + (h->mounted[i] ? volume_entry_capacity(&h->volumes[i]) : 0);
    return bound;
}

// One listed item: its path inside the image (backslashes) and whether it is a folder.
struct Listed {
    std::string path;
    bool folder;
};

// Open the image, list it, extract every item (when asked), close it.
inline std::vector<Listed> list_image(const std::string& path, bool extract) {
    std::vector<Listed> items;
    OpenArchiveData rec{};
    rec.archive_name = const_cast<char*>(path.c_str());
    Archive* h = open_archive(&rec);
    if (!h) return items;
    const uint64_t bound = listing_bound(h);
    const std::string out = work_dir() + "/out";
    HeaderData hd;
    while (read_header(h, &hd) == 0) {
        // the host form of the path is turned back into the inside one; a
        // folder's path ends in the separator
        std::string inside = host_name_to_image(hd.file_name);
        const bool folder = !inside.empty() && inside.back() == '\\';
        items.push_back(Listed{inside, folder});
        if (extract) process_file(h, op_extract, nullptr, out.c_str());
    }
    close_archive(h);
    unlink(out.c_str());
    if (items.size() > bound) {
        std::fprintf(stderr, "%zu items listed where the volumes hold %llu entries\n", items.size(),
                     static_cast<unsigned long long>(bound));
        std::abort();
    }
    return items;
}

// The first path: the whole listing and extraction, then the check by name.
inline void run_list_extract(const uint8_t* data, size_t size) {
    const std::string path = write_image(data, size);
    if (path.empty()) return;
    list_image(path, true);
    can_handle_file(path.c_str());
    unlink(path.c_str());
    check_nothing_left();
}

// Make the host tree that PackFiles adds (once per process).
inline const std::string& host_tree() {
    static std::string src = [] {
        std::string s = work_dir() + "/src";
        mkdir(s.c_str(), 0700);
        for (const HostItem& item : host_items) {
            std::string p = s + "/" + item.name;
            if (p.back() == '/') {
                mkdir(p.c_str(), 0700);
                continue;
            }
            std::vector<uint8_t> bytes(item.bytes);
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
            write_bytes(p, bytes.data(), bytes.size());
        }
        return s;
    }();
    return src;
}

// Calls of the progress callback left before it says stop; negative: never.
inline long& stop_countdown() {
    static long n = -1;
    return n;
}

// A progress callback that says stop when its countdown runs out.
inline int32_t WCX_API counting_progress(char*, int32_t) {
    long& n = stop_countdown();
    if (n < 0) return 1;
    return n-- == 0 ? 0 : 1;
}

// Delete list: every listed item not inside a folder listed before it,
// folders as whole trees. The listing goes depth first, so what a folder
// holds follows it directly: one look at the last folder taken suffices.
inline std::string delete_list(const std::vector<Listed>& items) {
    std::string list;
    std::string taken;
    for (const Listed& item : items) {
        if (!taken.empty() && item.path.compare(0, taken.size(), taken) == 0) continue;
        taken.clear();
        list += item.folder ? item.path + "*.*" : item.path;
        list.push_back('\0');
        if (item.folder) taken = item.path;
    }
    list.push_back('\0');
    return list;
}

// Where PackFiles adds, as the selector picks it from the listing.
inline std::string pack_target(const std::vector<Listed>& items, uint8_t sel, bool* none) {
    *none = false;
    const int choice = (sel >> sel_target_shift) & sel_target_mask;
    if (choice == 3) return "C";
    if (choice == 0 || items.empty()) {
        *none = true;
        return std::string();
    }
    const std::string& first = items.front().path;
    if (choice == 1) {
        if (first.size() >= 2 && first[1] == '\\') return first.substr(0, 1);
        *none = true;
        return std::string();
    }
    for (const Listed& item : items)
        if (item.folder) return item.path.substr(0, item.path.size() - 1);
    *none = true;
    return std::string();
}

// The second path: list, delete the listed items, add the host tree, list again.
inline void run_change(const uint8_t* data, size_t size) {
    const std::string path = write_image(data, size);
    if (path.empty()) return;
    const uint8_t sel = data[0];
    const std::string& src = host_tree();
    const std::vector<Listed> items = list_image(path, false);
    bool no_target = false;
    const std::string target = pack_target(items, sel, &no_target);

    progress_of_thread().narrow = (sel & sel_stop) ? counting_progress : nullptr;
    stop_countdown() = (sel & sel_stop) ? long(size % 5) : -1;
    if (!items.empty()) {
        const std::string list = delete_list(items);
        delete_files(path.c_str(), list.c_str());
    }

    std::string host_list, image_list;
    for (const HostItem& item : host_items) {
        std::string n = item.name;
        host_list += n;
        host_list.push_back('\0');
        for (char& c : n)
            if (c == '/') c = '\\';
        image_list += n;
        image_list.push_back('\0');
    }
    host_list.push_back('\0');
    image_list.push_back('\0');
    const std::string source = src + "/";
    pack_files(path.c_str(), no_target ? nullptr : target.c_str(), source.c_str(), host_list.c_str(),
               image_list.c_str(), 0);
    progress_of_thread().narrow = nullptr;

    list_image(path, true);
    unlink(path.c_str());
    check_nothing_left();
}

}  // namespace fuzz
