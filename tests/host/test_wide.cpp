// The wide exports and the extended header: image paths, destination and
// source folders with characters no ANSI code page has, names in UTF-16,
// and records filled field by field up to their reserved part and no further.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "floppy_builder.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

// FAT keeps seconds in steps of two, so an even second such as 40 comes back from an image
// unchanged and can be compared exactly.
const uint32_t when = fat_stamp(2023, 7, 14, 9, 26, 40);

// UTF-8 text as a path and back: the paths of these tests are Unicode on
// every build.
fs::path u8_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
// p.u8string() gives UTF-8 on each platform, while p.string() on Windows would go through the
// narrow code page and could lose letters. The copy byte by byte only changes the element type
// from char8_t to char.
std::string utf8_of(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Writable wide copies of a text and of a list (names in host_form).
std::vector<wcx_char> wide_text(const std::string& utf8) {
    // size() leaves out the terminator, so the + 1 takes the closing zero along. The result is a
    // vector because the exports take pointers to writable text, which c_str() does not give.
    const std::u16string w = plugin_wide(utf8);
    return std::vector<wcx_char>(w.c_str(), w.c_str() + w.size() + 1);
}
// Builds the list form that PackFilesW and DeleteFilesW take: each name followed by a zero, then
// one more zero to end the list. {"ONE.TXT"} becomes 7 characters and 2 zeros, 9 units in all. An
// empty list gives a single zero.
std::vector<wcx_char> wide_list(std::initializer_list<std::string> names) {
    std::vector<wcx_char> out;
    for (const std::string& n : names) {
        const std::u16string w = plugin_wide(host_form(n));
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

// A failed open needs no check of its own: writing to a stream that did not open sets its error
// state, so a missing folder also gives false.
bool write_at(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}
// A file that does not exist reads as an empty vector, so comparing it with a non-empty pattern
// fails the test instead of throwing.
std::vector<uint8_t> read_at(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What the wide progress callback received.
std::vector<std::pair<std::string, int32_t>> wide_calls;
int32_t WCX_API wide_recorder(wcx_char* name, int32_t size) {
    wide_calls.emplace_back(plugin_utf8(name), size);
    // In the WCX interface 0 from this callback asks the packer to stop, so the recorder has to
    // return something else for the operation to run to its end.
    return 1;
}

// OpenArchiveW on a UTF-8 path: the handle and the record's open_result.
Opened open_wide(const std::string& image) {
    // The record holds a bare pointer to this text, so the vector must stay alive until
    // OpenArchiveW has returned.
    std::vector<wcx_char> name = wide_text(image);
    OpenArchiveDataW record{};
    record.archive_name = name.data();
    // Preset to a value the tests do not expect, so that a result code seen later must have been
    // written by the export.
    record.open_result = -1;
    Opened o;
    o.handle = api().OpenArchiveW(&record);
    o.open_result = record.open_result;
    return o;
}

// One item as ReadHeaderExW reported it.
struct WideItem {
    std::string archive, path;  // UTF-8 of the record's wide names
    uint32_t size = 0;
};

// Every item of a listing through the wide exports (each skipped).
std::vector<WideItem> list_wide(const std::string& image) {
    // An image that does not open gives the same empty list as an image without entries. Tests
    // that expect an empty list therefore open the same image successfully beforehand.
    std::vector<WideItem> out;
    Opened o = open_wide(image);
    if (!o.handle) return out;
    // The record goes on the heap because its wide name arrays make it large for a stack frame.
    // One record is reused, so its names are copied out as UTF-8 before the next read overwrites
    // them.
    auto h = std::make_unique<HeaderDataExW>();
    // Stops at the first nonzero code, whether that is the end of the list or an error. An error
    // shows up as items missing from the comparison in the caller.
    while (api().ReadHeaderExW(o.handle, h.get()) == 0) {
        out.push_back({plugin_utf8(h->archive_name), plugin_utf8(h->file_name), h->unpacked_size});
        api().ProcessFileW(o.handle, 0, nullptr, nullptr);
    }
    api().CloseArchive(o.handle);
    return out;
}

// Keeps the order of the listing, so comparing the result checks the order of the entries as well
// as their names.
std::vector<std::string> paths_of(const std::vector<WideItem>& items) {
    std::vector<std::string> out;
    for (const WideItem& i : items) out.push_back(i.path);
    return out;
}

// Folder names no ANSI code page holds all of: Greek, CJK, an emoji (a
// surrogate pair in UTF-16) and a mix.
const std::pair<const char*, const char*> fragments[] = {
    {"Greek", "Ελληνικά"},
    {"CJK", "漢字の箱"},
    {"emoji", "🙂 smile"},
    {"mixed", "Ñandú ☃ Ωmega"},
};

}  // namespace

// The other tests call through these pointers, so an export the library lacks is reported here by
// name.
TEST(Wide, TheLibraryHasEveryWideExport) {
    EXPECT_NE(api().OpenArchiveW, nullptr);
    EXPECT_NE(api().ReadHeaderEx, nullptr);
    EXPECT_NE(api().ReadHeaderExW, nullptr);
    EXPECT_NE(api().ProcessFileW, nullptr);
    EXPECT_NE(api().PackFilesW, nullptr);
    EXPECT_NE(api().DeleteFilesW, nullptr);
    EXPECT_NE(api().CanYouHandleThisFileW, nullptr);
    EXPECT_NE(api().SetChangeVolProcW, nullptr);
    EXPECT_NE(api().SetProcessDataProcW, nullptr);
    EXPECT_NE(api().PackSetDefaultParams, nullptr);
}

// Create, recognise, list, extract and delete with every path Unicode.
TEST(Wide, UnicodeImageSourceAndDestinationPathsWorkThroughEveryExport) {
    ASSERT_NE(api().PackFilesW, nullptr);
    const std::string sep = host_form("\\");
    for (const auto& [what, fragment] : fragments) {
        SCOPED_TRACE(what);
        const fs::path base = fs::path(scratch_path("")) / u8_path(fragment);
        const fs::path source = base / u8_path(std::string("from ") + fragment);
        const fs::path dest = base / u8_path(std::string("to ") + fragment);
        // With an error code passed in, create_directories does not throw. A source folder that
        // could not be made shows up at the write_at checks below.
        std::error_code ec;
        fs::create_directories(source / "sub", ec);
        fs::create_directories(dest, ec);
        ASSERT_TRUE(write_at(source / "ONE.TXT", pattern_bytes(1000, 1)));
        ASSERT_TRUE(write_at(source / u8_path("Über.txt"), pattern_bytes(10, 2)));
        ASSERT_TRUE(write_at(source / "sub" / "TWO.BIN", pattern_bytes(20, 3)));
        const std::string image = utf8_of(base / u8_path(std::string(fragment) + ".st"));

        // The log is a global that keeps its entries from one fragment to the next, so it is
        // emptied before each operation whose calls are compared as a whole.
        wide_calls.clear();
        api().SetProcessDataProcW(nullptr, wide_recorder);
        std::vector<wcx_char> i = wide_text(image), s = wide_text(utf8_of(source) + sep);
        // Four names go in but three progress calls are expected: "sub\\" is a folder and has no
        // bytes to report. It stands before the file inside it.
        std::vector<wcx_char> list = wide_list({"ONE.TXT", "Über.txt", "sub\\", "sub\\TWO.BIN"});
        // No image exists at this path yet, so this call also has to create the floppy before it
        // adds the files.
        EXPECT_EQ(api().PackFilesW(i.data(), nullptr, s.data(), list.data(), 0), 0);
        const std::vector<std::pair<std::string, int32_t>> packed = {
            {"ONE.TXT", 1000}, {"Über.txt", 10}, {host_form("sub\\TWO.BIN"), 20}};
        EXPECT_EQ(wide_calls, packed) << "each name as the add list gave it";

        EXPECT_EQ(api().CanYouHandleThisFileW(i.data()), 1);
        const std::vector<WideItem> items = list_wide(image);
        // Names are stored in capitals, and that includes letters beyond ASCII: "Über.txt" is
        // listed as "ÜBER.TXT". The entries keep the order of the add list.
        const std::vector<std::string> listed = {"ONE.TXT", "ÜBER.TXT", host_form("SUB\\"), host_form("SUB\\TWO.BIN")};
        EXPECT_EQ(paths_of(items), listed);
        for (const WideItem& item : items) EXPECT_EQ(item.archive, image);

        // into the folder, and once more by a whole path with no folder
        Opened o = open_wide(image);
        ASSERT_NE(o.handle, nullptr);
        auto h = std::make_unique<HeaderDataExW>();
        std::vector<wcx_char> folder = wide_text(utf8_of(dest));
        const std::string whole = utf8_of(dest / u8_path(std::string("whole ") + fragment + ".bin"));
        wide_calls.clear();
        while (api().ReadHeaderExW(o.handle, h.get()) == 0) {
            const std::string path = plugin_utf8(h->file_name);
            // Takes the part after the last separator. Without one, find_last_of gives npos, and
            // npos + 1 wraps to 0, so "ONE.TXT" stays whole. For the folder "SUB\\" the start
            // equals the length, which substr allows, and the name is empty; that item is skipped
            // below anyway.
            std::vector<wcx_char> name = wide_text(path.substr(path.find_last_of(sep) + 1));
            std::vector<wcx_char> whole_name = wide_text(whole);
            if (path == "ÜBER.TXT")
                EXPECT_EQ(api().ProcessFileW(o.handle, 2, folder.data(), name.data()), 0);
            else if (path == host_form("SUB\\TWO.BIN"))
                EXPECT_EQ(api().ProcessFileW(o.handle, 2, nullptr, whole_name.data()), 0);
            else
                EXPECT_EQ(api().ProcessFileW(o.handle, 0, nullptr, nullptr), 0);
        }
        EXPECT_EQ(api().CloseArchive(o.handle), 0);
        EXPECT_EQ(read_at(dest / u8_path("ÜBER.TXT")), pattern_bytes(10, 2));
        EXPECT_EQ(read_at(u8_path(whole)), pattern_bytes(20, 3));
        // The callback hears the name argument as it was passed: the bare name when a folder came
        // with it, the whole path when the folder was null.
        const std::vector<std::pair<std::string, int32_t>> extracted = {{"ÜBER.TXT", 10}, {whole, 20}};
        EXPECT_EQ(wide_calls, extracted) << "each destination name as given";

        // The pattern takes the folder itself along with its content: the listing afterwards has
        // neither SUB\\TWO.BIN nor SUB\\, just ONE.TXT.
        std::vector<wcx_char> gone = wide_list({"ÜBER.TXT", "SUB\\*.*"});
        EXPECT_EQ(api().DeleteFilesW(i.data(), gone.data()), 0);
        EXPECT_EQ(paths_of(list_wide(image)), std::vector<std::string>{"ONE.TXT"});
    }
    // The callback stays set in the library between calls, so it is taken out before other tests
    // run and would add to wide_calls.
    api().SetProcessDataProcW(nullptr, nullptr);
}

// An image whose path takes far more bytes of UTF-8 than characters is
// changed in place like any other: 60 CJK characters twice are 360 bytes and
// 120 of the host's 259 characters.
TEST(Wide, ALongUnicodePathOfAnExistingImageIsChangedAndSaved) {
    ASSERT_NE(api().PackFilesW, nullptr);
    // The length is split over a folder and a file name because common Linux file systems allow
    // 255 bytes for one name. Sixty of these characters take 180 bytes and fit; all 120 in one
    // name would take 360 and could not be created.
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "漢";
    const fs::path folder = fs::path(scratch_path("")) / u8_path(sixty);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string image = utf8_of(folder / u8_path(sixty + ".st"));
    // The blank floppy is saved under a plain ASCII name first and then copied, so that the
    // Unicode name is handled by std::filesystem alone and not by the builder.
    ASSERT_TRUE(floppy_save_raw(floppy_blank(), scratch_path("blank.st")));
    fs::copy_file(fs::path(scratch_path("blank.st")), u8_path(image), ec);
    // copy_file sets ec anew and clears it on success, so this check speaks for the copy. A folder
    // that could not be created also ends here, because the copy then has no place to go.
    ASSERT_FALSE(ec);
    ASSERT_TRUE(write_file(scratch_path("ONE.TXT"), pattern_bytes(300, 6)));
    std::vector<wcx_char> i = wide_text(image), s = wide_text(plugin_from_narrow(scratch_path("").c_str()));
    std::vector<wcx_char> list = wide_list({"ONE.TXT"});
    EXPECT_EQ(api().PackFilesW(i.data(), nullptr, s.data(), list.data(), 0), 0);
    EXPECT_EQ(paths_of(list_wide(image)), std::vector<std::string>{"ONE.TXT"});
    // The same list serves for adding and deleting because ONE.TXT is already in capitals and so
    // is stored under the very name it was added by.
    EXPECT_EQ(api().DeleteFilesW(i.data(), list.data()), 0);
    EXPECT_TRUE(list_wide(image).empty());
}

// Atari letters the image holds go out as themselves, with no escapes, and
// the wide names handed back find the same entries.
TEST(Wide, AtariLettersGoOutAsThemselvesAndFindTheirEntries) {
    ASSERT_NE(api().OpenArchiveW, nullptr);
    Floppy f = floppy_blank();
    // The literal is split because a hex escape takes in all hex digits that follow: written in
    // one piece, B and E would become part of the number. "\xC2.TXT" below needs no split, since a
    // dot is not a hex digit.
    ASSERT_TRUE(floppy_add_file(&f, "", "\x9A" "BER.TXT", pattern_bytes(10, 1), when));  // Ü
    ASSERT_TRUE(floppy_add_file(&f, "", "\xC2.TXT", pattern_bytes(20, 2), when));        // alef
    // A plain percent sign has to come out as it is too, neither doubled nor read as the start of
    // an escape.
    ASSERT_TRUE(floppy_add_file(&f, "", "100%.TXT", pattern_bytes(30, 3), when));
    const fs::path base = fs::path(scratch_path("")) / u8_path("Ωδή");
    std::error_code ec;
    fs::create_directories(base, ec);
    const std::string image = utf8_of(base / u8_path("γράμματα.st"));
    ASSERT_TRUE(floppy_save_raw(f, scratch_path("letters.st")));
    fs::copy_file(fs::path(scratch_path("letters.st")), u8_path(image), ec);
    ASSERT_FALSE(ec);
    // \xD7\x90 is alef in UTF-8, written as bytes to keep right-to-left text out of the source
    // line. The order is that in which the files were added.
    const std::vector<std::string> want = {"ÜBER.TXT", "\xD7\x90.TXT", "100%.TXT"};
    EXPECT_EQ(paths_of(list_wide(image)), want);

    // extracted under its own name into a Unicode folder
    Opened o = open_wide(image);
    ASSERT_NE(o.handle, nullptr);
    auto h = std::make_unique<HeaderDataExW>();
    std::vector<wcx_char> folder = wide_text(utf8_of(base));
    while (api().ReadHeaderExW(o.handle, h.get()) == 0) EXPECT_EQ(api().ProcessFileW(o.handle, 2, folder.data(), h->file_name), 0);
    api().CloseArchive(o.handle);
    EXPECT_EQ(read_at(base / u8_path("ÜBER.TXT")), pattern_bytes(10, 1));
    EXPECT_EQ(read_at(base / u8_path("\xD7\x90.TXT")), pattern_bytes(20, 2));

    std::vector<wcx_char> i = wide_text(image);
    // The names in want were just shown to equal the listed ones, so this gives the library its
    // own names back. One name per call ties a failure to a single letter.
    for (const std::string& name : want) {
        std::vector<wcx_char> list = wide_list({name});
        EXPECT_EQ(api().DeleteFilesW(i.data(), list.data()), 0) << name;
    }
    EXPECT_TRUE(list_wide(image).empty()) << "every name found its entry again";

    // folders named with Atari letters and without, one inside another: each
    // item's path has its own folder's part, and leads back to its entry
    Floppy g = floppy_blank();
    ASSERT_TRUE(floppy_add_folder(&g, "", "\x9A" "B", when));
    ASSERT_TRUE(floppy_add_file(&g, "\x9A" "B", "A.TXT", pattern_bytes(5, 4), when));
    ASSERT_TRUE(floppy_add_folder(&g, "\x9A" "B", "X", when));
    ASSERT_TRUE(floppy_add_file(&g, "\x9A" "B\\X", "B.TXT", pattern_bytes(6, 5), when));
    ASSERT_TRUE(floppy_add_folder(&g, "\x9A" "B", "Y", when));
    ASSERT_TRUE(floppy_add_file(&g, "\x9A" "B\\Y", "E.TXT", pattern_bytes(9, 8), when));
    // Added after the subfolders X and Y on purpose: the listing has to come back from ÜB\\Y to ÜB
    // for this file. A folder part left over from the last subfolder would give ÜB\\Y\\Ü.TXT
    // instead.
    ASSERT_TRUE(floppy_add_file(&g, "\x9A" "B", "\x9A.TXT", pattern_bytes(7, 6), when));
    ASSERT_TRUE(floppy_add_folder(&g, "", "PLAIN", when));
    ASSERT_TRUE(floppy_add_file(&g, "PLAIN", "C.TXT", pattern_bytes(8, 7), when));
    ASSERT_TRUE(floppy_save_raw(g, scratch_path("folders.st")));
    const std::string nested = utf8_of(base / u8_path("ordner.st"));
    fs::copy_file(fs::path(scratch_path("folders.st")), u8_path(nested), fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec);
    const std::vector<std::string> files = {host_form("ÜB\\A.TXT"), host_form("ÜB\\X\\B.TXT"),
                                            host_form("ÜB\\Y\\E.TXT"), host_form("ÜB\\Ü.TXT"),
                                            host_form("PLAIN\\C.TXT")};
    // Depth first: each folder comes before what it holds, and its subfolders are listed through
    // before its next file.
    const std::vector<std::string> nested_want = {host_form("ÜB\\"), files[0], host_form("ÜB\\X\\"), files[1],
                                                  host_form("ÜB\\Y\\"), files[2], files[3], host_form("PLAIN\\"),
                                                  files[4]};
    EXPECT_EQ(paths_of(list_wide(nested)), nested_want);
    std::vector<wcx_char> n = wide_text(nested);
    // Deletes files by full path and names no folder, so the four folders must still be listed
    // afterwards, now empty.
    for (const std::string& name : files) {
        std::vector<wcx_char> list = wide_list({name});
        EXPECT_EQ(api().DeleteFilesW(n.data(), list.data()), 0) << name;
    }
    // The vector stands in parentheses because the preprocessor does not treat braces as grouping
    // and would split the macro's arguments at the commas.
    EXPECT_EQ(paths_of(list_wide(nested)), (std::vector<std::string>{host_form("ÜB\\"), host_form("ÜB\\X\\"),
                                                                      host_form("ÜB\\Y\\"), host_form("PLAIN\\")}));
}

TEST(Wide, OpenRecordReportsWhyAndClearsTheCommentFields) {
    ASSERT_NE(api().OpenArchiveW, nullptr);
    const fs::path base = fs::path(scratch_path("")) / u8_path("開く");
    std::error_code ec;
    fs::create_directories(base, ec);
    const std::string missing = utf8_of(base / u8_path("無い.st"));
    Opened o = open_wide(missing);
    EXPECT_EQ(o.handle, nullptr);
    // open_wide presets the field to -1, so 13 was put there by the export along with the null
    // handle.
    EXPECT_EQ(o.open_result, 13);
    std::vector<wcx_char> i = wide_text(missing);
    EXPECT_EQ(api().CanYouHandleThisFileW(i.data()), 0);

    const std::string image = utf8_of(base / u8_path("空.st"));
    ASSERT_TRUE(floppy_save_raw(floppy_blank(), scratch_path("blank.st")));
    fs::copy_file(fs::path(scratch_path("blank.st")), u8_path(image), ec);
    std::vector<wcx_char> name = wide_text(image);
    expect_open_clears_comments<OpenArchiveDataW>(api().OpenArchiveW, name.data());
}

namespace {

// One extended record, narrow or wide, read from a buffer longer than the
// record and prefilled with 0x5A: the bytes from `reserved` on must stay.
template <typename Header, typename Read>
void check_extended(const std::string& image, Read read, const char* expected_name, size_t expected_size,
                    uint32_t expected_stamp) {
    // Opened through the narrow export for both record forms, so the wide run also shows that a
    // handle from OpenArchive can be read with ReadHeaderExW.
    Opened o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    // The 64 bytes behind the record catch a write past its end, as from a record laid out larger
    // in the library than here. The filling is nonzero so that the fields expected to be 0 below
    // must really have been written.
    std::vector<uint8_t> buffer(sizeof(Header) + 64, 0x5A);
    auto* h = reinterpret_cast<Header*>(buffer.data());
    ASSERT_EQ(read(o.handle, h), 0);
    // Files lie uncompressed on a FAT disk, so both sizes are the same. The high halves are 0 for
    // a size below 4 GiB.
    EXPECT_EQ(h->packed_size, expected_size);
    EXPECT_EQ(h->packed_size_high, 0u);
    EXPECT_EQ(h->unpacked_size, expected_size);
    EXPECT_EQ(h->unpacked_size_high, 0u);
    EXPECT_EQ(h->file_crc, 0);
    EXPECT_EQ(uint32_t(h->file_time), host_time(expected_stamp));
    EXPECT_EQ(h->unpack_version, 0);
    EXPECT_EQ(h->method, 0);
    EXPECT_EQ(uint32_t(h->file_attributes), host_attributes(fat_attr_archive));
    EXPECT_EQ(h->comment_buffer, nullptr);
    EXPECT_EQ(h->comment_buffer_size, 0);
    EXPECT_EQ(h->comment_size, 0);
    EXPECT_EQ(h->comment_state, 0);
    // the host's own fields, the reserved part and whatever follows it
    EXPECT_EQ(uint32_t(h->host_flags), 0x5A5A5A5Au);
    EXPECT_EQ(uint32_t(h->host_os), 0x5A5A5A5Au);
    // Each comparison adds 0 or 1, so touched counts the changed bytes from the reserved part
    // through the 64 extra ones, and a failure tells how many there were.
    size_t touched = 0;
    for (size_t at = offsetof(Header, reserved); at < buffer.size(); ++at) touched += buffer[at] != 0x5A;
    EXPECT_EQ(touched, 0u) << "bytes written from the reserved part on";
    std::string name;
    // Narrowing each character to char works for both record forms because the expected name is
    // ASCII. The loop relies on the terminator the export writes, as the filling holds no zero.
    for (size_t k = 0; h->file_name[k]; ++k) name.push_back(char(h->file_name[k]));
    EXPECT_EQ(name, expected_name);
    // The image has one file and it was not processed in between, so reading a header moves on by
    // itself. The end of the list is reported again on a further call.
    EXPECT_EQ(read(o.handle, h), 10);
    EXPECT_EQ(read(o.handle, h), 10);
    api().CloseArchive(o.handle);
}

}  // namespace

TEST(Wide, ExtendedHeadersFillEveryFieldAndNothingFromReservedOn) {
    ASSERT_NE(api().ReadHeaderEx, nullptr);
    Floppy f = floppy_blank();
    // 70000 does not fit in 16 bits: a size cut short anywhere on the way would show as 4464.
    ASSERT_TRUE(floppy_add_file(&f, "", "BIG.BIN", pattern_bytes(70000, 4), when));
    const std::string image = scratch_path("extended.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    // The record type has to be named because it appears in no parameter it could be deduced from;
    // the type of the lambda is deduced.
    check_extended<HeaderDataEx>(image, [](void* h, HeaderDataEx* r) { return api().ReadHeaderEx(h, r); }, "BIG.BIN",
                                 70000, when);
    check_extended<HeaderDataExW>(image, [](void* h, HeaderDataExW* r) { return api().ReadHeaderExW(h, r); },
                                  "BIG.BIN", 70000, when);
    // the names: the narrow record's archive name as the host gave it, the
    // wide one in UTF-16
    Opened o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    auto w = std::make_unique<HeaderDataExW>();
    ASSERT_EQ(api().ReadHeaderExW(o.handle, w.get()), 0);
    // Both sides are brought to UTF-8 first, since one starts as UTF-16 and the other in the
    // host's narrow form.
    EXPECT_EQ(plugin_utf8(w->archive_name), plugin_from_narrow(image.c_str()));
    api().CloseArchive(o.handle);
}

// One slot for both callback forms: the one set last is called.
TEST(Wide, NarrowAndWideProgressCallbacksShareOneSlot) {
    ASSERT_NE(api().SetProcessDataProcW, nullptr);
    const std::string image = scratch_path("slot.st");
    ASSERT_TRUE(floppy_save_raw(floppy_blank(), image));
    ASSERT_TRUE(write_file(scratch_path("ONE.TXT"), pattern_bytes(5)));
    struct Case {
        const char* what;
        bool wide_last;
    } cases[] = {{"narrow, then wide", true}, {"wide, then narrow", false}};
    for (const Case& c : cases) {
        wide_calls.clear();
        progress_record();
        if (c.wide_last) {
            api().SetProcessDataProc(nullptr, progress_recorder);
            api().SetProcessDataProcW(nullptr, wide_recorder);
        } else {
            api().SetProcessDataProcW(nullptr, wide_recorder);
            api().SetProcessDataProc(nullptr, progress_recorder);
        }
        // One file makes one progress call, so the two counts below must be 1 and 0, or 0 and 1.
        // Separate slots that were both called would give 1 and 1. The second case packs the file
        // again over the entry from the first.
        EXPECT_EQ(pack_files(image, nullptr, scratch_path(""), {"ONE.TXT"}), 0) << c.what;
        EXPECT_EQ(wide_calls.size(), c.wide_last ? 1u : 0u) << c.what;
        EXPECT_EQ(g_progress_log.calls.size(), c.wide_last ? 0u : 1u) << c.what;
    }
    // With null set last, packing still has to succeed, and the wide recorder must hear nothing.
    api().SetProcessDataProcW(nullptr, nullptr);
    wide_calls.clear();
    EXPECT_EQ(pack_files(image, nullptr, scratch_path(""), {"ONE.TXT"}), 0);
    EXPECT_TRUE(wide_calls.empty());
    progress_off();
}

TEST(Wide, DefaultParametersAreAcceptedAndChangeNothing) {
    ASSERT_NE(api().PackSetDefaultParams, nullptr);
    PackDefaultParams params{};
    params.size = int32_t(sizeof params);
    params.interface_version_low = 10;
    params.interface_version_high = 2;
    std::strcpy(params.default_ini_name, "C:\\nowhere\\tarnwick.ini");
    // Copied before the call, so that the comparison afterwards covers the record as a whole, the
    // ini name included.
    const PackDefaultParams before = params;
    api().PackSetDefaultParams(&params);
    EXPECT_EQ(std::memcmp(&before, &params, sizeof params), 0) << "the host's record is only read";
    EXPECT_EQ(api().GetPackerCaps(), 223);
    const std::string image = scratch_path("params.st");
    ASSERT_TRUE(floppy_save_raw(floppy_blank(), image));
    // The temporary vector from text() lives until the end of the full expression, so the pointer
    // stays valid for the whole call.
    EXPECT_EQ(api().CanYouHandleThisFile(text(image).data()), 1);
}

// The narrow exports keep working with paths their code page has: letters
// beyond ASCII cross as the ANSI code page on Windows and as UTF-8 on Linux.
TEST(Wide, NarrowExportsTakeNonAsciiPathsInTheHostsCodePage) {
    const std::string sep = host_form("\\");
    const fs::path base = fs::path(scratch_path("")) / u8_path("Ärger für Öl");
    std::error_code ec;
    fs::create_directories(base / u8_path("Quelle ß"), ec);
    fs::create_directories(base / u8_path("Ziel é"), ec);
    ASSERT_TRUE(write_at(base / u8_path("Quelle ß") / u8_path("Übel.txt"), pattern_bytes(40, 5)));
    // the narrow form of each path, as a host on this platform passes it
    const std::string image = plugin_narrow(utf8_of(base / u8_path("Bücher.st")));
    const std::string source = plugin_narrow(utf8_of(base / u8_path("Quelle ß"))) + sep;
    const std::string dest = plugin_narrow(utf8_of(base / u8_path("Ziel é")));
    // Goes to the narrow form and back before anything else is tried. A letter lost on the way
    // would make the later steps fail for a reason that is not the library's, so the test stops
    // here.
    ASSERT_EQ(plugin_from_narrow(image.c_str()), utf8_of(base / u8_path("Bücher.st"))) << "the code page has these letters";
    progress_record();
    EXPECT_EQ(pack_files(image, nullptr, source, {plugin_narrow("Übel.txt")}), 0);
    // Has to stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(g_progress_log.calls.size(), 1u);
    EXPECT_EQ(g_progress_log.calls[0].first, plugin_narrow("Übel.txt")) << "the name as the add list gave it";
    EXPECT_EQ(api().CanYouHandleThisFile(text(image).data()), 1);
    std::vector<HeaderData> headers = list_headers(image);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(std::string(headers[0].archive_name), image);
    // Capitals are expected in the narrow form as well: ü becomes Ü although neither is ASCII.
    EXPECT_EQ(std::string(headers[0].file_name), plugin_narrow("ÜBEL.TXT"));
    Opened o = open_image(image);
    ASSERT_NE(o.handle, nullptr);
    HeaderData h{};
    ASSERT_EQ(api().ReadHeader(o.handle, &h), 0);
    // The folder is passed without a closing separator, unlike the source folder for packing, and
    // the name comes straight from the header just read.
    EXPECT_EQ(api().ProcessFile(o.handle, 2, text(dest).data(), h.file_name), 0);
    api().CloseArchive(o.handle);
    // Read back through the Unicode path, so a file written under wrongly converted letters would
    // not be found and would compare as empty.
    EXPECT_EQ(read_at(base / u8_path("Ziel é") / u8_path("ÜBEL.TXT")), pattern_bytes(40, 5));
    EXPECT_EQ(delete_files(image, {plugin_narrow("ÜBEL.TXT")}), 0);
    EXPECT_TRUE(list_headers(image).empty());
    progress_off();
}
