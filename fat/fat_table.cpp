// FAT entries of 12, 16 and 32 bits: reading one, writing one into every
// copy, and finding the lowest free cluster.
#include "fat/fat_table.h"

#include "fat/bytes.h"
#include "fat/volume.h"

namespace {

constexpr uint32_t mask12 = 0xFFF;
constexpr uint32_t mask16 = 0xFFFF;
constexpr uint32_t mask28 = 0x0FFFFFFF;

// The special values of each width.
struct FatMarks {
    uint32_t reserved_min;  // lowest value that names no cluster
    uint32_t bad;           // a bad cluster
    uint32_t end_min;       // lowest end-of-chain mark
    uint32_t end;           // the end mark written
};
constexpr FatMarks marks12{0xFF0, 0xFF7, 0xFF8, 0xFFF};
constexpr FatMarks marks16{0xFFF0, 0xFFF7, 0xFFF8, 0xFFFF};
constexpr FatMarks marks32{0x0FFFFFF0, 0x0FFFFFF7, 0x0FFFFFF8, 0x0FFFFFFF};

const FatMarks& fat_marks(uint8_t type) {
    if (type == fat12) return marks12;
    if (type == fat16) return marks16;
    return marks32;
}

// Where an entry lies: device sector of its first byte, and that byte's place.
struct EntryPlace {
    uint32_t sector;
    uint32_t pos;
};

// Bytes that hold one entry on disk (a 12-bit entry spans two bytes).
uint32_t entry_span(uint8_t type) { return type == fat32 ? 4 : 2; }

// Byte offset of entry n from the start of the FAT.
uint64_t entry_offset(uint8_t type, uint32_t n) {
    if (type == fat12) return uint64_t(n) + n / 2;
    if (type == fat16) return uint64_t(n) * 2;
    return uint64_t(n) * 4;
}

// One FAT's length in 512-byte sectors, which is also how far each copy lies
// after the one before. On floppies it equals fat_sectors, on partitions the
// logical sectors per FAT scaled to image sectors; taken from the layout it
// is right for every volume, with one FAT or two.
uint32_t fat_length(const Volume* vol) {
    if (vol->fat_count == 0 || vol->root_start < vol->fat_start) return 0;
    return (vol->root_start - vol->fat_start) / vol->fat_count;
}

// Entries that the FAT's sectors can hold in full.
uint64_t fat_capacity(const Volume* vol) {
    const uint64_t bytes = uint64_t(fat_length(vol)) * sector_bytes;
    if (vol->fat_type == fat12) return bytes * 2 / 3;
    if (vol->fat_type == fat16) return bytes / 2;
    return bytes / 4;
}

// True for a known FAT width.
bool known_type(const Volume* vol) { return vol->fat_type <= fat32; }

// True when entry n names a data cluster and lies wholly inside the first FAT.
bool entry_usable(const Volume* vol, uint32_t n) {
    if (!known_type(vol) || !fat_cluster_in_range(vol, n)) return false;
    const uint64_t last = entry_offset(vol->fat_type, n) + entry_span(vol->fat_type) - 1;
    return vol->root_start >= vol->fat_start && last < uint64_t(fat_length(vol)) * sector_bytes;
}

// Locate entry n (which entry_usable accepted).
EntryPlace entry_place(const Volume* vol, uint32_t n) {
    const uint64_t off = entry_offset(vol->fat_type, n);
    return {vol->fat_start + uint32_t(off / sector_bytes), uint32_t(off % sector_bytes)};
}

// Make the buffer hold FAT sector s, reading it unless the cache names it.
FatResult load_sector(const Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t s) {
    if (*cache == s) return fat_ok;
    if (disk_read(vol->device, buffer, s, 1) != disk_ok) {
        *cache = 0;
        return fat_failed;
    }
    *cache = s;
    return fat_ok;
}

// Write the cached FAT sector to each FAT copy in turn, the first one first.
FatResult store_sector(const Volume* vol, const uint8_t* buffer, uint32_t s) {
    const uint32_t length = fat_length(vol);
    for (uint32_t copy = 0; copy < vol->fat_count; ++copy)
        if (disk_write(vol->device, buffer, s + copy * length, 1, copy == 0 ? write_fat_first : write_fat_second) !=
            disk_ok)
            return fat_failed;
    return fat_ok;
}

// Decode a 12-bit entry from its two bytes.
uint32_t decode12(uint32_t n, uint8_t lo, uint8_t hi) {
    const uint32_t w = lo | (uint32_t(hi) << 8);
    return (n & 1) ? w >> 4 : w & mask12;
}

// First byte of a 12-bit entry with `value` stored into `old`.
uint8_t encode12_first(uint32_t n, uint8_t old, uint32_t value) {
    return (n & 1) ? uint8_t((old & 0x0F) | ((value & 0x0F) << 4)) : uint8_t(value);
}

// Second byte of a 12-bit entry with `value` stored into `old`.
uint8_t encode12_second(uint32_t n, uint8_t old, uint32_t value) {
    return (n & 1) ? uint8_t(value >> 4) : uint8_t((old & 0xF0) | ((value >> 8) & 0x0F));
}

// Width mask of the volume's entries.
uint32_t entry_mask(const Volume* vol) {
    if (vol->fat_type == fat12) return mask12;
    if (vol->fat_type == fat16) return mask16;
    return mask28;
}

// Store `value` into a 16- or 32-bit entry at p of the buffer.
void store_wide(const Volume* vol, uint8_t* p, uint32_t value) {
    if (vol->fat_type == fat16) {
        st_le16(p, uint16_t(value));
        return;
    }
    st_le32(p, (ld_le32(p) & ~mask28) | value);
}

// Lowest free cluster in [from, end), where `end` is the scan limit;
// *first_failed gets the first cluster whose entry could not be read (end if none).
uint32_t scan_free(Volume* vol, uint8_t* buffer, uint32_t from, uint32_t end, uint32_t* first_failed) {
    uint32_t cache = 0;
    *first_failed = end;
    for (uint32_t n = from; n < end; ++n) {
        const uint32_t v = fat_get(vol, buffer, &cache, n);
        if (v == 0) return n;
        if (v == fat_error && cache == 0 && *first_failed == end) *first_failed = n;
    }
    return fat_error;
}

uint32_t fat_get_stored(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster);
FatResult fat_store(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster, uint32_t value);

// A FAT sector being changed in a buffer: it holds sector *cache, and has
// changes not yet stored when `changed`. Entries that share a sector are
// changed together and the sector is stored once for all of them.
struct FatPatch {
    uint8_t* buffer;
    uint32_t* cache;
    bool changed;
};
FatResult patch_entry(Volume* vol, FatPatch* patch, uint32_t cluster, uint32_t value);
FatResult patch_store(const Volume* vol, FatPatch* patch);

}  // namespace

