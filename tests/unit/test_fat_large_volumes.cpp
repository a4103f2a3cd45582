// Volumes as card readers and mkfs.fat make them: FAT32 with 512 to
// 4096-byte sectors, FAT16 with 32 and 64 KiB clusters, volumes with one
// FAT. Their layout against the boot sector and fsck.fat's cluster count;
// listing and reading what mtools wrote; writing, making folders and
// deleting here, with fsck.fat and mtools as the judges; and the FSInfo
// sector, which a change marks unknown and which is never written when it
// is not one.
#include <gtest/gtest.h>

#include "tests/case_names.h"

#include <algorithm>
#include <map>

#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/file.h"
#include "fat/file_data.h"
#include "fat_fixtures.h"

using namespace fat_test;
using fixtures::pattern;

namespace {

constexpr uint32_t stamp = 0x5A8C6400;

struct VolumeCase {
    const char* what;
    const char* mkfs;  // mkfs.fat options
    uint32_t kib;      // image size
    VolumeMedium medium;
    uint8_t type;
};

const VolumeCase volume_cases[] = {
    {"FAT32 512-byte sectors K 1", "-F 32 -s 1", 65536, medium_partition, fat32},
    {"FAT32 512-byte sectors K 8", "-F 32 -s 8", 280000, medium_partition, fat32},
    {"FAT32 1024-byte sectors K 2", "-F 32 -S 1024 -s 2", 140000, medium_partition, fat32},
    {"FAT32 4096-byte sectors K 1", "-F 32 -S 4096 -s 1", 280000, medium_partition, fat32},
    {"FAT32 with one FAT", "-F 32 -f 1", 65536, medium_partition, fat32},
    {"FAT16 with 32 KiB clusters", "-F 16 -s 64", 262144, medium_partition, fat16},
    {"FAT16 with 64 KiB clusters", "-F 16 -s 128", 300000, medium_partition, fat16},
    {"Atari partition with one FAT", "-A -f 1", 32768, medium_partition, fat16},
    {"Atari floppy with one FAT", "-A -f 1", 720, medium_floppy, fat12},
};

// The boot-sector fields, read here byte by byte at their published places.
struct RawBoot {
    uint32_t bytes, cluster, reserved, fats, root_entries, total, fat_size, root_cluster, fsinfo, backup;
    uint8_t media;
    bool fat32_form;
};

RawBoot raw_boot(const Bytes& img) {
    const uint8_t* p = img.data();
    RawBoot b{};
    b.bytes = ld_le16(p + 11);
    b.cluster = p[13];
    b.reserved = ld_le16(p + 14);
    b.fats = p[16];
    b.root_entries = ld_le16(p + 17);
    b.total = ld_le16(p + 19) ? ld_le16(p + 19) : ld_le32(p + 32);
    b.media = p[21];
    b.fat32_form = ld_le16(p + 22) == 0;
    b.fat_size = b.fat32_form ? ld_le32(p + 36) : ld_le16(p + 22);
    b.root_cluster = ld_le32(p + 44);
    b.fsinfo = ld_le16(p + 48);
    b.backup = ld_le16(p + 50);
    return b;
}

// fsck.fat's "used/total clusters" summary of an image.
struct FsckCount {
    uint32_t used = 0, total = 0;
};

FsckCount fsck_count(const std::string& img) {
    const std::string out = fixtures::run_out("fsck.fat -n '" + img + "' 2>&1");
    // the summary line ends "USED/TOTAL clusters"
    FsckCount c;
    const size_t at = out.find(" clusters");
    if (at == std::string::npos) return c;
    size_t start = out.find_last_not_of("0123456789/", at - 1);
    start = start == std::string::npos ? 0 : start + 1;
    unsigned long used = 0, total = 0;
    if (std::sscanf(out.c_str() + start, "%lu/%lu", &used, &total) == 2) {
        c.used = uint32_t(used);
        c.total = uint32_t(total);
    }
    return c;
}

// What fsck.fat finds wrong: a change here leaves the FSInfo counts true,
// so a note that they are unknown or wrong is a finding too.
std::string findings(const std::string& img) { return fsck_findings(img); }

// A made image: its path, bytes when made and cluster size.
struct Made {
    std::string path;
    Bytes bytes;
    RawBoot boot;
    uint32_t cluster_bytes;
};

bool make_image(const TempDir& dir, const VolumeCase& c, Made* made) {
    made->path = dir.file("v.img");
    std::remove(made->path.c_str());
    if (image_test::run(std::string("mkfs.fat ") + c.mkfs + " -C '" + made->path + "' " + std::to_string(c.kib) +
                        " >/dev/null") != 0)
        return false;
    made->bytes = image_test::read_file(made->path);
    if (made->bytes.size() < 512) return false;
    made->boot = raw_boot(made->bytes);
    made->cluster_bytes = made->boot.bytes * made->boot.cluster;
    return true;
}

// Files that mtools puts in: many in the root (so that a FAT32 root of small
// clusters is a chain of several), nested folders, and a file in pieces.
struct Content {
    std::map<std::string, Bytes> files;  // path with backslashes -> bytes
};

bool populate(const TempDir& dir, const Made& made, Content* content) {
    const std::string src = dir.file("src");
    std::filesystem::create_directory(src);
    const uint32_t cb = made.cluster_bytes;
    auto put = [&](const std::string& name, const Bytes& data, const std::string& to) {
        image_test::write_file(src + "/" + name, data);
        std::string path = to + name;
        std::replace(path.begin(), path.end(), '/', '\\');
        content->files[path] = data;
        return image_test::run("mcopy -i '" + made.path + "' '" + src + "/" + name + "' '::" + to + "'") == 0;
    };
    if (image_test::run("mmd -i '" + made.path + "' ::DIR ::DIR/SUB") != 0) return false;
    std::string many = "mcopy -i '" + made.path + "'";
    for (int i = 0; i < 40; ++i) {
        const std::string name = fixtures::numbered("R", i, ".TXT");
        const Bytes data = pattern(100 + i, uint32_t(i));
        image_test::write_file(src + "/" + name, data);
        content->files[name] = data;
        many += " '" + src + "/" + name + "'";
    }
    if (image_test::run(many + " ::") != 0) return false;
    // B.BIN leaves a hole between A.BIN and C.BIN that BIG.BIN fills first
    if (!put("A.BIN", pattern(3 * cb - 7, 101), "") || !put("B.BIN", pattern(2 * cb, 102), "") ||
        !put("C.BIN", pattern(cb / 2 + 1, 103), ""))
        return false;
    if (image_test::run("mdel -i '" + made.path + "' ::B.BIN") != 0) return false;
    content->files.erase("B.BIN");
    return put("BIG.BIN", pattern(6 * cb + 123, 104), "DIR/") && put("DEEP.TXT", pattern(1, 105), "DIR/SUB/");
}

// Hold the image as the case's medium and mount it.
MountResult hold_and_mount(const VolumeCase& c, const Made& made, uint8_t* buf, Volume* v) {
    if (c.medium == medium_floppy) {
        hold_floppy(image_test::read_file(made.path));
    } else if (!hold_hard_disk(made.path)) {
        return mount_unreadable;
    }
    return mount_held(buf, v);
}

// Let go of the image, committing the volume's changes (held back on a hard
// disk) and saving a floppy (changed in memory) to its file.
void release(const VolumeCase& c, const Made& made, Volume* v) {
    EXPECT_EQ(volume_commit(v), fat_ok);
    if (c.medium == medium_floppy) image_save_to(made.path);
    image_test::reset_image();
}

// The 8.3 name of an entry as "NAME.EXT".
std::string entry_name(const uint8_t* e) {
    std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e) + 8, 3);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

