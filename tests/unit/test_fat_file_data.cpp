// File data: reading and writing through a handle, with whole sectors moved
// straight (and back-to-back sectors in one transfer), partial pieces through
// the buffer, chain ends and damaged chains, growing chains, a full volume,
// failures part way, and files checked against mtools and fsck.fat.
#include <gtest/gtest.h>

#include "tests/case_names.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/file.h"
#include "fat/file_data.h"
#include "fat_fixtures.h"
#include "platform/fault.h"

using namespace fat_test;

namespace {

// Bytes that differ from position to position (and from file to file by `seed`).
Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return b;
}

// A floppy holding the file DATA.BIN of `size` bytes in the clusters of
// `chain` (ended with 0xFFF unless `open_end`), its contents the pattern with
// seed 1 laid out cluster by cluster.
Floppy with_file(uint32_t size, const std::vector<uint32_t>& chain, bool open_end = false) {
    Floppy f;
    f.put(Floppy::root_at, 0, "DATA    BIN", 0, chain.empty() ? 0 : chain[0], size);
    const Bytes data = pattern(chain.size() * 1024, 1);
    for (size_t i = 0; i < chain.size(); ++i) {
        std::memcpy(f.img.data() + Floppy::cluster_sector(chain[i]) * 512, data.data() + i * 1024, 1024);
        if (i + 1 < chain.size()) f.fat(chain[i], chain[i + 1]);
    }
    if (!chain.empty() && !open_end) f.fat(chain.back(), 0xFFF);
    return f;
}

// Open DATA.BIN for reading.
FileHandle open_data(Volume* v, uint8_t* buf) {
    FileHandle fh;
    EXPECT_EQ(file_lookup(v, "DATA.BIN", buf, &fh), 0);
    return fh;
}

struct ReadCase {
    const char* what;
    uint32_t size;
    std::vector<uint32_t> chain;
    uint32_t position, wanted;
    int32_t result;
    uint32_t delivered;
    uint32_t cluster_after;  // current_cluster afterwards
};

const ReadCase read_cases[] = {
    {"nothing wanted", 3000, {5, 6, 7}, 0, 0, 0, 0, 5},
    {"position at the end", 3000, {5, 6, 7}, 3000, 100, 0, 0, 7},
    {"more wanted than the file holds", 700, {5}, 0, 5000, 0, 700, 5},
    {"700 bytes: one whole sector and a piece", 700, {5}, 0, 700, 0, 700, 5},
    {"exactly one cluster: current holds the end mark", 1024, {5}, 0, 1024, 0, 1024, 0xFFF},
    {"contiguous clusters in one run", 4096, {5, 6, 7, 8}, 0, 4096, 0, 4096, 0xFFF},
    {"fragmented chain", 5000, {9, 3, 4, 20, 21}, 0, 5000, 0, 5000, 21},
    {"backwards chain", 3072, {12, 11, 10}, 0, 3072, 0, 3072, 0xFFF},
    {"from the middle of a sector", 3000, {5, 6, 20}, 300, 2000, 0, 2000, 20},
    {"from a cluster's end", 3000, {5, 6, 20}, 1024, 1500, 0, 1500, 20},
    {"chain shorter than the size", 3000, {5, 6}, 0, 3000, 1, 2048, 0xFFF},
    {"first cluster 0 with a size", 3000, {}, 0, 3000, 1, 0, 0},
};

class FileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FileRead, DeliversTheChainsBytes) {
    ImageGuard guard;
    const ReadCase& c = GetParam();
    Floppy f = with_file(c.size, c.chain);
    Volume v = f.hold();
    const Bytes before = image_bytes();
    uint8_t buf[512];
    FileHandle fh = open_data(&v, buf);
    // move to the position as a read from 0 would leave the handle
    if (c.position > 0) {
        Bytes skip(c.position + 512);
        uint32_t got = 0;
        ASSERT_EQ(file_read(&fh, buf, skip.data(), &got, c.position), 0);
    }
    Bytes out(c.wanted + 1024, 0xCC);
    uint32_t got = 77;
    EXPECT_EQ(file_read(&fh, buf, out.data(), &got, c.wanted), c.result) << c.what;
    EXPECT_EQ(got, c.delivered) << c.what;
    EXPECT_EQ(fh.position, c.position + c.delivered) << c.what;
    EXPECT_EQ(fh.current_cluster, c.cluster_after) << c.what;
    const Bytes data = pattern(c.chain.size() * 1024, 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, data.begin() + c.position)) << c.what;
    EXPECT_EQ(out[got], 0xCC) << c.what;  // nothing beyond what was delivered
    EXPECT_EQ(image_bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileRead, ::testing::ValuesIn(read_cases),
                         fixtures::case_name(&ReadCase::what));

TEST(FileReadDamaged, LoopsAndFreeLinksEndTheRead) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> links;
        uint32_t delivered;
    };
    const Case cases[] = {
        {"loop", {{5, 6}, {6, 5}}, 0},          // bounded by the volume's clusters, then 1
        {"link to a free entry", {{5, 6}, {6, 0}}, 2048},
        {"link to 1", {{5, 1}}, 1024},
        {"link past the volume", {{5, 0xFF0}}, 1024},
    };
    for (const Case& c : cases) {
        ImageGuard guard;
        Floppy f = with_file(0x7FFFFFF0u, {5, 6}, true);
        for (auto [n, link] : c.links) f.fat(n, link);
        Volume v = f.hold();
        uint8_t buf[512];
        FileHandle fh = open_data(&v, buf);
        const uint32_t wanted = 2u * 1024 * 1024;
        Bytes out(wanted + 512);
        uint32_t got = 0;
        EXPECT_EQ(file_read(&fh, buf, out.data(), &got, wanted), 1) << c.what;
        if (c.delivered) {
            EXPECT_EQ(got, c.delivered) << c.what;
        }
        EXPECT_LE(got, 712u * 1024) << c.what;
    }
}

TEST(FileReadFailure, UnreadableSectorEndsWithItsResult) {
    ImageGuard guard;
    Floppy f = with_file(4096, {5, 6, 7, 8});
    Volume v = f.hold();
    test_image.size = (Floppy::cluster_sector(7) + 1) * 512;  // cluster 7's second sector is gone
    uint8_t buf[512];
    FileHandle fh = open_data(&v, buf);
    Bytes out(4096 + 512);
    uint32_t got = 0;
    EXPECT_EQ(file_read(&fh, buf, out.data(), &got, 4096), -1);
}

// Create NEW.BIN (or an entry of `kind` at `path`) on the held volume.
FileHandle create(Volume* v, uint8_t* buf, const char* path = "NEW.BIN", EntryKind kind = EntryKind::file) {
    FileHandle fh;
    EXPECT_EQ(file_create(v, path, kind, buf, &fh, 0), 0);
    return fh;
}

// Size bytes of the entry a handle names, as the held image has them.
uint32_t entry_size(const FileHandle& fh) {
    return ld_le32(test_image.buffer + fh.dir_sector * 512 + fh.dir_slot * 32 + 28);
}

// The clusters of a FAT12 chain on the held floppy, from `first` to its end mark.
std::vector<uint32_t> held_chain(uint32_t first) {
    std::vector<uint32_t> out;
    for (uint32_t n = first; n >= 2 && n < 0xFF8 && out.size() < 800; n = Floppy::held_fat(n)) out.push_back(n);
    return out;
}

// The bytes of a chain's clusters on the held image, `size` of them.
Bytes held_file(uint32_t first, uint32_t size) {
    Bytes out;
    for (uint32_t n : held_chain(first)) {
        const uint8_t* p = test_image.buffer + Floppy::cluster_sector(n) * 512;
        out.insert(out.end(), p, p + 1024);
    }
    out.resize(size);
    return out;
}

