// Deleting files and folder trees from images.
#include "plugin_fixtures.h"

#include "platform/fault.h"
#include "plugin/delete.h"
#include "plugin/progress.h"

using fx::host;
using fx::TempDir;
using fx::remove;

namespace {

// Deletes files and folder trees from floppy, hard-disk and DIM images through fx::remove, then
// checks the outcome in the raw bytes, the listing and the file system check. Most tests start
// from the tree that make_tree_floppy builds. Where the progress calls matter, a ProgressScope
// made before the removal installs record_progress, which gathers the names in seen and can ask
// for a stop. seen and stop_after are shared by the whole file, so each scope sets them anew.
std::vector<std::string> seen;
size_t stop_after = 0;  // 0: never stop

int32_t WCX_API record_progress(char* name, int32_t) {
    seen.push_back(name);
    // 0 asks the deletion to stop, 1 lets it go on. With stop_after at 2 the first name passes and
    // the second call stops.
    return stop_after && seen.size() >= stop_after ? 0 : 1;
}

struct ProgressScope {
    explicit ProgressScope(size_t stop = 0) {
        seen.clear();
        stop_after = stop;
        progress_of_thread().narrow = record_progress;
    }
    // Takes the callback out again, so later tests on this thread run without it.
    ~ProgressScope() { progress_of_thread().narrow = nullptr; }
};

// A floppy whose folder FOO holds ONE, TWO and SUB with THREE, plus KEEP.TXT.
void make_tree_floppy(const TempDir& dir, const std::string& image, uint64_t offset = 0) {
    // A nonzero offset is the byte position of a partition in a hard-disk image the caller has
    // already made. Making a floppy there would overwrite it.
    if (!offset) fx::make_floppy(image);
    fx::write_file(dir / "blob", fx::pattern(3000));
    fx::mmd(image, "/FOO", offset);
    fx::mcopy_in(image, dir / "blob", "/FOO/ONE", offset);
    fx::mcopy_in(image, dir / "blob", "/FOO/TWO", offset);
    fx::mmd(image, "/FOO/SUB", offset);
    fx::mcopy_in(image, dir / "blob", "/FOO/SUB/THREE", offset);
    fx::mcopy_in(image, dir / "blob", "/KEEP.TXT", offset);
}


}  // namespace

TEST(Delete, FileDeletionChangesOnlyItsEntryMarkAndItsFatEntries) {
    TempDir dir;
    std::string image = dir / "d.st";
    fx::make_floppy(image);
    fx::write_file(dir / "a", fx::pattern(1500));
    fx::mcopy_in(image, dir / "a", "/A.BIN");
    fx::mcopy_in(image, dir / "a", "/B.BIN");
    auto before = fx::read_file(image);
    EXPECT_EQ(remove(image, {"A.BIN"}), 0);
    auto after = fx::read_file(image);
    ASSERT_EQ(after.size(), before.size());
    // mkfs.fat -A 720: FATs at sectors 1-3 and 4-6, root folder at sector 7.
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i]) continue;
        // A.BIN's 1500 bytes take two clusters, 2 and 3. FAT entries are 12 bits here, so entries
        // 0 to 3 fill the first 6 bytes of each copy, and B.BIN's entries begin right after them.
        bool fat = (i >= 512 && i < 512 + 6) || (i >= 4 * 512 && i < 4 * 512 + 6);
        // Only the first byte of A.BIN's entry, the first slot of the root folder, may change.
        // 0xE5 there marks a FAT entry as deleted.
        bool mark = i == 7 * 512;
        EXPECT_TRUE(fat || mark) << "byte " << i;
    }
    EXPECT_EQ(after[7 * 512], 0xE5);
    EXPECT_EQ(fx::fsck_findings(image), "");
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), std::vector<std::string>{"B.BIN"});
}

TEST(Delete, FolderTreeGoesDepthFirstWithACallbackPerFile) {
    TempDir dir;
    std::string image = dir / "t.st";
    make_tree_floppy(dir, image);
    ProgressScope progress;
    EXPECT_EQ(remove(image, {host("FOO\\*.*")}), 0);
    // The files of FOO come first, then the one in SUB. The folders get no call of their own, and
    // the last call carries the pattern "*.*".
    std::vector<std::string> expected = {host("FOO\\ONE"), host("FOO\\TWO"), host("FOO\\SUB\\THREE"), "*.*"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), std::vector<std::string>{"KEEP.TXT"});
    EXPECT_EQ(fx::fsck_findings(image), "");
    EXPECT_NE(fx::run_out("mdir -i '" + image + "' ::").find("727 040"), std::string::npos)
        << "every cluster but KEEP.TXT's three is free again";
}

TEST(Delete, FailingItemsLeaveAFloppyUntouched) {
    struct Case {
        std::vector<std::string> items;
        // In the first three cases valid work comes before the failure: a missing second item, an
        // item already deleted by the first, and a stop at the second file. The last case asks for
        // everything at the root, which is refused. In none of them may the earlier deletions
        // reach the file.
        size_t stop_after;
    } cases[] = {
        {{"KEEP.TXT", "MISSING.TXT"}, 0},
        {{"KEEP.TXT", "KEEP.TXT"}, 0},
        {{host("FOO\\*.*")}, 2},
        {{"*.*"}, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string image = dir / "t.st";
        make_tree_floppy(dir, image);
        auto before = fx::read_file(image);
        ProgressScope progress(c.stop_after);
        EXPECT_EQ(remove(image, c.items), host_cannot_close) << c.items[0];
        EXPECT_EQ(fx::read_file(image), before) << c.items[0];
    }
}

TEST(Delete, FolderNamedWithoutStarDotStarRemovesOnlyItsEntry) {
    TempDir dir;
    std::string image = dir / "t.st";
    make_tree_floppy(dir, image);
    EXPECT_EQ(remove(image, {"FOO"}), 0);
    // ONE, TWO and THREE are gone from the listing too, since the only path to them led through
    // FOO.
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), std::vector<std::string>{"KEEP.TXT"});
}

