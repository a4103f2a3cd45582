// Loading: the raw layout guess, the container decision, the read-only
// fallback and the failure codes. Saving: each container written back in its
// own form, and a save that fails leaving the image file as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fat/bytes.h"
#include "image/dim.h"
#include "image/image_file.h"
#include "image/msa.h"
#include "image_fixtures.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "plugin/archive.h"

using namespace image_test;

namespace {

// Every test runs against the shared test_image and process-wide fault injection, so both are
// cleared before and after each one. The second clearing matters because a failed ASSERT leaves
// the test body at once: without it, a held image or an armed fault would reach whatever test runs
// next in the same process. The usual path through a test is to write a fixture file, call
// image_load, change sectors through image_write_sectors, and then call image_end, which writes
// the image back if asked and releases it either way.
struct ImageLoad : ::testing::Test {
    void SetUp() override { reset_image(); pf_fault_after(0, pf_fault_any); }
    void TearDown() override { reset_image(); pf_fault_after(0, pf_fault_any); }
};

// Where a test saves the held image, and whether it changed.
struct SaveTarget {
    // A longer path is cut to 1023 characters by the snprintf in handle_for, so a save would then
    // go to a different name.
    char image_path[1024];
    int32_t modified;
};

// A save target naming `path`, with the modified flag as given.
SaveTarget handle_for(const std::string& path, int32_t modified) {
    SaveTarget h{};
    std::snprintf(h.image_path, sizeof h.image_path, "%s", path.c_str());
    h.modified = modified;
    return h;
}

// Names of the entries of a folder, "." and ".." left out.
std::vector<std::string> folder_names(const std::string& dir) {
    // A folder that cannot be opened gives an empty list, the same as a folder with no entries.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir returns entries in no promised order, and the tests compare this list with expected
    // vectors, so it has to be sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// Number of file descriptors this process holds open.
size_t open_descriptors() { return folder_names("/proc/self/fd").size(); }

// An MSA file of the layout whose every track is stored unpacked.
Bytes msa_stored(const Bytes& image, uint16_t sectors, uint16_t sides, uint16_t tracks) {
    // The header is ten bytes, with its 16-bit fields big-endian. Sides and the last track are
    // stored one less than their count, so 2 sides become 1 and 80 tracks become 79. Bytes 6 and
    // 7, the first track, stay zero.
    Bytes f(10);
    f[0] = 0x0E;
    f[1] = 0x0F;
    st_be16(f.data() + 2, sectors);
    st_be16(f.data() + 4, uint16_t(sides - 1));
    st_be16(f.data() + 8, uint16_t(tracks - 1));
    const size_t track = size_t(sectors) * 512;
    // Each side of a track is a record of its own: a big-endian length, then the data. A length
    // equal to the full track size marks the data as unpacked; for 9 sectors that is 4608, written
    // as 0x12 0x00. The image must be a whole number of such tracks, or the last insert would read
    // past its end.
    for (size_t at = 0; at < image.size(); at += track) {
        f.push_back(uint8_t(track >> 8));
        f.push_back(uint8_t(track));
        f.insert(f.end(), image.begin() + at, image.begin() + at + track);
    }
    return f;
}

// A DIM header for a layout; used-clusters flag as given.
Bytes dim_header(uint8_t geometry, uint8_t used, uint16_t sides, uint16_t sectors, uint16_t tracks) {
    // Bytes not set here stay zero, among them the first-track field at offset 10, which
    // FailureCodes sets to 1 to have the file refused. Sides and tracks are stored one less than
    // their count, in little-endian order.
    Bytes h(32, 0);
    h[0] = h[1] = 0x42;
    h[2] = geometry;
    h[3] = used;
    st_le16(h.data() + 6, uint16_t(sides - 1));
    st_le16(h.data() + 8, sectors);
    st_le16(h.data() + 12, uint16_t(tracks - 1));
    return h;
}

TEST_F(ImageLoad, RawLayoutGuess) {
    struct Case {
        int64_t size;
        bool found;
        int32_t tracks;
        uint32_t sides, sectors;
    };
    // The sizes are in bytes: 737280 is 1440 sectors, which is 80 x 2 x 9, and 839680 is 1640
    // sectors, which is 82 x 2 x 10. The smallest accepted size here is 5120, ten sectors on one
    // track. One byte over a valid size, zero, a single sector and a negative size must all be
    // turned down.
    const Case cases[] = {
        {737280, true, 80, 2, 9},   {368640, true, 80, 1, 9},   {1720320, true, 84, 2, 20},
        {2949120, true, 80, 2, 18}, {839680, true, 82, 2, 10},  {923648, true, 82, 2, 11},
        {409600, true, 80, 1, 10},  {1474560, true, 80, 2, 18}, {5120, true, 1, 1, 10},
        {737281, false, 0, 0, 0},   {0, false, 0, 0, 0},        {512, false, 0, 0, 0},
        {-512, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Start values that no case expects, so an output the guess forgot to set shows up as a
        // mismatch.
        int32_t tracks = -7;
        uint32_t sides = 77, sectors = 77;
        EXPECT_EQ(image_guess_raw_layout(c.size, &tracks, &sides, &sectors), c.found);
        // For a refused size only the return value is checked; what the outputs hold then is left
        // open.
        if (!c.found) continue;
        EXPECT_EQ(tracks, c.tracks);
        EXPECT_EQ(sides, c.sides);
        EXPECT_EQ(sectors, c.sectors);
    }
}

TEST_F(ImageLoad, ContainerDecision) {
    TempDir dir;
    const Bytes raw = tagged_sectors(1440);
    // One track on two sides makes 10 + 2 x (2 + 4608) = 9230 bytes. That is not a multiple of
    // 512, so the same bytes cannot pass as a raw image, which is what the zero.st case relies on.
    Bytes msa = msa_stored(tagged_sectors(2 * 9), 9, 2, 1);
    Bytes msa_zero_magic = msa;
    msa_zero_magic[0] = msa_zero_magic[1] = 0;
    Bytes dim = dim_header(1, 0, 2, 9, 80);
    dim.insert(dim.end(), raw.begin(), raw.end());
    Bytes not_msa = raw;
    not_msa[0] = 0x0E;
    not_msa[1] = 0x10;
    Bytes not_dim = raw;
    not_dim[0] = 0x42;
    not_dim[1] = 0x43;
    Bytes zeros_raw(737280, 0);
    // 3000000 bytes is over the in-memory limit of 5760 sectors, 2949120 bytes, while the image
    // named largest is exactly at it. Both start with the MSA magic, so the pair shows that size
    // is decided first: the bigger one is a hard disk in spite of its magic and name, the other is
    // still taken for an MSA file and fails to decode.
    Bytes big(3000000, 0);
    big[0] = 0x0E;
    big[1] = 0x0F;
    Bytes largest = tagged_sectors(5760);
    largest[0] = 0x0E;
    largest[1] = 0x0F;

    struct Case {
        const char* name;
        const Bytes* bytes;
        int32_t result;
        int32_t kind;
    };
    // The rules these rows pin down: a full magic wins over the name, so MSA bytes in magic.st or
    // magic.dim are MSA. A zeroed magic counts as MSA only under an .msa name, in upper or lower
    // case. A magic with one wrong byte makes the file raw, whatever its extension. A file
    // recognised as MSA that fails to decode is an error and is not tried again as raw, as
    // zeros.msa shows against zeros.st.
    const Case cases[] = {
        {"plain.st", &raw, 0, kind_raw},
        {"magic.st", &msa, 0, kind_msa},
        {"magic.dim", &msa, 0, kind_msa},
        {"zero.msa", &msa_zero_magic, 0, kind_msa},
        {"ZERO.MSA", &msa_zero_magic, 0, kind_msa},
        {"zero.MsA", &msa_zero_magic, 0, kind_msa},
        {"zero.st", &msa_zero_magic, image_unreadable, kind_raw},
        {"zeros.msa", &zeros_raw, image_msa_failed, kind_msa},
        {"zeros.st", &zeros_raw, 0, kind_raw},
        {"nearly.msa", &not_msa, 0, kind_raw},
        {"disk.dim", &dim, 0, kind_dim_all_sectors},
        {"nearly.dim", &not_dim, 0, kind_raw},
        {"large.msa", &big, 0, kind_hard_disk},
        {"largest.msa", &largest, image_msa_failed, kind_msa},
    };
    // the same whether the image is to be changed or only read
    for (const ImageUse use : {ImageUse::change, ImageUse::read})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(use == ImageUse::read ? "read" : "change");
        write_file(dir.file(c.name), *c.bytes);
        EXPECT_EQ(image_load(test_image, dir.file(c.name).c_str(), use), c.result);
        // The kind is checked for failed loads too: it stays at the container that was decided on,
        // even though no image is held.
        EXPECT_EQ(test_image.kind, c.kind);
        if (c.result != 0) {
            EXPECT_EQ(test_image.buffer, nullptr);
            EXPECT_EQ(test_image.disk.file, nullptr);
            continue;
        }
        EXPECT_EQ(test_image.read_only, 0);
        EXPECT_EQ(test_image.memory.remap, 0);
        // A hard disk image works through its open file and has no buffer; the other kinds are the
        // reverse. Code that handles a loaded image can rely on exactly one of the two being set
        // here.
        if (c.kind == kind_hard_disk) {
            EXPECT_NE(test_image.disk.file, nullptr);
            EXPECT_EQ(test_image.buffer, nullptr);
            EXPECT_EQ(test_image.size, int64_t(c.bytes->size()));
        } else {
            EXPECT_EQ(test_image.disk.file, nullptr) << "in-memory images hold no file";
            EXPECT_NE(test_image.buffer, nullptr);
        }
    }
}

TEST_F(ImageLoad, LoadedBytesAndLayout) {
    TempDir dir;
    const Bytes raw = tagged_sectors(1720320 / 512);
    write_file(dir.file("hd.st"), raw);
    // Three loads follow one another in this test without an image_end between them, since
    // image_load releases the image held before.
    ASSERT_EQ(image_load(test_image, dir.file("hd.st").c_str()), 0);
    EXPECT_EQ(test_image.kind, kind_raw);
    EXPECT_EQ(test_image.size, 1720320);
    EXPECT_EQ(test_image.tracks, 84);
    EXPECT_EQ(test_image.sides, 2u);
    EXPECT_EQ(test_image.sectors_per_track, 20u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), test_image.buffer));

