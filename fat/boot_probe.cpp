// Telling a FAT boot sector from other sector 0 contents by its fields.
#include "fat/boot_probe.h"

#include "fat/boot_sector.h"
#include "fat/bytes.h"

namespace {

constexpr uint32_t largest_logical_sector = 32768;
constexpr uint32_t largest_cluster_sectors = 128;

// Clearing the lowest set bit leaves 0 only if a single bit was set; 0 itself would pass that
// test, so it is excluded first.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool boot_sector_plausible(const uint8_t* sector, uint64_t device_bytes) {
    const uint32_t bytes_per_sector = ld_le16(sector + bs_bytes_per_sector);
    const uint32_t sectors_per_cluster = sector[bs_sectors_per_cluster];
    const uint32_t reserved = ld_le16(sector + bs_reserved_sectors);
    const uint32_t fats = sector[bs_fat_count];
    if (!power_of_two(bytes_per_sector) || bytes_per_sector < 512 || bytes_per_sector > largest_logical_sector)
        return false;
    if (!power_of_two(sectors_per_cluster) || sectors_per_cluster > largest_cluster_sectors) return false;
    if (reserved == 0 || fats < 1 || fats > 2) return false;
    const uint32_t total16 = ld_le16(sector + bs_total_sectors);
    // A 16-bit count of 0 means that the 32-bit field holds the volume's size.
    const uint64_t total = total16 ? total16 : ld_le32(sector + bs_total_sectors_32);
    const uint32_t fat16_size = ld_le16(sector + bs_fat_sectors);
    // The same rule for the FAT size, whose 16-bit field is 0 on FAT32.
    const uint64_t fat_size = fat16_size ? fat16_size : ld_le32(sector + bs_fat_sectors_32);
    if (total == 0 || fat_size == 0) return false;
    // The total is 64 bits wide, so even the largest 32-bit count times 32,768 cannot overflow.
    if (total * bytes_per_sector > device_bytes) return false;
    // Root entries take 32 bytes each, rounded up to whole sectors: with 512-byte sectors, 112
    // entries fill 7 and 113 need 8.
    const uint64_t root_sectors = (uint64_t(ld_le16(sector + bs_root_entries)) * 32 + bytes_per_sector - 1) / bytes_per_sector;
    // the FATs, the root folder and at least one cluster lie inside the volume
    return reserved + fats * fat_size + root_sectors + sectors_per_cluster <= total;
}
