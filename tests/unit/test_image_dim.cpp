// DIM images: the mixed byte order of the header, the three kinds, the
// used-clusters expansion with its FAT walk, and the layout of kind 5.
#include <gtest/gtest.h>

#include "fat/bytes.h"
#include "fat/volume.h"
#include "image/dim.h"
#include "image/floppy_mount.h"
#include "image/image_file.h"
#include "image_fixtures.h"

using namespace image_test;

namespace {

struct DimImage : ::testing::Test {
    TempDir dir;
    void SetUp() override { reset_image(); }
    void TearDown() override { reset_image(); }
    // Write the file and load it; image_load's result.
    int32_t load(const Bytes& file) {
        write_file(dir.file("disk.dim"), file);
        return image_load(test_image, dir.file("disk.dim").c_str());
    }
};

// A DIM header; the layout words little-endian as the format has them.
Bytes header(uint8_t geometry, uint8_t used, uint16_t sides_word, uint16_t sectors, uint16_t last_track) {
    Bytes h(32, 0);
    h[0] = h[1] = 0x42;
    h[2] = geometry;
    h[3] = used;
    st_le16(h.data() + 6, sides_word);
    st_le16(h.data() + 8, sectors);
    st_le16(h.data() + 12, last_track);
    return h;
}

// A used-clusters file: header of an 80/2/9 disk with the cluster words set
// (big-endian), then the system area whose first FAT is given entry by entry
// from cluster 2 on, then the stored cluster bytes.
struct UsedClusters {
    uint16_t system_sectors = 18;
    uint16_t cluster_bytes = 1024;
    uint16_t cluster_count = 711;
    std::vector<uint16_t> fat;  // entries of clusters 2, 3, ...
    Bytes clusters;             // the stored cluster bytes, in order

    Bytes file() const {
        Bytes f = header(1, 1, 1, 9, 79);
        st_be16(f.data() + 18, cluster_bytes);
        st_be16(f.data() + 26, system_sectors);
        st_be16(f.data() + 28, cluster_count);
        Bytes system(size_t(system_sectors) * 512, 0);
        for (size_t i = 0; i < system.size(); ++i) system[i] = uint8_t(i * 5 + 3);
        if (system.size() >= 1024) {
            uint8_t* fat_bytes = system.data() + 512;
            std::memset(fat_bytes, 0, 512);
            fat_bytes[0] = 0xF9, fat_bytes[1] = 0xFF, fat_bytes[2] = 0xFF;
            for (size_t i = 0; i < fat.size(); ++i) {
                const size_t c = i + 2;
                uint8_t* p = fat_bytes + c * 3 / 2;
                if (c % 2 == 0) {
                    p[0] = uint8_t(fat[i]);
                    p[1] = uint8_t((p[1] & 0xF0) | (fat[i] >> 8));
                } else {
                    p[0] = uint8_t((p[0] & 0x0F) | (fat[i] << 4));
                    p[1] = uint8_t(fat[i] >> 4);
                }
            }
        }
        f.insert(f.end(), system.begin(), system.end());
        f.insert(f.end(), clusters.begin(), clusters.end());
        return f;
    }
};

// `n` bytes of one cluster's data, marked with `mark`.
Bytes cluster_data(size_t n, uint8_t mark) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(mark + i % 7);
    return b;
}

TEST_F(DimImage, AllSectorsLayoutFromTheHeader) {
    Bytes file = header(1, 0, 1, 9, 79);
    const Bytes sectors = tagged_sectors(1440);
    file.insert(file.end(), sectors.begin(), sectors.end());
    ASSERT_EQ(file.size(), 737312u);
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(test_image.kind, kind_dim_all_sectors);
    EXPECT_EQ(test_image.tracks, 80);
    EXPECT_EQ(test_image.sides, 2u);
    EXPECT_EQ(test_image.sectors_per_track, 9u);
    EXPECT_EQ(test_image.size, 737312);
    uint8_t got[512];
    ASSERT_EQ(image_read_sectors(test_image, got, 0, 1), 0);
    EXPECT_EQ(0, std::memcmp(got, file.data() + 32, 512));
    ASSERT_EQ(image_read_sectors(test_image, got, 1439, 1), 0);
    EXPECT_EQ(sector_tag(got), 1439u);
    EXPECT_NE(image_read_sectors(test_image, got, 1440, 1), disk_ok);
}

