// Opening and listing through OpenArchive, ReadHeader and CloseArchive, and
// CanYouHandleThisFile: what the host sees of an image, in both record layouts.
#include <gtest/gtest.h>

#include <cstring>

#include "floppy_builder.h"
#include "harness.h"

namespace {

const uint32_t when = fat_stamp(2024, 3, 15, 13, 45, 58);
const uint32_t later = fat_stamp(2001, 12, 31, 23, 59, 30);

// Root: a folder FOO holding BAR.TXT and a folder SUB with DEEP.BIN; a
// read-only file; a volume label, a deleted slot and a long-name piece that
// must not be listed.
Floppy tree_floppy() {
    Floppy f = floppy_blank();
    EXPECT_TRUE(floppy_add_entry(&f, "", fat_entry("DISK", fat_attr_label, when, 0, 0)));
    EXPECT_TRUE(floppy_add_folder(&f, "", "FOO", when));
    EXPECT_TRUE(floppy_add_file(&f, "FOO", "BAR.TXT", pattern_bytes(3000), later));
    EXPECT_TRUE(floppy_add_folder(&f, "FOO", "SUB", later));
    EXPECT_TRUE(floppy_add_file(&f, "FOO\\SUB", "DEEP.BIN", pattern_bytes(5, 9), when));
    std::vector<uint8_t> gone = fat_entry("GONE.TXT", fat_attr_archive, when, 0, 0);
    gone[0] = 0xE5;
    EXPECT_TRUE(floppy_add_entry(&f, "", gone));
    std::vector<uint8_t> long_piece = fat_entry("AXXXXXXXXXX", 0x0F, 0, 0, 0);
    EXPECT_TRUE(floppy_add_entry(&f, "", long_piece));
    EXPECT_TRUE(floppy_add_file(&f, "", "READ.ME", pattern_bytes(10), later, fat_attr_read_only));
    return f;
}

}  // namespace

TEST(Listing, TreeInDirectoryOrderWithFoldersBeforeTheirContents) {
    std::string image = scratch_path("tree.st");
    ASSERT_TRUE(floppy_save_raw(tree_floppy(), image));
    int32_t open_result = -1, end = -1;
    std::vector<Listed> items = list_image(image, &open_result, &end);
    EXPECT_EQ(open_result, 0);
    EXPECT_EQ(end, 10);
    struct Expected {
        const char* path;
        uint32_t size;
        uint8_t fat_attributes;
        uint32_t stamp;
    } expected[] = {
        {"FOO\\", 0, fat_attr_folder, when},
        {"FOO\\BAR.TXT", 3000, fat_attr_archive, later},
        {"FOO\\SUB\\", 0, fat_attr_folder, later},
        {"FOO\\SUB\\DEEP.BIN", 5, fat_attr_archive, when},
        {"READ.ME", 10, fat_attr_read_only, later},
    };
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < items.size(); ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(items[i].path, host_form(e.path)) << i;
        EXPECT_EQ(items[i].size, e.size) << e.path;
        EXPECT_EQ(items[i].attributes, host_attributes(e.fat_attributes)) << e.path;
        // the plug-in's own call gives the FAT byte itself on every build
        EXPECT_EQ(items[i].fat_attributes, e.fat_attributes) << e.path;
        EXPECT_EQ(items[i].time, host_time(e.stamp)) << e.path;
    }
    // before the first ReadHeader there is no item to tell
    ASSERT_NE(api().Attributes, nullptr);
    Opened o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    EXPECT_EQ(api().Attributes(o.handle), -1);
    api().CloseArchive(o.handle);
}

