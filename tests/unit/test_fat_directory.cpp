// Folders: resolving paths, handing out entries in both modes with every
// result code, name packing, cluster chains with their end marks, damaged
// chains that must end the walk, and real volumes made by mkfs.fat and mtools.
#include <gtest/gtest.h>

#include "tests/case_names.h"

#include <filesystem>
#include <string>
#include <vector>

#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat_fixtures.h"

using namespace fat_test;

namespace {

// The names (11 bytes, byte 0 as handed out) and results of a whole walk,
// stopping at the first non-zero result or after `limit` entries.
struct Walk {
    std::vector<std::string> names;
    int32_t end = 0;
};

Walk walk(Volume* v, DirCursor* cur, size_t limit = 100000) {
    Walk w;
    DirEntry e;
    while (w.names.size() < limit) {
        const int32_t r = dir_next(v, cur, &e);
        if (r != 0) {
            w.end = r;
            break;
        }
        w.names.emplace_back(reinterpret_cast<const char*>(e.bytes), 11);
    }
    return w;
}

// Name of the i-th generated file, 11 bytes.
std::string file_name(int i) {
    char n[12];
    std::snprintf(n, sizeof n, "F%03d    TXT", i);
    return n;
}

// A floppy whose root holds GAMES (cluster 2, holding X, a folder at cluster 3)
// and README.TXT; GAMES\X holds INNER.TXT.
Floppy nested() {
    Floppy f;
    f.put(Floppy::root_at, 0, "GAMES      ", attr_folder, 2);
    f.put(Floppy::root_at, 1, "README  TXT", 0, 4, 10);
    f.put(Floppy::cluster_sector(2), 0, ".          ", attr_folder, 2);
    f.put(Floppy::cluster_sector(2), 1, "..         ", attr_folder, 0);
    f.put(Floppy::cluster_sector(2), 2, "X          ", attr_folder, 3);
    f.put(Floppy::cluster_sector(3), 0, "INNER   TXT", 0, 5, 1);
    for (uint32_t n : {2u, 3u, 4u, 5u}) f.fat(n, 0xFFF);
    return f;
}

TEST(DirOpenRoot, EmptyPathAndOneBackslashNameTheRoot) {
    ImageGuard guard;
    Floppy f = nested();
    Volume v = f.hold();
    for (const char* path : {"", "\\"}) {
        uint8_t buf[512];
        DirCursor cur{};
        cur.buffer = buf;
        cur.flags = 0xFF;
        ASSERT_EQ(dir_open(&v, path, &cur), 0) << path;
        EXPECT_EQ(cur.cluster, 0u);
        EXPECT_EQ(cur.sector, 0u);
        EXPECT_EQ(cur.entry, 0);
        EXPECT_EQ(cur.flags, 0);
        EXPECT_EQ(0, std::memcmp(buf, f.img.data() + Floppy::root_at * 512, 512));
    }
}

struct PathCase {
    const char* path;
    int32_t result;
    uint32_t cluster;  // where the cursor rests on success
};

const PathCase path_cases[] = {
    {"games", 0, 2},
    {"GAMES", 0, 2},
    {"GAMES\\", 0, 2},
    {"\\\\GAMES", 0, 2},
    {"GAMES\\X", 0, 3},
    {"games\\x\\", 0, 3},
    {"GAMES\\MISSING", 3, 0},
    {"README.TXT", 3, 0},
    {"GAMES\\\\X", 3, 0},
    {"\\\\", 3, 0},
    {"GAMES\\.", 3, 0},
    {"GAMES\\..", 3, 0},
    {"GAMES\\X\\INNER.TXT", 3, 0},
    {"NOPE", 3, 0},
};

class DirOpenPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DirOpenPath, ResolvesFoldersOnly) {
    ImageGuard guard;
    Floppy f = nested();
    Volume v = f.hold();
    uint8_t buf[512];
    DirCursor cur{};
    cur.buffer = buf;
    const PathCase& c = GetParam();
    ASSERT_EQ(dir_open(&v, c.path, &cur), c.result);
    if (c.result != 0) return;
    EXPECT_EQ(cur.cluster, c.cluster);
    EXPECT_EQ(cur.sector, 0u);
    EXPECT_EQ(cur.entry, 0);
    EXPECT_EQ(0, std::memcmp(buf, f.img.data() + Floppy::cluster_sector(c.cluster) * 512, 512));
}

