// Entries whose names a host cannot take as they stand (a '/', a control
// byte, a name of dots, a device's name on Windows): each is listed under a
// name the host can take, and that name leads back to the entry, through the
// narrow and the wide exports alike.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "floppy_builder.h"
#include "harness.h"
#include "tests/fixtures.h"

namespace {

const uint32_t when = fat_stamp(2024, 2, 29, 12, 0, 0);

struct OddName {
    const char* bytes;    // the 11 name bytes the entry gets
    const char* linux;    // listed as, on Linux
    const char* windows;  // listed as, on Windows (null: the same)
};

const OddName odd_names[] = {
    {"A/B     TXT", "A%2FB.TXT", nullptr},     {"A_B     TXT", "A_B.TXT", nullptr},
    {"C\\D     TXT", "C%5CD.TXT", nullptr},    {"..      TXT", "%2E%2E.TXT", nullptr},
    {"...        ", "%2E%2E%2E", nullptr},     {"X:Y\x01    BIN", "X%3AY%01.BIN", nullptr},
    {"P.Q     TXT", "P%2EQ.TXT", nullptr},     {"lower   txt", "lower.txt", nullptr},
    {"100%41  TXT", "100%2541.TXT", nullptr},  {"W*?     <|>", "W%2A%3F.%3C%7C%3E", nullptr},
    {"CON     TXT", "CON.TXT", "CO%4E.TXT"},   {"nul        ", "nul", "nu%6C"},
    {"COM9    X  ", "COM9.X", "COM%39.X"},    {"A B     TXT", "A B.TXT", nullptr},
    {"%       TXT", "%.TXT", nullptr},         {"a~1     TX%", "a~1.TX%", nullptr},
};

// The name this build lists.
std::string shown(const OddName& n) {
#if defined(_WIN32)
    if (n.windows) return n.windows;
#endif
    return n.linux;
}

// A floppy with one file per odd name, its data telling them apart.
std::string odd_floppy(const std::string& name) {
    Floppy f = floppy_blank();
    for (size_t i = 0; i < std::size(odd_names); ++i) {
        const std::string placeholder = fixtures::numbered("N", i, ".TXT");
        EXPECT_TRUE(floppy_add_file(&f, "", placeholder, pattern_bytes(100 + i * 37, uint8_t(i)), when));
        const std::vector<uint8_t> old = fat_name11(placeholder);
        for (size_t at = 0; at + 11 <= f.bytes.size(); at += 32)
            if (std::memcmp(f.bytes.data() + at, old.data(), 11) == 0) {
                std::memcpy(f.bytes.data() + at, odd_names[i].bytes, 11);
                break;
            }
    }
    const std::string path = scratch_path(name);
    EXPECT_TRUE(floppy_save_raw(f, path));
    return path;
}

std::vector<std::string> expected_names() {
    std::vector<std::string> out;
    for (const OddName& n : odd_names) out.push_back(shown(n));
    return out;
}

// Entries with long names that collide with other entries' names, or that
// no host can take as they stand: each is listed under a name of its own
// that leads back to it.
struct LongOdd {
    const char* bytes;     // the 11 name bytes
    uint8_t case_flags;    // byte 12
    const char16_t* long_name;  // its slots, or null
    const char* listed;    // listed as (UTF-8)
};

const LongOdd long_odds[] = {
    {"REPORT~1TXT", 0, u"Report.txt", "Report.txt"},
    // the same long name again: the first keeps it
    {"REPORT~2TXT", 0, u"Report.txt", "%52EPORT~2.TXT"},
    {"REPORT~3TXT", 0, u"report.txt", "report.txt"},
    // the 8.3 bytes of an earlier entry listed by its long name: a lookup
    // of this 8.3 name finds this entry first, so it keeps its name
    {"REPORT~1TXT", 0, nullptr, "REPORT~1.TXT"},
    {"PLAIN~1 TXT", 0, u"PLAIN.TXT", "PLAIN.TXT"},
    // an 8.3 name an earlier long name has
    {"PLAIN   TXT", 0, nullptr, "%50LAIN.TXT"},
    {"CASE    TXT", 0x18, nullptr, "case.txt"},
    // a long name an earlier 8.3 name with case bits is listed by
    {"CASE~1  TXT", 0, u"case.txt", "%43ASE~1.TXT"},
    // long names no host takes as they stand go by their 8.3 names
    {"AB~1    TXT", 0, u"a:b.txt", "AB~1.TXT"},
    {"100_~1  TXT", 0, u"100%41.txt", "100_~1.TXT"},
    {"TRAIL~1    ", 0, u"trail.", "TRAIL~1"},
    // beyond the Atari set, and the Atari's own letters
    {"__~1    TXT", 0, u"\u65E5\u672C.txt", "\u65E5\u672C.txt"},
    {"RGER~1  TXT", 0, u"\u00C4rger im B\u00FCro.txt", "\u00C4rger im B\u00FCro.txt"},
};

// The VFAT slots of `name` for the entry named by `bytes`, in disk order.
std::vector<std::vector<uint8_t>> long_slots(const std::u16string& name, const char* bytes) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t(bytes[i]));
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const size_t pieces = (name.size() + 12) / 13;
    std::vector<std::vector<uint8_t>> out;
    for (size_t k = 0; k < pieces; ++k) {
        const size_t seq = pieces - k;
        std::vector<uint8_t> s(32, 0);
        s[0] = uint8_t(seq | (k == 0 ? 0x40 : 0));
        s[11] = 0x0F;
        s[13] = sum;
        for (int i = 0; i < 13; ++i) {
            const size_t at = (seq - 1) * 13 + size_t(i);
            put16(s, size_t(offsets[i]), at < name.size() ? uint16_t(name[at]) : at == name.size() ? 0 : 0xFFFF);
        }
        out.push_back(s);
    }
    return out;
}

