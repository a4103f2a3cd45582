// TarnwickDescribe through the export: a record of an older version gets
// only its own fields (version 2's here; version 1's in the STX tests), a disk cut short is described as such (and read,
// never changed, through the packer interface), and a refused volume says why.
// TarnwickDescribeArchive describes an open archive as TarnwickDescribe its image.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/case_names.h"
#include "floppy_builder.h"
#include "harness.h"

namespace {

constexpr size_t sector = 512;

// A FAT16 volume without a table stating 32,768 sectors (16 MiB), of which
// the file holds the first 8,192 (a disk cut short with head -c): NEAR.BIN
// lies inside the file, FAR.BIN past its end. 4 sectors per cluster; FATs
// from sector 1 (32 sectors each), root from 65, data from 97.
std::vector<uint8_t> cut_disk(const std::vector<uint8_t>& near, const std::vector<uint8_t>& far) {
    std::vector<uint8_t> d(8192 * sector, 0);
    d[0] = 0xEB;
    d[1] = 0x3C;
    d[2] = 0x90;
    std::memcpy(d.data() + 3, "MSWIN4.1", 8);
    put16(d, 11, 512);
    d[13] = 4;
    put16(d, 14, 1);
    d[16] = 2;
    put16(d, 17, 512);
    put16(d, 19, 0);
    d[21] = 0xF8;
    put16(d, 22, 32);
    put16(d, 24, 32);  // sectors per track and sides, as a PC states them
    put16(d, 26, 2);
    put32(d, 32, 32768);
    d[510] = 0x55;
    d[511] = 0xAA;
    const uint16_t far_cluster = 4000;  // sector 97 + 3998 * 4, past 8192
    for (size_t fat : {size_t(1), size_t(33)}) {
        put16(d, fat * sector, 0xFFF8);
        put16(d, fat * sector + 2, 0xFFFF);
        put16(d, fat * sector + 2 * 2, 0xFFFF);                // NEAR.BIN: cluster 2
        put16(d, fat * sector + 2 * size_t(far_cluster), 0xFFFF);  // FAR.BIN; its FAT sector is in the file
    }
    std::vector<uint8_t> e = fat_entry("NEAR.BIN", 0x20, fat_stamp(2020, 1, 2, 3, 4, 6), 2, uint32_t(near.size()));
    std::memcpy(d.data() + 65 * sector, e.data(), 32);
    e = fat_entry("FAR.BIN", 0x20, fat_stamp(2020, 1, 2, 3, 4, 6), far_cluster, uint32_t(far.size()));
    std::memcpy(d.data() + 65 * sector + 32, e.data(), 32);
    std::memcpy(d.data() + 97 * sector, near.data(), near.size());
    return d;
}

// TarnwickDescribe into a record of `struct_size` bytes, the rest of it 0x5A.
int32_t describe(const std::string& image, uint32_t struct_size, DescribeRecord* r) {
    std::memset(r, 0x5A, sizeof *r);
    r->struct_size = struct_size;
    std::vector<char> name = text(image);
    return api().Describe(name.data(), r);
}

// Extract the item `wanted` of the image to `dest`; ProcessFile's result.
int32_t extract_one(const std::string& image, const std::string& wanted, const std::string& dest) {
    int32_t open_result = 0;
    void* h = plugin_open(api(), image, 1, &open_result);
    if (!h) return open_result;
    int32_t result = -1;
    PluginHeader header;
    while (plugin_read(api(), h, &header) == 0) {
        const bool it = header.path == host_form(wanted);
        const int32_t r = plugin_process(api(), h, it ? op_extract : op_skip, nullptr, it ? &dest : nullptr);
        if (it) result = r;
    }
    api().CloseArchive(h);
    return result;
}

}  // namespace

TEST(Describe, ARecordOfVersionTwoGetsVersionTwosFieldsOnly) {
    Floppy f = floppy_blank();
    const std::string image = scratch_path("plain.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    ASSERT_NE(api().Describe, nullptr);
    DescribeRecord r;
    ASSERT_EQ(describe(image, describe_record_v2_bytes, &r), 0);
    EXPECT_GE(r.version, 3u);
    EXPECT_EQ(r.volume_count, 1u);
    EXPECT_EQ(r.volumes[0].fat_bits, 12);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&r);
    for (size_t i = describe_record_v2_bytes; i < sizeof r; ++i) ASSERT_EQ(bytes[i], 0x5A) << "byte " << i << " written";
    EXPECT_EQ(describe(image, describe_record_v1_bytes - 1, &r), host_not_supported);
    ASSERT_EQ(describe(image, sizeof r, &r), 0);
    EXPECT_EQ(r.cut[0], 0);
    EXPECT_EQ(r.present_sectors[0], r.volumes[0].sectors);
    EXPECT_EQ(r.refusal[0], 0);
}