INSTANTIATE_TEST_SUITE_P(Paths, DirOpenPath, ::testing::ValuesIn(path_cases),
                         fixtures::case_name(&PathCase::path));

TEST(DirPackName, UpperCasesAndRestartsTheExtensionAtEveryDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"LONGFOLDERNAME", "LONGFOLDERN"}, {"A.B.Z", "A       Z  "}, {"readme.txt", "README  TXT"},
        {"X.Y.Z", "X       Z  "},           {"LONGERNAME", "LONGERNAME "}, {"ab\\cd", "AB         "},
        {".", "           "},               {"..", "           "},          {"abc.defgh", "ABC     DEF"},
        {"\xE9t\xE9", "\xE9T\xE9        "},
    };
    for (const auto& [in, out] : cases) {
        uint8_t packed[11];
        dir_pack_name(in, packed);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packed), 11), out) << in;
    }
}

TEST(DirNext, FullRootHandsOutEveryEntryThenEndsInBothModes) {
    ImageGuard guard;
    Floppy f;
    for (int i = 0; i < 112; ++i) f.put(Floppy::root_at + i / 16, i % 16, file_name(i).c_str(), 0, 0);
    Volume v = f.hold();
    for (uint8_t flags : {uint8_t(0), dir_flag_allocate}) {
        uint8_t buf[512];
        DirCursor cur{};
        cur.buffer = buf;
        ASSERT_EQ(dir_open(&v, "", &cur), 0);
        cur.flags = flags;
        const Walk w = walk(&v, &cur);
        EXPECT_EQ(w.names.size(), 112u);
        EXPECT_EQ(w.end, fat_end);
        EXPECT_EQ(w.names.back(), file_name(111));
    }
}

TEST(DirNext, SlotMarksInBothModes) {
    ImageGuard guard;
    Floppy f;
    f.put(Floppy::root_at, 0, "DELETED TXT", 0, 0);
    f.entry(Floppy::root_at, 0)[0] = 0xE5;
    f.put(Floppy::root_at, 1, "\x05SCAPED TXT", 0, 0);
    f.put(Floppy::root_at, 2, "Ala\0b\0c\0d\0e", attr_long_name, 0);
    f.put(Floppy::root_at, 3, "LIVE    TXT", 0, 0);
    Volume v = f.hold();
    uint8_t buf[512];
    DirCursor cur{};
    cur.buffer = buf;
    DirEntry e;

    ASSERT_EQ(dir_open(&v, "", &cur), 0);
    ASSERT_EQ(dir_next(&v, &cur, &e), 0);  // deleted: byte 0 cleared, cursor moves on
    EXPECT_EQ(e.bytes[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e.bytes) + 1, 10), "ELETED TXT");
    ASSERT_EQ(dir_next(&v, &cur, &e), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e.bytes), 11), "\xE5SCAPED TXT");
    ASSERT_EQ(dir_next(&v, &cur, &e), 0);  // long-name piece: byte 0 cleared, the rest kept
    EXPECT_EQ(e.bytes[0], 0);
    EXPECT_EQ(e.bytes[1], 'l');
    EXPECT_EQ(e.bytes[11], attr_long_name);
    ASSERT_EQ(dir_next(&v, &cur, &e), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e.bytes), 11), "LIVE    TXT");
    EXPECT_EQ(dir_next(&v, &cur, &e), fat_end);  // the 0x00 slot
    EXPECT_EQ(cur.entry, 4);
    EXPECT_EQ(dir_next(&v, &cur, &e), fat_end);  // and the cursor rests on it

    ASSERT_EQ(dir_open(&v, "", &cur), 0);
    cur.flags = dir_flag_allocate;
    ASSERT_EQ(dir_next(&v, &cur, &e), 0);  // deleted slot: the cursor rests on it
    EXPECT_EQ(e.bytes[0], 0);
    EXPECT_EQ(cur.entry, 0);
    ASSERT_EQ(dir_next(&v, &cur, &e), 0);
    EXPECT_EQ(cur.entry, 0);
    cur.entry = 2;  // the long-name piece is passed in allocation mode too
    ASSERT_EQ(dir_next(&v, &cur, &e), 0);
    EXPECT_EQ(e.bytes[0], 0);
    EXPECT_EQ(cur.entry, 3);
    ASSERT_EQ(dir_next(&v, &cur, &e), 0);
    ASSERT_EQ(dir_next(&v, &cur, &e), 0);  // the free slot is handed out, cursor stays
    EXPECT_EQ(e.bytes[0], 0);
    EXPECT_EQ(cur.entry, 4);
}

