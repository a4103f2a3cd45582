// Real failures rather than injected ones: an image file that cannot be
// written, a folder in which nothing can be created, and a file system that
// is full. Each change must fail cleanly: a floppy image stays byte for byte
// as it was with nothing left beside it, a hard-disk image stays a clean
// file system whose files still extract.
//
// The tests run as whatever user the suite runs as; root ignores permission
// bits, so the file and the folder are made immutable (chattr +i) instead,
// and the full file system is a small tmpfs mounted for the test. Where the
// system refuses either, the test says so and is skipped.
#include "plugin_fixtures.h"

#include <sys/mount.h>

#include <set>

#include "plugin/delete.h"
#include "plugin/extract.h"
#include "plugin/pack.h"

using fx::host;
using fx::TempDir;
using fx::pack;
using fx::remove;
using fx::folder_names;

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes of one listed file, extracted through the listing; empty when it does not extract.
Bytes extract_one(const std::string& image, const std::string& wanted, const std::string& scratch) {
    Bytes bytes;
    OpenArchiveData rec{};
    rec.archive_name = const_cast<char*>(image.c_str());
    Archive* h = open_archive(&rec);
    if (!h) return bytes;
    HeaderData hd;
    const std::string out = scratch + "/extracted.bin";
    while (read_header(h, &hd) == 0) {
        if (wanted != hd.file_name) continue;
        if (process_file(h, op_extract, nullptr, out.c_str()) == host_ok) bytes = fx::read_file(out);
        std::remove(out.c_str());
    }
    close_archive(h);
    return bytes;
}

// A path made immutable (chattr +i) for the lifetime of the scope.
struct Immutable {
    std::string path;
    bool made;
    explicit Immutable(const std::string& p) : path(p), made(fx::run("chattr +i '" + p + "'") == 0) {}
    ~Immutable() {
        if (made) fx::run("chattr -i '" + path + "'");
    }
};

