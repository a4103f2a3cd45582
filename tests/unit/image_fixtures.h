// Helpers for the image-layer tests: a clean Image, scratch folders,
// whole-file reads and writes, and running the independent tools.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/image_file.h"
#include "tests/fixtures.h"

// The image the image-layer and volume tests work on, as an archive object
// would own it; each test starts it afresh (reset_image, or a load).
inline Image test_image;

namespace image_test {

using fixtures::Bytes;

// How image_end ends a test's image: written back when `changed`, as a new
// file when `created`, with no lock held.
inline ImageEnd saving(bool changed, bool created = false) {
    ImageEnd how;
    how.changed = changed;
    how.created = created;
    return how;
}

// Drop whatever image is held and zero the state.
inline void reset_image() {
    image_release(test_image);
    test_image = Image{};
}

using fixtures::read_file;
using fixtures::run;
using fixtures::TempDir;
using fixtures::write_file;

// A sector image whose every sector starts with its own number, the rest a
// pattern that differs from sector to sector.
inline Bytes tagged_sectors(uint32_t count) {
    Bytes b(size_t(count) * sector_bytes);
    for (uint32_t s = 0; s < count; ++s) {
        uint8_t* p = b.data() + size_t(s) * sector_bytes;
        for (uint32_t i = 0; i < sector_bytes; ++i) p[i] = uint8_t(s * 7 + i * 13 + 1);
        p[0] = uint8_t(s);
        p[1] = uint8_t(s >> 8);
        p[2] = uint8_t(s >> 16);
        p[3] = uint8_t(s >> 24);
    }
    return b;
}

// The sector number tagged into a sector by tagged_sectors.
inline uint32_t sector_tag(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Hold a copy of `bytes` as an in-memory image of `kind`; for DIM kinds 3 and 5
// the copy holds the header too and sector 0 lies 32 bytes in.
inline void hold_in_memory(const Bytes& bytes, int32_t kind) {
    reset_image();
    const bool header = kind == kind_dim_all_sectors || kind == kind_dim_no_geometry;
    image_adopt_storage(test_image, Bytes(bytes), header ? dim_header_bytes : 0);
    test_image.kind = kind;
    test_image.size = int64_t(bytes.size());
}

// Make slot `slot` of a hard disk the last drive found: an Atari partition
// of `size` sectors from `start` (the slots before it are empty drives).
inline void hold_drive(Image& image, int slot, uint64_t start, uint64_t size) {
    image.partitions[slot] = Partition{start, size, scheme_ahdi, 0, "BGM"};
    image.partition_count = slot + 1;
}

}  // namespace image_test
