// Sector access: remap, bounds, DIM header, partition window, read-only
// refusal, multi-sector runs and hard-disk writes that reach the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "image_fixtures.h"
#include "platform/platform.h"

using namespace image_test;

namespace {

// Reads and writes sectors of the shared test_image, held in memory or backed by a hard-disk file,
// and checks which physical sectors were touched. A test first puts an image into test_image, then
// sets its geometry, remap, kind or read-only fields, and then calls image_read_sectors and
// image_write_sectors or goes through a SectorDevice. The images come from tagged_sectors, whose
// sectors carry their own number, so sector_tag tells which one a read returned. Since the tests
// share test_image, the fixture resets it before and after each of them.
struct SectorAccess : ::testing::Test {
    void SetUp() override { reset_image(); }
    void TearDown() override { reset_image(); }
};

// Open `path` as the current hard-disk image.
void hold_hard_disk(const std::string& path) {
    // The reset has to come before the assignments, or it would undo them. A loop calls this
    // function once per case while the last case's image is still held.
    reset_image();
    test_image.disk.file = pf_open(path.c_str(), "r+b");
    // On a failed open the assertion returns from this void function before pf_size gets the null
    // file. It ends this function alone, not the test that called it.
    ASSERT_NE(test_image.disk.file, nullptr);
    test_image.kind = kind_hard_disk;
    test_image.size = pf_size(test_image.disk.file);
}

// The boot geometry numbers the logical sectors and the image geometry lays out the physical ones.
// The logical number splits into track, side and sector by the boot values, and the physical one
// is (track * image_sides + side) * image_spt + sector.
struct RemapCase {
    uint32_t boot_spt, boot_sides, image_spt, image_sides, logical, physical;
};

TEST_F(SectorAccess, RemapMovesLogicalSectorsIntoTheImageLayout) {
    // With boot 9/1 and image 9/2, logical 20 is track 2, sector 2, so physical 2 * 18 + 2 = 38.
    // With boot 9/2 and image 10/2, logical 9 is track 0, side 1, sector 0, so physical 10: the
    // tenth sector of side 0 is skipped.
    const RemapCase cases[] = {
        {9, 1, 9, 2, 9, 18},  {9, 1, 9, 2, 17, 26},  {9, 1, 9, 2, 20, 38}, {9, 1, 9, 2, 0, 0},
        {9, 2, 10, 2, 9, 10}, {9, 2, 10, 2, 18, 20}, {9, 2, 10, 2, 19, 21},
    };
    for (const RemapCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "boot " << c.boot_spt << "/" << c.boot_sides << " image "
                                          << c.image_spt << "/" << c.image_sides << " L " << c.logical);
        // A fresh tagged image for each case drops the last case's write. 1600 sectors are enough
        // for the largest layout in the table, 80 tracks of two sides with 10 sectors.
        hold_in_memory(tagged_sectors(80 * 2 * 10), kind_raw);
        test_image.memory.remap = 1;
        test_image.memory.boot_sectors_per_track = c.boot_spt;
        test_image.memory.boot_sides = c.boot_sides;
        test_image.sectors_per_track = c.image_spt;
        test_image.sides = c.image_sides;
        uint8_t got[sector_bytes];
        ASSERT_EQ(image_read_sectors(test_image, got, c.logical, 1), 0);
        EXPECT_EQ(sector_tag(got), c.physical);
        EXPECT_EQ(0, std::memcmp(got, test_image.buffer + size_t(c.physical) * sector_bytes, sector_bytes));

        // A write goes to the same place, and nowhere else.
        Bytes before(test_image.buffer, test_image.buffer + test_image.size);
        uint8_t data[sector_bytes];
        std::memset(data, 0xA5, sizeof data);
        ASSERT_EQ(image_write_sectors(test_image, data, c.logical, 1), 0);
        // The expected image is the copy taken before the write with one sector replaced, so a
        // stray byte anywhere in the buffer fails the comparison.
        Bytes expected = before;
        std::memset(expected.data() + size_t(c.physical) * sector_bytes, 0xA5, sector_bytes);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), test_image.buffer));
    }
}