// A small tmpfs mounted on a folder for the lifetime of the scope.
struct SmallFileSystem {
    std::string path;
    bool mounted;
    SmallFileSystem(const std::string& p, const std::string& size)
        : path(p), mounted(mkdir(p.c_str(), 0700) == 0 &&
                           mount("tarnwick-test", p.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {}
    ~SmallFileSystem() {
        if (mounted) umount(path.c_str());
    }
};

// Fill the file system holding `dir` until a write fails.
void fill_up(const std::string& dir) {
    FILE* f = std::fopen((dir + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
    // whatever is still buffered could not be written either; the file system is full
}

// Findings of fsck.fat on the partition of a hard-disk image, checked from a
// copy outside the (full) file system that holds it.
std::string disk_findings(const std::string& image, const TempDir& dir, uint32_t first, uint32_t sectors) {
    const std::string copy = dir / "check.ahd";
    EXPECT_EQ(fx::run("cp '" + image + "' '" + copy + "'"), 0);
    std::string findings = fx::fsck_findings(copy, first, sectors);
    std::remove(copy.c_str());
    return findings;
}

// A floppy with two files, made by mkfs.fat and mtools.
void make_floppy_with_files(const TempDir& dir, const std::string& image) {
    fx::make_floppy(image);
    fx::write_file(dir / "keep.bin", fx::pattern(3000, 1));
    fx::mcopy_in(image, dir / "keep.bin", "/KEEP.BIN");
    fx::mcopy_in(image, dir / "keep.bin", "/GONE.BIN");
    std::remove((dir / "keep.bin").c_str());
}

// Host files for an add.
std::string make_sources(const TempDir& dir) {
    std::string src = dir / "src";
    EXPECT_EQ(fx::run("mkdir -p '" + src + "'"), 0);
    fx::write_file(src + "/new.bin", fx::pattern(40000, 3));
    return src;
}

}  // namespace

TEST(RealFaults, ImmutableImageFileIsListedButNeverChanged) {
    TempDir dir;
    std::string src = make_sources(dir);
    std::string floppy = dir / "f.st";
    make_floppy_with_files(dir, floppy);
    std::string disk = dir / "d.ahd";
    auto starts = fx::make_hard_disk(disk, {{8192}});
    fx::write_file(dir / "keep.bin", fx::pattern(3000, 1));
    fx::mcopy_in(disk, dir / "keep.bin", "/KEEP.BIN", uint64_t(starts[0]) * 512);
    std::remove((dir / "keep.bin").c_str());

    struct Case {
        std::string image;
        std::string keep;
        const char* target;
    } cases[] = {{floppy, "KEEP.BIN", nullptr}, {disk, host("C\\KEEP.BIN"), "C"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const Bytes before = fx::read_file(c.image);
        Immutable guard(c.image);
        if (!guard.made) GTEST_SKIP() << "chattr +i is refused here; an unwritable image cannot be made";
        EXPECT_EQ(extract_one(c.image, c.keep, dir.path), fx::pattern(3000, 1)) << "reading still works";
        EXPECT_NE(pack(c.image, c.target, src, {"new.bin"}), host_ok);
        EXPECT_NE(remove(c.image, {c.keep}), host_ok);
        EXPECT_EQ(fx::read_file(c.image), before);
    }
    EXPECT_EQ(folder_names(dir.path), (std::set<std::string>{"d.ahd", "f.st", "src"}));
}

TEST(RealFaults, FolderWhereNothingCanBeCreatedLeavesAFloppyAsItWas) {
    TempDir dir;
    std::string src = make_sources(dir);
    std::string folder = dir / "images";
    ASSERT_EQ(fx::run("mkdir '" + folder + "'"), 0);
    std::string image = folder + "/f.st";
    make_floppy_with_files(dir, image);
    const Bytes before = fx::read_file(image);
    Immutable guard(folder);
    if (!guard.made) GTEST_SKIP() << "chattr +i is refused here; a folder that takes no new file cannot be made";
    // the image is written back through a new file beside it, which cannot be made
    EXPECT_EQ(pack(image, nullptr, src, {"new.bin"}), host_write_error);
    EXPECT_EQ(remove(image, {"GONE.BIN"}), host_write_error);
    EXPECT_EQ(fx::read_file(image), before);
    EXPECT_EQ(folder_names(folder), std::set<std::string>{"f.st"});
}

TEST(RealFaults, FullFileSystemLeavesAFloppyAsItWas) {
    TempDir dir;
    std::string src = make_sources(dir);
    SmallFileSystem fs(dir / "small", "1m");
    if (!fs.mounted) GTEST_SKIP() << "mounting a small tmpfs is refused here: " << std::strerror(errno);
    std::string image = fs.path + "/f.st";
    make_floppy_with_files(dir, image);
    const Bytes before = fx::read_file(image);
    fill_up(fs.path);
    // a whole second copy of the image does not fit beside it
    EXPECT_EQ(pack(image, nullptr, src, {"new.bin"}), host_write_error);
    EXPECT_EQ(remove(image, {"GONE.BIN"}), host_write_error);
    EXPECT_EQ(fx::read_file(image), before);
    EXPECT_EQ(folder_names(fs.path), (std::set<std::string>{"f.st", "filler"}));
}

TEST(RealFaults, FullFileSystemUnderASparseHardDiskKeepsItClean) {
    TempDir dir;
    std::string src = make_sources(dir);
    std::string made = dir / "d.ahd";
    auto starts = fx::make_hard_disk(made, {{8192}});
    fx::write_file(dir / "keep.bin", fx::pattern(3000, 1));
    fx::mcopy_in(made, dir / "keep.bin", "/KEEP.BIN", uint64_t(starts[0]) * 512);
    SmallFileSystem fs(dir / "small", "2m");
    if (!fs.mounted) GTEST_SKIP() << "mounting a small tmpfs is refused here: " << std::strerror(errno);
    // sparse: the image's zero sectors take no room, so writing the new
    // file's clusters into them needs room the file system does not have
    std::string image = fs.path + "/d.ahd";
    ASSERT_EQ(fx::run("cp --sparse=always '" + made + "' '" + image + "'"), 0);
    fill_up(fs.path);
    EXPECT_NE(pack(image, "C", src, {"new.bin"}), host_ok);
    EXPECT_EQ(disk_findings(image, dir, starts[0], 16384), "");
    EXPECT_EQ(extract_one(image, host("C\\KEEP.BIN"), dir.path), fx::pattern(3000, 1));
    // deleting needs no new room, and goes through
    EXPECT_EQ(remove(image, {host("C\\KEEP.BIN")}), host_ok);
    EXPECT_EQ(disk_findings(image, dir, starts[0], 16384), "");
    EXPECT_EQ(fx::paths_of(fx::list_image(image)), std::vector<std::string>{host("C\\")});
}
