// STX (Pasti) images through the exports: recognised by content, listed and
// read as the floppy they record, a sector with a CRC error failing its file
// with 18, and never changed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "floppy_builder.h"
#include "harness.h"
#include "plugin/describe_record.h"

namespace {

// The seconds are even because a FAT time stamp counts in steps of two seconds.
const uint32_t when = fat_stamp(2023, 7, 1, 10, 20, 30);

// Appends low byte first, the order of every multi-byte field written here: 6250 (0x186A) goes out
// as 6A 18.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Low word first, so that together with put16 all four bytes come out little-endian.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}

// An STX recording of a floppy: every track a plain record, but those
// holding a sector of `crc_errors` (logical sector numbers), which get a
// descriptor per sector, that one marked with a CRC error.
std::vector<uint8_t> stx_of(const Floppy& f, const std::set<uint32_t>& crc_errors = {}) {
    const FloppyGeometry& g = f.geometry;
    // The file header is 16 bytes, and the track records follow it directly. The boot sector test
    // counts on that size.
    std::vector<uint8_t> out = {'R', 'S', 'Y', 0};
    put16(out, 3);
    put16(out, 1);
    put16(out, 0);
    out.push_back(uint8_t(g.tracks * g.sides));
    out.push_back(2);
    put32(out, 0);
    for (uint32_t track = 0; track < g.tracks; ++track)
        for (uint32_t side = 0; side < g.sides; ++side) {
            // Logical sectors run through side 0 and then side 1 of a track before the next track.
            // With 2 sides of 9 sectors, track 1 side 0 starts at (1 * 2 + 0) * 9 = 18.
            const uint32_t first = (track * g.sides + side) * g.sectors_per_track;
            // One marked sector is enough to give the whole track descriptors, since the record's
            // flags and layout hold for all of its sectors.
            bool described = false;
            for (uint32_t n = 0; n < g.sectors_per_track; ++n) described |= crc_errors.count(first + n) > 0;
            std::vector<uint8_t> body;
            // For a plain track the condition fails at once and the body is sector data alone.
            // Otherwise each sector gets 16 bytes, and all descriptors come before the first data
            // byte.
            for (uint32_t n = 0; described && n < g.sectors_per_track; ++n) {
                // The offset counts from the start of the sector data, not from the descriptors:
                // sector index 2 is at 1024.
                put32(body, n * 512);
                put32(body, 0);
                body.push_back(uint8_t(track));
                body.push_back(uint8_t(side));
                // Sector numbers on the disk start at 1, while n starts at 0.
                body.push_back(uint8_t(n + 1));
                // The size code 2 stands for 128 << 2 = 512 bytes.
                body.push_back(2);
                put16(body, 0);
                body.push_back(crc_errors.count(first + n) ? 0x08 : 0);
                body.push_back(0);
            }
            // The sector data is copied intact even for a marked sector, so only the flag in its
            // descriptor makes it unreadable.
            const uint8_t* data = f.bytes.data() + size_t(first) * 512;
            body.insert(body.end(), data, data + size_t(g.sectors_per_track) * 512);
            // The record's length includes its own 16-byte header: 9 plain sectors give 16 + 4608
            // = 4624, and with descriptors 16 + 144 + 4608 = 4768.
            put32(out, uint32_t(16 + body.size()));
            put32(out, 0);
            put16(out, g.sectors_per_track);
            put16(out, described ? 0x21 : 0);
            put16(out, 6250);
            // The side goes into bit 7 above the track number: track 5 on side 1 is 0x85.
            out.push_back(uint8_t(track | (side << 7)));
            out.push_back(0);
            out.insert(out.end(), body.begin(), body.end());
        }
    return out;
}

// KEEP.BIN (2000 bytes) and HURT.BIN (3000 bytes), back to back.
Floppy two_files() {
    Floppy f = floppy_blank();
    EXPECT_TRUE(floppy_add_file(&f, "", "KEEP.BIN", pattern_bytes(2000, 1), when));
    EXPECT_TRUE(floppy_add_file(&f, "", "HURT.BIN", pattern_bytes(3000, 2), when));
    return f;
}

// The logical sector of HURT.BIN's second cluster.
uint32_t hurt_sector(const Floppy& f) {
    // Data clusters are numbered from 2 and hold 1024 bytes here. KEEP.BIN takes (2000 + 1023) /
    // 1024 = 2 of them, so HURT.BIN starts at cluster 4 and its second is 5. This depends on the
    // sizes and the order in two_files.
    const uint16_t first = uint16_t(2 + (2000 + 1023) / 1024);
    return uint32_t(floppy_cluster_offset(f, uint16_t(first + 1)) / 512);
}

// Extract `path` (host form) of the image to `out`; ProcessFile's result.
int32_t extract_one(const std::string& image, const std::string& path, const std::string& out) {
    Opened o = open_image(image, 1);
    if (!o.handle) return o.open_result;
    HeaderData h{};
    // Stays -1 when no listed name matches, which tells a missing entry from a ProcessFile result.
    int32_t r = -1;
    while (api().ReadHeader(o.handle, &h) == 0) {
        const bool wanted = path == h.file_name;
        std::vector<char> name = text(out);
        // Each header read is followed by one ProcessFile call, with 0 to skip the entry and 2 to
        // extract it. The walk goes on after the wanted file, even if that one failed.
        const int32_t got = api().ProcessFile(o.handle, wanted ? 2 : 0, nullptr, wanted ? name.data() : nullptr);
        if (wanted) r = got;
    }
    api().CloseArchive(o.handle);
    return r;
}

// The files in the folder of `path`.
std::set<std::string> folder_files(const std::string& path) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(Stx, RecognisedByContentWhateverTheName) {
    const std::vector<uint8_t> stx = stx_of(two_files());
    std::vector<uint8_t> no_boot = stx;
    // Skips the 16-byte file header and the 16-byte track header. This fits only because no sector
    // is marked, so the first record has no descriptors before its data.
    std::memset(no_boot.data() + 16 + 16, 0, 512);  // the boot sector of the first record
    for (const char* name : {"disk.stx", "DISK.STX", "disk.img", "disk"}) {
        std::string path = scratch_path(std::string("recognised/") + name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(write_file(path, stx));
        EXPECT_EQ(api().CanYouHandleThisFile(text(path).data()), 1) << name;
        EXPECT_EQ(list_image(path).size(), 2u) << name;
        // The same path is written again, so only the content can account for the changed answer.
        ASSERT_TRUE(write_file(path, no_boot));
        EXPECT_EQ(api().CanYouHandleThisFile(text(path).data()), 0) << name << " without a boot sector";
        EXPECT_EQ(open_image(path).open_result, 13) << name;
    }
}

TEST(Stx, ListsAsTheFloppyAndACrcErrorFailsOnlyItsFile) {
    Floppy f = two_files();
    std::string raw = scratch_path("two.st"), stx = scratch_path("two.stx");
    ASSERT_TRUE(floppy_save_raw(f, raw));
    ASSERT_TRUE(write_file(stx, stx_of(f, {hurt_sector(f)})));
    std::vector<Listed> want = list_image(raw), got = list_image(stx);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].size, want[i].size);
        EXPECT_EQ(got[i].time, want[i].time);
        EXPECT_EQ(got[i].attributes, want[i].attributes);
    }
    // KEEP.BIN comes out whole from the same image, so the error is tied to the file that owns the
    // sector and not to the disk.
    const std::string keep = scratch_path("KEEP.BIN"), hurt = scratch_path("HURT.BIN");
    EXPECT_EQ(extract_one(stx, "KEEP.BIN", keep), 0);
    EXPECT_EQ(read_file(keep), pattern_bytes(2000, 1));
    EXPECT_EQ(extract_one(stx, "HURT.BIN", hurt), 18);
    EXPECT_FALSE(file_exists(hurt)) << "a file that could not be read is not left behind";
    EXPECT_EQ(extract_one(raw, "HURT.BIN", hurt), 0) << "the same file reads from the floppy";
}

