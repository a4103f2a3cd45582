// Partitions found by content (Atari root sectors with ICD and XGM, DOS
// tables with extended chains, GUID tables, TOS&DOS, byte-swapped disks),
// one Volume per drive on its own window, and the open-archive outcome for
// floppies and hard disks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "image/table_gpt.h"
#include "tests/case_names.h"

#include "fat/bytes.h"
#include "image/image_file.h"
#include "image/partition.h"
#include "image_fixtures.h"
#include "plugin/archive.h"
#include "plugin/host_records.h"
#include "plugin/archive.h"

using namespace image_test;

namespace {

// The hard-disk fixture script beside the unit tests.
std::string make_ahd_script() {
    // Two steps up from this source file lead to tests/, so the script is found relative to the
    // path the compiler saw, and the source tree must be present when the tests run.
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tools" / "make_ahd.py").string();
}

// Opens images through archive_open with a host record, and works on handle.image and not on
// test_image. The record starts with leftovers in its fields, so a test can tell that a mount
// wrote them.
struct Mount : ::testing::Test {
    TempDir dir;
    OpenArchiveData record{};
    Archive handle{};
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
    void TearDown() override {
        archive_abandon(&handle);
        reset_image();
    }
    // Mount the file at `path`; image_mount's result.
    int32_t mount(const std::string& path) {
        std::snprintf(handle.image_path, sizeof handle.image_path, "%s", path.c_str());
        return archive_open(&handle, &record);
    }
    void expect_comment_cleared() {
        EXPECT_EQ(record.comment_buffer, nullptr);
        EXPECT_EQ(record.comment_buffer_size, 0);
        EXPECT_EQ(record.comment_size, 0);
        EXPECT_EQ(record.comment_state, 0);
    }
};

// Entries of no length are no drives. Entries past the end of the file are
// the drives of a disk cut short: kept (one that overlaps a kept one is
// not), never mounted where their boot sector is missing. The disk opens.
TEST_F(Mount, HardDiskEntriesOfNoLengthOrPastTheEnd) {
    // A slot reads index=start:length in sectors, on a disk of 7000. Entry 1 takes sectors 7001 to
    // 7005, wholly past the end; entry 2 takes 5 to 7005 and overlaps it, which leaves one drive.
    const struct {
        const char* what;
        const char* slots;
        int32_t drives;
    } cases[] = {
        {"all of no length: no drive", "0=0:0 1=5:0 2=1:0", 0},
        {"past the end: a drive cut short", "0=0:0 1=7001:5 2=5:7001", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string disk = dir.file("disk.ahd");
        ASSERT_EQ(run("python3 '" + make_ahd_script() + "' '" + disk + "' 7000 " + c.slots), 0);
        ASSERT_EQ(mount(disk), 0);
        EXPECT_EQ(record.open_result, 0);
        ASSERT_EQ(handle.image.partition_count, c.drives);
        if (c.drives == 0) continue;
        EXPECT_EQ(handle.image.partitions[0].start, 7001u);
        EXPECT_EQ(handle.image.partitions[0].cut, 1);
        EXPECT_EQ(handle.mounted[0], 0);
    }
}

TEST_F(Mount, EachPartitionIsMountedOnItsOwnWindow) {
    const std::string disk = dir.file("two.ahd");
    // C takes sectors 2 to 32769 and D starts right behind it at 32770. D gets no file system, so
    // it is found but not mounted.
    ASSERT_EQ(run("python3 '" + make_ahd_script() + "' '" + disk + "' 70000 0=2:32768:fat 1=32770:2000"), 0);
    ASSERT_EQ(mount(disk), 0);
    ASSERT_EQ(handle.image.partition_count, 2);
    EXPECT_EQ(handle.mounted[0], 1);
    EXPECT_EQ(handle.mounted[1], 0) << "no file system there";
    EXPECT_EQ(handle.volumes[0].first_sector, 2u);
    // C's device ends where C ends: D's first sector is out of its reach
    uint8_t sector[512];
    // Sectors are numbered from the start of the disk, not of the partition: 2 + 32768 - 1 = 32769
    // is the last one of C.
    EXPECT_EQ(disk_read(handle.volumes[0].device, sector, 32769, 1), disk_ok);
    EXPECT_EQ(disk_read(handle.volumes[0].device, sector, 32770, 1), disk_refused);
}

TEST_F(Mount, FloppyOutcomes) {
    const std::string good = dir.file("good.st");
    // A 720 KB Atari-style floppy of two sides and nine sectors per track. The blank image has the
    // same 737280 bytes but no boot sector data, and 1000 bytes are no whole number of sectors.
    ASSERT_EQ(run("mkfs.fat -A -g 2/9 -r 112 -C '" + good + "' 720 >/dev/null 2>&1"), 0);
    write_file(dir.file("blank.st"), Bytes(737280, 0));
    write_file(dir.file("odd.st"), Bytes(1000, 0));

    // A floppy mount leaves the partition table alone.
    hold_drive(handle.image, 2, 123, 456);
    ASSERT_EQ(mount(good), 0);
    EXPECT_EQ(record.open_result, 0);
    expect_comment_cleared();
    EXPECT_EQ(handle.mounted[0], 1);
    EXPECT_EQ(handle.volumes[0].fat_start, 1u);
    EXPECT_EQ(handle.image.partitions[2].start, 123u);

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
        // The mount before this one cleared the field, so it is filled again to show that a
        // failing mount clears it as well.
        record.comment_size = 5;
        EXPECT_EQ(mount(dir.file(c.name)), c.result);
        EXPECT_EQ(record.open_result, c.open_result);
        EXPECT_EQ(record.comment_size, 0);
    }
}

// A hard disk built sector by sector: Atari root sectors, DOS tables and
// GUID tables written as their formats say, on a sparse scratch file.
struct DiskBuilder {
    uint64_t sectors;
    // Holds just the sectors that were touched; the rest of the disk is left as the zeros of the
    // file.
    std::map<uint64_t, Bytes> written;
    explicit DiskBuilder(uint64_t n) : sectors(n) {}
    Bytes& sector(uint64_t s) {
        // The first use of a sector fills it with 512 zeros. The reference stays good while other
        // sectors are added, because a map does not move its elements.
        Bytes& b = written[s];
        if (b.empty()) b.assign(512, 0);
        return b;
    }
    // An Atari entry (12 bytes, big-endian) at `offset` of sector `s`.
    void ahdi(uint64_t s, int offset, uint8_t flag, const char* id, uint32_t start, uint32_t length) {
        uint8_t* e = sector(s).data() + offset;
        e[0] = flag;
        std::memcpy(e + 1, id, 3);
        st_be32(e + 4, start);
        st_be32(e + 8, length);
    }
    // Four entries of 12 bytes from 0x1C6, the last one at 0x1EA. Passing another sector as s
    // writes the same table into a link of an XGM chain.
    void primary(int i, uint8_t flag, const char* id, uint32_t start, uint32_t length, uint64_t s = 0) {
        ahdi(s, 0x1C6 + 12 * i, flag, id, start, length);
    }
    // Eight entries from 0x156 end at 0x1B5, below the primaries, so both sets fit in sector 0.
    void icd(int i, const char* id, uint32_t start, uint32_t length) { ahdi(0, 0x156 + 12 * i, 1, id, start, length); }
    // A DOS entry (16 bytes, little-endian) and the signature of sector `s`.
    void dos(uint64_t s, int i, uint8_t type, uint32_t start, uint32_t length) {
        uint8_t* e = sector(s).data() + 0x1BE + 16 * i;
        e[4] = type;
        st_le32(e + 8, start);
        st_le32(e + 12, length);
        sector(s)[510] = 0x55;
        sector(s)[511] = 0xAA;
    }
    // A GUID table at sectors 1 and 2..: entries of (type, first, last).
    void gpt(const std::vector<std::tuple<const uint8_t*, uint64_t, uint64_t>>& parts, bool spoil_crc = false) {
        dos(0, 0, 0xEE, 1, uint32_t(sectors - 1));
        // 128 entries of 128 bytes are 16384 bytes, which fill sectors 2 to 33.
        Bytes array(128 * 128, 0);
        for (size_t i = 0; i < parts.size(); ++i) {
            uint8_t* e = array.data() + 128 * i;
            std::memcpy(e, std::get<0>(parts[i]), 16);
            e[16] = uint8_t(i + 1);  // a unique id
            // The low halves of the 64-bit sector numbers; the high halves stay zero. The last
            // sector belongs to the partition, so 2048 to 4095 is 2048 sectors.
            st_le32(e + 32, uint32_t(std::get<1>(parts[i])));
            st_le32(e + 40, uint32_t(std::get<2>(parts[i])));
        }
        for (int k = 0; k < 32; ++k) sector(2 + k).assign(array.begin() + 512 * k, array.begin() + 512 * (k + 1));
        Bytes& h = sector(1);
        std::memcpy(h.data(), "EFI PART", 8);
        st_le32(h.data() + 8, 0x00010000);
        st_le32(h.data() + 12, 92);
        st_le32(h.data() + 24, 1);
        st_le32(h.data() + 72, 2);
        st_le32(h.data() + 80, 128);
        st_le32(h.data() + 84, 128);
        // The array's checksum lies inside the header's 92 bytes, so it has to be stored before
        // the header's own is taken.
        st_le32(h.data() + 88, gpt_crc32(array.data(), array.size()));
        // The header checksum is computed while its own field is still zero, as the format
        // demands, and then stored there. Flipping one bit of it makes the header invalid for the
        // spoiled case.
        st_le32(h.data() + 16, gpt_crc32(h.data(), 92) ^ (spoil_crc ? 1u : 0u));
    }
    void save(const std::string& path, bool swapped = false) {
        {
            // Creates the file, or empties an old one, and closes it at the end of the block
            // before its size is set.
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
        }
        std::filesystem::resize_file(path, sectors * 512);
        // Opening for input and output keeps the size just set; output alone would cut the file
        // back to nothing.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        for (auto& [s, bytes] : written) {
            Bytes out = bytes;
            if (swapped)
                for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
            f.seekp(std::streamoff(s * 512));
            f.write(reinterpret_cast<const char*>(out.data()), 512);
        }
    }
};