TEST_F(DimImage, HeaderWordsAreLittleEndian) {
    // 0x0100 in the layout words would be 1 when read big-endian.
    Bytes file = header(1, 0, 0x0001, 0x000A, 0x0051);
    file.resize(32 + 82 * 2 * 10 * 512, 0);
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(test_image.sides, 2u);
    EXPECT_EQ(test_image.sectors_per_track, 10u);
    EXPECT_EQ(test_image.tracks, 82);
}

TEST_F(DimImage, UnsupportedHeaders) {
    Bytes first_track = header(1, 0, 1, 9, 79);
    st_le16(first_track.data() + 10, 1);
    first_track.resize(32 + 737280);
    Bytes first_track_high = first_track;
    st_le16(first_track_high.data() + 10, 0x0100);
    const Bytes short_header(20, 0x42);
    for (const Bytes* f : std::initializer_list<const Bytes*>{&first_track, &first_track_high, &short_header}) {
        hold_in_memory(tagged_sectors(1440), kind_raw);
        EXPECT_EQ(load(*f), image_dim_failed);
        EXPECT_EQ(test_image.buffer, nullptr);
        EXPECT_TRUE(test_image.storage.empty());
    }
}

TEST_F(DimImage, NoGeometryTakesTheLayoutOfItsBootSector) {
    // Whatever the layout words say, and whatever the image before had.
    const struct {
        uint16_t sectors, sides, tracks;
    } layouts[] = {{9, 2, 80}, {10, 1, 82}, {11, 2, 81}, {9, 1, 80}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(::testing::Message() << l.tracks << "/" << l.sides << "/" << l.sectors);
        write_file(dir.file("before.st"), Bytes(size_t(84) * 11 * 512, 0));  // 84 tracks, 1 side, 11 sectors
        ASSERT_EQ(image_load(test_image, dir.file("before.st").c_str()), 0);
        Bytes file = header(0, 0, 1, 18, 84);
        Bytes sectors(size_t(l.sectors) * l.sides * l.tracks * 512, 0);
        st_le16(sectors.data() + bs_sectors_per_track, l.sectors);
        st_le16(sectors.data() + bs_sides, l.sides);
        file.insert(file.end(), sectors.begin(), sectors.end());
        ASSERT_EQ(load(file), 0);
        EXPECT_EQ(test_image.kind, kind_dim_no_geometry);
        EXPECT_EQ(test_image.sectors_per_track, l.sectors);
        EXPECT_EQ(test_image.sides, l.sides);
        EXPECT_EQ(test_image.tracks, l.tracks);
        EXPECT_EQ(test_image.size, int64_t(file.size()));
        EXPECT_EQ(image_data_length(test_image), int64_t(sectors.size()));
    }
}