    const Bytes image = tagged_sectors(82 * 2 * 10);
    write_file(dir.file("d.msa"), msa_stored(image, 10, 2, 82));
    ASSERT_EQ(image_load(test_image, dir.file("d.msa").c_str()), 0);
    EXPECT_EQ(test_image.kind, kind_msa);
    EXPECT_EQ(test_image.size, int64_t(image.size()));
    EXPECT_EQ(test_image.tracks, 82);
    EXPECT_EQ(test_image.sides, 2u);
    EXPECT_EQ(test_image.sectors_per_track, 10u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), test_image.buffer));

    // A file of exactly the in-memory limit is still read into memory.
    write_file(dir.file("ed.st"), tagged_sectors(5760));
    ASSERT_EQ(image_load(test_image, dir.file("ed.st").c_str()), 0);
    EXPECT_EQ(test_image.kind, kind_raw);
    EXPECT_EQ(test_image.sectors_per_track, 18u);
}

// A raw floppy loaded only to be read is read from its file as its sectors
// are needed: what it reads is the file's, a write is kept against later
// fills, a save writes it whole, and a file that shrank meanwhile fails the
// read of what it lost rather than handing out bytes never read.
TEST_F(ImageLoad, RawFloppyOnlyReadIsFilledFromItsFileAsNeeded) {
    TempDir dir;
    const Bytes raw = tagged_sectors(1440);
    const std::string path = dir.file("read.st");
    write_file(path, raw);
    ASSERT_EQ(image_load(test_image, path.c_str(), ImageUse::read), image_ok);
    EXPECT_EQ(test_image.kind, kind_raw);
    EXPECT_EQ(test_image.tracks, 80);
    EXPECT_EQ(test_image.sides, 2u);
    EXPECT_EQ(test_image.sectors_per_track, 9u);
    EXPECT_NE(test_image.fill.file, nullptr);
    uint8_t got[3 * sector_bytes];
    // single sectors, a run across two fills, the last sector
    for (const uint32_t first : {100u, 14u, 1439u, 0u}) {
        // Sectors 14, 15 and 16 are read in one call, the others one at a time. The order jumps
        // about on purpose, so a reader that only filled forwards from the start would be caught.
        const uint32_t count = first == 14 ? 3 : 1;
        ASSERT_EQ(image_read_sectors(test_image, got, first, count), disk_ok) << first;
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_TRUE(std::equal(got + i * sector_bytes, got + (i + 1) * sector_bytes,
                                   raw.begin() + (first + i) * sector_bytes))
                << first + i;
    }
    uint8_t mine[sector_bytes];
    std::memset(mine, 0x6B, sizeof mine);
    // No read so far asked for sector 1000. Reading 999 to 1001 next makes the image fetch the
    // neighbours from the file, and that fetch must not put the file's old sector over the written
    // one.
    ASSERT_EQ(image_write_sectors(test_image, mine, 1000, 1), disk_ok);
    ASSERT_EQ(image_read_sectors(test_image, got, 999, 3), disk_ok);
    EXPECT_EQ(sector_tag(got), 999u);
    EXPECT_TRUE(std::equal(mine, mine + sector_bytes, got + sector_bytes));
    EXPECT_EQ(sector_tag(got + 2 * sector_bytes), 1001u);
    // Loading with ImageUse::read does not forbid saving. Sectors nobody asked for have to be
    // fetched before the write, or the saved file would lack them.
    ASSERT_EQ(image_end(test_image, path.c_str(), saving(true)), image_ok);
    Bytes want = raw;
    std::memset(want.data() + 1000 * sector_bytes, 0x6B, sector_bytes);
    EXPECT_EQ(read_file(path), want) << "saved whole, the written sector in it";

    write_file(path, raw);
    ASSERT_EQ(image_load(test_image, path.c_str(), ImageUse::read), image_ok);
    ASSERT_EQ(image_read_sectors(test_image, got, 20, 1), disk_ok);
    // Cuts the file to sectors 0 to 199 while the image still has it open. Sector 20 was already
    // read, 150 was not but still exists, and 700 is gone, so the three reads below cover the
    // three possible states.
    ASSERT_EQ(truncate(path.c_str(), 200 * sector_bytes), 0);
    EXPECT_EQ(image_read_sectors(test_image, got, 20, 1), disk_ok) << "read before the file shrank";
    EXPECT_EQ(image_read_sectors(test_image, got, 150, 1), disk_ok) << "still in the file";
    EXPECT_EQ(image_read_sectors(test_image, got, 700, 1), disk_failed) << "past the file's new end";
    // what was never read is not saved in place of the file's lost sectors
    EXPECT_EQ(image_end(test_image, path.c_str(), saving(true)), image_write_failed);
    EXPECT_EQ(read_file(path).size(), size_t(200 * sector_bytes));
}

