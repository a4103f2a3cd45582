// Hostile folder graphs: folder entries are pointers, and damage (or a
// crafted image) can make many of them name one folder. Listing, extracting
// and deleting must stay within what the volume holds, leave the image alone
// where they only read, and never free a chain that another entry names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/extract.h"
#include "plugin_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 720 KB volume from mkfs.fat -A, edited byte by byte: one reserved
// sector, FATs at sectors 1-3 and 4-6, a root folder of 112 entries at
// sectors 7-13, clusters of two sectors from sector 14 (713 of them). As a
// floppy its FAT has 12-bit entries; as a hard-disk partition (`wide`) it is
// read with 16-bit ones, as is every partition whose boot sector states no
// width and whose FAT has room for them.
struct Graph {
    Bytes img;
    bool wide;
    std::map<uint32_t, int> used_slots;  // folder cluster (0: root) -> next free slot
    static constexpr uint32_t clusters = 713;
    static constexpr uint32_t capacity = 112 + clusters * 32;

    Graph(const std::string& path, bool wide_entries) : wide(wide_entries) {
        fx::make_floppy(path);
        img = fx::read_file(path);
        if (wide) fat_set(1, 0xFFFF);
    }
    static uint32_t cluster_offset(uint32_t n) { return (14 + (n - 2) * 2) * 512; }
    uint32_t end() const { return wide ? 0xFFFF : 0xFFF; }
    void fat_set(uint32_t n, uint32_t v) {
        for (uint32_t fat : {512u, 4u * 512u}) {
            if (wide) {
                st_le16(img.data() + fat + n * 2, uint16_t(v));
                continue;
            }
            uint8_t* p = img.data() + fat + n + n / 2;
            if (n & 1) {
                p[0] = uint8_t((p[0] & 0x0F) | ((v & 0x0F) << 4));
                p[1] = uint8_t(v >> 4);
            } else {
                p[0] = uint8_t(v);
                p[1] = uint8_t((p[1] & 0xF0) | ((v >> 8) & 0x0F));
            }
        }
    }
    // Put an entry into the folder at `folder` (0: the root).
    void entry(uint32_t folder, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size = 0) {
        int& slot = used_slots[folder];
        uint8_t* e = img.data() + (folder == 0 ? 7 * 512 : cluster_offset(folder)) + slot++ * 32;
        std::memcpy(e, name11, 11);
        e[11] = attr;
        st_le16(e + 22, 0x6000);
        st_le16(e + 24, 0x5A21);
        st_le16(e + 26, uint16_t(cluster));
        st_le32(e + 28, size);
    }
    // A folder of one cluster with its "." and "..".
    void folder(uint32_t cluster, uint32_t parent) {
        fat_set(cluster, end());
        entry(cluster, ".          ", 0x10, cluster);
        entry(cluster, "..         ", 0x10, parent);
    }
    // A file's data: `count` clusters from `first`, filled with a pattern.
    Bytes data(uint32_t first, uint32_t count, uint32_t size) {
        Bytes bytes = fx::pattern(size, first);
        for (uint32_t i = 0; i < count; ++i) {
            fat_set(first + i, i + 1 == count ? end() : first + i + 1);
            size_t at = i * 1024;
            size_t n = std::min<size_t>(1024, size - std::min<size_t>(size, at));
            std::memcpy(img.data() + cluster_offset(first + i), bytes.data() + at, n);
        }
        return bytes;
    }
};

// One hostile graph: how it is made, files that must extract as given, and a
// deletion after which a file named from elsewhere must still be whole.
struct Case {
    const char* what;
    std::function<void(Graph&, std::map<std::string, Bytes>&)> build;
    std::vector<std::string> delete_items;   // inside names; folders end in "\*.*"
    std::vector<std::string> survivors;      // files that stay, byte for byte
    std::vector<std::string> gone = {};      // files listed in a deleted folder, by another path
};

