// Finding a hard disk's partitions by content, in the order the Atari's own
// systems look: a byte-swapped disk, one volume without a table, a DOS table
// (with its extended chain, or a GUID table behind it), an Atari root sector
// (with ICD's entries and XGM chains); and mounting a volume on each.
#include "image/partition.h"

#include <cstdint>
#include <cstring>

#include "fat/boot_probe.h"
#include "fat/volume.h"
#include "image/table_ahdi.h"
#include "image/table_dos.h"

namespace {

constexpr int signature_at = 510;

// True when sector 0 as stored is a byte-swapped disk's: the 0x55AA
// signature or an Atari root sector appear only once the words are swapped.
bool stored_swapped(const uint8_t* raw) {
    if (ahdi_recognise(raw)) return false;
    if (raw[signature_at] == 0xAA && raw[signature_at + 1] == 0x55) return true;
    uint8_t swapped[sector_bytes];
    std::memcpy(swapped, raw, sector_bytes);
    swap_words(swapped, sector_bytes);
    return ahdi_recognise(swapped);
}

// HDDRIVER's TOS&DOS disks name each partition twice: a DOS entry whose
// boot sector (512-byte sectors) lies one sector before the Atari entry's
// (large logical sectors), over the same FAT and data. The Atari view is the
// one TOS uses; each such pair is one drive.
void prefer_atari_views(std::vector<Partition>* dos, const std::vector<Partition>& atari) {
    for (Partition& d : *dos) {
        for (const Partition& a : atari) {
            if (a.start != d.start + 1) continue;
            d = a;
            d.scheme = scheme_tos_dos;
            break;
        }
    }
}

// Store the usable partitions as the image's drives.
void keep_partitions(Image& image, const std::vector<Partition>& found, uint64_t disk_sectors) {
    const std::vector<Partition> usable = partition_usable(found, disk_sectors);
    for (size_t i = 0; i < usable.size(); ++i) image.partitions[i] = usable[i];
    image.partition_count = int32_t(usable.size());
}

}  // namespace

bool partition_table_at(const uint8_t* first) {
    uint8_t sector[sector_bytes];
    std::memcpy(sector, first, sector_bytes);
    if (stored_swapped(sector)) swap_words(sector, sector_bytes);
    return dos_recognise(sector) || ahdi_recognise(sector);
}

std::vector<Partition> partition_usable(const std::vector<Partition>& found, uint64_t disk_sectors) {
    std::vector<Partition> kept;
    for (const Partition& p : found) {
        if (kept.size() == size_t(partition_slots)) break;
        if (p.size == 0 || p.start + p.size > 0xFFFFFFFFu) continue;
        bool overlaps = false;
        for (const Partition& k : kept) overlaps = overlaps || (p.start < k.start + k.size && k.start < p.start + p.size);
        if (overlaps) continue;
        kept.push_back(p);
        // a disk cut short keeps its drives, so that what is left of them is read and what is lost is named
        kept.back().cut = p.start >= disk_sectors || p.size > disk_sectors - p.start;
    }
    return kept;
}

uint8_t partition_scan(Image& image) {
    for (Partition& slot : image.partitions) slot = Partition{};
    image.partition_count = 0;
    image.byte_swapped = 0;
    const uint64_t disk = image_disk_sectors(image);
    uint8_t first[sector_bytes];
    if (image_read_sectors(image, first, 0, 1) != disk_ok) return scheme_none;
    if (stored_swapped(first)) {
        image.byte_swapped = 1;
        swap_words(first, sector_bytes);
    }
    const SectorDevice device = image_device(image);
    if (boot_sector_plausible(first, disk * sector_bytes)) {
        keep_partitions(image, {Partition{0, disk, scheme_whole_disk, 0, ""}}, disk);
        return scheme_whole_disk;
    }
    if (dos_recognise(first)) {
        uint8_t scheme = scheme_dos;
        std::vector<Partition> found = dos_read(device, first, disk, &scheme);
        if (scheme == scheme_dos && ahdi_recognise(first)) prefer_atari_views(&found, ahdi_read(device, first, disk));
        keep_partitions(image, found, disk);
        return scheme;
    }
    if (ahdi_recognise(first)) {
        keep_partitions(image, ahdi_read(device, first, disk), disk);
        return scheme_ahdi;
    }
    // Last, one volume without a table that reaches past the end of the
    // file: a disk cut short. It comes after the tables, whose sector 0 might
    // pass for a boot sector that only its size gives away.
    if (boot_sector_plausible(first, UINT64_MAX)) {
        const BootSector boot = boot_sector_parse(first);
        const uint64_t sectors = uint64_t(boot_sector_total(boot, medium_partition)) * boot.bytes_per_sector / sector_bytes;
        keep_partitions(image, {Partition{0, sectors, scheme_whole_disk, 0, ""}}, disk);
        return scheme_whole_disk;
    }
    return scheme_none;
}

void partition_mount_all(Image& image, Volume volumes[partition_slots], uint8_t mounted[partition_slots]) {
    uint8_t scratch[sector_bytes];
    for (int i = 0; i < partition_slots; ++i) mounted[i] = 0;
    for (int i = 0; i < image.partition_count; ++i) {
        const Partition& slot = image.partitions[i];
        mounted[i] = volume_mount(image_partition_device(image, i), medium_partition, scratch, slot.start, &volumes[i]) ==
                     mount_ok;
    }
}