// Type ids in the byte order they have on the disk, since gpt() copies them into an entry
// unchanged.
constexpr uint8_t guid_atari[16] = {0xFE, 0x5A, 0x4E, 0x73, 0x1A, 0xF6, 0xE6, 0x11,
                                    0xBC, 0x64, 0x92, 0x36, 0x1F, 0x00, 0x26, 0x71};
constexpr uint8_t guid_basic[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                    0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
constexpr uint8_t guid_linux[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                    0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};

struct Drive {
    uint64_t start, size;
    uint8_t scheme;
    uint8_t cut = 0;  // it reaches past the end of the file
    bool operator==(const Drive&) const = default;
};

// Used by the test framework to print drives when a comparison fails. The scheme is cast to int
// because a uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& o, const Drive& d) {
    return o << "{" << d.start << ", " << d.size << ", scheme " << int(d.scheme) << (d.cut ? ", cut" : "") << "}";
}

struct LayoutCase {
    const char* what;
    std::function<void(DiskBuilder&)> build;
    // What the scan returns for the whole disk, which can differ from the scheme of a drive:
    // TOS&DOS gives scheme_dos for the disk and scheme_tos_dos for the drive.
    uint8_t scheme;
    std::vector<Drive> drives;
};

const std::vector<LayoutCase>& layout_cases() {
    static const std::vector<LayoutCase> cases = {
        {"Atari primaries: the exists bit and the id decide",
         [](DiskBuilder& d) {
             d.primary(0, 1, "GEM", 10, 100);
             d.primary(1, 0, "GEM", 200, 100);  // exists bit clear
             // Just the lowest bit of the flag says that the entry exists, so 0x81 counts like 1.
             d.primary(2, 0x81, "BGM", 300, 100);
             d.primary(3, 1, "F32", 400, 100);
         },
         scheme_ahdi, {{10, 100, scheme_ahdi}, {300, 100, scheme_ahdi}, {400, 100, scheme_ahdi}}},
        {"unknown ids are no partitions",
         [](DiskBuilder& d) {
             d.primary(0, 1, "GEM", 10, 100);
             d.primary(1, 1, "LNX", 200, 100);
         },
         scheme_ahdi, {{10, 100, scheme_ahdi}}},
        {"ICD: twelve drives, C to N",
         [](DiskBuilder& d) {
             // The primaries end at sector 409 and the ICD entries begin at 1000, so nothing
             // overlaps. The four primaries become C to F and the eight others G to N.
             for (int i = 0; i < 4; ++i) d.primary(i, 1, "GEM", 10 + 100 * i, 100);
             for (int i = 0; i < 8; ++i) d.icd(i, "BGM", 1000 + 100 * i, 100);
         },
         scheme_ahdi,
         {{10, 100, scheme_ahdi}, {110, 100, scheme_ahdi}, {210, 100, scheme_ahdi}, {310, 100, scheme_ahdi},
          {1000, 100, scheme_ahdi}, {1100, 100, scheme_ahdi}, {1200, 100, scheme_ahdi}, {1300, 100, scheme_ahdi},
          {1400, 100, scheme_ahdi}, {1500, 100, scheme_ahdi}, {1600, 100, scheme_ahdi}, {1700, 100, scheme_ahdi}}},
        {"XGM chain after the primaries",
         [](DiskBuilder& d) {
             // The chain stands in the first slot, yet its drives come after the GEM partition of
             // the second.
             d.primary(0, 1, "XGM", 1000, 3000);
             d.primary(1, 1, "GEM", 10, 100);
             // first link at 1000: a partition 1 sector in; next link 1200 in from 1000
             d.primary(0, 1, "GEM", 1, 150, 1000);
             d.primary(1, 1, "XGM", 1200, 500, 1000);
             // A partition's start counts from its own link, so 2200 + 1 gives 2201.
             d.primary(0, 1, "BGM", 1, 300, 2200);
         },
         scheme_ahdi, {{10, 100, scheme_ahdi}, {1001, 150, scheme_ahdi}, {2201, 300, scheme_ahdi}}},
        {"an XGM chain that loops ends",
         [](DiskBuilder& d) {
             d.primary(0, 1, "XGM", 1000, 3000);
             d.primary(0, 1, "GEM", 1, 150, 1000);
             d.primary(1, 1, "XGM", 0, 500, 1000);  // back to itself
         },
         scheme_ahdi, {{1001, 150, scheme_ahdi}}},
        {"overlapping entries are dropped one by one, those past the end kept as cut short",
         [](DiskBuilder& d) {
             d.primary(0, 1, "GEM", 10, 100);
             d.primary(1, 1, "GEM", 50, 100);      // overlaps C
             d.primary(2, 1, "GEM", 9990, 100);    // runs past the end
             d.primary(3, 1, "GEM", 5000, 100);
             d.icd(0, "BGM", 20000, 100);          // wholly past the end
         },
         scheme_ahdi,
         {{10, 100, scheme_ahdi}, {9990, 100, scheme_ahdi, 1}, {5000, 100, scheme_ahdi}, {20000, 100, scheme_ahdi, 1}}},
        {"a chain past fourteen drives stops at P",
         [](DiskBuilder& d) {
             d.primary(0, 1, "XGM", 100, 9000);
             for (int i = 0; i < 20; ++i) {
                 // Link i is at sector 100 + 20 * i with a partition one sector behind it, while
                 // the next link counts from the first: for i = 1 the link is at 120 and points to
                 // 100 + 40 = 140.
                 d.primary(0, 1, "GEM", 1, 10, 100 + 20 * i);
                 d.primary(1, 1, "XGM", 20 * (i + 1), 20, 100 + 20 * i);
             }
         },
         scheme_ahdi,
         [] {
             std::vector<Drive> v;
             for (uint32_t i = 0; i < 14; ++i) v.push_back({101 + 20 * i, 10, scheme_ahdi});
             return v;
         }()},
        {"DOS primaries and the extended chain, other types left out",
         [](DiskBuilder& d) {
             d.dos(0, 0, 0x06, 63, 1000);
             d.dos(0, 1, 0x83, 1100, 100);  // Linux
             d.dos(0, 2, 0x0F, 2000, 5000);
             d.dos(0, 3, 0x0C, 8000, 1000);
             d.dos(2000, 0, 0x04, 63, 500);       // counted from the link
             d.dos(2000, 1, 0x05, 1000, 2000);    // next link counted from the extended start
             d.dos(3000, 0, 0x0E, 63, 700);
         },
         scheme_dos,
         {{63, 1000, scheme_dos}, {8000, 1000, scheme_dos}, {2063, 500, scheme_dos}, {3063, 700, scheme_dos}}},
        {"an extended chain that loops ends",
         [](DiskBuilder& d) {
             d.dos(0, 0, 0x05, 2000, 5000);
             d.dos(2000, 0, 0x06, 63, 500);
             d.dos(2000, 1, 0x05, 1000, 2000);
             d.dos(3000, 0, 0x06, 63, 500);
             // 1000 counted from 2000 is sector 3000, where this link already stands. The scan
             // stops there and keeps both drives once.
             d.dos(3000, 1, 0x05, 1000, 2000);  // to itself again
         },
         scheme_dos, {{2063, 500, scheme_dos}, {3063, 500, scheme_dos}}},
        {"GPT: Atari and basic data partitions",
         [](DiskBuilder& d) { d.gpt({{guid_atari, 2048, 4095}, {guid_linux, 4096, 5000}, {guid_basic, 6000, 8999}}); },
         scheme_gpt, {{2048, 2048, scheme_gpt}, {6000, 3000, scheme_gpt}}},
        {"GPT with a bad header CRC: nothing",
         [](DiskBuilder& d) { d.gpt({{guid_atari, 2048, 4095}}, true); }, scheme_dos, {}},
        {"TOS&DOS: one drive per partition, the Atari view",
         [](DiskBuilder& d) {
             // Slot 3 keeps the DOS entry clear of this Atari entry, whose bytes slots 0 and 1
             // would overwrite. Both describe one partition that ends before sector 4064: 64 +
             // 4000 and 63 + 4001.
             d.primary(0, 1, "BGM", 64, 4000);
             d.dos(0, 3, 0x06, 63, 4001);
         },
         scheme_dos, {{64, 4000, scheme_tos_dos}}},
        {"nothing known", [](DiskBuilder& d) { d.sector(0)[100] = 1; }, scheme_none, {}},
    };
    return cases;
}

