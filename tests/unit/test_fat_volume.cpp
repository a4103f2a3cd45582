// Mounting volumes: the layout computed from the boot sector, the floppy and
// partition checks, the refusals decided for unusable layouts (which leave no
// usable volume), and the remap decision.
#include <gtest/gtest.h>

#include "tests/case_names.h"

#include "fat_fixtures.h"
#include "plugin/host_records.h"
#include "plugin/listing.h"

using namespace fat_test;

namespace {

// One boot sector a floppy mount accepts, and the volume it must produce. `boot` names just the
// values that differ from the plain 720K disk. The starts are image sectors counted from 0, and
// `clusters` is what is left after `data_start`, divided by the cluster size and rounded down.
struct MountCase {
    const char* what;
    Boot boot;
    uint32_t fat_start, root_start, data_start, clusters;
    uint8_t type, cluster_sectors;
    uint16_t root_entries;
};

// The 720K row traced: one reserved sector puts the FAT at 1, two FATs of 5 sectors put the root
// at 11, 112 entries of 32 bytes fill 7 sectors, so data starts at 18 and (1440 - 18) / 2 gives
// 711 clusters. With 1024-byte sectors only the reserved count doubles: 2 becomes 4, while the
// FATs still take 5 image sectors each, hence 14 for the root.
const MountCase floppy_cases[] = {
    {"720K", {}, 1, 11, 18, 711, fat12, 2, 112},
    {"720K with total 1600", {.total = 1600}, 1, 11, 18, 791, fat12, 2, 112},
    {"root 100 rounds to 96", {.root_entries = 100}, 1, 11, 17, 711, fat12, 2, 96},
    {"root 17 rounds to 16", {.root_entries = 17}, 1, 11, 12, 714, fat12, 2, 16},
    {"root 240 accepted", {.root_entries = 240}, 1, 11, 26, 707, fat12, 2, 240},
    {"B 256: reserved scaled to 0, fat_start 1", {.bytes_per_sector = 256}, 1, 11, 18, 711, fat12, 2, 112},
    {"reserved 0 gives fat_start 1", {.reserved = 0}, 1, 11, 18, 711, fat12, 2, 112},
    {"B 1024 scales the reserved sectors only", {.bytes_per_sector = 1024, .reserved = 2}, 4, 14, 21, 709, fat12, 2, 112},
    {"K 8 accepted", {.cluster = 8}, 1, 11, 18, 177, fat12, 8, 112},
    {"data area ending exactly at the volume end", {.total = 18}, 1, 11, 18, 0, fat12, 2, 112},
    // cluster-count boundaries of the FAT widths: data_start is 4 here
    {"4084 clusters", {.cluster = 1, .root_entries = 16, .total = 4088, .fat_sectors = 1}, 1, 3, 4, 4084, fat12, 1, 16},
    {"4085 clusters", {.cluster = 1, .root_entries = 16, .total = 4089, .fat_sectors = 1}, 1, 3, 4, 4085, fat16, 1, 16},
    {"65524 clusters", {.cluster = 1, .root_entries = 16, .total = 65528, .fat_sectors = 1}, 1, 3, 4, 65524, fat16, 1, 16},
    {"65525 clusters", {.cluster = 1, .root_entries = 16, .total = 65529, .fat_sectors = 1}, 1, 3, 4, 65525, fat32, 1, 16},
    {"one FAT: the root folder follows it", {.fat_count = 1}, 1, 6, 13, 713, fat12, 2, 112},
    // a floppy is never in the FAT32 form: the bytes from 0x1E on are its loader's
    {"a floppy reads only the 16-bit FAT size", {.fat_sectors = 0, .fat_sectors_32 = 5}, 1, 1, 8, 716, fat12, 2, 112},
};

class FloppyMount : public ::testing::TestWithParam<MountCase> {};

// The image has 1440 sectors in each case, even where the boot sector states 1600 or 65529, so the
// expected cluster counts follow the stated total and not the length of the image.
TEST_P(FloppyMount, ComputesTheLayout) {
    ImageGuard guard;
    const MountCase& c = GetParam();
    hold_floppy(blank_with_boot(1440, c.boot));
    // Starts as a failure, so a mount that never stores its result cannot pass.
    MountResult r = mount_unreadable;
    const Volume v = mount_floppy(&r);
    ASSERT_EQ(r, mount_ok);
    EXPECT_EQ(v.fat_start, c.fat_start);
    EXPECT_EQ(v.root_start, c.root_start);
    EXPECT_EQ(v.data_start, c.data_start);
    EXPECT_EQ(v.cluster_count, c.clusters);
    EXPECT_EQ(v.fat_type, c.type);
    EXPECT_EQ(v.cluster_sectors, c.cluster_sectors);
    // A floppy's root folder is cut down to whole 512-byte sectors of 16 entries: 100 entries
    // become 96, which moves data_start from 18 to 17.
    EXPECT_EQ(v.root_entries, c.root_entries);
    // The stated number is kept unscaled, even where fat_start differs from it: reserved 0 stays 0
    // here although the FAT begins at sector 1.
    EXPECT_EQ(v.reserved_sectors, c.boot.reserved);
    EXPECT_EQ(v.total_sectors, c.boot.total);
    EXPECT_EQ(v.fat_sectors, c.boot.fat_sectors);
    EXPECT_EQ(v.fat_count, c.boot.fat_count);
    // FAT32 by the cluster count alone: the root cluster is the number root_start
    EXPECT_EQ(v.root_cluster, v.fat_type == fat32 ? v.root_start : 0u);
    EXPECT_EQ(v.fsinfo_sector, 0u);
    // Clusters are numbered from 2, so a fresh mount makes the first free-cluster search begin at
    // the lowest one.
    EXPECT_EQ(v.free_hint, 2u);
    // The boot sector states the same layout the image is held with, so there is nothing to remap.
    EXPECT_EQ(test_image.memory.remap, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FloppyMount, ::testing::ValuesIn(floppy_cases),
                         fixtures::case_name(&MountCase::what));

// A refused boot sector, and the reason the refusal names.
struct RefusedCase {
    const char* what;
    Boot boot;
    // What the floppy checks alone must answer. It holds for the `plain` and `cut` rows too,
    // although those images open in the end.
    MountResult why;
    // still a FAT volume read in its own logical sectors, as a PC reads it:
    // the image opens as that one volume
    bool plain = false;
    // such a volume, but longer than the image: it opens as one cut short,
    // read and never written
    bool cut = false;
};

// Several rows sit one step past a limit that floppy_cases accepts: 241 root entries against 240,
// 15 against 16, and a total of 17 where the data area starts at 18. In the last row the 16-bit
// total reads as 0, so a single reserved sector already exceeds it, which is why the reason is the
// reserved count.
const RefusedCase refused_floppies[] = {
    {"K 3", {.cluster = 3}, mount_bad_cluster_size},
    {"K 6", {.cluster = 6}, mount_bad_cluster_size},
    {"K 16", {.cluster = 16}, mount_bad_cluster_size, true},
    {"K 0", {.cluster = 0}, mount_bad_cluster_size},
    {"B 500", {.bytes_per_sector = 500}, mount_bad_sector_size},
    {"B 2048: a volume of four times the image", {.bytes_per_sector = 2048}, mount_bad_sector_size, false, true},
    {"0 sectors per track", {.sectors_per_track = 0}, mount_bad_track_layout, true},
    {"22 sectors per track", {.sectors_per_track = 22}, mount_bad_track_layout, true},
    {"0 sides", {.sides = 0}, mount_bad_track_layout, true},
    {"reserved above total", {.reserved = 1441}, mount_reserved_too_many},
    {"17 FAT sectors", {.fat_sectors = 17}, mount_fat_too_large, true},
    {"15 root entries", {.root_entries = 15}, mount_bad_root_entries, true},
    {"241 root entries", {.root_entries = 241}, mount_bad_root_entries, true},
    {"data area beyond the volume end", {.total = 17}, mount_data_beyond_end},
    {"no FAT", {.fat_count = 0}, mount_bad_fat_count},
    {"three FATs", {.fat_count = 3}, mount_bad_fat_count},
    {"a floppy reads only the 16-bit total", {.total = 0, .total_32 = 1440}, mount_reserved_too_many, true},
};

class FloppyRefused : public ::testing::TestWithParam<RefusedCase> {};

// A boot sector the floppy checks refuse, with the reason they name. One
// that is no FAT volume in its own logical sectors either leaves no usable
// volume: the mount fails without switching the remap on, and a host cannot
// open the image at all (nothing to list, nothing to write through), the
// file left as it was. One that is opens as that volume, without the remap
// (marked cut when it is longer than the image).
TEST_P(FloppyRefused, LeavesNoUsableVolume) {
    ImageGuard guard;
    const RefusedCase& c = GetParam();
    Boot b = c.boot;
    // If the stated layout matched the held one, a remap of 0 further down would prove nothing.
    // Rows that bring their own count, such as 0 or 22, keep it because that count is what they
    // test.
    b.sectors_per_track = b.sectors_per_track == 9 ? 10 : b.sectors_per_track;  // a layout that would remap
    const Bytes bytes = blank_with_boot(1440, b);
    hold_floppy(bytes);
    uint8_t sector[512];
    Volume floppy{};
    // Asks for the floppy form directly, so the reason shows up even for a disk that mount_floppy,
    // called next, opens in the plain form.
    const MountResult why = volume_mount(image_device(test_image), medium_floppy, sector, 0, &floppy);
    EXPECT_EQ(why, c.why) << mount_result_text(why);
    EXPECT_STRNE(mount_result_text(why), "");
    MountResult r = mount_ok;
    const Volume v = mount_floppy(&r);
    const bool opens = c.plain || c.cut;
    // K 16 is refused above but gives mount_ok here, while K 3 is no volume in either form and
    // must report the same reason both times.
    EXPECT_EQ(r, opens ? mount_ok : c.why) << mount_result_text(r);
    // The FAT follows one reserved sector of 512 bytes, so it starts at 1. The `cut` row is left
    // out because its reserved sector is 2048 bytes long, four image sectors.
    if (c.plain) {
        EXPECT_EQ(v.fat_start, 1u);
    }
    // Checked in both directions: 1440 logical sectors of 2048 bytes need 5760 image sectors and
    // set the mark, while refused and plain images must not carry it.
    EXPECT_EQ(test_image.memory.cut, c.cut);
    EXPECT_EQ(test_image.memory.remap, 0);
    // The rest of the test opens the same bytes by path through the host's entry points, with a
    // handle of its own, so the held image is let go first.
    image_release(test_image);

    TempDir dir;
    const std::string path = dir.file("refused.st");
    image_test::write_file(path, bytes);
    OpenArchiveData rec{};
    rec.archive_name = const_cast<char*>(path.c_str());
    Archive* handle = open_archive(&rec);
    // A host learns of a refusal in two ways that must agree: no handle, and host_bad_data in the
    // record.
    EXPECT_EQ(handle != nullptr, opens);
    EXPECT_EQ(rec.open_result, opens ? host_ok : host_bad_data);
    if (handle) close_archive(handle);
    EXPECT_EQ(can_handle_file(path.c_str()), opens ? 1 : 0);
    // Compared only after the handle is closed, so a write made while opening, probing or closing
    // would show up.
    EXPECT_EQ(image_test::read_file(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, FloppyRefused, ::testing::ValuesIn(refused_floppies),
                         fixtures::case_name(&RefusedCase::what));

TEST(FloppyMountIo, UnreadableBootSectorIsRefused) {
    ImageGuard guard;
    // Half a sector: the read of sector 0 fails before any boot value can be judged, so the reason
    // is about reading and not about the layout.
    hold_floppy(Bytes(256, 0));  // not even one whole sector
    MountResult r = mount_ok;
    mount_floppy(&r);
    EXPECT_EQ(r, mount_unreadable);
}

// `boot_spt` and `boot_sides` are written into the boot sector, while `image_spt` and
// `image_sides` are the layout the image is held with. The mount compares the two pairs.
struct RemapCase {
    const char* what;
    uint16_t boot_spt, boot_sides;
    uint32_t image_spt, image_sides;
    int32_t remap;
};

// A differing number of sides counts in one direction here: 1 stated against 2 in the image
// remaps, 2 stated against 1 does not. A differing number of sectors per track, 10 against 9,
// remaps with equal sides.
const RemapCase remap_cases[] = {
    {"single-sided disk in a double-sided image", 9, 1, 9, 2, 1},
    {"10 sectors per track stated, image laid out with 9", 10, 2, 9, 2, 1},
    {"2 sides stated, single-sided image, equal sectors", 9, 2, 9, 1, 0},
    {"equal layouts", 9, 2, 9, 2, 0},
};

class RemapDecision : public ::testing::TestWithParam<RemapCase> {};

TEST_P(RemapDecision, FollowsTheStatedLayout) {
    ImageGuard guard;
    const RemapCase& c = GetParam();
    hold_floppy(blank_with_boot(1440, {.sectors_per_track = c.boot_spt, .sides = c.boot_sides}), c.image_spt,
                c.image_sides);
    MountResult r = mount_unreadable;
    mount_floppy(&r);
    ASSERT_EQ(r, mount_ok);
    EXPECT_EQ(test_image.memory.remap, c.remap);
    // The remembered layout must be the stated one, 10 sectors per track in the second case, not
    // the image's 9. Without a remap the test expects nothing of these two fields.
    if (c.remap) {
        EXPECT_EQ(test_image.memory.boot_sectors_per_track, c.boot_spt);
        EXPECT_EQ(test_image.memory.boot_sides, c.boot_sides);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RemapDecision, ::testing::ValuesIn(remap_cases),
                         fixtures::case_name(&RemapCase::what));

// The layouts agree, so this mount has no reason of its own to remap, yet the flag set beforehand
// must survive. Code that mounts again on the same image state and needs the remap off has to
// clear it itself.
TEST(RemapDecisionState, MountNeverSwitchesTheRemapOff) {
    ImageGuard guard;
    hold_floppy(blank_with_boot(1440, {}));
    test_image.memory.remap = 1;
    test_image.memory.boot_sectors_per_track = 9;
    test_image.memory.boot_sides = 2;
    MountResult r = mount_unreadable;
    mount_floppy(&r);
    EXPECT_EQ(r, mount_ok);
    EXPECT_EQ(test_image.memory.remap, 1);
}

// Checks the mount against a disk formatted by mkfs.fat, so a misreading shared by the mount and
// the hand-written boot sectors of the other tests would still be noticed.
TEST(FloppyMountOracle, MatchesTheLayoutMkfsWrote) {
    ImageGuard guard;
    TempDir dir;
    const Bytes img = mkfs_image(dir, "", 720);
    ASSERT_EQ(img.size(), 737280u);
    hold_floppy(img);
    MountResult r = mount_unreadable;
    const Volume v = mount_floppy(&r);
    ASSERT_EQ(r, mount_ok);
    // mkfs.fat writes the media byte as the first byte of both FATs and
    // leaves the root folder and the data area zero
    EXPECT_EQ(img[v.fat_start * 512], 0xF9);
    // Finding the media byte here confirms the FAT's length as well as its start, because the
    // second copy begins one FAT length after the first.
    EXPECT_EQ(img[(v.fat_start + v.fat_sectors) * 512], 0xF9);
    EXPECT_EQ(v.root_start, v.fat_start + 2 * v.fat_sectors);
    EXPECT_EQ(v.fat_type, fat12);
    // The 737280 bytes are 1440 sectors, and the division by 2 expects clusters of two sectors.
    EXPECT_EQ(v.cluster_count, (1440 - v.data_start) / 2);
}

// A partition on a hard-disk image held in a scratch file.
struct PartitionDisk {
    // Must stay declared before `path`: members are initialised in declaration order, and the
    // initialiser of `path` calls dir.file.
    TempDir dir;
    std::string path = dir.file("disk.ahd");
    // Write `sectors` zero sectors with the boot values at sector `first` and hold them.
    bool make(uint32_t sectors, uint32_t first, const Boot& b) {
        // Widened before multiplying, since a 32-bit product would wrap from 8388608 sectors on.
        // `first` has to be below `sectors`, or the boot values would land outside the buffer.
        Bytes img(size_t(sectors) * 512, 0);
        boot_write(img.data() + size_t(first) * 512, b);
        image_test::write_file(path, img);
        return hold_hard_disk(path);
    }
};

// One partition boot sector and its outcome. Starts count image sectors from the beginning of the
// image, so they include the 2 sectors before the partition. Refused rows leave the layout at
// zero.
struct PartitionCase {
    const char* what;
    Boot boot;
    MountResult result;
    uint32_t fat_start, root_start, data_start, clusters;
    uint8_t type, cluster_sectors;
    uint16_t root_entries;
    // Zero unless the row is in the FAT32 form. The FSInfo position is an image sector too: number
    // 1 with 4096-byte logical sectors lies at 2 + 1 x 8 = 10. Zero stands for no FSInfo sector.
    uint32_t root_cluster = 0, fsinfo_sector = 0;
};

// Every size is in logical sectors from the boot sector at sector 2: the
// root folder fills whole logical sectors, the volume ends after `total` of them.
const PartitionCase partition_cases[] = {
    {"FAT16 with 1024-byte sectors at sector 2",
     {.bytes_per_sector = 1024, .root_entries = 256, .total = 16384, .fat_sectors = 4}, mount_ok, 4, 20, 36, 8183, fat16, 4, 256},
    {"root entries kept as stated, no floppy limits",
     {.root_entries = 100, .total = 20000, .fat_sectors = 40, .sectors_per_track = 0, .sides = 0}, mount_ok, 3, 83, 90, 9956,
     fat16, 2, 100},
    {"B 1536, whole image sectors, gives F 3",
     {.bytes_per_sector = 1536, .root_entries = 16, .total = 9000, .fat_sectors = 2}, mount_ok, 5, 17, 20, 4497, fat16, 6, 16},
    {"F x K of 128 accepted; few clusters keep 16-bit entries on a partition",
     {.bytes_per_sector = 8192, .cluster = 8, .root_entries = 16, .total = 9000, .fat_sectors = 1},
     mount_ok, 18, 50, 66, 1124, fat16, 128, 16},
    // below 4,085 clusters the type a PC states decides; without one, the room in the FAT
    {"a stated FAT12 keeps 12-bit entries though its FAT has room for 16",
     {.cluster = 8, .root_entries = 512, .total = 16384, .fat_sectors = 8, .stated_type = "FAT12   "},
     mount_ok, 3, 19, 51, 2041, fat12, 8, 512},
    {"a stated FAT16 has 16-bit entries",
     {.cluster = 8, .root_entries = 512, .total = 16384, .fat_sectors = 8, .stated_type = "FAT16   "},
     mount_ok, 3, 19, 51, 2041, fat16, 8, 512},
    {"a stated FAT16 whose FAT only holds 12-bit entries keeps those",
     {.cluster = 8, .root_entries = 512, .total = 16384, .fat_sectors = 6, .stated_type = "FAT16   "},
     mount_ok, 3, 15, 47, 2042, fat12, 8, 512},
    {"a type that names no width leaves the room in the FAT to decide",
     {.cluster = 8, .root_entries = 512, .total = 16384, .fat_sectors = 8, .stated_type = "FAT     "},
     mount_ok, 3, 19, 51, 2041, fat16, 8, 512},
    {"4085 clusters or more: the count decides over a stated FAT12",
     {.bytes_per_sector = 1024, .root_entries = 256, .total = 16384, .fat_sectors = 4, .stated_type = "FAT12   "},
     mount_ok, 4, 20, 36, 8183, fat16, 4, 256},
    {"B 32768 and K 2: a 64 KiB cluster",
     {.bytes_per_sector = 32768, .root_entries = 512, .total = 1000, .fat_sectors = 1}, mount_ok, 66, 194, 258, 498, fat16, 128, 512},
    {"K 128 of 512-byte sectors",
     {.cluster = 128, .root_entries = 512, .total = 60000, .fat_sectors = 2}, mount_ok, 3, 7, 39, 468, fat16, 128, 512},
    {"FAT16 of a 1 GB card: K 64 and a 32-bit total",
     {.cluster = 64, .root_entries = 512, .total = 0, .fat_sectors = 128, .total_32 = 2097152}, mount_ok, 3, 259, 291, 32763,
     fat16, 64, 512},
    {"one FAT: the root folder follows it", {.fat_count = 1}, mount_ok, 3, 8, 15, 713, fat16, 2, 112},
    {"FAT32 form: 32-bit sizes, the root cluster and FSInfo as stated",
     {.cluster = 1, .reserved = 32, .root_entries = 0, .total = 0, .fat_sectors = 0, .total_32 = 300000, .fat_sectors_32 = 600,
      .root_cluster = 5, .fsinfo = 1},
     mount_ok, 34, 1234, 1234, 298768, fat32, 1, 0, 5, 3},
    {"FAT32 form with 4096-byte sectors",
     {.bytes_per_sector = 4096, .cluster = 1, .reserved = 32, .root_entries = 0, .total = 0, .fat_sectors = 0, .total_32 = 70000,
      .fat_sectors_32 = 80, .root_cluster = 2, .fsinfo = 1},
     mount_ok, 258, 1538, 1538, 69808, fat32, 8, 0, 2, 10},
    {"FAT32 form with few clusters is FAT32 by its form, root at the last cluster",
     {.cluster = 8, .reserved = 32, .root_entries = 0, .total = 0, .fat_sectors = 0, .total_32 = 20000, .fat_sectors_32 = 20,
      .root_cluster = 2492, .fsinfo = 1},
     mount_ok, 34, 74, 74, 2491, fat32, 8, 0, 2492, 3},
    {"FSInfo number 0xFFFF names none",
     {.cluster = 8, .reserved = 32, .root_entries = 0, .total = 0, .fat_sectors = 0, .total_32 = 20000, .fat_sectors_32 = 20,
      .root_cluster = 2, .fsinfo = 0xFFFF},
     mount_ok, 34, 74, 74, 2491, fat32, 8, 0, 2, 0},
    {"FSInfo past the reserved area is never written",
     {.cluster = 8, .reserved = 32, .root_entries = 0, .total = 0, .fat_sectors = 0, .total_32 = 20000, .fat_sectors_32 = 20,
      .root_cluster = 2, .fsinfo = 32},
     mount_ok, 34, 74, 74, 2491, fat32, 8, 0, 2, 0},
    {"B 256 (F 0) refused", {.bytes_per_sector = 256}, mount_bad_sector_size, 0, 0, 0, 0, 0, 0, 0},
    {"B 1000 refused: not whole image sectors", {.bytes_per_sector = 1000}, mount_bad_sector_size, 0, 0, 0, 0, 0, 0, 0},
    {"F x K of 256 refused", {.bytes_per_sector = 16384, .cluster = 8}, mount_bad_sector_size, 0, 0, 0, 0, 0, 0, 0},
    {"B 32768 and K 4 refused: 128 KiB", {.bytes_per_sector = 32768, .cluster = 4}, mount_bad_sector_size, 0, 0, 0, 0, 0, 0, 0},
    {"K 6 refused", {.cluster = 6}, mount_bad_cluster_size, 0, 0, 0, 0, 0, 0, 0},
    {"K 0 refused", {.cluster = 0}, mount_bad_cluster_size, 0, 0, 0, 0, 0, 0, 0},
    {"K 255 refused", {.cluster = 255}, mount_bad_cluster_size, 0, 0, 0, 0, 0, 0, 0},
    {"no FAT refused", {.fat_count = 0}, mount_bad_fat_count, 0, 0, 0, 0, 0, 0, 0},
    {"three FATs refused", {.fat_count = 3}, mount_bad_fat_count, 0, 0, 0, 0, 0, 0, 0},
    {"FAT16 with a fixed root of no entries refused", {.root_entries = 0, .total = 20000, .fat_sectors = 40},
     mount_bad_root_entries, 0, 0, 0, 0, 0, 0, 0},
    {"FAT32 root cluster 0 refused",
     {.cluster = 8, .reserved = 32, .root_entries = 0, .total = 0, .fat_sectors = 0, .total_32 = 20000, .fat_sectors_32 = 20,
      .root_cluster = 0},
     mount_bad_root_cluster, 0, 0, 0, 0, 0, 0, 0},
    {"FAT32 root cluster past the last refused",
     {.cluster = 8, .reserved = 32, .root_entries = 0, .total = 0, .fat_sectors = 0, .total_32 = 20000, .fat_sectors_32 = 20,
      .root_cluster = 2493},
     mount_bad_root_cluster, 0, 0, 0, 0, 0, 0, 0},
    {"data area beyond the volume end refused", {.bytes_per_sector = 1024, .total = 10}, mount_data_beyond_end, 0, 0, 0, 0, 0, 0, 0},
};

class PartitionMount : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(PartitionMount, ScalesByTheLogicalSectorSize) {
    ImageGuard guard;
    const PartitionCase& c = GetParam();
    PartitionDisk disk;
    // Eight sectors are enough even for rows that state thousands: the layout comes from the boot
    // sector at sector 2, and this mount does not refuse a volume for being longer than the image.
    ASSERT_TRUE(disk.make(8, 2, c.boot));
    Volume v{};
    uint8_t sector[512];
    const MountResult r = volume_mount(image_device(test_image), medium_partition, sector, 2, &v);
    ASSERT_EQ(r, c.result) << mount_result_text(r);
    EXPECT_EQ(test_image.memory.remap, 0);
    if (c.result != mount_ok) {
        EXPECT_STRNE(mount_result_text(r), "");
        // A refused mount must leave these fields as the zeroed volume had them, so a
        // half-computed layout never reaches a caller.
        EXPECT_EQ(v.fat_start, 0u);
        EXPECT_EQ(v.cluster_count, 0u);
        return;
    }
    EXPECT_EQ(v.first_sector, 2u);
    // The first row traced, with logical sectors of 2 image sectors: the FAT starts at 2 + 1 x 2 =
    // 4, two FATs of 4 x 2 sectors put the root at 20, and 256 entries take 16 sectors, so data
    // starts at 36.
    EXPECT_EQ(v.fat_start, c.fat_start);
    EXPECT_EQ(v.root_start, c.root_start);
    EXPECT_EQ(v.data_start, c.data_start);
    // The volume ends at its first sector plus the scaled total. In the first row that is 2 +
    // 16384 x 2 = 32770, and (32770 - 36) / 4 rounds down to 8183.
    EXPECT_EQ(v.cluster_count, c.clusters);
    // Room in the FAT traced: 8 sectors hold 2048 entries of 16 bits, enough for 2041 clusters
    // plus the two reserved numbers, so FAT16 is possible. Six sectors hold 1536, too few for 2042
    // clusters, so the entries stay at 12 bits whatever type is stated.
    EXPECT_EQ(v.fat_type, c.type);
    // Counted in image sectors: 1536-byte logical sectors with K 2 give 3 x 2 = 6. The largest
    // accepted product is 128.
    EXPECT_EQ(v.cluster_sectors, c.cluster_sectors);
    // Unlike on a floppy, the count is not rounded: 100 entries stay 100, and their 3200 bytes
    // occupy 7 whole sectors.
    EXPECT_EQ(v.root_entries, c.root_entries);
    EXPECT_EQ(v.fat_count, c.boot.fat_count);
    // The 16-bit field wins when it is not zero, otherwise the 32-bit one is used. Both this total
    // and the FAT size below stay in logical sectors, unlike the starts above.
    EXPECT_EQ(v.total_sectors, c.boot.total ? c.boot.total : c.boot.total_32);
    EXPECT_EQ(v.fat_sectors, c.boot.fat_sectors ? c.boot.fat_sectors : c.boot.fat_sectors_32);
    // Valid numbers run from 2 to the cluster count plus 1, so with 2491 clusters 2492 is accepted
    // and 2493 is refused.
    EXPECT_EQ(v.root_cluster, c.root_cluster);
    EXPECT_EQ(v.fsinfo_sector, c.fsinfo_sector);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartitionMount, ::testing::ValuesIn(partition_cases),
                         fixtures::case_name(&PartitionCase::what));

}  // namespace
