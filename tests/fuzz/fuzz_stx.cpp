// Fuzz target: the STX decoder alone, on the bytes after the selector byte
// (so that it shares the seeds of the other targets), with the invariants
// the floppy device relies on.
#include <cstdlib>
#include <cstring>

#include "fat/disk.h"
#include "image/stx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    StxDisk disk;
    if (stx_decode(data + 1, int64_t(size - 1), &disk) != image_ok) return 0;
    const size_t sectors = size_t(disk.tracks) * disk.sides * disk.sectors_per_track;
    size_t unreadable = 0;
    for (uint8_t u : disk.unreadable) unreadable += u;
    // one flag per sector of the layout, the count that info reports, and
    // zeros where a sector cannot be read
    if (disk.unreadable.size() != sectors || disk.sectors.size() != sectors * sector_bytes ||
        unreadable != disk.unreadable_sectors || disk.protected_tracks > disk.track_records)
        std::abort();
    static const uint8_t zeros[sector_bytes] = {};
    for (size_t i = 0; i < sectors; ++i)
        if (disk.unreadable[i] && std::memcmp(disk.sectors.data() + i * sector_bytes, zeros, sector_bytes) != 0)
            std::abort();
    return 0;
}