TEST(Stx, AddingAndDeletingGive24AndWriteNothing) {
    const std::vector<uint8_t> stx = stx_of(two_files());
    // The image has a folder of its own, so that folder_files sees nothing but the image and
    // whatever an export might leave beside it.
    const std::string image = scratch_path("ro/disk.stx");
    std::filesystem::create_directories(std::filesystem::path(image).parent_path());
    ASSERT_TRUE(write_file(scratch_path("NEW.TXT"), pattern_bytes(100)));
    struct Case {
        const char* what;
        std::function<int32_t()> call;
    } cases[] = {
        {"add", [&] { return pack_files(image, nullptr, scratch_path(""), {"NEW.TXT"}); }},
        {"add and move", [&] { return pack_files(image, nullptr, scratch_path(""), {"NEW.TXT"}, 1); }},
        {"delete", [&] { return delete_files(image, {"KEEP.BIN"}); }},
        {"delete everything", [&] { return delete_files(image, {"*.*"}); }},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, so that a change made by one could not carry over into the
        // next.
        ASSERT_TRUE(write_file(image, stx));
        EXPECT_EQ(c.call(), 24) << c.what;
        EXPECT_EQ(read_file(image), stx) << c.what;
        EXPECT_EQ(folder_files(image), std::set<std::string>{"disk.stx"}) << c.what << ": no temporary file";
        // This matters most for the move, where the source may go only once it has been packed.
        EXPECT_TRUE(file_exists(scratch_path("NEW.TXT"))) << c.what;
    }
}

