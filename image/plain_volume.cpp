// Mounting an in-memory image that fails the floppy checks as the one FAT
// volume it holds.
#include "image/plain_volume.h"

#include "fat/boot_probe.h"
#include "fat/volume.h"
#include "image/image.h"

namespace {

// Bytes of the image's whole sectors: a partial last sector is out of reach.
uint64_t plain_whole_bytes(const Image& image) {
    const int64_t length = image_data_length(image);
    return length > 0 ? uint64_t(length) / sector_bytes * sector_bytes : 0;
}

}  // namespace

bool plain_image_has_layout(const Image& image) {
    return image.tracks > 0 && image.sides > 0 && image.sectors_per_track > 0;
}

bool plain_volume_preferred(const Image& image, const uint8_t* sector, const BootSector& boot) {
    return boot.bytes_per_sector > sector_bytes && boot_sector_plausible(sector, plain_whole_bytes(image));
}

MountResult plain_volume_mount(Image& image, uint8_t* buffer, Volume* vol, PlainReach reach) {
    const SectorDevice device = image_device(image);
    if (disk_read(device, buffer, 0, 1) != disk_ok) return mount_unreadable;
    if (!boot_sector_plausible(buffer, reach == plain_whole ? plain_whole_bytes(image) : UINT64_MAX)) return mount_not_fat;
    return volume_mount(device, medium_partition, buffer, 0, vol);
}
