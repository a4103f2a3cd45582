// Hard-disk sectors read again come from a cache, and short runs from the
// sectors read ahead with them, which must never differ from the file: writes
// update them, and every new opening starts them empty.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/image_file.h"
#include "image/image.h"
#include "image_fixtures.h"
#include "platform/fault.h"
#include "plugin_fixtures.h"

namespace {

// A hard-disk-sized file whose sector n starts with the byte n.
std::string make_disk(const fx::TempDir& dir) {
    std::vector<uint8_t> bytes(6000 * 512, 0);
    for (size_t n = 0; n < 6000; ++n) bytes[n * 512] = uint8_t(n);
    std::string path = dir / "cache.ahd";
    fx::write_file(path, bytes);
    return path;
}

}  // namespace

TEST(DiskCache, ReadsFollowWritesAndNewOpenings) {
    fx::TempDir dir;
    std::string path = make_disk(dir);
    ASSERT_EQ(image_load(test_image, path.c_str()), 0);
    ASSERT_EQ(test_image.kind, kind_hard_disk);
    uint8_t sector[512], run[1024];
    ASSERT_EQ(image_read_sectors(test_image, sector, 7, 1), 0);
    EXPECT_EQ(sector[0], 7);
    std::memset(sector, 0xAB, sizeof sector);
    ASSERT_EQ(image_write_sectors(test_image, sector, 7, 1), 0);
    std::memset(sector, 0, sizeof sector);
    ASSERT_EQ(image_read_sectors(test_image, sector, 7, 1), 0);
    EXPECT_EQ(sector[0], 0xAB);
    // a run written over a cached sector updates it too
    ASSERT_EQ(image_read_sectors(test_image, sector, 9, 1), 0);
    std::memset(run, 0xCD, sizeof run);
    ASSERT_EQ(image_write_sectors(test_image, run, 8, 2), 0);
    ASSERT_EQ(image_read_sectors(test_image, sector, 9, 1), 0);
    EXPECT_EQ(sector[0], 0xCD);
    image_release(test_image);

    // Changed behind the cache's back between two openings: the new one reads the file.
    auto bytes = fx::read_file(path);
    EXPECT_EQ(bytes[7 * 512], 0xAB);
    EXPECT_EQ(bytes[9 * 512], 0xCD);
    bytes[9 * 512] = 0x11;
    fx::write_file(path, bytes);
    ASSERT_EQ(image_load(test_image, path.c_str()), 0);
    ASSERT_EQ(image_read_sectors(test_image, sector, 9, 1), 0);
    EXPECT_EQ(sector[0], 0x11);
    image_release(test_image);
}

// Short runs are read with the sectors after them and served from there: a
// write inside, across either end or beside what is held shows in every read
// after it, and a write that failed leaves what the file holds.
TEST(DiskCache, RunsReadAheadFollowWritesOnEverySide) {
    fx::TempDir dir;
    std::string path = make_disk(dir);
    ASSERT_EQ(image_load(test_image, path.c_str()), 0);
    ASSERT_EQ(test_image.kind, kind_hard_disk);
    struct Case {
        const char* what;
        uint32_t first, count;  // the write
        bool fails;
    } cases[] = {
        {"inside what was read ahead", 150, 1, false},
        {"across its start", 98, 4, false},
        {"across its end", 354, 4, false},
        {"beyond it", 400, 2, false},
        {"a failed write inside", 200, 3, true},
        {"a failed write of one sector inside", 130, 1, true},
    };
    uint8_t run[8 * 512];
    for (const Case& c : cases) {
        // sectors 100 to 355 are held once this run is read
        ASSERT_EQ(image_read_sectors(test_image, run, 100, 2), 0) << c.what;
        std::vector<uint8_t> before(size_t(c.count) * 512), wrote(size_t(c.count) * 512, uint8_t(0xE0 + c.count));
        ASSERT_EQ(image_read_sectors(test_image, before.data(), c.first, c.count), 0) << c.what;
        ASSERT_EQ(image_read_sectors(test_image, run, 100, 2), 0) << c.what;
        if (c.fails) pf_fault_from(1, pf_fault_write);
        const DiskResult w = image_write_sectors(test_image, wrote.data(), c.first, c.count);
        pf_fault_after(0, pf_fault_any);
        EXPECT_EQ(w == disk_ok, !c.fails) << c.what;
        const std::vector<uint8_t>& now = c.fails ? before : wrote;
        // read back as a run, sector by sector, and within a longer run
        std::vector<uint8_t> got(size_t(c.count) * 512);
        ASSERT_EQ(image_read_sectors(test_image, got.data(), c.first, c.count), 0) << c.what;
        EXPECT_EQ(got, now) << c.what;
        for (uint32_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(image_read_sectors(test_image, run, c.first + i, 1), 0) << c.what;
            EXPECT_EQ(std::vector<uint8_t>(run, run + 512), std::vector<uint8_t>(now.begin() + i * 512, now.begin() + (i + 1) * 512))
                << c.what << ", sector " << c.first + i;
        }
        ASSERT_EQ(image_read_sectors(test_image, run, c.first - 1, c.count + 2), 0) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(run + 512, run + 512 + now.size()), now) << c.what;
        EXPECT_EQ(run[0], uint8_t(c.first - 1)) << c.what << ": the sector before is the file's";
    }
    // the window stops at the file's end
    ASSERT_EQ(image_read_sectors(test_image, run, 5996, 4), 0);
    EXPECT_EQ(run[3 * 512], uint8_t(5999));
    image_release(test_image);
    auto bytes = fx::read_file(path);
    EXPECT_EQ(bytes[150 * 512], 0xE1);
    EXPECT_EQ(bytes[200 * 512], uint8_t(200)) << "the failed write left the file's bytes";
}