struct Layouts : ::testing::TestWithParam<LayoutCase> {
    void SetUp() override { reset_image(); }
    void TearDown() override { reset_image(); }
};

// Every layout reads the same from a byte-swapped copy of the disk.
TEST_P(Layouts, FindTheDrivesInTableOrderStoredEitherWay) {
    const LayoutCase& c = GetParam();
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "byte-swapped" : "as written");
        TempDir dir;
        // The layouts count on 10000 sectors: an entry of 100 at 9990 must run past the end.
        DiskBuilder disk(10000);
        c.build(disk);
        const std::string path = dir.file("disk.img");
        disk.save(path, swapped);
        if (swapped && c.drives.empty()) continue;  // a swapped disk is told by its tables
        ASSERT_EQ(image_load(test_image, path.c_str()), image_ok);
        // Besides returning the scheme, the scan fills the partition list and the byte_swapped
        // flag that are read below.
        EXPECT_EQ(partition_scan(test_image), c.scheme);
        EXPECT_EQ(test_image.byte_swapped, swapped ? 1 : 0);
        std::vector<Drive> got;
        for (int i = 0; i < test_image.partition_count; ++i)
            got.push_back({test_image.partitions[i].start, test_image.partitions[i].size, test_image.partitions[i].scheme,
                           test_image.partitions[i].cut});
        EXPECT_EQ(got, c.drives);
        image_release(test_image);
        EXPECT_EQ(read_file(path).size(), 10000u * 512) << "the file was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Layouts, ::testing::ValuesIn(layout_cases()), fixtures::case_name(&LayoutCase::what));

}  // namespace
