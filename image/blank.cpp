// Freshly formatted double-sided floppies, built in memory for image files
// that do not exist yet.
#include <chrono>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "fat/bytes.h"
#include "fat/volume.h"
#include "image/blank.h"
#include "image/image_file.h"
#include "image/image.h"

namespace {

struct BlankLayout {
    int32_t tracks;
    uint32_t sectors_per_track;
};

// Sizes 1, 2 and 3: 720 KiB, 820 KiB and 902 KiB.
constexpr BlankLayout blank_layouts[3] = {{80, 9}, {82, 10}, {82, 11}};
constexpr uint32_t blank_sides = 2;

constexpr int bs_serial = 8;
constexpr int bs_hidden_sectors = 28;
constexpr int bs_end_mark = 510;
constexpr uint8_t blank_branch[2] = {0xEB, 0x30};
constexpr uint8_t blank_end_mark[2] = {0x97, 0xC7};
constexpr uint8_t blank_media = 0xF9;
constexpr uint16_t blank_fat_sectors = 5;
constexpr uint8_t blank_fat_count = 2;
constexpr uint64_t pcg32_multiplier = 6364136223846793005ULL;

// The image kind a new file of this name gets, or -1 when it cannot be made.
int32_t blank_kind_for(const char* name) {
    if (!name) return -1;
    if (image_name_has_ending(name, ".st")) return kind_raw;
    if (image_name_has_ending(name, ".msa")) return kind_msa;
    return -1;
}

// The three serial bytes of a PCG32 generator seeded with init_state and sequence.
void pcg32_serial(uint64_t init_state, uint64_t sequence, uint8_t out[3]) {
    const uint64_t increment = (sequence << 1u) | 1u;
    uint64_t state = 0;
    state = state * pcg32_multiplier + increment;
    state += init_state;
    state = state * pcg32_multiplier + increment;
    out[0] = uint8_t(state);
    out[1] = uint8_t(state >> 8);
    out[2] = uint8_t(state >> 16);
}

// Serial bytes for the next blank image. The generator is seeded from the
// clock in nanoseconds once per process and thread, and each image takes the next
// initial state: the low 24 bits of the seeded state follow those of the
// initial state one to one, so no two images of one process share a serial,
// and images of two processes differ as their clocks and addresses do.
void blank_serial(uint8_t out[3]) {
    // Per thread, so that threads making images never share a counter; the
    // thread's own seed's address tells two threads' sequences apart.
    thread_local const uint64_t process_seed =
        uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) * pcg32_multiplier ^
        uint64_t(reinterpret_cast<uintptr_t>(&process_seed));
    thread_local uint64_t made = 0;
    pcg32_serial(process_seed + made++, uint64_t(reinterpret_cast<uintptr_t>(&image_create_blank)), out);
}

// Write the boot sector and the start of the first FAT of a blank image.
void blank_format(uint8_t* image, const BlankLayout& layout) {
    const uint32_t total = uint32_t(layout.tracks) * blank_sides * layout.sectors_per_track;
    std::memcpy(image, blank_branch, sizeof blank_branch);
    blank_serial(image + bs_serial);
    st_le16(image + bs_bytes_per_sector, uint16_t(sector_bytes));
    image[bs_sectors_per_cluster] = 2;
    st_le16(image + bs_reserved_sectors, 1);
    image[bs_fat_count] = blank_fat_count;
    st_le16(image + bs_root_entries, 112);
    st_le16(image + bs_total_sectors, uint16_t(total));
    image[bs_media] = blank_media;
    st_le16(image + bs_fat_sectors, blank_fat_sectors);
    st_le16(image + bs_sectors_per_track, uint16_t(layout.sectors_per_track));
    st_le16(image + bs_sides, uint16_t(blank_sides));
    st_le16(image + bs_hidden_sectors, 0);
    std::memcpy(image + bs_end_mark, blank_end_mark, sizeof blank_end_mark);
    // Each FAT starts with the media byte and two 0xFF bytes: TOS reads
    // neither, other systems refuse a disk whose FAT and boot sector differ.
    for (uint32_t i = 0; i < blank_fat_count; ++i) {
        uint8_t* fat = image + sector_bytes * (1 + i * blank_fat_sectors);
        fat[0] = blank_media;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
}

}  // namespace

// Make a blank image of size 1, 2 or 3 for `name` and make it the held image;
// on failure the image is unchanged.
ImageResult image_create_blank(Image& image, int32_t size, const char* name) {
    if (size < 1 || size > 3) return image_no_size;
    const BlankLayout& layout = blank_layouts[size - 1];
    const int64_t bytes = int64_t(layout.tracks) * blank_sides * layout.sectors_per_track * sector_bytes;
    const int32_t kind = blank_kind_for(name);
    if (kind < 0) return image_bad_name;
    std::vector<uint8_t> bytes_made;
    try {
        bytes_made.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return image_no_memory;
    }
    blank_format(bytes_made.data(), layout);
    image_release(image);
    image_adopt_storage(image, std::move(bytes_made), 0);
    image.kind = kind;
    image.size = bytes;
    image.read_only = 0;
    image.tracks = layout.tracks;
    image.sides = blank_sides;
    image.sectors_per_track = layout.sectors_per_track;
    return image_ok;
}
