// The MSA codec: packing rules of the encoder, the decoder's failures, and
// decode(encode(x)) == x over the floppy layouts the system meets.
#include <gtest/gtest.h>

#include <algorithm>

#include "fat/bytes.h"
#include "image/msa.h"
#include "image_fixtures.h"

using namespace image_test;

namespace {

// Checks the MSA packer and unpacker against hand-written records and against each other. The
// codec works on the shared global test_image, so the fixture resets it before and after a test.
// encode() puts a sector image and a layout there and packs it, while decode() unpacks a file and
// leaves the layout and size there for the tests to read. A file is a ten-byte header followed by
// one record per track and side; msa_header() and add_record() build such files by hand, broken
// ones included. In both directions an empty result means failure.
struct MsaCodec : ::testing::Test {
    void SetUp() override { reset_image(); }
    void TearDown() override { reset_image(); }
};

// Encode `image` held with the given layout; the MSA file bytes.
Bytes encode(const Bytes& image, uint32_t sectors, uint32_t sides, int32_t tracks) {
    hold_in_memory(image, kind_msa);
    test_image.sectors_per_track = sectors;
    test_image.sides = sides;
    test_image.tracks = tracks;
    const Bytes file = msa_encode(test_image);
    // An empty result is the encoder's refusal and leaves no size to compare. After a success
    // test_image.size holds the length of the packed file, not that of the sectors.
    if (!file.empty()) {
        EXPECT_EQ(int64_t(file.size()), test_image.size);
    }
    return file;
}

// Decode an MSA file; the sector image, or nullopt-like empty with ok false.
Bytes decode(const Bytes& file, bool* ok) {
    Bytes image = msa_decode(test_image, file.data(), int64_t(file.size()));
    *ok = !image.empty();
    if (*ok) {
        EXPECT_EQ(int64_t(image.size()), test_image.size);
    }
    return image;
}

// Record bytes (length word and data) of a one-track, one-side image of 9 sectors.
Bytes encode_one_track(const Bytes& track) {
    const Bytes file = encode(track, 9, 1, 1);
    if (file.size() < 10) return {};
    return Bytes(file.begin() + 10, file.end());
}

// Bytes 1..200 repeating: no two neighbours equal and no 0xE5.
Bytes distinct_bytes(size_t n) {
    Bytes b(n);
    // The wrap from 200 back to 1 still puts two different values side by side, and 0xE5 is 229,
    // out of this range.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(1 + i % 200);
    return b;
}

// The header of an MSA file for a layout.
Bytes msa_header(uint16_t sectors, uint16_t sides_minus_1, uint16_t first, uint16_t last) {
    Bytes h(10);
    h[0] = 0x0E;
    h[1] = 0x0F;
    st_be16(h.data() + 2, sectors);
    st_be16(h.data() + 4, sides_minus_1);
    st_be16(h.data() + 6, first);
    st_be16(h.data() + 8, last);
    return h;
}

// Append a record: the length word and the data bytes.
void add_record(Bytes& file, uint16_t length, const Bytes& data) {
    // The length word is taken from the caller and not from data.size(), so a test can write a
    // record that promises more bytes than follow. The offset is noted before the resize that
    // makes room for the word.
    const size_t at = file.size();
    file.resize(at + 2);
    st_be16(file.data() + at, length);
    file.insert(file.end(), data.begin(), data.end());
}

// 4608 bytes, or 0x1200, which is the count seen in the run of a whole track and the length word
// of a stored one.
constexpr size_t track9 = 9 * 512;

TEST_F(MsaCodec, HeaderWordsAreBigEndianLayout) {
    const Bytes file = encode(Bytes(size_t(82) * 2 * 11 * 512, 0), 11, 2, 82);
    ASSERT_GE(file.size(), 10u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 10), msa_header(11, 1, 0, 81));
    EXPECT_EQ(test_image.size, int64_t(file.size()));
}

