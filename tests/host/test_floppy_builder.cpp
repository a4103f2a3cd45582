// The fixture builder checked against independent tools: mtools must list
// and copy out exactly what was built, fsck.fat must find nothing wrong, and
// hmsa must turn the MSA form back into the same sectors. These tools exist
// only natively, so the check runs in the Linux build; the Wine runs use the
// same builder code.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "floppy_builder.h"
#include "harness.h"
#include "tests/fixtures.h"

namespace {

// True when the tool can be started.
bool have(const std::string& tool) { return fixtures::run("command -v " + tool) == 0; }

// A floppy with the shapes the tests need: nested folders, a folder that
// grows past one cluster of entries, files of 0, 1, and several clusters.
// (No volume label: fsck.fat wants it in an extended boot sector that Atari
// floppies do not have.)
Floppy sample_floppy() {
    Floppy f = floppy_blank();
    uint32_t when = fat_stamp(2024, 3, 15, 13, 45, 58);
    EXPECT_TRUE(floppy_add_file(&f, "", "EMPTY.TXT", {}, when));
    EXPECT_TRUE(floppy_add_file(&f, "", "ONE.BIN", {0x42}, when));
    EXPECT_TRUE(floppy_add_file(&f, "", "BIG.BIN", pattern_bytes(5000), when, fat_attr_read_only));
    EXPECT_TRUE(floppy_add_folder(&f, "", "FOO", when));
    EXPECT_TRUE(floppy_add_folder(&f, "FOO", "SUB", when));
    EXPECT_TRUE(floppy_add_file(&f, "FOO\\SUB", "DEEP.TXT", pattern_bytes(1025, 3), when));
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(floppy_add_file(&f, "FOO", fixtures::numbered("F", i, ".DAT"), pattern_bytes(i * 10, uint8_t(i)), when));
    return f;
}

}  // namespace

TEST(FloppyBuilder, MtoolsAndFsckReadWhatWasBuilt) {
    for (const char* tool : {"mdir", "mcopy", "fsck.fat"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    Floppy f = sample_floppy();
    std::string image = scratch_path("sample.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    std::string listing;
    ASSERT_EQ(fixtures::run("mdir -/ -b -i '" + image + "' :: 2>&1", &listing), 0) << listing;
    std::set<std::string> listed;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(start, end - start);
        if (!line.empty()) listed.insert(line);
        start = end + 1;
    }
    std::set<std::string> expected = {"::/EMPTY.TXT", "::/ONE.BIN", "::/BIG.BIN", "::/FOO/", "::/FOO/SUB/",
                                      "::/FOO/SUB/DEEP.TXT"};
    for (int i = 0; i < 40; ++i) expected.insert("::/FOO/F" + std::to_string(i) + ".DAT");
    EXPECT_EQ(listed, expected) << listing;

    struct Content {
        const char* path;
        std::vector<uint8_t> bytes;
    } contents[] = {
        {"BIG.BIN", pattern_bytes(5000)}, {"ONE.BIN", {0x42}}, {"EMPTY.TXT", {}},
        {"FOO/SUB/DEEP.TXT", pattern_bytes(1025, 3)}, {"FOO/F39.DAT", pattern_bytes(390, 39)},
    };
    for (const Content& c : contents) {
        std::string out = scratch_path("copy.bin");
        std::string log;
        ASSERT_EQ(fixtures::run("mcopy -n -i '" + image + "' ::/" + c.path + " '" + out + "' 2>&1", &log), 0)
            << c.path << ": " << log;
        EXPECT_EQ(read_file(out), c.bytes) << c.path;
    }
    EXPECT_EQ(fixtures::fsck_findings(image), "");
}

TEST(FloppyBuilder, HmsaTurnsTheMsaFormBackIntoTheSameSectors) {
    ASSERT_TRUE(have("hmsa")) << "hmsa is not installed";
    Floppy f = sample_floppy();
    std::string msa = scratch_path("sample.msa");
    ASSERT_TRUE(floppy_save_msa(f, msa));
    // hmsa writes sample.st beside the MSA file; its exit status is not a verdict.
    std::string log;
    fixtures::run("cd '" + scratch_path("") + "' && hmsa sample.msa 2>&1", &log);
    EXPECT_EQ(read_file(scratch_path("sample.st")), f.bytes) << log;
}
#endif