// Fan-out through shared clusters: the root holds `wide` folder entries that
// all name cluster 2, cluster 2 holds `wide` that name cluster 3, and so on
// `deep` levels down; the last folder holds a file. Walked path by path this
// spells wide^deep paths.
void fan_out(Graph& g, std::map<std::string, Bytes>& files, int wide, int deep) {
    for (int level = 0; level < deep; ++level) {
        const uint32_t folder = level == 0 ? 0 : uint32_t(level + 1);
        const uint32_t inner = uint32_t(level + 2);
        g.folder(inner, folder);
        for (int i = 0; i < wide; ++i) {
            char name[12];
            std::snprintf(name, sizeof name, "D%02d        ", i);
            g.entry(folder, name, 0x10, inner);
        }
    }
    const uint32_t last = uint32_t(deep + 1);
    std::string path;
    for (int level = 0; level < deep; ++level) path += "D00\\";
    files[path + "LEAF.BIN"] = g.data(100, 2, 1500);
    g.entry(last, "LEAF    BIN", 0x20, 100, 1500);
}

const Case cases[] = {
    {"fan-out 30 wide and 10 deep through shared clusters",
     [](Graph& g, std::map<std::string, Bytes>& f) { fan_out(g, f, 30, 10); },
     {"D07\\*.*"},
     {"D00\\D00\\D00\\D00\\D00\\D00\\D00\\D00\\D00\\D00\\LEAF.BIN"}},
    {"two entries naming one folder",
     [](Graph& g, std::map<std::string, Bytes>& f) {
         g.folder(2, 0);
         g.entry(0, "A          ", 0x10, 2);
         g.entry(0, "B          ", 0x10, 2);
         f["A\\F1.BIN"] = g.data(10, 3, 2500);
         g.entry(2, "F1      BIN", 0x20, 10, 2500);
     },
     {"B\\*.*"},
     {"A\\F1.BIN"}},
    {"a folder named from two parents",
     [](Graph& g, std::map<std::string, Bytes>& f) {
         g.folder(2, 0);
         g.folder(3, 0);
         g.folder(4, 2);
         g.entry(0, "P1         ", 0x10, 2);
         g.entry(0, "P2         ", 0x10, 3);
         g.entry(2, "SUB        ", 0x10, 4);
         g.entry(3, "SUB        ", 0x10, 4);
         f["P1\\SUB\\DATA.BIN"] = g.data(20, 2, 2000);
         g.entry(4, "DATA    BIN", 0x20, 20, 2000);
         f["P2\\OWN.BIN"] = g.data(30, 1, 700);
         g.entry(3, "OWN     BIN", 0x20, 30, 700);
     },
     {"P2\\*.*"},
     {"P1\\SUB\\DATA.BIN"}},
    {"a chain of folders ending in a shared file",
     [](Graph& g, std::map<std::string, Bytes>& f) {
         g.folder(2, 0);
         g.folder(3, 2);
         g.folder(4, 3);
         g.entry(0, "D1         ", 0x10, 2);
         g.entry(2, "D2         ", 0x10, 3);
         g.entry(3, "D3         ", 0x10, 4);
         f["D1\\D2\\D3\\X.BIN"] = g.data(40, 3, 3000);
         g.entry(4, "X       BIN", 0x20, 40, 3000);
         f["Y.BIN"] = f["D1\\D2\\D3\\X.BIN"];
         g.entry(0, "Y       BIN", 0x20, 40, 3000);
     },
     {"D1\\*.*"},
     {"Y.BIN"}},
    {"a folder naming its own parent",
     [](Graph& g, std::map<std::string, Bytes>& f) {
         g.folder(2, 0);
         g.folder(3, 2);
         g.entry(0, "TOP        ", 0x10, 2);
         g.entry(2, "MID        ", 0x10, 3);
         g.entry(3, "BACK       ", 0x10, 2);
         f["TOP\\MID\\Z.BIN"] = g.data(50, 1, 100);
         g.entry(3, "Z       BIN", 0x20, 50, 100);
     },
     {"TOP\\MID\\BACK\\*.*"},
     {"TOP\\MID\\Z.BIN"}},
    // A's chain runs on into B's one cluster (A's first is full, of deleted
    // entries, so a walk goes on): A lists IN.BIN, B's entry leads to a
    // cluster walked already, and deleting A's tree takes IN.BIN from B as
    // well, while B's cluster stays B's
    {"a folder whose chain runs into another folder",
     [](Graph& g, std::map<std::string, Bytes>& f) {
         g.folder(2, 0);
         g.folder(3, 0);
         g.fat_set(2, 3);
         g.entry(0, "A          ", 0x10, 2);
         g.entry(0, "B          ", 0x10, 3);
         f["A\\OWN.BIN"] = g.data(60, 1, 900);
         g.entry(2, "OWN     BIN", 0x20, 60, 900);
         while (g.used_slots[2] < 32) g.entry(2, "\xE5" "GONE   BIN", 0x20, 0);
         f["A\\IN.BIN"] = g.data(70, 2, 1800);
         g.entry(3, "IN      BIN", 0x20, 70, 1800);
         f["KEEP.BIN"] = g.data(80, 1, 300);
         g.entry(0, "KEEP    BIN", 0x20, 80, 300);
     },
     {"A\\*.*"},
     {"KEEP.BIN"},
     {"B\\IN.BIN"}},
};