TEST_F(ImageLoad, FailureCodes) {
    TempDir dir;
    write_file(dir.file("empty.st"), {});
    write_file(dir.file("odd.st"), Bytes(737281, 0));
    Bytes bad_dim = dim_header(1, 0, 2, 9, 80);
    // Offset 10 is the first track. The resize then adds a full 737280 bytes of sector data, so
    // this field is the one thing wrong with the file and must be the cause of the failure.
    st_le16(bad_dim.data() + 10, 1);
    bad_dim.resize(32 + 737280);
    write_file(dir.file("first_track.dim"), bad_dim);
    Bytes bad_msa = msa_stored(tagged_sectors(18), 9, 2, 1);
    // One missing byte leaves the last track record shorter than its length field says.
    bad_msa.pop_back();
    write_file(dir.file("cut.msa"), bad_msa);
    mkdir(dir.file("folder.st").c_str(), 0755);

    // image_cannot_open is for a path that does not open. An empty file, a size that is no whole
    // number of sectors and a folder all exist, and give image_unreadable instead.
    const std::pair<const char*, int32_t> cases[] = {
        {"missing.st", image_cannot_open}, {"empty.st", image_unreadable},       {"odd.st", image_unreadable},
        {"cut.msa", image_msa_failed},     {"first_track.dim", image_dim_failed}, {"folder.st", image_unreadable},
    };
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        // A held image must not survive a failed load.
        hold_in_memory(tagged_sectors(1440), kind_raw);
        EXPECT_EQ(image_load(test_image, dir.file(name).c_str()), code);
        EXPECT_EQ(test_image.buffer, nullptr);
        EXPECT_TRUE(test_image.storage.empty());
        EXPECT_EQ(test_image.disk.file, nullptr);
    }
}