// A floppy whose root holds SUB, a folder of two clusters (2 then 3) with
// every slot in use; FAT entry 3 holds `end`.
Floppy full_subfolder(uint32_t end) {
    Floppy f;
    f.put(Floppy::root_at, 0, "SUB        ", attr_folder, 2);
    for (int i = 0; i < 64; ++i) {
        const uint32_t cluster = i < 32 ? 2 : 3;
        f.put(Floppy::cluster_sector(cluster) + (i % 32) / 16, i % 16, file_name(i).c_str(), 0, 0);
    }
    f.fat(2, 3);
    f.fat(3, end);
    return f;
}

TEST(DirNext, ChainEndEndsTheFolderWithTheCursorOnTheLastCluster) {
    for (uint32_t end : {0xFFFu, 0xFF8u, 0xFF7u}) {
        ImageGuard guard;
        Floppy f = full_subfolder(end);
        Volume v = f.hold();
        for (uint8_t flags : {uint8_t(0), dir_flag_allocate}) {
            uint8_t buf[512];
            DirCursor cur{};
            cur.buffer = buf;
            ASSERT_EQ(dir_open(&v, "SUB", &cur), 0);
            cur.flags = flags;
            const Walk w = walk(&v, &cur);
            EXPECT_EQ(w.names.size(), 64u) << end;
            EXPECT_EQ(w.names[40], file_name(40));
            EXPECT_EQ(w.end, flags ? fat_chain_full : fat_end) << end;
            EXPECT_EQ(cur.cluster, 3u);
            EXPECT_EQ(cur.sector, 0u);
            EXPECT_EQ(cur.entry, 0);
        }
    }
}

TEST(DirNext, DamagedChainsEndTheWalkWithAFailure) {
    struct Case {
        const char* what;
        uint32_t link;  // FAT entry of cluster 3 (the second of SUB's clusters)
    };
    const Case cases[] = {
        {"loop back to the first cluster", 2},
        {"loop onto itself", 3},
        {"free entry inside the chain", 0},
        {"reserved entry 1", 1},
        {"link beyond the last cluster", 0xFF0},
    };
    for (const Case& c : cases) {
        ImageGuard guard;
        Floppy f = full_subfolder(c.link);
        // the root's later entries must never be handed out as SUB's
        f.put(Floppy::root_at, 1, "ROOTFILETXT", 0, 0);
        Volume v = f.hold();
        uint8_t buf[512];
        DirCursor cur{};
        cur.buffer = buf;
        ASSERT_EQ(dir_open(&v, "SUB", &cur), 0);
        const Walk w = walk(&v, &cur);
        EXPECT_EQ(w.end, fat_damaged) << c.what;
        // a loop is cut within a few rounds, not after every cluster of the volume
        EXPECT_LE(w.names.size(), 32u * 8) << c.what;
        for (const std::string& n : w.names) EXPECT_NE(n, "ROOTFILETXT") << c.what;
    }
}

TEST(DirNext, UnreadableSectorsFail) {
    ImageGuard guard;
    Floppy f = full_subfolder(0xFFF);
    f.put(Floppy::root_at, 1, "FAR        ", attr_folder, 700);  // cluster 700 lies past the image end
    Volume v = f.hold();
    uint8_t buf[512];
    DirCursor cur{};
    cur.buffer = buf;
    test_image.size = 1300 * 512;  // cut the image: cluster 700 (sector 1414) is gone
    EXPECT_EQ(dir_open(&v, "FAR", &cur), -1);
    // a folder whose first cluster is no data cluster cannot be opened either
    f.put(Floppy::root_at, 1, "ZERO       ", attr_folder, 0);
    v = f.hold();
    EXPECT_EQ(dir_open(&v, "ZERO", &cur), fat_damaged);
    // a folder whose second sector cannot be read
    ASSERT_EQ(dir_open(&v, "SUB", &cur), 0);
    test_image.size = (Floppy::cluster_sector(2) + 1) * 512;
    const Walk w = walk(&v, &cur);
    EXPECT_EQ(w.names.size(), 16u);
    EXPECT_EQ(w.end, -1);
}

