// The Atari root sector: primary entries, ICD's further entries and XGM
// chains, all big-endian.
#include "image/table_ahdi.h"

#include <cstring>

#include "fat/bytes.h"

namespace {

constexpr int ahdi_primary_entries = 0x1C6;
constexpr int icd_entries = 0x156;
constexpr int ahdi_primary_count = 4;
constexpr int icd_count = 8;
constexpr int entry_bytes = 12;
constexpr int entry_off_flag = 0;
constexpr int entry_off_id = 1;
constexpr int entry_off_start = 4;
constexpr int entry_off_length = 8;
constexpr uint8_t flag_exists = 0x01;
// Links an XGM chain may take before it is taken for a loop.
constexpr int xgm_most_links = 64;

// One entry as stored.
struct AhdiEntry {
    bool exists;
    char id[4];
    uint32_t start;
    uint32_t length;
};

AhdiEntry entry_at(const uint8_t* sector, int offset) {
    const uint8_t* e = sector + offset;
    AhdiEntry entry{};
    entry.exists = (e[entry_off_flag] & flag_exists) != 0;
    std::memcpy(entry.id, e + entry_off_id, 3);
    entry.id[3] = 0;
    entry.start = ld_be32(e + entry_off_start);
    entry.length = ld_be32(e + entry_off_length);
    return entry;
}

// True for the identifiers of partitions that hold a FAT volume.
bool is_volume_id(const char* id) {
    return std::strcmp(id, "GEM") == 0 || std::strcmp(id, "BGM") == 0 || std::strcmp(id, "F32") == 0;
}

bool is_chain_id(const char* id) { return std::strcmp(id, "XGM") == 0; }

// A partition of an existing volume entry, `base` sectors in from the disk's start.
Partition partition_of(const AhdiEntry& e, uint64_t base, uint8_t place) {
    Partition p{};
    p.place = place;
    p.start = base + e.start;
    p.size = e.length;
    p.scheme = scheme_ahdi;
    std::memcpy(p.id, e.id, sizeof p.id);
    return p;
}

// One link of an XGM chain: entry 0 is a partition counted from the link's
// own sector, entry 1 the next link counted from the chain's first sector.
bool chain_link(const uint8_t* sector, uint64_t link, std::vector<Partition>* out, uint64_t* next) {
    const AhdiEntry part = entry_at(sector, ahdi_primary_entries);
    if (part.exists && is_volume_id(part.id)) out->push_back(partition_of(part, link, place_xgm));
    const AhdiEntry following = entry_at(sector, ahdi_primary_entries + entry_bytes);
    if (!following.exists || !is_chain_id(following.id)) return false;
    *next = following.start;
    return true;
}

}  // namespace

bool ahdi_recognise(const uint8_t* root) {
    for (int i = 0; i < ahdi_primary_count; ++i) {
        const AhdiEntry e = entry_at(root, ahdi_primary_entries + i * entry_bytes);
        if (e.exists && (is_volume_id(e.id) || is_chain_id(e.id))) return true;
    }
    return false;
}

std::vector<Partition> ahdi_read(const SectorDevice& disk, const uint8_t* root, uint64_t disk_sectors) {
    std::vector<Partition> out;
    std::vector<uint32_t> chains;
    for (int i = 0; i < ahdi_primary_count; ++i) {
        const AhdiEntry e = entry_at(root, ahdi_primary_entries + i * entry_bytes);
        if (!e.exists) continue;
        if (is_volume_id(e.id)) out.push_back(partition_of(e, 0, place_primary));
        if (is_chain_id(e.id)) chains.push_back(e.start);
    }
    for (int i = 0; i < icd_count; ++i) {
        const AhdiEntry e = entry_at(root, icd_entries + i * entry_bytes);
        if (e.exists && is_volume_id(e.id)) out.push_back(partition_of(e, 0, place_icd));
    }
    for (uint32_t first : chains) partition_follow_chain(disk, first, disk_sectors, xgm_most_links, chain_link, &out);
    return out;
}