TEST_F(ImageLoad, PreviousImageIsReleasedFirst) {
    TempDir dir;
    write_file(dir.file("disk.ahd"), Bytes(3000000, 0));
    write_file(dir.file("disk.st"), tagged_sectors(1440));
    // Listing /proc/self/fd itself takes a descriptor, which is then part of the count. It is
    // there in every count, so comparing two of them is still exact.
    const size_t before = open_descriptors();
    ASSERT_EQ(image_load(test_image, dir.file("disk.ahd").c_str()), 0);
    EXPECT_EQ(open_descriptors(), before + 1);
    ASSERT_EQ(image_load(test_image, dir.file("disk.st").c_str()), 0);
    EXPECT_EQ(open_descriptors(), before) << "the hard-disk file stayed open";
    ASSERT_EQ(image_load(test_image, dir.file("disk.ahd").c_str()), 0);
    // The hard disk image from the line above is held at this point. Even a load that fails must
    // close its file, which the count below confirms.
    EXPECT_EQ(image_load(test_image, dir.file("missing.st").c_str()), image_cannot_open);
    EXPECT_EQ(open_descriptors(), before);
    // Leaked buffers of the loads above show in the sanitizer build's leak check.
}

// Make `path` impossible to open for writing, even for root; a message when
// no way works here.
std::string make_unwritable(const std::string& path, TempDir& dir, std::string* undo) {
    // Root is not bound by permission bits, so chmod is enough only for other users. It needs no
    // undo, because removing a file depends on the rights of its folder and not on its own.
    if (geteuid() != 0) {
        chmod(path.c_str(), 0444);
        *undo = "";
        return path;
    }
    // The immutable flag stops root as well, but not every file system supports it. It also blocks
    // deletion, so the caller must run the undo command before the temporary folder is cleaned up.
    if (run("chattr +i '" + path + "' 2>/dev/null") == 0) {
        *undo = "chattr -i '" + path + "'";
        return path;
    }
    const std::string mnt = dir.file("ro");
    mkdir(mnt.c_str(), 0755);
    // A bind mount becomes read-only only through the second, remount step. The path returned on
    // success leads to the same file through the mount, so the caller must use it in place of the
    // one passed in.
    if (run("mount --bind '" + dir.path + "' '" + mnt + "' 2>/dev/null && mount -o remount,ro,bind '" +
            mnt + "' 2>/dev/null") == 0) {
        *undo = "umount '" + mnt + "'";
        return mnt + "/" + std::filesystem::path(path).filename().string();
    }
    // The bind may have worked and the remount failed, so any mount left over is taken down. The
    // empty result tells the caller to skip the test.
    run("umount '" + mnt + "' 2>/dev/null");
    return "";
}