TEST(Delete, HardDiskItemsNameTheirDrive) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    auto starts = fx::make_hard_disk(image, {{8192}, {8192}, {8192}});
    // starts counts sectors and the helper wants bytes, hence the factor 512. The third partition
    // is drive E.
    make_tree_floppy(dir, image, uint64_t(starts[2]) * 512);
    auto before = fx::read_file(image);
    // Clearing a whole drive is refused, as is a drive letter the disk doesn't have. Both must
    // leave every byte of the image as it was.
    EXPECT_EQ(remove(image, {host("C\\*.*")}), host_cannot_close);
    EXPECT_EQ(remove(image, {"Q\\FOO\\ONE"}), host_cannot_close);
    EXPECT_EQ(fx::read_file(image), before);
    EXPECT_EQ(remove(image, {host("E\\FOO\\*.*")}), 0);
    // C and D hold no files and are listed as bare drives. On E only KEEP.TXT is left.
    std::vector<std::string> expected = {host("C\\"), host("D\\"), host("E\\KEEP.TXT")};
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), expected);
}

// A stop is a failure like any other: a hard-disk partition is left as it
// was before the call, as a floppy is.
TEST(Delete, StopOnAHardDiskLeavesThePartitionAsItWas) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    auto starts = fx::make_hard_disk(image, {{8192}});
    make_tree_floppy(dir, image, uint64_t(starts[0]) * 512);
    const std::vector<std::string> before = fx::paths_of(fx::list_image(image));
    // Stops at the very first callback, the one for FOO\ONE.
    ProgressScope progress(1);
    EXPECT_EQ(remove(image, {host("C\\FOO\\*.*")}), host_cannot_close);
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), before);
    // Checks the partition from its first sector over 16384 sectors of 512 bytes, 8 MiB in all.
    EXPECT_EQ(fx::fsck_findings(image, starts[0], 16384), "");
}

TEST(Delete, DimImageIsWrittenBackWithItsHeader) {
    TempDir dir;
    std::string raw = dir / "r.st";
    make_tree_floppy(dir, raw);
    auto dim = fx::dim_from_raw(fx::read_file(raw));
    std::string image = dir / "d.dim";
    fx::write_file(image, dim);
    EXPECT_EQ(remove(image, {"KEEP.TXT"}), 0);
    auto after = fx::read_file(image);
    ASSERT_EQ(after.size(), dim.size());
    // The first 32 bytes are the DIM header, which has to come through the save unchanged.
    EXPECT_TRUE(std::equal(dim.begin(), dim.begin() + 32, after.begin()));
    EXPECT_EQ(fx::paths_of(fx::list_image(image)).back(), host("FOO\\SUB\\THREE"));
}

TEST(Delete, FailedSaveIsReportedAndLeavesTheImage) {
    TempDir dir;
    std::string image = dir / "t.st";
    make_tree_floppy(dir, image);
    auto before = fx::read_file(image);
    // Makes the first sync fail, so the deletion itself succeeds and only the save goes wrong.
    pf_fault_after(1, pf_fault_sync);
    int32_t r = remove(image, {"KEEP.TXT"});
    // Disarmed before anything is checked, so the fault can't hit the file access of the later
    // steps.
    pf_fault_after(0, pf_fault_any);
    EXPECT_EQ(r, host_write_error);
    EXPECT_EQ(fx::read_file(image), before);
    // An empty list of items has its own result and is not taken as success.
    EXPECT_EQ(remove(image, {}), host_no_files);
}

TEST(Delete, LongNamePiecesGoWithTheirEntry) {
    // the host names the entry by its 8.3 name or by its long name, in any case
    for (const char* named :
         {"ARATHE~1.TXT", "arathe~1.txt", "A rather long file name.txt", "A RATHER long FILE name.TXT"}) {
        SCOPED_TRACE(named);
        TempDir dir;
        std::string image = dir / "l.st";
        fx::make_floppy(image);
        fx::write_text(dir / "a", "long\n");
        fx::mcopy_in(image, dir / "a", "/A rather long file name.txt");
        fx::mcopy_in(image, dir / "a", "/Another long name.txt");
        EXPECT_EQ(remove(image, {named}), 0);
        EXPECT_EQ(fx::fsck_findings(image), "");
        auto bytes = fx::read_file(image);
        // The first file's pieces and entry are the first slots of the root folder.
        const uint8_t* root = bytes.data() + 7 * 512;
        int deleted = 0;
        while (root[deleted * 32] == 0xE5) ++deleted;
        // A long-name slot holds 13 characters, so two slots reach only 26 and the name needs a
        // third. The count ends at the first slot of the other file, which must not be marked.
        EXPECT_EQ(deleted, 4);  // three pieces for 24 characters, then the entry
        EXPECT_EQ(fx::paths_of(fx::list_image(image)), std::vector<std::string>{"Another long name.txt"});
        EXPECT_NE(fx::run_out("mdir -i '" + image + "' ::").find("Another long name.txt"), std::string::npos);
    }
}