TEST_F(DimImage, NoGeometryImageFromMkfsMountsWithoutRemap) {
    // A real 10-sector, single-sided file system in a kind-5 DIM, loaded
    // right after a 9-sector double-sided image.
    ASSERT_EQ(run("mkfs.fat -A -g 1/10 -r 112 -C '" + dir.file("ss.st") + "' 410 >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("mcopy -i '" + dir.file("ss.st") + "' /etc/hostname ::HOST.TXT"), 0);
    write_file(dir.file("ds.st"), Bytes(737280, 0));
    ASSERT_EQ(image_load(test_image, dir.file("ds.st").c_str()), 0);
    Bytes file = header(0, 0, 1, 9, 79);
    const Bytes st = read_file(dir.file("ss.st"));
    file.insert(file.end(), st.begin(), st.end());
    ASSERT_EQ(load(file), 0);
    ASSERT_EQ(test_image.kind, kind_dim_no_geometry);
    uint8_t scratch[512];
    Volume vol{};
    ASSERT_EQ(image_mount_floppy(test_image, scratch, &vol), 0);
    EXPECT_EQ(test_image.memory.remap, 0) << "the layout of the previous image carried over";
    EXPECT_EQ(test_image.sectors_per_track, 10u);
    EXPECT_EQ(test_image.sides, 1u);
    EXPECT_EQ(test_image.tracks, 82);
}

TEST_F(DimImage, UsedClustersExpansion) {
    // Clusters 2 and 5 in use: the file holds the 9,216-byte system area and
    // 2,048 cluster bytes; cluster 2 lands at 9,216, cluster 5 at 12,288.
    UsedClusters u;
    u.fat = {0xFFF, 0, 0, 0xFFF};
    const Bytes c2 = cluster_data(1024, 0x20), c5 = cluster_data(1024, 0x50);
    u.clusters = c2;
    u.clusters.insert(u.clusters.end(), c5.begin(), c5.end());
    const Bytes file = u.file();
    ASSERT_EQ(file.size(), 32u + 9216 + 2048);
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(test_image.kind, kind_dim_used_clusters);
    ASSERT_EQ(test_image.size, 737280);
    const uint8_t* out = test_image.buffer;
    EXPECT_EQ(0, std::memcmp(out, file.data() + 32, 9216)) << "system area";
    EXPECT_EQ(0, std::memcmp(out + 9216, c2.data(), 1024));
    EXPECT_TRUE(std::all_of(out + 10240, out + 12288, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(0, std::memcmp(out + 12288, c5.data(), 1024));
    EXPECT_TRUE(std::all_of(out + 13312, out + 737280, [](uint8_t b) { return b == 0; }));
    // Every sector of the full layout is served, also beyond the file's size.
    uint8_t got[512];
    EXPECT_EQ(image_read_sectors(test_image, got, 1439, 1), 0);
    EXPECT_NE(image_read_sectors(test_image, got, 1440, 1), disk_ok);
}

TEST_F(DimImage, WhichEntriesCountAsInUse) {
    struct Case {
        uint16_t entry;
        bool in_use;
    };
    const Case cases[] = {{0x000, false}, {0x001, true},  {0x002, true},  {0xFEF, true}, {0xFF0, false},
                          {0xFF6, false}, {0xFF7, false}, {0xFF8, true},  {0xFFF, true}, {0x123, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Cluster 2 has the entry under test, cluster 3 is in use: cluster 3's
        // bytes move up to cluster 2's place unless cluster 2 is in use too.
        UsedClusters u;
        u.fat = {c.entry, 0xFFF};
        const Bytes first = cluster_data(1024, 0x30), second = cluster_data(1024, 0x60);
        u.clusters = first;
        u.clusters.insert(u.clusters.end(), second.begin(), second.end());
        ASSERT_EQ(load(u.file()), 0);
        const uint8_t* out = test_image.buffer + 9216;
        if (c.in_use) {
            EXPECT_EQ(0, std::memcmp(out, first.data(), 1024));
            EXPECT_EQ(0, std::memcmp(out + 1024, second.data(), 1024));
        } else {
            EXPECT_TRUE(std::all_of(out, out + 1024, [](uint8_t b) { return b == 0; }));
            EXPECT_EQ(0, std::memcmp(out + 1024, first.data(), 1024));
        }
    }
}

TEST_F(DimImage, OddClusterCountLeavesTheLastClusterOut) {
    for (uint16_t count : {uint16_t(3), uint16_t(4)}) {
        SCOPED_TRACE(count);
        UsedClusters u;
        u.cluster_count = count;
        u.fat = {0xFFF, 0xFFF, 0xFFF};  // clusters 2, 3, 4
        for (uint8_t m : {0x11, 0x22, 0x33}) {
            const Bytes c = cluster_data(1024, m);
            u.clusters.insert(u.clusters.end(), c.begin(), c.end());
        }
        ASSERT_EQ(load(u.file()), 0);
        const uint8_t* cluster4 = test_image.buffer + 9216 + 2048;
        if (count == 4)
            EXPECT_EQ(cluster4[0], 0x33);
        else
            EXPECT_TRUE(std::all_of(cluster4, cluster4 + 1024, [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(DimImage, TruncatedUsedClustersFileIsNotAFailure) {
    UsedClusters u;
    u.fat = {0xFFF, 0xFFF, 0xFFF};
    const Bytes c2 = cluster_data(1024, 0x40);
    u.clusters = c2;
    u.clusters.resize(1024 + 300, 0x77);  // cluster 3 only partly stored, cluster 4 not at all
    ASSERT_EQ(load(u.file()), 0);
    const uint8_t* out = test_image.buffer + 9216;
    EXPECT_EQ(0, std::memcmp(out, c2.data(), 1024));
    EXPECT_TRUE(std::all_of(out + 1024, out + 1324, [](uint8_t b) { return b == 0x77; }));
    EXPECT_TRUE(std::all_of(out + 1324, out + 3072, [](uint8_t b) { return b == 0; }));
}

TEST_F(DimImage, ExpansionFailures) {
    struct Case {
        const char* what;
        Bytes file;
    };
    std::vector<Case> cases;
    {
        UsedClusters u;
        Bytes f = u.file();
        f.resize(32 + 9000);
        cases.push_back({"system area beyond the file", f});
    }
    {
        UsedClusters u;
        Bytes f = u.file();
        st_le16(f.data() + 12, 0);  // one track: 18 sectors, system area 18 sectors fits exactly
        st_be16(f.data() + 26, 19);
        f.resize(32 + 19 * 512, 0);
        cases.push_back({"system area beyond the output", f});
    }
    {
        UsedClusters u;
        u.system_sectors = 2;
        u.cluster_count = 2000;  // the walk needs 547 + 3000 bytes of FAT
        cases.push_back({"FAT walk beyond the file", u.file()});
    }
    {
        UsedClusters u;
        u.cluster_count = 0xFFFF;
        Bytes f = u.file();
        // Stored bytes enough for the walk over 32,767 FAT pairs to stay in the file.
        f.resize(547 + 3 * 32767 + 3, 0x12);
        uint8_t* fat = f.data() + 32 + 512;
        // Clusters 2..1999 not in use, cluster 2000 in use: the first stored
        // bytes would go to 9,216 + 1,998 * 1,024, beyond the 737,280-byte output.
        std::memset(fat + 3, 0, 2000 * 3 / 2 - 3);
        fat[2000 * 3 / 2] = 0xFF, fat[2000 * 3 / 2 + 1] = 0x0F;
        cases.push_back({"cluster beyond the output", f});
    }
    {
        Bytes f = header(1, 1, 1, 0x8000, 255);  // 2 * 256 * 32768 sectors = 0x1000000
        f.resize(32 + 9216, 0);
        cases.push_back({"layout of 16M sectors", f});
        Bytes g = header(1, 1, 0, 0x8000, 255);  // exactly 0x800000 sectors
        g.resize(32 + 9216, 0);
        cases.push_back({"layout of 8M sectors", g});
        Bytes z = header(1, 1, 1, 0, 79);
        z.resize(32 + 9216, 0);
        cases.push_back({"layout of no sectors", z});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hold_in_memory(tagged_sectors(1440), kind_raw);
        EXPECT_EQ(load(c.file), image_dim_failed);
        EXPECT_EQ(test_image.buffer, nullptr);
    }
}

}  // namespace