TEST_F(MsaCodec, PackingRules) {
    struct Case {
        const char* what;
        Bytes track;
        Bytes record;  // expected length word and data
    };
    std::vector<Case> cases;
    // A run takes four bytes: the marker 0xE5, the value and a big-endian count. Here the count is
    // 0x1200, the whole track, and the length word is 4.
    cases.push_back({"zero track is one run", Bytes(track9, 0), {0x00, 0x04, 0xE5, 0x00, 0x12, 0x00}});
    {
        Bytes t(track9, 0x11);
        // A literal 0xE5 would read as the start of a run, so even one is written as a run. The
        // counts are 0x64 = 100 bytes before it, 1, and 0x119B = 4507 after it, together 4608;
        // three runs make the length 12.
        t[100] = 0xE5;
        cases.push_back({"a single 0xE5 is a run of one",
                         t,
                         {0x00, 0x0C, 0xE5, 0x11, 0x00, 0x64, 0xE5, 0xE5, 0x00, 0x01, 0xE5, 0x11, 0x11, 0x9B}});
    }
    {
        Bytes t(track9, 0x00);
        // Three literals cost less than a four-byte run. The zeros that follow number 4605 =
        // 0x11FD, and 3 + 4 gives the length 7.
        t[0] = t[1] = t[2] = 0x41;
        cases.push_back({"three equal bytes are literals", t, {0x00, 0x07, 0x41, 0x41, 0x41, 0xE5, 0x00, 0x11, 0xFD}});
        t[3] = 0x41;
        cases.push_back({"four equal bytes are a run", t, {0x00, 0x08, 0xE5, 0x41, 0x00, 0x04, 0xE5, 0x00, 0x11, 0xFC}});
    }
    {
        Bytes t(track9, 0xE5);
        cases.push_back({"0xE5 runs like any other byte", t, {0x00, 0x04, 0xE5, 0xE5, 0x12, 0x00}});
    }
    {
        // T - 5 literals and a run of 5: packs to T - 1, just below T.
        Bytes t = distinct_bytes(track9 - 5);
        t.resize(track9, 0);
        Bytes rec(t.begin(), t.begin() + (track9 - 5));
        // Two placeholder bytes in front of the literals, filled with the length word on the next
        // line: 4603 literals and a four-byte run are 4607.
        rec.insert(rec.begin(), 2, 0);
        st_be16(rec.data(), uint16_t(track9 - 1));
        for (uint8_t b : {0xE5, 0x00, 0x00, 0x05}) rec.push_back(b);
        cases.push_back({"a record of T - 1 bytes stays packed", t, rec});
    }
    // The stored form: a length word equal to the track size, then the track unchanged, with any
    // 0xE5 in it as plain data.
    auto stored = [](const Bytes& t) {
        Bytes rec(2 + t.size());
        st_be16(rec.data(), uint16_t(track9));
        std::copy(t.begin(), t.end(), rec.begin() + 2);
        return rec;
    };
    {
        const Bytes t = distinct_bytes(track9);
        cases.push_back({"bytes that never repeat are stored", t, stored(t)});
    }
    {
        // 4604 literals and a four-byte run come to exactly 4608. A length word of that value
        // marks a stored record, so a packed one must stay below it.
        Bytes t = distinct_bytes(track9 - 4);
        t.resize(track9, 0);
        cases.push_back({"a run that would reach T is stored", t, stored(t)});
    }
    {
        Bytes t = distinct_bytes(track9);
        t[track9 - 1] = 0xE5;
        cases.push_back({"a final 0xE5 that no longer fits is stored", t, stored(t)});
    }
    {
        Bytes t = distinct_bytes(track9);
        t[track9 / 2] = 0xE5;
        t[track9 / 2 + 1] = 0xE5;
        cases.push_back({"0xE5 in the middle of incompressible data is stored", t, stored(t)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode_one_track(c.track), c.record);
    }
}

TEST_F(MsaCodec, RecordsFollowTrackThenSide) {
    // Track t side h filled with the value 16 * t + h; each record is one run.
    Bytes image;
    for (int t = 0; t < 3; ++t)
        for (int h = 0; h < 2; ++h) image.insert(image.end(), track9, uint8_t(16 * t + h));
    const Bytes file = encode(image, 9, 2, 3);
    ASSERT_EQ(file.size(), 10u + 6 * 6);
    for (int r = 0; r < 6; ++r) {
        const uint8_t* rec = file.data() + 10 + r * 6;
        EXPECT_EQ(ld_be16(rec), 4);
        // rec[3] is the value byte, after the length word and the marker. Record 3, for example,
        // must be track 1 side 1 and hold 17.
        EXPECT_EQ(rec[3], uint8_t(16 * (r / 2) + r % 2)) << r;
    }
}

// Sector image with runs, 0xE5 bytes, short repeats and incompressible stretches.
Bytes mixed_image(size_t bytes, uint32_t seed) {
    Bytes b(bytes);
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x]() { return x = x * 1664525u + 1013904223u; };
    size_t i = 0;
    while (i < bytes) {
        const uint32_t r = next();
        // The kind of stretch comes from r % 6 and its length, 1 to 700, from the bits above the
        // lowest eight. Stretches ignore track borders, so a run can lie across two tracks.
        size_t len = 1 + (r >> 8) % 700;
        if (len > bytes - i) len = bytes - i;
        switch (r % 6) {
            case 0: std::fill_n(b.begin() + i, len, uint8_t(0)); break;
            case 1: std::fill_n(b.begin() + i, len, uint8_t(0xE5)); break;
            case 2: for (size_t k = 0; k < len; ++k) b[i + k] = uint8_t(next() >> 24); break;
            // k / 3 yields groups of up to three equal bytes, broken by a 0xE5 at every fifth
            // place: 0xE5 0 0 1 1 0xE5 2 2 2.
            case 3: for (size_t k = 0; k < len; ++k) b[i + k] = (k % 5 == 0) ? 0xE5 : uint8_t(k / 3); break;
            case 4: std::fill_n(b.begin() + i, len, uint8_t(next() >> 24)); break;
            default: for (size_t k = 0; k < len; ++k) b[i + k] = uint8_t(1 + k % 200); break;
        }
        i += len;
    }
    return b;
}

