// A folder's name index: it finds what a scan of the folder finds, stays true
// through the entries made and replaced through it, and numbers ~N names in
// one pass, over folders that mtools wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fat/directory.h"
#include "fat/file.h"
#include "fat/file_data.h"
#include "fat/folder_index.h"
#include "fat/short_name.h"
#include "fat_fixtures.h"

using namespace fat_test;

namespace {

// Where a scan of the folder starting at `folder` finds `component`: its
// directory sector and slot, or {0, 0}.
std::pair<uint32_t, uint32_t> scan_finds(Volume* v, uint32_t folder, const char* component) {
    uint8_t sector[512];
    DirCursor cur{};
    cur.buffer = sector;
    if (dir_open_cluster(v, folder, &cur, nullptr) != fat_ok) return {0, 0};
    DirEntry e;
    if (!dir_find(v, &cur, component, &e)) return {0, 0};
    return {dir_cursor_sector(v, &cur), uint32_t(cur.entry - 1)};
}

std::pair<uint32_t, uint32_t> index_finds(FolderIndex& index, const char* component) {
    const IndexedEntry* e = folder_index_find(index, component);
    return e ? std::pair<uint32_t, uint32_t>{e->sector, e->slot} : std::pair<uint32_t, uint32_t>{0, 0};
}

// A 720 KB floppy that mtools filled with `names` in the root and in SUB,
// held and mounted.
struct MtoolsFloppy {
    std::string img;
    Volume v{};
    uint8_t buf[512];
    uint32_t sub = 0;  // SUB's first cluster
};

void mtools_floppy(const TempDir& dir, const std::vector<std::string>& names, MtoolsFloppy* f) {
    f->img = dir.file("m.img");
    ASSERT_EQ(image_test::run("mkfs.fat -A -C " + f->img + " 720 >/dev/null"), 0);
    ASSERT_EQ(image_test::run("MTOOLS_SKIP_CHECK=1 mmd -i " + f->img + " ::SUB"), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string src = dir.file("src" + std::to_string(i));
        image_test::write_file(src, Bytes(100 + i, uint8_t(i)));
        for (const char* at : {"::", "::SUB/"})
            ASSERT_EQ(image_test::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + f->img + " " + src + " '" + at + names[i] + "'"),
                      0)
                << names[i];
    }
    hold_floppy(image_test::read_file(f->img));
    ASSERT_EQ(mount_held(f->buf, &f->v), 0);
    FileHandle sub;
    ASSERT_EQ(file_lookup(&f->v, "SUB", f->buf, &sub), fat_is_folder);
    f->sub = sub.first_cluster;
}

