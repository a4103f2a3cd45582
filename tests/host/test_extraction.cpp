// ProcessFile: skipping, extracting with and without a destination folder,
// the progress callback (stdcall on 32-bit Windows), and its refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "floppy_builder.h"
#include "harness.h"

namespace {

// One stamp for all entries built here. FAT keeps seconds in steps of two, so the even 58 comes
// back unchanged when a file's time is compared with it.
const uint32_t when = fat_stamp(2024, 3, 15, 13, 45, 58);

// A handle positioned on the listed item `path` (host form), or null.
void* open_at(const std::string& image, const std::string& path) {
    // The handle passes to the caller on success, who must call CloseArchive on it.
    Opened o = open_image(image, 1);
    if (!o.handle) return nullptr;
    HeaderData h{};
    // A match returns before ProcessFile is called, so the item just read is still the one the
    // caller's own ProcessFile acts on. Items before it are passed over with operation 0, which
    // needs no names.
    while (api().ReadHeader(o.handle, &h) == 0) {
        if (path == h.file_name) return o.handle;
        api().ProcessFile(o.handle, 0, nullptr, nullptr);
    }
    // The list ended without a match, so no caller will receive this handle and it has to be
    // closed here.
    api().CloseArchive(o.handle);
    return nullptr;
}

// FOO\DATA.BIN of 3000 bytes, FOO\NIL.TXT of 0 bytes.
Floppy data_floppy() {
    Floppy f = floppy_blank();
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void and
    // this one returns the floppy.
    EXPECT_TRUE(floppy_add_folder(&f, "", "FOO", when));
    EXPECT_TRUE(floppy_add_file(&f, "FOO", "DATA.BIN", pattern_bytes(3000, 5), when));
    EXPECT_TRUE(floppy_add_file(&f, "FOO", "NIL.TXT", {}, when));
    return f;
}

}  // namespace

// Runs the same extraction through both ways of naming the destination. At 3000 bytes the file is
// smaller than one 64 KiB report, so a single callback must carry the whole size.
TEST(Extraction, FileComesOutWholeWithItsTimeAndOneCallback) {
    std::string image = scratch_path("data.st");
    ASSERT_TRUE(floppy_save_raw(data_floppy(), image));
    struct Case {
        const char* what;
        bool with_folder;
    } cases[] = {{"destination folder and name", true}, {"complete destination path", false}};
    for (const Case& c : cases) {
        std::string folder = scratch_path(c.with_folder ? "into" : "");
        std::filesystem::create_directories(folder);
        std::string name = c.with_folder ? "OUT.BIN" : scratch_path("whole.bin");
        // Where the file should land: folder and name joined in the first case, the name alone in
        // the second.
        std::string written = c.with_folder ? (std::filesystem::path(folder) / "OUT.BIN").string() : name;
        void* h = open_at(image, host_form("FOO\\DATA.BIN"));
        ASSERT_NE(h, nullptr);
        progress_record();
        std::vector<char> f = text(folder), n = text(name);
        // A null folder means that the name is already the complete path. In that case the folder
        // buffer is filled but not passed.
        EXPECT_EQ(api().ProcessFile(h, 2, c.with_folder ? f.data() : nullptr, n.data()), 0) << c.what;
        progress_off();
        api().CloseArchive(h);
        EXPECT_EQ(read_file(written), pattern_bytes(3000, 5)) << c.what;
        ASSERT_EQ(g_progress_log.calls.size(), 1u) << c.what;
        // With a folder the callback sees just OUT.BIN, not the joined path; without one it sees
        // the full path.
        EXPECT_EQ(g_progress_log.calls[0].first, name) << "the name as the host gave it";
        EXPECT_EQ(g_progress_log.calls[0].second, 3000);
        // A FAT stamp carries no time zone, so it is read as local time.
        EXPECT_EQ(file_mtime(written), local_seconds(when)) << c.what;
    }
}