// Mark the FSInfo sector's free count and next-free hint unknown, once per
// mounted volume, so that no count is left that a change makes untrue,
// whatever happens after. A sector whose signatures are not those of an
// FSInfo sector is never written.
namespace {

// True when `info` bears the three signatures of an FSInfo sector.
bool fsinfo_signed(const uint8_t* info) {
    return ld_le32(info + fsi_lead_signature) == fsi_lead_value &&
           ld_le32(info + fsi_struct_signature) == fsi_struct_value &&
           ld_le32(info + fsi_trail_signature) == fsi_trail_value;
}

}  // namespace

FatResult fat_prepare_change(Volume* vol) {
    if (vol->fsinfo_sector == 0) return fat_ok;
    uint8_t info[sector_bytes];
    if (disk_read(vol->device, info, vol->fsinfo_sector, 1) != disk_ok) return fat_failed;
    const bool signed_right = fsinfo_signed(info);
    const bool known = ld_le32(info + fsi_free_count) != fsi_unknown || ld_le32(info + fsi_next_free) != fsi_unknown;
    if (signed_right && known) {
        st_le32(info + fsi_free_count, fsi_unknown);
        st_le32(info + fsi_next_free, fsi_unknown);
        if (disk_write(vol->device, info, vol->fsinfo_sector, 1, write_info) != disk_ok) return fat_failed;
    }
    if (signed_right) vol->fsinfo_to_fill = vol->fsinfo_sector;
    vol->fsinfo_sector = 0;
    return fat_ok;
}

FatResult fat_fill_fsinfo(Volume* vol) {
    const uint32_t at = vol->fsinfo_to_fill;
    if (at == 0) return fat_ok;
    vol->fsinfo_to_fill = 0;
    // the next change marks the counts unknown again before it writes
    vol->fsinfo_sector = at;
    uint8_t buffer[sector_bytes];
    uint32_t free_clusters = 0;
    if (fat_count_free(vol, buffer, &free_clusters) != fat_ok) return fat_failed;
    const uint32_t next = free_clusters ? fat_find_free_from(vol, buffer, 2) : fat_error;
    uint8_t info[sector_bytes];
    if (disk_read(vol->device, info, at, 1) != disk_ok) return fat_failed;
    if (!fsinfo_signed(info)) return fat_ok;
    st_le32(info + fsi_free_count, free_clusters);
    st_le32(info + fsi_next_free, next == fat_error ? fsi_unknown : next);
    return disk_write(vol->device, info, at, 1, write_info) == disk_ok ? fat_ok : fat_failed;
}

// True when `cluster` can name a data cluster of the volume (2 to count + 1).
bool fat_cluster_in_range(const Volume* vol, uint32_t cluster) {
    return cluster >= 2 && cluster - 2 < vol->cluster_count;
}

