// The floppy image builder of the host-level tests.
#include "floppy_builder.h"

#include <cstdio>

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

namespace {

constexpr size_t sector_bytes = 512;

// Store a big-endian 16-bit value at the end.
void push16be(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// First byte of the first FAT, and of the root folder, and of cluster 2.
size_t fat_offset(const Floppy&) { return sector_bytes; }
size_t root_offset(const Floppy& f) { return sector_bytes * (1 + 2 * size_t(f.geometry.fat_sectors)); }
size_t data_offset(const Floppy& f) { return root_offset(f) + size_t(f.geometry.root_entries) * entry_bytes; }
size_t cluster_bytes(const Floppy& f) { return sector_bytes * f.geometry.cluster_sectors; }

// Set a 12-bit FAT entry in both copies.
void fat_set(Floppy* f, uint16_t cluster, uint16_t value) {
    for (int copy = 0; copy < 2; ++copy) {
        size_t at = fat_offset(*f) + size_t(copy) * f->geometry.fat_sectors * sector_bytes + cluster * 3 / 2;
        if (cluster & 1) {
            f->bytes[at] = uint8_t((f->bytes[at] & 0x0F) | ((value & 0x0F) << 4));
            f->bytes[at + 1] = uint8_t(value >> 4);
        } else {
            f->bytes[at] = uint8_t(value);
            f->bytes[at + 1] = uint8_t((f->bytes[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    }
}

// Take `count` clusters in a chain; empty when the disk is full.
std::vector<uint16_t> take_clusters(Floppy* f, size_t count) {
    std::vector<uint16_t> chain;
    if (f->next_cluster + count > floppy_cluster_count(*f) + 2) return chain;
    for (size_t i = 0; i < count; ++i) chain.push_back(uint16_t(f->next_cluster++));
    for (size_t i = 0; i < chain.size(); ++i) fat_set(f, chain[i], i + 1 < chain.size() ? chain[i + 1] : 0xFFF);
    return chain;
}

// The folder record for a display path, or null.
FloppyFolder* folder_find(Floppy* f, const std::string& path) {
    for (FloppyFolder& d : f->folders)
        if (d.path == path) return &d;
    return nullptr;
}

// Image offset of the next free entry slot of a folder, growing a subfolder by a cluster; 0 when full.
size_t folder_slot(Floppy* f, FloppyFolder* d) {
    if (d->clusters.empty()) {
        if (d->used >= f->geometry.root_entries) return 0;
        return root_offset(*f) + d->used * entry_bytes;
    }
    size_t per_cluster = cluster_bytes(*f) / entry_bytes;
    if (d->used >= per_cluster * d->clusters.size()) {
        std::vector<uint16_t> more = take_clusters(f, 1);
        if (more.empty()) return 0;
        fat_set(f, d->clusters.back(), more[0]);
        d->clusters.push_back(more[0]);
    }
    uint16_t c = d->clusters[d->used / per_cluster];
    return floppy_cluster_offset(*f, c) + (d->used % per_cluster) * entry_bytes;
}

}  // namespace

// Pack date and time into the directory's two words.
uint32_t fat_stamp(int year, int month, int day, int hour, int minute, int second) {
    uint32_t date = uint32_t(((year - 1980) << 9) | (month << 5) | day);
    uint32_t time = uint32_t((hour << 11) | (minute << 5) | (second / 2));
    return (date << 16) | time;
}

// "README.TXT" -> "README  TXT".
std::vector<uint8_t> fat_name11(const std::string& display) {
    std::vector<uint8_t> out(11, ' ');
    size_t dot = display.find('.');
    if (display == "." || display == "..") dot = std::string::npos;
    std::string base = display.substr(0, dot), ext = dot == std::string::npos ? "" : display.substr(dot + 1);
    for (size_t i = 0; i < base.size() && i < 8; ++i) out[i] = uint8_t(base[i]);
    for (size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = uint8_t(ext[i]);
    return out;
}

// Name, attributes, both stamps, first cluster and size in one entry.
std::vector<uint8_t> fat_entry(const std::string& display, uint8_t attributes, uint32_t stamp, uint16_t cluster,
                               uint32_t size) {
    std::vector<uint8_t> e(entry_bytes, 0);
    std::vector<uint8_t> name = fat_name11(display);
    for (size_t i = 0; i < 11; ++i) e[entry_name + i] = name[i];
    e[entry_attributes] = attributes;
    put16(e, 14, uint16_t(stamp));        // creation time
    put16(e, 16, uint16_t(stamp >> 16));  // creation date
    put16(e, 18, uint16_t(stamp >> 16));  // access date
    put16(e, entry_time, uint16_t(stamp));
    put16(e, entry_date, uint16_t(stamp >> 16));
    put16(e, entry_cluster, cluster);
    put32(e, entry_size, size);
    return e;
}

// Boot sector, two FATs with their media entries, an empty root folder.
Floppy floppy_blank(const FloppyGeometry& g) {
    Floppy f;
    f.geometry = g;
    uint32_t total = uint32_t(g.sectors_per_track) * g.sides * g.tracks;
    f.bytes.assign(size_t(total) * sector_bytes, 0);
    std::vector<uint8_t>& b = f.bytes;
    b[0] = 0x60;  // a 68000 branch over the parameter block, as Atari boot sectors begin
    b[1] = 0x38;
    const char oem[] = "TWTEST";
    for (int i = 0; i < 6; ++i) b[2 + i] = uint8_t(oem[i]);
    b[8] = 0x12, b[9] = 0x34, b[10] = 0x56;  // serial
    put16(b, boot_bytes_per_sector, sector_bytes);
    b[boot_cluster_sectors] = g.cluster_sectors;
    put16(b, boot_reserved, 1);
    b[boot_fat_count] = 2;
    put16(b, boot_root_entries, g.root_entries);
    put16(b, boot_total_sectors, uint16_t(total));
    b[boot_media] = 0xF9;
    put16(b, boot_fat_sectors, g.fat_sectors);
    put16(b, boot_sectors_per_track, g.sectors_per_track);
    put16(b, boot_sides, g.sides);
    fat_set(&f, 0, 0xFF9);
    fat_set(&f, 1, 0xFFF);
    f.folders.push_back(FloppyFolder{});
    return f;
}

// Write the entry into the folder's next slot.
bool floppy_add_entry(Floppy* f, const std::string& folder, const std::vector<uint8_t>& entry) {
    FloppyFolder* d = folder_find(f, folder);
    if (!d || entry.size() != entry_bytes) return false;
    size_t at = folder_slot(f, d);
    if (at == 0) return false;
    for (size_t i = 0; i < entry_bytes; ++i) f->bytes[at + i] = entry[i];
    ++d->used;
    return true;
}

// Clusters for the data, then the entry.
bool floppy_add_file(Floppy* f, const std::string& folder, const std::string& display, const std::vector<uint8_t>& data,
                     uint32_t stamp, uint8_t attributes) {
    size_t per = cluster_bytes(*f);
    std::vector<uint16_t> chain = take_clusters(f, (data.size() + per - 1) / per);
    if (chain.empty() && !data.empty()) return false;
    for (size_t i = 0; i < data.size(); ++i) f->bytes[floppy_cluster_offset(*f, chain[i / per]) + i % per] = data[i];
    uint16_t first = chain.empty() ? 0 : chain[0];
    return floppy_add_entry(f, folder, fat_entry(display, attributes, stamp, first, uint32_t(data.size())));
}

// One zeroed cluster holding "." and "..", and the entry in the parent.
bool floppy_add_folder(Floppy* f, const std::string& folder, const std::string& display, uint32_t stamp) {
    FloppyFolder* parent = folder_find(f, folder);
    if (!parent) return false;
    uint16_t parent_cluster = parent->clusters.empty() ? 0 : parent->clusters[0];
    std::vector<uint16_t> chain = take_clusters(f, 1);
    if (chain.empty()) return false;
    if (!floppy_add_entry(f, folder, fat_entry(display, fat_attr_folder, stamp, chain[0], 0))) return false;
    FloppyFolder d;
    d.path = folder.empty() ? display : folder + "\\" + display;
    d.clusters = chain;
    f->folders.push_back(d);
    std::string path = f->folders.back().path;
    return floppy_add_entry(f, path, fat_entry(".", fat_attr_folder, stamp, chain[0], 0)) &&
           floppy_add_entry(f, path, fat_entry("..", fat_attr_folder, stamp, parent_cluster, 0));
}

// Read a 12-bit FAT entry from the first copy.
uint16_t floppy_fat_get(const Floppy& f, uint16_t cluster) {
    size_t at = fat_offset(f) + cluster * 3 / 2;
    uint16_t v = uint16_t(f.bytes[at] | (f.bytes[at + 1] << 8));
    return (cluster & 1) ? uint16_t(v >> 4) : uint16_t(v & 0xFFF);
}

// Cluster 2 starts right after the root folder.
size_t floppy_cluster_offset(const Floppy& f, uint16_t cluster) {
    return data_offset(f) + size_t(cluster - 2) * cluster_bytes(f);
}

// Whole clusters between the data start and the end of the disk.
uint32_t floppy_cluster_count(const Floppy& f) {
    return uint32_t((f.bytes.size() - data_offset(f)) / cluster_bytes(f));
}

// Write bytes to a host file.
static bool save_bytes(const std::vector<uint8_t>& bytes, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

// The sectors as they are.
bool floppy_save_raw(const Floppy& f, const std::string& path) { return save_bytes(f.bytes, path); }

// MSA header (0x0E0F, sectors per track, sides - 1, first and last track),
// then each track as a length word and its bytes unpacked.
bool floppy_save_msa(const Floppy& f, const std::string& path) {
    const FloppyGeometry& g = f.geometry;
    std::vector<uint8_t> out;
    push16be(out, 0x0E0F);
    push16be(out, g.sectors_per_track);
    push16be(out, uint16_t(g.sides - 1));
    push16be(out, 0);
    push16be(out, uint16_t(g.tracks - 1));
    size_t track = size_t(g.sectors_per_track) * sector_bytes;
    for (size_t t = 0; t < size_t(g.tracks) * g.sides; ++t) {
        push16be(out, uint16_t(track));
        out.insert(out.end(), f.bytes.begin() + t * track, f.bytes.begin() + (t + 1) * track);
    }
    return save_bytes(out, path);
}
