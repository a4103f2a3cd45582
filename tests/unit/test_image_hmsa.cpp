// The MSA codec against Hatari's hmsa, an independent implementation: floppy
// images of several layouts made with mkfs.fat -A and filled with mtools,
// converted both ways. hmsa exits non-zero even when it succeeds, so its
// written file is what is checked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "image/image_file.h"
#include "image/msa.h"
#include "image_fixtures.h"
#include "plugin/archive.h"

using namespace image_test;

namespace {

struct Layout {
    uint32_t sectors;
    uint32_t sides;
    int32_t tracks;
};

// Files of assorted kinds for the disks: text, zeros, noise, 0xE5 fill
// (the formatter's byte), short repeats, and a folder.
void make_files(const std::string& root) {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/FOLDER").c_str(), 0755);
    std::string text;
    for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of an Atari ST readme.\r\n";
    write_file(root + "/README.TXT", Bytes(text.begin(), text.end()));
    write_file(root + "/ZEROS.BIN", Bytes(20000, 0));
    Bytes noise(40000);
    uint32_t x = 12345;
    for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    write_file(root + "/NOISE.DAT", noise);
    write_file(root + "/FOLDER/E5.BIN", Bytes(5000, 0xE5));
    Bytes repeats(9000);
    for (size_t i = 0; i < repeats.size(); ++i) repeats[i] = uint8_t((i / 3) % 5 == 0 ? 0xE5 : i / 2);
    write_file(root + "/FOLDER/REPEATS.PRG", repeats);
}

// A floppy image of the layout with the files on it; its bytes.
Bytes make_floppy(const TempDir& dir, const Layout& l, const std::string& files) {
    const std::string path = dir.file("made.st");
    std::filesystem::remove(path);
    {
        std::ofstream out(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, uint64_t(l.tracks) * l.sides * l.sectors * 512);
    const std::string geometry = std::to_string(l.sides) + "/" + std::to_string(l.sectors);
    if (run("mkfs.fat -A -g " + geometry + " -r 112 '" + path + "' >/dev/null 2>&1") != 0) return {};
    if (run("mcopy -s -i '" + path + "' '" + files + "'/* ::") != 0) return {};
    return read_file(path);
}

// Run hmsa on `path` (it writes the other format beside it); the bytes of
// the file it was to write, empty when it wrote none.
Bytes hmsa_convert(const std::string& path, const std::string& written) {
    const std::filesystem::path p(path);
    run("cd '" + p.parent_path().string() + "' && hmsa '" + p.filename().string() + "' >/dev/null 2>&1");
    return read_file(written);
}

const Layout layouts[] = {
    {9, 2, 80}, {10, 2, 82}, {11, 2, 82}, {9, 1, 80}, {10, 1, 81}, {11, 1, 84}, {9, 2, 84}, {10, 2, 83},
};

struct HmsaInterop : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(run("command -v hmsa >/dev/null"), 0) << "hmsa (Debian package hatari) is required";
        ASSERT_EQ(run("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"), 0)
            << "dosfstools and mtools are required";
        reset_image();
    }
    void TearDown() override { reset_image(); }
};

TEST_F(HmsaInterop, BothDirections) {
    TempDir dir;
    make_files(dir.file("files"));
    for (const Layout& l : layouts) {
        SCOPED_TRACE(::testing::Message() << l.tracks << " tracks, " << l.sides << " sides, " << l.sectors
                                          << " sectors");
        const Bytes st = make_floppy(dir, l, dir.file("files"));
        ASSERT_EQ(st.size(), size_t(l.tracks) * l.sides * l.sectors * 512) << "mkfs.fat or mcopy failed";
        const std::string tag = std::to_string(l.tracks) + "_" + std::to_string(l.sides) + "_" + std::to_string(l.sectors);

        // hmsa packs; Tarnwick unpacks exactly the disk hmsa was given.
        const std::string a = dir.file("a" + tag);
        mkdir(a.c_str(), 0755);
        write_file(a + "/disk.st", st);
        const Bytes their_msa = hmsa_convert(a + "/disk.st", a + "/disk.msa");
        ASSERT_FALSE(their_msa.empty()) << "hmsa wrote no .msa";
        const Bytes decoded = msa_decode(test_image, their_msa.data(), int64_t(their_msa.size()));
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(test_image.size, int64_t(st.size()));
        EXPECT_EQ(decoded, st) << "decoded differs from hmsa's input";
        EXPECT_EQ(test_image.sectors_per_track, l.sectors);
        EXPECT_EQ(test_image.sides, l.sides);
        EXPECT_EQ(test_image.tracks, l.tracks);

        // Tarnwick loads the raw disk (guessing its layout) and packs it;
        // hmsa unpacks exactly the original.
        const std::string b = dir.file("b" + tag);
        mkdir(b.c_str(), 0755);
        write_file(b + "/raw.st", st);
        ASSERT_EQ(image_load(test_image, (b + "/raw.st").c_str()), 0);
        EXPECT_EQ(test_image.sectors_per_track, l.sectors);
        EXPECT_EQ(test_image.sides, l.sides);
        EXPECT_EQ(test_image.tracks, l.tracks);
        const Bytes ours = msa_encode(test_image);
        ASSERT_FALSE(ours.empty());
        write_file(b + "/ours.msa", ours);
        image_release(test_image);
        EXPECT_EQ(hmsa_convert(b + "/ours.msa", b + "/ours.st"), st) << "hmsa unpacked something else";

        // The whole road: load hmsa's file, save it changed, hmsa reads it back.
        const std::string c = dir.file("c" + tag);
        mkdir(c.c_str(), 0755);
        write_file(c + "/disk.msa", their_msa);
        ASSERT_EQ(image_load(test_image, (c + "/disk.msa").c_str()), 0);
        ASSERT_EQ(test_image.kind, kind_msa);
        Bytes changed = st;
        uint8_t sector[512];
        std::memset(sector, 0xE5, sizeof sector);
        const uint32_t last = uint32_t(st.size() / 512 - 1);
        ASSERT_EQ(image_write_sectors(test_image, sector, last, 1), 0);
        std::memset(changed.data() + size_t(last) * 512, 0xE5, 512);
        ASSERT_EQ(image_end(test_image, (c + "/disk.msa").c_str(), saving(true)), 0);
        EXPECT_EQ(hmsa_convert(c + "/disk.msa", c + "/disk.st"), changed);
    }
}

}  // namespace