TEST(FileWrite, GrowsTheChainThroughTheLowestFreeClusters) {
    struct Case {
        const char* what;
        uint32_t length;
        std::vector<uint32_t> used;  // clusters in use besides the ones of the fixture
        std::vector<uint32_t> chain;
    };
    const Case cases[] = {
        {"one byte", 1, {}, {2}},
        {"one sector", 512, {}, {2}},
        {"one cluster exactly", 1024, {}, {2}},
        {"three clusters: two added in order", 3072, {}, {2, 3, 4}},
        {"sector and a piece", 700, {}, {2}},
        {"fragmented free space", 5000, {3, 4, 6, 9}, {2, 5, 7, 8, 10}},
        {"large contiguous file", 200000, {}, {}},
    };
    for (const Case& c : cases) {
        ImageGuard guard;
        Floppy f;
        for (uint32_t n : c.used) f.fat(n, 0xFFF);
        Volume v = f.hold();
        uint8_t buf[512];
        FileHandle fh = create(&v, buf);
        Bytes src = pattern(c.length, 3);
        src.resize(c.length + 512, 0);
        uint32_t count = 0;
        ASSERT_EQ(file_write(&fh, buf, src.data(), &count, c.length), 0) << c.what;
        EXPECT_EQ(count, c.length);
        EXPECT_EQ(fh.size, c.length);
        EXPECT_EQ(fh.position, c.length);
        EXPECT_EQ(entry_size(fh), c.length) << c.what;
        std::vector<uint32_t> chain = held_chain(fh.first_cluster);
        if (!c.chain.empty()) {
            EXPECT_EQ(chain, c.chain) << c.what;
        }
        EXPECT_EQ(chain.size(), (c.length + 1023) / 1024) << c.what;
        EXPECT_EQ(Floppy::held_fat(chain.back()), 0xFFFu);
        EXPECT_EQ(held_file(fh.first_cluster, c.length), Bytes(src.begin(), src.begin() + c.length)) << c.what;
        // the cluster just filled stays current at a cluster's end
        EXPECT_EQ(fh.current_cluster, chain.back()) << c.what;
        // read back through the handle path
        FileHandle rd;
        ASSERT_EQ(file_lookup(&v, "NEW.BIN", buf, &rd), 0);
        Bytes back(c.length + 512);
        uint32_t got = 0;
        EXPECT_EQ(file_read(&rd, buf, back.data(), &got, c.length), 0);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + got), Bytes(src.begin(), src.begin() + c.length));
    }
}

// The source holds exactly the bytes written (a vector of that size, so that
// AddressSanitizer sees any read past them); the sector's rest is zero.
TEST(FileWrite, LastPiecePastTheEndReadsNoMoreThanItsBytesAndPadsWithZeros) {
    ImageGuard guard;
    Floppy f;
    for (uint32_t s = 0; s < 1440 - Floppy::data_at; ++s) std::memset(f.img.data() + (Floppy::data_at + s) * 512, 0xEE, 512);
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh = create(&v, buf);
    const Bytes src(513, 0x41);
    uint32_t count = 0;
    ASSERT_EQ(file_write(&fh, buf, src.data(), &count, 513), 0);
    EXPECT_EQ(count, 513u);
    EXPECT_EQ(entry_size(fh), 513u);
    const uint8_t* sector = test_image.buffer + Floppy::cluster_sector(fh.first_cluster) * 512;
    EXPECT_TRUE(std::all_of(sector, sector + 513, [](uint8_t b) { return b == 0x41; }));
    EXPECT_TRUE(std::all_of(sector + 513, sector + 1024, [](uint8_t b) { return b == 0; }));
}

TEST(FileWrite, PiecesInsideTheFileKeepTheirNeighbours) {
    ImageGuard guard;
    Floppy f = with_file(3000, {5, 6, 7});
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh;
    ASSERT_EQ(file_lookup(&v, "DATA.BIN", buf, &fh, true), 0);  // an existing file, not replaced
    // skip 100 bytes by a read, as a stream position the write goes on from
    Bytes skip(1024);
    uint32_t got = 0;
    ASSERT_EQ(file_read(&fh, buf, skip.data(), &got, 100), 0);
    Bytes src = pattern(1000, 9);
    src.resize(1000 + 512, 0xAB);
    uint32_t count = 0;
    ASSERT_EQ(file_write(&fh, buf, src.data(), &count, 1000), 0);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(entry_size(fh), 3000u);
    Bytes expected = pattern(3 * 1024, 1);
    expected.resize(3000);
    std::copy(src.begin(), src.begin() + 1000, expected.begin() + 100);
    EXPECT_EQ(held_file(5, 3000), expected);
    EXPECT_EQ(held_chain(5), (std::vector<uint32_t>{5, 6, 7}));  // the existing chain is reused
}