// The mapping has to be worked out anew for each sector. Mapping only the first and copying five
// in a row would return physical 7 to 11, where 9 to 11 belong to side 1 of track 0.
TEST_F(SectorAccess, RemapAppliesToEverySectorOfARun) {
    hold_in_memory(tagged_sectors(80 * 2 * 9), kind_raw);
    test_image.memory.remap = 1;
    test_image.memory.boot_sectors_per_track = 9;
    test_image.memory.boot_sides = 1;
    test_image.sectors_per_track = 9;
    test_image.sides = 2;
    // Logical sectors 7..11 cross from track 0 (side 0) to track 1 (side 0 = sector 18).
    uint8_t got[5 * sector_bytes];
    ASSERT_EQ(image_read_sectors(test_image, got, 7, 5), 0);
    // Logical 9 is track 1, sector 0, so 1 * 18 + 0 = 18, and 10 and 11 follow it. Physical 9 to
    // 17 are side 1 of track 0, which a single-sided boot layout never reaches.
    const uint32_t expected[] = {7, 8, 18, 19, 20};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sector_tag(got + i * sector_bytes), expected[i]) << i;
}

TEST_F(SectorAccess, RunsAreWrittenSectorBySectorToTheirPlaces) {
    // The geometry fields are set the same way in both passes, so the remap flag alone decides
    // where the run goes. The flag also serves as the index into places.
    for (int32_t remap : {0, 1}) {
        SCOPED_TRACE(remap);
        const Bytes image = tagged_sectors(80 * 2 * 9);
        hold_in_memory(image, kind_raw);
        test_image.memory.remap = remap;
        test_image.memory.boot_sectors_per_track = 9;
        test_image.memory.boot_sides = 1;
        test_image.sectors_per_track = 9;
        test_image.sides = 2;
        Bytes data(4 * sector_bytes);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
        ASSERT_EQ(image_write_sectors(test_image, data.data(), 7, 4), 0);
        // Without the remap logical 7..10 are physical 7..10; with it 7, 8, 18, 19.
        const uint32_t places[2][4] = {{7, 8, 9, 10}, {7, 8, 18, 19}};
        // Built from the untouched image, so the sectors the run jumps over, 9 to 17 with the
        // remap on, must still hold their old content.
        Bytes expected = image;
        for (int i = 0; i < 4; ++i)
            std::copy_n(data.begin() + i * sector_bytes, sector_bytes,
                        expected.begin() + size_t(places[remap][i]) * sector_bytes);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), test_image.buffer));
        Bytes back(data.size());
        // Reading the same logical run has to follow the same mapping as the write, and so return
        // the four sectors in their order.
        ASSERT_EQ(image_read_sectors(test_image, back.data(), 7, 4), 0);
        EXPECT_EQ(back, data);
    }
}

// The check has to be made on the physical sector: logical 360 is below the 720 sectors held and
// would pass a check on the logical number alone.
TEST_F(SectorAccess, RemapRefusesSectorsThatLeaveTheImage) {
    // A single-sided 80-track boot layout in a double-sided image of 40 tracks:
    // logical sector 360 would be track 40, beyond the 720 sectors held.
    hold_in_memory(tagged_sectors(40 * 2 * 9), kind_raw);
    test_image.memory.remap = 1;
    test_image.memory.boot_sectors_per_track = 9;
    test_image.memory.boot_sides = 1;
    test_image.sectors_per_track = 9;
    test_image.sides = 2;
    uint8_t got[2 * sector_bytes];
    EXPECT_EQ(image_read_sectors(test_image, got, 359, 1), 0);
    // Logical 359 is track 39, sector 8, so physical 39 * 18 + 8 = 710. Logical 360 becomes 40 *
    // 18 = 720, one past the last sector, 719.
    EXPECT_EQ(sector_tag(got), 39u * 18 + 8);
    EXPECT_NE(image_read_sectors(test_image, got, 360, 1), disk_ok);
    // The first sector of this run is valid and the second is not, which refuses the run as a
    // whole.
    EXPECT_NE(image_read_sectors(test_image, got, 359, 2), disk_ok);
}

