// Opening and listing images as the host sees them.
#include "plugin_fixtures.h"

#include <algorithm>
#include <set>

#include "fat/bytes.h"
#include "fat/dir_entry.h"
#include "image/image.h"
#include "platform/fault.h"
#include "plugin/extract.h"

using fx::host;
using fx::TempDir;

namespace {

// A floppy made by mkfs.fat and mtools: nested folders, a name typed in lower
// case (stored with case flags in byte 12), a long name, a deleted file.
void make_sample_floppy(const TempDir& dir, const std::string& image) {
    fx::make_floppy(image);
    fx::write_text(dir / "a.txt", "first file\n");
    fx::write_file(dir / "big.bin", fx::pattern(5000));
    ASSERT_EQ(fx::run("touch -d '2024-03-15 13:45:58' '" + dir / "a.txt" + "'"), 0);
    fx::mmd(image, "/FOO");
    fx::mmd(image, "/FOO/SUB");
    ASSERT_EQ(fx::run("mcopy -m -i '" + image + "' '" + dir / "a.txt" + "' ::/FOO/BAR.TXT"), 0);
    fx::mcopy_in(image, dir / "big.bin", "/FOO/SUB/DEEP.BIN");
    fx::mcopy_in(image, dir / "a.txt", "/gone.txt");
    ASSERT_EQ(fx::run("mcopy -m -i '" + image + "' '" + dir / "a.txt" + "' ::/readme.txt"), 0);
    fx::mcopy_in(image, dir / "a.txt", "/A long name.txt");
    ASSERT_EQ(fx::run("mdel -i '" + image + "' ::/gone.txt"), 0);
}

}  // namespace

TEST(Listing, TimeOfAnEntryIsReportedInTheHostsForm) {
    TempDir dir;
    std::string image = dir / "sample.st";
    make_sample_floppy(dir, image);
    auto items = fx::list_image(image);
    ASSERT_GE(items.size(), 4u);
    const fx::Item& bar = items[3];
    ASSERT_EQ(bar.path, host("FOO\\BAR.TXT"));
    // 15 March 2024 13:45:58: date word 0x586F, time word 0x6DBD.
    if (pf_unix_names) {
        struct tm t {};
        t.tm_year = 124; t.tm_mon = 2; t.tm_mday = 15; t.tm_hour = 13; t.tm_min = 45; t.tm_sec = 58;
        EXPECT_EQ(bar.time, int32_t(pf_make_local_time(&t)));
    } else {
        EXPECT_EQ(uint32_t(bar.time), 0x586F6DBDu);
    }
}

TEST(Listing, VolumeWithOnlyALabelListsNothing) {
    TempDir dir;
    std::string image = dir / "label.st";
    ASSERT_EQ(fx::run("mkfs.fat -A -n MYDISK -C '" + image + "' 720"), 0);
    // mkfs.fat puts the label in the boot sector only; mlabel makes the entry.
    ASSERT_EQ(fx::run("mlabel -i '" + image + "' ::MYDISK"), 0);
    int32_t result = -1;
    EXPECT_TRUE(fx::list_image(image, &result).empty());
    EXPECT_EQ(result, 0) << "an empty floppy still opens";
}

TEST(Listing, ImagesThatDoNotOpenReportTheirCode) {
    TempDir dir;
    fx::write_file(dir / "odd.st", std::vector<uint8_t>(737281, 0));
    fx::write_file(dir / "zero.st", std::vector<uint8_t>(737280, 0));
    struct Case {
        std::string name;
        int32_t result;
    } cases[] = {{dir / "missing.st", host_bad_archive}, {dir / "odd.st", host_bad_archive},
                 {dir / "zero.st", host_bad_data}};
    for (const auto& c : cases) {
        int32_t result = -1;
        auto items = fx::list_image(c.name, &result);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_TRUE(items.empty());
    }
}