TEST(FileWrite, ModesAndEmptyWrites) {
    ImageGuard guard;
    Floppy f = with_file(3000, {5, 6, 7});
    Volume v = f.hold();
    uint8_t buf[512];
    Bytes src(2048 + 512, 0x11);
    // a lookup handle cannot be written
    FileHandle ro = open_data(&v, buf);
    const Bytes before = image_bytes();
    uint32_t count = 55;
    EXPECT_EQ(file_write(&ro, buf, src.data(), &count, 100), -1);
    EXPECT_EQ(count, 55u);
    EXPECT_EQ(image_bytes(), before);
    // a new folder's cluster: the size bytes stay 0
    FileHandle dir = create(&v, buf, "NEWDIR", EntryKind::folder);
    ASSERT_EQ(file_write(&dir, buf, src.data(), &count, 1024), 0);
    EXPECT_EQ(entry_size(dir), 0u);
    EXPECT_EQ(dir.size, 1024u);
    // zero bytes still store the handle's size
    FileHandle fh = create(&v, buf);
    st_le32(test_image.buffer + fh.dir_sector * 512 + fh.dir_slot * 32 + 28, 1234);
    ASSERT_EQ(file_write(&fh, buf, src.data(), &count, 0), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(entry_size(fh), 0u);
}

TEST(FileWrite, SecondWriteAtAClustersEndGoesOnInTheNextCluster) {
    ImageGuard guard;
    Floppy f;
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh = create(&v, buf);
    Bytes a = pattern(1024 + 512, 4), b = pattern(10 + 512, 5);
    uint32_t count = 0;
    ASSERT_EQ(file_write(&fh, buf, a.data(), &count, 1024), 0);
    ASSERT_EQ(file_write(&fh, buf, b.data(), &count, 10), 0);
    EXPECT_EQ(entry_size(fh), 1034u);
    Bytes expected(a.begin(), a.begin() + 1024);
    expected.insert(expected.end(), b.begin(), b.begin() + 10);
    EXPECT_EQ(held_file(fh.first_cluster, 1034), expected);
}

TEST(FileWrite, FullVolumeStopsAtOnceAndLeavesTheSizeBytes) {
    ImageGuard guard;
    Floppy f;
    for (uint32_t n = 4; n < 713; ++n) f.fat(n, 0xFFF);  // only 2 and 3 free
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh = create(&v, buf);
    Bytes src = pattern(5000, 6);
    uint32_t count = 0;
    EXPECT_EQ(file_write(&fh, buf, src.data(), &count, 5000), fat_full);
    EXPECT_EQ(count, 2048u);
    EXPECT_EQ(fh.size, 2048u);
    EXPECT_EQ(entry_size(fh), 0u);
    EXPECT_EQ(held_chain(fh.first_cluster), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(held_file(2, 2048), Bytes(src.begin(), src.begin() + 2048));
}

TEST(FileWrite, FailureInsideARunEndsWhereASectorBySectorWriteEnds) {
    ImageGuard guard;
    Floppy f;
    for (uint32_t n = 2; n < 7; ++n) f.fat(n, 0xFFF);  // the new file starts at cluster 7
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh = create(&v, buf);
    ASSERT_EQ(fh.first_cluster, 7u);
    // the image ends inside cluster 9: its second sector (33) is gone
    test_image.size = 33 * 512;
    Bytes src = pattern(4096 + 512, 8);
    uint32_t count = 0;
    EXPECT_EQ(file_write(&fh, buf, src.data(), &count, 4096), -1);
    // sectors 28 to 32 written, 33 failed, and as after every piece that
    // ends a cluster with bytes left, the chain was still lengthened
    EXPECT_EQ(count, 3072u);
    EXPECT_EQ(entry_size(fh), 3072u);
    EXPECT_EQ(held_chain(7), (std::vector<uint32_t>{7, 8, 9, 10}));
    EXPECT_EQ(Floppy::held_fat(11), 0u);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 5 * 512, test_image.buffer + 28 * 512));
}

