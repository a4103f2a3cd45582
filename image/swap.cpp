// The word swap of a byte-swapped disk, over any device.
#include "image/swap.h"

#include <vector>

namespace {

// Largest piece of a swapped write, which goes through a copy.
constexpr size_t swapped_piece_sectors = (size_t(1) << 20) / sector_bytes;

SwapDevice* swap_of(void* context) { return static_cast<SwapDevice*>(context); }

DiskResult swap_read(void* context, uint8_t* dst, uint32_t sector, uint32_t count) {
    const DiskResult r = disk_read(swap_of(context)->lower, dst, sector, count);
    if (r == disk_ok) swap_words(dst, size_t(count) * sector_bytes);
    return r;
}

DiskResult swap_write(void* context, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind) {
    const SectorDevice& lower = swap_of(context)->lower;
    if (count == 0) return disk_write(lower, src, sector, 0, kind);
    std::vector<uint8_t> swapped;
    for (uint32_t done = 0; done < count;) {
        const uint32_t piece = uint32_t(count - done < swapped_piece_sectors ? count - done : swapped_piece_sectors);
        swapped.assign(src + size_t(done) * sector_bytes, src + size_t(done + piece) * sector_bytes);
        swap_words(swapped.data(), swapped.size());
        const DiskResult r = disk_write(lower, swapped.data(), sector + done, piece, kind);
        if (r != disk_ok) return r;
        done += piece;
    }
    return disk_ok;
}

DiskResult swap_flush(void* context) { return disk_flush(swap_of(context)->lower); }
void swap_discard(void* context) { disk_discard(swap_of(context)->lower); }
void swap_forget(void* context, uint32_t sector, uint32_t count) { disk_forget(swap_of(context)->lower, sector, count); }
DiskResult swap_sync(void* context) { return disk_sync(swap_of(context)->lower); }

}  // namespace

void swap_words(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i + 1 < count; i += 2) {
        const uint8_t b = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = b;
    }
}

SectorDevice swap_device(SwapDevice* swap) {
    const bool holds = disk_holds_writes(swap->lower);
    return SectorDevice{swap, swap_read, swap_write, holds ? swap_flush : nullptr, holds ? swap_discard : nullptr,
                        holds ? swap_forget : nullptr, swap_sync};
}