TEST(Describe, ADiskCutShortIsReadWhereTheFileHoldsItAndNeverChanged) {
    const std::vector<uint8_t> near = pattern_bytes(2000, 1), far = pattern_bytes(2000, 2);  // one cluster each
    const std::vector<uint8_t> disk = cut_disk(near, far);
    const std::string image = scratch_path("cut.img");
    ASSERT_TRUE(write_file(image, disk));

    DescribeRecord r;
    ASSERT_EQ(describe(image, sizeof r, &r), 0);
    ASSERT_EQ(r.volume_count, 1u);
    EXPECT_EQ(r.volumes[0].drive, 'C');
    EXPECT_EQ(r.volumes[0].fat_bits, 16);
    EXPECT_EQ(r.volumes[0].sectors, 32768u);
    EXPECT_EQ(r.cut[0], 1);
    EXPECT_EQ(r.present_sectors[0], 8192u);

    std::vector<Listed> listed = list_image(image);
    ASSERT_EQ(listed.size(), 2u);
    const std::string out = scratch_path("near.bin");
    EXPECT_EQ(extract_one(image, "C\\NEAR.BIN", out), 0);
    EXPECT_EQ(read_file(out), near);
    EXPECT_EQ(extract_one(image, "C\\FAR.BIN", scratch_path("far.bin")), host_read_error);

    const std::string src = scratch_path(host_form("src\\"));
    std::filesystem::create_directories(src);
    ASSERT_TRUE(write_file(scratch_path(host_form("src\\new.txt")), {'n', 'e', 'w'}));
    EXPECT_EQ(pack_files(image, "C", src, {"new.txt"}), host_bad_data);
    EXPECT_EQ(delete_files(image, {"C\\NEAR.BIN"}), host_bad_data);
    EXPECT_EQ(read_file(image), disk) << "a change to a drive cut short was written";
}

