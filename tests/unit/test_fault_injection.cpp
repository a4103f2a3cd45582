// Failures injected through the platform layer's test seam: the N-th file
// operation of an add or a delete fails (an open, a write that stops half
// way, a flush to the disk, the final replace), for every N the call makes.
//
// A floppy image is written back whole, so afterwards its file must be the
// old one or the complete new one, and the result must say which. A
// hard-disk partition's changes are held back and written at the call's
// end, so afterwards the partition must be a clean file system that lists
// and extracts exactly as before the call or as after it (when only the
// writing at the end met the fault), and the call must report the failure.
#include "plugin_fixtures.h"


#include <functional>
#include <map>
#include <set>

#include "platform/fault.h"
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
using Operation = std::function<int32_t()>;

// Switch the seam off again when a sweep step ends, however it ends.
struct FaultScope {
    FaultScope(long n) { pf_fault_after(n, pf_fault_any); }
    ~FaultScope() { pf_fault_after(0, pf_fault_any); }
};

// Every file of an image extracted through the listing: path -> bytes.
std::map<std::string, Bytes> extract_all(const std::string& image, const std::string& scratch) {
    std::map<std::string, Bytes> files;
    OpenArchiveData rec{};
    rec.archive_name = const_cast<char*>(image.c_str());
    Archive* h = open_archive(&rec);
    if (!h) return files;
    HeaderData hd;
    while (read_header(h, &hd) == 0) {
        const size_t length = std::strlen(hd.file_name);
        if (length && hd.file_name[length - 1] == pf_host_separator) continue;  // a folder
        std::string out = scratch + "/extracted";
        if (process_file(h, op_extract, nullptr, out.c_str()) == host_ok) files[hd.file_name] = fx::read_file(out);
        std::remove(out.c_str());
    }
    close_archive(h);
    return files;
}

// Run `op` once without a fault and return how many file operations it made;
// the image then holds the complete new state.
long count_operations(const Operation& op, int32_t* result) {
    FaultScope scope(0);
    *result = op();
    return pf_fault_ops();
}

// For every N across `op` on a floppy image: afterwards the image file is the
// old or the complete new one, success means new, old means failure, and no
// temporary file is left beside it.
void sweep_floppy(const std::string& image, const Operation& op) {
    const std::string dir = image.substr(0, image.rfind('/'));
    const Bytes old_bytes = fx::read_file(image);
    const std::set<std::string> old_names = folder_names(dir);
    int32_t result = -1;
    const long total = count_operations(op, &result);
    ASSERT_EQ(result, host_ok);
    const Bytes new_bytes = fx::read_file(image);
    ASSERT_NE(new_bytes, old_bytes);
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total + 1; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(total));
        fx::write_file(image, old_bytes);
        int32_t r;
        {
            FaultScope scope(n);
            r = op();
        }
        const Bytes now = fx::read_file(image);
        EXPECT_TRUE(now == old_bytes || now == new_bytes) << "a file that is neither, " << now.size() << " bytes";
        if (r == host_ok) {
            EXPECT_EQ(now, new_bytes) << "success without the new image";
        }
        if (now == old_bytes) {
            EXPECT_NE(r, host_ok) << "the old image is left, yet success";
        }
        if (n > total) {
            EXPECT_EQ(r, host_ok);
        }
        EXPECT_EQ(folder_names(dir), old_names) << "a file was left beside the image";
    }
}

// A floppy image with a few files and a folder, made by mkfs.fat and mtools.
void make_floppy_with_files(const TempDir& dir, const std::string& image) {
    fx::make_floppy(image);
    fx::write_file(dir / "keep.bin", fx::pattern(3000, 1));
    fx::write_file(dir / "gone.bin", fx::pattern(2500, 2));
    fx::mcopy_in(image, dir / "keep.bin", "/KEEP.BIN");
    fx::mcopy_in(image, dir / "gone.bin", "/GONE.BIN");
    fx::mmd(image, "/FOLDER");
    fx::mcopy_in(image, dir / "gone.bin", "/FOLDER/INNER.BIN");
    std::remove((dir / "keep.bin").c_str());
    std::remove((dir / "gone.bin").c_str());
}

