// Hard-disk sectors read again come from a cache that must never differ from
// the file: writes update it, and every new opening starts it empty.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/image_file.h"
#include "image/image.h"
#include "image_fixtures.h"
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