struct BoundCase {
    int32_t kind;
    uint32_t sector;
    uint32_t count;
    bool served;
};

// Served runs must match the image byte for byte. Refused ones must leave both the caller's buffer
// and the image as they were.
TEST_F(SectorAccess, BoundsOfInMemoryImages) {
    // The last valid sector is 1439. The large numbers catch 32-bit arithmetic: 0xFFFFFFFF + 2
    // wraps to 1, which looks in range, and 0x800000 * 512 is 4 GiB, which wraps to byte offset 0.
    const BoundCase cases[] = {
        {kind_raw, 0, 1, true},           {kind_raw, 1439, 1, true},          {kind_raw, 1440, 1, false},
        {kind_raw, 1438, 2, true},        {kind_raw, 1439, 2, false},         {kind_raw, 0, 1440, true},
        {kind_raw, 0, 1441, false},       {kind_raw, 0xFFFFFFFFu, 1, false},  {kind_raw, 0xFFFFFFFFu, 2, false},
        {kind_raw, 0x800000u, 1, false},  {kind_msa, 1439, 1, true},          {kind_msa, 1440, 1, false},
        {kind_dim_used_clusters, 1439, 1, true}, {kind_dim_used_clusters, 1440, 1, false},
    };
    const Bytes image = tagged_sectors(1440);
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " sector " << c.sector << " count " << c.count);
        hold_in_memory(image, c.kind);
        // The fill value shows whether a refused read wrote to the destination before it gave up.
        std::vector<uint8_t> got(size_t(c.count) * sector_bytes, 0x5A);
        const DiskResult rc = image_read_sectors(test_image, got.data(), c.sector, c.count);
        if (c.served) {
            ASSERT_EQ(rc, 0);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + size_t(c.sector) * sector_bytes));
        } else {
            EXPECT_NE(rc, disk_ok);
            EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0x5A; }))
                << "a refused read changed the destination";
            // For sector 1439 with count 2 the first sector alone would fit, yet it must not be
            // written either: the whole run is checked before a byte is moved.
            EXPECT_NE(image_write_sectors(test_image, got.data(), c.sector, c.count), disk_ok);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), test_image.buffer)) << "a refused write changed the image";
        }
    }
}

// For these two kinds the buffer holds the header in front of the sectors, so sector n lies at 32
// + n * 512. In the bounds test kind_dim_used_clusters has its sector 0 at the start of the
// buffer.
TEST_F(SectorAccess, DimHeaderIsNeverSectorData) {
    for (int32_t kind : {int32_t(kind_dim_all_sectors), int32_t(kind_dim_no_geometry)}) {
        SCOPED_TRACE(kind);
        Bytes file(dim_header_bytes, 0x42);
        const Bytes sectors = tagged_sectors(1440);
        file.insert(file.end(), sectors.begin(), sectors.end());
        hold_in_memory(file, kind);
        // 1440 * 512 = 737280: the header is left out of the data length.
        EXPECT_EQ(image_data_length(test_image), 737280);
        uint8_t got[sector_bytes];
        ASSERT_EQ(image_read_sectors(test_image, got, 0, 1), 0);
        EXPECT_EQ(0, std::memcmp(got, file.data() + 32, sector_bytes));
        ASSERT_EQ(image_read_sectors(test_image, got, 1439, 1), 0);
        // The last sector ends exactly at the end of the file. Without the header offset this read
        // would return bytes that start 32 too early.
        EXPECT_EQ(0, std::memcmp(got, file.data() + file.size() - sector_bytes, sector_bytes));
        EXPECT_NE(image_read_sectors(test_image, got, 1440, 1), disk_ok);

        // Writing sector 0 leaves the header in front of it alone.
        std::memset(got, 0, sizeof got);
        // The sector written is all zeros, so a write that began at the start of the buffer would
        // show up as header bytes other than 0x42.
        ASSERT_EQ(image_write_sectors(test_image, got, 0, 1), 0);
        EXPECT_TRUE(std::all_of(test_image.storage.begin(), test_image.storage.begin() + 32, [](uint8_t b) { return b == 0x42; }));
    }
}

