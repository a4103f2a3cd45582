// Fixtures for the host-operation tests: temporary folders, images made at
// run time with mkfs.fat -A and mtools, hard-disk images assembled from such
// partitions, and the listing as the host sees it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fat/bytes.h"
#include "platform/platform.h"
#include "plugin/archive.h"
#include "plugin/delete.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"
#include "plugin/listing.h"
#include "plugin/pack.h"

namespace fx {

// Run a shell command with mtools' geometry check off; its exit status.
inline int sh(const std::string& cmd) {
    std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + cmd + " >/dev/null 2>&1";
    return std::system(full.c_str());
}

// Run a shell command and return what it printed.
inline std::string sh_out(const std::string& cmd) {
    std::string full = "MTOOLS_SKIP_CHECK=1 " + cmd + " 2>/dev/null";
    std::string out;
    FILE* p = popen(full.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// A temporary folder removed with everything in it at the end of a test.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/tarnwick-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { sh("rm -rf '" + path + "'"); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Deterministic bytes of a given length.
inline std::vector<uint8_t> pattern(size_t n, unsigned seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

// An inside name (backslashes) in the form the host sees on this platform.
inline std::string host(const std::string& inside) {
    std::string s(inside);
    if (pf_unix_names)
        for (char& c : s)
            if (c == '\\') c = '/';
    return s;
}

// A blank 720 KB Atari floppy made by mkfs.fat.
inline void make_floppy(const std::string& path, int kib = 720) {
    std::string extra = kib > 720 ? " -r 112" : "";
    ASSERT_EQ(sh("mkfs.fat -A" + extra + " -C '" + path + "' " + std::to_string(kib)), 0);
}

// Copy a host file into an image (optionally a partition at a byte offset).
inline void mcopy_in(const std::string& image, const std::string& host_file, const std::string& inside,
                     uint64_t offset = 0) {
    std::string img = offset ? image + "@@" + std::to_string(offset) : image;
    ASSERT_EQ(sh("mcopy -i '" + img + "' '" + host_file + "' '::" + inside + "'"), 0) << inside;
}

// Make a folder in an image.
inline void mmd(const std::string& image, const std::string& inside, uint64_t offset = 0) {
    std::string img = offset ? image + "@@" + std::to_string(offset) : image;
    ASSERT_EQ(sh("mmd -i '" + img + "' '::" + inside + "'"), 0) << inside;
}

// One partition of a hard-disk fixture.
struct PartSpec {
    uint32_t kib;                // size of the partition
    const char* mkfs_extra = "";  // further mkfs.fat options, e.g. "-F 12"
};

// A hard-disk image with partitions made by mkfs.fat -A, laid back to back
// from sector 2, and a root sector whose entries 0.. describe them. Returns
// the first sector of each partition.
inline std::vector<uint32_t> make_hard_disk(const std::string& path, const std::vector<PartSpec>& parts,
                                            uint32_t tail_sectors = 64) {
    std::vector<uint32_t> starts;
    uint32_t next = 2;
    std::vector<uint8_t> disk(512 * 2, 0);
    for (size_t i = 0; i < parts.size(); ++i) {
        uint32_t sectors = parts[i].kib * 2;
        starts.push_back(next);
        std::string part = path + ".part";
        sh("rm -f '" + part + "'");
        EXPECT_EQ(sh(std::string("mkfs.fat -A ") + parts[i].mkfs_extra + " -C '" + part + "' " + std::to_string(parts[i].kib)), 0);
        std::vector<uint8_t> bytes = read_file(part);
        sh("rm -f '" + part + "'");
        disk.resize(size_t(next) * 512, 0);
        disk.insert(disk.end(), bytes.begin(), bytes.end());
        uint8_t* e = disk.data() + (i < 4 ? 0x1C6 + 12 * i : 0x156 + 12 * (i - 4));
        e[0] = 1;
        std::memcpy(e + 1, sectors >= 32768 ? "BGM" : "GEM", 3);
        st_be32(e + 4, next);
        st_be32(e + 8, sectors);
        next += sectors;
    }
    disk.resize(size_t(next + tail_sectors) * 512, 0);
    if (disk.size() <= 2949120) disk.resize(2949120 + 512 * 16, 0);
    write_file(path, disk);
    return starts;
}

// A DIM file holding every sector of a 720 KB raw image (80 tracks, 2 sides,
// 9 sectors): the 32-byte header, then the sectors.
inline std::vector<uint8_t> dim_from_raw(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> dim(32, 0);
    dim[0] = dim[1] = 0x42;
    dim[2] = 1;   // the header's layout words count
    dim[6] = 1;   // sides - 1
    dim[8] = 9;   // sectors per track
    dim[12] = 79; // last track
    dim.insert(dim.end(), raw.begin(), raw.end());
    return dim;
}

// One listed item as ReadHeader reports it.
struct Item {
    std::string path;
    int32_t attributes;
    int32_t time;
    int32_t size;
};

// OpenArchive on an image path with a fresh record.
inline ArchiveHandle* open_image(const std::string& path, OpenArchiveData* rec) {
    *rec = OpenArchiveData{};
    rec->archive_name = const_cast<char*>(path.c_str());
    return open_archive(rec);
}

// Open an image, read every header, close it; open_result in *result.
inline std::vector<Item> list_image(const std::string& path, int32_t* result = nullptr) {
    std::vector<Item> items;
    OpenArchiveData rec;
    ArchiveHandle* h = open_image(path, &rec);
    if (result) *result = rec.open_result;
    if (!h) return items;
    HeaderData hd;
    while (read_header(h, &hd) == 0) items.push_back(Item{hd.file_name, hd.file_attributes, hd.file_time, hd.packed_size});
    close_archive(h);
    return items;
}

// A double-zero-terminated list of names.
inline std::string name_list(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) {
        s += n;
        s.push_back('\0');
    }
    s.push_back('\0');
    return s;
}

// PackFiles as the export calls it: names in the host's form.
inline int32_t pack(const std::string& image, const char* target, const std::string& source_folder,
                    const std::vector<std::string>& names, int32_t flags = 0) {
    std::string list = name_list(names);
    std::string images = host_list_to_image(list.c_str());
    std::string target_inside = target ? host_name_to_image(target) : std::string();
    std::string src = source_folder + pf_host_separator;
    return pack_files(image.c_str(), target ? target_inside.c_str() : nullptr, src.c_str(), list.c_str(),
                      images.c_str(), flags);
}

// DeleteFiles as the export calls it: items in the host's form.
inline int32_t remove(const std::string& image, const std::vector<std::string>& items) {
    std::string list = name_list(items);
    std::string inside = host_list_to_image(list.c_str());
    return delete_files(image.c_str(), inside.c_str());
}

// Names in a host folder.
inline std::set<std::string> folder_names(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    closedir(d);
    return names;
}

// What fsck.fat -n finds wrong with an image (or one of its partitions),
// one line per finding; empty when the volume is clean. The remark about the
// boot-sector label is left out: Atari boot sectors carry no label field.
inline std::string fsck_findings(const std::string& image, uint64_t first_sector = 0, uint64_t sectors = 0) {
    std::string target = image;
    if (sectors) {
        target = image + ".part";
        sh("dd if='" + image + "' of='" + target + "' bs=512 skip=" + std::to_string(first_sector) +
           " count=" + std::to_string(sectors));
    }
    // Partitions are checked the Atari way (16-bit entries, as their drivers
    // use them); floppies by their cluster count, which gives 12 bits.
    std::string out = sh_out(std::string("fsck.fat ") + (sectors ? "-A " : "") + "-n '" + target + "' 2>&1");
    if (sectors) sh("rm -f '" + target + "'");
    std::string findings;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find("stored in boot sector is not valid") != std::string::npos ||
            line.find("Auto-removing label") != std::string::npos || line == "Leaving filesystem unchanged." ||
            line.rfind(target + ":", 0) == 0)
            continue;
        findings += line + "\n";
    }
    return findings;
}

// Just the paths of a listing.
inline std::vector<std::string> paths_of(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.path);
    return out;
}

}  // namespace fx
