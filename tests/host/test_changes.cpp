// PackFiles and DeleteFiles: new images, adding into folders, the callback,
// deleting files and folder trees, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "floppy_builder.h"
#include "harness.h"

namespace {

// Packs host files into floppy images and deletes them again through the plug-in's exports, then
// checks the result code, the listing, the extracted bytes and the progress reports. The helpers
// build the two starting points: a small host folder tree and a floppy with nested folders, which
// a test saves to its scratch folder before changing it. Failure cases compare the image file with
// the bytes it was saved from, so a partial write shows. The progress log is a global that
// outlives the recording, so tests switch the callback off first and read the log afterwards.
const uint32_t when = fat_stamp(2024, 3, 15, 13, 45, 58);

// The listed paths of an image.
std::vector<std::string> paths_of(const std::string& image) {
    std::vector<std::string> out;
    // An image that does not open gives an empty list, so a comparison with expected paths fails
    // instead of crashing.
    for (const Listed& l : list_image(image)) out.push_back(l.path);
    return out;
}

// Host files for adding: src/readme.txt (100 bytes), src/Games/pong.prg (2000 bytes).
std::string make_source() {
    // The trailing separator survives into the returned folder name, the form pack_files is given
    // as its source.
    std::string src = scratch_path(host_form("src\\"));
    // Creating the inner folder also makes src; write_file creates no folders, so this has to come
    // first.
    std::filesystem::create_directories(scratch_path(host_form("src\\Games")));
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(write_file(scratch_path(host_form("src\\readme.txt")), pattern_bytes(100, 1)));
    EXPECT_TRUE(write_file(scratch_path(host_form("src\\Games\\pong.prg")), pattern_bytes(2000, 2)));
    return src;
}

// FOO holding ONE, TWO and SUB with THREE; BAR.TXT in the root.
Floppy tree_floppy() {
    // The order of these calls matters: the tests expect listings and deletion reports to follow
    // it, with the contents of FOO before BAR.TXT.
    Floppy f = floppy_blank();
    EXPECT_TRUE(floppy_add_folder(&f, "", "FOO", when));
    EXPECT_TRUE(floppy_add_file(&f, "FOO", "ONE", pattern_bytes(10), when));
    EXPECT_TRUE(floppy_add_file(&f, "FOO", "TWO", pattern_bytes(2000), when));
    EXPECT_TRUE(floppy_add_folder(&f, "FOO", "SUB", when));
    EXPECT_TRUE(floppy_add_file(&f, "FOO\\SUB", "THREE", pattern_bytes(30), when));
    EXPECT_TRUE(floppy_add_file(&f, "", "BAR.TXT", pattern_bytes(40), when));
    return f;
}

// What TarnwickSetAddedNameProc tells: (the item as the list gave it, its listed path).
using Heard = std::vector<std::pair<std::string, std::string>>;
// The context is the Heard list given at registration. Both texts are copied into strings here, so
// the pointers are needed only during the call.
void WCX_API heard_name(void* context, const char* host_name, const char* image_path) {
    static_cast<Heard*>(context)->emplace_back(host_name, image_path);
}

}  // namespace

// The plug-in's own callback tells each item's path as the image then lists
// it, once the whole list is in; a call that fails tells nothing.
TEST(Changes, TheAddedNameCallbackTellsTheListedPathOfEachItem) {
    ASSERT_NE(api().SetAddedNameProc, nullptr);
    std::string src = make_source();
    ASSERT_TRUE(write_file(scratch_path(host_form("src\\Long name.txt")), pattern_bytes(7, 3)));
    std::string image = scratch_path("heard.st");
    Heard heard;
    // The plug-in now holds the address of a local. Everything up to the call that clears it uses
    // EXPECT, since a failing ASSERT would return early and leave the callback pointing at a dead
    // list.
    api().SetAddedNameProc(heard_name, &heard);
    // The last name needs a short form: upper case and with the space replaced it is LONG_NAME,
    // nine characters, so the first six and ~1 make LONG_N~1.
    EXPECT_EQ(pack_files(image, nullptr, src, {"readme.txt", "Games\\", "Games\\pong.prg", "Long name.txt"}), 0);
    const Heard expected = {{"readme.txt", "README.TXT"},
                            {host_form("Games\\"), host_form("GAMES\\")},
                            {host_form("Games\\pong.prg"), host_form("GAMES\\PONG.PRG")},
                            {"Long name.txt", "LONG_N~1.TXT"}};
    EXPECT_EQ(heard, expected);
    std::vector<std::string> told;
    for (const auto& h : heard) told.push_back(h.second);
    // Compares order as well as names: items must be told in the order in which the image lists
    // them.
    EXPECT_EQ(told, paths_of(image));
    heard.clear();
    // The first item could be added by itself, so an empty list afterwards shows that names are
    // held back until the whole call succeeds.
    EXPECT_NE(pack_files(image, nullptr, src, {"readme.txt", "missing.txt"}), 0);
    EXPECT_TRUE(heard.empty());
    api().SetAddedNameProc(nullptr, nullptr);
    EXPECT_EQ(pack_files(image, nullptr, src, {"readme.txt"}), 0);
    EXPECT_TRUE(heard.empty());
}