TEST(Listing, OpenClearsTheCommentFieldsAndLeavesTheFileUnchanged) {
    TempDir dir;
    std::string image = dir / "sample.st";
    make_sample_floppy(dir, image);
    auto before = fx::read_file(image);
    char comment[4];
    OpenArchiveData rec{};
    rec.archive_name = const_cast<char*>(image.c_str());
    rec.comment_buffer = comment;
    rec.comment_buffer_size = 4;
    rec.comment_size = 7;
    rec.comment_state = 9;
    Archive* h = open_archive(&rec);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rec.open_result, 0);
    EXPECT_EQ(rec.comment_buffer, nullptr);
    EXPECT_EQ(rec.comment_buffer_size | rec.comment_size | rec.comment_state, 0);
    EXPECT_FALSE(h->has_current);
    close_archive(h);
    EXPECT_EQ(fx::read_file(image), before);
}

TEST(Listing, ReadHeaderPastTheEndKeepsAnsweringTen) {
    TempDir dir;
    std::string image = dir / "sample.st";
    make_sample_floppy(dir, image);
    OpenArchiveData rec;
    Archive* h = fx::open_image(image, &rec);
    ASSERT_NE(h, nullptr);
    HeaderData hd;
    int n = 0;
    while (read_header(h, &hd) == 0) ++n;
    EXPECT_EQ(n, 6);
    const std::string last = h->current.path;
    EXPECT_EQ(read_header(h, &hd), host_end_archive);
    EXPECT_EQ(read_header(h, &hd), host_end_archive);
    EXPECT_TRUE(h->has_current);
    EXPECT_EQ(std::string(h->current.path), last);
    EXPECT_EQ(last, "A long name.txt");
    close_archive(h);
}

TEST(Listing, CanYouHandleThisFileAnswersByContentWhateverTheName) {
    TempDir dir;
    std::string good = dir / "sample.st";
    make_sample_floppy(dir, good);
    auto bytes = fx::read_file(good);
    fx::write_file(dir / "blank.st", std::vector<uint8_t>(737280, 0));
    struct Case {
        std::string name;
        bool present;
        int32_t answer;
    } cases[] = {
        {"Disk.ST", true, 1},  {"disk.Msa", true, 1}, {"DISK.DIM", true, 1}, {"disk.AHD", true, 1},
        {"disk.st2", true, 1}, {"st", true, 1},       {"floppy.img", true, 1}, {"missing.st", false, 0},
    };
    for (const auto& c : cases) {
        std::string path = dir / c.name;
        if (c.present) fx::write_file(path, bytes);
        EXPECT_EQ(can_handle_file(path.c_str()), c.answer) << c.name;
    }
    // The right size and name, but no file system: not an image.
    EXPECT_EQ(can_handle_file((dir / "blank.st").c_str()), 0);
    // A hard disk of any name, and files of hard-disk size that hold none of its layouts.
    std::string disk = dir / "hd0.img";
    auto starts = fx::make_hard_disk(disk, {{8192}});
    EXPECT_EQ(can_handle_file(disk.c_str()), 1);
    fx::write_file(dir / "zeros.img", std::vector<uint8_t>(4 << 20, 0));
    EXPECT_EQ(can_handle_file((dir / "zeros.img").c_str()), 0);
    std::vector<uint8_t> noise = fx::pattern(4 << 20, 11);
    fx::write_file(dir / "noise.vhd", noise);
    EXPECT_EQ(can_handle_file((dir / "noise.vhd").c_str()), 0);
    EXPECT_EQ(fx::read_file(dir / "noise.vhd"), noise);
}

// The answer comes from a few sectors: a disk whose partition holds
// hundreds of entries in several folders is answered with as few reads as
// an empty one.
TEST(Listing, CanYouHandleThisFileReadsNoFolder) {
    TempDir dir;
    std::string empty = dir / "empty.img", full = dir / "full.img";
    fx::make_hard_disk(empty, {{16384}});
    auto starts = fx::make_hard_disk(full, {{16384}});
    std::filesystem::create_directories(dir / "many");
    for (int n = 0; n < 200; ++n) fx::write_text(dir / ("many/f" + std::to_string(n) + ".txt"), "x");
    const std::string at = full + "@@" + std::to_string(uint64_t(starts[0]) * 512);
    for (int i = 0; i < 3; ++i) {
        fx::mmd(full, "/D" + std::to_string(i), uint64_t(starts[0]) * 512);
        ASSERT_EQ(fx::run("MTOOLS_SKIP_CHECK=1 mcopy -i '" + at + "' '" + dir / "many" + "'/* ::/D" + std::to_string(i) + "/"), 0);
    }
    const auto reads = [](const std::string& path) {
        const long before = pf_reads_done();
        EXPECT_EQ(can_handle_file(path.c_str()), 1) << path;
        return pf_reads_done() - before;
    };
    EXPECT_EQ(reads(full), reads(empty));
    EXPECT_LE(reads(full), 8);
    EXPECT_GT(fx::list_image(full).size(), 600u);
}