TEST(FileWrite, ReadOnlyImageFailsEveryWrite) {
    ImageGuard guard;
    Floppy f;
    Volume v = f.hold();
    uint8_t buf[512];
    FileHandle fh = create(&v, buf);
    test_image.read_only = 1;
    const Bytes before = image_bytes();
    Bytes src(5000 + 512, 1);
    uint32_t count = 0;
    EXPECT_EQ(file_write(&fh, buf, src.data(), &count, 5000), -1);
    EXPECT_EQ(image_bytes(), before);
}

// A FAT32-width volume of one-sector clusters: FATs of 4 sectors at 1 and 5,
// root folder chain at cluster 9 (= root_start), cluster n at sector n.
struct Fat32Disk {
    Volume v = volume_on_image();
    Fat32Disk() {
        v.fat_type = fat32;
        v.cluster_sectors = 1;
        v.fat_sectors = 4;
        v.cluster_count = 300;
        v.fat_start = 1;
        v.root_start = 9;
        v.root_cluster = 9;  // the old rule: the root cluster is the number root_start
        v.data_start = 2;
        v.free_hint = 2;
        Bytes img(310 * 512, 0);
        for (uint32_t n = 0; n < 10; ++n) st_le32(img.data() + 512 + 4 * n, 0x0FFFFFFF);
        st_le32(img.data() + 512 + 4 * 12, 0xF0000000);  // a free cluster with high bits set
        hold_floppy(img);
    }
    uint32_t fat(uint32_t n) const { return ld_le32(test_image.buffer + 512 + 4 * n); }
};

TEST(FileWriteFat32, EndMarksOfCreatedAndAddedClusters) {
    ImageGuard guard;
    Fat32Disk d;
    uint8_t buf[512];
    FileHandle fh;
    ASSERT_EQ(file_create(&d.v, "A.BIN", EntryKind::file, buf, &fh, 0), 0);
    EXPECT_EQ(fh.first_cluster, 10u);
    EXPECT_EQ(d.fat(10), 0x0FFFFFFFu);
    Bytes src = pattern(1536 + 512, 2);
    uint32_t count = 0;
    ASSERT_EQ(file_write(&fh, buf, src.data(), &count, 1536), 0);
    EXPECT_EQ(d.fat(10), 11u);
    EXPECT_EQ(d.fat(11), 12u);
    EXPECT_EQ(d.fat(12), 0xFFFFFFF8u);  // high bits kept, grown chains end in 0x0FFFFFF8
    FileHandle rd;
    ASSERT_EQ(file_lookup(&d.v, "A.BIN", buf, &rd), 0);
    Bytes back(2048);
    uint32_t got = 0;
    ASSERT_EQ(file_read(&rd, buf, back.data(), &got, 1536), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 1536), Bytes(src.begin(), src.begin() + 1536));
}

