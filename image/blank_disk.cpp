// New, empty hard disks: an Atari root sector naming GEM and BGM partitions
// of at most 512 MB (an XGM chain beyond the fourth), each formatted FAT16 as
// TOS formats them, BGM ones with logical sectors large enough for a 16-bit
// sector count. The image is written to a temporary file beside the target
// and moved to its name only when complete, never over anything there.
#include "image/blank_disk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fat/boot_sector.h"
#include "fat/bytes.h"
#include "image/blank.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t disk_sector = 512;
// The root sector's fields: the disk's size in sectors and the primary entries.
constexpr int rs_disk_sectors = 0x1C2;
constexpr int rs_entries = 0x1C6;
constexpr int rs_entry_bytes = 12;
constexpr int rs_primary_count = 4;
constexpr uint8_t rs_flag_exists = 0x01;
// Partitions begin after the root sector and the sector that traditionally
// holds the bad-sector list (none is kept).
constexpr uint64_t first_partition = 2;
// A partition TOS takes: at most 65535 logical sectors of at most 8 KB.
constexpr uint32_t most_logical_sectors = 65535;
constexpr uint32_t most_ratio = 16;
// GEM below 16 MB, BGM from there on, as the Atari drivers name them.
constexpr uint64_t bgm_from = 32768;
// What TOS writes into a hard-disk partition's boot sector.
constexpr uint8_t hd_cluster_sectors = 2;
constexpr uint16_t hd_root_entries = 256;
constexpr uint8_t hd_media = 0xF8;
constexpr uint16_t hd_sectors_per_track = 32;
constexpr uint16_t hd_sides = 2;
constexpr int bs_serial = 8;
constexpr int bs_end_mark = 510;
constexpr uint8_t hd_branch[2] = {0xEB, 0x30};
// A boot sector whose big-endian words add up to this is run by TOS.
constexpr uint16_t executable_sum = 0x1234;

// One partition of the plan.
struct PlannedPartition {
    uint64_t link = 0;   // its XGM link sector, 0 for a primary entry
    uint64_t start = 0;  // first sector
    uint64_t sectors = 0;
};

// Sectors a partition's slot may have (its volume uses whole logical sectors of it).
constexpr uint64_t most_slot = (uint64_t(most_logical_sectors) + 1) * most_ratio - 1;
// A rest of the disk smaller than this is left unused rather than made a drive.
constexpr uint64_t least_rest = 16384;

// Link sectors of a disk with n partitions: one per partition after the
// third when there are more than four.
uint64_t chain_links(uint64_t n) { return n > uint64_t(rs_primary_count) ? n - 3 : 0; }

// The partitions of a disk of `disk` sectors: as few as hold it, equally large.
std::vector<PlannedPartition> plan_partitions(uint64_t disk) {
    const uint64_t room = disk - first_partition;
    uint64_t n = 1;
    while (n * most_slot + chain_links(n) + least_rest <= room) ++n;
    const uint64_t links = chain_links(n);
    const uint64_t each = std::min(most_slot, (room - links) / n);
    std::vector<PlannedPartition> out;
    uint64_t at = first_partition;
    for (uint64_t i = 0; i < n; ++i) {
        PlannedPartition p;
        if (links && i >= 3) p.link = at++;
        p.start = at;
        p.sectors = each;
        at += each;
        out.push_back(p);
    }
    return out;
}

// The physical sectors a logical sector of a partition of `sectors` spans.
uint32_t logical_ratio(uint64_t sectors) {
    uint32_t ratio = 1;
    while (sectors / ratio > most_logical_sectors && ratio < most_ratio) ratio *= 2;
    return ratio;
}

// Put one table entry at `at` of a sector.
void put_entry(uint8_t* sector, int at, const char* id, uint64_t start, uint64_t length) {
    sector[at] = rs_flag_exists;
    std::memcpy(sector + at + 1, id, 3);
    st_be32(sector + at + 4, uint32_t(start));
    st_be32(sector + at + 8, uint32_t(length));
}

const char* partition_id(uint64_t sectors) { return sectors < bgm_from ? "GEM" : "BGM"; }

// Sum of a sector's big-endian words.
uint16_t word_sum(const uint8_t* sector) {
    uint16_t sum = 0;
    for (uint32_t i = 0; i < disk_sector; i += 2) sum = uint16_t(sum + ((sector[i] << 8) | sector[i + 1]));
    return sum;
}

// One formatted partition: its boot sector and the first sector of each FAT.
struct Formatted {
    uint8_t boot[disk_sector] = {};
    uint8_t fat_start[disk_sector] = {};
    uint32_t ratio = 1;
    uint64_t used = 0;           // physical sectors the volume covers
    uint64_t fat_offsets[2] = {};  // bytes from the partition's start
};