TEST(Listing, OtherOpeningsLeaveAnOpenHandleAlone) {
    // Each handle owns its image and its listing: recognising the image and
    // listing it again between two headers of an open handle changes nothing
    // of it, and it still extracts.
    TempDir dir;
    std::string image = dir / "sample.st";
    make_sample_floppy(dir, image);
    const auto expected = fx::paths_of(fx::list_image(image));
    OpenArchiveData rec;
    Archive* first = fx::open_image(image, &rec);
    ASSERT_NE(first, nullptr);
    HeaderData hd;
    std::vector<std::string> got;
    ASSERT_EQ(read_header(first, &hd), 0);
    got.push_back(hd.file_name);
    EXPECT_EQ(can_handle_file(image.c_str()), 1);
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), expected);
    while (read_header(first, &hd) == 0) {
        got.push_back(hd.file_name);
        if (got.back() == host("FOO\\BAR.TXT")) {
            EXPECT_EQ(process_file(first, op_extract, dir.path.c_str(), "x"), host_ok);
        }
    }
    close_archive(first);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fx::read_file(dir / "x"), fx::read_file(dir / "a.txt"));
}

TEST(Listing, LongListingKeepsEveryItemInFolderOrder) {
    // more items than one block of listing records holds, from mtools
    TempDir dir;
    std::string image = dir / "many.st";
    fx::make_floppy(image);
    fx::mmd(image, "/MANY");
    std::string files;
    std::vector<std::string> expected = {host("MANY\\")};
    for (int i = 0; i < 500; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        fx::write_text(dir / name, std::to_string(i));
        files += " '" + dir / name + "'";
        expected.push_back(host(std::string("MANY\\") + name));
    }
    ASSERT_EQ(fx::run("mcopy -i '" + image + "'" + files + " ::/MANY/"), 0);
    int32_t result = -1;
    auto items = fx::list_image(image, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fx::paths_of(items), expected);
}

namespace {

// Write raw directory entries into the root of a fresh floppy (mkfs.fat -A 720:
// root folder at sector 7, data from sector 14, 2 sectors per cluster).
void put_root_entries(const std::string& image, const std::vector<std::vector<uint8_t>>& entries) {
    auto bytes = fx::read_file(image);
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(bytes.data() + 7 * 512 + 32 * i, entries[i].data(), 32);
    fx::write_file(image, bytes);
}

std::vector<uint8_t> raw_entry(const char name11[12], uint8_t attr, uint8_t case_flags = 0) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    e[12] = case_flags;
    return e;
}

}  // namespace

TEST(Listing, NamesThatWouldEscapeTheDestinationAreShownSafely) {
    TempDir dir;
    std::string image = dir / "evil.st";
    fx::make_floppy(image);
    put_root_entries(image, {raw_entry("..      TXT", 0x20), raw_entry("A/B     TXT", 0x20),
                             raw_entry("C\\D     TXT", 0x20), raw_entry("..         ", 0x20),
                             raw_entry("X:Y\x01    BIN", 0x20), raw_entry("CASE    TXT", 0x20, 0x18)});
    auto paths = fx::paths_of(fx::list_image(image));
    // each byte in the way is written as '%' and its hex digits, so that the
    // name leads back to its entry; the case bits are honoured
    std::vector<std::string> expected = {"%2E%2E.TXT", "A%2FB.TXT", "C%5CD.TXT", "%2E%2E", "X%3AY%01.BIN", "case.txt"};
    EXPECT_EQ(paths, expected);
}

