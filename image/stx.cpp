// The STX (Pasti) container: a file header, then one record per track with
// its sectors, either plain (numbered 1 to n) or behind descriptors that
// give each sector's ID field, controller status and place in the record.
// A logical sector is taken as the WD1772 finds it; every offset is checked
// against its record, so nothing outside the file is ever read.
#include "image/stx.h"

#include <algorithm>
#include <cstring>

#include "fat/boot_sector.h"
#include "fat/bytes.h"
#include "fat/disk.h"
#include "image/image.h"

namespace {

constexpr int64_t stx_header_bytes = 16;
constexpr int stx_off_version = 4;
constexpr int stx_off_record_count = 10;
constexpr uint16_t stx_version = 3;

constexpr uint64_t rec_header_bytes = 16;
constexpr int rec_off_size = 0;
constexpr int rec_off_fuzzy_bytes = 4;
constexpr int rec_off_sector_count = 8;
constexpr int rec_off_flags = 10;
constexpr int rec_off_track = 14;  // track in bits 0-6, side in bit 7
constexpr uint16_t rec_flag_descriptors = 0x01;

constexpr uint64_t desc_bytes = 16;
constexpr int desc_off_data = 0;  // from the start of the track data
constexpr int desc_off_id_track = 8;
constexpr int desc_off_id_sector = 10;
constexpr int desc_off_id_size = 11;
constexpr int desc_off_status = 14;
constexpr uint8_t size_code_512 = 2;
constexpr uint8_t status_not_found = 0x10;
constexpr uint8_t status_crc_error = 0x08;
constexpr uint8_t status_fuzzy = 0x80;

// Tracks and sectors per track a layout may have, as for raw images.
constexpr int32_t stx_max_tracks = 86;
constexpr uint32_t stx_max_sectors_per_track = 36;

// One track record: where it lies in the file.
struct StxRecord {
    uint64_t at = 0;
    uint64_t size = 0;
    bool present = false;
};

// The first record of each physical track and side.
struct StxTracks {
    StxRecord records[stx_max_tracks][2];
};

// Where the controller finds a logical sector: its 512 bytes at `at` in
// the file; not `present` when no ID field leads to it, not `readable`
// when it is read with an error (CRC, fuzzy bits, data outside the record).
struct StxFound {
    uint64_t at = 0;
    bool present = false;
    bool readable = false;
};

// Logical sector `n` of track `t` in a plain record: sectors 1 to the count.
StxFound stx_find_plain(const uint8_t* header, const StxRecord& r, uint32_t n) {
    const uint32_t count = ld_le16(header + rec_off_sector_count);
    if (n < 1 || n > count) return {};
    const uint64_t offset = rec_header_bytes + uint64_t(n - 1) * sector_bytes;
    if (offset + sector_bytes > r.size) return {};
    return {r.at + offset, true, true};
}

// Logical sector `n` of track `t` in a record with descriptors: the first
// whose ID field says track t and sector n, of 512 bytes, not "record not found".
StxFound stx_find_described(const uint8_t* header, const StxRecord& r, uint32_t t, uint32_t n) {
    const uint64_t count = ld_le16(header + rec_off_sector_count);
    const uint64_t descriptors_end = rec_header_bytes + count * desc_bytes;
    if (descriptors_end > r.size) return {};
    const uint64_t data_start = descriptors_end + ld_le32(header + rec_off_fuzzy_bytes);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* d = header + rec_header_bytes + i * desc_bytes;
        const uint8_t status = d[desc_off_status];
        if (d[desc_off_id_track] != t || d[desc_off_id_sector] != n) continue;
        if ((d[desc_off_id_size] & 3) != size_code_512 || (status & status_not_found)) continue;
        const uint64_t offset = data_start + ld_le32(d + desc_off_data);
        if (offset + sector_bytes > r.size) return {0, true, false};
        return {r.at + offset, true, (status & (status_crc_error | status_fuzzy)) == 0};
    }
    return {};
}

// Logical sector `n` of physical track `t`, side `side`, as the controller finds it.
StxFound stx_find(const uint8_t* file, const StxTracks& tracks, uint32_t t, uint32_t side, uint32_t n) {
    if (t >= uint32_t(stx_max_tracks) || side > 1) return {};
    const StxRecord& r = tracks.records[t][side];
    if (!r.present) return {};
    const uint8_t* header = file + r.at;
    if (ld_le16(header + rec_off_flags) & rec_flag_descriptors) return stx_find_described(header, r, t, n);
    return stx_find_plain(header, r, n);
}

// Walk the track records; a record whose size leaves the file (or is
// smaller than its header) ends the walk: the tracks after it are missing.
void stx_read_records(const uint8_t* file, int64_t size, StxTracks* tracks, StxDisk* disk) {
    const uint32_t count = file[stx_off_record_count];
    uint64_t at = stx_header_bytes;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + rec_header_bytes > uint64_t(size)) return;
        const uint64_t record_size = ld_le32(file + at + rec_off_size);
        if (record_size < rec_header_bytes || record_size > uint64_t(size) - at) return;
        const uint8_t place = file[at + rec_off_track];
        const uint32_t t = place & 0x7F, side = place >> 7;
        if (t < uint32_t(stx_max_tracks) && !tracks->records[t][side].present)
            tracks->records[t][side] = StxRecord{at, record_size, true};
        ++disk->track_records;
        if (ld_le16(file + at + rec_off_flags) & rec_flag_descriptors) ++disk->protected_tracks;
        at += record_size;
    }
}