// Where a graph is put: a floppy image, or the one partition of a hard disk,
// whose changes are held back and written in order at the end of a call.
struct Medium {
    const char* what;
    bool hard_disk;
};
constexpr Medium media[] = {{"floppy", false}, {"hard-disk partition", true}};

// A graph's volume on its medium: the image file, the partition's first
// sector (0: a floppy) and the drive that prefixes every inside path.
struct Placed {
    std::string image;
    uint32_t start = 0;
    std::string drive;

    // An inside path of the volume as the image names it.
    std::string at(const std::string& path) const { return drive + path; }
    // fsck.fat -n's findings on the volume.
    std::string findings() const { return start ? fx::fsck_findings(image, start, 1440) : fx::fsck_findings(image); }
};

// Lines fsck.fat -n reports.
size_t finding_count(const Placed& placed) {
    const std::string f = placed.findings();
    return size_t(std::count(f.begin(), f.end(), '\n'));
}

// Write the graph's volume onto its medium.
Placed place(const Graph& g, const Medium& m, const fx::TempDir& dir) {
    Placed placed;
    if (!m.hard_disk) {
        placed.image = dir / "g.st";
        fx::write_file(placed.image, g.img);
        return placed;
    }
    placed.image = dir / "g.ahd";
    placed.start = fx::make_hard_disk(placed.image, {{720}})[0];
    Bytes disk = fx::read_file(placed.image);
    std::copy(g.img.begin(), g.img.end(), disk.begin() + size_t(placed.start) * 512);
    fx::write_file(placed.image, disk);
    placed.drive = "C\\";
    return placed;
}

// Open the image, read every header and extract every file into `dest`;
// the inside paths listed, and what each file gave.
std::vector<std::string> list_and_extract(const std::string& image, const std::string& dest,
                                          std::map<std::string, Bytes>* extracted) {
    std::vector<std::string> paths;
    OpenArchiveData rec;
    Archive* h = fx::open_image(image, &rec);
    EXPECT_NE(h, nullptr) << "open result " << rec.open_result;
    if (!h) return paths;
    HeaderData hd;
    int n = 0;
    while (read_header(h, &hd) == 0) {
        const std::string inside = host_name_to_image(hd.file_name);
        paths.push_back(inside);
        if (hd.file_attributes & 0x10 || (!inside.empty() && inside.back() == '\\')) {
            process_file(h, op_skip, nullptr, nullptr);
            continue;
        }
        const std::string out = dest + "/" + std::to_string(n++);
        EXPECT_EQ(process_file(h, op_extract, nullptr, out.c_str()), 0) << inside;
        (*extracted)[inside] = fx::read_file(out);
    }
    close_archive(h);
    return paths;
}