TEST_F(MsaCodec, DecodeOfEncodeGivesTheImageBack) {
    for (uint32_t sides = 1; sides <= 2; ++sides)
        for (uint32_t sectors = 8; sectors <= 21; ++sectors)
            for (int32_t tracks : {1, 80, 86}) {
                SCOPED_TRACE(::testing::Message() << tracks << " tracks, " << sides << " sides, " << sectors
                                                  << " sectors");
                // The seed differs for every layout: sectors advance it by 100, and sides plus
                // tracks stay below that. For 9 sectors, 2 sides and 80 tracks it is 982.
                const Bytes image = mixed_image(size_t(tracks) * sides * sectors * 512, sectors * 100 + sides + tracks);
                const Bytes file = encode(image, sectors, sides, tracks);
                ASSERT_FALSE(file.empty());
                // Clears the layout that encode() put in place, so the values checked below must
                // come from the file's header.
                reset_image();
                bool ok = false;
                const Bytes back = decode(file, &ok);
                ASSERT_TRUE(ok);
                EXPECT_TRUE(back == image);
                EXPECT_EQ(test_image.sectors_per_track, sectors);
                EXPECT_EQ(test_image.sides, sides);
                EXPECT_EQ(test_image.tracks, tracks);
                EXPECT_EQ(test_image.size, int64_t(image.size()));
            }
}

TEST_F(MsaCodec, EncoderRefusesLayoutsItCannotWrite) {
    const Bytes image(track9 * 2, 0);
    EXPECT_TRUE(encode(image, 0, 1, 2).empty());
    EXPECT_TRUE(encode(image, 9, 0, 2).empty());
    EXPECT_TRUE(encode(image, 9, 1, 0).empty());
    // A track of 128 sectors is 65536 bytes, one more than a 16-bit length word can state.
    EXPECT_TRUE(encode(image, 128, 1, 1).empty());
    EXPECT_TRUE(encode(image, 9, 1, 3).empty()) << "layout larger than the buffer";
    EXPECT_FALSE(encode(image, 9, 1, 2).empty());
}

