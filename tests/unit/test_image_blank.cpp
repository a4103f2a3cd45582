// Blank images: the exact bytes of every size, the kind from the name,
// refusals that leave Image alone, and serials that tell new disks apart.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "image/blank.h"
#include "image/image_file.h"
#include "image/msa.h"
#include "image_fixtures.h"
#include "plugin/archive.h"

using namespace image_test;

namespace {

struct Blank : ::testing::Test {
    void SetUp() override { reset_image(); }
    void TearDown() override { reset_image(); }
};

}  // namespace

// The volume serial tells disks apart (TOS and file managers notice a disk
// change by it): images made one after another, within the same second,
// never share one.
TEST(BlankSerial, NewImagesOfOneRunGetDifferentSerials) {
    std::set<std::vector<uint8_t>> serials;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(image_create_blank(test_image, 1 + i % 3, i % 2 ? "new.st" : "new.msa"), image_ok);
        serials.insert(std::vector<uint8_t>(test_image.buffer + 8, test_image.buffer + 11));
    }
    reset_image();
    EXPECT_EQ(serials.size(), 200u);
}

namespace {

// Boot sector bytes 11 to 29 and the FATs' first bytes of a blank floppy.
struct BlankBytes {
    const char* what;
    int64_t bytes;
    int32_t tracks;
    uint32_t sides, sectors;
    uint8_t cluster, root_lo, total_lo, total_hi, media, fat_sectors;
};

// The layout of every blank floppy: the bytes TOS writes (the high-density
// one as PCs and TOS 2.06 format it), and both FATs starting with the media byte.
void expect_blank_bytes(const Image& image, const BlankBytes& c) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(image.size, c.bytes);
    EXPECT_EQ(image.tracks, c.tracks);
    EXPECT_EQ(image.sides, c.sides);
    EXPECT_EQ(image.sectors_per_track, c.sectors);
    EXPECT_EQ(image.memory.remap, 0);
    EXPECT_EQ(image.disk.file, nullptr);
    Bytes expected(size_t(c.bytes), 0);
    const uint8_t head[] = {0x00, 0x02, c.cluster, 0x01, 0x00, 0x02, c.root_lo, 0x00, c.total_lo, c.total_hi,
                            c.media, c.fat_sectors, 0x00, uint8_t(c.sectors), 0x00, uint8_t(c.sides), 0x00, 0x00, 0x00};
    expected[0] = 0xEB;
    expected[1] = 0x30;
    std::copy(std::begin(head), std::end(head), expected.begin() + 11);
    expected[510] = 0x97;
    expected[511] = 0xC7;
    for (size_t fat : {size_t(1), size_t(1) + c.fat_sectors}) {
        expected[fat * 512] = c.media;
        expected[fat * 512 + 1] = 0xFF;
        expected[fat * 512 + 2] = 0xFF;
    }
    // The serial is whatever the generator gave; everything else is fixed.
    std::copy(image.buffer + 8, image.buffer + 11, expected.begin() + 8);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.buffer));
}

constexpr BlankBytes bytes_720k = {"720K", 737280, 80, 2, 9, 2, 0x70, 0xA0, 0x05, 0xF9, 5};
constexpr BlankBytes bytes_1440k = {"1.44M", 1474560, 80, 2, 18, 1, 0xE0, 0x40, 0x0B, 0xF0, 9};

TEST_F(Blank, ExactBytesOfEachSize) {
    struct Case {
        int32_t size;
        const char* name;
        int32_t kind;
        BlankBytes layout;
    };
    const Case cases[] = {
        {1, "NEW.ST", kind_raw, bytes_720k},
        {2, "c:\\x\\disk.st", kind_raw, {"820K", 839680, 82, 2, 10, 2, 0x70, 0x68, 0x06, 0xF9, 5}},
        {3, "disk.msa", kind_msa, {"902K", 923648, 82, 2, 11, 2, 0x70, 0x0C, 0x07, 0xF9, 5}},
        {4, "disk.st", kind_raw, bytes_1440k},
        {1, "Mixed.MsA", kind_msa, bytes_720k},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(image_create_blank(test_image, c.size, c.name), 0);
        EXPECT_EQ(test_image.kind, c.kind);
        expect_blank_bytes(test_image, c.layout);
    }
}

// A new image asked for by its size: the five sizes users pick and the two
// a new image grows through; any other size is none.
TEST_F(Blank, EachSizeAskedForByItsBytes) {
    const BlankBytes cases[] = {
        {"360K", 368640, 80, 1, 9, 2, 0x70, 0xD0, 0x02, 0xF8, 5},
        bytes_720k,
        {"800K", 819200, 80, 2, 10, 2, 0x70, 0x40, 0x06, 0xF9, 5},
        {"820K", 839680, 82, 2, 10, 2, 0x70, 0x68, 0x06, 0xF9, 5},
        {"880K", 901120, 80, 2, 11, 2, 0x70, 0xE0, 0x06, 0xF9, 5},
        {"902K", 923648, 82, 2, 11, 2, 0x70, 0x0C, 0x07, 0xF9, 5},
        bytes_1440k,
    };
    for (const BlankBytes& c : cases) {
        ASSERT_EQ(image_create_blank_of_bytes(test_image, c.bytes, "new.st"), image_ok) << c.what;
        expect_blank_bytes(test_image, c);
    }
    for (int64_t bytes : {int64_t(0), int64_t(737279), int64_t(737792), int64_t(2949120), int64_t(-1)})
        EXPECT_EQ(image_create_blank_of_bytes(test_image, bytes, "new.st"), image_no_size) << bytes;
    EXPECT_EQ(image_create_blank_of_bytes(test_image, 737280, "new.dim"), image_bad_name);
}