// The host files an add takes, in a folder of their own.
std::string make_sources(const TempDir& dir) {
    std::string src = dir / "src";
    EXPECT_EQ(fx::run("mkdir -p '" + src + "'"), 0);
    fx::write_file(src + "/new.bin", fx::pattern(7000, 3));
    fx::write_text(src + "/note.txt", "a short note\n");
    return src;
}

// The image file of one container kind, made from a raw floppy.
enum class Container { raw, msa, dim };

// Turn the raw floppy at `raw` into the container at `image`.
void convert(const std::string& raw, const std::string& image, Container c) {
    if (c == Container::raw) {
        ASSERT_EQ(std::rename(raw.c_str(), image.c_str()), 0);
        return;
    }
    if (c == Container::msa) {
        fx::run("hmsa '" + raw + "'");  // exits non-zero even when it wrote the file
        std::string made = raw.substr(0, raw.size() - 3) + ".msa";
        ASSERT_TRUE(pf_exists(made.c_str()));
        std::remove(raw.c_str());
        if (made != image) {
            ASSERT_EQ(std::rename(made.c_str(), image.c_str()), 0);
        }
        return;
    }
    // DIM keeping every sector: 32-byte header, then the raw sectors
    Bytes file(32, 0);
    file[0] = file[1] = 0x42;
    file[2] = 1;
    st_le16(file.data() + 6, 1);   // sides - 1
    st_le16(file.data() + 8, 9);   // sectors per track
    st_le16(file.data() + 12, 79); // last track
    Bytes sectors = fx::read_file(raw);
    file.insert(file.end(), sectors.begin(), sectors.end());
    std::remove(raw.c_str());
    fx::write_file(image, file);
}

struct FloppyCase {
    const char* name;
    Container container;
    const char* file;
};
const FloppyCase floppy_cases[] = {
    {"raw", Container::raw, "disk.st"},
    {"msa", Container::msa, "disk.msa"},
    {"dim", Container::dim, "disk.dim"},
};

}  // namespace

TEST(FaultInjection, AddingToAFloppyLeavesTheOldOrTheWholeNewImage) {
    for (const FloppyCase& c : floppy_cases) {
        if (c.container == Container::dim) continue;  // adding to DIM images is refused
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_floppy_with_files(dir, dir / "raw.st");
        convert(dir / "raw.st", dir / c.file, c.container);
        std::string src = make_sources(dir);
        TempDir images;
        std::string image = images / c.file;
        ASSERT_EQ(std::rename((dir / c.file).c_str(), image.c_str()), 0);
        sweep_floppy(image, [&] { return pack(image, host("FOLDER").c_str(), src, {"new.bin", "note.txt"}); });
    }
}

TEST(FaultInjection, DeletingFromAFloppyLeavesTheOldOrTheWholeNewImage) {
    for (const FloppyCase& c : floppy_cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_floppy_with_files(dir, dir / "raw.st");
        convert(dir / "raw.st", dir / c.file, c.container);
        std::string image = dir / c.file;
        sweep_floppy(image, [&] { return remove(image, {"GONE.BIN", host("FOLDER\\*.*")}); });
    }
}