std::string long_odd_floppy(const std::string& name) {
    Floppy f = floppy_blank();
    for (size_t i = 0; i < std::size(long_odds); ++i) {
        const LongOdd& n = long_odds[i];
        if (n.long_name) {
            for (const auto& slot : long_slots(n.long_name, n.bytes)) EXPECT_TRUE(floppy_add_entry(&f, "", slot));
        }
        const std::string placeholder = fixtures::numbered("N", i, ".TXT");
        EXPECT_TRUE(floppy_add_file(&f, "", placeholder, pattern_bytes(100 + i * 37, uint8_t(i)), when));
        const std::vector<uint8_t> old = fat_name11(placeholder);
        for (size_t at = 0; at + 11 <= f.bytes.size(); at += 32)
            if (std::memcmp(f.bytes.data() + at, old.data(), 11) == 0) {
                std::memcpy(f.bytes.data() + at, n.bytes, 11);
                f.bytes[at + entry_case_flags] = n.case_flags;
                break;
            }
    }
    const std::string path = scratch_path(name);
    EXPECT_TRUE(floppy_save_raw(f, path));
    return path;
}

// The folder item k is extracted into: names that differ only in case are
// one name to some host systems.
std::string item_folder(const std::string& dest, size_t k) { return dest + "\\" + std::to_string(k); }

// Every item of the image extracted by its listed name into its item_folder
// of `dest`, through the wide or the narrow exports; the names listed (UTF-8
// from the wide ones).
std::vector<std::string> extract_each(const std::string& image, const std::string& dest, bool wide) {
    std::vector<std::string> names;
    const auto next_folder = [&] {
        const std::string folder = host_form(item_folder(dest, names.size()));
        std::filesystem::create_directories(folder);
        return folder;
    };
    if (!wide) {
        Opened o = open_image(image);
        EXPECT_NE(o.handle, nullptr);
        if (!o.handle) return names;
        HeaderData h{};
        while (api().ReadHeader(o.handle, &h) == 0) {
            std::vector<char> folder = text(next_folder());
            names.push_back(h.file_name);
            EXPECT_EQ(api().ProcessFile(o.handle, 2, folder.data(), h.file_name), 0) << h.file_name;
        }
        api().CloseArchive(o.handle);
        return names;
    }
    const std::u16string wide_image = plugin_wide(image);
    std::vector<wcx_char> i(wide_image.c_str(), wide_image.c_str() + wide_image.size() + 1);
    OpenArchiveDataW record{};
    record.archive_name = i.data();
    void* handle = api().OpenArchiveW(&record);
    EXPECT_NE(handle, nullptr);
    if (!handle) return names;
    auto h = std::make_unique<HeaderDataExW>();
    while (api().ReadHeaderExW(handle, h.get()) == 0) {
        const std::u16string d = plugin_wide(next_folder());
        std::vector<wcx_char> folder(d.c_str(), d.c_str() + d.size() + 1);
        names.push_back(plugin_utf8(h->file_name));
        EXPECT_EQ(api().ProcessFileW(handle, 2, folder.data(), h->file_name), 0) << names.back();
    }
    api().CloseArchive(handle);
    return names;
}

