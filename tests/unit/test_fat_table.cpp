// FAT entries: 12, 16 and 32-bit reads and writes in both copies against a
// bit-level model of the table, the straddling 12-bit entry, masking, the
// one-sector cache, the order of the sector writes, refused cluster numbers,
// and the free-cluster search with its resume hint.
#include <gtest/gtest.h>

#include "tests/case_names.h"

#include <algorithm>
#include <random>

#include "fat/fat_table.h"
#include "fat/file.h"
#include "fat_fixtures.h"

#include <unistd.h>

using namespace fat_test;

namespace {

// The 720 KiB floppy layout: FATs of 5 sectors at 1 and 6, root at 11.
Volume floppy_720k() {
    Volume v = volume_on_image();
    v.fat_type = fat12;
    v.cluster_sectors = 2;
    v.total_sectors = 1440;
    v.fat_sectors = 5;
    v.root_entries = 112;
    v.cluster_count = 711;
    v.fat_start = 1;
    v.root_start = 11;
    v.data_start = 18;
    v.free_hint = 2;
    return v;
}

// A FAT16 partition whose boot sector lies at sector 2: B 1024, K 2, FAT of 4
// logical sectors, so each FAT is 8 image sectors.
Volume fat16_partition() {
    Volume v = volume_on_image();
    v.fat_type = fat16;
    v.first_sector = 2;
    v.cluster_sectors = 4;
    v.fat_sectors = 4;
    v.root_entries = 256;
    v.cluster_count = 2000;
    v.fat_start = 4;
    v.root_start = 20;
    v.data_start = 36;
    v.free_hint = 2;
    return v;
}

// A FAT32-width volume (reached through the cluster count) with FATs of 4 sectors.
Volume fat32_volume() {
    Volume v = volume_on_image();
    v.fat_type = fat32;
    v.cluster_sectors = 1;
    v.fat_sectors = 4;
    v.cluster_count = 400;
    v.fat_start = 1;
    v.root_start = 9;
    v.root_cluster = 9;  // the old rule: the root cluster is the number root_start
    v.data_start = 10;
    v.free_hint = 2;
    return v;
}

// Entry n of a FAT held in bytes, read bit by bit: a 12-bit entry n is bits
// 12n to 12n + 11 of the table read as one little-endian bit stream.
uint32_t model_get(uint8_t type, const uint8_t* fat, uint32_t n) {
    if (type == fat16) return ld_le16(fat + 2 * n);
    if (type == fat32) return ld_le32(fat + 4 * n) & 0x0FFFFFFF;
    uint32_t v = 0;
    for (uint32_t b = 0; b < 12; ++b) {
        const uint32_t bit = 12 * n + b;
        v |= uint32_t((fat[bit / 8] >> (bit % 8)) & 1) << b;
    }
    return v;
}

// Store entry n into a FAT held in bytes, bit by bit (FAT32 keeps its high 4 bits).
void model_set(uint8_t type, uint8_t* fat, uint32_t n, uint32_t value) {
    if (type == fat16) return st_le16(fat + 2 * n, uint16_t(value));
    if (type == fat32) return st_le32(fat + 4 * n, (ld_le32(fat + 4 * n) & 0xF0000000) | (value & 0x0FFFFFFF));
    for (uint32_t b = 0; b < 12; ++b) {
        const uint32_t bit = 12 * n + b;
        const uint8_t m = uint8_t(1u << (bit % 8));
        fat[bit / 8] = uint8_t(((value >> b) & 1) ? (fat[bit / 8] | m) : (fat[bit / 8] & ~m));
    }
}

// Bytes of the image from sector `s` on, `count` sectors.
Bytes sectors_of(const Bytes& img, uint32_t s, uint32_t count) {
    return Bytes(img.begin() + s * 512, img.begin() + (s + count) * 512);
}

// Hold a zeroed in-memory image of `sectors` sectors whose FAT area is filled
// with a byte pattern, and return that image.
Bytes hold_patterned(const Volume& v, uint32_t sectors) {
    Bytes img(size_t(sectors) * 512, 0);
    const uint32_t len = (v.root_start - v.fat_start) / 2;
    for (uint32_t i = 0; i < len * 512; ++i) {
        img[v.fat_start * 512 + i] = uint8_t(i * 37 + 11);
        img[(v.fat_start + len) * 512 + i] = uint8_t(i * 37 + 11);
    }
    hold_floppy(img);
    return img;
}

struct WidthCase {
    const char* what;
    Volume (*make)();
    uint32_t mask;
};

const WidthCase widths[] = {
    {"fat12 floppy", floppy_720k, 0xFFF},
    {"fat16 partition", fat16_partition, 0xFFFF},
    {"fat32", fat32_volume, 0x0FFFFFFF},
};

class FatWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(FatWidth, SetAndGetMatchTheBitModelInBothCopies) {
    ImageGuard guard;
    Volume v = GetParam().make();
    Bytes model = hold_patterned(v, 60);
    const uint32_t len = (v.root_start - v.fat_start) / 2;
    std::mt19937 rng(7);
    uint8_t buf[512];
    uint32_t cache = 0;
    for (int i = 0; i < 600; ++i) {
        const uint32_t n = 2 + rng() % v.cluster_count;
        const uint32_t value = rng();
        ASSERT_EQ(fat_set(&v, buf, &cache, n, value), 0);
        model_set(v.fat_type, model.data() + v.fat_start * 512, n, value & GetParam().mask);
        const uint32_t probe = 2 + rng() % v.cluster_count;
        ASSERT_EQ(fat_get(&v, buf, &cache, probe), model_get(v.fat_type, model.data() + v.fat_start * 512, probe));
    }
    const Bytes img = image_bytes();
    EXPECT_EQ(sectors_of(img, v.fat_start, len), sectors_of(model, v.fat_start, len));
    EXPECT_EQ(sectors_of(img, v.fat_start + len, len), sectors_of(model, v.fat_start, len));
    // nothing before the first FAT or after the second was touched
    EXPECT_EQ(sectors_of(img, 0, v.fat_start), sectors_of(model, 0, v.fat_start));
    EXPECT_EQ(sectors_of(img, v.root_start, 60 - v.root_start), sectors_of(model, v.root_start, 60 - v.root_start));
}

// On a hard disk the frees and a folder's links wait for the commit, which
// writes them a FAT sector at a time: runs of frees that cross sectors (and,
// at 12 bits, entries that straddle two), frees of one cluster twice, links
// beside them, in no order. Both copies must end as the model: links first,
// then frees.
TEST_P(FatWidth, HeldFreesAndLinksReachBothCopiesAsTheModel) {
    ImageGuard guard;
    TempDir dir;
    const std::string path = dir.file("disk.img");
    Volume v = GetParam().make();
    const uint32_t sectors = 60, len = (v.root_start - v.fat_start) / 2;
    Bytes model = hold_patterned(v, sectors);
    image_test::write_file(path, model);
    ASSERT_TRUE(hold_hard_disk(path));
    image_test::hold_drive(test_image, 0, 0, sectors);
    v.device = image_partition_device(test_image, 0);
    uint8_t* fat = model.data() + v.fat_start * 512;
    std::mt19937 rng(11);
    uint8_t buf[512];
    uint32_t cache = 0;
    std::vector<uint32_t> frees;
    for (int run = 0; run < 40; ++run) {
        const uint32_t first = 2 + rng() % v.cluster_count, count = 1 + rng() % 300;
        for (uint32_t n = first; n < first + count && n < v.cluster_count + 2; ++n) frees.push_back(n);
    }
    std::vector<std::pair<uint32_t, uint32_t>> links;
    for (int i = 0; i < 200; ++i) links.push_back({2 + rng() % v.cluster_count, 2 + rng() % v.cluster_count});
    for (const auto& [n, value] : links) {
        ASSERT_EQ(fat_set_later(&v, buf, &cache, n, value), 0);
        model_set(v.fat_type, fat, n, value);
    }
    for (uint32_t n : frees) {
        ASSERT_EQ(fat_set(&v, buf, &cache, n, 0), 0);
        model_set(v.fat_type, fat, n, 0);
    }
    ASSERT_EQ(volume_commit(&v), fat_ok);
    image_test::reset_image();
    const Bytes img = image_test::read_file(path);
    EXPECT_EQ(sectors_of(img, v.fat_start, len), sectors_of(model, v.fat_start, len));
    EXPECT_EQ(sectors_of(img, v.fat_start + len, len), sectors_of(model, v.fat_start, len));
    EXPECT_EQ(sectors_of(img, 0, v.fat_start), sectors_of(model, 0, v.fat_start));
}

TEST_P(FatWidth, RefusesClustersOutsideTheVolume) {
    ImageGuard guard;
    Volume v = GetParam().make();
    const Bytes before = hold_patterned(v, 60);
    uint8_t buf[512];
    for (uint32_t n : {0u, 1u, v.cluster_count + 2, 0xFFFFFFFFu}) {
        uint32_t cache = 0;
        EXPECT_EQ(fat_get(&v, buf, &cache, n), fat_error) << n;
        EXPECT_EQ(fat_set(&v, buf, &cache, n, 0), fat_damaged) << n;
    }
    uint32_t cache = 0;
    EXPECT_EQ(fat_set(&v, buf, &cache, v.cluster_count + 1, 5), 0);  // the highest cluster is fine
    EXPECT_EQ(fat_get(&v, buf, &cache, v.cluster_count + 1), 5u);
    Bytes expected = before;
    model_set(v.fat_type, expected.data() + v.fat_start * 512, v.cluster_count + 1, 5);
    const uint32_t len = (v.root_start - v.fat_start) / 2;
    EXPECT_EQ(sectors_of(image_bytes(), 0, v.fat_start + len), sectors_of(expected, 0, v.fat_start + len));
}

INSTANTIATE_TEST_SUITE_P(Widths, FatWidth, ::testing::ValuesIn(widths),
                         fixtures::case_name(&WidthCase::what));

TEST(Fat12, StraddlingEntryCombinesTwoSectors) {
    ImageGuard guard;
    Volume v = floppy_720k();
    Bytes img(1440 * 512, 0);
    img[1 * 512 + 510] = 0x12;  // cluster 340: offset 510, low 12 bits of 0x3412
    img[1 * 512 + 511] = 0x34;  // cluster 341: offset 511, high 12 bits of 0x5634
    img[2 * 512 + 0] = 0x56;
    hold_floppy(img);
    uint8_t buf[512];
    uint32_t cache = 0;
    EXPECT_EQ(fat_get(&v, buf, &cache, 340), 0x412u);
    EXPECT_EQ(cache, 1u);
    EXPECT_EQ(fat_get(&v, buf, &cache, 341), 0x563u);
    EXPECT_EQ(cache, 2u);
}

TEST(Fat12, NeighbouringEntriesKeepTheirShareOfTheMiddleByte) {
    ImageGuard guard;
    Volume v = floppy_720k();
    Bytes img(1440 * 512, 0);
    img[512 + 3] = 0xAB;  // cluster 2 = 0x?AB, cluster 3 = 0xCD?
    img[512 + 4] = 0xC7;
    img[512 + 5] = 0xDE;
    hold_floppy(img);
    uint8_t buf[512];
    uint32_t cache = 0;
    ASSERT_EQ(fat_set(&v, buf, &cache, 3, 0xFFF), 0);
    EXPECT_EQ(test_image.buffer[512 + 4], 0xF7);  // low nibble (cluster 2's high bits) kept
    EXPECT_EQ(fat_get(&v, buf, &cache, 2), 0x7ABu);
    ASSERT_EQ(fat_set(&v, buf, &cache, 2, 0), 0);
    EXPECT_EQ(test_image.buffer[512 + 4], 0xF0);  // high nibble (cluster 3's low bits) kept
    EXPECT_EQ(test_image.buffer[512 + 3], 0x00);
    EXPECT_EQ(fat_get(&v, buf, &cache, 3), 0xFFFu);
}

TEST(Fat32, HighFourBitsAreNeitherReturnedNorChanged) {
    ImageGuard guard;
    Volume v = fat32_volume();
    Bytes img(60 * 512, 0);
    st_le32(img.data() + 512 + 4 * 9, 0xF0000005);
    hold_floppy(img);
    uint8_t buf[512];
    uint32_t cache = 0;
    EXPECT_EQ(fat_get(&v, buf, &cache, 9), 5u);
    ASSERT_EQ(fat_set(&v, buf, &cache, 9, 7), 0);
    EXPECT_EQ(ld_le32(test_image.buffer + 512 + 4 * 9), 0xF0000007u);
    EXPECT_EQ(ld_le32(test_image.buffer + 5 * 512 + 4 * 9), 0xF0000007u);
}

struct MaskCase {
    Volume (*make)();
    uint32_t value, stored;
};

TEST(FatMask, ValuesAreCutToTheEntryWidth) {
    const MaskCase cases[] = {
        {fat16_partition, 0x12345, 0x2345},
        {floppy_720k, 0x1ABC, 0xABC},
        {fat32_volume, 0xFFFFFFFF, 0x0FFFFFFF},
    };
    for (const MaskCase& c : cases) {
        ImageGuard guard;
        Volume v = c.make();
        hold_floppy(Bytes(60 * 512, 0));
        uint8_t buf[512];
        uint32_t cache = 0;
        ASSERT_EQ(fat_set(&v, buf, &cache, 10, c.value), 0);
        uint32_t fresh = 0;
        EXPECT_EQ(fat_get(&v, buf, &fresh, 10), c.stored);
    }
}

TEST(FatCache, NamedSectorIsNotReadAgainAndFailedReadsClearIt) {
    ImageGuard guard;
    Volume v = floppy_720k();
    hold_floppy(Bytes(1440 * 512, 0));
    uint8_t buf[512];
    uint32_t cache = 0;
    ASSERT_EQ(fat_set(&v, buf, &cache, 4, 0x123), 0);
    EXPECT_EQ(cache, 1u);  // the buffer holds the sector as written
    buf[6] = 0x55;         // entry 4 lives at bytes 6 and 7: change only the caller's copy
    EXPECT_EQ(fat_get(&v, buf, &cache, 4), 0x155u);
    // a FAT sector outside the image: the read fails and the cache is dropped
    v.fat_start = 5000;
    v.root_start = 5010;
    EXPECT_EQ(fat_get(&v, buf, &cache, 4), fat_error);
    EXPECT_EQ(cache, 0u);
    cache = 7;
    EXPECT_EQ(fat_set(&v, buf, &cache, 4, 1), -1);
    EXPECT_EQ(cache, 0u);
}

TEST(FatCopies, SecondCopyLiesOneFatLengthOn) {
    struct Case {
        const char* what;
        Volume v;
        uint32_t cluster, first_sector, copy_sector;
    };
    Volume fat12_big_sectors = floppy_720k();  // a FAT12 partition with B 1024: FAT of 2 logical = 4 sectors
    fat12_big_sectors.fat_sectors = 2;
    fat12_big_sectors.fat_start = 3;
    fat12_big_sectors.root_start = 11;
    fat12_big_sectors.cluster_count = 600;
    const Case cases[] = {
        {"720K cluster 2", floppy_720k(), 2, 1, 6},
        {"fat16 partition, FAT sector fat_start + 1", fat16_partition(), 300, 5, 13},
        {"fat12 with 1024-byte logical sectors", fat12_big_sectors, 400, 4, 8},
    };
    for (const Case& c : cases) {
        ImageGuard guard;
        Volume v = c.v;
        hold_floppy(Bytes(60 * 512, 0));
        uint8_t buf[512];
        uint32_t cache = 0;
        ASSERT_EQ(fat_set(&v, buf, &cache, c.cluster, 0xFFF), 0) << c.what;
        const Bytes img = image_bytes();
        for (uint32_t s = 0; s < 60; ++s) {
            const bool touched = std::any_of(img.begin() + s * 512, img.begin() + (s + 1) * 512, [](uint8_t b) { return b; });
            EXPECT_EQ(touched, s == c.first_sector || s == c.copy_sector) << c.what << " sector " << s;
        }
    }
}

// The sectors that one fat_set, committed, changes on a hard-disk image whose
// partition window ends at sector `window_end`: writing stops at the first
// sector outside it, so what changed shows the order of the writes.
std::vector<uint32_t> written_inside(uint32_t cluster, uint32_t window_end, int32_t* result) {
    TempDir dir;
    const std::string path = dir.file("disk.img");
    image_test::write_file(path, Bytes(40 * 512, 0));
    hold_hard_disk(path);
    image_test::hold_drive(test_image, 0, 0, window_end);
    Volume v = floppy_720k();
    v.device = image_partition_device(test_image, 0);
    uint8_t buf[512];
    uint32_t cache = 0;
    *result = fat_set(&v, buf, &cache, cluster, 0xFFF);
    // what was held back reaches the file, in the order it is committed in
    volume_commit(&v);
    image_test::reset_image();
    const Bytes img = image_test::read_file(path);
    std::vector<uint32_t> changed;
    for (uint32_t s = 0; s < 40; ++s)
        if (std::any_of(img.begin() + s * 512, img.begin() + (s + 1) * 512, [](uint8_t b) { return b; }))
            changed.push_back(s);
    return changed;
}

TEST(FatWriteOrder, FirstCopyThenSecondAndStraddlingEntrySectorBySector) {
    ImageGuard guard;
    struct Case {
        uint32_t cluster, window_end;
        int32_t result;
        std::vector<uint32_t> changed;
    };
    // cluster 341 writes sectors 1, 6, 2, 7 in this order; cluster 2 writes 1 and 6
    const Case cases[] = {
        {341, 2, -1, {1}},       {341, 6, -1, {1}},    {341, 7, -1, {1, 2, 6}},
        {341, 8, 0, {1, 2, 6, 7}}, {2, 6, -1, {1}},      {2, 7, 0, {1, 6}},
    };
    for (const Case& c : cases) {
        int32_t r = 99;
        EXPECT_EQ(written_inside(c.cluster, c.window_end, &r), c.changed) << c.cluster << " " << c.window_end;
        EXPECT_EQ(r, c.result) << c.cluster << " " << c.window_end;
    }
}

// The free cluster a scan from cluster 2 finds, read from the image directly.
uint32_t plain_scan(const Volume& v) {
    for (uint32_t n = 2; n < v.cluster_count; ++n)
        if (model_get(v.fat_type, test_image.buffer + v.fat_start * 512, n) == 0) return n;
    return fat_error;
}

TEST(FatFindFree, LowestFreeBelowTheClusterCount) {
    ImageGuard guard;
    Volume v = floppy_720k();
    hold_floppy(Bytes(1440 * 512, 0));
    uint8_t buf[512];
    uint32_t cache = 0;
    fat_set(&v, buf, &cache, 2, 0xFFF);
    fat_set(&v, buf, &cache, 3, 0xFFF);
    EXPECT_EQ(fat_find_free(&v, buf), 4u);
    for (uint32_t n = 2; n < v.cluster_count; ++n) fat_set(&v, buf, &cache, n, 0xFFF);
    v.free_hint = 2;
    EXPECT_EQ(fat_find_free(&v, buf), fat_error);  // clusters 711 and 712 stay free but are never returned
    uint32_t fresh = 0;
    EXPECT_EQ(fat_get(&v, buf, &fresh, v.cluster_count), 0u);
    for (uint32_t count : {0u, 1u, 2u}) {
        v.cluster_count = count;
        v.free_hint = 2;
        EXPECT_EQ(fat_find_free(&v, buf), fat_error) << count;
    }
}

TEST(FatFindFree, HintStaysExactThroughAllocationsAndFrees) {
    for (const WidthCase& w : widths) {
        ImageGuard guard;
        Volume v = w.make();
        hold_floppy(Bytes(60 * 512, 0));
        std::mt19937 rng(11);
        uint8_t buf[512];
        for (int i = 0; i < 3000; ++i) {
            uint32_t cache = 0;
            if (rng() % 4 != 0) {
                const uint32_t expected = plain_scan(v);
                ASSERT_EQ(fat_find_free(&v, buf), expected) << w.what << " step " << i;
                if (expected != fat_error) fat_set(&v, buf, &cache, expected, 0xFFF);
            } else {
                fat_set(&v, buf, &cache, 2 + rng() % v.cluster_count, rng() % 3 ? 0 : 7);
            }
        }
    }
}

TEST(FatFindFree, ResumesWhereTheLastSearchEnded) {
    ImageGuard guard;
    Volume v = floppy_720k();
    hold_floppy(Bytes(1440 * 512, 0));
    uint8_t buf[512];
    uint32_t cache = 0;
    for (uint32_t n = 2; n < 100; ++n) fat_set(&v, buf, &cache, n, 0xFFF);
    EXPECT_EQ(fat_find_free(&v, buf), 100u);
    // a cluster changed behind the table's back is not seen again: the
    // search does not start over from cluster 2
    model_set(fat12, test_image.buffer + 512, 5, 0);
    EXPECT_EQ(fat_find_free(&v, buf), 100u);
    // freeing through fat_set lowers where the search resumes
    fat_set(&v, buf, &cache, 50, 0);
    EXPECT_EQ(fat_find_free(&v, buf), 50u);
}

TEST(FatFindFree, UnreadableFatSectorsAreSkippedButNotForgotten) {
    ImageGuard guard;
    TempDir dir;
    const std::string path = dir.file("disk.img");
    image_test::write_file(path, Bytes(40 * 512, 0));
    ASSERT_TRUE(hold_hard_disk(path));
    Volume v = floppy_720k();
    // the first FAT sector (entries 0 to 340) lies outside the partition window
    image_test::hold_drive(test_image, 0, 2, 38);
    v.device = image_partition_device(test_image, 0);
    uint8_t buf[512];
    EXPECT_EQ(fat_find_free(&v, buf), 342u);  // 341 straddles into the unreadable sector
    v.device = image_device(test_image);
    EXPECT_EQ(fat_find_free(&v, buf), 2u);
}

TEST(FatFindFree, ScanEndsWithTheFatsRealSize) {
    ImageGuard guard;
    Volume v = fat16_partition();
    v.cluster_count = 0xFFFFFFF0u;  // far more clusters than 8 FAT sectors hold
    hold_floppy(Bytes(60 * 512, 0xFF));
    uint8_t buf[512];
    EXPECT_EQ(fat_free_scan_end(&v), 8u * 256);
    EXPECT_EQ(fat_find_free(&v, buf), fat_error);
    uint32_t cache = 0;
    EXPECT_EQ(fat_set(&v, buf, &cache, 8 * 256, 0), fat_damaged);  // the first entry past the FAT
    EXPECT_EQ(fat_set(&v, buf, &cache, 8 * 256 - 1, 0), 0);
    EXPECT_EQ(fat_find_free(&v, buf), 8u * 256 - 1);
    EXPECT_EQ(test_image.buffer[20 * 512], 0xFF);  // the root area is untouched
}

// The free count agrees with the bit model for every width, with a FAT of
// random entries and one whose cluster count overstates what it holds; a
// FAT sector that cannot be read fails the count.
TEST(FatCountFree, EveryWidthCountsTheZeroEntriesOfItsClusters) {
    for (const WidthCase& w : widths) {
        SCOPED_TRACE(w.what);
        for (const bool overstated : {false, true}) {
            ImageGuard guard;
            Volume v = w.make();
            Bytes img(60 * 512, 0);
            std::mt19937 rng(5);
            const uint32_t len = (v.root_start - v.fat_start) / v.fat_count;
            for (uint32_t i = 0; i < len * 512; ++i) img[v.fat_start * 512 + i] = rng() % 3 ? 0 : uint8_t(rng());
            if (overstated) v.cluster_count = 0xFFFFFFF0u;
            hold_floppy(img);
            const uint64_t cap = uint64_t(len) * 512 * (w.mask == 0xFFF ? 2 : 1) / (w.mask == 0xFFF ? 3 : w.mask == 0xFFFF ? 2 : 4);
            const uint64_t end = std::min<uint64_t>(uint64_t(v.cluster_count) + 2, cap);
            uint32_t want = 0;
            for (uint64_t n = 2; n < end; ++n) want += model_get(v.fat_type, img.data() + v.fat_start * 512, uint32_t(n)) == 0;
            uint8_t buf[512];
            uint32_t got = 12345;
            ASSERT_EQ(fat_count_free(&v, buf, &got), fat_ok) << overstated;
            EXPECT_EQ(got, want) << overstated;
        }
    }
    ImageGuard guard;
    TempDir dir;
    const std::string path = dir.file("disk.img");
    image_test::write_file(path, Bytes(40 * 512, 0));
    ASSERT_TRUE(hold_hard_disk(path));
    for (const WidthCase& w : widths) {
        Volume v = w.make();
        // the FAT's first sector lies outside the partition window
        image_test::hold_drive(test_image, 0, v.fat_start + 1, 30);
        v.device = image_partition_device(test_image, 0);
        uint8_t buf[512];
        uint32_t got = 0;
        EXPECT_EQ(fat_count_free(&v, buf, &got), fat_failed) << w.what;
    }
}

// On a hard disk a free waits for the commit, so every cluster of a chain
// being freed keeps its link meanwhile: a chain that loops would be walked
// for ever but for the bound, as many steps as the volume has clusters. The
// walk runs in a child process whose alarm turns a walk without end into a
// failure (the bounded one takes microseconds).
TEST(FatFreeChain, ALoopedChainOnAHardDiskIsFreedWithinItsBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(3);
            ImageGuard guard;
            TempDir dir;
            const std::string path = dir.file("disk.img");
            image_test::write_file(path, Bytes(200 * 512, 0));
            if (!hold_hard_disk(path)) std::_Exit(2);
            Volume v = fat16_partition();
            v.device = image_device(test_image);
            uint8_t buf[512];
            uint32_t cache = 0;
            // 10 -> 11 -> 12 -> 10, and a chain beside it that stays
            for (uint32_t link : {10u, 11u, 12u}) fat_set(&v, buf, &cache, link, link == 12 ? 10 : link + 1);
            fat_set(&v, buf, &cache, 20, 0xFFFF);
            if (volume_commit(&v) != fat_ok) std::_Exit(3);
            if (file_free_chain(&v, buf, 10) != fat_ok) std::_Exit(4);
            std::vector<uint32_t> freed = v.held_frees;
            if (freed.size() > v.cluster_count) std::_Exit(5);
            std::sort(freed.begin(), freed.end());
            freed.erase(std::unique(freed.begin(), freed.end()), freed.end());
            if (freed != std::vector<uint32_t>{10, 11, 12}) std::_Exit(6);
            if (volume_commit(&v) != fat_ok) std::_Exit(7);
            cache = 0;
            for (uint32_t c : {10u, 11u, 12u})
                if (fat_get(&v, buf, &cache, c) != 0) std::_Exit(8);
            std::_Exit(fat_get(&v, buf, &cache, 20) == 0xFFFF ? 0 : 9);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