// Format a partition of `sectors` as TOS does: 2 logical sectors a cluster,
// one reserved sector, two FATs, 256 root entries, FAT16 whatever the count.
Formatted format_partition(uint64_t sectors) {
    Formatted f;
    f.ratio = logical_ratio(sectors);
    const uint32_t bytes = disk_sector * f.ratio;
    const uint32_t logical = uint32_t(sectors / f.ratio);
    f.used = uint64_t(logical) * f.ratio;
    const uint32_t root_sectors = (hd_root_entries * 32 + bytes - 1) / bytes;
    uint32_t fat_sectors = 1;
    for (;;) {
        const uint32_t data = logical - 1 - root_sectors - 2 * fat_sectors;
        const uint32_t clusters = data / hd_cluster_sectors;
        if ((clusters + 2) * 2 <= fat_sectors * bytes) break;
        ++fat_sectors;
    }
    uint8_t* b = f.boot;
    std::memcpy(b, hd_branch, sizeof hd_branch);
    image_blank_serial(b + bs_serial);
    st_le16(b + bs_bytes_per_sector, uint16_t(bytes));
    b[bs_sectors_per_cluster] = hd_cluster_sectors;
    st_le16(b + bs_reserved_sectors, 1);
    b[bs_fat_count] = 2;
    st_le16(b + bs_root_entries, hd_root_entries);
    st_le16(b + bs_total_sectors, uint16_t(logical));
    b[bs_media] = hd_media;
    st_le16(b + bs_fat_sectors, uint16_t(fat_sectors));
    st_le16(b + bs_sectors_per_track, hd_sectors_per_track);
    st_le16(b + bs_sides, hd_sides);
    b[bs_end_mark] = 0x55;
    b[bs_end_mark + 1] = 0xAA;
    // never a sector TOS would run: another serial byte moves the sum
    while (word_sum(b) == executable_sum) ++b[bs_serial];
    const uint8_t fat_head[4] = {hd_media, 0xFF, 0xFF, 0xFF};
    std::memcpy(f.fat_start, fat_head, sizeof fat_head);
    f.fat_offsets[0] = uint64_t(bytes);
    f.fat_offsets[1] = uint64_t(bytes) * (1 + fat_sectors);
    return f;
}

// Write one sector's bytes at a sector of the file.
bool put_sector(PlatformFile* f, const uint8_t* bytes, uint64_t sector, uint64_t offset = 0) {
    return pf_write_at(f, bytes, disk_sector, int64_t(sector * disk_sector + offset)) == disk_sector;
}

// Write the whole disk into an open, empty file.
bool write_disk(PlatformFile* f, uint64_t disk, const std::vector<PlannedPartition>& plan, BlankDiskMade* made) {
    uint8_t root[disk_sector] = {};
    st_be32(root + rs_disk_sectors, uint32_t(disk));
    std::vector<Formatted> formats;
    for (const PlannedPartition& p : plan) formats.push_back(format_partition(p.sectors));
    uint64_t first_link = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        const PlannedPartition& p = plan[i];
        const uint64_t used = formats[i].used;
        if (!p.link) {
            put_entry(root, rs_entries + int(i) * rs_entry_bytes, partition_id(used), p.start, used);
            continue;
        }
        if (!first_link) {
            first_link = p.link;
            put_entry(root, rs_entries + 3 * rs_entry_bytes, "XGM", first_link, disk - first_link);
        }
        // a link names its partition from itself, the next link from the chain's start
        uint8_t link[disk_sector] = {};
        put_entry(link, rs_entries, partition_id(used), p.start - p.link, used);
        if (i + 1 < plan.size())
            put_entry(link, rs_entries + rs_entry_bytes, "XGM", plan[i + 1].link - first_link,
                      disk - plan[i + 1].link);
        if (!put_sector(f, link, p.link)) return false;
        ++made->chained;
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        const Formatted& fm = formats[i];
        if (!put_sector(f, fm.boot, plan[i].start)) return false;
        for (uint64_t offset : fm.fat_offsets)
            if (!put_sector(f, fm.fat_start, plan[i].start, offset)) return false;
    }
    // the last sector gives the file its length; the rest reads as zeros
    const uint8_t zero[disk_sector] = {};
    if (!put_sector(f, zero, disk - 1)) return false;
    if (!put_sector(f, root, 0)) return false;
    made->partitions = uint32_t(plan.size());
    made->partition_sectors = formats.front().used;
    return pf_sync(f) == 0;
}

}  // namespace

ImageResult image_make_hard_disk(const char* path, uint64_t bytes, BlankDiskMade* made) {
    *made = BlankDiskMade{};
    if (!path || bytes < blank_disk_min_bytes || bytes > blank_disk_max_bytes) return image_no_size;
    if (pf_exists(path)) return image_exists;
    const uint64_t disk = bytes / disk_sector;
    const std::vector<PlannedPartition> plan = plan_partitions(disk);
    std::vector<char> temp(std::strlen(path) + 64);
    PlatformFile* f = pf_create_temp_beside(path, temp.data(), temp.size());
    if (!f) return image_write_failed;
    bool ok = write_disk(f, disk, plan, made);
    ok = pf_close(f) == 0 && ok;
    if (ok && pf_move_new(temp.data(), path) == 0) return image_ok;
    pf_remove(temp.data());
    *made = BlankDiskMade{};
    return pf_exists(path) ? image_exists : image_write_failed;
}
