// Crashes at every write of an add, a replace and a delete on a hard-disk
// partition: the platform layer's crash seam makes the N-th write and every
// later one vanish, as if the process had died there, and the image file is
// read afresh afterwards. Whatever N, a reader that trusts the first FAT and
// one that trusts the second must both find a volume that fsck.fat accepts
// but for lost clusters, every file as it was before the call or as it is
// after it, and every file the call did not touch byte for byte intact.
// The partitions are a FAT16 one made the Atari way, a FAT12 one with 4 KiB
// clusters made on a PC and a FAT32 one, where an add writes long names; their free clusters hold the live
// entries of folders deleted before, so that a new folder whose cluster went
// out too late would read as those.
#include "plugin_fixtures.h"
#include "platform/fault.h"
#include "tests/case_names.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>

using fx::host;
using fx::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;
// What a reader finds on a partition: path -> contents; folders end in '/'
// and have none.
using Tree = std::map<std::string, Bytes>;

// One partition the sweeps run on.
struct DiskSpec {
    const char* what;
    uint32_t kib;
    const char* mkfs;   // mkfs.fat's options
    bool atari;         // made with -A, and checked so by fsck.fat
    long most_points;   // more crash points than this are sampled evenly
    // FOLDER made at cluster 341, whose 12-bit entry spans the first two FAT
    // sectors: the link to the piece it grows by is one entry in two sectors
    bool folder_at_341;
};

// gtest names a case by its partition rather than by its bytes.
void PrintTo(const DiskSpec& layout, std::ostream* os) { *os << layout.what; }

const DiskSpec fat16_disk = {"FAT16", 8192, "-F 16", true, 300, false};
const DiskSpec fat12_disk = {"FAT12_4KiB_clusters", 8192, "-F 12 -s 8", false, 150, true};
// the fewest 512-byte clusters that mtools takes for FAT32
const DiskSpec fat32_disk = {"FAT32", 34816, "-F 32 -s 1", false, 40, false};

// The Windows programs under Wine and the sanitized build check the platform
// layer and the memory on the FAT16 partition (and the torn sweep on FAT12);
// which FAT a volume has is the native build's to sweep, which keeps the
// slower runs short.
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
const DiskSpec disk_specs[] = {fat16_disk};
const DiskSpec torn_specs[] = {fat12_disk};
#else
const DiskSpec disk_specs[] = {fat16_disk, fat12_disk, fat32_disk};
// the torn sweep runs where FAT entries and the FSInfo sector show it: a
// FAT12 volume, whose entries may span two sectors, and a FAT32 one
const DiskSpec torn_specs[] = {fat12_disk, fat32_disk};
#endif

// Switch the seam off again however a step ends.
struct CrashScope {
    explicit CrashScope(long n) { pf_crash_after(n); }
    ~CrashScope() { pf_crash_after(0); }
};

// The partition's bytes with one FAT copied over the other (`trusted` is 0
// for the first FAT, 1 for the second), as a reader that trusts that copy
// sees the volume.
Bytes partition_trusting(const Bytes& disk, uint32_t first_sector, uint32_t sectors, int trusted) {
    const size_t at = size_t(first_sector) * 512;
    Bytes part(disk.begin() + long(at), disk.begin() + long(at + size_t(sectors) * 512));
    const uint32_t bps = ld_le16(part.data() + 11), reserved = ld_le16(part.data() + 14);
    const uint32_t per_fat = ld_le16(part.data() + 22) ? ld_le16(part.data() + 22) : ld_le32(part.data() + 0x24);
    const size_t fat = size_t(reserved) * bps, length = size_t(per_fat) * bps;
    if (part[16] == 2) {
        const size_t from = fat + (trusted ? length : 0), to = fat + (trusted ? 0 : length);
        std::copy(part.begin() + long(from), part.begin() + long(from + length), part.begin() + long(to));
    }
    return part;
}

// Every file and folder of a partition image, read by mtools.
Tree read_tree(const std::string& partition, const std::string& scratch) {
    const std::string out = scratch + "/tree";
    fx::run("rm -rf '" + out + "' && mkdir -p '" + out + "'");
    fx::run("mcopy -s -n -m -i '" + partition + "' '::*' '" + out + "/'");
    Tree tree;
    const std::string listing = fx::run_out("cd '" + out + "' && find . -mindepth 1 -type d -printf '%P/\\n' -o -type f -printf '%P\\n'");
    size_t pos = 0;
    while (pos < listing.size()) {
        const size_t end = listing.find('\n', pos);
        const std::string path = listing.substr(pos, end - pos);
        pos = end + 1;
        tree[path] = path.back() == '/' ? Bytes{} : fx::read_file(out + "/" + path);
    }
    fx::run("rm -rf '" + out + "'");
    return tree;
}

