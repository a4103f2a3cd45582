// Byte-order helpers: every multi-byte on-disk field is loaded and stored here.
// FAT structures are little-endian; MSA files and the hard-disk partition
// table are big-endian; the DIM header mixes both.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

// Load a 16-bit little-endian value.
inline uint16_t ld_le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Load a 32-bit little-endian value.
inline uint32_t ld_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Load a 64-bit little-endian value.
inline uint64_t ld_le64(const uint8_t* p) { return uint64_t(ld_le32(p)) | (uint64_t(ld_le32(p + 4)) << 32); }
// Store four 16-bit values held as the lanes of one 64-bit value (value i
// in bits 16i) into dst, in one store where the machine's order is the same.
inline void st_lanes16(char16_t* dst, uint64_t lanes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, &lanes, sizeof lanes);
    } else {
        for (int i = 0; i < 4; ++i) dst[i] = char16_t(lanes >> (16 * i));
    }
}
// Store a 16-bit value little-endian.
inline void st_le16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
// Store a 32-bit value little-endian; one store where the machine's order is
// the same (compilers do not always merge the four).
inline void st_le32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
    }
}
// Load a 16-bit big-endian value.
inline uint16_t ld_be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
// Load a 32-bit big-endian value.
inline uint32_t ld_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// Store a 16-bit value big-endian.
inline void st_be16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
// Store a 32-bit value big-endian.
inline void st_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