// Names of the items of the folder at `path`, sorted; *end gets the walk's last result.
std::vector<std::string> list(Volume* v, const char* path, FatResult* end) {
    std::vector<std::string> names;
    uint8_t buf[512];
    DirCursor cur{};
    cur.buffer = buf;
    *end = dir_open(v, path, &cur);
    if (*end != fat_ok) return names;
    DirEntry e;
    while ((*end = dir_next(v, &cur, &e)) == fat_ok)
        if (dir_is_item(e.bytes)) names.push_back(entry_name(e.bytes));
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of the file at `path`, read through the volume.
Bytes read_back(Volume* v, const std::string& path, FatResult* result) {
    uint8_t buf[512];
    FileHandle fh;
    *result = file_lookup(v, path.c_str(), buf, &fh);
    if (*result != fat_ok) return {};
    Bytes out(size_t(fh.size) + 1024);
    uint32_t got = 0;
    *result = file_read(&fh, buf, out.data(), &got, fh.size);
    out.resize(got);
    return out;
}

// Write a file through the volume: one of that name is replaced, else one is made.
FatResult write_new(Volume* v, const std::string& path, const Bytes& data) {
    uint8_t buf[512];
    FileHandle fh;
    FatResult opened = file_replace(v, path.c_str(), buf, &fh, stamp);
    if (opened == fat_not_found) opened = file_create(v, path.c_str(), EntryKind::file, buf, &fh, stamp);
    if (opened != fat_ok) return opened;
    Bytes padded = data;
    padded.resize(data.size() + 1024, 0);
    uint32_t count = 0;
    const FatResult r = file_write(&fh, buf, padded.data(), &count, uint32_t(data.size()));
    return r == fat_ok && count != data.size() ? fat_full : r;
}

// What mtools reads of the file at `path` (backslashes), as bytes.
Bytes mtype(const std::string& img, std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string out = fixtures::run_out("mtype -i '" + img + "' '::" + path + "'");
    return Bytes(out.begin(), out.end());
}

class LargeVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(LargeVolume, LayoutIsTheBootSectorsAndCountsFsckClusters) {
    ImageGuard guard;
    TempDir dir;
    const VolumeCase& c = GetParam();
    Made made;
    ASSERT_TRUE(make_image(dir, c, &made));
    const RawBoot& b = made.boot;
    const FsckCount count = fsck_count(made.path);
    ASSERT_GT(count.total, 0u);
    Volume v{};
    uint8_t buf[512];
    const MountResult r = hold_and_mount(c, made, buf, &v);
    ASSERT_EQ(r, mount_ok) << mount_result_text(r);

    const uint32_t f = b.bytes / 512;
    const uint32_t fat_start = b.reserved * f, one_fat = b.fat_size * f;
    const uint32_t root_start = fat_start + b.fats * one_fat;
    const uint32_t root_sectors = (b.root_entries * 32 + b.bytes - 1) / b.bytes * f;
    EXPECT_EQ(v.fat_type, c.type);
    EXPECT_EQ(v.fat_count, b.fats);
    EXPECT_EQ(v.fat_start, fat_start);
    EXPECT_EQ(v.root_start, root_start);
    EXPECT_EQ(v.data_start, root_start + root_sectors);
    EXPECT_EQ(uint32_t(v.cluster_sectors) * 512, made.cluster_bytes);
    EXPECT_EQ(v.cluster_count, count.total);
    EXPECT_EQ(v.total_sectors, b.total);
    EXPECT_EQ(v.fat_sectors, b.fat_size);
    EXPECT_EQ(v.root_cluster, c.type == fat32 ? b.root_cluster : 0u);
    EXPECT_EQ(v.fsinfo_sector, c.type == fat32 ? b.fsinfo * f : 0u);
    // mkfs.fat starts each FAT copy with the media byte; with one FAT, what
    // follows the FAT is the root folder (or the data), not another copy
    for (uint32_t copy = 0; copy < b.fats; ++copy)
        EXPECT_EQ(made.bytes[size_t(fat_start + copy * one_fat) * 512], b.media) << "copy " << copy;
}

TEST_P(LargeVolume, ListsAndReadsWhatMtoolsWrote) {
    ImageGuard guard;
    TempDir dir;
    const VolumeCase& c = GetParam();
    Made made;
    Content content;
    ASSERT_TRUE(make_image(dir, c, &made));
    ASSERT_TRUE(populate(dir, made, &content));
    Volume v{};
    uint8_t buf[512];
    ASSERT_EQ(hold_and_mount(c, made, buf, &v), mount_ok);

    std::vector<std::string> root_names = {"A.BIN", "C.BIN", "DIR"};
    for (int i = 0; i < 40; ++i) root_names.push_back(fixtures::numbered("R", i, ".TXT"));
    std::sort(root_names.begin(), root_names.end());
    FatResult end = fat_ok;
    EXPECT_EQ(list(&v, "", &end), root_names);
    EXPECT_EQ(end, fat_end);
    EXPECT_EQ(list(&v, "DIR", &end), (std::vector<std::string>{"BIG.BIN", "SUB"}));
    EXPECT_EQ(end, fat_end);
    EXPECT_EQ(list(&v, "DIR\\SUB", &end), std::vector<std::string>{"DEEP.TXT"});
    EXPECT_EQ(end, fat_end);
    for (const auto& [path, data] : content.files) {
        FatResult r = fat_failed;
        EXPECT_TRUE(read_back(&v, path, &r) == data) << path;
        EXPECT_EQ(r, fat_ok) << path;
    }
}

TEST_P(LargeVolume, WritesFoldersAndDeletionsKeepFsckCleanAndMtoolsReadsThem) {
    ImageGuard guard;
    TempDir dir;
    const VolumeCase& c = GetParam();
    Made made;
    Content content;
    ASSERT_TRUE(make_image(dir, c, &made));
    ASSERT_TRUE(populate(dir, made, &content));
    ASSERT_EQ(findings(made.path), "");
    const Bytes before = image_test::read_file(made.path);
    Volume v{};
    uint8_t buf[512];
    ASSERT_EQ(hold_and_mount(c, made, buf, &v), mount_ok);

    const uint32_t cb = made.cluster_bytes;
    std::map<std::string, Bytes> added = {
        {"NEW.BIN", pattern(3 * cb + 100, 201)},
        {"NEWDIR\\INNER.BIN", pattern(cb + 1, 202)},
        {"NEWDIR\\DEEPER\\LAST.TXT", pattern(700, 203)},
        {"DIR\\SUB\\MORE.BIN", pattern(2 * cb, 204)},
    };
    // enough entries that a root chain of small clusters has to grow
    for (int i = 0; i < 20; ++i) added["W" + std::to_string(i) + ".BIN"] = pattern(10 + i, 300 + uint32_t(i));
    ASSERT_EQ(file_make_folder(&v, "NEWDIR", buf, stamp), fat_ok);
    ASSERT_EQ(file_make_folder(&v, "NEWDIR\\DEEPER", buf, stamp), fat_ok);
    for (const auto& [path, data] : added) ASSERT_EQ(write_new(&v, path, data), fat_ok) << path;
    const char* deleted[] = {"A.BIN", "DIR\\BIG.BIN", "R5.TXT"};
    for (const char* path : deleted) {
        ASSERT_EQ(file_delete(&v, path, buf), fat_ok) << path;
        content.files.erase(path);
    }
    release(c, made, &v);

    EXPECT_EQ(findings(made.path), "");
    for (const auto& [path, data] : added) EXPECT_TRUE(mtype(made.path, path) == data) << path;
    for (const auto& [path, data] : content.files) EXPECT_TRUE(mtype(made.path, path) == data) << path;
    for (const char* path : deleted) EXPECT_EQ(mtype(made.path, path), Bytes()) << path;
    const std::string listing = fixtures::run_out("mdir -b -i '" + made.path + "' ::NEWDIR");
    EXPECT_NE(listing.find("DEEPER"), std::string::npos) << listing;

    const Bytes after = image_test::read_file(made.path);
    ASSERT_EQ(after.size(), before.size());
    const RawBoot& b = made.boot;
    const uint32_t f = b.bytes / 512;
    // the boot sector is never written; on FAT32 neither the backup boot
    // sector nor what follows it
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + b.bytes, before.begin()));
    if (!b.fat32_form) return;
    const size_t backup = size_t(b.backup) * f * 512;
    EXPECT_TRUE(std::equal(after.begin() + backup, after.begin() + backup + 2 * b.bytes, before.begin() + backup));
    // the FSInfo counts are true again: the free count fsck.fat counts, the
    // hint the lowest free cluster
    const uint8_t* info = after.data() + size_t(b.fsinfo) * f * 512;
    EXPECT_EQ(ld_le32(info + fsi_lead_signature), fsi_lead_value);
    EXPECT_EQ(ld_le32(info + fsi_struct_signature), fsi_struct_value);
    EXPECT_EQ(ld_le32(info + fsi_trail_signature), fsi_trail_value);
    const FsckCount count = fsck_count(made.path);
    EXPECT_EQ(ld_le32(info + fsi_free_count), count.total - count.used);
    const uint32_t next_free = ld_le32(info + fsi_next_free);
    const uint8_t* fat = after.data() + size_t(b.reserved) * f * 512;
    ASSERT_TRUE(next_free >= 2 && next_free < count.total + 2) << next_free;
    EXPECT_EQ(ld_le32(fat + 4 * next_free) & 0x0FFFFFFF, 0u) << next_free;
    for (uint32_t n = 2; n < next_free; ++n) EXPECT_NE(ld_le32(fat + 4 * n) & 0x0FFFFFFF, 0u) << n;
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeVolume, ::testing::ValuesIn(volume_cases), fixtures::case_name(&VolumeCase::what));