TEST(Extraction, EmptyFileMakesAnEmptyHostFileWithoutCallback) {
    std::string image = scratch_path("data.st");
    ASSERT_TRUE(floppy_save_raw(data_floppy(), image));
    void* h = open_at(image, host_form("FOO\\NIL.TXT"));
    ASSERT_NE(h, nullptr);
    std::string out = scratch_path("nil.txt");
    ASSERT_TRUE(write_file(out, pattern_bytes(50)));  // an existing file is truncated
    progress_record();
    EXPECT_EQ(api().ProcessFile(h, 2, nullptr, text(out).data()), 0);
    progress_off();
    api().CloseArchive(h);
    EXPECT_TRUE(file_exists(out));
    EXPECT_TRUE(read_file(out).empty());
    // There are no bytes to report, so a file of size 0 finishes with an empty log.
    EXPECT_TRUE(g_progress_log.calls.empty());
}

TEST(Extraction, CallbackThatSaysStopGives19AndRemovesTheFile) {
    std::string image = scratch_path("data.st");
    ASSERT_TRUE(floppy_save_raw(data_floppy(), image));
    void* h = open_at(image, host_form("FOO\\DATA.BIN"));
    ASSERT_NE(h, nullptr);
    std::string out = scratch_path("stopped.bin");
    // The recorder answers 0 here, which tells the plug-in to stop. The file fits in one report,
    // so the stop arrives with the only one.
    progress_record(0);
    EXPECT_EQ(api().ProcessFile(h, 2, nullptr, text(out).data()), 19);
    progress_off();
    api().CloseArchive(h);
    EXPECT_FALSE(file_exists(out)) << "the file the stop came in is removed";
}

TEST(Extraction, ReportsEvery64KiBAndAStopInsideAFileRemovesIt) {
    // 200 KiB: three reports of 64 KiB and one of the rest.
    const size_t size = 200 * 1024;
    // 200 KiB is 204800 bytes: three reports of 65536 make 196608, and 8192 remain for the fourth.
    Floppy f = floppy_blank();
    ASSERT_TRUE(floppy_add_file(&f, "", "BIG.BIN", pattern_bytes(size, 9), when));
    std::string image = scratch_path("big.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    struct Case {
        const char* what;
        size_t stop_at;  // 0: no stop
        std::vector<int32_t> reports;
    } cases[] = {
        {"no stop", 0, {65536, 65536, 65536, 8192}},
        {"stop at the second report", 2, {65536, 65536}},
        {"stop at the last report", 4, {65536, 65536, 65536, 8192}},
    };
    for (const Case& c : cases) {
        void* h = open_at(image, "BIG.BIN");
        ASSERT_NE(h, nullptr);
        std::string out = scratch_path("big.out");
        progress_record();
        // Reports count from 1, and the one that stops is logged too, so stopping at 2 leaves two
        // sizes. Stopping at 4 comes when all bytes are reported, and must still fail and remove
        // the file.
        g_progress_log.stop_at = c.stop_at;
        int32_t rc = api().ProcessFile(h, 2, nullptr, text(out).data());
        progress_off();
        api().CloseArchive(h);
        std::vector<int32_t> sizes;
        for (const auto& call : g_progress_log.calls) {
            EXPECT_EQ(call.first, out) << c.what;
            sizes.push_back(call.second);
        }
        EXPECT_EQ(sizes, c.reports) << c.what;
        if (c.stop_at) {
            EXPECT_EQ(rc, 19) << c.what;
            // The rounds share one output name, and the first leaves a complete file there. A
            // stopped extraction over an existing file therefore leaves neither the old content
            // nor the new.
            EXPECT_FALSE(file_exists(out)) << c.what << ": no partial file stays";
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(read_file(out), pattern_bytes(size, 9));
        }
    }
}