// What fsck.fat finds on the partition beyond lost clusters and FSInfo
// counts marked unknown (a crash before the last write leaves them so).
std::string findings_beyond_lost(const std::string& partition, const DiskSpec& layout) {
    return fx::fsck_findings_beyond(partition, 0, layout.atari ? layout.kib * 2 : 0,
                                    {fx::finding_lost_clusters, fx::finding_free_count_unknown});
}

// The partition of the image file as each reader finds it: fsck's findings
// beyond lost clusters, and the tree.
struct Seen {
    std::string findings;
    Tree tree;
};

// Write `bytes` as the file at `path`, leaving holes where whole blocks are
// zero: the large partitions are mostly empty.
void write_sparse(const std::string& path, const Bytes& bytes) {
    constexpr size_t block = 65536;
    static const uint8_t zeros[block] = {};
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    for (size_t at = 0; at < bytes.size(); at += block) {
        const size_t n = bytes.size() - at < block ? bytes.size() - at : block;
        const bool last = at + n == bytes.size();
        if (!last && std::memcmp(bytes.data() + at, zeros, n) == 0) {
            ASSERT_EQ(std::fseek(f, long(at + n), SEEK_SET), 0);
            continue;
        }
        ASSERT_EQ(std::fwrite(bytes.data() + at, 1, n, f), n);
    }
    std::fclose(f);
}

// The partition as a reader that trusts one FAT finds it.
Seen seen_in(const Bytes& partition, const DiskSpec& layout, const std::string& scratch) {
    const std::string part = scratch + "/part.img";
    write_sparse(part, partition);
    Seen s{findings_beyond_lost(part, layout), read_tree(part, scratch)};
    std::remove(part.c_str());
    return s;
}

Seen seen_trusting(const std::string& image, uint32_t first_sector, const DiskSpec& layout, int trusted,
                   const std::string& scratch) {
    return seen_in(partition_trusting(fx::read_file(image), first_sector, layout.kib * 2, trusted), layout, scratch);
}

// The partition holds, besides what a case works on, a file at the root, a
// folder with one file, and a folder that is full but for one slot of its
// one cluster (at cluster 341 where the disk asks for it). Before them
// mtools made a tree of folders and files, which Tarnwick deleted: its
// folders' clusters, the lowest free ones, still hold their entries.
uint32_t make_disk(const TempDir& dir, const std::string& image, const DiskSpec& layout) {
    auto starts = fx::make_hard_disk(image, {{layout.kib, layout.mkfs, layout.atari}});
    const uint64_t offset = uint64_t(starts[0]) * 512;
    const std::string fill = dir / "fill";
    const std::string img = image + "@@" + std::to_string(offset);
    const Bytes made = fx::read_file(image);
    const uint32_t cluster_bytes = uint32_t(ld_le16(made.data() + offset + 11)) * made[offset + 13];
    if (layout.folder_at_341) {
        // mtools takes the lowest free cluster: a pad holds the ones below while FOLDER is made
        fx::write_file(dir / "pad.bin", Bytes(size_t(341 - 2) * cluster_bytes, 0x5A));
        fx::mcopy_in(image, dir / "pad.bin", "/PAD.BIN", offset);
        fx::mmd(image, "/FOLDER", offset);
        EXPECT_EQ(fx::run("mdel -i '" + img + "' ::/PAD.BIN"), 0);
        std::remove((dir / "pad.bin").c_str());
    }
    EXPECT_EQ(fx::run("mkdir -p '" + fill + "/STALE/A' '" + fill + "/STALE/B/C' '" + fill + "/FOLDER'"), 0);
    for (const char* f : {"/STALE/A/ONE.TXT", "/STALE/A/TWO.TXT", "/STALE/B/THREE.TXT", "/STALE/B/C/FOUR.TXT"})
        fx::write_text(fill + f, f);
    EXPECT_EQ(fx::run("mcopy -s -i '" + img + "' '" + fill + "/STALE' ::/"), 0);
    fx::write_file(dir / "keep.bin", fx::pattern(3000, 1));
    fx::write_file(dir / "gone.bin", fx::pattern(2500, 2));
    fx::mcopy_in(image, dir / "keep.bin", "/KEEP.BIN", offset);
    fx::mcopy_in(image, dir / "gone.bin", "/GONE.BIN", offset);
    if (!layout.folder_at_341) fx::mmd(image, "/FOLDER", offset);
    fx::mcopy_in(image, dir / "keep.bin", "/FOLDER/STAYS.BIN", offset);
    for (uint32_t i = 0; i + 4 < cluster_bytes / 32; ++i)
        fx::write_text(fill + "/FOLDER/F" + std::to_string(i) + ".TXT", "filler\n");
    EXPECT_EQ(fx::run("mcopy -i '" + img + "' '" + fill + "'/FOLDER/* ::/FOLDER/"), 0);
    fx::mmd(image, "/TREE", offset);
    fx::mcopy_in(image, dir / "gone.bin", "/TREE/INNER.BIN", offset);
    fx::mmd(image, "/TREE/DEEP", offset);
    fx::mcopy_in(image, dir / "keep.bin", "/TREE/DEEP/LAST.BIN", offset);
    for (const char* f : {"keep.bin", "gone.bin"}) std::remove((dir / f).c_str());
    fx::run("rm -rf '" + fill + "'");
    EXPECT_EQ(fx::remove(image, {host("C\\STALE\\*.*")}), host_ok);
    return starts[0];
}