namespace {

// Everything a listing shows of an image: every path with its size, and the
// contents of every file.
struct Listed {
    std::vector<std::string> paths;
    std::map<std::string, Bytes> files;
    bool operator==(const Listed&) const = default;
};

Listed list_all(const std::string& image, const std::string& scratch) {
    Listed l;
    for (const fx::Item& i : fx::list_image(image)) l.paths.push_back(i.path + " " + std::to_string(i.size));
    l.files = extract_all(image, scratch);
    return l;
}

// For every N across `op` on a hard-disk image: the call reports failure,
// the partition is a clean file system that lists and extracts as before the
// call or as after it, and the files in `untouched` extract as they were.
void sweep_disk(const std::string& image, uint32_t first_sector, uint32_t sectors, const Operation& op,
                const std::vector<std::string>& untouched, const std::string& scratch) {
    const Bytes old_bytes = fx::read_file(image);
    const std::map<std::string, Bytes> before = extract_all(image, scratch);
    for (const std::string& path : untouched) {
        ASSERT_EQ(before.count(path), 1u) << path;
    }
    const Listed old_state = list_all(image, scratch);
    int32_t result = -1;
    const long total = count_operations(op, &result);
    ASSERT_EQ(result, host_ok);
    ASSERT_EQ(fx::fsck_findings(image, first_sector, sectors), "");
    ASSERT_GT(total, 0);
    const Listed new_state = list_all(image, scratch);
    ASSERT_FALSE(new_state == old_state);
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(total));
        fx::write_file(image, old_bytes);
        int32_t r;
        {
            FaultScope scope(n);
            r = op();
        }
        EXPECT_NE(r, host_ok) << "a failed operation went unreported";
        EXPECT_EQ(fx::fsck_findings(image, first_sector, sectors), "");
        const Listed now = list_all(image, scratch);
        EXPECT_TRUE(now == old_state || now == new_state) << "a partition that is neither as before nor as after";
        const std::map<std::string, Bytes> after = extract_all(image, scratch);
        for (const std::string& path : untouched) {
            auto it = after.find(path);
            ASSERT_NE(it, after.end()) << path << " no longer extracts";
            EXPECT_EQ(it->second, before.at(path)) << path;
        }
    }
}

// A hard-disk image with one partition holding a few files and a folder.
uint32_t make_disk_with_files(const TempDir& dir, const std::string& image) {
    auto starts = fx::make_hard_disk(image, {{8192}});
    const uint64_t offset = uint64_t(starts[0]) * 512;
    fx::write_file(dir / "keep.bin", fx::pattern(3000, 1));
    fx::write_file(dir / "gone.bin", fx::pattern(2500, 2));
    fx::mcopy_in(image, dir / "keep.bin", "/KEEP.BIN", offset);
    fx::mcopy_in(image, dir / "gone.bin", "/GONE.BIN", offset);
    fx::mmd(image, "/FOLDER", offset);
    fx::mcopy_in(image, dir / "keep.bin", "/FOLDER/STAYS.BIN", offset);
    fx::mmd(image, "/TREE", offset);
    fx::mcopy_in(image, dir / "gone.bin", "/TREE/INNER.BIN", offset);
    std::remove((dir / "keep.bin").c_str());
    std::remove((dir / "gone.bin").c_str());
    return starts[0];
}

}  // namespace

TEST(FaultInjection, AddingToAHardDiskKeepsTheFileSystemAndUntouchedFiles) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    const uint32_t first = make_disk_with_files(dir, image);
    std::string src = make_sources(dir);
    sweep_disk(image, first, 16384,
               [&] { return pack(image, host("C\\FOLDER").c_str(), src, {"new.bin", "note.txt"}); },
               {host("C\\KEEP.BIN"), host("C\\GONE.BIN"), host("C\\FOLDER\\STAYS.BIN"), host("C\\TREE\\INNER.BIN")},
               dir.path);
}

TEST(FaultInjection, DeletingFromAHardDiskKeepsTheFileSystemAndUntouchedFiles) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    const uint32_t first = make_disk_with_files(dir, image);
    sweep_disk(image, first, 16384, [&] { return remove(image, {host("C\\GONE.BIN"), host("C\\TREE\\*.*")}); },
               {host("C\\KEEP.BIN"), host("C\\FOLDER\\STAYS.BIN")}, dir.path);
}

