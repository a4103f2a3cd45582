// Mounting an in-memory image: as an Atari floppy, or as the one plain FAT
// volume it holds.
#include "image/floppy_mount.h"

#include "fat/boot_probe.h"
#include "fat/volume.h"
#include "image/cut_volume.h"
#include "image/image.h"

namespace {

// True when the held image has a floppy layout of its own (tracks, sides and
// sectors per track), which the floppy reading and its remap need.
bool has_floppy_layout(const Image& image) {
    return image.tracks > 0 && image.sides > 0 && image.sectors_per_track > 0;
}

// Bytes of the image's whole sectors: a partial last sector is out of reach.
uint64_t plain_whole_bytes(const Image& image) {
    const int64_t length = image_data_length(image);
    return length > 0 ? uint64_t(length) / sector_bytes * sector_bytes : 0;
}

// True when a boot sector that passed the floppy checks is nonetheless read
// in its logical sectors: they are larger than 512 bytes, and the volume
// they state fits the image (the floppy reading would take its sizes for
// 512-byte sectors and see only part of it).
bool plain_volume_preferred(const Image& image, const uint8_t* sector, const BootSector& boot) {
    return boot.bytes_per_sector > sector_bytes && boot_sector_plausible(sector, plain_whole_bytes(image));
}

// What a plain volume may be: one that the image holds whole, or one that
// reaches past its end (an image cut short).
enum PlainReach : uint8_t { plain_whole, plain_cut };

// Mount the held image as one volume without a table: mount_ok, or why not
// (mount_not_fat for a sector 0 that is no plausible FAT boot sector of that
// reach). A refusal leaves `vol` alone.
MountResult plain_volume_mount(Image& image, uint8_t* buffer, Volume* vol, PlainReach reach) {
    const SectorDevice device = image_device(image);
    if (disk_read(device, buffer, 0, 1) != disk_ok) return mount_unreadable;
    if (!boot_sector_plausible(buffer, reach == plain_whole ? plain_whole_bytes(image) : UINT64_MAX)) return mount_not_fat;
    return volume_mount(device, medium_partition, buffer, 0, vol);
}

// A floppy whose boot sector states another layout than the image's is read
// through the remap; a mount never switches it off again.
void follow_floppy_layout(Image& image, uint32_t sectors_per_track, uint32_t sides) {
    if ((sides == 1 && image.sides == 2) || sectors_per_track != image.sectors_per_track) {
        image.memory.remap = true;
        image.memory.boot_sectors_per_track = sectors_per_track;
        image.memory.boot_sides = sides;
    }
}

// Take the floppy volume just mounted: follow its layout and measure it. A
// raw image shorter than its volume was cut or never held the last tracks:
// its layout, guessed from its length, is not the disk's, which lies in the
// file as stored, track after track.
MountResult take_floppy(Image& image, const BootSector& boot, Volume* vol) {
    const uint64_t held = uint64_t(image_data_length(image)) / sector_bytes;
    if (image.kind != kind_raw || boot.total_sectors <= held)
        follow_floppy_layout(image, boot.sectors_per_track, boot.sides);
    cut_volume_measure(image, vol, boot.total_sectors, cut_if_used);
    return mount_ok;
}

// Take the plain volume just mounted, its boot sector in `buffer`: measure it.
MountResult take_plain(Image& image, const uint8_t* buffer, Volume* vol) {
    const BootSector boot = boot_sector_parse(buffer);
    const uint64_t stated = uint64_t(boot_sector_total(boot, medium_partition)) * boot.bytes_per_sector / sector_bytes;
    cut_volume_measure(image, vol, stated, cut_always);
    return mount_ok;
}

}  // namespace

MountResult image_mount_floppy(Image& image, uint8_t* buffer, Volume* vol) {
    BootSector boot{};
    MountResult floppy = mount_not_fat;
    if (has_floppy_layout(image)) {
        floppy = volume_mount(image_device(image), medium_floppy, buffer, 0, vol, &boot);
        if (floppy == mount_ok && !plain_volume_preferred(image, buffer, boot)) return take_floppy(image, boot, vol);
    }
    // what fails the floppy checks may still be a FAT volume as PCs make them
    const MountResult plain = plain_volume_mount(image, buffer, vol, plain_whole);
    if (plain == mount_ok) return take_plain(image, buffer, vol);
    if (floppy == mount_ok) return take_floppy(image, boot, vol);
    // last, a volume that reaches past the end of the file: a disk cut short
    if (plain_volume_mount(image, buffer, vol, plain_cut) == mount_ok) return take_plain(image, buffer, vol);
    // the floppy checks' reason, unless sector 0 is a plausible volume of another kind
    return plain == mount_not_fat ? floppy : plain;
}