TEST(Listing, RecordsAreFilledAtTheirOffsetsAndHostFieldsKept) {
    std::string image = scratch_path("tree.st");
    ASSERT_TRUE(floppy_save_raw(tree_floppy(), image));
    std::vector<HeaderData> headers = list_headers(image);
    ASSERT_EQ(headers.size(), 5u);
    const HeaderData& h = headers[1];  // FOO\BAR.TXT
    EXPECT_STREQ(h.archive_name, image.c_str());
    EXPECT_STREQ(h.file_name, host_form("FOO\\BAR.TXT").c_str());
    EXPECT_EQ(h.packed_size, 3000);
    EXPECT_EQ(h.unpacked_size, 3000);
    EXPECT_EQ(h.file_crc, 0);
    EXPECT_EQ(uint32_t(h.file_time), host_time(later));
    EXPECT_EQ(h.unpack_version, 0);
    EXPECT_EQ(h.method, 0);
    EXPECT_EQ(uint32_t(h.file_attributes), host_attributes(fat_attr_archive));
    EXPECT_EQ(h.comment_buffer, nullptr);
    EXPECT_EQ(h.comment_buffer_size, 0);
    EXPECT_EQ(h.comment_size, 0);
    EXPECT_EQ(h.comment_state, 0);
    // The two fields that belong to the host are not written.
    EXPECT_EQ(uint32_t(h.host_flags), 0x5A5A5A5Au);
    EXPECT_EQ(uint32_t(h.host_os), 0x5A5A5A5Au);
}

TEST(Listing, OpenRecordReportsSuccessAndClearsTheCommentFields) {
    std::string image = scratch_path("blank.st");
    ASSERT_TRUE(floppy_save_raw(floppy_blank(), image));
    std::vector<char> name = text(image);
    expect_open_clears_comments<OpenArchiveData>(api().OpenArchive, name.data());
}

// An empty floppy opens and lists nothing: no item is made up for it.
TEST(Listing, EmptyFloppyOpensListsNothingAndEndsWith10Repeatedly) {
    std::string image = scratch_path("blank.st");
    Floppy blank = floppy_blank();
    ASSERT_TRUE(floppy_add_entry(&blank, "", fat_entry("LABEL", fat_attr_label, when, 0, 0)));
    ASSERT_TRUE(floppy_save_raw(blank, image));
    Opened o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    EXPECT_EQ(o.open_result, 0);
    HeaderData h{};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(api().ReadHeader(o.handle, &h), 10);
    EXPECT_EQ(api().CloseArchive(o.handle), 0);
    EXPECT_EQ(read_file(image), blank.bytes) << "listing leaves the image as it was";
}

TEST(Listing, MsaImageListsLikeItsRawForm) {
    Floppy f = tree_floppy();
    ASSERT_TRUE(floppy_save_raw(f, scratch_path("tree.st")));
    ASSERT_TRUE(floppy_save_msa(f, scratch_path("tree.msa")));
    std::vector<Listed> raw = list_image(scratch_path("tree.st"));
    std::vector<Listed> msa = list_image(scratch_path("tree.msa"));
    ASSERT_EQ(raw.size(), 5u);
    ASSERT_EQ(msa.size(), raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(msa[i].path, raw[i].path);
        EXPECT_EQ(msa[i].size, raw[i].size);
        EXPECT_EQ(msa[i].time, raw[i].time);
    }
}

TEST(Listing, ImagesAreRecognisedByEndingInAnyCaseAndByOpening) {
    Floppy f = floppy_blank();
    struct Case {
        const char* name;
        bool msa;
    } cases[] = {{"a.st", false}, {"b.ST", false}, {"c.Msa", true}, {"d.AHD", false}, {"e.dIm", false}};
    // The ending only admits the file; a raw floppy named .ahd or .dim is still a floppy.
    for (const Case& c : cases) {
        std::string path = scratch_path(c.name);
        ASSERT_TRUE(c.msa ? floppy_save_msa(f, path) : floppy_save_raw(f, path));
        EXPECT_EQ(api().CanYouHandleThisFile(text(path).data()), 1) << c.name;
    }
}

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// A name in the host's narrow form: UTF-8 on Linux; on Windows the ANSI code
// page, with a character it cannot carry written as %XX (its Atari byte).
std::string narrow_name(const char* utf8, const char* escaped) {
#if defined(_WIN32)
    wchar_t wide[64];
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 64);
    char out[64];
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, out, 64, "_", &lossy);
    return lossy ? escaped : out;
#else
    (void)escaped;
    return utf8;
#endif
}

}  // namespace

