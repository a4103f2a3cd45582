// Inputs the plug-in must refuse whatever else it can do: files that are no
// image, names without an image ending, empty name lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "floppy_builder.h"
#include "harness.h"

TEST(Refusals, FilesThatAreNoImageDoNotOpen) {
    std::filesystem::create_directories(scratch_path("folder.st"));
    ASSERT_TRUE(write_file(scratch_path("empty.st"), {}));
    ASSERT_TRUE(write_file(scratch_path("odd.st"), pattern_bytes(1000)));
    ASSERT_TRUE(write_file(scratch_path("one-more.st"), std::vector<uint8_t>(737281, 0)));
    std::vector<uint8_t> bad_msa = pattern_bytes(3000);
    bad_msa[0] = 0x0E, bad_msa[1] = 0x0F;  // an MSA header whose tracks do not decode
    ASSERT_TRUE(write_file(scratch_path("bad.msa"), bad_msa));
    const char* names[] = {"missing.st", "folder.st", "empty.st", "odd.st", "one-more.st", "bad.msa"};
    for (const char* name : names)
        for (int32_t mode : {0, 1}) {
            Opened o = open_image(scratch_path(name), mode);
            EXPECT_EQ(o.handle, nullptr) << name;
            EXPECT_EQ(o.open_result, 13) << name << " mode " << mode;
            if (o.handle) api().CloseArchive(o.handle);
        }
}

// File managers ask by content for files they have no association for, and
// images have no common ending: the answer comes from the content alone.
TEST(Refusals, ContentDecidesWhateverTheName) {
    std::vector<uint8_t> blank = floppy_blank().bytes;
    std::vector<uint8_t> noise = pattern_bytes(blank.size());
    for (const char* name : {"disk.st2", "disk.stx", "disk.ms", "disk", "disk.st.txt", "hd0.img"}) {
        std::string path = scratch_path(name);
        ASSERT_TRUE(write_file(path, blank));
        EXPECT_EQ(api().CanYouHandleThisFile(text(path).data()), 1) << name;
        ASSERT_TRUE(write_file(path, noise));
        EXPECT_EQ(api().CanYouHandleThisFile(text(path).data()), 0) << name << " holding no image";
    }
    // bare names relative to the current folder, nothing but an ending
    std::error_code ec;
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(scratch_path("")));
    for (const char* name : {"st", ".st", "msa", ".msa"}) {
        ASSERT_TRUE(write_file(name, blank));
        EXPECT_EQ(api().CanYouHandleThisFile(text(name).data()), 1) << name;
    }
    std::filesystem::current_path(before, ec);
}

TEST(Refusals, ImageNamesThatDoNotLoadAreNotRecognised) {
    std::filesystem::create_directories(scratch_path("folder.dim"));
    ASSERT_TRUE(write_file(scratch_path("empty.MSA"), {}));
    ASSERT_TRUE(write_file(scratch_path("short.ahd"), pattern_bytes(100)));
    for (const char* name : {"missing.ST", "folder.dim", "empty.MSA", "short.ahd"})
        EXPECT_EQ(api().CanYouHandleThisFile(text(scratch_path(name)).data()), 0) << name;
}

TEST(Refusals, EmptyNameListsGive22AndChangeNothing) {
    std::string image = scratch_path("new.st");
    std::vector<char> name = text(image), source = text(scratch_path("")), empty = name_list({});
    EXPECT_EQ(api().PackFiles(name.data(), nullptr, source.data(), empty.data(), 0), 22);
    EXPECT_EQ(api().PackFiles(name.data(), nullptr, source.data(), nullptr, 0), 22);
    EXPECT_FALSE(file_exists(image)) << "no image is created for an empty list";

    std::string blank = scratch_path("blank.st");
    std::vector<uint8_t> bytes = floppy_blank().bytes;
    ASSERT_TRUE(write_file(blank, bytes));
    std::vector<char> blank_name = text(blank);
    EXPECT_EQ(api().DeleteFiles(blank_name.data(), empty.data()), 22);
    EXPECT_EQ(api().DeleteFiles(blank_name.data(), nullptr), 22);
    EXPECT_EQ(read_file(blank), bytes);
}