TEST_F(SectorAccess, ReadOnlyImagesRefuseEveryWrite) {
    TempDir dir;
    const Bytes image = tagged_sectors(8192);
    write_file(dir.file("disk.ahd"), image);
    uint8_t data[2 * sector_bytes];
    std::memset(data, 0xC3, sizeof data);
    for (int32_t kind : {int32_t(kind_raw), int32_t(kind_msa), int32_t(kind_dim_used_clusters)}) {
        SCOPED_TRACE(kind);
        hold_in_memory(tagged_sectors(1440), kind);
        // Set after the image is held, since each pass puts a new image in place. Single sectors
        // and runs are both tried, and sector 5 must keep its tag.
        test_image.read_only = 1;
        EXPECT_NE(image_write_sectors(test_image, data, 5, 1), disk_ok);
        EXPECT_NE(image_write_sectors(test_image, data, 5, 2), disk_ok);
        EXPECT_EQ(sector_tag(test_image.buffer + 5 * sector_bytes), 5u);
        uint8_t got[sector_bytes];
        EXPECT_EQ(image_read_sectors(test_image, got, 5, 1), 0) << "reading stays allowed";
    }
    hold_hard_disk(dir.file("disk.ahd"));
    test_image.read_only = 1;
    EXPECT_NE(image_write_sectors(test_image, data, 5, 1), disk_ok);
    EXPECT_EQ(test_image.disk.written, 0);
    // The file is compared after the reset, so the check also covers whatever letting go of the
    // image might still write.
    reset_image();
    EXPECT_EQ(read_file(dir.file("disk.ahd")), image);
}

struct WindowCase {
    // A negative value selects the device for the whole image; otherwise it is the slot passed to
    // image_partition_device.
    int32_t current;
    int32_t kept;  // 1: slot 3 is a drive found
    uint32_t sector;
    uint32_t count;
    bool served;
};

TEST_F(SectorAccess, HardDiskPartitionWindow) {
    TempDir dir;
    const Bytes image = tagged_sectors(8192);
    write_file(dir.file("disk.ahd"), image);
    // The drive in slot 3 covers sectors 100 to 149, and sector numbers count from the start of
    // the disk, not of the partition. A run has to lie inside as a whole: 148 + 2 ends at 150 and
    // is served, 149 + 2 ends at 151 and is not. Without a drive in the slot, or on the
    // whole-image device, only the 8192 sectors of the disk set the limit, so 8000 + 192 just
    // fits.
    const WindowCase cases[] = {
        {3, 1, 100, 1, true},  {3, 1, 149, 1, true},  {3, 1, 99, 1, false},  {3, 1, 150, 1, false},
        {3, 1, 100, 50, true}, {3, 1, 148, 2, true},  {3, 1, 149, 2, false}, {3, 1, 99, 2, false},
        {3, 0, 99, 1, true},   {3, 0, 8191, 1, true}, {3, 0, 8192, 1, false},
        {-1, 1, 0, 1, true},   {-1, 1, 8191, 1, true}, {-1, 1, 8000, 192, true}, {-1, 1, 8000, 193, false},
        {-1, 1, 8192, 1, false}, {-1, 1, 0xFFFFFFFFu, 1, false},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "current " << c.current << " kept " << c.kept << " sector "
                                          << c.sector << " count " << c.count);
        hold_hard_disk(dir.file("disk.ahd"));
        if (c.kept) hold_drive(test_image, 3, 100, 50);
        const SectorDevice device = c.current < 0 ? image_device(test_image) : image_partition_device(test_image, c.current);
        std::vector<uint8_t> got(size_t(c.count) * sector_bytes, 0x5A);
        const DiskResult rc = disk_read(device, got.data(), c.sector, c.count);
        if (c.served) {
            ASSERT_EQ(rc, disk_ok);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + size_t(c.sector) * sector_bytes));
            // Writes back the very bytes just read, so the file must still equal the original
            // image after all the cases.
            ASSERT_EQ(disk_write(device, got.data(), c.sector, c.count), disk_ok);
        } else {
            EXPECT_NE(rc, disk_ok);
            EXPECT_NE(disk_write(device, got.data(), c.sector, c.count), disk_ok);
            EXPECT_EQ(test_image.disk.written, 0);
        }
    }
    reset_image();
    EXPECT_EQ(read_file(dir.file("disk.ahd")), image);
}

