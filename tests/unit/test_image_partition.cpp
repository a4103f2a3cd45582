// Partitions and volume set-up: the root sector's entry offsets, big-endian
// start and length, the validity rules, one Volume per slot, and the
// open-archive outcome for floppies and hard disks.
#include <gtest/gtest.h>

#include "fat/bytes.h"
#include "image/image_file.h"
#include "image/partition.h"
#include "image_fixtures.h"
#include "plugin/archive.h"
#include "plugin/host_records.h"
#include "plugin/mount.h"

using namespace image_test;

namespace {

// The hard-disk fixture script beside the unit tests.
std::string make_ahd_script() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tools" / "make_ahd.py").string();
}

struct Mount : ::testing::Test {
    TempDir dir;
    OpenArchiveData record{};
    ArchiveHandle handle{};
    char comment[16] = {};
    void SetUp() override {
        reset_image();
        // Leftovers that the mount must clear.
        record.comment_buffer = comment;
        record.comment_buffer_size = 16;
        record.comment_size = 5;
        record.comment_state = 3;
        record.open_result = 77;
    }
    void TearDown() override { reset_image(); }
    // Mount the file at `path`; image_mount's result.
    int32_t mount(const std::string& path) {
        std::snprintf(handle.image_path, sizeof handle.image_path, "%s", path.c_str());
        return archive_mount(&record, &handle);
    }
    void expect_comment_cleared() {
        EXPECT_EQ(record.comment_buffer, nullptr);
        EXPECT_EQ(record.comment_buffer_size, 0);
        EXPECT_EQ(record.comment_size, 0);
        EXPECT_EQ(record.comment_state, 0);
    }
};

TEST_F(Mount, HardDiskSlotsAndValidity) {
    const std::string disk = dir.file("disk.ahd");
    const std::string command = "python3 '" + make_ahd_script() + "' '" + disk +
                                "' 70000 0=2:65536:fat 1=65538:2000:fat 2=0:100 3=70001:10 "
                                "4=67600:1000:fat 5=100:70001 6=70000:0 9=68700:1000";
    ASSERT_EQ(run(command), 0);
    for (Volume& v : handle.volumes) v.first_sector = 0xDEADBEEF;
    ASSERT_EQ(mount(disk), 0);
    EXPECT_EQ(record.open_result, 0);
    expect_comment_cleared();
    EXPECT_EQ(g_image.kind, kind_hard_disk);
    EXPECT_EQ(g_image.sectors_per_track, 70000u);

    struct Expect {
        uint32_t start, size;
        int32_t valid;
        const char* id;
        bool has_fs;
    };
    const Expect expected[10] = {
        {2, 65536, 1, "BGM", true},  {65538, 2000, 1, "GEM", true}, {0, 100, 0, "GEM", false},
        {70001, 10, 0, "GEM", false}, {67600, 1000, 1, "GEM", true}, {100, 70001, 0, "BGM", false},
        {70000, 0, 1, "GEM", false}, {0, 0, 0, "", false},           {0, 0, 0, "", false},
        {68700, 1000, 1, "GEM", false},
    };
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const PartitionSlot& s = g_image.partitions[i];
        EXPECT_EQ(s.start, expected[i].start);
        EXPECT_EQ(s.size, expected[i].size);
        EXPECT_EQ(s.valid, expected[i].valid);
        EXPECT_STREQ(s.id, expected[i].id);
        EXPECT_EQ(s.flag, expected[i].start || expected[i].size ? 1 : 0);
        // a slot's volume is where its entry says, valid or not
        if (expected[i].has_fs) {
            EXPECT_EQ(handle.volumes[i].first_sector, expected[i].start);
        }
        EXPECT_EQ(handle.mounted[i] != 0, expected[i].has_fs);
    }
    // C's volume is the file system at sector 2, as its own boot sector states it.
    const Bytes boot = read_file(disk);
    const uint8_t* bs = boot.data() + 2 * 512;
    EXPECT_EQ(handle.volumes[0].fat_start, 2u + ld_le16(bs + 11) / 512 * ld_le16(bs + 14));
}