TEST_F(ImageLoad, ReadOnlyFallback) {
    TempDir dir;
    const Bytes raw = tagged_sectors(1440);
    write_file(dir.file("locked.st"), raw);
    std::string undo;
    const std::string path = make_unwritable(dir.file("locked.st"), dir, &undo);
    if (path.empty()) GTEST_SKIP() << "cannot make a file unwritable for root here (no chattr +i, no read-only bind mount)";
    {
        // Checks that the file really refuses to open for writing, since the steps in
        // make_unwritable can report success without that effect. The undo has to run on this way
        // out too.
        PlatformFile* probe = pf_open(path.c_str(), "r+b");
        const bool writable = probe != nullptr;
        if (probe) pf_close(probe);
        if (writable) {
            if (!undo.empty()) run(undo);
            GTEST_SKIP() << "the file stayed writable";
        }
    }
    // Results go into locals and are checked only after the undo command, so the file is unlocked
    // and any mount removed before a check can report.
    const int32_t rc = image_load(test_image, path.c_str());
    const int32_t read_only = test_image.read_only;
    uint8_t data[512] = {};
    const int32_t write_rc = image_write_sectors(test_image, data, 3, 1);
    uint8_t got[512];
    const int32_t read_rc = image_read_sectors(test_image, got, 3, 1);
    SaveTarget h = handle_for(path, 0);
    image_end(test_image, h.image_path, saving(h.modified != 0));
    if (!undo.empty()) run(undo);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_only, 1);
    // The write is refused when it is made, not later at the save, while reads go on working.
    EXPECT_EQ(write_rc, disk_refused);
    EXPECT_EQ(read_rc, 0);
    EXPECT_EQ(sector_tag(got), 3u);
    // Read under its original name, because a path through the bind mount no longer exists after
    // the undo.
    EXPECT_EQ(read_file(dir.file("locked.st")), raw);

    // A later load of a writable file clears the flag.
    write_file(dir.file("free.st"), raw);
    ASSERT_EQ(image_load(test_image, dir.file("free.st").c_str()), 0);
    EXPECT_EQ(test_image.read_only, 0);
}

struct SaveCase {
    const char* name;
    Bytes file;
};

// Load, change sector 1 and save with the given modified flag; the save's result.
int32_t load_change_save(const std::string& path, int32_t modified) {
    // 99 and 98 mean that the load or the write failed before any save was tried. Callers expect
    // 0, so either one fails their check and tells them which step it was.
    if (image_load(test_image, path.c_str()) != 0) return 99;
    uint8_t data[512];
    std::memset(data, 0x6B, sizeof data);
    // The sector is changed even when modified is 0. That lets the caller prove that the flag
    // alone decides whether the file is written, not the state of the buffer.
    if (image_write_sectors(test_image, data, 1, 1) != 0) return 98;
    SaveTarget h = handle_for(path, modified);
    return image_end(test_image, h.image_path, saving(h.modified != 0));
}

// The example files of every in-memory kind.
std::vector<SaveCase> save_cases() {
    // Each example holds the same 1440 tagged sectors as 80 tracks, 2 sides and 9 sectors. The
    // tests depend on this: they change sector 1, read sector 1439 and compare with
    // tagged_sectors(1440) for every case.
    std::vector<SaveCase> cases;
    cases.push_back({"raw.st", tagged_sectors(1440)});
    cases.push_back({"stored.msa", msa_stored(tagged_sectors(80 * 2 * 9), 9, 2, 80)});
    Bytes dim3 = dim_header(1, 0, 2, 9, 80);
    const Bytes sectors = tagged_sectors(1440);
    dim3.insert(dim3.end(), sectors.begin(), sectors.end());
    cases.push_back({"all.dim", dim3});
    Bytes dim5 = dim3;
    // Same file with the geometry byte cleared; the layout must then come from the other header
    // fields or the size, and the zero must survive a save.
    dim5[2] = 0;
    cases.push_back({"nogeo.dim", dim5});
    return cases;
}