// Slot 0 covers sectors 100 to 149, but sectors 0 and 1439 are served all the same: for an image
// in memory only its own size counts.
TEST_F(SectorAccess, PartitionWindowIsNotConsultedForInMemoryImages) {
    hold_in_memory(tagged_sectors(1440), kind_raw);
    hold_drive(test_image, 0, 100, 50);
    const SectorDevice device = image_partition_device(test_image, 0);
    uint8_t got[sector_bytes];
    EXPECT_EQ(disk_read(device, got, 0, 1), disk_ok);
    EXPECT_EQ(disk_read(device, got, 1439, 1), disk_ok);
}

TEST_F(SectorAccess, HardDiskWritesAreInTheFileWhenTheCallReturns) {
    TempDir dir;
    write_file(dir.file("disk.ahd"), tagged_sectors(8192));
    hold_hard_disk(dir.file("disk.ahd"));
    Bytes data(3 * sector_bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 5);
    ASSERT_EQ(image_write_sectors(test_image, data.data(), 4000, 3), 0);
    // The counterpart of the refused writes above, which leave this field at 0.
    EXPECT_EQ(test_image.disk.written, 1);
    // Read through an independent descriptor while the image file is still open.
    const Bytes on_disk = read_file(dir.file("disk.ahd"));
    ASSERT_EQ(on_disk.size(), 8192u * sector_bytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), on_disk.begin() + 4000 * sector_bytes));
    // The run covers 4000 to 4002, so these are its direct neighbours. They must keep their tags.
    EXPECT_EQ(sector_tag(on_disk.data() + 3999 * sector_bytes), 3999u);
    EXPECT_EQ(sector_tag(on_disk.data() + 4003 * sector_bytes), 4003u);
}

// A byte-swapped disk keeps its order in the file: whatever reaches it, by
// a write at once, held sectors and the data run flushed at the end, or a
// run longer than the pieces a swapped write goes through, lies in the file
// with every 16-bit word swapped, and reads back as it was written.
TEST_F(SectorAccess, AByteSwappedDiskIsWrittenSwappedAndReadBackAsWritten) {
    TempDir dir;
    const std::string path = dir.file("swapped.ahd");
    const Bytes original = tagged_sectors(8192);
    write_file(path, original);
    hold_hard_disk(path);
    test_image.byte_swapped = 1;
    const SectorDevice device = image_device(test_image);
    // A held run goes through disk_write with its kind and may stay in memory until the flush. The
    // others go straight to image_write_sectors, which takes no kind.
    struct Run {
        uint32_t sector, count;
        WriteKind kind;
        bool held;
    };
    // The runs don't overlap, so the expected file doesn't depend on the order in which held
    // sectors reach it. The last one covers 2000 to 6999, inside the 8192 sectors of the disk.
    const Run runs[] = {{100, 3, write_data, false},
                        {200, 1, write_directory, true},
                        {300, 2, write_data, true},
                        {400, 1, write_fat_first, true},
                        {2000, 5000, write_data, false}};  // 2.5 MB: more than one piece
    std::vector<Bytes> written;
    for (const Run& r : runs) {
        Bytes data(size_t(r.count) * sector_bytes);
        // i * 29 alone repeats every 256 bytes and would make all sectors of a run alike. Adding i
        // >> 9, the sector's index in the run, makes a misplaced sector visible.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 29 + r.sector * 3 + (i >> 9));
        const DiskResult got = r.held ? disk_write(device, data.data(), r.sector, r.count, r.kind)
                                      : image_write_sectors(test_image, data.data(), r.sector, r.count);
        ASSERT_EQ(got, disk_ok) << r.sector;
        written.push_back(data);
    }
    // Needed before the file is read: until then the held runs need not be in it.
    ASSERT_EQ(disk_flush(device), disk_ok);
    Bytes expected = original;
    for (size_t i = 0; i < written.size(); ++i) {
        // Swaps a copy, because the unswapped bytes are compared again with what the reads return.
        Bytes swapped = written[i];
        swap_words(swapped.data(), swapped.size());
        std::copy(swapped.begin(), swapped.end(), expected.begin() + long(runs[i].sector) * sector_bytes);
    }
    const Bytes on_disk = read_file(path);
    ASSERT_EQ(on_disk.size(), expected.size());
    for (uint32_t s = 0; s < 8192; ++s)
        ASSERT_EQ(0, std::memcmp(on_disk.data() + size_t(s) * sector_bytes, expected.data() + size_t(s) * sector_bytes,
                                 sector_bytes))
            << "sector " << s;
    // reads, through the read cache too, give back what was written
    for (size_t i = 0; i < written.size(); ++i) {
        Bytes got(written[i].size());
        ASSERT_EQ(image_read_sectors(test_image, got.data(), runs[i].sector, runs[i].count), disk_ok);
        EXPECT_EQ(got, written[i]) << runs[i].sector;
        uint8_t one[sector_bytes];
        // Reads the last sector of the run on its own, 6999 for the longest one, after the same
        // sector was read as part of the whole run.
        ASSERT_EQ(image_read_sectors(test_image, one, runs[i].sector + runs[i].count - 1, 1), disk_ok);
        EXPECT_EQ(0, std::memcmp(one, written[i].data() + written[i].size() - sector_bytes, sector_bytes));
    }
}