// A device over the held image that logs every sector written and refuses
// writes that touch one sector.
struct LoggedDevice {
    SectorDevice inner;
    std::vector<uint32_t> writes;
    uint32_t refused = UINT32_MAX;
};

DiskResult logged_read(void* context, uint8_t* dst, uint32_t sector, uint32_t count) {
    return disk_read(static_cast<LoggedDevice*>(context)->inner, dst, sector, count);
}

DiskResult logged_write(void* context, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind) {
    LoggedDevice* d = static_cast<LoggedDevice*>(context);
    if (d->refused >= sector && d->refused - sector < count) return disk_failed;
    for (uint32_t i = 0; i < count; ++i) d->writes.push_back(sector + i);
    return disk_write(d->inner, src, sector, count, kind);
}

DiskResult logged_flush(void* context) { return disk_flush(static_cast<LoggedDevice*>(context)->inner); }

void logged_discard(void* context) { disk_discard(static_cast<LoggedDevice*>(context)->inner); }

void logged_forget(void* context, uint32_t sector, uint32_t count) {
    disk_forget(static_cast<LoggedDevice*>(context)->inner, sector, count);
}

// Held back as the inner device holds writes back.
SectorDevice logged(LoggedDevice* d) {
    if (!disk_holds_writes(d->inner)) return SectorDevice{d, logged_read, logged_write, nullptr, nullptr, nullptr};
    return SectorDevice{d, logged_read, logged_write, logged_flush, logged_discard, logged_forget};
}