TEST_F(ImageLoad, UnmodifiedImagesAreNotWritten) {
    TempDir dir;
    for (const SaveCase& c : save_cases()) {
        SCOPED_TRACE(c.name);
        write_file(dir.file(c.name), c.file);
        EXPECT_EQ(load_change_save(dir.file(c.name), 0), 0);
        EXPECT_EQ(test_image.buffer, nullptr);
        EXPECT_TRUE(test_image.storage.empty());
        EXPECT_EQ(read_file(dir.file(c.name)), c.file);
    }
}

TEST_F(ImageLoad, ModifiedImagesAreWrittenInTheirOwnForm) {
    for (const SaveCase& c : save_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that the count of one entry below shows a leftover
        // temporary file.
        TempDir dir;
        write_file(dir.file(c.name), c.file);
        // A save writes a temporary file and puts it in place of the old one, so the mode has to
        // be carried over; a newly created file would not have it by itself.
        chmod(dir.file(c.name).c_str(), 0640);
        ASSERT_EQ(load_change_save(dir.file(c.name), 1), 0);
        EXPECT_EQ(test_image.buffer, nullptr);
        EXPECT_EQ(test_image.disk.file, nullptr);
        EXPECT_EQ(folder_names(dir.path).size(), 1u) << "a temporary file was left";
        struct stat st {};
        stat(dir.file(c.name).c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "permissions not kept";

        const Bytes saved = read_file(dir.file(c.name));
        // The last letter of the name selects the checks: m for DIM, a for MSA, anything else raw.
        // A new entry in save_cases must keep to this.
        const bool dim = c.name[std::strlen(c.name) - 1] == 'm';
        const bool msa = c.name[std::strlen(c.name) - 1] == 'a';
        if (msa) {
            // Packed again: the tagged sectors pack, so the file shrinks.
            EXPECT_LT(saved.size(), c.file.size());
            EXPECT_EQ(saved[0], 0x0E);
        } else {
            ASSERT_EQ(saved.size(), c.file.size());
        }
        // Sector 1 begins at byte 512, after a DIM file's 32-byte header where there is one.
        Bytes expected_sectors = tagged_sectors(1440);
        std::memset(expected_sectors.data() + 512, 0x6B, 512);
        if (dim) {
            EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + 32, c.file.begin())) << "header changed";
        }
        if (!msa) {
            EXPECT_TRUE(std::equal(expected_sectors.begin(), expected_sectors.end(), saved.begin() + (dim ? 32 : 0)));
        }

        // It loads again into the same kind with the change in place.
        ASSERT_EQ(image_load(test_image, dir.file(c.name).c_str()), 0);
        uint8_t got[512];
        ASSERT_EQ(image_read_sectors(test_image, got, 1, 1), 0);
        EXPECT_EQ(got[0], 0x6B);
        ASSERT_EQ(image_read_sectors(test_image, got, 1439, 1), 0);
        EXPECT_EQ(sector_tag(got), 1439u);
    }
}