// First cluster number that the free-cluster search no longer reaches: it
// stops below cluster_count, and below the entries the FAT can hold.
uint32_t fat_free_scan_end(const Volume* vol) {
    if (!known_type(vol) || vol->root_start < vol->fat_start) return 2;
    const uint64_t cap = fat_capacity(vol);
    return cap < vol->cluster_count ? uint32_t(cap) : vol->cluster_count;
}

namespace {

// Entry of `cluster` as the FAT holds it; fat_error when it cannot be read
// or is out of range.
uint32_t fat_get_stored(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster) {
    if (!entry_usable(vol, cluster)) return fat_error;
    const EntryPlace at = entry_place(vol, cluster);
    if (load_sector(vol, buffer, cache, at.sector) != fat_ok) return fat_error;
    if (vol->fat_type == fat16) return ld_le16(buffer + at.pos);
    if (vol->fat_type == fat32) return ld_le32(buffer + at.pos) & mask28;
    if (at.pos < sector_bytes - 1) return decode12(cluster, buffer[at.pos], buffer[at.pos + 1]);
    // the entry straddles two sectors
    const uint8_t lo = buffer[sector_bytes - 1];
    if (load_sector(vol, buffer, cache, at.sector + 1) != fat_ok) return fat_error;
    return decode12(cluster, lo, buffer[0]);
}

// The value of `cluster` as its FAT sector holds it, or its held link.
uint32_t entry_value(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster) {
    for (auto it = vol->held_links.rbegin(); it != vol->held_links.rend(); ++it)
        if (it->cluster == cluster) return it->value;
    return fat_get_stored(vol, buffer, cache, cluster);
}

}  // namespace

uint32_t fat_get(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster) {
    if (vol->held_links.empty()) return fat_get_stored(vol, buffer, cache, cluster);
    return entry_value(vol, buffer, cache, cluster);
}

FatResult fat_set(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster, uint32_t value) {
    if (!entry_usable(vol, cluster)) return fat_damaged;
    if ((value & entry_mask(vol)) == 0 && disk_holds_writes(vol->device)) {
        vol->held_frees.push_back(cluster);
        return fat_ok;
    }
    return fat_store(vol, buffer, cache, cluster, value);
}

FatResult fat_set_later(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster, uint32_t value) {
    if (!entry_usable(vol, cluster)) return fat_damaged;
    if (!disk_holds_writes(vol->device)) return fat_store(vol, buffer, cache, cluster, value);
    vol->held_links.push_back({cluster, value & entry_mask(vol)});
    return fat_ok;
}

FatResult fat_write_held(Volume* vol) {
    std::vector<Volume::HeldLink> links;
    links.swap(vol->held_links);
    std::vector<uint32_t> frees;
    frees.swap(vol->held_frees);
    uint8_t buffer[sector_bytes];
    uint32_t cache = 0;
    // a deleted tree frees thousands of clusters, a few hundred to a sector
    FatPatch patch{buffer, &cache, false};
    FatResult r = fat_ok;
    for (const Volume::HeldLink& l : links)
        if (r == fat_ok) r = patch_entry(vol, &patch, l.cluster, l.value);
    for (uint32_t c : frees)
        if (r == fat_ok) r = patch_entry(vol, &patch, c, 0);
    const FatResult stored = patch_store(vol, &patch);
    return r == fat_ok ? stored : r;
}

namespace {

// Store the patch's sector in every copy when it has changes.
FatResult patch_store(const Volume* vol, FatPatch* patch) {
    if (!patch->changed) return fat_ok;
    patch->changed = false;
    return store_sector(vol, patch->buffer, *patch->cache);
}

// Make the patch hold FAT sector s, storing the one it held first.
FatResult patch_load(Volume* vol, FatPatch* patch, uint32_t s) {
    if (*patch->cache == s) return fat_ok;
    if (patch_store(vol, patch) != fat_ok) return fat_failed;
    return load_sector(vol, patch->buffer, patch->cache, s);
}

// Change the entry of `cluster` to `value`, masked to the width, in the
// patch; the sector is stored when the patch moves on or is finished.
FatResult patch_entry(Volume* vol, FatPatch* patch, uint32_t cluster, uint32_t value) {
    if (!entry_usable(vol, cluster)) return fat_damaged;
    if (fat_prepare_change(vol) != fat_ok) return fat_failed;
    value &= entry_mask(vol);
    // a freed cluster may lie below where the free search would resume
    if (value == 0 && cluster < vol->free_hint) vol->free_hint = cluster;
    const EntryPlace at = entry_place(vol, cluster);
    if (patch_load(vol, patch, at.sector) != fat_ok) return fat_failed;
    uint8_t* p = patch->buffer + at.pos;
    patch->changed = true;
    if (vol->fat_type != fat12) {
        store_wide(vol, p, value);
        return fat_ok;
    }
    p[0] = encode12_first(cluster, p[0], value);
    if (at.pos < sector_bytes - 1) {
        p[1] = encode12_second(cluster, p[1], value);
        return fat_ok;
    }
    // the entry straddles two sectors: the first is stored, then the second
    // changed
    if (patch_load(vol, patch, at.sector + 1) != fat_ok) return fat_failed;
    patch->buffer[0] = encode12_second(cluster, patch->buffer[0], value);
    patch->changed = true;
    return fat_ok;
}

// Store `value`, masked to the width, as the entry of `cluster` in every copy.
FatResult fat_store(Volume* vol, uint8_t* buffer, uint32_t* cache, uint32_t cluster, uint32_t value) {
    FatPatch patch{buffer, cache, false};
    const FatResult r = patch_entry(vol, &patch, cluster, value);
    const FatResult stored = patch_store(vol, &patch);
    return r == fat_ok ? stored : r;
}

}  // namespace