// TarnwickDescribe: the counts of version 2, and a caller of version 1's
// record size gets that record and not a byte more.
TEST(Stx, DescribeCountsAndKeepsToTheCallersRecord) {
    ASSERT_NE(api().Describe, nullptr);
    Floppy f = two_files();
    const std::string image = scratch_path("described.stx");
    ASSERT_TRUE(write_file(image, stx_of(f, {hurt_sector(f)})));
    std::vector<char> name = text(image);
    DescribeRecord r{};
    // The caller states its record size before the call, and Describe goes by it.
    r.struct_size = sizeof r;
    ASSERT_EQ(api().Describe(name.data(), &r), 0);
    EXPECT_GE(r.version, 2u);
    EXPECT_EQ(r.container, uint32_t(describe_stx));
    EXPECT_EQ(r.tracks, 80u);
    EXPECT_EQ(r.track_records, 160u);
    // One marked sector gives exactly one track with descriptors, hence one protected track and
    // one unreadable sector among 160 records.
    EXPECT_EQ(r.protected_tracks, 1u);
    EXPECT_EQ(r.unreadable_sectors, 1u);
    EXPECT_EQ(r.volumes[0].fat_bits, 12);

    // The buffer is larger than even the current record and filled with 0xA5, so a write past the
    // version 1 size shows up as a changed byte.
    std::vector<uint8_t> old(sizeof(DescribeRecord) + 8, 0xA5);
    const uint32_t v1 = describe_record_v1_bytes;
    // The size goes into the first four bytes, where struct_size is read from.
    std::memcpy(old.data(), &v1, 4);
    ASSERT_EQ(api().Describe(name.data(), reinterpret_cast<DescribeRecord*>(old.data())), 0);
    for (size_t i = v1; i < old.size(); ++i) ASSERT_EQ(old[i], 0xA5) << "byte " << i << " past the caller's record";
    uint32_t container = 0;
    std::memcpy(&container, old.data() + 8, 4);
    EXPECT_EQ(container, uint32_t(describe_stx));
    DescribeRecord too_short{};
    // Four bytes less than the version 1 record is below the smallest size accepted, and the
    // answer is 24.
    too_short.struct_size = v1 - 4;
    EXPECT_EQ(api().Describe(name.data(), &too_short), 24);
}
