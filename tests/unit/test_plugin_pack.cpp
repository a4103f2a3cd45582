// Adding files and folders to images, creating and growing new images.
#include "plugin_fixtures.h"

#include <algorithm>
#include <map>

#include "fat/dir_entry.h"
#include "platform/fault.h"
#include "plugin/extract.h"
#include "plugin/pack.h"
#include "plugin/progress.h"

using fx::host;
using fx::TempDir;
using fx::pack;

namespace {

// mtype of a file inside an image, as bytes.
std::vector<uint8_t> mtype(const std::string& image, const std::string& inside, uint64_t offset = 0) {
    std::string img = offset ? image + "@@" + std::to_string(offset) : image;
    std::string out = fx::run_out("mtype -i '" + img + "' '::" + inside + "'");
    return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace

TEST(Pack, StampPacksLocalDateAndTime) {
    struct tm t {};
    t.tm_year = 124; t.tm_mon = 2; t.tm_mday = 15; t.tm_hour = 13; t.tm_min = 45; t.tm_sec = 58;
    EXPECT_EQ(dos_stamp_from_time(&t), 0x586F6DBDu);
    // Before 1980 the earliest stamp is taken.
    EXPECT_EQ(dos_stamp_from_unix(0), 0x00210000u);
}

TEST(Pack, NewImageIsCreatedInTheSmallestSizeThatHoldsTheFiles) {
    struct Case {
        size_t bytes;        // of each of four files
        int32_t result;
        size_t image_size;   // 0: no file
    } cases[] = {
        {100000, 0, 737280},
        {190000, 0, 839680},   // 760,000 bytes: beyond size 1
        {210000, 0, 923648},   // 840,000 bytes: beyond size 2
        {240000, 0, 1474560},  // 960,000 bytes: beyond size 3, the high-density floppy
        {370000, host_too_many_files, 0},  // 1,480,000 bytes: beyond the largest floppy
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> names;
        for (int i = 0; i < 4; ++i) {
            names.push_back("file" + std::to_string(i) + ".bin");
            fx::write_file(dir / names.back(), fx::pattern(c.bytes, unsigned(i)));
        }
        std::string image = dir / "new.st";
        EXPECT_EQ(pack(image, nullptr, dir.path, names), c.result) << c.bytes;
        if (!c.image_size) {
            EXPECT_FALSE(pf_exists(image.c_str()));
            continue;
        }
        EXPECT_EQ(fx::read_file(image).size(), c.image_size);
        EXPECT_EQ(fx::fsck_findings(image), "");
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(mtype(image, "/FILE" + std::to_string(i) + ".BIN"), fx::pattern(c.bytes, unsigned(i)));
    }
}

TEST(Pack, NewImageNamesDecideTheContainer) {
    TempDir dir;
    fx::write_text(dir / "a.txt", "hello\n");
    EXPECT_EQ(pack(dir / "new.msa", nullptr, dir.path, {"a.txt"}), 0);
    auto msa = fx::read_file(dir / "new.msa");
    ASSERT_GE(msa.size(), 10u);
    EXPECT_EQ(msa[0], 0x0E);
    EXPECT_EQ(msa[1], 0x0F);
    EXPECT_EQ(fx::paths_of(fx::list_image(dir / "new.msa")), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(pack(dir / "new.dim", nullptr, dir.path, {"a.txt"}), host_unknown_format);
    EXPECT_FALSE(pf_exists((dir / "new.dim").c_str()));
}

TEST(Pack, FullExistingFloppyIsLeftByteForByteUnchanged) {
    TempDir dir;
    std::string image = dir / "full.st";
    fx::make_floppy(image);
    fx::write_file(dir / "small.bin", fx::pattern(1000));
    fx::write_file(dir / "huge.bin", fx::pattern(800000));
    auto before = fx::read_file(image);
    EXPECT_EQ(pack(image, nullptr, dir.path, {"small.bin", "huge.bin"}), host_too_many_files);
    EXPECT_EQ(fx::read_file(image), before);
}

TEST(Pack, RootFolderOfABlankImageHoldsOnly112Entries) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 113; ++i) {
        names.push_back(fixtures::numbered("f", i));
        fx::write_text(dir / names.back(), "x");
    }
    EXPECT_EQ(pack(dir / "new.st", nullptr, dir.path, names), host_cannot_create);
    EXPECT_FALSE(pf_exists((dir / "new.st").c_str()));
}

TEST(Pack, FolderIsMadeWithDotEntriesAndAnExistingOneIsGoneInto) {
    TempDir dir;
    ASSERT_EQ(fx::run("mkdir -p '" + dir / "src/top/inner" + "'"), 0);
    fx::write_text(dir / "src/top/inner/deep.txt", "deep\n");
    std::string image = dir / "f.st";
    EXPECT_EQ(pack(image, nullptr, dir / "src", {host("top\\"), host("top\\inner\\"), host("top\\inner\\deep.txt")}), 0);
    EXPECT_EQ(fx::fsck_findings(image), "");
    EXPECT_EQ(mtype(image, "/TOP/INNER/DEEP.TXT"), std::vector<uint8_t>({'d', 'e', 'e', 'p', '\n'}));
    auto bytes = fx::read_file(image);
    // Blank image: root folder at sector 11, data from sector 18, 2 sectors per cluster.
    const uint8_t* top = bytes.data() + 11 * 512;
    ASSERT_EQ(std::memcmp(top, "TOP        ", 11), 0);
    uint32_t top_cluster = ld_le16(top + de_first_cluster);
    const uint8_t* dot = bytes.data() + (18 + (top_cluster - 2) * 2) * 512;
    EXPECT_EQ(std::memcmp(dot, ".          ", 11), 0);
    EXPECT_EQ(dot[de_attributes], attr_folder);
    EXPECT_EQ(ld_le16(dot + de_first_cluster), top_cluster);
    EXPECT_EQ(ld_le16(dot + de_date), ld_le16(top + de_date));
    EXPECT_EQ(std::memcmp(dot + 32, "..         ", 11), 0);
    EXPECT_EQ(dot[32 + de_attributes], attr_folder);
    EXPECT_EQ(ld_le16(dot + 32 + de_first_cluster), 0u);  // the parent is the root
    // both dot entries carry the folder's own time, as other systems show them
    EXPECT_EQ(ld_le32(dot + de_time), ld_le32(top + de_time));
    EXPECT_EQ(ld_le32(dot + 32 + de_time), ld_le32(top + de_time));
    // INNER's ".." leads back to TOP.
    ASSERT_EQ(std::memcmp(dot + 64, "INNER      ", 11), 0);
    uint32_t inner_cluster = ld_le16(dot + 64 + de_first_cluster);
    const uint8_t* inner = bytes.data() + (18 + (inner_cluster - 2) * 2) * 512;
    EXPECT_EQ(ld_le16(inner + 32 + de_first_cluster), top_cluster);

    // the folder is there now: adding it again goes into it, and makes no second one
    const std::vector<std::string> listed = fx::paths_of(fx::list_image(image));
    EXPECT_EQ(pack(image, nullptr, dir / "src", {host("top\\")}), host_ok);
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), listed);
}

