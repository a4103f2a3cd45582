// The DIM container: a 32-byte header (little-endian layout words, big-endian
// cluster words) before either every sector or the system area and the used
// clusters of the disk's first FAT.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "fat/bytes.h"
#include "fat/fat_table.h"
#include "fat/volume.h"
#include "image/dim.h"
#include "image/image_file.h"
#include "image/image.h"

namespace {

constexpr int dim_off_geometry_flag = 2;  // zero: layout words not taken
constexpr int dim_off_used_flag = 3;      // non-zero: only used clusters stored
constexpr int dim_off_sides = 6;          // little-endian, sides - 1
constexpr int dim_off_sectors = 8;        // little-endian
constexpr int dim_off_first_track = 10;   // little-endian, must be 0
constexpr int dim_off_last_track = 12;    // little-endian
constexpr int dim_off_cluster_bytes = 18; // big-endian
constexpr int dim_off_system_sectors = 26;  // big-endian
constexpr int dim_off_cluster_count = 28;   // big-endian
// File offset of the FAT entry of cluster 2: sector 1 of the disk, 3 bytes in.
constexpr int64_t dim_fat_walk_offset = dim_header_bytes + sector_bytes + 3;
constexpr uint64_t dim_max_sectors = 0x800000;

// True when a 12-bit FAT value marks its cluster as in use: part of a chain
// or its end; free, reserved and bad clusters are not stored.
bool dim_cluster_in_use(uint32_t entry) {
    const FatValueKind kind = fat_value_kind(fat12, entry);
    return kind == fat_value_data || kind == fat_value_end;
}

// The two 12-bit entries packed in three FAT bytes.
void dim_fat_pair(const uint8_t* p, uint32_t* first, uint32_t* second) {
    *first = uint32_t(p[0]) | (uint32_t(p[1] & 0x0F) << 8);
    *second = uint32_t(p[1] >> 4) | (uint32_t(p[2]) << 4);
}

// Set the layout of a DIM without layout words from its own boot sector:
// sectors per track and sides as stated there, tracks from the data length.
void dim_layout_from_boot_sector(Image& image, const uint8_t* file, int64_t file_size) {
    image.sectors_per_track = 0;
    image.sides = 0;
    image.tracks = 0;
    if (file_size < dim_header_bytes + int64_t(sector_bytes)) return;
    const uint8_t* boot = file + dim_header_bytes;
    const uint32_t sectors = ld_le16(boot + bs_sectors_per_track);
    const uint32_t sides = ld_le16(boot + bs_sides);
    image.sectors_per_track = sectors;
    image.sides = sides;
    if (sectors == 0 || sides == 0) return;
    const int64_t track_bytes = int64_t(sectors) * sides * sector_bytes;
    image.tracks = int32_t((file_size - dim_header_bytes) / track_bytes);
}

// Copy the clusters that the FAT walk finds in use into the output; false
// when a FAT byte leaves the file or a cluster's place leaves the output.
bool dim_restore_clusters(const uint8_t* file, int64_t file_size, uint8_t* out, int64_t out_size,
                          int64_t system_bytes) {
    const int64_t cluster_bytes = ld_be16(file + dim_off_cluster_bytes);
    const uint32_t steps = ld_be16(file + dim_off_cluster_count) / 2;
    int64_t read_at = dim_header_bytes + system_bytes;
    int64_t left = file_size - read_at;
    for (uint32_t step = 0; step < steps; ++step) {
        const int64_t fat_at = dim_fat_walk_offset + int64_t(step) * 3;
        if (fat_at + 3 > file_size) return false;
        uint32_t entries[2];
        dim_fat_pair(file + fat_at, &entries[0], &entries[1]);
        for (int half = 0; half < 2; ++half) {
            if (!dim_cluster_in_use(entries[half]) || left <= 0) continue;
            const int64_t cluster = 2 + int64_t(step) * 2 + half;
            const int64_t place = system_bytes + (cluster - 2) * cluster_bytes;
            const int64_t take = left < cluster_bytes ? left : cluster_bytes;
            if (place + take > out_size) return false;
            std::memcpy(out + place, file + read_at, size_t(take));
            read_at += cluster_bytes;
            left -= cluster_bytes;
        }
    }
    return true;
}

}  // namespace