TEST_F(ImageLoad, UsedClustersDimIsSavedWithEverySector) {
    TempDir dir;
    // 80 tracks, 2 sides, 9 sectors; system area 18 sectors, 2-sector clusters,
    // 711 clusters of which 2, 3 and 710 are in use.
    Bytes file = dim_header(1, 1, 2, 9, 80);
    // These three fields are big-endian, unlike the layout fields set by dim_header: cluster size
    // in bytes, sectors before the first cluster, and number of clusters. They agree with the
    // disk, as (1440 - 18) / 2 = 711.
    st_be16(file.data() + 18, 1024);
    st_be16(file.data() + 26, 18);
    st_be16(file.data() + 28, 711);
    const Bytes sectors = tagged_sectors(1440);
    file.insert(file.end(), sectors.begin(), sectors.begin() + 18 * 512);
    // The first FAT follows the header and the boot sector. This pointer goes stale once the
    // inserts below make the vector grow, so all FAT changes must come before them.
    uint8_t* fat = file.data() + 32 + 512;
    std::memset(fat, 0, 5 * 512);
    // FAT12 packs two 12-bit entries into three bytes, with entry n at byte 3n/2. Entry 2 takes
    // byte 3 and the low half of byte 4, giving 0x003; entry 3 takes the rest, giving 0xFFF, the
    // end of the chain.
    fat[3] = 0x03, fat[4] = 0xF0, fat[5] = 0xFF;  // clusters 2 -> 3 -> end
    fat[3 * 710 / 2] = 0xFF, fat[3 * 710 / 2 + 1] = 0x0F;  // cluster 710 (even): end
    // Cluster numbers start at 2, so cluster 710 lies 708 clusters into the data area, at 9216 +
    // 708 x 1024 = 734208. The file holds only the used clusters, one after another: 2 and 3 as
    // 2048 bytes, then 710.
    const size_t c2 = 18 * 512, c710 = 18 * 512 + 708 * 1024;
    file.insert(file.end(), sectors.begin() + c2, sectors.begin() + c2 + 2048);
    file.insert(file.end(), sectors.begin() + c710, sectors.begin() + c710 + 1024);
    write_file(dir.file("used.dim"), file);

    ASSERT_EQ(image_load(test_image, dir.file("used.dim").c_str()), 0);
    ASSERT_EQ(test_image.kind, kind_dim_used_clusters);
    // Copied before the write, because image_end releases the buffer. It serves as the expected
    // content after the reload.
    const Bytes expanded(test_image.buffer, test_image.buffer + test_image.size);
    uint8_t data[512];
    std::memset(data, 0x6B, sizeof data);
    // Sector 1000 belongs to cluster (1000 - 18) / 2 + 2 = 493, which the FAT marks as free and
    // the file did not contain. Saving only the used clusters would lose this change.
    ASSERT_EQ(image_write_sectors(test_image, data, 1000, 1), 0);
    SaveTarget h = handle_for(dir.file("used.dim"), 1);
    ASSERT_EQ(image_end(test_image, h.image_path, saving(h.modified != 0)), 0);

    const Bytes saved = read_file(dir.file("used.dim"));
    ASSERT_EQ(saved.size(), 32u + 737280);
    Bytes header(file.begin(), file.begin() + 32);
    // The used-clusters flag must be cleared in the saved header, since the file now holds every
    // sector and would otherwise be expanded wrongly. The rest of the header stays as it was.
    header[3] = 0;
    EXPECT_TRUE(std::equal(header.begin(), header.end(), saved.begin()));
    ASSERT_EQ(image_load(test_image, dir.file("used.dim").c_str()), 0);
    EXPECT_EQ(test_image.kind, kind_dim_all_sectors);
    EXPECT_EQ(test_image.tracks, 80);
    EXPECT_EQ(test_image.sides, 2u);
    EXPECT_EQ(test_image.sectors_per_track, 9u);
    Bytes expected = expanded;
    std::memset(expected.data() + 1000 * 512, 0x6B, 512);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), test_image.buffer));
}

TEST_F(ImageLoad, FailedSaveLeavesTheFileAsItWas) {
    struct Fault {
        const char* what;
        long n;
        PfFault kind;
    };
    // One row for each step of a save, in the order they happen: create the temporary file, write
    // it, flush it, and move it over the old one. Whichever step fails, the old file must be
    // intact and the temporary one gone.
    const Fault faults[] = {
        {"temporary file not created", 1, pf_fault_open},
        {"write fails half way", 1, pf_fault_short_write},
        {"write fails", 1, pf_fault_write},
        {"flush to disk fails", 1, pf_fault_sync},
        {"replace fails", 1, pf_fault_replace},
    };
    for (const SaveCase& c : save_cases())
        for (const Fault& f : faults) {
            SCOPED_TRACE(::testing::Message() << c.name << ": " << f.what);
            TempDir dir;
            write_file(dir.file(c.name), c.file);
            ASSERT_EQ(image_load(test_image, dir.file(c.name).c_str()), 0);
            uint8_t data[512];
            std::memset(data, 0x6B, sizeof data);
            ASSERT_EQ(image_write_sectors(test_image, data, 1, 1), 0);
            SaveTarget h = handle_for(dir.file(c.name), 1);
            // Armed only after the load and the write, so that the fault strikes within image_end
            // and not while the image is being read in.
            pf_fault_after(f.n, f.kind);
            EXPECT_EQ(image_end(test_image, h.image_path, saving(h.modified != 0)), image_write_failed);
            pf_fault_after(0, pf_fault_any);
            // The image is released even though the save failed, so the change is lost and the
            // save cannot be tried again from memory.
            EXPECT_EQ(test_image.buffer, nullptr);
            EXPECT_EQ(read_file(dir.file(c.name)), c.file);
            EXPECT_EQ(folder_names(dir.path), std::vector<std::string>{c.name}) << "temporary file left";
        }
}