// A folder whose entry names no data cluster (cluster 0 would be the root)
// is damaged: nothing is added to it, and nothing lands in the root instead.
TEST(Pack, AFolderEntryNamingNoClusterTakesNoFiles) {
    TempDir dir;
    std::string image = dir / "d.st";
    fx::make_floppy(image);
    fx::mmd(image, "/SUB");
    auto bytes = fx::read_file(image);
    const uint8_t entry[12] = {'S', 'U', 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', attr_folder};
    const auto at = std::search(bytes.begin(), bytes.end(), entry, entry + sizeof entry);
    ASSERT_NE(at, bytes.end());
    st_le16(&*at + de_first_cluster, 0);
    fx::write_file(image, bytes);
    fx::write_text(dir / "a.txt", "a\n");
    EXPECT_NE(pack(image, "SUB", dir.path, {"a.txt"}), host_ok);
    EXPECT_EQ(fx::read_file(image), bytes);
}

// Names that need a ~N tail never take one that the folder has already: a
// second add of another long name keeps the first file (mtools does the same).
TEST(Pack, NumberedNamesNeverReplaceWhatTheFolderHas) {
    TempDir dir;
    std::string image = dir / "tails.st";
    fx::make_floppy(image);
    fx::mmd(image, "/GAMES");
    fx::write_file(dir / "taken.bin", fx::pattern(100, 1));
    // an entry that another tool named with a tail
    ASSERT_EQ(fx::run("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + dir / "taken.bin" + "' ::/GAMES/LONGNA~2.TXT"), 0);
    fx::write_file(dir / "longname1.txt", fx::pattern(1000, 2));
    fx::write_file(dir / "longname2.txt", fx::pattern(2000, 3));
    fx::write_file(dir / "longname3.txt", fx::pattern(3000, 4));
    ASSERT_EQ(pack(image, "GAMES", dir.path, {"longname1.txt"}), host_ok);
    ASSERT_EQ(pack(image, "GAMES", dir.path, {"longname2.txt"}), host_ok);
    ASSERT_EQ(pack(image, "GAMES", dir.path, {"longname3.txt"}), host_ok);
    EXPECT_EQ(mtype(image, "/GAMES/LONGNA~1.TXT"), fx::pattern(1000, 2));
    EXPECT_EQ(mtype(image, "/GAMES/LONGNA~2.TXT"), fx::pattern(100, 1));
    EXPECT_EQ(mtype(image, "/GAMES/LONGNA~3.TXT"), fx::pattern(2000, 3));
    EXPECT_EQ(mtype(image, "/GAMES/LONGNA~4.TXT"), fx::pattern(3000, 4));
    // a name that needs no tail still replaces the entry of that name
    fx::write_file(dir / "LONGNA~1.TXT", fx::pattern(50, 5));
    ASSERT_EQ(pack(image, "GAMES", dir.path, {"LONGNA~1.TXT"}), host_ok);
    EXPECT_EQ(mtype(image, "/GAMES/LONGNA~1.TXT"), fx::pattern(50, 5));
    EXPECT_EQ(fx::fsck_findings(image), "");
}

// Many names of one stem in one call: each takes the lowest tail that neither
// the folder nor an earlier item of the call has, and a name listed twice
// goes to the entry it made.
TEST(Pack, OneCallNumbersNamesOfOneStemAroundTheTailsTheFolderHas) {
    TempDir dir;
    std::string image = dir / "stem.st";
    fx::make_floppy(image);
    fx::write_file(dir / "taken.bin", fx::pattern(100, 1));
    for (const char* tail : {"2", "4"})
        ASSERT_EQ(fx::run("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + dir / "taken.bin" + "' ::/LONGNA~" + tail +
                          ".TXT"),
                  0);
    for (int i = 1; i <= 4; ++i) fx::write_file(dir / fixtures::numbered("longname", i, ".txt"), fx::pattern(1000, unsigned(i)));
    ASSERT_EQ(pack(image, nullptr, dir.path,
                   {"longname1.txt", "longname2.txt", "longname1.txt", "longname3.txt", "longname4.txt"}),
              host_ok);
    const std::vector<std::string> expected = {"LONGNA~2.TXT", "LONGNA~4.TXT", "LONGNA~1.TXT",
                                               "LONGNA~3.TXT", "LONGNA~5.TXT", "LONGNA~6.TXT"};
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), expected);
    EXPECT_EQ(mtype(image, "/LONGNA~1.TXT"), fx::pattern(1000, 1));
    EXPECT_EQ(mtype(image, "/LONGNA~3.TXT"), fx::pattern(1000, 2));
    EXPECT_EQ(mtype(image, "/LONGNA~4.TXT"), fx::pattern(100, 1));
    EXPECT_EQ(mtype(image, "/LONGNA~6.TXT"), fx::pattern(1000, 4));
    EXPECT_EQ(fx::fsck_findings(image), "");
}

TEST(Pack, NamesAreShortenedAndDifferentLongNamesStayApart) {
    TempDir dir;
    ASSERT_EQ(fx::run("mkdir -p '" + dir / "s/long folder one" + "' '" + dir / "s/long folder two" + "'"), 0);
    fx::write_text(dir / "s/readme.txt", "lower\n");
    fx::write_text(dir / "s/README.TXT", "upper\n");
    fx::write_text(dir / "s/verylongname1.txt", "one\n");
    fx::write_text(dir / "s/verylongname2.txt", "two\n");
    fx::write_text(dir / "s/long folder one/a.txt", "in one\n");
    fx::write_text(dir / "s/long folder two/a.txt", "in two\n");
    std::vector<std::string> names = {"readme.txt", "README.TXT", "verylongname1.txt", "verylongname2.txt",
                                      host("long folder one\\"), host("long folder one\\a.txt"),
                                      host("long folder two\\"), host("long folder two\\a.txt")};
    std::string image = dir / "n.st";
    ASSERT_EQ(pack(image, nullptr, dir / "s", names), 0);
    // the second of two names that differ only in case gets the next number
    std::vector<std::string> expected = {"README.TXT",         "README~1.TXT",          "VERYLO~1.TXT",
                                         "VERYLO~2.TXT",       host("LONG_F~1\\"),     host("LONG_F~1\\A.TXT"),
                                         host("LONG_F~2\\"),   host("LONG_F~2\\A.TXT")};
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), expected);
    EXPECT_EQ(mtype(image, "/README.TXT"), std::vector<uint8_t>({'l', 'o', 'w', 'e', 'r', '\n'}));
    EXPECT_EQ(mtype(image, "/README~1.TXT"), std::vector<uint8_t>({'u', 'p', 'p', 'e', 'r', '\n'}));
    EXPECT_EQ(mtype(image, "/VERYLO~2.TXT"), std::vector<uint8_t>({'t', 'w', 'o', '\n'}));
    EXPECT_EQ(mtype(image, "/LONG_F~2/A.TXT"), std::vector<uint8_t>({'i', 'n', ' ', 't', 'w', 'o', '\n'}));
    EXPECT_EQ(fx::fsck_findings(image), "");
}