// Host files for the adds and replaces.
std::string make_sources(const TempDir& dir) {
    const std::string src = dir / "src";
    EXPECT_EQ(fx::run("mkdir -p '" + src + "/made/inner' '" + src + "/rep/TREE'"), 0);
    fx::write_file(src + "/new.bin", fx::pattern(7000, 3));
    fx::write_text(src + "/note.txt", "a short note\n");
    fx::write_file(src + "/made/inner/deep.bin", fx::pattern(1500, 4));
    fx::write_file(src + "/made/side.bin", fx::pattern(900, 5));
    // replacements, larger than the files they replace
    fx::write_file(src + "/rep/GONE.BIN", fx::pattern(9000, 6));
    fx::write_file(src + "/rep/TREE/INNER.BIN", fx::pattern(4100, 7));
    // long names: the root's one-sector clusters fill and grow, and runs of
    // slots cross from one cluster into the next
    EXPECT_EQ(fx::run("mkdir -p '" + src + "/long/A Long Folder'"), 0);
    fx::write_file(src + "/long/A Long Folder/inner long file.bin", fx::pattern(1200, 8));
    for (int i = 0; i < 8; ++i)
        fx::write_file(src + "/long/Quarterly report 20" + std::to_string(10 + i) + ".txt", fx::pattern(600 + i, 9 + i));
    return src;
}

struct CrashCase {
    const char* what;
    std::function<int32_t(const std::string& image, const std::string& src)> op;
    const char* only_on = nullptr;  // the partition the case is for; null: every one
};

const CrashCase crash_cases[] = {
    {"adding a small tree into a folder that grows",
     [](const std::string& image, const std::string& src) {
         return fx::pack(image, host("C\\FOLDER").c_str(), src,
                         {"new.bin", "note.txt", host("made\\"), host("made\\inner\\"), host("made\\inner\\deep.bin"),
                          host("made\\side.bin")});
     }},
    {"replacing files",
     [](const std::string& image, const std::string& src) {
         return fx::pack(image, "C", src + "/rep", {"GONE.BIN", host("TREE\\INNER.BIN")});
     }},
    {"deleting a tree and a file",
     [](const std::string& image, const std::string&) {
         return fx::remove(image, {host("C\\TREE\\*.*"), host("C\\GONE.BIN")});
     }},
    // the new folders take the clusters of the deleted ones, whose entries
    // are still there; the root folder that names them lies before them
    {"adding a tree at the root over stale folder entries",
     [](const std::string& image, const std::string& src) {
         return fx::pack(image, "C", src,
                         {host("made\\"), host("made\\inner\\"), host("made\\inner\\deep.bin"), host("made\\side.bin")});
     }},
    // a FAT32 volume speaks long names: each name gets its slots before its entry
    {"adding long names",
     [](const std::string& image, const std::string& src) {
         std::vector<std::string> names = {host("A Long Folder\\"), host("A Long Folder\\inner long file.bin")};
         for (int i = 0; i < 8; ++i) names.push_back("Quarterly report 20" + std::to_string(10 + i) + ".txt");
         return fx::pack(image, "C", src + "/long", names);
     },
     "FAT32"},
};

