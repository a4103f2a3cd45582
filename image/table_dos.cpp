// The DOS partition table: four little-endian entries of 16 bytes at 0x1BE,
// extended chains, and the hand-over to a GUID partition table.
#include "image/table_dos.h"

#include "fat/bytes.h"
#include "image/table_gpt.h"

namespace {

constexpr int dos_entries = 0x1BE;
constexpr int dos_entry_count = 4;
constexpr int dos_entry_bytes = 16;
constexpr int entry_off_type = 4;
constexpr int entry_off_start = 8;
constexpr int entry_off_length = 12;
constexpr int signature_at = 510;
// Links an extended chain may take before it is taken for a loop.
constexpr int extended_most_links = 64;

constexpr uint8_t type_gpt_protective = 0xEE;

bool is_volume_type(uint8_t t) {
    return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0E || t == 0x0B || t == 0x0C;
}

bool is_extended_type(uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

bool has_signature(const uint8_t* s) { return s[signature_at] == 0x55 && s[signature_at + 1] == 0xAA; }

struct DosEntry {
    uint8_t type;
    uint32_t start;
    uint32_t length;
};

DosEntry entry_at(const uint8_t* sector, int index) {
    const uint8_t* e = sector + dos_entries + index * dos_entry_bytes;
    return DosEntry{e[entry_off_type], ld_le32(e + entry_off_start), ld_le32(e + entry_off_length)};
}

Partition partition_of(const DosEntry& e, uint64_t base) {
    Partition p{};
    p.start = base + e.start;
    p.size = e.length;
    p.scheme = scheme_dos;
    p.type = e.type;
    return p;
}

// One link of an extended chain: the first entry is a partition counted
// from the link's own sector, the second the next link counted from the
// chain's first sector. An unsigned link ends the chain.
bool chain_link(const uint8_t* sector, uint64_t link, std::vector<Partition>* out, uint64_t* next) {
    if (!has_signature(sector)) return false;
    const DosEntry part = entry_at(sector, 0);
    if (is_volume_type(part.type) && part.length > 0) {
        out->push_back(partition_of(part, link));
        out->back().place = place_extended;
    }
    const DosEntry following = entry_at(sector, 1);
    if (!is_extended_type(following.type) || following.start == 0) return false;
    *next = following.start;
    return true;
}

}  // namespace

bool dos_recognise(const uint8_t* mbr) {
    if (!has_signature(mbr)) return false;
    for (int i = 0; i < dos_entry_count; ++i) {
        const uint8_t t = entry_at(mbr, i).type;
        if (is_volume_type(t) || is_extended_type(t) || t == type_gpt_protective) return true;
    }
    return false;
}

std::vector<Partition> dos_read(const SectorDevice& disk, const uint8_t* mbr, uint64_t disk_sectors, uint8_t* scheme) {
    std::vector<Partition> out;
    *scheme = scheme_dos;
    for (int i = 0; i < dos_entry_count; ++i) {
        if (entry_at(mbr, i).type != type_gpt_protective) continue;
        // a protective entry stands for the whole disk: the GUID table is the truth
        std::vector<Partition> guid;
        if (gpt_read(disk, disk_sectors, &guid)) {
            *scheme = scheme_gpt;
            return guid;
        }
    }
    std::vector<uint32_t> chains;
    for (int i = 0; i < dos_entry_count; ++i) {
        const DosEntry e = entry_at(mbr, i);
        if (is_volume_type(e.type)) out.push_back(partition_of(e, 0));
        if (is_extended_type(e.type) && e.start != 0) chains.push_back(e.start);
    }
    for (uint32_t first : chains) partition_follow_chain(disk, first, disk_sectors, extended_most_links, chain_link, &out);
    return out;
}