TEST(Pack, NumberedNamesStayTheSameWhenANewImageGrows) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        names.push_back("a long name " + std::to_string(i) + ".bin");
        fx::write_file(dir / names.back(), fx::pattern(200000, unsigned(i)));
    }
    std::string image = dir / "g.st";
    ASSERT_EQ(pack(image, nullptr, dir.path, names), 0);
    EXPECT_EQ(fx::read_file(image).size(), 839680u);
    std::vector<std::string> expected = {"A_LONG~1.BIN", "A_LONG~2.BIN", "A_LONG~3.BIN", "A_LONG~4.BIN"};
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), expected);
    EXPECT_EQ(mtype(image, "/A_LONG~3.BIN"), fx::pattern(200000, 2));
}

TEST(Pack, DimImagesAreNotAddedTo) {
    TempDir dir;
    std::string raw = dir / "r.st";
    fx::make_floppy(raw);
    auto dim = fx::dim_from_raw(fx::read_file(raw));
    fx::write_file(dir / "d.dim", dim);
    fx::write_text(dir / "a.txt", "x");
    EXPECT_EQ(pack(dir / "d.dim", nullptr, dir.path, {"a.txt"}), host_not_supported);
    EXPECT_EQ(fx::read_file(dir / "d.dim"), dim);
}