// Every path of a tree, of another, or of both.
std::vector<std::string> all_paths(const Tree& a, const Tree& b, const Tree& c) {
    std::vector<std::string> paths;
    for (const Tree* t : {&a, &b, &c})
        for (const auto& [path, bytes] : *t) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

// The crash points swept: every write when there are few, else evenly spread.
std::vector<long> crash_points(long writes, long most_points) {
    std::vector<long> points;
    if (writes <= most_points) {
        for (long n = 1; n <= writes; ++n) points.push_back(n);
        return points;
    }
    for (long i = 0; i < most_points; ++i) points.push_back(1 + i * (writes - 1) / (most_points - 1));
    return points;
}

}  // namespace

namespace {

// What is wrong with what one reader sees: fsck's findings beyond lost
// clusters, and every path that is neither as before nor as after; empty
// when nothing is.
std::string problems(const Seen& now, const Tree& before, const Tree& after) {
    std::string wrong = now.findings;
    for (const std::string& path : all_paths(before, after, now.tree)) {
        const auto was = before.find(path), will = after.find(path), is = now.tree.find(path);
        const bool as_before =
            was == before.end() ? is == now.tree.end() : is != now.tree.end() && is->second == was->second;
        const bool as_after =
            will == after.end() ? is == now.tree.end() : is != now.tree.end() && is->second == will->second;
        if (!as_before && !as_after) wrong += path + (is == now.tree.end() ? " is missing\n" : " differs\n");
    }
    return wrong;
}

// Both readers of the partition in the image file (or, with
// `one_copy_enough`, at least one of them) find a volume that fsck accepts
// but for lost clusters, with every file as before or as after.
void expect_old_or_new(const std::string& image, uint32_t first, const DiskSpec& layout, const Tree& before,
                       const Tree& after, const std::string& scratch, bool one_copy_enough = false) {
    const Bytes disk = fx::read_file(image);
    const Bytes trusting[2] = {partition_trusting(disk, first, layout.kib * 2, 0),
                               partition_trusting(disk, first, layout.kib * 2, 1)};
    std::string wrong[2];
    wrong[0] = problems(seen_in(trusting[0], layout, scratch), before, after);
    // where both FATs agree the second reader sees what the first saw
    wrong[1] = trusting[1] == trusting[0] ? wrong[0] : problems(seen_in(trusting[1], layout, scratch), before, after);
    if (one_copy_enough) {
        EXPECT_TRUE(wrong[0].empty() || wrong[1].empty())
            << "both FAT copies are hurt\nfirst FAT:\n" << wrong[0] << "second FAT:\n" << wrong[1];
    } else {
        EXPECT_EQ(wrong[0], "") << "first FAT";
        EXPECT_EQ(wrong[1], "") << "second FAT";
    }
}

// One case's image before and after its call made without a crash, with the
// writes and the flushes to the disk the call made.
struct Prepared {
    TempDir dir;
    std::string image, src;
    uint32_t first = 0;
    Bytes old_bytes;
    Tree before, after;
    long writes = 0, syncs = 0;
};

void prepare(const CrashCase& c, const DiskSpec& layout, Prepared* p) {
    p->image = p->dir / "disk.ahd";
    p->first = make_disk(p->dir, p->image, layout);
    p->src = make_sources(p->dir);
    p->old_bytes = fx::read_file(p->image);
    p->before = seen_trusting(p->image, p->first, layout, 0, p->dir.path).tree;
    ASSERT_FALSE(p->before.empty());
    {
        CrashScope scope(0);
        pf_power_loss_at_sync(0, 0);
        ASSERT_EQ(c.op(p->image, p->src), host_ok);
        p->writes = pf_writes_done();
        p->syncs = pf_syncs_done();
    }
    p->after = seen_trusting(p->image, p->first, layout, 0, p->dir.path).tree;
    ASSERT_NE(p->after, p->before);
    ASSERT_GT(p->writes, 0);
}

}  // namespace

class CrashSafety : public ::testing::TestWithParam<DiskSpec> {};

TEST_P(CrashSafety, EveryCrashPointLeavesAVolumeWithTheOldOrTheNewFiles) {
    const DiskSpec& layout = GetParam();
    for (const CrashCase& c : crash_cases) {
        if (c.only_on && std::string(c.only_on) != layout.what) continue;
        SCOPED_TRACE(c.what);
        Prepared p;
        ASSERT_NO_FATAL_FAILURE(prepare(c, layout, &p));
        for (long n : crash_points(p.writes, layout.most_points)) {
            SCOPED_TRACE("crash at write " + std::to_string(n) + " of " + std::to_string(p.writes));
            write_sparse(p.image, p.old_bytes);
            {
                CrashScope scope(n);
                c.op(p.image, p.src);
            }
            expect_old_or_new(p.image, p.first, layout, p.before, p.after, p.dir.path);
        }
    }
}

