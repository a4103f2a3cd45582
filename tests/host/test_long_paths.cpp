// Host paths longer than 259 characters: the image opens, changes and lists
// through every export; a record too short for the image's path says so
// with 20 instead of carrying a shortened path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "floppy_builder.h"
#include "harness.h"

namespace {

// A path of exactly `length` characters in this test's scratch folder, its
// folders made.
std::string long_path(size_t length, const std::string& leaf) {
    std::string folder = scratch_path("");
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    while (folder.size() + 1 + 100 + 1 + leaf.size() < length) folder += host_form("\\") + std::string(100, 'f');
    folder += host_form("\\") + std::string(length - folder.size() - 2 - leaf.size(), 'g');
    std::filesystem::create_directories(folder);
    return folder + host_form("\\") + leaf;
}

}  // namespace

TEST(LongPaths, A300CharacterImagePathWorksWhereARecordHoldsIt) {
    const std::string image = long_path(300, "l.st");
    ASSERT_EQ(image.size(), 300u);
    Floppy f = floppy_blank();
    ASSERT_TRUE(floppy_add_file(&f, "", "ONE.TXT", pattern_bytes(700, 3), fat_stamp(2022, 1, 2, 3, 4, 6)));
    ASSERT_TRUE(floppy_save_raw(f, image));
    std::vector<char> name = text(image);
    EXPECT_EQ(api().CanYouHandleThisFile(name.data()), 1);

    // the short record has 260 bytes for the path: it is refused, not cut
    Opened o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    HeaderData h{};
    EXPECT_EQ(api().ReadHeader(o.handle, &h), 20);
    EXPECT_EQ(h.archive_name[0], 0);
    api().CloseArchive(o.handle);

    o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    auto ex = std::make_unique<HeaderDataEx>();
    ASSERT_EQ(api().ReadHeaderEx(o.handle, ex.get()), 0);
    EXPECT_EQ(std::string(ex->archive_name), image);
    EXPECT_STREQ(ex->file_name, "ONE.TXT");
    const std::string dest = long_path(300, "ONE.TXT");
    std::vector<char> d = text(dest);
    EXPECT_EQ(api().ProcessFile(o.handle, 2, nullptr, d.data()), 0);
    api().CloseArchive(o.handle);
    EXPECT_EQ(read_file(dest), pattern_bytes(700, 3));

    if (api().ReadHeaderExW) {
        const std::u16string w = plugin_wide(image);
        std::vector<wcx_char> wn(w.c_str(), w.c_str() + w.size() + 1);
        OpenArchiveDataW record{};
        record.archive_name = wn.data();
        void* handle = api().OpenArchiveW(&record);
        ASSERT_NE(handle, nullptr);
        auto hw = std::make_unique<HeaderDataExW>();
        ASSERT_EQ(api().ReadHeaderExW(handle, hw.get()), 0);
        EXPECT_EQ(plugin_utf8(hw->archive_name), image);
        api().CloseArchive(handle);
    }

    const std::string source = long_path(290, "TWO.TXT");
    ASSERT_TRUE(write_file(source, pattern_bytes(50, 9)));
    const std::string source_folder = source.substr(0, source.size() - 7);
    EXPECT_EQ(pack_files(image, nullptr, source_folder, {"TWO.TXT"}), 0);
    EXPECT_EQ(delete_files(image, {"ONE.TXT"}), 0);
    o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    ASSERT_EQ(api().ReadHeaderEx(o.handle, ex.get()), 0);
    EXPECT_STREQ(ex->file_name, "TWO.TXT");
    api().CloseArchive(o.handle);
}