TEST(Pack, HardDiskTargetsNameTheDrive) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    auto starts = fx::make_hard_disk(image, {{8192}, {16384}});
    fx::mmd(image, "/GAMES", uint64_t(starts[1]) * 512);
    fx::write_file(dir / "g.bin", fx::pattern(5000, 9));
    EXPECT_EQ(pack(image, host("D\\GAMES").c_str(), dir.path, {"g.bin"}), 0);
    EXPECT_EQ(pack(image, "D", dir.path, {"g.bin"}), 0);
    EXPECT_EQ(mtype(image, "/GAMES/G.BIN", uint64_t(starts[1]) * 512), fx::pattern(5000, 9));
    EXPECT_EQ(mtype(image, "/G.BIN", uint64_t(starts[1]) * 512), fx::pattern(5000, 9));
    EXPECT_EQ(fx::fsck_findings(image, starts[1], 32768), "");
    auto before = fx::read_file(image);
    EXPECT_EQ(pack(image, nullptr, dir.path, {"g.bin"}), host_not_supported);
    EXPECT_EQ(pack(image, "Q", dir.path, {"g.bin"}), host_not_supported) << "past the last letter, P";
    EXPECT_EQ(pack(image, "CX", dir.path, {"g.bin"}), host_not_supported) << "a letter and no separator";
    EXPECT_EQ(pack(image, "P", dir.path, {"g.bin"}), host_bad_data) << "a drive this disk does not have";
    EXPECT_EQ(fx::read_file(image), before);
}

