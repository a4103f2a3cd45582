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

namespace {

// Run a shell command; its standard output, and its exit status in *status.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// True when the tool can be started.
bool have(const std::string& tool) {
    int status = 0;
    run("command -v " + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

// True when fsck.fat -n found nothing wrong. fsck.fat 4.2 also objects to the
// missing boot-sector label of every Atari floppy (mkfs.fat -A's own included)
// and exits 1 for it; that one complaint is not a fault of the volume.
bool fsck_is_clean(const std::string& log, int status) {
    if (status == 0) return true;
    if (status != 1) return false;
    const char* benign[] = {"fsck.fat ", "Label '' stored in boot sector is not valid.",
                            "  Auto-removing label from boot sector.", "Leaving filesystem unchanged."};
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        bool ok = line.empty() || line.find(" files, ") != std::string::npos;
        for (const char* b : benign) ok |= line.compare(0, std::strlen(b), b) == 0;
        if (!ok) return false;
    }
    return true;
}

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
        EXPECT_TRUE(floppy_add_file(&f, "FOO", "F" + std::to_string(i) + ".DAT", pattern_bytes(i * 10, uint8_t(i)), when));
    return f;
}

}  // namespace

TEST(FloppyBuilder, MtoolsAndFsckReadWhatWasBuilt) {
    for (const char* tool : {"mdir", "mcopy", "fsck.fat"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    Floppy f = sample_floppy();
    std::string image = scratch_path("sample.st");
    ASSERT_TRUE(floppy_save_raw(f, image));
    int status = 0;
    std::string listing = run("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i '" + image + "' :: 2>&1", &status);
    ASSERT_EQ(status, 0) << listing;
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
        std::string log = run("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + image + "' ::/" + c.path + " '" + out + "' 2>&1",
                              &status);
        ASSERT_EQ(status, 0) << c.path << ": " << log;
        EXPECT_EQ(read_file(out), c.bytes) << c.path;
    }
    std::string fsck = run("fsck.fat -n '" + image + "' 2>&1", &status);
    EXPECT_TRUE(fsck_is_clean(fsck, status)) << fsck;
}

TEST(FloppyBuilder, HmsaTurnsTheMsaFormBackIntoTheSameSectors) {
    ASSERT_TRUE(have("hmsa")) << "hmsa is not installed";
    Floppy f = sample_floppy();
    std::string msa = scratch_path("sample.msa");
    ASSERT_TRUE(floppy_save_msa(f, msa));
    int status = 0;
    // hmsa writes sample.st beside the MSA file; its exit status is not a verdict.
    std::string log = run("cd '" + scratch_path("") + "' && hmsa sample.msa 2>&1", &status);
    EXPECT_EQ(read_file(scratch_path("sample.st")), f.bytes) << log;
}
#endif
