// A loaded image's devices, stacked by its kind, and releasing it.
#include "image/image.h"

#include <new>
#include <utility>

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
    if (image.kind != kind_hard_disk || slot < 0 || slot >= image.partition_count)
        return image_device(image);
    Window& w = image.windows[slot];
    w.lower = image_device(image);
    // a kept drive fits the disk's 32-bit sector numbers
    w.start = uint32_t(image.partitions[slot].start);
    w.size = uint32_t(image.partitions[slot].size);
    w.cut = image.partitions[slot].cut != 0;
    return window_device(&w);
}

bool image_device_cut(const SectorDevice& device) { return window_is_cut(device) || memory_is_cut(device); }

bool image_volume_cut(const Image& image, int slot) {
    if (image.kind != kind_hard_disk) return slot == 0 && image.memory.cut;
    return slot >= 0 && slot < image.partition_count && image.partitions[slot].cut != 0;
}

uint64_t image_volume_present(const Image& image, int slot) {
    if (image.kind != kind_hard_disk) return slot == 0 ? image.volume_present : 0;
    if (slot < 0 || slot >= image.partition_count) return 0;
    // a drive's whole length unless it is cut
    const Partition& p = image.partitions[slot];
    const uint64_t disk = image_disk_sectors(image);
    if (p.start >= disk) return 0;
    return disk - p.start < p.size ? disk - p.start : p.size;
}

uint64_t image_disk_sectors(const Image& image) { return image.size > 0 ? uint64_t(image.size) / sector_bytes : 0; }

DiskResult image_read_sectors(Image& image, uint8_t* dst, uint32_t sector, uint32_t count) {
    return disk_read(image_device(image), dst, sector, count);
}

DiskResult image_write_sectors(Image& image, const uint8_t* src, uint32_t sector, uint32_t count) {
    if (image.read_only) return disk_refused;
    const SectorDevice device = image.kind == kind_hard_disk ? image_disk(image) : image_memory(image);
    return disk_write(device, src, sector, count);
}

namespace {

// Give up the bytes of an image read on demand, and its file.
void image_drop_fill(Image& image) {
    if (image.fill.file) pf_close(image.fill.file);
    image.fill = MemoryFill{};
}

}  // namespace

void image_release(Image& image) {
    image_drop_fill(image);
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
    image_drop_fill(image);
    image.storage = std::move(bytes);
    image.buffer = image.storage.empty() ? nullptr : image.storage.data() + offset;
}

ImageResult image_adopt_on_demand(Image& image, PlatformFile* f, int64_t size) {
    image_drop_fill(image);
    std::vector<uint8_t>().swap(image.storage);
    image.buffer = nullptr;
    const uint64_t runs = (uint64_t(size) + uint64_t(memory_fill_sectors) * sector_bytes - 1) /
                          (uint64_t(memory_fill_sectors) * sector_bytes);
    try {
        // left unset, not zeroed: each run is filled before it is used, and
        // pages never touched cost nothing
        image.fill.bytes.reset(new uint8_t[size_t(size)]);
        image.fill.filled.assign(size_t(runs), 0);
    } catch (const std::bad_alloc&) {
        image.fill = MemoryFill{};
        pf_close(f);
        return image_no_memory;
    }
    image.fill.file = f;
    image.buffer = image.fill.bytes.get();
    return image_ok;
}