TEST(FileWriteHardDisk, BackToBackSectorsGoInOneTransfer) {
    ImageGuard guard;
    TempDir dir;
    const std::string img = dir.file("p.img");
    ASSERT_EQ(image_test::run("mkfs.fat -A -C " + img + " 32768 >/dev/null"), 0);
    const std::string pristine = fsck_findings(img);
    ASSERT_TRUE(hold_hard_disk(img));
    Volume v{};
    uint8_t buf[512];
    ASSERT_EQ(mount_held(buf, &v), 0);
    ASSERT_EQ(v.fat_type, fat16);
    ASSERT_EQ(v.cluster_sectors, 4);
    FileHandle fh;
    ASSERT_EQ(file_create(&v, "BIG.DAT", EntryKind::file, buf, &fh, 0), 0);
    const uint32_t length = 32 * 2048;  // 32 clusters, all free and in a row
    Bytes src = pattern(length + 512, 12);
    uint32_t count = 0;
    pf_fault_after(0, pf_fault_any);  // count the file writes from here
    ASSERT_EQ(file_write(&fh, buf, src.data(), &count, length), 0);
    // a hard disk holds the call's writes back until they are committed
    ASSERT_EQ(volume_commit(&v), fat_ok);
    // then each piece goes in one transfer: the data, the 31 clusters added
    // (two entries each) in the first FAT and in the second, and the
    // directory sector; a flush to the disk between the two FATs, before the
    // directory and after it
    EXPECT_EQ(pf_fault_ops(), 4 + 3);
    // writing the file again over its existing chain: the data in one
    // transfer and the directory sector, no FAT write at all
    FileHandle again;
    ASSERT_EQ(file_lookup(&v, "BIG.DAT", buf, &again, true), 0);
    src = pattern(length + 512, 13);
    pf_fault_after(0, pf_fault_any);
    ASSERT_EQ(file_write(&again, buf, src.data(), &count, length), 0);
    ASSERT_EQ(volume_commit(&v), fat_ok);
    EXPECT_EQ(pf_fault_ops(), 2 * 2);
    image_test::reset_image();
    EXPECT_TRUE(capture("mtype -i " + img + " ::BIG.DAT") == std::string(src.begin(), src.begin() + length));
    EXPECT_EQ(fsck_findings(img), pristine);
}

// Make a folder the way the adding code does: entry with mode 6, then its
// first cluster written with "." and ".." through the handle.
void make_folder(Volume* v, uint8_t* buf, const char* path, uint32_t parent_cluster) {
    FileHandle fh;
    ASSERT_EQ(file_create(v, path, EntryKind::folder, buf, &fh, 0), 0);
    Bytes cluster(v->cluster_sectors * 512u, 0);
    std::memcpy(cluster.data(), ".          ", 11);
    cluster[11] = attr_folder;
    st_le16(cluster.data() + 26, uint16_t(fh.first_cluster));
    std::memcpy(cluster.data() + 32, "..         ", 11);
    cluster[43] = attr_folder;
    st_le16(cluster.data() + 58, uint16_t(parent_cluster));
    uint32_t count = 0;
    ASSERT_EQ(file_write(&fh, buf, cluster.data(), &count, uint32_t(cluster.size())), 0);
}

