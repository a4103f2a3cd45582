// Opening, creating, replacing and deleting entries: result codes, name
// packing, the new entry's bytes, growing full folders, the cluster rule for
// new folders, full roots and volumes, and chain walks over damaged chains.
#include <gtest/gtest.h>

#include "tests/case_names.h"

#include <string>

#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/file.h"
#include "fat_fixtures.h"

using namespace fat_test;

namespace {

// A floppy with README.TXT (clusters 5, 6), the folder GAMES (cluster 2) and,
// in GAMES, PLAY.PRG (cluster 3) and the folder SAVES (cluster 4).
Floppy sample() {
    // The test tables rest on this layout: GAMES has slots 0 to 3 in use, so its next entry goes
    // to slot 4, and clusters 2 to 6 are taken, so 7 is the lowest free one. Changing an entry
    // here shifts the expected numbers below.
    Floppy f;
    f.put(Floppy::root_at, 0, "README  TXT", 0, 5, 1500);
    f.put(Floppy::root_at, 1, "GAMES      ", attr_folder, 2);
    f.put(Floppy::cluster_sector(2), 0, ".          ", attr_folder, 2);
    // A parent entry holds cluster 0 when the parent is the root folder, which has no cluster of
    // its own on FAT12.
    f.put(Floppy::cluster_sector(2), 1, "..         ", attr_folder, 0);
    f.put(Floppy::cluster_sector(2), 2, "PLAY    PRG", 0, 3, 700);
    f.put(Floppy::cluster_sector(2), 3, "SAVES      ", attr_folder, 4);
    f.fat(2, 0xFFF);
    f.fat(3, 0xFFF);
    f.fat(4, 0xFFF);
    // README.TXT needs two links because its 1500 bytes do not fit one 1024-byte cluster; the 700
    // bytes of PLAY.PRG do.
    f.fat(5, 6);
    f.fat(6, 0xFFF);
    return f;
}

// The call a case makes.
enum class Call { lookup, create_file, create_folder, replace };

// Both create calls and the replace pass stamp 0, which asks for the default date and time.
FatResult call_on(Volume* v, const char* path, Call call, uint8_t* buf, FileHandle* fh) {
    switch (call) {
    case Call::lookup: return file_lookup(v, path, buf, fh);
    case Call::create_file: return file_create(v, path, EntryKind::file, buf, fh, 0);
    case Call::create_folder: return file_create(v, path, EntryKind::folder, buf, fh, 0);
    case Call::replace: return file_replace(v, path, buf, fh, 0);
    }
    // Reached only by a value outside the enum, since each case returns.
    return fat_failed;
}

// The expected handle is given even for calls that are refused: fat_exists and fat_is_folder still
// report the entry that was found. A dir_sector of 0 means that no entry was found, and the test
// then expects a null volume as well.
struct OpenCase {
    const char* path;
    Call call;
    int32_t result;
    uint32_t dir_sector, dir_slot, first_cluster, size;
};

// The longest path accepted: 249 backslashes and the 10 characters of README.TXT make 259. The
// leading separators are skipped, so it still finds the root entry. One more backslash gives
// fat_path_too_long.
const std::string path_259 = std::string(249, '\\') + "README.TXT";
const std::string path_260 = std::string(250, '\\') + "README.TXT";

// Must stay below the two path strings: it keeps their c_str() pointers, and objects of one source
// file are initialised in the order they are defined. Sector 11 is the first root sector and
// sector 18 the first of cluster 2, so GAMES\PLAY.PRG is expected at sector 18, slot 2.
const OpenCase open_cases[] = {
    {"README.TXT", Call::lookup, 0, 11, 0, 5, 1500},
    {"readme.txt", Call::lookup, 0, 11, 0, 5, 1500},
    {"\\\\README.TXT", Call::lookup, 0, 11, 0, 5, 1500},
    {path_259.c_str(), Call::lookup, 0, 11, 0, 5, 1500},
    {path_260.c_str(), Call::lookup, fat_path_too_long, 0, 0, 0, 0},
    {path_260.c_str(), Call::create_file, fat_path_too_long, 0, 0, 0, 0},
    {"GAMES\\PLAY.PRG", Call::lookup, 0, 18, 2, 3, 700},
    {"GAMES", Call::lookup, fat_is_folder, 11, 1, 2, 0},
    {"GAMES\\SAVES", Call::create_folder, fat_is_folder, 18, 3, 4, 0},
    {"GAMES\\SAVES", Call::create_file, fat_is_folder, 18, 3, 4, 0},
    {"GAMES\\SAVES", Call::replace, fat_is_folder, 18, 3, 4, 0},
    {"readme.txt", Call::create_file, fat_exists, 11, 0, 5, 1500},
    {"GAMES\\PLAY.PRG", Call::create_folder, fat_exists, 18, 2, 3, 700},
    {"GAMES\\MISSING", Call::lookup, fat_not_found, 0, 0, 0, 0},
    {"GAMES\\MISSING", Call::replace, fat_not_found, 0, 0, 0, 0},
    {"NOPE\\PLAY.PRG", Call::lookup, fat_not_found, 0, 0, 0, 0},
    {"NOPE\\NEW.TXT", Call::create_file, fat_not_found, 0, 0, 0, 0},
    {"README.TXT\\X", Call::create_file, fat_not_found, 0, 0, 0, 0},
    {"GAMES\\", Call::create_file, fat_not_found, 0, 0, 0, 0},
    {"", Call::create_file, fat_not_found, 0, 0, 0, 0},
    {"\\", Call::create_folder, fat_not_found, 0, 0, 0, 0},
};

class FileOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(FileOpen, ResultAndHandle) {
    ImageGuard guard;
    Floppy f = sample();
    Volume v = f.hold();
    const Bytes before = image_bytes();
    const OpenCase& c = GetParam();
    uint8_t buf[512];
    FileHandle fh;
    // Filled with junk so that a field the call forgets to set shows up, above all in the cases
    // that find nothing and expect zeros.
    std::memset(&fh, 0x5A, sizeof fh);
    ASSERT_EQ(call_on(&v, c.path, c.call, buf, &fh), c.result);
    EXPECT_FALSE(fh.writable);  // nothing was made or replaced
    EXPECT_EQ(fh.position, 0u);
    EXPECT_EQ(fh.dir_sector, c.dir_sector);
    EXPECT_EQ(fh.dir_slot, c.dir_slot);
    EXPECT_EQ(fh.first_cluster, c.first_cluster);
    EXPECT_EQ(fh.current_cluster, c.first_cluster);
    EXPECT_EQ(fh.size, c.size);
    EXPECT_EQ(fh.volume, c.dir_sector ? &v : nullptr);
    EXPECT_EQ(image_bytes(), before);  // none of these changes the image
}

INSTANTIATE_TEST_SUITE_P(Cases, FileOpen, ::testing::ValuesIn(open_cases),
                         fixtures::case_name(&OpenCase::path));

// The 32 bytes of the entry a handle names, as the held image has them.
Bytes entry_of(const FileHandle& fh) {
    // Reads the image directly and not through the folder code, so the tests see what was really
    // written. Sector 18, slot 4 is at byte 18 * 512 + 4 * 32 = 9344. The caller gets a copy,
    // which later writes do not change.
    const uint8_t* e = test_image.buffer + fh.dir_sector * 512 + fh.dir_slot * 32;
    return Bytes(e, e + 32);
}

TEST(FileCreate, NewEntryBytesWithTheDefaultStampAndAGivenOne) {
    struct Case {
        uint32_t stamp;
        Bytes stamp_bytes;  // bytes 14 to 25
    };
    // The stamp is stored low byte first at bytes 14 and 22, so 0x12345678 becomes 78 56 34 12.
    // Bytes 18 and 19 differ between the cases: the default fills them with its date half, a given
    // stamp leaves them 0. Bytes 20 and 21 are the high half of the first cluster, 0 here.
    const Case cases[] = {
        {0, {0x20, 0x08, 0x11, 0x34, 0x11, 0x34, 0x00, 0x00, 0x20, 0x08, 0x11, 0x34}},
        {0x12345678, {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        ImageGuard guard;
        Floppy f = sample();
        Volume v = f.hold();
        uint8_t buf[512];
        FileHandle fh;
        ASSERT_EQ(file_create(&v, "GAMES\\new.txt", EntryKind::file, buf, &fh, c.stamp), 0);
        // the first free slot of GAMES is slot 4, the lowest free cluster 7
        EXPECT_EQ(fh.dir_sector, 18u);
        EXPECT_EQ(fh.dir_slot, 4);
        EXPECT_EQ(fh.first_cluster, 7u);
        EXPECT_EQ(fh.current_cluster, 7u);
        EXPECT_EQ(fh.size, 0u);
        const Bytes e = entry_of(fh);
        // The name was passed in lower case and is stored in upper case, padded with spaces to 8
        // and 3.
        EXPECT_EQ(std::string(e.begin(), e.begin() + 11), "NEW     TXT");
        EXPECT_EQ(e[11], 0);
        EXPECT_EQ(e[12], 0);
        EXPECT_EQ(e[13], 0);
        EXPECT_EQ(Bytes(e.begin() + 14, e.begin() + 26), c.stamp_bytes);
        EXPECT_EQ(ld_le16(e.data() + 26), 7);
        EXPECT_EQ(ld_le32(e.data() + 28), 0u);
        // Even an empty new file owns one cluster, already closed with an end mark.
        EXPECT_EQ(Floppy::held_fat(7), 0xFFFu);
    }
}

TEST(FileCreate, FinalNamesArePackedLikeFolderNames) {
    // The extension is what follows the last dot, so the Y of X.Y.Z is lost, and it is cut to
    // three characters. A name without a dot may run on past the eighth column, as LONGERNAME
    // does.
    const std::pair<const char*, const char*> cases[] = {
        {"X.Y.Z", "X       Z  "}, {"LONGERNAME", "LONGERNAME "}, {"a.b", "A       B  "}, {"abc.defg", "ABC     DEF"},
    };
    for (const auto& [name, packed] : cases) {
        ImageGuard guard;
        Floppy f = sample();
        Volume v = f.hold();
        uint8_t buf[512];
        FileHandle fh;
        ASSERT_EQ(file_create(&v, name, EntryKind::file, buf, &fh, 0), 0) << name;
        const Bytes e = entry_of(fh);
        EXPECT_EQ(std::string(e.begin(), e.begin() + 11), packed) << name;
        FileHandle again;
        // Lookup has to pack the name in the same way as create, or a file could not be found
        // under the name it was made with.
        EXPECT_EQ(file_lookup(&v, name, buf, &again), 0) << name;
        EXPECT_EQ(again.dir_slot, fh.dir_slot);
    }
}

TEST(FileCreate, FolderModeSetsTheAttribute) {
    ImageGuard guard;
    Floppy f = sample();
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh;
    ASSERT_EQ(file_create(&v, "NEWDIR", EntryKind::folder, buf, &fh, 0), 0);
    EXPECT_EQ(entry_of(fh)[11], attr_folder);
    FileHandle again;
    // For a folder fat_is_folder is the successful answer, and the handle is filled in all the
    // same. The folder's own "." and ".." entries are written through the handle afterwards, as
    // make_folder does in the data tests.
    EXPECT_EQ(file_lookup(&v, "NEWDIR", buf, &again), fat_is_folder);
    EXPECT_EQ(again.first_cluster, fh.first_cluster);
}

// A replaced entry keeps its slot and is pointed at a new chain in one
// sector write, so that it names the old file or the new one and never none.
TEST(FileReplace, EntryKeepsItsSlotOldChainFreedNewChainEmpty) {
    ImageGuard guard;
    Floppy f = sample();
    // A free slot ahead of DATA.BIN is the trap: a replace done as a delete and a create would put
    // the entry into slot 2 and not back into slot 3.
    f.put(Floppy::root_at, 2, "OLD     TXT", 0, 0);
    f.entry(Floppy::root_at, 2)[0] = 0xE5;  // an earlier deleted slot
    f.put(Floppy::root_at, 3, "DATA    BIN", 0, 8, 2000);
    f.fat(8, 9);
    f.fat(9, 0xFFF);
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh;
    ASSERT_EQ(file_replace(&v, "DATA.BIN", buf, &fh, 0), 0);
    EXPECT_EQ(test_image.buffer[11 * 512 + 2 * 32], 0xE5);  // the earlier deleted slot stays so
    EXPECT_EQ(Floppy::held_fat(8), 0u);
    EXPECT_EQ(Floppy::held_fat(9), 0u);
    EXPECT_EQ(fh.dir_sector, 11u);
    EXPECT_EQ(fh.dir_slot, 3);  // the entry's own slot
    EXPECT_EQ(fh.size, 0u);
    EXPECT_EQ(fh.first_cluster, 7u);  // 7 is the lowest free cluster, below the freed 8
    EXPECT_EQ(Floppy::held_fat(7), 0xFFFu);
    const Bytes e = entry_of(fh);
    EXPECT_EQ(std::string(e.begin(), e.begin() + 11), "DATA    BIN");
    EXPECT_EQ(ld_le32(e.data() + 28), 0u);
    // the freed clusters are found again by the next search
    EXPECT_EQ(fat_find_free(&v, buf), 8u);
}

// A floppy whose folder SUB (cluster 2) has every slot in use, with free
// clusters only where `free_clusters` says; the other data sectors hold 0xEE.
Floppy full_sub(std::initializer_list<uint32_t> free_clusters) {
    Floppy f;
    f.put(Floppy::root_at, 0, "SUB        ", attr_folder, 2);
    // Has to come before the entries are put, because cluster 2 lies in this area too. The 0xEE
    // filling makes a newly added cluster that was not cleared stand out.
    for (uint32_t s = Floppy::data_at; s < 1440; ++s) std::memset(f.img.data() + s * 512, 0xEE, 512);
    // One cluster is two sectors of 16 slots, so 32 entries fill it. There is no "." or ".." among
    // them, which matters to the count of live entries below.
    for (int i = 0; i < 32; ++i) {
        char n[12];
        // Three characters and eight spaces give the 11 bytes of a packed name, and the terminator
        // fills the twelfth.
        std::snprintf(n, sizeof n, "E%02d        ", i);
        f.put(Floppy::cluster_sector(2) + i / 16, i % 16, n, 0, 0);
    }
    // Clusters 2 to 712 are the (1440 - 18) / 2 = 711 clusters of the floppy. All are marked in
    // use first, which also ends SUB's chain at cluster 2, and the chosen ones are freed after
    // that.
    for (uint32_t n = 2; n < 713; ++n) f.fat(n, 0xFFF);
    for (uint32_t n : free_clusters) f.fat(n, 0);
    return f;
}

TEST(DirExtend, FullSubfolderGrowsByOneZeroedCluster) {
    ImageGuard guard;
    Floppy f = full_sub({40, 41});
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh;
    ASSERT_EQ(file_create(&v, "SUB\\NEW.TXT", EntryKind::file, buf, &fh, 0), 0);
    // For a file the folder grows first: it takes 40, the lowest free cluster, and the file gets
    // 41. A new folder has it the other way round, as the next test shows.
    EXPECT_EQ(Floppy::held_fat(2), 40u);  // linked at the end of the chain
    EXPECT_EQ(Floppy::held_fat(40), 0xFFFu);
    EXPECT_EQ(fh.dir_sector, Floppy::cluster_sector(40));
    EXPECT_EQ(fh.dir_slot, 0);
    EXPECT_EQ(fh.first_cluster, 41u);
    EXPECT_EQ(Floppy::held_fat(41), 0xFFFu);
    // the new folder cluster is zero apart from the new entry
    const uint8_t* c = test_image.buffer + Floppy::cluster_sector(40) * 512;
    EXPECT_EQ(std::string(c, c + 11), "NEW     TXT");
    // A first byte of 0 ends a folder, so leftover 0xEE bytes would be read as entries.
    EXPECT_TRUE(std::all_of(c + 32, c + 1024, [](uint8_t b) { return b == 0; }));
    // the folder now walks on into its new cluster
    DirCursor cur{};
    // The cursor reads sectors into the caller's buffer, so it is set before the folder is opened.
    cur.buffer = buf;
    ASSERT_EQ(dir_open(&v, "SUB", &cur), 0);
    DirEntry e;
    int live = 0;
    while (dir_next(&v, &cur, &e) == 0) ++live;
    // The 32 entries of the full cluster and the new one; the zeroed slot after it ends the walk.
    EXPECT_EQ(live, 33);
}

TEST(DirExtend, NewFolderTakesTheFirstFreeClusterAndTheParentTheNext) {
    struct Case {
        const char* what;
        std::initializer_list<uint32_t> free_clusters;
        uint32_t parent_cluster, folder_cluster;
    };
    // The new folder gets 40 in both cases, and only the parent's cluster varies. In the second
    // case 60 is free as well, so 50 shows that the parent takes the lowest one left.
    const Case cases[] = {
        {"F and F+1 free", {40, 41}, 41, 40},
        {"F+1 in use: the parent takes the next free one", {40, 50, 60}, 50, 40},
    };
    for (const Case& c : cases) {
        ImageGuard guard;
        Floppy f = full_sub(c.free_clusters);
        Volume v = f.hold();
        uint8_t buf[512];
        FileHandle fh;
        ASSERT_EQ(file_create(&v, "SUB\\NEWDIR", EntryKind::folder, buf, &fh, 0), 0) << c.what;
        EXPECT_EQ(Floppy::held_fat(2), c.parent_cluster) << c.what;
        EXPECT_EQ(fh.dir_sector, Floppy::cluster_sector(c.parent_cluster)) << c.what;
        EXPECT_EQ(fh.first_cluster, c.folder_cluster) << c.what;
        EXPECT_EQ(Floppy::held_fat(c.parent_cluster), 0xFFFu);
        EXPECT_EQ(Floppy::held_fat(c.folder_cluster), 0xFFFu);
    }
}

TEST(DirExtend, Fat32RootIsAChainAndGrows) {
    ImageGuard guard;
    // FATs of 4 sectors at 1 and 5, one-sector clusters with cluster n at
    // sector n, the root folder chain at cluster 9 (= root_start), full
    Volume v = volume_on_image();
    v.fat_type = fat32;
    v.cluster_sectors = 1;
    v.fat_sectors = 4;
    // The FAT has room to spare: 4 sectors of 128 four-byte entries are 512, more than the 300
    // clusters need.
    v.cluster_count = 300;
    v.fat_start = 1;
    v.root_start = 9;
    v.root_cluster = 9;  // the old rule: the root cluster is the number root_start
    // Cluster numbers start at 2, so data starting at sector 2 with one-sector clusters puts
    // cluster n at sector n.
    v.data_start = 2;
    Bytes img(310 * 512, 0);
    // Clusters 2 to 8 share their sectors with the two FATs and must not be handed out, and entry
    // 9 ends the root chain. That leaves 10 as the lowest free cluster. Only the first FAT is
    // filled in.
    for (uint32_t n = 0; n < 10; ++n) st_le32(img.data() + 512 + 4 * n, 0x0FFFFFFF);
    // 16 entries of 32 bytes fill the root's single 512-byte sector, so the next create has to
    // lengthen the chain.
    for (int i = 0; i < 16; ++i) {
        char n[12];
        std::snprintf(n, sizeof n, "R%03d    TXT", i);
        std::memcpy(img.data() + 9 * 512 + i * 32, n, 11);
    }
    std::memset(img.data() + 10 * 512, 0xEE, 512);
    hold_floppy(img);
    uint8_t buf[512];
    FileHandle fh;
    ASSERT_EQ(file_create(&v, "NEW.BIN", EntryKind::file, buf, &fh, 0), 0);
    EXPECT_EQ(ld_le32(test_image.buffer + 512 + 4 * 9), 10u);
    EXPECT_EQ(ld_le32(test_image.buffer + 512 + 4 * 10), 0x0FFFFFFFu);
    // The second FAT, at sector 5, must get the same end mark as the first.
    EXPECT_EQ(ld_le32(test_image.buffer + 5 * 512 + 4 * 10), 0x0FFFFFFFu);
    EXPECT_EQ(fh.dir_sector, 10u);
    EXPECT_EQ(fh.dir_slot, 0);
    EXPECT_EQ(fh.first_cluster, 11u);
    EXPECT_EQ(ld_le32(test_image.buffer + 512 + 4 * 11), 0x0FFFFFFFu);
    const uint8_t* e = test_image.buffer + 10 * 512;
    EXPECT_EQ(std::string(e, e + 11), "NEW     BIN");
    EXPECT_EQ(ld_le16(e + 26), 11);
    // The first cluster is stored in two halves, the low one at byte 26 and the high one at byte
    // 20; 11 leaves the high half 0.
    EXPECT_EQ(ld_le16(e + 20), 0);
    EXPECT_TRUE(std::all_of(e + 32, e + 512, [](uint8_t b) { return b == 0; }));
}

TEST(DirExtend, NoRoomLeavesTheImageAsItWas) {
    struct Case {
        const char* what;
        Floppy f;
        const char* path;
        EntryKind kind;
        FatResult why;
    };
    Floppy full_root;
    // The FAT12 root is a fixed area of 7 sectors with 16 slots each, 112 in all, and cannot grow.
    // The volume still has free clusters, so fat_root_full is told apart from fat_full.
    for (int i = 0; i < 112; ++i) {
        char n[12];
        std::snprintf(n, sizeof n, "R%03d    TXT", i);
        full_root.put(Floppy::root_at + i / 16, i % 16, n, 0, 0);
    }
    // In the last case one cluster is free but two are needed, for the new folder and for its full
    // parent. The shortage has to be noticed before anything is written.
    const Case cases[] = {
        {"full FAT12 root", full_root, "NEW.TXT", EntryKind::file, fat_root_full},
        {"full root, new folder", full_root, "NEWDIR", EntryKind::folder, fat_root_full},
        {"full subfolder on a full volume", full_sub({}), "SUB\\NEW.TXT", EntryKind::file, fat_full},
        {"new folder with only one free cluster", full_sub({99}), "SUB\\NEWDIR", EntryKind::folder, fat_full},
    };
    for (const Case& c : cases) {
        ImageGuard guard;
        Floppy f = c.f;
        Volume v = f.hold();
        const Bytes before = image_bytes();
        uint8_t buf[512];
        FileHandle fh;
        EXPECT_EQ(file_create(&v, c.path, c.kind, buf, &fh, 0), c.why) << c.what;
        // The whole image is compared, so a cluster claimed in a FAT and then abandoned would show
        // as well as a stray entry.
        EXPECT_EQ(image_bytes(), before) << c.what;
    }
}

TEST(FileCreate, FullVolumeWritesNoEntry) {
    ImageGuard guard;
    Floppy f = sample();
    // The sample uses clusters 2 to 6, so this leaves none free, while the root still has free
    // slots. Only the missing cluster can stop the create.
    for (uint32_t n = 7; n < 713; ++n) f.fat(n, 0xFFF);
    Volume v = f.hold();
    const Bytes before = image_bytes();
    uint8_t buf[512];
    FileHandle fh;
    EXPECT_EQ(file_create(&v, "NEW.TXT", EntryKind::file, buf, &fh, 0), fat_full);
    EXPECT_EQ(image_bytes(), before);
}

TEST(FileCreate, ReadOnlyImageFails) {
    ImageGuard guard;
    Floppy f = sample();
    Volume v = f.hold();
    // Set after the floppy is held, so the volume itself is in order and only the writes are
    // refused.
    test_image.read_only = 1;
    const Bytes before = image_bytes();
    uint8_t buf[512];
    FileHandle fh;
    EXPECT_EQ(file_create(&v, "NEW.TXT", EntryKind::file, buf, &fh, 0), fat_failed);
    EXPECT_EQ(file_delete(&v, "README.TXT", buf), -1);
    EXPECT_EQ(image_bytes(), before);
}

TEST(FileDelete, FilesAndFoldersMarkedAndFreed) {
    ImageGuard guard;
    Floppy f = sample();
    Volume v = f.hold();
    uint8_t buf[512];
    ASSERT_EQ(file_delete(&v, "README.TXT", buf), 0);
    EXPECT_EQ(test_image.buffer[11 * 512], 0xE5);
    EXPECT_EQ(Floppy::held_fat(5), 0u);
    EXPECT_EQ(Floppy::held_fat(6), 0u);
    ASSERT_EQ(file_delete(&v, "GAMES\\SAVES", buf), 0);
    EXPECT_EQ(test_image.buffer[18 * 512 + 3 * 32], 0xE5);
    EXPECT_EQ(Floppy::held_fat(4), 0u);
    FileHandle fh;
    EXPECT_EQ(file_lookup(&v, "README.TXT", buf, &fh), fat_not_found);
    const Bytes before = image_bytes();
    EXPECT_EQ(file_delete(&v, "README.TXT", buf), fat_not_found);
    EXPECT_EQ(file_delete(&v, "NOPE\\X", buf), fat_not_found);
    EXPECT_EQ(image_bytes(), before);
    // The search must go back to clusters freed below those it last handed out: 4, 5 and 6 are
    // free again, while 2 and 3 are still in use.
    EXPECT_EQ(fat_find_free(&v, buf), 4u);
}

TEST(FileDelete, DamagedChainsEndWithoutTouchingReservedEntries) {
    struct Case {
        const char* what;
        uint32_t first;
        std::vector<std::pair<uint32_t, uint32_t>> links;
        std::vector<uint32_t> freed;
    };
    // The valid clusters are 2 to 712. Links of 0, 1, 0xFF0 and 0xFF7 all fall outside that range
    // and end the walk, though none is an end mark. The loop never leaves the range, so the walk
    // must stop there by other means. The delete succeeds in each case.
    const Case cases[] = {
        {"empty file, first cluster 0", 0, {}, {}},
        {"first cluster 1", 1, {}, {}},
        {"chain running into a free entry", 10, {{10, 11}, {11, 0}}, {10, 11}},
        {"chain linking to 1", 10, {{10, 1}}, {10}},
        {"loop", 10, {{10, 11}, {11, 12}, {12, 10}}, {10, 11, 12}},
        {"link beyond the volume", 10, {{10, 0xFF0}}, {10}},
        {"bad cluster mark ends the walk", 10, {{10, 0xFF7}}, {10}},
    };
    for (const Case& c : cases) {
        ImageGuard guard;
        Floppy f;
        f.put(Floppy::root_at, 0, "BROKEN  DAT", 0, c.first, 5000);
        f.fat(20, 0xFFF);  // an unrelated chain that must survive
        for (auto [n, link] : c.links) f.fat(n, link);
        Volume v = f.hold();
        uint8_t buf[512];
        ASSERT_EQ(file_delete(&v, "BROKEN.DAT", buf), 0) << c.what;
        // Entries 0 and 1 are reserved. Following a first cluster or a link of 0 or 1 as if it
        // were a real cluster would clear them.
        EXPECT_EQ(Floppy::held_fat(0), 0xFF9u) << c.what;
        EXPECT_EQ(Floppy::held_fat(1), 0xFFFu) << c.what;
        EXPECT_EQ(Floppy::held_fat(20), 0xFFFu) << c.what;
        for (uint32_t n : c.freed) EXPECT_EQ(Floppy::held_fat(n), 0u) << c.what << " " << n;
    }
}

TEST(FileReplace, DamagedOldChainIsFreedAsFarAsItGoes) {
    ImageGuard guard;
    Floppy f;
    f.put(Floppy::root_at, 0, "LOOP    DAT", 0, 10, 5000);
    f.fat(10, 11);
    // Links back to 10, so the old chain has no end mark and freeing it must still finish.
    f.fat(11, 10);
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh;
    ASSERT_EQ(file_replace(&v, "LOOP.DAT", buf, &fh, 0), 0);
    // Nothing else is in use on this floppy, so the new chain starts at 2, the lowest cluster
    // there is.
    EXPECT_EQ(fh.first_cluster, 2u);
    EXPECT_EQ(Floppy::held_fat(10), 0u);
    EXPECT_EQ(Floppy::held_fat(11), 0u);
}

}  // namespace