TEST(Describe, ARefusedVolumeSaysWhy) {
    Floppy f = floppy_blank();
    f.bytes[17] = 0;  // no root folder entries: neither a floppy nor any other FAT volume
    f.bytes[18] = 0;
    const std::string image = scratch_path("refused.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    DescribeRecord r;
    EXPECT_EQ(describe(image, sizeof r, &r), host_bad_data);
    EXPECT_GE(r.version, 3u);
    EXPECT_STREQ(r.refusal, "the root folder size is not one this disk can have");
}

namespace {

// A floppy file shorter than the volume its boot sector states: a 720 KB
// floppy of which the file holds the first 40 of its 80 tracks. Cut short
// inside what it holds (FAR.BIN past the end), it is read but never changed,
// as a hard disk's drive is; without only its last, empty tracks (a .st
// dump that stopped where the data did, an MSA file of the tracks in use)
// nothing is lost, and it is changed as any floppy is, in the tracks it has.
struct ShortFloppyCase {
    const char* what;
    bool msa;
    bool far_file;  // FAR.BIN lies in the tracks the file lacks
};

const ShortFloppyCase short_floppies[] = {
    {"a .st cut inside its last file", false, true},
    {"a .st without its last empty tracks", false, false},
    {"an MSA cut inside its last file", true, true},
    {"an MSA without its last empty tracks", true, false},
};

class ShortFloppy : public ::testing::TestWithParam<ShortFloppyCase> {};

TEST_P(ShortFloppy, IsReadWhereTheFileHoldsItAndChangedOnlyWhenNothingIsLost) {
    const ShortFloppyCase& c = GetParam();
    const std::vector<uint8_t> near = pattern_bytes(2000, 1), far = pattern_bytes(2000, 2);
    Floppy f = floppy_blank();
    ASSERT_TRUE(floppy_add_file(&f, "", "NEAR.BIN", near, fat_stamp(2020, 1, 2, 3, 4, 6)));
    if (c.far_file) {
        f.next_cluster = 600;  // sector 1,216 of 1,440
        ASSERT_TRUE(floppy_add_file(&f, "", "FAR.BIN", far, fat_stamp(2020, 1, 2, 3, 4, 6)));
    }
    const std::string image = scratch_path(c.msa ? "short.msa" : "short.st");
    f.geometry.tracks = 40;
    f.bytes.resize(720 * sector);
    ASSERT_TRUE(c.msa ? floppy_save_msa(f, image) : floppy_save_raw(f, image));
    const std::vector<uint8_t> before = read_file(image);

    DescribeRecord r;
    ASSERT_EQ(describe(image, sizeof r, &r), 0);
    ASSERT_EQ(r.volume_count, 1u);
    EXPECT_EQ(r.volumes[0].sectors, 1440u);
    EXPECT_EQ(r.present_sectors[0], 720u);
    EXPECT_EQ(r.cut[0], c.far_file ? 1 : 0);

    EXPECT_EQ(list_image(image).size(), c.far_file ? 2u : 1u);
    const std::string out = scratch_path("near.bin");
    EXPECT_EQ(extract_one(image, "NEAR.BIN", out), 0);
    EXPECT_EQ(read_file(out), near);
    if (c.far_file) {
        EXPECT_EQ(extract_one(image, "FAR.BIN", scratch_path("far.bin")), host_read_error);
    }

    const std::string src = scratch_path(host_form("src\\"));
    std::filesystem::create_directories(src);
    ASSERT_TRUE(write_file(scratch_path(host_form("src\\new.txt")), {'n', 'e', 'w'}));
    if (c.far_file) {
        EXPECT_EQ(pack_files(image, nullptr, src, {"new.txt"}), host_bad_data);
        EXPECT_EQ(delete_files(image, {"NEAR.BIN"}), host_bad_data);
        EXPECT_EQ(read_file(image), before) << "a change to a floppy cut short was written";
        return;
    }
    EXPECT_EQ(pack_files(image, nullptr, src, {"new.txt"}), 0);
    EXPECT_EQ(list_image(image).size(), 2u);
    ASSERT_EQ(describe(image, sizeof r, &r), 0);
    EXPECT_EQ(r.present_sectors[0], 720u) << "the file grew";
    if (!c.msa) {
        EXPECT_EQ(read_file(image).size(), before.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortFloppy, ::testing::ValuesIn(short_floppies),
                         fixtures::case_name(&ShortFloppyCase::what));

}  // namespace

namespace {

// TarnwickDescribeArchive on an open handle, after its listing, into a
// record of `struct_size` bytes, the rest of it 0x5A.
int32_t describe_open(const std::string& image, uint32_t struct_size, DescribeRecord* r) {
    std::memset(r, 0x5A, sizeof *r);
    r->struct_size = struct_size;
    int32_t open_result = 0;
    void* h = plugin_open(api(), image, 0, &open_result);
    if (!h) return -1000 - open_result;
    PluginHeader header;
    while (plugin_read(api(), h, &header) == 0) plugin_process(api(), h, op_skip, nullptr, nullptr);
    const int32_t rc = api().DescribeArchive(h, r);
    api().CloseArchive(h);
    return rc;
}

}  // namespace

TEST(Describe, AnOpenArchiveIsDescribedAsItsImageIs) {
    ASSERT_NE(api().DescribeArchive, nullptr);
    Floppy f = floppy_blank();
    const std::string floppy = scratch_path("open.st"), disk = scratch_path("open-cut.img");
    ASSERT_TRUE(floppy_save_raw(f, floppy));
    ASSERT_TRUE(write_file(disk, cut_disk(pattern_bytes(2000, 1), pattern_bytes(2000, 2))));
    for (const std::string& image : {floppy, disk}) {
        SCOPED_TRACE(image);
        DescribeRecord by_name, by_handle;
        ASSERT_EQ(describe(image, sizeof by_name, &by_name), 0);
        ASSERT_EQ(describe_open(image, sizeof by_handle, &by_handle), 0);
        EXPECT_EQ(std::memcmp(&by_name, &by_handle, sizeof by_name), 0);
        EXPECT_GT(by_handle.volumes[0].free_clusters, 0u);
        // an older version's record gets only its fields
        ASSERT_EQ(describe_open(image, describe_record_v2_bytes, &by_handle), 0);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&by_handle);
        for (size_t i = describe_record_v2_bytes; i < sizeof by_handle; ++i)
            ASSERT_EQ(bytes[i], 0x5A) << "byte " << i << " written";
        EXPECT_EQ(describe_open(image, describe_record_v1_bytes - 1, &by_handle), host_not_supported);
    }
    DescribeRecord r{};
    r.struct_size = sizeof r;
    EXPECT_EQ(api().DescribeArchive(nullptr, &r), host_bad_archive);
}