TEST(FaultInjection, MakingFoldersAndGrowingOneOnAHardDiskKeepsTheFileSystem) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    const uint32_t first = make_disk_with_files(dir, image);
    // FOLDER's one cluster (32 slots) is filled up, so the next entry grows it
    const uint64_t offset = uint64_t(first) * 512;
    fx::write_text(dir / "f.txt", "filler\n");
    for (int i = 0; i < 29; ++i) fx::mcopy_in(image, dir / "f.txt", "/FOLDER/F" + std::to_string(i) + ".TXT", offset);
    std::string src = make_sources(dir);
    ASSERT_EQ(fx::run("mkdir -p '" + src + "/made/inner'"), 0);
    fx::write_file(src + "/made/inner/deep.bin", fx::pattern(1500, 4));
    sweep_disk(image, first, 16384,
               [&] {
                   return pack(image, host("C\\FOLDER").c_str(), src,
                               {"new.bin", host("made\\"), host("made\\inner\\"), host("made\\inner\\deep.bin")});
               },
               {host("C\\KEEP.BIN"), host("C\\FOLDER\\STAYS.BIN"), host("C\\FOLDER\\F28.TXT")}, dir.path);
}

namespace {

// Switch the stuck seam off again however a step ends.
struct StuckScope {
    explicit StuckScope(long n) { pf_fault_from(n, pf_fault_write); }
    ~StuckScope() { pf_fault_after(0, pf_fault_any); }
};

// What fsck.fat finds beyond lost clusters and two FATs that differ, each
// whole, which a change that stops part way may leave.
std::string findings_beyond_lost(const std::string& image, uint32_t first_sector, uint32_t sectors) {
    return fx::fsck_findings_beyond(image, first_sector, sectors,
                                    {fx::finding_lost_clusters, fx::finding_fats_differ, fx::finding_first_fat_used});
}

// For every N across `op` on a hard-disk image, every write from the N-th on
// fails, the retry too: the call reports a write error and the partition
// lists and extracts as before the call or as after it (at worst with lost
// clusters). A change of which nothing went to the file, as when its commit
// fails at its first write, leaves the volume as before.
void sweep_disk_stuck(const std::string& image, uint32_t first_sector, uint32_t sectors, const Operation& op,
                      const std::string& scratch) {
    const Bytes old_bytes = fx::read_file(image);
    const Listed old_state = list_all(image, scratch);
    long writes = 0;
    {
        StuckScope scope(0);
        pf_crash_after(0);
        ASSERT_EQ(op(), host_ok);
        writes = pf_writes_done();
    }
    const Listed new_state = list_all(image, scratch);
    ASSERT_FALSE(new_state == old_state);
    ASSERT_GT(writes, 0);
    for (long n = 1; n <= writes; ++n) {
        SCOPED_TRACE("every write failing from write " + std::to_string(n) + " of " + std::to_string(writes));
        fx::write_file(image, old_bytes);
        int32_t r;
        {
            StuckScope scope(n);
            r = op();
        }
        EXPECT_EQ(r, host_write_error);
        EXPECT_EQ(findings_beyond_lost(image, first_sector, sectors), "");
        const Listed now = list_all(image, scratch);
        EXPECT_TRUE(now == old_state || now == new_state) << "a partition that is neither as before nor as after";
        if (n == 1) {
            EXPECT_EQ(fx::fsck_findings(image, first_sector, sectors), "");
            EXPECT_TRUE(now == old_state) << "nothing was written, yet the volume changed";
        }
    }
    fx::write_file(image, old_bytes);
}

}  // namespace

// A delete's writes all wait for its commit, so its first write is the
// commit's: when that and every later one fail, the call must say so.
TEST(FaultInjection, AHardDiskChangeWhoseWritesAllFailReportsAWriteError) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    const uint32_t first = make_disk_with_files(dir, image);
    std::string src = make_sources(dir);
    {
        SCOPED_TRACE("deleting");
        sweep_disk_stuck(image, first, 16384, [&] { return remove(image, {host("C\\GONE.BIN"), host("C\\TREE\\*.*")}); },
                         dir.path);
    }
    {
        SCOPED_TRACE("adding");
        sweep_disk_stuck(image, first, 16384,
                         [&] { return pack(image, host("C\\FOLDER").c_str(), src, {"new.bin", "note.txt"}); },
                         dir.path);
    }
}