TEST(Pack, FullPartitionLosesNoClusterAndKeepsNoHalfFile) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    auto starts = fx::make_hard_disk(image, {{8192}});
    fx::write_file(dir / "big.bin", fx::pattern(8600000));
    EXPECT_EQ(pack(image, "C", dir.path, {"big.bin"}), host_too_many_files);
    EXPECT_EQ(fx::fsck_findings(image, starts[0], 16384), "");
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), std::vector<std::string>{host("C\\")});
}

TEST(Pack, FailedSaveIsReportedAndLeavesTheImage) {
    TempDir dir;
    std::string image = dir / "s.st";
    fx::make_floppy(image);
    fx::write_text(dir / "a.txt", "x");
    auto before = fx::read_file(image);
    pf_fault_after(1, pf_fault_replace);
    int32_t r = pack(image, nullptr, dir.path, {"a.txt"});
    pf_fault_after(0, pf_fault_any);
    EXPECT_EQ(r, host_write_error);
    EXPECT_EQ(fx::read_file(image), before);
    EXPECT_EQ(fx::run_out("ls '" + dir.path + "'"), "a.txt\ns.st\n");
}

TEST(Pack, ImageThatExistsButCannotBeOpenedIsNotReplaced) {
    TempDir dir;
    fx::write_text(dir / "a.txt", "x");
    std::string link = dir / "away.st";
    ASSERT_EQ(symlink("/nonexistent-drive/image.st", link.c_str()), 0);
    EXPECT_EQ(pack(link, nullptr, dir.path, {"a.txt"}), host_bad_archive);
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/nonexistent-drive/image.st");
}

TEST(Pack, HostFileThatCannotBeOpenedEndsTheCall) {
    TempDir dir;
    std::string image = dir / "s.st";
    fx::make_floppy(image);
    fx::write_text(dir / "a.txt", "x");
    auto before = fx::read_file(image);
    EXPECT_EQ(pack(image, nullptr, dir.path, {"a.txt", "missing.txt"}), host_no_files);
    EXPECT_EQ(fx::read_file(image), before);
    EXPECT_EQ(pack(image, nullptr, dir.path, {}), host_no_files);
}

TEST(Pack, SmallPartitionsKeepTheFatWidthTheirFatIsSizedFor) {
    // mkfs.fat -A gives a 2 MB partition 16-bit entries although it has fewer
    // than 4085 clusters, as Atari hard-disk drivers do; with -F 12 its FAT
    // only has room for 12-bit entries.
    for (const char* width : {"", "-F 12"}) {
        TempDir dir;
        std::string image = dir / "small.ahd";
        auto starts = fx::make_hard_disk(image, {{2048, width}});
        fx::write_file(dir / "g.bin", fx::pattern(5000, 4));
        EXPECT_EQ(pack(image, "C", dir.path, {"g.bin"}), 0) << width;
        EXPECT_EQ(fx::fsck_findings(image, starts[0], 4096), "") << width;
        std::string out = dir / "back.bin";
        OpenArchiveData rec;
        Archive* h = fx::open_image(image, &rec);
        ASSERT_NE(h, nullptr);
        HeaderData hd;
        ASSERT_EQ(read_header(h, &hd), 0);
        EXPECT_EQ(std::string(hd.file_name), host("C\\G.BIN"));
        EXPECT_EQ(process_file(h, op_extract, nullptr, out.c_str()), 0);
        close_archive(h);
        EXPECT_EQ(fx::read_file(out), fx::pattern(5000, 4)) << width;
    }
}

