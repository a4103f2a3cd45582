// The GUID partition table: header at sector 1, little-endian fields, an
// array of entries; header and array each carry their CRC32.
#include "image/table_gpt.h"

#include <cstring>

#include "fat/bytes.h"

namespace {

constexpr uint32_t header_sector = 1;
constexpr int hdr_signature = 0;
constexpr int hdr_size = 12;
constexpr int hdr_crc = 16;
constexpr int hdr_entries_lba = 72;
constexpr int hdr_entry_count = 80;
constexpr int hdr_entry_size = 84;
constexpr int hdr_entries_crc = 88;
constexpr uint32_t hdr_min_size = 92;
constexpr int ent_type = 0;
constexpr int ent_first = 32;
constexpr int ent_last = 40;
constexpr uint32_t ent_min_size = 128;
// The array is read whole; tables made by the tools are 16 KiB. A header
// that asks for more than this is not taken.
constexpr uint64_t most_array_bytes = 64 * 1024;

constexpr uint8_t gpt_signature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
// The type GUIDs as stored: the first three fields little-endian.
// 734E5AFE-F61A-11E6-BC64-92361F002671, the Atari partition type.
constexpr uint8_t type_atari[16] = {0xFE, 0x5A, 0x4E, 0x73, 0x1A, 0xF6, 0xE6, 0x11,
                                    0xBC, 0x64, 0x92, 0x36, 0x1F, 0x00, 0x26, 0x71};
// EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, basic data (FAT volumes of PCs).
constexpr uint8_t type_basic_data[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                         0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

}  // namespace

uint32_t gpt_crc32(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool gpt_read(const SectorDevice& disk, uint64_t disk_sectors, std::vector<Partition>* out) {
    uint8_t header[512];
    if (disk_sectors <= header_sector || disk_read(disk, header, header_sector, 1) != disk_ok) return false;
    if (std::memcmp(header + hdr_signature, gpt_signature, sizeof gpt_signature) != 0) return false;
    const uint32_t size = ld_le32(header + hdr_size);
    if (size < hdr_min_size || size > sizeof header) return false;
    uint8_t checked[512];
    std::memcpy(checked, header, size);
    std::memset(checked + hdr_crc, 0, 4);
    if (gpt_crc32(checked, size) != ld_le32(header + hdr_crc)) return false;

    const uint64_t array_lba = ld_le64(header + hdr_entries_lba);
    const uint32_t count = ld_le32(header + hdr_entry_count);
    const uint32_t entry_size = ld_le32(header + hdr_entry_size);
    if (entry_size < ent_min_size || entry_size % 8 != 0) return false;
    const uint64_t array_bytes = uint64_t(count) * entry_size;
    if (array_bytes == 0 || array_bytes > most_array_bytes) return false;
    const uint64_t array_sectors = (array_bytes + 511) / 512;
    if (array_lba < 2 || array_lba + array_sectors > disk_sectors || array_lba + array_sectors > 0xFFFFFFFFu) return false;
    std::vector<uint8_t> array(size_t(array_sectors) * 512);
    if (disk_read(disk, array.data(), uint32_t(array_lba), uint32_t(array_sectors)) != disk_ok) return false;
    if (gpt_crc32(array.data(), size_t(array_bytes)) != ld_le32(header + hdr_entries_crc)) return false;

    for (uint32_t i = 0; i < count && out->size() < size_t(partition_slots); ++i) {
        const uint8_t* e = array.data() + size_t(i) * entry_size;
        const bool atari = std::memcmp(e + ent_type, type_atari, 16) == 0;
        if (!atari && std::memcmp(e + ent_type, type_basic_data, 16) != 0) continue;
        const uint64_t first = ld_le64(e + ent_first);
        const uint64_t last = ld_le64(e + ent_last);
        if (last < first) continue;
        Partition p{};
        p.start = first;
        p.size = last - first + 1;
        p.scheme = scheme_gpt;
        p.place = atari ? place_gpt_atari : place_gpt_data;
        out->push_back(p);
    }
    return true;
}