TEST_F(Blank, RefusalsLeaveTheStateAlone) {
    const Bytes held = tagged_sectors(1440);
    const std::pair<int32_t, const char*> cases[] = {
        {1, "disk.dim"}, {1, "disk"}, {1, ".st"}, {1, "st"}, {1, ".msa"}, {1, "disk.st.bak"},
        {1, nullptr},    {0, "disk.st"}, {5, "disk.st"}, {-1, "disk.st"},
    };
    for (const auto& [size, name] : cases) {
        SCOPED_TRACE(::testing::Message() << size << " " << (name ? name : "(null)"));
        hold_in_memory(held, kind_dim_all_sectors);
        test_image.tracks = 7;
        test_image.memory.remap = 1;
        // what the refusal must leave (an Image owns its bytes and is not copied)
        const struct {
            int32_t kind;
            const uint8_t* buffer;
            int64_t size;
            bool remap;
            int32_t tracks;
            uint32_t sides, sectors_per_track;
        } before = {test_image.kind, test_image.buffer, test_image.size, test_image.memory.remap,
                    test_image.tracks, test_image.sides, test_image.sectors_per_track};
        const int32_t want = size < 1 || size > 4 ? image_no_size : image_bad_name;
        EXPECT_EQ(image_create_blank(test_image, size, name), want);
        EXPECT_EQ(test_image.kind, before.kind);
        EXPECT_EQ(test_image.buffer, before.buffer);
        EXPECT_EQ(test_image.storage, held);
        EXPECT_EQ(test_image.size, before.size);
        EXPECT_EQ(test_image.memory.remap, before.remap);
        EXPECT_EQ(test_image.tracks, before.tracks);
        EXPECT_EQ(test_image.sides, before.sides);
        EXPECT_EQ(test_image.sectors_per_track, before.sectors_per_track);
    }
    EXPECT_EQ(image_create_blank(test_image, 1, "a.st"), 0) << "a name just longer than its ending";
    EXPECT_EQ(image_create_blank(test_image, 1, "a.msa"), 0);
}

TEST_F(Blank, ReplacesTheHeldImage) {
    TempDir dir;
    write_file(dir.file("disk.ahd"), Bytes(3000000, 1));
    ASSERT_EQ(image_load(test_image, dir.file("disk.ahd").c_str()), 0);
    ASSERT_NE(test_image.disk.file, nullptr);
    test_image.read_only = 1;
    ASSERT_EQ(image_create_blank(test_image, 1, "new.st"), 0);
    EXPECT_EQ(test_image.disk.file, nullptr) << "the hard-disk file stayed open";
    EXPECT_EQ(test_image.read_only, 0);
    uint8_t sector[512] = {};
    EXPECT_EQ(image_write_sectors(test_image, sector, 18, 1), 0);
}

TEST_F(Blank, SavedBlankImagesOpenInMtools) {
    TempDir dir;
    struct Case {
        int32_t size;
        const char* name;
    };
    for (const Case& c : {Case{1, "one.st"}, Case{2, "two.st"}, Case{3, "three.st"}, Case{3, "three.msa"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_EQ(image_create_blank(test_image, c.size, path.c_str()), 0);
        const Bytes image(test_image.buffer, test_image.buffer + test_image.size);
        const int32_t tracks = test_image.tracks;
        ASSERT_EQ(image_end(test_image, path.c_str(), saving(true, true)), 0);
        const Bytes saved = read_file(path);
        std::string st_path = path;
        if (c.name[std::strlen(c.name) - 1] == 'a') {
            // MSA: 82 tracks, 2 sides, 11 sectors, and it decodes to the image.
            ASSERT_GE(saved.size(), 10u);
            const uint8_t header[10] = {0x0E, 0x0F, 0x00, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x51};
            EXPECT_EQ(0, std::memcmp(saved.data(), header, 10));
            const Bytes decoded = msa_decode(test_image, saved.data(), int64_t(saved.size()));
            ASSERT_FALSE(decoded.empty());
            EXPECT_EQ(decoded, image);
            EXPECT_EQ(test_image.tracks, tracks);
            st_path = dir.file("from_msa.st");
            write_file(st_path, image);
        } else {
            EXPECT_EQ(saved, image);
        }
        // with mtools' own checks of the media byte and the FATs
        EXPECT_EQ(run("unset MTOOLS_SKIP_CHECK; mcopy -i '" + st_path + "' /etc/hostname ::HOST.TXT && mdir -i '" +
                      st_path + "' :: | grep -q HOST"),
                  0)
            << "mtools cannot use the image";
    }
}

}  // namespace