TEST(Pack, EmptyFileOwnsNoCluster) {
    TempDir dir;
    fx::write_text(dir / "empty.txt", "");
    fx::write_text(dir / "full.txt", "data");
    std::string image = dir / "e.st";
    ASSERT_EQ(pack(image, nullptr, dir.path, {"empty.txt", "full.txt"}), 0);
    EXPECT_EQ(fx::fsck_findings(image), "");
    auto bytes = fx::read_file(image);
    const uint8_t* root = bytes.data() + 11 * 512;
    ASSERT_EQ(std::memcmp(root, "EMPTY   TXT", 11), 0);
    EXPECT_EQ(ld_le16(root + de_first_cluster), 0u);
    EXPECT_EQ(ld_le16(root + 32 + de_first_cluster), 2u);  // the next file takes the first cluster
    auto items = fx::list_image(image);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].size, 0);
}

namespace {

size_t pack_reports = 0;
size_t pack_stop_after = 0;

int32_t WCX_API stop_pack_progress(char*, int32_t) { return ++pack_reports >= pack_stop_after ? 0 : 1; }

}  // namespace

// A stopped or failed add on a hard disk is all or nothing: the files added
// before the stop are not kept, the partition lists as it did.
TEST(Pack, StopOnAHardDiskLeavesThePartitionAsItWas) {
    for (size_t stop : {size_t(1), size_t(2), size_t(3)}) {
        SCOPED_TRACE("stopped at report " + std::to_string(stop));
        TempDir dir;
        const std::string image = dir / "disk.ahd";
        auto starts = fx::make_hard_disk(image, {{8192}});
        fx::write_file(dir / "old.bin", fx::pattern(2000, 1));
        fx::mcopy_in(image, dir / "old.bin", "/OLD.BIN", uint64_t(starts[0]) * 512);
        const std::string src = dir / "src";
        ASSERT_EQ(fx::run("mkdir -p '" + src + "/sub'"), 0);
        for (const char* f : {"a.bin", "b.bin", "sub/c.bin"}) fx::write_file(src + "/" + f, fx::pattern(5000, 2));
        fx::write_file(src + "/OLD.BIN", fx::pattern(7000, 3));  // a replacement
        const auto before = fx::list_image(image);
        pack_reports = 0;
        pack_stop_after = stop;
        progress_of_thread().narrow = stop_pack_progress;
        const int32_t r = pack(image, "C", src, {"OLD.BIN", "a.bin", host("sub\\"), host("sub\\c.bin"), "b.bin"});
        progress_of_thread().narrow = nullptr;
        EXPECT_NE(r, host_ok);
        const auto after = fx::list_image(image);
        EXPECT_EQ(fx::paths_of(after), fx::paths_of(before));
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].size, before[i].size) << after[i].path;
        EXPECT_EQ(fx::fsck_findings(image, starts[0], 16384), "");
    }
}

// A stop asked for at the first report of a large file acts at once: the
// rest of the host file is never read, and the partition is as it was.
TEST(Pack, StopInsideALargeFileReadsNoMoreOfIt) {
    TempDir dir;
    const std::string image = dir / "disk.ahd";
    auto starts = fx::make_hard_disk(image, {{8192}});
    const std::string src = dir / "src";
    ASSERT_EQ(fx::run("mkdir -p '" + src + "'"), 0);
    fx::write_file(src + "/big.bin", fx::pattern(4 << 20, 4));
    const auto before = fx::list_image(image);
    auto reads_of = [&](size_t stop) {
        pack_reports = 0;
        pack_stop_after = stop;
        progress_of_thread().narrow = stop_pack_progress;
        const long at = pf_reads_done();
        const int32_t r = pack(image, "C", src, {"big.bin"});
        progress_of_thread().narrow = nullptr;
        EXPECT_NE(r, host_ok);
        return pf_reads_done() - at;
    };
    // the same call stopped one report later reads one piece more, so the
    // host file is read piece by piece and not whole before the first report
    const long first = reads_of(1), second = reads_of(2);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), fx::paths_of(before));
    EXPECT_EQ(fx::fsck_findings(image, starts[0], 16384), "");
}