// Each round puts a different kind of link at the destination, then checks both that the link was
// replaced and that nothing behind it changed.
TEST(Extraction, ALinkAtTheDestinationIsReplacedNotWrittenThrough) {
    std::string image = scratch_path("data.st");
    ASSERT_TRUE(floppy_save_raw(data_floppy(), image));
    std::string file = scratch_path("theirs.txt"), folder = scratch_path("theirs.d");
    ASSERT_TRUE(write_file(file, pattern_bytes(7, 3)));
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(write_file(folder + "/inside.txt", pattern_bytes(9, 4)));
    // the create refuses to follow any link, so every kind is met the same way
    struct Case {
        const char* what;
        std::string target;
    } cases[] = {
        {"a link to a file", file},
        {"a link to a folder", folder},
        {"a link to nothing", scratch_path("nothing-here")},
    };
    for (const Case& c : cases) {
        std::string link = scratch_path("link.bin");
        std::error_code ec;
        // The previous round left a plain file under this name, and create_symlink fails if the
        // name is taken. Passing ec keeps a missing file in the first round from throwing.
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(c.target, link, ec);
        // The skip leaves the whole test, for hosts or accounts that may not create links.
        if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
        void* h = open_at(image, host_form("FOO\\DATA.BIN"));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(api().ProcessFile(h, 2, nullptr, text(link).data()), 0) << c.what;
        api().CloseArchive(h);
        // is_symlink looks at the name itself. The content check below would follow a link, so it
        // could not tell a replaced link from one written through.
        EXPECT_FALSE(std::filesystem::is_symlink(link)) << c.what << ": a plain file stands where the link was";
        EXPECT_EQ(read_file(link), pattern_bytes(3000, 5)) << c.what;
        EXPECT_EQ(read_file(file), pattern_bytes(7, 3)) << c.what << ": the linked file is untouched";
        EXPECT_EQ(read_file(folder + "/inside.txt"), pattern_bytes(9, 4)) << c.what << ": the linked folder is untouched";
        EXPECT_FALSE(std::filesystem::exists(scratch_path("nothing-here"))) << c.what << ": nothing made at a dangling target";
    }
}

TEST(Extraction, SkipTestFoldersAndRefusals) {
    std::string image = scratch_path("data.st");
    ASSERT_TRUE(floppy_save_raw(data_floppy(), image));
    std::string out = scratch_path("out");
    // Skip and test look at nothing, not even the names.
    void* h = open_at(image, host_form("FOO\\DATA.BIN"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(api().ProcessFile(h, 0, nullptr, nullptr), 0);
    // All three operations go to the same item, with no ReadHeader in between.
    EXPECT_EQ(api().ProcessFile(h, 1, nullptr, nullptr), 0);
    EXPECT_EQ(api().ProcessFile(h, 3, nullptr, text(out).data()), 12) << "unknown operation";
    api().CloseArchive(h);
    EXPECT_FALSE(file_exists(out));
    // A folder item is not extracted and creates nothing.
    h = open_at(image, host_form("FOO\\"));
    ASSERT_NE(h, nullptr);
    std::string folder_out = scratch_path(host_form("FOLDER\\"));
    // Extracting a folder counts as success although nothing is made.
    EXPECT_EQ(api().ProcessFile(h, 2, nullptr, text(folder_out).data()), 0);
    api().CloseArchive(h);
    EXPECT_FALSE(file_exists(scratch_path("FOLDER")));
    // Extraction before any ReadHeader has no item to act on.
    Opened o = open_image(image, 1);
    ASSERT_NE(o.handle, nullptr);
    EXPECT_EQ(api().ProcessFile(o.handle, 2, nullptr, text(out).data()), 12);
    api().CloseArchive(o.handle);
    EXPECT_FALSE(file_exists(out));
}

// Extracting with no item reported (an empty floppy lists none) creates
// nothing and says why.
TEST(Extraction, NothingReportedGivesAnErrorAndNoFile) {
    std::string image = scratch_path("blank.st");
    ASSERT_TRUE(floppy_save_raw(floppy_blank(), image));
    Opened o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    HeaderData h{};
    // Unlike a handle never read from, this one has been asked for an item and answered 10, the
    // end of the list.
    EXPECT_EQ(api().ReadHeader(o.handle, &h), 10);
    std::string out = scratch_path("nothing");
    // Any error code will do; only success would be wrong.
    EXPECT_NE(api().ProcessFile(o.handle, 2, nullptr, text(out).data()), 0);
    api().CloseArchive(o.handle);
    EXPECT_FALSE(file_exists(out));
}