// The bytes of item k as extracted: its name is UTF-8 from the wide exports,
// the host's narrow form from the narrow ones.
std::vector<uint8_t> extracted(const std::string& dest, size_t k, const std::string& name, bool wide) {
    const std::string path = host_form(item_folder(dest, k) + "\\" + name);
    if (!wide) return read_file(path);
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// DeleteFiles or DeleteFilesW of one listed name.
int32_t delete_named(const std::string& image, const std::string& name, bool wide) {
    if (!wide) {
        std::vector<char> i = text(image);
        std::vector<char> list = name_list({name});
        return api().DeleteFiles(i.data(), list.data());
    }
    const std::u16string wi = plugin_wide(image);
    std::vector<wcx_char> i(wi.c_str(), wi.c_str() + wi.size() + 1);
    const std::u16string w = plugin_wide(name);
    std::vector<wcx_char> list(w.begin(), w.end());
    list.push_back(0);
    list.push_back(0);
    return api().DeleteFilesW(i.data(), list.data());
}

}  // namespace

TEST(OddNames, LongNamesThatCollideOrNoHostTakesEachLeadBackToTheirEntry) {
    // the wide exports, where every name crosses as it is; then the narrow
    // ones, which on Windows carry what the code page lacks as escapes
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        if (wide && !api().OpenArchiveW) continue;
        const std::string image = long_odd_floppy(wide ? "long-odd-wide.st" : "long-odd-narrow.st");
        const std::string dest = scratch_path(wide ? "long-wide-out" : "long-narrow-out");
        const std::vector<std::string> names = extract_each(image, dest, wide);
        if (wide) {
            std::vector<std::string> expected;
            for (const LongOdd& n : long_odds) expected.push_back(n.listed);
            EXPECT_EQ(names, expected);
        }
        ASSERT_EQ(names.size(), std::size(long_odds));
        for (size_t k = 0; k < names.size(); ++k)
            EXPECT_EQ(extracted(dest, k, names[k], wide), pattern_bytes(100 + k * 37, uint8_t(k))) << names[k];
        // each deleted by its listed name, last first: the ones before it stay as listed
        for (size_t k = names.size(); k-- > 0;) {
            EXPECT_EQ(delete_named(image, names[k], wide), 0) << names[k];
            std::vector<std::string> left;
            for (const Listed& l : list_image(image)) left.push_back(l.path);
            if (wide) {
                EXPECT_EQ(left.size(), k) << names[k];
            } else {
                EXPECT_EQ(left, std::vector<std::string>(names.begin(), names.begin() + long(k))) << names[k];
            }
        }
    }
}

TEST(OddNames, NarrowExportsListExtractAndDeleteEachByItsListedName) {
    const std::string image = odd_floppy("odd-narrow.st");
    std::vector<std::string> names;
    for (const HeaderData& h : list_headers(image)) names.push_back(h.file_name);
    ASSERT_EQ(names, expected_names());

    // each extracted under its listed name into a folder of the host
    const std::string dest = scratch_path("out");
    EXPECT_EQ(extract_each(image, dest, false), names);
    for (size_t i = 0; i < std::size(odd_names); ++i)
        EXPECT_EQ(extracted(dest, i, names[i], false), pattern_bytes(100 + i * 37, uint8_t(i))) << names[i];

    for (const std::string& name : names) EXPECT_EQ(delete_named(image, name, false), 0) << name;
    EXPECT_TRUE(list_image(image).empty()) << "every listed name found its entry";
}

TEST(OddNames, WideExportsListExtractAndDeleteEachByItsListedName) {
    ASSERT_NE(api().OpenArchiveW, nullptr);
    const std::string image = odd_floppy("odd-wide.st");
    const std::vector<std::string> names = extract_each(image, scratch_path("wide-out"), true);
    ASSERT_EQ(names, expected_names());
    for (size_t k = 0; k < std::size(odd_names); ++k)
        EXPECT_EQ(extracted(scratch_path("wide-out"), k, names[k], true), pattern_bytes(100 + k * 37, uint8_t(k))) << names[k];

    for (const std::string& name : names) EXPECT_EQ(delete_named(image, name, true), 0) << name;
    EXPECT_TRUE(list_image(image).empty()) << "every listed name found its entry";
}