// A FAT32 volume of 512-byte sectors and clusters, as mkfs.fat makes it:
// FSInfo at sector 1, backup boot sector at 6, 32 reserved sectors.
constexpr const char* fat32_mkfs = "-F 32 -s 1";
constexpr uint32_t fat32_kib = 65536;
constexpr uint32_t fsinfo_at = 1;

// One field of the image rewritten before it is mounted.
struct Edit {
    uint32_t at;
    uint8_t width;  // 2 or 4 bytes
    uint32_t value;
};

struct FsinfoCase {
    const char* what;
    std::vector<Edit> edits;
    bool marked;       // the counts are written as unknown before the change
    bool filled;       // and made right after it, as the last write
};

const uint32_t info = fsinfo_at * 512;
const FsinfoCase fsinfo_cases[] = {
    {"signed right: marked unknown, then made right", {}, true, true},
    {"only the hint known: marked unknown, then made right", {{info + fsi_free_count, 4, fsi_unknown}}, true, true},
    {"counts already unknown: made right at the end",
     {{info + fsi_free_count, 4, fsi_unknown}, {info + fsi_next_free, 4, fsi_unknown}}, false, true},
    {"lead signature wrong: left alone", {{info + fsi_lead_signature, 4, 0x41615253}}, false, false},
    {"struct signature wrong: left alone", {{info + fsi_struct_signature, 4, 0}}, false, false},
    {"trail signature wrong: left alone", {{info + fsi_trail_signature, 4, 0x55AA0000}}, false, false},
    {"sector number 0: none", {{bs_fsinfo_sector, 2, 0}}, false, false},
    {"sector number 0xFFFF: none", {{bs_fsinfo_sector, 2, 0xFFFF}}, false, false},
};