TEST(Listing, DeepFoldersFailTheListingOnlyPastThePathLimit) {
    TempDir dir;
    std::string image = dir / "deep.st";
    fx::make_floppy(image);
    // 18 levels of 12-character names: the deepest folder's path is 234
    // characters, and entering it leaves room for one more name.
    std::string path;
    for (int i = 0; i < 18; ++i) {
        path += "/ABCDEFGH.I" + std::to_string(i % 10) + "X";
        fx::mmd(image, path);
    }
    int32_t result = -1;
    auto items = fx::list_image(image, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(items.size(), 18u);
    EXPECT_EQ(items.back().path.size(), 234u);
    path += "/ABCDEFGH.IJK";
    fx::mmd(image, path);
    fx::list_image(image, &result);
    EXPECT_EQ(result, host_bad_data);
}

TEST(Listing, HardDiskPartitionsAreDriveFolders) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    auto starts = fx::make_hard_disk(image, {{16384}, {8192}, {8192}});
    fx::write_text(dir / "f.txt", "partition file\n");
    fx::mmd(image, "/GAMES", uint64_t(starts[0]) * 512);
    fx::mcopy_in(image, dir / "f.txt", "/GAMES/F.TXT", uint64_t(starts[0]) * 512);
    fx::mcopy_in(image, dir / "f.txt", "/E.TXT", uint64_t(starts[2]) * 512);
    int32_t result = -1;
    auto paths = fx::paths_of(fx::list_image(image, &result));
    EXPECT_EQ(result, 0);
    // D holds nothing: the drive shows as its folder with nothing in it
    std::vector<std::string> expected = {host("C\\GAMES\\"), host("C\\GAMES\\F.TXT"), host("D\\"),
                                         host("E\\E.TXT")};
    EXPECT_EQ(paths, expected);
}

// Drives are lettered in table order, as the Atari's own systems letter them.
TEST(Listing, PartitionsAreLetteredInTableOrderWhereverTheyStart) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    auto starts = fx::make_hard_disk(image, {{8192}, {8192}});
    fx::write_text(dir / "f.txt", "x\n");
    fx::mcopy_in(image, dir / "f.txt", "/ONE.TXT", uint64_t(starts[0]) * 512);
    fx::mcopy_in(image, dir / "f.txt", "/TWO.TXT", uint64_t(starts[1]) * 512);
    // Swap the two entries: slot 1 now starts below slot 0.
    auto bytes = fx::read_file(image);
    uint8_t e0[12], e1[12];
    std::memcpy(e0, bytes.data() + 0x1C6, 12);
    std::memcpy(e1, bytes.data() + 0x1C6 + 12, 12);
    std::memcpy(bytes.data() + 0x1C6, e1, 12);
    std::memcpy(bytes.data() + 0x1C6 + 12, e0, 12);
    fx::write_file(image, bytes);
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), (std::vector<std::string>{host("C\\TWO.TXT"), host("D\\ONE.TXT")}));
}

TEST(Listing, LoopingFolderChainFailsTheListingInsteadOfHanging) {
    TempDir dir;
    std::string image = dir / "loop.st";
    fx::make_floppy(image);
    fx::mmd(image, "/LOOP");
    auto bytes = fx::read_file(image);
    // LOOP's first cluster is 2; make its FAT entry point back at itself.
    uint32_t cluster = ld_le16(bytes.data() + 7 * 512 + de_first_cluster);
    ASSERT_EQ(cluster, 2u);
    bytes[512 + 3] = 0x02;
    bytes[512 + 4] = uint8_t((bytes[512 + 4] & 0xF0) | 0x00);
    // Fill the cluster with live entries so the walk must follow the chain.
    for (int i = 2; i < 32; ++i) {
        uint8_t* e = bytes.data() + 14 * 512 + 32 * i;
        std::memset(e, ' ', 11);
        std::memcpy(e, "FILLER", 6);
        e[6] = char('A' + i % 26);
        e[7] = char('A' + i / 26);
        e[11] = 0x20;
    }
    fx::write_file(image, bytes);
    int32_t result = -1;
    fx::list_image(image, &result);
    EXPECT_EQ(result, host_bad_data);
}