// Names in the Atari character set list in the host's form, and the names the
// host hands back find the same entries.
TEST(Listing, AtariLettersListInTheHostsFormAndFindTheirEntriesAgain) {
    Floppy f = floppy_blank();
    ASSERT_TRUE(floppy_add_file(&f, "", "\x9A" "BER.TXT", pattern_bytes(10, 1), when));  // Ü
    ASSERT_TRUE(floppy_add_file(&f, "", "\xC2.TXT", pattern_bytes(20, 2), when));        // alef
    ASSERT_TRUE(floppy_add_file(&f, "", "100%.TXT", pattern_bytes(30, 3), when));
    ASSERT_TRUE(floppy_add_file(&f, "", "50%41.TXT", pattern_bytes(40, 4), when));
    std::string image = scratch_path("letters.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    // '%' before two hex digits is escaped in every build, so that no escape
    // is taken for a name; any other '%' stays as it is
    const std::vector<std::string> want = {narrow_name("\xC3\x9C" "BER.TXT", "%9ABER.TXT"),
                                           narrow_name("\xD7\x90.TXT", "%C2.TXT"), "100%.TXT", "50%2541.TXT"};
    std::vector<std::string> got;
    for (const HeaderData& h : list_headers(image)) got.push_back(h.file_name);
    EXPECT_EQ(got, want);
    for (const std::string& name : want) {
        std::string list = name + std::string(2, '\0');
        EXPECT_EQ(api().DeleteFiles(text(image).data(), list.data()), 0) << name;
    }
    EXPECT_TRUE(list_headers(image).empty()) << "every name found its entry again";
}

// TarnwickItem tells in one record what TarnwickAttributes and
// TarnwickShortName tell of the item reported last: the FAT byte, and the
// 8.3 name in UTF-8 also where it holds Atari letters.
TEST(Listing, TarnwickItemTellsTheAttributeByteAndShortNameOfTheItemInOneCall) {
    constexpr uint8_t attr_hidden = 0x02;
    Floppy f = tree_floppy();
    ASSERT_TRUE(floppy_add_file(&f, "FOO", "\x9A" "BER.TXT", pattern_bytes(10, 1), when, attr_hidden));  // Ü
    std::string image = scratch_path("item.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    ASSERT_NE(api().Item, nullptr);
    ASSERT_NE(api().TarnwickShortName, nullptr);
    Opened o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    ItemRecord record{};
    record.struct_size = sizeof record;
    // before the first ReadHeader there is no item to tell
    EXPECT_EQ(api().Item(o.handle, &record), host_bad_data);
    std::vector<std::pair<std::string, int32_t>> got;
    HeaderData h{};
    while (api().ReadHeader(o.handle, &h) == 0) {
        std::memset(&record, 0x5A, sizeof record);
        record.struct_size = sizeof record;
        ASSERT_EQ(api().Item(o.handle, &record), host_ok) << h.file_name;
        char name[64];
        ASSERT_EQ(api().TarnwickShortName(o.handle, name, sizeof name), host_ok);
        EXPECT_STREQ(record.short_name, name) << h.file_name;
        EXPECT_EQ(record.attributes, api().Attributes(o.handle)) << h.file_name;
        got.emplace_back(record.short_name, record.attributes);
        // a record of fewer bytes than this version's is refused, and left alone
        ItemRecord small;
        std::memset(&small, 0x5A, sizeof small);
        small.struct_size = sizeof small - 1;
        EXPECT_EQ(api().Item(o.handle, &small), host_bad_data);
        EXPECT_EQ(small.attributes, 0x5A5A5A5A);
        api().ProcessFile(o.handle, 0, nullptr, nullptr);
    }
    EXPECT_EQ(api().Item(nullptr, &record), host_bad_data);
    EXPECT_EQ(api().Item(o.handle, nullptr), host_bad_data);
    api().CloseArchive(o.handle);
    const std::vector<std::pair<std::string, int32_t>> want = {
        {"FOO", fat_attr_folder},       {"BAR.TXT", fat_attr_archive},
        {"SUB", fat_attr_folder},       {"DEEP.BIN", fat_attr_archive},
        {"\xC3\x9C" "BER.TXT", attr_hidden}, {"READ.ME", fat_attr_read_only},
    };
    EXPECT_EQ(got, want);
}