TEST_F(SectorAccess, HardDiskSectorsBeyondFourGibibytesAreServed) {
    TempDir dir;
    const std::string path = dir.file("big.ahd");
    const uint64_t sectors = 0x00A00000;  // 5 GiB, a sparse file
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        // Extending an empty file this way leaves a hole that reads as zeros, so only the sectors
        // written below need real space.
        ASSERT_EQ(ftruncate(fd, off_t(sectors * sector_bytes)), 0);
        ::close(fd);
    }
    hold_hard_disk(path);
    ASSERT_EQ(test_image.size, int64_t(sectors * sector_bytes));
    const uint32_t far_sector = 0x009FFFFF;  // the last one, past 4 GiB
    const uint32_t mid_sector = 0x00400000;  // the first one at 2 GiB
    uint8_t data[sector_bytes];
    for (uint32_t s : {far_sector, mid_sector}) {
        // The fill is never zero, so it can't be mistaken for the hole: 0x7F + 1 = 128 for
        // far_sector and 0 + 1 = 1 for mid_sector.
        std::memset(data, int(s & 0x7F) + 1, sizeof data);
        ASSERT_EQ(image_write_sectors(test_image, data, s, 1), 0) << s;
        uint8_t got[sector_bytes] = {};
        ASSERT_EQ(image_read_sectors(test_image, got, s, 1), 0) << s;
        EXPECT_EQ(0, std::memcmp(got, data, sector_bytes));
        // The bytes sit at the full 64-bit offset of the file.
        const int fd = ::open(path.c_str(), O_RDONLY);
        uint8_t direct[sector_bytes] = {};
        // A read through the image could repeat the write's offset error and still match. Cut to
        // 32 bits, far_sector's offset of 5 GiB - 512 would become 1 GiB - 512, and this direct
        // read would find zeros.
        ASSERT_EQ(pread(fd, direct, sizeof direct, off_t(uint64_t(s) * sector_bytes)), ssize_t(sector_bytes));
        ::close(fd);
        EXPECT_EQ(0, std::memcmp(direct, data, sector_bytes));
    }
    // far_sector + 1 equals the sector count, so it is the first sector past the end.
    EXPECT_NE(image_read_sectors(test_image, data, far_sector + 1, 1), disk_ok);
}

TEST_F(SectorAccess, ReleaseLeavesNoImage) {
    hold_in_memory(tagged_sectors(1440), kind_raw);
    image_release(test_image);
    EXPECT_EQ(test_image.buffer, nullptr);
    EXPECT_TRUE(test_image.storage.empty());
    uint8_t got[sector_bytes];
    // With no image held, a read has to fail instead of following the null buffer.
    EXPECT_NE(image_read_sectors(test_image, got, 0, 1), disk_ok);
}

}  // namespace