TEST_F(MsaCodec, DecoderFailures) {
    const Bytes zero_run = {0xE5, 0x00, 0x12, 0x00};
    struct Case {
        const char* what;
        Bytes file;
        bool decodes;
    };
    std::vector<Case> cases;
    auto two_tracks = [&]() {
        Bytes f = msa_header(9, 0, 0, 1);
        add_record(f, 4, zero_run);
        add_record(f, 4, zero_run);
        return f;
    };
    cases.push_back({"two packed records", two_tracks(), true});
    {
        Bytes f = msa_header(9, 0, 1, 1);
        add_record(f, 4, zero_run);
        cases.push_back({"first track word 1", f, false});
    }
    {
        const Bytes f = two_tracks();
        cases.push_back({"header cut short", Bytes(f.begin(), f.begin() + 9), false});
        cases.push_back({"cut inside the second record's run", Bytes(f.begin(), f.end() - 1), false});
        cases.push_back({"cut inside the second length word", Bytes(f.begin(), f.end() - 5), false});
        cases.push_back({"cut before the second length word", Bytes(f.begin(), f.end() - 6), false});
    }
    {
        Bytes f = msa_header(9, 0, 0, 1);
        add_record(f, uint16_t(track9), Bytes(track9, 7));
        add_record(f, uint16_t(track9), Bytes(track9, 8));
        cases.push_back({"two stored records", f, true});
        cases.push_back({"stored record cut short", Bytes(f.begin(), f.end() - 1), false});
        f.push_back(0x99);
        cases.push_back({"bytes after the last record are ignored", f, true});
    }
    {
        Bytes f = msa_header(9, 0, 0, 1);
        add_record(f, 3, {1, 2, 3});
        cases.push_back({"literals cut short", f, false});
        Bytes g = msa_header(9, 0, 0, 0);
        // The length word promises six bytes but five follow, so the file ends between the two
        // bytes of the run's count.
        add_record(g, 6, {1, 2, 0xE5, 0x00, 0x00});
        cases.push_back({"run opener cut short", g, false});
    }
    {
        // The first record decodes to both tracks, so the second has no room.
        Bytes f = msa_header(9, 0, 0, 1);
        // 0x2400 is 9216, twice the 4608 bytes of a track.
        add_record(f, 4, {0xE5, 0x00, 0x24, 0x00});
        Bytes literal = f, stored = f, run = f, empty = f;
        add_record(literal, 1, {0x41});
        cases.push_back({"literal beyond the output", literal, false});
        add_record(stored, uint16_t(track9), Bytes(track9, 1));
        cases.push_back({"stored track beyond the output", stored, false});
        add_record(run, 4, {0xE5, 0x41, 0x00, 0x01});
        cases.push_back({"run opener beyond the output", run, false});
        add_record(empty, 0, {});
        cases.push_back({"empty record at the end of the output", empty, true});
    }
    {
        Bytes f = msa_header(9, 0, 0, 1);
        // The run of 65535 stops at the end of the output. This header asks for two records and
        // one is there; the next case asks for one, which the shortened run completes.
        add_record(f, 4, {0xE5, 0x00, 0xFF, 0xFF});
        cases.push_back({"run longer than the output is cut short", f, false});
        Bytes g = msa_header(9, 0, 0, 0);
        add_record(g, 4, {0xE5, 0x00, 0xFF, 0xFF});
        cases.push_back({"run longer than the output of the last record", g, true});
    }
    for (const uint16_t sectors : {uint16_t(0), uint16_t(128)}) {
        Bytes f = msa_header(sectors, 0, 0, 0);
        add_record(f, 4, zero_run);
        cases.push_back({"sectors per track outside 1..127", f, false});
    }
    {
        Bytes f = msa_header(9, 2, 0, 0);
        add_record(f, 4, zero_run);
        cases.push_back({"three sides", f, false});
        Bytes g = msa_header(9, 0, 0, 0xFFFF);
        cases.push_back({"65536 tracks", g, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_image();
        bool ok = false;
        decode(c.file, &ok);
        EXPECT_EQ(ok, c.decodes);
    }
}

TEST_F(MsaCodec, DecoderOutput) {
    // One packed record yielding a track and a half, then a short literal
    // record, then an empty record: the records lie back to back and the
    // part of the disk that nothing reaches stays zero.
    Bytes f = msa_header(9, 1, 0, 1);
    // 0x1B00 is 6912 bytes, one and a half tracks; the header's two tracks and two sides call for
    // four records in all.
    add_record(f, 4, {0xE5, 0x33, 0x1B, 0x00});
    add_record(f, 3, {0x01, 0x02, 0x03});
    add_record(f, 0, {});
    add_record(f, 0, {});
    bool ok = false;
    const Bytes image = decode(f, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(image.size(), 4 * track9);
    Bytes expected(4 * track9, 0);
    std::fill_n(expected.begin(), 0x1B00, uint8_t(0x33));
    expected[0x1B00] = 1;
    expected[0x1B01] = 2;
    expected[0x1B02] = 3;
    EXPECT_TRUE(image == expected);
}

TEST_F(MsaCodec, LayoutIsSetOnceTheFirstTrackWordPassed) {
    test_image.sectors_per_track = 5;
    Bytes bad_first = msa_header(11, 1, 1, 81);
    bool ok = true;
    decode(bad_first, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(test_image.sectors_per_track, 5u);

    // A header with no records: decoding fails, but the layout is already in place by then.
    Bytes truncated = msa_header(11, 1, 0, 81);
    decode(truncated, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(test_image.sectors_per_track, 11u);
    EXPECT_EQ(test_image.sides, 2u);
    EXPECT_EQ(test_image.tracks, 82);
}

}  // namespace
