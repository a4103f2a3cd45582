// PENDING: the answers of the exports that are not finished yet.
//
// Until listing, extraction, adding and deleting land, OpenArchive refuses
// every file with 13, CanYouHandleThisFile answers 0, and PackFiles and
// DeleteFiles answer 24. Each case below pins one of these refusals on an
// input that will work later, so that the change is noticed; when an export
// lands, replace its case by tests of the real behaviour (each case says what
// is expected then) and delete this file once it is empty.
#include <gtest/gtest.h>

#include "floppy_builder.h"
#include "harness.h"

// Later: a handle, open_result 0, one item EMPTY with size 0, then 10.
TEST(Pending, OpenArchiveRefusesABlankFloppy) {
    std::string image = scratch_path("blank.st");
    ASSERT_TRUE(floppy_save_raw(floppy_blank(), image));
    Opened o = open_image(image);
    EXPECT_EQ(o.handle, nullptr);
    EXPECT_EQ(o.open_result, 13);
    if (o.handle) api().CloseArchive(o.handle);
}

// Later: 1 for a blank .st and a blank .msa.
TEST(Pending, CanYouHandleThisFileRefusesABlankFloppy) {
    Floppy blank = floppy_blank();
    ASSERT_TRUE(floppy_save_raw(blank, scratch_path("blank.st")));
    ASSERT_TRUE(floppy_save_msa(blank, scratch_path("blank.msa")));
    EXPECT_EQ(api().CanYouHandleThisFile(text(scratch_path("blank.st")).data()), 0);
    EXPECT_EQ(api().CanYouHandleThisFile(text(scratch_path("blank.msa")).data()), 0);
}

// Later: 0, and a new 737,280-byte image that lists ONE.TXT.
TEST(Pending, PackFilesIsNotSupported) {
    ASSERT_TRUE(write_file(scratch_path("ONE.TXT"), pattern_bytes(100)));
    std::string image = scratch_path("new.st");
    EXPECT_EQ(pack_files(image, nullptr, scratch_path(""), {"ONE.TXT"}), 24);
    EXPECT_FALSE(file_exists(image));
}

// Later: 0 for a file of the image, 17 for a name that is not in it.
TEST(Pending, DeleteFilesIsNotSupported) {
    Floppy f = floppy_blank();
    ASSERT_TRUE(floppy_add_file(&f, "", "ONE.TXT", pattern_bytes(100), fat_stamp(2024, 3, 15, 13, 45, 58)));
    std::string image = scratch_path("one.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    EXPECT_EQ(delete_files(image, {"ONE.TXT"}), 24);
    EXPECT_EQ(read_file(image), f.bytes);
}