// Host names in the Atari character set: a letter the set has goes in as its
// byte (a to z upper-cased, as TOS does, the others as they are), one it
// lacks becomes '_' and the name is numbered; ü and Ü are one letter to a
// lookup, so the second is numbered too; listing, finding and deleting by
// the host's name give the same names back.
TEST(Pack, HostLettersGoInAsTheAtarisOwn) {
    TempDir dir;
    std::string image = dir / "letters.st";
    fx::write_text(dir / "\xC3\xBC" "ber.txt", "u");               // über
    fx::write_text(dir / "\xC3\x9C" "BER.TXT", "U");               // ÜBER
    fx::write_text(dir / "\xE2\x82\xAC" "uro.txt", "e");           // €uro: no euro sign on an Atari
    fx::write_text(dir / "\xD7\x90.txt", "a");                     // א, alef
    ASSERT_EQ(pack(image, nullptr, dir.path,
                   {"\xC3\xBC" "ber.txt", "\xC3\x9C" "BER.TXT", "\xE2\x82\xAC" "uro.txt", "\xD7\x90.txt"}),
              host_ok);
    const auto bytes = fx::read_file(image);
    std::set<std::string> names;
    for (int slot = 0; slot < 16; ++slot) {
        const uint8_t* e = bytes.data() + 11 * 512 + slot * 32;
        if (e[0] == 0) break;
        names.insert(std::string(reinterpret_cast<const char*>(e), 11));
    }
    EXPECT_EQ(names, (std::set<std::string>{"\x81" "BER    TXT", "\x9A" "BER~1  TXT", "_URO~1  TXT", "\xC2       TXT"}));
    EXPECT_EQ(fx::paths_of(fx::list_image(image)),
              (std::vector<std::string>{"\xC3\xBC" "BER.TXT", "\xC3\x9C" "BER~1.TXT", "_URO~1.TXT", "\xD7\x90.TXT"}));
    ASSERT_EQ(fx::remove(image, {"\xC3\x9C" "BER.TXT"}), host_ok) << "Ü finds ü";
    EXPECT_EQ(fx::paths_of(fx::list_image(image)),
              (std::vector<std::string>{"\xC3\x9C" "BER~1.TXT", "_URO~1.TXT", "\xD7\x90.TXT"}));
}

namespace {

// Every file and folder below `root` of a floppy image as mtools copies it
// out: relative path -> contents (empty for folders).
std::map<std::string, std::string> mtools_tree(const std::string& image, const std::string& scratch) {
    const std::string out = scratch + "/mtools_tree";
    fx::run("rm -rf '" + out + "' && mkdir -p '" + out + "'");
    EXPECT_EQ(fx::run("mcopy -s -n -i '" + image + "' '::*' '" + out + "/'"), 0);
    std::map<std::string, std::string> tree;
    const std::string listing = fx::run_out("cd '" + out + "' && find . -mindepth 1 -type f -printf '%P\\n'");
    size_t pos = 0;
    while (pos < listing.size()) {
        const size_t end = listing.find('\n', pos);
        const std::string path = listing.substr(pos, end - pos);
        const fx::Bytes bytes = fx::read_file(out + "/" + path);
        tree[path] = std::string(bytes.begin(), bytes.end());
        pos = end + 1;
    }
    fx::run("rm -rf '" + out + "'");
    return tree;
}

// The 11 name bytes of every entry in use of a folder's sector at `at`.
std::set<std::string> names_at(const fx::Bytes& image, size_t at) {
    std::set<std::string> names;
    for (size_t slot = 0; slot < 16; ++slot) {
        const uint8_t* e = image.data() + at + slot * 32;
        if (e[0] == 0) break;
        if (e[0] != 0xE5 && e[11] != 0x0F) names.insert(std::string(reinterpret_cast<const char*>(e), 11));
    }
    return names;
}

// The contents of the listed file `wanted`, extracted; "" when it does not extract.
std::string extract_text(const std::string& image, const std::string& wanted, const std::string& scratch) {
    std::string text;
    OpenArchiveData rec;
    Archive* h = fx::open_image(image, &rec);
    if (!h) return text;
    HeaderData hd;
    const std::string out = scratch + "/extracted";
    while (read_header(h, &hd) == 0) {
        if (wanted != hd.file_name) continue;
        if (process_file(h, op_extract, nullptr, out.c_str()) == host_ok) {
            const fx::Bytes bytes = fx::read_file(out);
            text.assign(bytes.begin(), bytes.end());
        }
        std::remove(out.c_str());
    }
    close_archive(h);
    return text;
}

}  // namespace