// The entries of an index as comparable text: name bytes, place, long name.
std::vector<std::string> entries_of(const FolderIndex& index) {
    std::vector<std::string> out;
    for (const IndexedEntry& e : index.entries)
        if (!e.gone)
            out.push_back(std::string(reinterpret_cast<const char*>(e.name), 11) + " " + std::to_string(e.sector) + ":" +
                          std::to_string(e.slot) + " " + std::to_string(e.first_cluster) + " " + e.long_name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(FolderIndex, FindsWhatAScanOfTheFolderFinds) {
    ImageGuard guard;
    TempDir dir;
    const std::vector<std::string> names = {"readme.txt",        "README2.TXT", "Long name one.txt", "long NAME two.txt",
                                            "LONGNA~9.TXT",      "a.b.c",       "Quarterly report 2025.txt",
                                            "x"};
    MtoolsFloppy f;
    ASSERT_NO_FATAL_FAILURE(mtools_floppy(dir, names, &f));
    Volume& v = f.v;
    uint8_t* buf = f.buf;
    std::vector<std::string> lookups = {"README.TXT", "ReadMe.Txt", "readme2.txt", "LONGNA~1.TXT", "longna~2.txt",
                                        "LONG NAME ONE.TXT", "Long name two.txt", "LONGNA~9.TXT", "A_B.C",
                                        "a.b.c", "QUARTE~1.TXT", "Quarterly report 2024.txt", "X", "x", "SUB",
                                        "nothing", ""};
    // an exact component of each 8.3 name the folder has
    for (const char* shown : {"README.TXT", "LONGNA~1.TXT", "X"}) {
        uint8_t packed[11];
        char exact[dir_exact_chars + 1];
        dir_pack_name(shown, packed);
        dir_exact_component(packed, exact);
        lookups.push_back(exact);
    }
    for (uint32_t folder : {0u, f.sub}) {
        FolderIndex index;
        ASSERT_EQ(folder_index_build(&v, folder, buf, &index), fat_ok);
        EXPECT_EQ(index.entries.size(), names.size() + (folder == 0 ? 1 : 0));
        for (const std::string& name : lookups)
            EXPECT_EQ(index_finds(index, name.c_str()), scan_finds(&v, folder, name.c_str())) << folder << " " << name;
    }
}

TEST(FolderIndex, OfNamesThatMatchAlikeTheFirstInFolderOrderWins) {
    ImageGuard guard;
    Floppy f;
    // two entries of one 8.3 name, the first listed in lower case; then one
    // whose bytes differ from them in an Atari letter's case only
    f.put(Floppy::root_at, 0, "ABC     TXT", 0, 2);
    f.entry(Floppy::root_at, 0)[12] = 0x18;
    f.put(Floppy::root_at, 1, "ABC     TXT", 0, 3);
    f.put(Floppy::root_at, 2, "\x84" "BC     TXT", 0, 4);
    f.put(Floppy::root_at, 3, "\x8E" "BC     TXT", 0, 5);
    Volume v = f.hold();
    uint8_t buf[512];
    FolderIndex index;
    ASSERT_EQ(folder_index_build(&v, 0, buf, &index), fat_ok);
    for (const char* name : {"abc.txt", "ABC.TXT", "Abc.txt", "\x84" "bc.txt", "\x8E" "BC.TXT", "\x8E" "bc.txt"})
        EXPECT_EQ(index_finds(index, name), scan_finds(&v, 0, name)) << name;
}

TEST(FolderIndex, StaysTrueThroughWhatIsMadeAndReplacedThroughIt) {
    ImageGuard guard;
    TempDir dir;
    MtoolsFloppy f;
    ASSERT_NO_FATAL_FAILURE(mtools_floppy(dir, {"Already there.txt", "OLD.BIN"}, &f));
    Volume& v = f.v;
    uint8_t* buf = f.buf;
    const std::string& img = f.img;
    FolderIndex index;
    ASSERT_EQ(folder_index_build(&v, f.sub, buf, &index), fat_ok);
    // each file holds some bytes, as fsck.fat expects of a file with a cluster
    const Bytes data(1024 + 512, 0x5A);
    uint32_t count = 0;
    // 30 files of four slots each: SUB grows cluster by cluster (32 slots each)
    for (int i = 0; i < 30; ++i) {
        char shown[13], long_name[64];
        std::snprintf(shown, sizeof shown, "FILE~%d.TXT", i + 1);
        std::snprintf(long_name, sizeof long_name, "File number %d with a long name.txt", i);
        FileHandle fh;
        ASSERT_EQ(file_create_in(&v, &index, shown, EntryKind::file, buf, &fh, 0, long_name), fat_ok) << i;
        ASSERT_EQ(file_write(&fh, buf, data.data(), &count, 1000), fat_ok);
    }
    FileHandle fh;
    EXPECT_EQ(file_create_in(&v, &index, "old.bin", EntryKind::file, buf, &fh, 0), fat_exists);
    IndexedEntry* old = folder_index_find(index, "old.bin");
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(file_replace_in(&v, &index, old, "old.bin", buf, &fh, 0), fat_ok);
    ASSERT_EQ(file_write(&fh, buf, data.data(), &count, 700), fat_ok);
    uint32_t made = 0, again = 0;
    ASSERT_EQ(file_make_folder_in(&v, &index, "DEEPER", buf, 0, "A deeper folder", &made), fat_ok);
    EXPECT_EQ(file_make_folder_in(&v, &index, "a deeper folder", buf, 0, nullptr, &again), fat_is_folder);
    EXPECT_EQ(again, made);
    // what the index says is what a new scan of the folder reads
    FolderIndex fresh;
    ASSERT_EQ(folder_index_build(&v, f.sub, buf, &fresh), fat_ok);
    EXPECT_EQ(entries_of(index), entries_of(fresh));
    for (const char* name : {"File number 29 with a long name.txt", "FILE~17.TXT", "OLD.BIN", "A DEEPER FOLDER"})
        EXPECT_EQ(index_finds(index, name), scan_finds(&v, f.sub, name)) << name;
    // and what mtools and fsck.fat read of it
    image_save_to(img);
    EXPECT_EQ(fsck_findings(img), "");
    const std::string listing = capture("MTOOLS_SKIP_CHECK=1 mdir -i " + img + " ::SUB");
    EXPECT_NE(listing.find("File number 29 with a long name.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("A deeper folder"), std::string::npos) << listing;
}

TEST(ShortNameNumber, TheLowestTailNoEntryAndNoClaimHas) {
    ImageGuard guard;
    TempDir dir;
    // mtools gives these LONGNA~1 to LONGNA~3
    MtoolsFloppy f;
    ASSERT_NO_FATAL_FAILURE(mtools_floppy(dir, {"longname one.txt", "longname two.txt", "longname three.txt"}, &f));
    FolderIndex index;
    ASSERT_EQ(folder_index_build(&f.v, 0, f.buf, &index), fat_ok);
    ShortName sn{};
    sn.long_name = "longname four.txt";
    ASSERT_EQ(short_name_from_long(&sn), 1);
    struct Case {
        const char* what;
        NameUseCheck check;
        const char* expected;
    };
    const Case cases[] = {
        {"the folder alone", [](void*, const char*) { return NameUse::unknown; }, "LONGNA~4TXT"},
        {"~4 claimed by the caller for another item",
         [](void*, const char* shown) { return std::string(shown) == "LONGNA~4.TXT" ? NameUse::taken : NameUse::unknown; },
         "LONGNA~5TXT"},
        {"~2 the caller's own, there from before",
         [](void*, const char* shown) { return std::string(shown) == "LONGNA~2.TXT" ? NameUse::own : NameUse::unknown; },
         "LONGNA~2TXT"},
    };
    for (const Case& c : cases) {
        uint8_t out[11];
        ASSERT_TRUE(short_name_number(index, sn, c.check, nullptr, out)) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 11), c.expected) << c.what;
    }
    // past ~9 the name part gives way to the digits
    FolderIndex none;
    const NameUseCheck nine_taken = [](void*, const char* shown) {
        return std::string(shown).find("~10") == std::string::npos ? NameUse::taken : NameUse::unknown;
    };
    uint8_t out[11];
    ASSERT_TRUE(short_name_number(none, sn, nine_taken, nullptr, out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 11), "LONGN~10TXT");
}
