// A loaded image's devices, stacked by its kind, and releasing it.
#include "image/image.h"

#include <utility>

#include "fat/volume.h"
#include "image/cut_volume.h"
#include "image/partition.h"
#include "image/plain_volume.h"
#include "platform/platform.h"

namespace {

// The floppy's memory device over the image's bytes.
SectorDevice image_memory(Image& image) {
    image.memory.image = &image;
    return memory_device(&image.memory);
}

// A hard disk's file, and the swap over it for a byte-swapped disk.
SectorDevice image_disk(Image& image) {
    DiskFile& d = image.disk;
    d.length = image.size > 0 ? uint64_t(image.size) : 0;
    d.read_only = image.read_only != 0;
    const SectorDevice file = disk_file_device(&d);
    if (!image.byte_swapped) return file;
    image.swap.lower = file;
    return swap_device(&image.swap);
}

}  // namespace

int64_t image_data_length(const Image& image) {
    if (image.kind == kind_dim_all_sectors || image.kind == kind_dim_no_geometry) return image.size - dim_header_bytes;
    return image.size;
}

SectorDevice image_device(Image& image) {
    if (image.kind != kind_hard_disk) return image_memory(image);
    // no file: nothing to hold writes for, and every transfer is refused
    if (!image.disk.file) return image_disk(image);
    WriteBack& back = image.write_back;
    back.lower = image_disk(image);
    back.sectors = image.disk.length / sector_bytes;
    back.read_only = image.read_only != 0;
    return write_back_device(&back);
}

SectorDevice image_partition_device(Image& image, int slot) {
    if (image.kind != kind_hard_disk || slot < 0 || slot >= partition_slots || !image.partitions[slot].valid)
        return image_device(image);
    Window& w = image.windows[slot];
    w.lower = image_device(image);
    w.start = image.partitions[slot].start;
    w.size = image.partitions[slot].size;
    w.cut = image.partitions[slot].cut != 0;
    return window_device(&w);
}

bool image_device_cut(const SectorDevice& device) { return window_is_cut(device) || memory_is_cut(device); }

bool image_volume_cut(const Image& image, int slot) {
    if (image.kind == kind_hard_disk) return partition_cut(image, slot);
    return slot == 0 && cut_volume_is_cut(image);
}

uint64_t image_volume_present(const Image& image, int slot) {
    if (image.kind == kind_hard_disk) return partition_present_sectors(image, slot);
    return slot == 0 ? image.volume_present : 0;
}

DiskResult image_read_sectors(Image& image, uint8_t* dst, uint32_t sector, uint32_t count) {
    return disk_read(image_device(image), dst, sector, count);
}

DiskResult image_write_sectors(Image& image, const uint8_t* src, uint32_t sector, uint32_t count) {
    if (image.read_only) return disk_refused;
    const SectorDevice device = image.kind == kind_hard_disk ? image_disk(image) : image_memory(image);
    return disk_write(device, src, sector, count);
}

// A floppy whose boot sector states another layout than the image's is read
// through the remap; a mount never switches it off again.
void image_follow_floppy_layout(Image& image, uint32_t sectors_per_track, uint32_t sides) {
    if ((sides == 1 && image.sides == 2) || sectors_per_track != image.sectors_per_track) {
        image.memory.remap = true;
        image.memory.boot_sectors_per_track = sectors_per_track;
        image.memory.boot_sides = sides;
    }
}

namespace {

// Take the floppy volume just mounted: follow its layout and measure it. A
// raw image shorter than its volume was cut or never held the last tracks:
// its layout, guessed from its length, is not the disk's, which lies in the
// file as stored, track after track.
MountResult image_take_floppy(Image& image, const BootSector& boot, Volume* vol) {
    const uint64_t held = uint64_t(image_data_length(image)) / sector_bytes;
    if (image.kind != kind_raw || boot.total_sectors <= held)
        image_follow_floppy_layout(image, boot.sectors_per_track, boot.sides);
    cut_volume_measure(image, vol, boot.total_sectors, cut_if_used);
    return mount_ok;
}

// Take the plain volume just mounted, its boot sector in `buffer`: measure it.
MountResult image_take_plain(Image& image, const uint8_t* buffer, Volume* vol) {
    const BootSector boot = boot_sector_parse(buffer);
    const uint64_t stated = uint64_t(boot_sector_total(boot, medium_partition)) * boot.bytes_per_sector / sector_bytes;
    cut_volume_measure(image, vol, stated, cut_always);
    return mount_ok;
}

}  // namespace

MountResult image_mount_floppy(Image& image, uint8_t* buffer, Volume* vol) {
    BootSector boot{};
    MountResult floppy = mount_not_fat;
    if (plain_image_has_layout(image)) {
        floppy = volume_mount(image_device(image), medium_floppy, buffer, 0, vol, &boot);
        if (floppy == mount_ok && !plain_volume_preferred(image, buffer, boot)) return image_take_floppy(image, boot, vol);
    }
    // what fails the floppy checks may still be a FAT volume as PCs make them
    const MountResult plain = plain_volume_mount(image, buffer, vol, plain_whole);
    if (plain == mount_ok) return image_take_plain(image, buffer, vol);
    if (floppy == mount_ok) return image_take_floppy(image, boot, vol);
    // last, a volume that reaches past the end of the file: a disk cut short
    if (plain_volume_mount(image, buffer, vol, plain_cut) == mount_ok) return image_take_plain(image, buffer, vol);
    // the floppy checks' reason, unless sector 0 is a plausible volume of another kind
    return plain == mount_not_fat ? floppy : plain;
}

void image_release(Image& image) {
    std::vector<uint8_t>().swap(image.storage);
    std::vector<uint8_t>().swap(image.unreadable);
    image.stx_track_records = 0;
    image.stx_protected_tracks = 0;
    image.stx_unreadable_sectors = 0;
    image.stx_file_bytes = 0;
    image.volume_sectors = 0;
    image.volume_present = 0;
    image.buffer = nullptr;
    image.memory = MemoryDevice{};
    image.memory.image = &image;
    if (image.disk.file) pf_close(image.disk.file);
    image.disk.file = nullptr;
    image.disk.written = false;
    image.disk.write_failed = false;
    disk_file_forget_cache(&image.disk);
    // what a call did not commit is dropped with the image
    image.write_back.held.clear();
    std::vector<uint8_t>().swap(image.write_back.data_run);
    image.write_back.written = false;
}

void image_adopt_storage(Image& image, std::vector<uint8_t>&& bytes, int64_t offset) {
    image.storage = std::move(bytes);
    image.buffer = image.storage.empty() ? nullptr : image.storage.data() + offset;
}