TEST(DirEntryCluster, WidthDecidesTheBitsTaken) {
    uint8_t e[32] = {};
    e[26] = 0x34;
    e[27] = 0x12;
    e[20] = 0x02;
    Volume v{};
    v.fat_type = fat12;
    EXPECT_EQ(dir_entry_cluster(&v, e), 0x234u);
    v.fat_type = fat16;
    EXPECT_EQ(dir_entry_cluster(&v, e), 0x1234u);
    v.fat_type = fat32;
    EXPECT_EQ(dir_entry_cluster(&v, e), 0x21234u);
}

TEST(DirIsDotEntry, OnlyExactDotEntries) {
    auto make = [](const char* name, uint8_t attr, uint8_t flags) {
        std::vector<uint8_t> e(32, 0);
        std::memcpy(e.data(), name, 11);
        e[11] = attr;
        e[12] = flags;
        return e;
    };
    EXPECT_TRUE(dir_is_dot_entry(make(".          ", 0x10, 0).data()));
    EXPECT_TRUE(dir_is_dot_entry(make("..         ", 0x10, 0).data()));
    EXPECT_FALSE(dir_is_dot_entry(make("..         ", 0x11, 0).data()));
    EXPECT_FALSE(dir_is_dot_entry(make(".          ", 0x10, 0x08).data()));
    EXPECT_FALSE(dir_is_dot_entry(make("...        ", 0x10, 0).data()));
    EXPECT_FALSE(dir_is_dot_entry(make(".A         ", 0x10, 0).data()));
}

TEST(DirFat32, RootIsAChainAndBothEndMarksEndIt) {
    for (uint32_t end : {0x0FFFFFFFu, 0x0FFFFFF8u}) {
        ImageGuard guard;
        // a FAT32-width volume: FATs of 4 sectors at 1 and 5, root cluster
        // number = root_start = 9, one sector per cluster from sector 9
        Volume v = volume_on_image();
        v.fat_type = fat32;
        v.cluster_sectors = 1;
        v.fat_sectors = 4;
        v.cluster_count = 100;
        v.fat_start = 1;
        v.root_start = 9;
        v.root_cluster = 9;  // the old rule: the root cluster is the number root_start
        v.data_start = 2;  // cluster 9 begins at image sector 9
        Bytes img(120 * 512, 0);
        st_le32(img.data() + 512 + 4 * 9, 0xF0000000 | 10);  // the high bits are ignored
        st_le32(img.data() + 512 + 4 * 10, end);
        for (int i = 0; i < 32; ++i) {
            uint8_t* e = img.data() + (9 + i / 16) * 512 + (i % 16) * 32;
            std::memcpy(e, file_name(i).c_str(), 11);
        }
        hold_floppy(img);
        uint8_t buf[512];
        DirCursor cur{};
        cur.buffer = buf;
        ASSERT_EQ(dir_open(&v, "", &cur), 0);
        EXPECT_EQ(cur.cluster, 9u);
        const Walk w = walk(&v, &cur);
        EXPECT_EQ(w.names.size(), 32u);
        EXPECT_EQ(w.end, fat_end);
        EXPECT_EQ(cur.cluster, 10u);
    }
}

TEST(DirWideRoot, RootAreasBeyond255SectorsAreWalkedToTheirEnd) {
    ImageGuard guard;
    Volume v = volume_on_image();
    v.fat_type = fat16;
    v.cluster_sectors = 4;
    v.root_entries = 4096 + 32;  // 258 sectors
    v.fat_start = 1;
    v.root_start = 3;
    v.data_start = 3 + 258;
    v.cluster_count = 10;
    Bytes img(300 * 512, 0);
    for (uint32_t i = 0; i < v.root_entries; ++i) img[(3 + i / 16) * 512 + (i % 16) * 32] = 'A' + i % 20;
    hold_floppy(img);
    uint8_t buf[512];
    DirCursor cur{};
    cur.buffer = buf;
    ASSERT_EQ(dir_open(&v, "", &cur), 0);
    const Walk w = walk(&v, &cur);
    EXPECT_EQ(w.names.size(), v.root_entries);
    EXPECT_EQ(w.end, fat_end);
}

