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
#include "tests/fixtures.h"

namespace fx {

using fixtures::Bytes;
using fixtures::finding_fats_differ;
using fixtures::finding_first_fat_used;
using fixtures::finding_free_count_unknown;
using fixtures::finding_lost_clusters;
using fixtures::fsck_findings;
using fixtures::fsck_findings_beyond;
using fixtures::pattern;
using fixtures::read_file;
using fixtures::run;
using fixtures::run_out;
using fixtures::TempDir;
using fixtures::write_file;
using fixtures::write_text;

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
    ASSERT_EQ(run("mkfs.fat -A" + extra + " -C '" + path + "' " + std::to_string(kib)), 0);
}

// Copy a host file into an image (optionally a partition at a byte offset).
inline void mcopy_in(const std::string& image, const std::string& host_file, const std::string& inside,
                     uint64_t offset = 0) {
    std::string img = offset ? image + "@@" + std::to_string(offset) : image;
    ASSERT_EQ(run("mcopy -i '" + img + "' '" + host_file + "' '::" + inside + "'"), 0) << inside;
}

// Make a folder in an image.
inline void mmd(const std::string& image, const std::string& inside, uint64_t offset = 0) {
    std::string img = offset ? image + "@@" + std::to_string(offset) : image;
    ASSERT_EQ(run("mmd -i '" + img + "' '::" + inside + "'"), 0) << inside;
}

// One partition of a hard-disk fixture.
struct PartSpec {
    uint32_t kib;                // size of the partition
    const char* mkfs_extra = "";  // further mkfs.fat options, e.g. "-F 12"
    bool atari = true;            // made with -A; false: as a PC makes it
};

// A hard-disk image with partitions made by mkfs.fat (-A unless a part says not), laid back to back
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
        run("rm -f '" + part + "'");
        EXPECT_EQ(run(std::string("mkfs.fat ") + (parts[i].atari ? "-A " : "") + parts[i].mkfs_extra + " -C '" + part + "' " + std::to_string(parts[i].kib)), 0);
        std::vector<uint8_t> bytes = read_file(part);
        run("rm -f '" + part + "'");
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
inline Archive* open_image(const std::string& path, OpenArchiveData* rec) {
    *rec = OpenArchiveData{};
    rec->archive_name = const_cast<char*>(path.c_str());
    return open_archive(rec);
}

// Open an image, read every header, close it; in *result the open's result,
// or the code that ended the listing early.
inline std::vector<Item> list_image(const std::string& path, int32_t* result = nullptr) {
    std::vector<Item> items;
    OpenArchiveData rec;
    Archive* h = open_image(path, &rec);
    if (result) *result = rec.open_result;
    if (!h) return items;
    HeaderData hd;
    int32_t rc;
    while ((rc = read_header(h, &hd)) == 0) items.push_back(Item{hd.file_name, hd.file_attributes, hd.file_time, hd.packed_size});
    // damage met by the walk ends the listing with its code
    if (result && rc != host_end_archive) *result = rc;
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

// Just the paths of a listing.
inline std::vector<std::string> paths_of(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.path);
    return out;
}

}  // namespace fx
