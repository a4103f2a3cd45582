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
    uint32_t sides;
    uint32_t sectors_per_track;
    uint8_t cluster_sectors;
    uint16_t root_entries;
    uint16_t fat_sectors;
    uint8_t media;
};

// The layouts TOS formats: 2 sectors a cluster, 112 root entries and 5 FAT
// sectors on a double-density disk; the high-density one as PCs and TOS 2.06
// format it (1 sector a cluster, 224 root entries, 9 FAT sectors).
constexpr BlankLayout layout_360k = {80, 1, 9, 2, 112, 5, 0xF8};
constexpr BlankLayout layout_720k = {80, 2, 9, 2, 112, 5, 0xF9};
constexpr BlankLayout layout_800k = {80, 2, 10, 2, 112, 5, 0xF9};
constexpr BlankLayout layout_820k = {82, 2, 10, 2, 112, 5, 0xF9};
constexpr BlankLayout layout_880k = {80, 2, 11, 2, 112, 5, 0xF9};
constexpr BlankLayout layout_902k = {82, 2, 11, 2, 112, 5, 0xF9};
constexpr BlankLayout layout_1440k = {80, 2, 18, 1, 224, 9, 0xF0};

// Sizes 1 to 4, through which a new image grows: 720 KiB, 820 KiB,
// 902 KiB, then the 1.44 MB high-density floppy.
constexpr BlankLayout blank_layouts[blank_size_count] = {layout_720k, layout_820k, layout_902k, layout_1440k};
// Every layout a new image can be asked for by its size in bytes.
constexpr BlankLayout chosen_layouts[] = {layout_360k, layout_720k, layout_800k, layout_820k,
                                          layout_880k, layout_902k, layout_1440k};

int64_t layout_bytes(const BlankLayout& l) { return int64_t(l.tracks) * l.sides * l.sectors_per_track * sector_bytes; }

constexpr int bs_serial = 8;
constexpr int bs_hidden_sectors = 28;
constexpr int bs_end_mark = 510;
constexpr uint8_t blank_branch[2] = {0xEB, 0x30};
constexpr uint8_t blank_end_mark[2] = {0x97, 0xC7};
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

}  // namespace

// Serial bytes for the next blank image. The generator is seeded from the
// clock in nanoseconds once per process and thread, and each image takes the next
// initial state: the low 24 bits of the seeded state follow those of the
// initial state one to one, so no two images of one process share a serial,
// and images of two processes differ as their clocks and addresses do.
void image_blank_serial(uint8_t out[3]) {
    // Per thread, so that threads making images never share a counter; the
    // thread's own seed's address tells two threads' sequences apart.
    thread_local const uint64_t process_seed =
        uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) * pcg32_multiplier ^
        uint64_t(reinterpret_cast<uintptr_t>(&process_seed));
    thread_local uint64_t made = 0;
    pcg32_serial(process_seed + made++, uint64_t(reinterpret_cast<uintptr_t>(&image_create_blank)), out);
}

namespace {

// Write the boot sector and the start of the first FAT of a blank image.
void blank_format(uint8_t* image, const BlankLayout& layout) {
    const uint32_t total = uint32_t(layout.tracks) * layout.sides * layout.sectors_per_track;
    std::memcpy(image, blank_branch, sizeof blank_branch);
    image_blank_serial(image + bs_serial);
    st_le16(image + bs_bytes_per_sector, uint16_t(sector_bytes));
    image[bs_sectors_per_cluster] = layout.cluster_sectors;
    st_le16(image + bs_reserved_sectors, 1);
    image[bs_fat_count] = blank_fat_count;
    st_le16(image + bs_root_entries, layout.root_entries);
    st_le16(image + bs_total_sectors, uint16_t(total));
    image[bs_media] = layout.media;
    st_le16(image + bs_fat_sectors, layout.fat_sectors);
    st_le16(image + bs_sectors_per_track, uint16_t(layout.sectors_per_track));
    st_le16(image + bs_sides, uint16_t(layout.sides));
    st_le16(image + bs_hidden_sectors, 0);
    std::memcpy(image + bs_end_mark, blank_end_mark, sizeof blank_end_mark);
    // Each FAT starts with the media byte and two 0xFF bytes: TOS reads
    // neither, other systems refuse a disk whose FAT and boot sector differ.
    for (uint32_t i = 0; i < blank_fat_count; ++i) {
        uint8_t* fat = image + sector_bytes * (1 + i * layout.fat_sectors);
        fat[0] = layout.media;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
}

// Make a blank image of the layout for `name` and make it the held image;
// on failure the image is unchanged.
ImageResult blank_create(Image& image, const BlankLayout& layout, const char* name) {
    const int64_t bytes = layout_bytes(layout);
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
    image.sides = layout.sides;
    image.sectors_per_track = layout.sectors_per_track;
    return image_ok;
}

}  // namespace

ImageResult image_create_blank(Image& image, int32_t size, const char* name) {
    if (size < 1 || size > blank_size_count) return image_no_size;
    return blank_create(image, blank_layouts[size - 1], name);
}

ImageResult image_create_blank_of_bytes(Image& image, int64_t bytes, const char* name) {
    for (const BlankLayout& layout : chosen_layouts)
        if (layout_bytes(layout) == bytes) return blank_create(image, layout, name);
    return image_no_size;
}