TEST(Changes, PackingIntoAMissingNameCreatesTheImage) {
    std::string src = make_source();
    struct Case {
        const char* name;
        uint8_t first_byte;  // raw images start with the boot sector's branch, MSA with 0x0E
    } cases[] = {{"new.st", 0}, {"new.msa", 0x0E}};
    for (const Case& c : cases) {
        std::string image = scratch_path(c.name);
        // Clears the log for each case; otherwise the second image would see four calls instead of
        // two.
        progress_record();
        EXPECT_EQ(pack_files(image, nullptr, src, {"readme.txt", "Games\\", "Games\\pong.prg"}), 0) << c.name;
        progress_off();
        std::vector<uint8_t> bytes = read_file(image);
        ASSERT_FALSE(bytes.empty()) << c.name;
        // A zero first_byte also selects the raw check: 1,440 sectors of 512 bytes make 737,280.
        // The size of an MSA file is not checked.
        if (c.first_byte) EXPECT_EQ(bytes[0], c.first_byte) << c.name;
        else EXPECT_EQ(bytes.size(), 737280u) << c.name;
        std::vector<std::string> expected = {host_form("README.TXT"), host_form("GAMES\\"),
                                             host_form("GAMES\\PONG.PRG")};
        EXPECT_EQ(paths_of(image), expected) << c.name;
        // One report per file, with the name exactly as the list gives it.
        ASSERT_EQ(g_progress_log.calls.size(), 2u) << c.name;
        EXPECT_EQ(g_progress_log.calls[0], std::make_pair(host_form("readme.txt"), int32_t(100)));
        EXPECT_EQ(g_progress_log.calls[1], std::make_pair(host_form("Games\\pong.prg"), int32_t(2000)));
    }
}

TEST(Changes, AddedFilesComeBackOutByteForByte) {
    std::string src = make_source();
    std::string image = scratch_path("round.st");
    ASSERT_TRUE(floppy_save_raw(tree_floppy(), image));
    // The folder item goes before its file, and both land below the target, which gives
    // FOO\SUB\GAMES\PONG.PRG.
    ASSERT_EQ(pack_files(image, "FOO\\SUB", src, {"Games\\", "Games\\pong.prg"}), 0);
    Opened o = open_image(image, 1);
    ASSERT_NE(o.handle, nullptr);
    std::string out = scratch_path("pong.out");
    HeaderData h{};
    bool found = false;
    while (api().ReadHeader(o.handle, &h) == 0) {
        bool it = host_form("FOO\\SUB\\GAMES\\PONG.PRG") == h.file_name;
        found |= it;
        // Operation 2 extracts and 0 skips. The temporary made by text() lives until the end of
        // the full expression, so its pointer stays valid throughout the call.
        EXPECT_EQ(api().ProcessFile(o.handle, it ? 2 : 0, nullptr, it ? text(out).data() : nullptr), 0);
    }
    api().CloseArchive(o.handle);
    ASSERT_TRUE(found);
    EXPECT_EQ(read_file(out), pattern_bytes(2000, 2));
}