// Rebuild the full sector image of a used-clusters DIM file with the image's
// layout; a new zero-filled block with the system area and used clusters in place.
std::vector<uint8_t> dim_expand(const Image& image, const uint8_t* file, int64_t file_size) {
    if (!file || file_size < dim_header_bytes) return {};
    const uint64_t sectors = uint64_t(image.tracks < 0 ? 0 : image.tracks) * image.sides *
                             image.sectors_per_track;
    if (sectors == 0 || sectors >= dim_max_sectors) return {};
    const uint64_t out_size = sectors * sector_bytes;
    // The expansion is held in memory like any floppy image, and only files
    // up to that size are ever taken into memory; a header asking for more
    // (up to 4 GiB) is damage, and no memory is taken for it.
    if (out_size > uint64_t(floppy_max_bytes)) return {};
    std::vector<uint8_t> out(size_t(out_size), 0);

    const int64_t system_bytes = int64_t(ld_be16(file + dim_off_system_sectors)) * sector_bytes;
    if (dim_header_bytes + system_bytes > file_size || system_bytes > int64_t(out_size)) return {};
    std::memcpy(out.data(), file + dim_header_bytes, size_t(system_bytes));
    if (!dim_restore_clusters(file, file_size, out.data(), int64_t(out_size), system_bytes)) return {};
    return out;
}

// Classify a loaded DIM file (its bytes owned from here on) and set up the image.
ImageResult dim_load(Image& image, std::vector<uint8_t>&& bytes) {
    const uint8_t* file = bytes.data();
    const int64_t file_size = int64_t(bytes.size());
    if (file_size < dim_header_bytes) return image_dim_failed;
    if (ld_le16(file + dim_off_first_track) != 0) return image_dim_failed;
    std::memcpy(image.dim_header, file, dim_header_bytes);
    if (file[dim_off_geometry_flag] == 0) {
        image.kind = kind_dim_no_geometry;
        dim_layout_from_boot_sector(image, file, file_size);
        image.size = file_size;
        image_adopt_storage(image, std::move(bytes), dim_header_bytes);
        return image_ok;
    }
    image.sectors_per_track = ld_le16(file + dim_off_sectors);
    image.sides = uint32_t(ld_le16(file + dim_off_sides)) + 1;
    image.tracks = int32_t(ld_le16(file + dim_off_last_track)) + 1;
    if (file[dim_off_used_flag] == 0) {
        image.kind = kind_dim_all_sectors;
        image.size = file_size;
        image_adopt_storage(image, std::move(bytes), dim_header_bytes);
        return image_ok;
    }
    image.kind = kind_dim_used_clusters;
    std::vector<uint8_t> expanded = dim_expand(image, file, file_size);
    if (expanded.empty()) return image_dim_failed;
    image.size = int64_t(image.tracks) * image.sides * image.sectors_per_track * sector_bytes;
    image_adopt_storage(image, std::move(expanded), 0);
    return image_ok;
}

// The bytes to write back for a DIM image. Kinds 3 and 5 are header and
// sectors as held. Kind 4 becomes an all-sectors DIM: its header with byte 3
// cleared, then every sector, so it loads again as kind 3 with the same content.
const uint8_t* dim_save_bytes(const Image& image, int64_t* count, std::vector<uint8_t>* owned) {
    *count = 0;
    if (!image.buffer) return nullptr;
    if (image.kind == kind_dim_all_sectors || image.kind == kind_dim_no_geometry) {
        *count = image.size;
        return image.buffer - dim_header_bytes;
    }
    if (image.kind != kind_dim_used_clusters) return nullptr;
    const int64_t total = dim_header_bytes + image.size;
    owned->assign(image.dim_header, image.dim_header + dim_header_bytes);
    (*owned)[dim_off_used_flag] = 0;
    owned->insert(owned->end(), image.buffer, image.buffer + image.size);
    *count = total;
    return owned->data();
}