// Names of the live entries of a folder as display text, in directory order.
std::vector<std::string> live_names(Volume* v, const char* path, int32_t* result) {
    std::vector<std::string> out;
    uint8_t buf[512];
    DirCursor cur{};
    cur.buffer = buf;
    *result = dir_open(v, path, &cur);
    if (*result != 0) return out;
    const Walk w = walk(v, &cur);
    *result = w.end;
    for (const std::string& n : w.names) {
        if (n[0] == 0 || n[0] == '.') continue;
        std::string s = n.substr(0, 8);
        s.erase(s.find_last_not_of(' ') + 1);
        std::string ext = n.substr(8);
        ext.erase(ext.find_last_not_of(' ') + 1);
        out.push_back(ext.empty() ? s : s + "." + ext);
    }
    return out;
}

// Write `count` one-byte files named prefix0.ext, prefix1.ext, ... into a
// fresh folder of `dir`; the shell words naming them, in order.
std::string make_sources(const TempDir& dir, const std::string& prefix, const std::string& ext, int count,
                         size_t bytes) {
    const std::string folder = dir.file("src-" + prefix);
    std::filesystem::create_directory(folder);
    std::string words;
    for (int i = 0; i < count; ++i) {
        const std::string p = folder + "/" + prefix + std::to_string(i) + "." + ext;
        image_test::write_file(p, Bytes(bytes, uint8_t('a' + i % 26)));
        words += " " + p;
    }
    return words;
}

TEST(DirOracle, WalksWhatMtoolsWroteOnAFloppy) {
    ImageGuard guard;
    TempDir dir;
    const std::string img = dir.file("f.st");
    ASSERT_EQ(image_test::run("mkfs.fat -A -C " + img + " 720 >/dev/null"), 0);
    ASSERT_EQ(image_test::run("mmd -i " + img + " ::games ::games/deep"), 0);
    ASSERT_EQ(image_test::run("mcopy -i " + img + make_sources(dir, "f", "txt", 60, 1) + " ::games/"), 0);
    ASSERT_EQ(image_test::run("mcopy -i " + img + make_sources(dir, "in", "txt", 1, 1) + " ::games/deep/"), 0);
    ASSERT_EQ(image_test::run("mdel -i " + img + " ::games/f7.txt"), 0);
    hold_floppy(image_test::read_file(img));
    Volume v = mount_floppy();

    // mtools stores the lower-case names typed here as upper-case bytes with
    // case flags in byte 12; they are found by their upper-case names
    int32_t r = 99;
    std::vector<std::string> names = live_names(&v, "games", &r);
    EXPECT_EQ(r, fat_end);
    std::vector<std::string> expected = {"DEEP"};
    for (int i = 0; i < 60; ++i)
        if (i != 7) expected.push_back(fixtures::numbered("F", i, ".TXT"));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(live_names(&v, "GAMES\\DEEP", &r), std::vector<std::string>{"IN0.TXT"});
    EXPECT_EQ(live_names(&v, "", &r), std::vector<std::string>{"GAMES"});
}

TEST(DirOracle, WalksAFat16PartitionWithLargeLogicalSectors) {
    ImageGuard guard;
    TempDir dir;
    const std::string img = dir.file("p.img");
    ASSERT_EQ(image_test::run("mkfs.fat -A -C " + img + " 32768 >/dev/null"), 0);
    ASSERT_EQ(image_test::run("mmd -i " + img + " ::DIR"), 0);
    ASSERT_EQ(image_test::run("mcopy -i " + img + make_sources(dir, "N", "DAT", 100, 3000) + " ::DIR/"), 0);
    ASSERT_TRUE(hold_hard_disk(img));
    Volume v{};
    uint8_t sector[512];
    ASSERT_EQ(mount_held(sector, &v), 0);
    EXPECT_EQ(v.fat_type, fat16);
    int32_t r = 99;
    std::vector<std::string> names = live_names(&v, "DIR", &r);
    EXPECT_EQ(r, fat_end);
    ASSERT_EQ(names.size(), 100u);
    EXPECT_EQ(names[99], "N99.DAT");
}

}  // namespace