TEST(Changes, AddingReportsEvery64KiBAndAStopInsideAFileChangesNothing) {
    // 200 KiB: three reports of 64 KiB and one of the rest, under the name as listed.
    std::string src = scratch_path(host_form("bigsrc\\"));
    std::filesystem::create_directories(src);
    ASSERT_TRUE(write_file(src + "big.bin", pattern_bytes(200 * 1024, 4)));
    Floppy f = tree_floppy();
    struct Case {
        const char* what;
        bool existing;   // into an image that is there, or a new one
        size_t stop_at;  // 0: no stop
        std::vector<int32_t> reports;
    } cases[] = {
        {"into an image", true, 0, {65536, 65536, 65536, 8192}},
        {"stopped inside the file", true, 2, {65536, 65536}},
        {"stopped at its last piece", true, 4, {65536, 65536, 65536, 8192}},
        {"a new image, stopped inside the file", false, 3, {65536, 65536, 65536}},
    };
    for (const Case& c : cases) {
        std::string image = scratch_path(c.existing ? "bigpack.st" : "bignew.st");
        // The first three cases share one file name. For the new-image case the name must be
        // missing, as a leftover would turn it into an addition to an existing image.
        std::filesystem::remove(image);
        if (c.existing) {
            ASSERT_TRUE(floppy_save_raw(f, image));
        }
        progress_record();
        // Set after progress_record, which replaces the whole log and would reset stop_at to 0.
        g_progress_log.stop_at = c.stop_at;
        int32_t rc = pack_files(image, nullptr, src, {"big.bin"});
        progress_off();
        std::vector<int32_t> sizes;
        for (const auto& call : g_progress_log.calls) {
            EXPECT_EQ(call.first, "big.bin") << c.what;
            sizes.push_back(call.second);
        }
        // 200 KiB is 204,800 bytes: 3 * 65,536 = 196,608, leaving 8,192. With stop_at 2 the second
        // call is still logged before it answers 0, so two sizes are expected.
        EXPECT_EQ(sizes, c.reports) << c.what;
        if (!c.stop_at) {
            EXPECT_EQ(rc, 0) << c.what;
            continue;
        }
        // A stop on the fourth report fails too, although by then the whole file has been
        // reported.
        EXPECT_EQ(rc, 19) << c.what;
        if (c.existing) {
            EXPECT_EQ(read_file(image), f.bytes) << c.what << ": the image is as it was";
        } else {
            EXPECT_FALSE(file_exists(image)) << c.what << ": no image is made";
        }
    }
}