TEST_F(ImageLoad, SaveOntoAFullFileSystemLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string mnt = dir.file("small");
    mkdir(mnt.c_str(), 0755);
    if (run("mount -t tmpfs -o size=64k tmpfs '" + mnt + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here; the fault-injection test covers the failed write";
    // 40 KiB raw image (10 tracks, 1 side, 8 sectors): the old file and a
    // full temporary copy do not both fit into 64 KiB.
    const Bytes raw = tagged_sectors(80);
    const std::string path = mnt + "/full.st";
    write_file(path, raw);
    // Makes sure the first 40960 bytes did fit, so that a later failure comes from the second
    // copy.
    ASSERT_EQ(read_file(path), raw);
    ASSERT_EQ(image_load(test_image, path.c_str()), 0);
    uint8_t data[512];
    std::memset(data, 0x6B, sizeof data);
    ASSERT_EQ(image_write_sectors(test_image, data, 1, 1), 0);
    SaveTarget h = handle_for(path, 1);
    const int32_t rc = image_end(test_image, h.image_path, saving(h.modified != 0));
    // File and folder are read before the unmount, as the contents of a tmpfs vanish with it. The
    // checks follow afterwards, so a mismatch cannot keep the mount in place.
    const Bytes after = read_file(path);
    const std::vector<std::string> names = folder_names(mnt);
    run("umount '" + mnt + "'");
    EXPECT_EQ(rc, image_write_failed);
    EXPECT_EQ(after, raw);
    EXPECT_EQ(names, std::vector<std::string>{"full.st"});
}

TEST_F(ImageLoad, NewImageFileIsCreatedWhole) {
    TempDir dir;
    const Bytes raw = tagged_sectors(1440);
    const std::string path = dir.file("new.st");
    // The image is put straight into memory and has no file yet, so the save has no old file to
    // replace or to take permissions from.
    hold_in_memory(raw, kind_raw);
    SaveTarget h = handle_for(path, 1);
    ASSERT_EQ(image_end(test_image, h.image_path, saving(h.modified != 0, true)), 0);
    EXPECT_EQ(read_file(path), raw);
    EXPECT_EQ(folder_names(dir.path), std::vector<std::string>{"new.st"});

    // A failed write leaves no partial file behind.
    const std::string other = dir.file("other.st");
    for (PfFault kind : {pf_fault_short_write, pf_fault_sync}) {
        hold_in_memory(raw, kind_raw);
        SaveTarget h2 = handle_for(other, 1);
        pf_fault_after(1, kind);
        EXPECT_EQ(image_end(test_image, h2.image_path, saving(h2.modified != 0, true)), image_write_failed);
        pf_fault_after(0, pf_fault_any);
        // Only the file from the successful save may be there: neither other.st nor a temporary
        // file.
        EXPECT_EQ(folder_names(dir.path), std::vector<std::string>{"new.st"});
    }
}

TEST_F(ImageLoad, HardDiskSaveClosesAndReportsTheFlush) {
    TempDir dir;
    const std::string path = dir.file("disk.ahd");
    // 6000 sectors are 3072000 bytes, over the in-memory limit, so the image is handled as a hard
    // disk through its open file.
    write_file(path, tagged_sectors(6000));
    const size_t before = open_descriptors();
    SaveTarget h = handle_for(path, 0);

    // Not written to: no flush to disk is asked for, so a failing one does not matter.
    ASSERT_EQ(image_load(test_image, path.c_str()), 0);
    pf_fault_after(1, pf_fault_sync);
    EXPECT_EQ(image_end(test_image, h.image_path, saving(h.modified != 0)), 0);
    pf_fault_after(0, pf_fault_any);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(test_image.disk.file, nullptr);

    // Written to: the flush to disk happens and its failure is reported.
    ASSERT_EQ(image_load(test_image, path.c_str()), 0);
    uint8_t data[512];
    std::memset(data, 0x6B, sizeof data);
    ASSERT_EQ(image_write_sectors(test_image, data, 5000, 1), 0);
    pf_fault_after(1, pf_fault_sync);
    // The modified flag in h is still 0 here, yet the flush takes place and its failure is
    // returned. For a hard disk it is the write itself that counts, not the caller's flag.
    EXPECT_EQ(image_end(test_image, h.image_path, saving(h.modified != 0)), image_write_failed);
    pf_fault_after(0, pf_fault_any);
    EXPECT_EQ(test_image.disk.file, nullptr);
    EXPECT_EQ(open_descriptors(), before);
    // Hard disk writes go straight into the image file, so the changed sector is there despite the
    // failed save; there is no old version to fall back on as with in-memory images.
    EXPECT_EQ(read_file(path)[5000 * 512], 0x6B);

    ASSERT_EQ(image_load(test_image, path.c_str()), 0);
    ASSERT_EQ(image_write_sectors(test_image, data, 10, 1), 0);
    EXPECT_EQ(image_end(test_image, h.image_path, saving(h.modified != 0)), 0);

    // Nothing open: -1.
    EXPECT_EQ(image_end(test_image, h.image_path, saving(h.modified != 0)), image_write_failed);
}

}  // namespace
