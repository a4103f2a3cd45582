// Helpers for the image-layer tests: a clean ImageState, scratch folders,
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

#include "image/image_file.h"
#include "image/image_state.h"
#include "plugin/archive.h"
#include "tests/fixtures.h"

namespace image_test {

using fixtures::Bytes;

// How image_save ends the image of a test's handle: as the handle says.
inline ImageSave saving(const ArchiveHandle& h) {
    ImageSave how;
    how.changed = h.modified != 0;
    how.created = h.created != 0;
    return how;
}

// Drop whatever image is held and zero the state, as after library load.
inline void reset_image() {
    image_release();
    g_image = ImageState{};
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
    image_adopt_storage(Bytes(bytes), header ? dim_header_bytes : 0);
    g_image.kind = kind;
    g_image.size = int64_t(bytes.size());
}

}  // namespace image_test