TEST(Changes, RefusedAdditionsLeaveNoFileOrTheImageUnchanged) {
    std::string src = make_source();
    std::string dim = scratch_path("new.dim");
    // Unlike .st and .msa, a missing .dim name is refused and not created.
    EXPECT_EQ(pack_files(dim, nullptr, src, {"readme.txt"}), 14);
    EXPECT_FALSE(file_exists(dim));
    Floppy f = tree_floppy();
    std::string image = scratch_path("tree.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    // The readable file comes first, so an image written item by item would differ from the saved
    // bytes.
    EXPECT_EQ(pack_files(image, nullptr, src, {"readme.txt", "missing.txt"}), 22);
    EXPECT_EQ(read_file(image), f.bytes) << "a host file that cannot be read";
    // Makes a host folder with the name of a file in the image's root; the trailing separator in
    // the list below marks the item as a folder.
    ASSERT_TRUE(std::filesystem::create_directories(scratch_path(host_form("src\\BAR.TXT"))));
    EXPECT_EQ(pack_files(image, nullptr, src, {"readme.txt", "BAR.TXT\\"}), 16);
    EXPECT_EQ(read_file(image), f.bytes) << "a folder where a file of that name is";
}

// Adding a folder that is there goes into it: its new files join the old
// ones, a file of the same 8.3 name is replaced.
TEST(Changes, AddingAFolderThatIsThereGoesIntoIt) {
    std::string src = scratch_path(host_form("into\\"));
    std::filesystem::create_directories(scratch_path(host_form("into\\FOO")));
    ASSERT_TRUE(write_file(scratch_path(host_form("into\\FOO\\NEW.BIN")), pattern_bytes(700, 5)));
    ASSERT_TRUE(write_file(scratch_path(host_form("into\\FOO\\ONE")), pattern_bytes(33, 6)));
    Floppy f = tree_floppy();
    std::string image = scratch_path("into.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    // The image's own ONE has 10 bytes and the host's has 33 from another seed, so a replacement
    // shows in both length and content.
    ASSERT_EQ(pack_files(image, nullptr, src, {"FOO\\", "FOO\\NEW.BIN", "FOO\\ONE"}), 0);
    std::map<std::string, std::vector<uint8_t>> got;
    Opened o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    HeaderData h{};
    // One output file serves every item, so it is read back right after each extraction, before
    // the next overwrites it.
    const std::string out = scratch_path("into.out");
    while (api().ReadHeader(o.handle, &h) == 0) {
        // A folder's listed path ends in a separator. Either kind is accepted, so the check works
        // on both builds.
        const char last = h.file_name[std::strlen(h.file_name) - 1];
        const bool file = last != '/' && last != '\\';
        EXPECT_EQ(api().ProcessFile(o.handle, file ? 2 : 0, nullptr, file ? text(out).data() : nullptr), 0);
        if (file) got[h.file_name] = read_file(out);
    }
    api().CloseArchive(o.handle);
    // Indexing the map with a path that was not listed yields an empty vector, which fails the
    // comparison.
    EXPECT_EQ(got[host_form("FOO\\NEW.BIN")], pattern_bytes(700, 5));
    EXPECT_EQ(got[host_form("FOO\\ONE")], pattern_bytes(33, 6)) << "the same name is replaced";
    EXPECT_EQ(got[host_form("FOO\\TWO")], pattern_bytes(2000)) << "the folder's other files stay";
    EXPECT_EQ(got[host_form("FOO\\SUB\\THREE")], pattern_bytes(30));
}

TEST(Changes, MovingDeletesTheHostFilesAndFoldersOnlyAfterSuccess) {
    std::string src = make_source();
    // an emptied folder goes with its files; one that holds a file not in the list stays
    std::filesystem::create_directories(scratch_path(host_form("src\\Gone")));
    ASSERT_TRUE(write_file(scratch_path(host_form("src\\Gone\\x.txt")), pattern_bytes(5, 3)));
    ASSERT_TRUE(write_file(scratch_path(host_form("src\\Games\\keep.txt")), pattern_bytes(7, 4)));
    const std::initializer_list<std::string> names = {"readme.txt", "Games\\", "Games\\pong.prg", "Gone\\",
                                                      "Gone\\x.txt"};
    std::string image = scratch_path("moved.st");

    // An answer of 0 stops the call at its first report.
    progress_record(0);
    EXPECT_EQ(pack_files(image, nullptr, src, names, 1), 19) << "a stop from the callback";
    progress_off();
    EXPECT_FALSE(file_exists(image));
    EXPECT_TRUE(file_exists(scratch_path(host_form("src\\readme.txt"))));
    EXPECT_TRUE(file_exists(scratch_path(host_form("src\\Gone\\x.txt"))));

    // The same list with flag 1, which asks for the move. It can succeed only if the stopped call
    // left every source in place, and the recorder must be off or it would stop this call too.
    ASSERT_EQ(pack_files(image, nullptr, src, names, 1), 0);
    EXPECT_FALSE(file_exists(scratch_path(host_form("src\\readme.txt"))));
    EXPECT_FALSE(file_exists(scratch_path(host_form("src\\Games\\pong.prg"))));
    EXPECT_FALSE(std::filesystem::exists(scratch_path(host_form("src\\Gone"))));
    // keep.txt was never in the list, so it must survive, and its folder Games with it.
    EXPECT_TRUE(file_exists(scratch_path(host_form("src\\Games\\keep.txt"))));
    EXPECT_EQ(paths_of(image), (std::vector<std::string>{host_form("README.TXT"), host_form("GAMES\\"),
                                                         host_form("GAMES\\PONG.PRG"), host_form("GONE\\"),
                                                         host_form("GONE\\X.TXT")}));
}

TEST(Changes, DeletingAFolderTreeReportsEveryFileDepthFirst) {
    std::string image = scratch_path("tree.st");
    ASSERT_TRUE(floppy_save_raw(tree_floppy(), image));
    progress_record();
    // The mask takes FOO itself as well as its contents, which is why only BAR.TXT is listed
    // afterwards. The folders get no report under their own names; the closing report carries the
    // bare mask.
    EXPECT_EQ(delete_files(image, {"FOO\\*.*"}), 0);
    progress_off();
    std::vector<std::pair<std::string, int32_t>> expected = {
        {host_form("FOO\\ONE"), 0}, {host_form("FOO\\TWO"), 0}, {host_form("FOO\\SUB\\THREE"), 0}, {"*.*", 0}};
    EXPECT_EQ(g_progress_log.calls, expected);
    EXPECT_EQ(paths_of(image), std::vector<std::string>{"BAR.TXT"});
}

TEST(Changes, DeletingFilesAndAFailedDeletion) {
    Floppy f = tree_floppy();
    std::string image = scratch_path("tree.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    // BAR.TXT exists and comes first, so deleting name by name would already have changed the
    // image when NOTHERE.TXT fails.
    EXPECT_EQ(delete_files(image, {"BAR.TXT", "NOTHERE.TXT"}), 17);
    EXPECT_EQ(read_file(image), f.bytes) << "a failed list changes nothing";
    // Succeeds only if BAR.TXT survived the failed call above.
    EXPECT_EQ(delete_files(image, {"FOO\\SUB\\THREE", "BAR.TXT"}), 0);
    // An emptied folder is listed without contents (placeholders are for empty volumes only).
    std::vector<std::string> expected = {host_form("FOO\\"), host_form("FOO\\ONE"), host_form("FOO\\TWO"),
                                         host_form("FOO\\SUB\\")};
    EXPECT_EQ(paths_of(image), expected);
}