TEST_F(Mount, HardDiskWithNoValidSlotStillMounts) {
    const std::string disk = dir.file("none.ahd");
    ASSERT_EQ(run("python3 '" + make_ahd_script() + "' '" + disk + "' 7000 0=0:50 1=7001:5 2=5:7001"), 0);
    ASSERT_EQ(mount(disk), 0);
    EXPECT_EQ(record.open_result, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(g_image.partitions[i].valid, 0) << i;
}

TEST_F(Mount, FloppyOutcomes) {
    const std::string good = dir.file("good.st");
    ASSERT_EQ(run("mkfs.fat -A -g 2/9 -r 112 -C '" + good + "' 720 >/dev/null 2>&1"), 0);
    write_file(dir.file("blank.st"), Bytes(737280, 0));
    write_file(dir.file("odd.st"), Bytes(1000, 0));

    // A floppy mount leaves the partition table alone.
    g_image.partitions[2] = PartitionSlot{9, "XYZ", 123, 456, 1};
    ASSERT_EQ(mount(good), 0);
    EXPECT_EQ(record.open_result, 0);
    expect_comment_cleared();
    EXPECT_EQ(handle.mounted[0], 1);
    EXPECT_EQ(handle.volumes[0].fat_start, 1u);
    EXPECT_EQ(g_image.partitions[2].start, 123u);

    const struct {
        const char* name;
        int32_t result;
        int32_t open_result;
    } cases[] = {
        {"blank.st", image_no_volume, host_bad_data},
        {"missing.st", image_cannot_open, host_bad_archive},
        {"odd.st", image_unreadable, host_bad_archive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record.comment_size = 5;
        EXPECT_EQ(mount(dir.file(c.name)), c.result);
        EXPECT_EQ(record.open_result, c.open_result);
        EXPECT_EQ(record.comment_size, 0);
    }
}

TEST(PartitionEntry, OffsetsAndByteOrder) {
    reset_image();
    Bytes root(512, 0);
    // Entry i holds flag 0x10 + i, identifier "P" + digit + "X", start
    // 0x01020300 + i and length 0x0A0B0C00 + i, big-endian.
    const int offsets[10] = {0x1C6, 0x1D2, 0x1DE, 0x1EA, 0x156, 0x162, 0x16E, 0x17A, 0x186, 0x192};
    for (int i = 0; i < 10; ++i) {
        uint8_t* e = root.data() + offsets[i];
        e[0] = uint8_t(0x10 + i);
        e[1] = 'P', e[2] = uint8_t('0' + i), e[3] = 'X';
        st_be32(e + 4, 0x01020300u + i);
        st_be32(e + 8, 0x0A0B0C00u + i);
    }
    root.resize(1440 * 512, 0);
    hold_in_memory(root, kind_raw);
    uint8_t scratch[512];
    for (uint8_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(int(i));
        uint8_t flag = 0;
        char id[4] = {'?', '?', '?', '?'};
        uint32_t length = 0;
        EXPECT_EQ(partition_read_entry(scratch, i, &flag, id, &length), 0x01020300u + i);
        EXPECT_EQ(flag, 0x10 + i);
        const char want[4] = {'P', char('0' + i), 'X', 0};
        EXPECT_EQ(0, std::memcmp(id, want, 4));
        EXPECT_EQ(length, 0x0A0B0C00u + i);
        EXPECT_EQ(partition_read_entry(scratch, i, nullptr, nullptr, nullptr), 0x01020300u + i);
    }
    EXPECT_EQ(partition_read_entry(scratch, 10, nullptr, nullptr, nullptr), partition_none);
    EXPECT_EQ(partition_read_entry(scratch, 255, nullptr, nullptr, nullptr), partition_none);
    image_release();
    EXPECT_EQ(partition_read_entry(scratch, 0, nullptr, nullptr, nullptr), partition_none)
        << "root sector unreadable";
    reset_image();
}

}  // namespace