class FsinfoSector : public ::testing::TestWithParam<FsinfoCase> {};

TEST_P(FsinfoSector, IsMarkedUnknownFirstAndMadeRightLastOrLeftAlone) {
    ImageGuard guard;
    TempDir dir;
    const FsinfoCase& c = GetParam();
    Made made;
    ASSERT_TRUE(make_image(dir, {"", fat32_mkfs, fat32_kib, medium_partition, fat32}, &made));
    Bytes img = made.bytes;
    for (const Edit& e : c.edits) {
        if (e.width == 2) st_le16(img.data() + e.at, uint16_t(e.value));
        else st_le32(img.data() + e.at, e.value);
    }
    image_test::write_file(made.path, img);
    ASSERT_TRUE(hold_hard_disk(made.path));
    LoggedDevice log;
    log.inner = image_device(test_image);
    Volume v{};
    uint8_t buf[512];
    ASSERT_EQ(volume_mount(logged(&log), medium_partition, buf, 0, &v), mount_ok);
    ASSERT_EQ(write_new(&v, "A.BIN", pattern(3 * 512 + 5, 1)), fat_ok);
    ASSERT_EQ(file_make_folder(&v, "D", buf, stamp), fat_ok);
    ASSERT_EQ(write_new(&v, "D\\B.BIN", pattern(2000, 2)), fat_ok);
    ASSERT_EQ(file_delete(&v, "A.BIN", buf), fat_ok);
    ASSERT_EQ(volume_commit(&v), fat_ok);
    image_test::reset_image();

    const Bytes after = image_test::read_file(made.path);
    const auto fsinfo_writes = std::count(log.writes.begin(), log.writes.end(), fsinfo_at);
    // nothing else of the reserved area is written: not the boot sector, not its backup
    for (uint32_t s : log.writes) EXPECT_TRUE(s == fsinfo_at || s >= made.boot.reserved) << "sector " << s;
    Bytes expected(img.begin() + info, img.begin() + info + 512);
    EXPECT_EQ(fsinfo_writes, (c.marked ? 1 : 0) + (c.filled ? 1 : 0));
    if (c.marked) {
        ASSERT_FALSE(log.writes.empty());
        EXPECT_EQ(log.writes.front(), fsinfo_at) << "the FSInfo sector is written before the change";
    }
    if (c.filled) {
        ASSERT_FALSE(log.writes.empty());
        EXPECT_EQ(log.writes.back(), fsinfo_at) << "the FSInfo sector is written after the change";
        const FsckCount count = fsck_count(made.path);
        st_le32(expected.data() + fsi_free_count, count.total - count.used);
        // the hint is the lowest free cluster (A.BIN's first, freed again)
        const uint32_t lowest = ld_le32(after.data() + info + fsi_next_free);
        const uint8_t* fat = after.data() + made.boot.reserved * 512;
        ASSERT_TRUE(lowest >= 2 && lowest < count.total + 2) << lowest;
        EXPECT_EQ(ld_le32(fat + 4 * lowest) & 0x0FFFFFFF, 0u);
        for (uint32_t n = 2; n < lowest; ++n) EXPECT_NE(ld_le32(fat + 4 * n) & 0x0FFFFFFF, 0u) << n;
        st_le32(expected.data() + fsi_next_free, lowest);
        EXPECT_EQ(findings(made.path), "");
    }
    EXPECT_EQ(Bytes(after.begin() + info, after.begin() + info + 512), expected);
    EXPECT_TRUE(mtype(made.path, "D\\B.BIN") == pattern(2000, 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, FsinfoSector, ::testing::ValuesIn(fsinfo_cases), fixtures::case_name(&FsinfoCase::what));

// When the FSInfo sector cannot be written, no change begins: the image is
// byte for byte as it was, and each call says it failed.
TEST(FsinfoSectorFault, AFailedWriteOfItLeavesTheVolumeUnchanged) {
    ImageGuard guard;
    TempDir dir;
    Made made;
    ASSERT_TRUE(make_image(dir, {"", fat32_mkfs, fat32_kib, medium_partition, fat32}, &made));
    Content content;
    ASSERT_TRUE(populate(dir, made, &content));
    const Bytes before = image_test::read_file(made.path);
    ASSERT_TRUE(hold_hard_disk(made.path));
    LoggedDevice log;
    log.inner = image_device(test_image);
    log.refused = fsinfo_at;
    Volume v{};
    uint8_t buf[512];
    ASSERT_EQ(volume_mount(logged(&log), medium_partition, buf, 0, &v), mount_ok);
    EXPECT_EQ(write_new(&v, "NEW.BIN", pattern(5000, 3)), fat_failed);
    EXPECT_EQ(write_new(&v, "C.BIN", pattern(100, 4)), fat_failed);  // a replacement
    EXPECT_NE(file_make_folder(&v, "NEWDIR", buf, stamp), fat_ok);
    EXPECT_EQ(file_delete(&v, "DIR\\BIG.BIN", buf), fat_failed);
    image_test::reset_image();
    EXPECT_TRUE(log.writes.empty());
    EXPECT_TRUE(image_test::read_file(made.path) == before);
}

// A FAT32 volume inside a larger disk: every write stays inside it, and
// the volume cut out of the disk is clean and holds what was written.
TEST(LargeVolumeOnDisk, WritesStayInsideTheVolume) {
    ImageGuard guard;
    TempDir dir;
    Made made;
    ASSERT_TRUE(make_image(dir, {"", fat32_mkfs, fat32_kib, medium_partition, fat32}, &made));
    constexpr uint32_t first = 2048;
    const Bytes head = pattern(size_t(first) * 512, 7), tail = pattern(64 * 512, 8);
    Bytes disk = head;
    disk.insert(disk.end(), made.bytes.begin(), made.bytes.end());
    disk.insert(disk.end(), tail.begin(), tail.end());
    const std::string path = dir.file("disk.img");
    image_test::write_file(path, disk);
    ASSERT_TRUE(hold_hard_disk(path));
    Volume v{};
    uint8_t buf[512];
    ASSERT_EQ(volume_mount(image_device(test_image), medium_partition, buf, first, &v), mount_ok);
    EXPECT_EQ(v.fat_start, first + made.boot.reserved);
    EXPECT_EQ(v.root_cluster, made.boot.root_cluster);
    EXPECT_EQ(v.fsinfo_sector, first + fsinfo_at);
    const Bytes data = pattern(40000, 9);
    ASSERT_EQ(file_make_folder(&v, "D", buf, stamp), fat_ok);
    ASSERT_EQ(write_new(&v, "D\\F.BIN", data), fat_ok);
    ASSERT_EQ(volume_commit(&v), fat_ok);
    image_test::reset_image();

    const Bytes after = image_test::read_file(path);
    ASSERT_EQ(after.size(), disk.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), after.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - tail.size()));
    const std::string cut = dir.file("cut.img");
    image_test::write_file(cut, Bytes(after.begin() + head.size(), after.end() - tail.size()));
    EXPECT_EQ(findings(cut), "");
    EXPECT_TRUE(mtype(cut, "D\\F.BIN") == data);
}

}  // namespace