// One case through listing, extraction and deletion; a failed assertion
// ends this case only.
void check_graph(const Case& c, const Medium& m) {
    fx::TempDir dir;
    Graph g(dir / "blank.st", m.hard_disk);
    std::map<std::string, Bytes> built;
    c.build(g, built);
    const Placed placed = place(g, m, dir);
    const std::string& image = placed.image;
    std::map<std::string, Bytes> files;
    for (const auto& [path, bytes] : built) files[placed.at(path)] = bytes;
    const Bytes pristine = fx::read_file(image);

    // every folder cluster walked once: no more items than entries
    std::map<std::string, Bytes> extracted;
    const std::vector<std::string> paths = list_and_extract(image, dir.path, &extracted);
    EXPECT_LE(paths.size(), Graph::capacity);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size()) << "a path listed twice";
    for (const auto& [path, bytes] : files) {
        ASSERT_TRUE(extracted.count(path)) << path << " not listed";
        EXPECT_EQ(extracted[path], bytes) << path;
    }
    EXPECT_EQ(fx::read_file(image), pristine) << "listing and extraction changed the image";
    EXPECT_EQ(can_handle_file(image.c_str()), 1);

    // a deletion through one of the sharers keeps what the other names
    const size_t before = finding_count(placed);
    std::vector<std::string> host_items;
    for (const std::string& item : c.delete_items) host_items.push_back(fx::host(placed.at(item)));
    EXPECT_EQ(fx::remove(image, host_items), 0);
    EXPECT_LE(finding_count(placed), before) << placed.findings();
    std::map<std::string, Bytes> after;
    list_and_extract(image, dir.path, &after);
    for (const std::string& survivor : c.survivors) {
        const std::string path = placed.at(survivor);
        ASSERT_TRUE(after.count(path)) << path << " gone after deleting " << c.delete_items[0];
        EXPECT_EQ(after[path], files[path]) << path;
    }
    for (const std::string& item : c.gone)
        EXPECT_FALSE(after.count(placed.at(item))) << item << " still listed after deleting " << c.delete_items[0];

    // then everything, as a file manager's select-all and delete does
    std::vector<std::string> all;
    std::vector<std::string> folders;
    for (const std::string& p : list_and_extract(image, dir.path, &after)) {
        if (p == placed.drive) continue;
        bool inside = false;
        for (const std::string& f : folders) inside = inside || p.compare(0, f.size(), f) == 0;
        if (inside) continue;
        const bool folder = p.back() == '\\';
        all.push_back(fx::host(folder ? p + "*.*" : p));
        if (folder) folders.push_back(p);
    }
    EXPECT_EQ(fx::remove(image, all), 0);
    EXPECT_LE(finding_count(placed), before) << placed.findings();
    EXPECT_TRUE(fx::list_image(image).size() <= 1) << "an empty volume shows at most its placeholder or drive";
}

TEST(FolderGraphs, ListedExtractedAndDeletedWithinWhatTheVolumeHolds) {
    for (const Medium& m : media)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on a " + m.what);
            check_graph(c, m);
        }
}

}  // namespace

TEST(FolderGraphs, ReplacingOneOfTwoFilesThatShareAChainKeepsTheOther) {
    fx::TempDir dir;
    const std::string image = dir / "g.st";
    Graph g(image, false);
    std::map<std::string, Bytes> files;
    cases[3].build(g, files);  // D1\D2\D3\X.BIN and Y.BIN share one chain
    fx::write_file(image, g.img);
    const Placed placed{image, 0, ""};
    const size_t before = finding_count(placed);
    const std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    const Bytes fresh = fx::pattern(5000, 99);
    fx::write_file(src + "/Y.BIN", fresh);
    ASSERT_EQ(fx::pack(image, nullptr, src, {"Y.BIN"}), 0);
    std::map<std::string, Bytes> after;
    list_and_extract(image, dir.path, &after);
    EXPECT_EQ(after["Y.BIN"], fresh);
    EXPECT_EQ(after["D1\\D2\\D3\\X.BIN"], files["D1\\D2\\D3\\X.BIN"]) << "the other sharer lost its data";
    EXPECT_LE(finding_count(placed), before) << placed.findings();
}