TEST(FileOracle, FilesWrittenHereAreWhatMtoolsReadsAndFsckAccepts) {
    struct Case {
        const char* what;
        std::string args;
        uint32_t kib;
        bool hard_disk;
    };
    const Case cases[] = {
        {"720K floppy", "", 720, false},
        {"FAT16 partition with 1024-byte sectors", "", 32768, true},
        {"FAT16 partition with 2048-byte sectors", "", 65536, true},
    };
    // (no empty file here: a created file owns its first cluster even at
    // size 0, which fsck.fat reports; that is the adding code's concern)
    const uint32_t sizes[] = {1, 511, 512, 513, 1024, 2047, 5000, 70000, 3};
    for (const Case& c : cases) {
        ImageGuard guard;
        TempDir dir;
        const std::string img = dir.file("v.img");
        ASSERT_EQ(image_test::run("mkfs.fat -A " + c.args + " -C " + img + " " + std::to_string(c.kib) + " >/dev/null"),
                  0);
        const std::string pristine = fsck_findings(img);
        if (c.hard_disk) {
            ASSERT_TRUE(hold_hard_disk(img));
        } else {
            hold_floppy(image_test::read_file(img));
        }
        Volume v{};
        uint8_t buf[512];
        ASSERT_EQ(mount_held(buf, &v), 0) << c.what;
        make_folder(&v, buf, "SUB", 0);
        FileHandle sub;
        ASSERT_EQ(file_lookup(&v, "SUB", buf, &sub), fat_is_folder);
        std::vector<Bytes> contents;
        for (size_t i = 0; i < std::size(sizes); ++i) {
            Bytes src = pattern(sizes[i], uint32_t(i));
            src.resize(sizes[i] + 1024, 0);
            const std::string path = (i % 2 ? "SUB\\F" : "F") + std::to_string(i) + ".BIN";
            FileHandle fh;
            ASSERT_EQ(file_create(&v, path.c_str(), EntryKind::file, buf, &fh, 0x5A8C6400), 0) << c.what << path;
            uint32_t count = 0;
            ASSERT_EQ(file_write(&fh, buf, src.data(), &count, sizes[i]), 0) << c.what << path;
            src.resize(sizes[i]);
            contents.push_back(src);
        }
        // replace one and delete another
        FileHandle fh;
        ASSERT_EQ(file_replace(&v, "F2.BIN", buf, &fh, 0), 0);
        Bytes again = pattern(3000 + 1024, 99);
        uint32_t count = 0;
        ASSERT_EQ(file_write(&fh, buf, again.data(), &count, 3000), 0);
        contents[2].assign(again.begin(), again.begin() + 3000);
        ASSERT_EQ(file_delete(&v, "F4.BIN", buf), 0);
        ASSERT_EQ(volume_commit(&v), fat_ok);
        if (!c.hard_disk) image_save_to(img);
        image_test::reset_image();

        EXPECT_EQ(fsck_findings(img), pristine) << c.what;
        for (size_t i = 0; i < std::size(sizes); ++i) {
            const std::string path = std::string(i % 2 ? "::SUB/F" : "::F") + std::to_string(i) + ".BIN";
            const std::string got = capture("mtype -i " + img + " " + path + " 2>/dev/null");
            if (i == 4) {
                EXPECT_EQ(got, "") << c.what << " deleted";
                continue;
            }
            EXPECT_TRUE(got == std::string(contents[i].begin(), contents[i].end()))
                << c.what << path << ": " << got.size() << " bytes read back";
        }
    }
}

TEST(FileOracle, ReadsWhatMtoolsWroteIncludingFragmentedFiles) {
    ImageGuard guard;
    TempDir dir;
    const std::string img = dir.file("f.st");
    ASSERT_EQ(image_test::run("mkfs.fat -A -C " + img + " 720 >/dev/null"), 0);
    // fill, punch holes, then copy big files that have to use the holes
    std::string copy = "mcopy -i " + img;
    for (int i = 0; i < 20; ++i) {
        image_test::write_file(dir.file(fixtures::numbered("s", i, ".txt")), pattern(1500, uint32_t(i)));
        copy += ' ';
        copy += dir.file(fixtures::numbered("s", i, ".txt"));
    }
    ASSERT_EQ(image_test::run(copy + " ::"), 0);
    ASSERT_EQ(image_test::run("mdel -i " + img + " ::s3.txt ::s7.txt ::s8.txt ::s15.txt"), 0);
    const Bytes big = pattern(300000, 77), small = pattern(1, 5);
    image_test::write_file(dir.file("big.dat"), big);
    image_test::write_file(dir.file("short.txt"), small);
    ASSERT_EQ(image_test::run("mcopy -i " + img + " " + dir.file("big.dat") + " " + dir.file("short.txt") + " ::"), 0);
    hold_floppy(image_test::read_file(img));
    Volume v = mount_floppy();
    struct Want {
        const char* path;
        Bytes data;
    };
    const Want wants[] = {{"big.dat", big}, {"SHORT.TXT", small}, {"s19.txt", pattern(1500, 19)}};
    for (const Want& w : wants) {
        uint8_t buf[512];
        FileHandle fh;
        ASSERT_EQ(file_lookup(&v, w.path, buf, &fh), 0) << w.path;
        EXPECT_EQ(fh.size, w.data.size());
        Bytes out(fh.size + 1024);
        uint32_t got = 0;
        EXPECT_EQ(file_read(&fh, buf, out.data(), &got, fh.size), 0) << w.path;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + got), w.data) << w.path;
    }
}

}  // namespace