// True when the track records bear out a layout: a second side has a
// record, and some track of the layout holds its last sector.
bool stx_layout_fits(const uint8_t* file, const StxTracks& tracks, int32_t count, uint32_t sides, uint32_t per_track) {
    bool second_side = sides == 1, last_sector = false;
    for (int32_t t = 0; t < count; ++t)
        for (uint32_t s = 0; s < sides; ++s) {
            if (!tracks.records[t][s].present) continue;
            if (s == 1) second_side = true;
            if (stx_find(file, tracks, uint32_t(t), s, per_track).present) last_sector = true;
        }
    return second_side && last_sector;
}

// The layout stated by the boot sector (track 0, side 0, sector 1); false
// when it cannot be read or states no floppy the records bear out.
bool stx_layout(const uint8_t* file, const StxTracks& tracks, StxDisk* disk) {
    const StxFound found = stx_find(file, tracks, 0, 0, 1);
    if (!found.present || !found.readable) return false;
    const uint8_t* boot = file + found.at;
    // the controller's sectors are 512 bytes; so are a floppy's logical ones
    if (ld_le16(boot + bs_bytes_per_sector) != sector_bytes) return false;
    const uint32_t per_track = ld_le16(boot + bs_sectors_per_track);
    const uint32_t sides = ld_le16(boot + bs_sides);
    uint32_t total = ld_le16(boot + bs_total_sectors);
    if (total == 0) total = ld_le32(boot + bs_total_sectors_32);
    if (per_track < 1 || per_track > stx_max_sectors_per_track || sides < 1 || sides > 2 || total == 0) return false;
    const uint64_t per_cylinder = uint64_t(per_track) * sides;
    const uint64_t count = (uint64_t(total) + per_cylinder - 1) / per_cylinder;
    if (count > uint64_t(stx_max_tracks) || count * per_cylinder * sector_bytes > uint64_t(floppy_max_bytes))
        return false;
    if (!stx_layout_fits(file, tracks, int32_t(count), sides, per_track)) return false;
    disk->tracks = int32_t(count);
    disk->sides = sides;
    disk->sectors_per_track = per_track;
    return true;
}

// Sectors of one track whose data would share bytes are damage no
// recording makes: none of them is read.
void stx_drop_overlaps(std::vector<StxFound>& found) {
    std::vector<size_t> order;
    for (size_t i = 0; i < found.size(); ++i)
        if (found[i].readable) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return found[a].at < found[b].at; });
    for (size_t k = 1; k < order.size(); ++k) {
        StxFound& before = found[order[k - 1]];
        StxFound& after = found[order[k]];
        if (after.at < before.at + sector_bytes) {
            // both are dropped, but the later may still overlap the next
            before.readable = false;
            after.readable = false;
        }
    }
}

// Copy each logical sector of the layout into the flat image, or mark it unreadable.
void stx_fill(const uint8_t* file, const StxTracks& tracks, StxDisk* disk) {
    const uint32_t per_track = disk->sectors_per_track;
    const size_t total = size_t(disk->tracks) * disk->sides * per_track;
    disk->sectors.assign(total * sector_bytes, 0);
    disk->unreadable.assign(total, 0);
    std::vector<StxFound> found(per_track);
    size_t index = 0;
    for (int32_t t = 0; t < disk->tracks; ++t)
        for (uint32_t s = 0; s < disk->sides; ++s) {
            for (uint32_t n = 0; n < per_track; ++n) found[n] = stx_find(file, tracks, uint32_t(t), s, n + 1);
            stx_drop_overlaps(found);
            for (uint32_t n = 0; n < per_track; ++n, ++index) {
                if (found[n].readable) {
                    std::memcpy(disk->sectors.data() + index * sector_bytes, file + found[n].at, sector_bytes);
                    continue;
                }
                disk->unreadable[index] = 1;
                ++disk->unreadable_sectors;
            }
        }
}

}  // namespace

bool stx_detect(const uint8_t* bytes, int64_t size) {
    if (!bytes || size < stx_header_bytes) return false;
    return std::memcmp(bytes, "RSY", 4) == 0 && ld_le16(bytes + stx_off_version) == stx_version;
}

ImageResult stx_decode(const uint8_t* file, int64_t size, StxDisk* disk) {
    *disk = StxDisk{};
    if (!stx_detect(file, size)) return image_stx_failed;
    StxTracks tracks;
    stx_read_records(file, size, &tracks, disk);
    if (!stx_layout(file, tracks, disk)) return image_stx_failed;
    stx_fill(file, tracks, disk);
    return image_ok;
}