// Lowest free cluster at or above `from` that the free search can return, or
// fat_error; the free hint is left alone.
uint32_t fat_find_free_from(Volume* vol, uint8_t* buffer, uint32_t from) {
    uint32_t failed = 0;
    return scan_free(vol, buffer, from < 2 ? 2 : from, fat_free_scan_end(vol), &failed);
}

// Lowest free cluster below cluster_count, or fat_error when none is free.
// The search resumes at the volume's free hint: every cluster below it was
// seen in use since a cluster was last freed, so the result is the same as a
// scan from cluster 2.
uint32_t fat_find_free(Volume* vol, uint8_t* buffer) {
    const uint32_t from = vol->free_hint < 2 ? 2 : vol->free_hint;
    uint32_t failed = 0;
    const uint32_t found = scan_free(vol, buffer, from, fat_free_scan_end(vol), &failed);
    // clusters whose entry could not be read were not seen in use
    const uint32_t reached = found == fat_error ? fat_free_scan_end(vol) : found;
    vol->free_hint = failed < reached ? failed : reached;
    return found;
}

namespace {

// The free entries of clusters [2, end) of a 16- or 32-bit FAT as stored,
// counted a sector at a time; fat_failed when a sector cannot be read.
FatResult count_free_wide(Volume* vol, uint8_t* buffer, uint64_t end, uint32_t* free_clusters) {
    const uint32_t span = entry_span(vol->fat_type);
    const uint64_t per_sector = sector_bytes / span;
    uint32_t cache = 0;
    for (uint64_t n = 2; n < end;) {
        const uint64_t index = n / per_sector;
        if (load_sector(vol, buffer, &cache, vol->fat_start + uint32_t(index)) != fat_ok) return fat_failed;
        const uint64_t stop = (index + 1) * per_sector < end ? (index + 1) * per_sector : end;
        for (; n < stop; ++n) {
            const uint8_t* p = buffer + (n % per_sector) * span;
            const uint32_t v = vol->fat_type == fat16 ? ld_le16(p) : ld_le32(p) & mask28;
            if (v == 0) ++*free_clusters;
        }
    }
    return fat_ok;
}

}  // namespace

FatResult fat_count_free(Volume* vol, uint8_t* buffer, uint32_t* free_clusters) {
    *free_clusters = 0;
    if (!known_type(vol) || vol->root_start < vol->fat_start) return fat_failed;
    const uint64_t cap = fat_capacity(vol);
    const uint64_t end = uint64_t(vol->cluster_count) + 2 < cap ? uint64_t(vol->cluster_count) + 2 : cap;
    // a listing's free space: a whole FAT of entries, none of them held
    if (vol->fat_type != fat12 && vol->held_links.empty()) return count_free_wide(vol, buffer, end, free_clusters);
    uint32_t cache = 0;
    for (uint64_t n = 2; n < end; ++n) {
        const uint32_t v = fat_get(vol, buffer, &cache, uint32_t(n));
        if (v == fat_error && cache == 0) return fat_failed;
        if (v == 0) ++*free_clusters;
    }
    return fat_ok;
}

FatValueKind fat_value_kind(uint8_t type, uint32_t value) {
    const FatMarks& m = fat_marks(type);
    if (value == 0) return fat_value_free;
    if (value >= m.end_min) return fat_value_end;
    if (value == m.bad) return fat_value_bad;
    if (value >= m.reserved_min) return fat_value_reserved;
    return fat_value_data;
}

uint32_t fat_stop_value(const Volume* vol) { return fat_marks(vol->fat_type).bad; }

uint32_t fat_end_threshold(const Volume* vol) { return fat_marks(vol->fat_type).end_min; }

uint32_t fat_end_mark(const Volume* vol) { return fat_marks(vol->fat_type).end; }