namespace {

// A power loss keeps some of the writes made since the last flush to the
// disk and loses the others, in any order: these are the ones kept (bit i
// is the i-th write waiting).
const uint64_t kept_masks[] = {0, ~uint64_t(0), 1, 2, 4, ~uint64_t(1)};

// Switch the power-loss seam off again however a step ends.
struct PowerScope {
    ~PowerScope() { pf_power_loss_at_sync(0, 0); }
};

// For every case, every flush k of its call and every way of losing the
// power there (`ways`, each armed by `arm(k, way)`, which names it): the
// volume has the old or the new files, as both readers see it or, with
// `one_copy_enough`, as one of them does.
void sweep_power_losses(const DiskSpec& layout, size_t ways, const std::function<std::string(long, size_t)>& arm,
                        bool one_copy_enough) {
    for (const CrashCase& c : crash_cases) {
        if (c.only_on && std::string(c.only_on) != layout.what) continue;
        SCOPED_TRACE(c.what);
        Prepared p;
        ASSERT_NO_FATAL_FAILURE(prepare(c, layout, &p));
        ASSERT_GT(p.syncs, 0);
        for (long k = 1; k <= p.syncs; ++k) {
            for (size_t way = 0; way < ways; ++way) {
                write_sparse(p.image, p.old_bytes);
                std::string what;
                {
                    PowerScope scope;
                    what = arm(k, way);
                    c.op(p.image, p.src);
                }
                SCOPED_TRACE("power lost at flush " + std::to_string(k) + " of " + std::to_string(p.syncs) + ", " + what);
                expect_old_or_new(p.image, p.first, layout, p.before, p.after, p.dir.path, one_copy_enough);
            }
        }
    }
}

}  // namespace

TEST_P(CrashSafety, APowerLossAtEveryFlushLeavesAVolumeWithTheOldOrTheNewFiles) {
    sweep_power_losses(
        GetParam(), std::size(kept_masks),
        [](long k, size_t way) {
            pf_power_loss_at_sync(k, kept_masks[way]);
            return "writes kept " + std::to_string(kept_masks[way]);
        },
        false);
}

INSTANTIATE_TEST_SUITE_P(Disks, CrashSafety, ::testing::ValuesIn(disk_specs), fixtures::case_name(&DiskSpec::what));

namespace {

// How a torn power loss splits the sectors waiting for the flush: each is
// kept or lost on its own, by its place in the file.
struct TornPattern {
    const char* what;
    int kind;       // 0: even sectors kept, 1: odd ones, 2: a pseudo-random half
    uint64_t seed;
};

bool torn_keeps(const void* context, int64_t offset) {
    const TornPattern& p = *static_cast<const TornPattern*>(context);
    const uint64_t s = uint64_t(offset) / 512;
    if (p.kind < 2) return s % 2 == uint64_t(p.kind);
    uint64_t h = (s + 1) * 0x9E3779B97F4A7C15ull ^ p.seed * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return (h & 1) != 0;
}

// Sector pairs split both ways (a 12-bit entry spans two), and a few
// sectors kept at random.
const TornPattern torn_patterns[] = {
    {"even sectors kept", 0, 0}, {"odd sectors kept", 1, 0}, {"a random half kept", 2, 1}, {"another random half kept", 2, 2}};

}  // namespace

class TornPowerLoss : public ::testing::TestWithParam<DiskSpec> {};

// A power loss tears what was written since the last flush sector by
// sector: at every flush, whatever sectors survive, one FAT copy at least
// is whole and gives a volume with the old or the new files.
TEST_P(TornPowerLoss, ATornWriteAtEveryFlushHurtsOneFatCopyAtMost) {
    sweep_power_losses(
        GetParam(), std::size(torn_patterns),
        [](long k, size_t way) {
            pf_power_loss_torn_at_sync(k, torn_keeps, &torn_patterns[way]);
            return std::string(torn_patterns[way].what);
        },
        true);
}

INSTANTIATE_TEST_SUITE_P(Disks, TornPowerLoss, ::testing::ValuesIn(torn_specs), fixtures::case_name(&DiskSpec::what));