// σ is byte 0xE5 in the Atari set, the mark of a deleted entry: a name that
// starts with it is stored with 0x05 there, as FAT keeps such names, and
// reads back as σ, whether the entry is a file added, a folder made, a name
// numbered ~N or a file replaced. A host name whose first character is the
// control 0x05 is no σ: it becomes '_'. The image is made by mtools, one of
// its entries patched to 0x05 as a σ-aware system writes it.
TEST(Pack, ANameStartingWithSigmaIsStoredWith05AndKept) {
    const std::string sigma = "\xCF\x83";  // σ in UTF-8
    TempDir dir;
    const std::string image = dir / "sigma.st";
    fx::make_floppy(image);
    fx::write_text(dir / "old.txt", "old");
    fx::mcopy_in(image, dir / "old.txt", "/SOLD.TXT");
    fx::Bytes bytes = fx::read_file(image);
    const size_t root = (size_t(ld_le16(bytes.data() + 14)) + size_t(bytes[16]) * ld_le16(bytes.data() + 22)) * 512;
    ASSERT_EQ(std::memcmp(bytes.data() + root, "SOLD    TXT", 11), 0);
    bytes[root] = 0x05;
    fx::write_file(image, bytes);
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), std::vector<std::string>{sigma + "OLD.TXT"});

    const std::string src = dir / "src";
    ASSERT_EQ(fx::run("mkdir -p '" + src + "/" + sigma + "dir'"), 0);
    fx::write_text(src + "/" + sigma + "x.txt", "sigma x");
    fx::write_text(src + "/b.txt", "b");
    fx::write_text(src + "/" + sigma + "dir/" + sigma + "longname.txt", "long");
    fx::write_text(src + "/\x05z.txt", "control");
    ASSERT_EQ(pack(image, nullptr, src,
                   {sigma + "x.txt", "b.txt", sigma + "dir/", sigma + "dir/" + sigma + "longname.txt", "\x05z.txt"}),
              host_ok);
    EXPECT_EQ(fx::fsck_findings(image), "");
    bytes = fx::read_file(image);
    EXPECT_EQ(names_at(bytes, root), (std::set<std::string>{"\x05OLD    TXT", "\x05X      TXT", "B       TXT",
                                                            "\x05" "DIR       ", "_Z~1    TXT"}));
    const std::vector<std::string> listed = fx::paths_of(fx::list_image(image));
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              (std::set<std::string>{sigma + "OLD.TXT", sigma + "X.TXT", "B.TXT", host(sigma + "DIR\\"),
                                     host(sigma + "DIR\\" + sigma + "LONGN~1.TXT"), "_Z~1.TXT"}));
    // mtools reads every file, the one in the σ folder too
    std::map<std::string, std::string> seen = mtools_tree(image, dir.path);
    std::multiset<std::string> contents;
    for (const auto& [path, text] : seen) contents.insert(text);
    EXPECT_EQ(contents, (std::multiset<std::string>{"old", "sigma x", "b", "long", "control"}));

    // found again by the host's name: extracted, replaced in its slot, deleted
    EXPECT_EQ(extract_text(image, sigma + "X.TXT", dir.path), "sigma x");
    fx::write_text(src + "/" + sigma + "x.txt", "sigma x, the second");
    ASSERT_EQ(pack(image, nullptr, src, {sigma + "x.txt"}), host_ok);
    EXPECT_EQ(extract_text(image, sigma + "X.TXT", dir.path), "sigma x, the second");
    EXPECT_EQ(names_at(fx::read_file(image), root).count("\x05X      TXT"), 1u);
    ASSERT_EQ(fx::remove(image, {sigma + "X.TXT", sigma + "OLD.TXT"}), host_ok);
    const std::vector<std::string> left = fx::paths_of(fx::list_image(image));
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{"B.TXT", host(sigma + "DIR\\"), host(sigma + "DIR\\" + sigma + "LONGN~1.TXT"),
                                     "_Z~1.TXT"}));
    EXPECT_EQ(fx::fsck_findings(image), "");
}
