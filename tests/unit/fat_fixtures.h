// Helpers for the FAT-layer tests: in-memory floppy images built from a few
// boot-sector values or made by mkfs.fat, hard-disk images on a scratch file,
// and reading back what the independent tools (mtools, fsck.fat) say.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fat/bytes.h"
#include "fat/volume.h"
#include "image/floppy_mount.h"
#include "image/image.h"
#include "image_fixtures.h"
#include "platform/platform.h"

namespace fat_test {

using image_test::Bytes;
using image_test::TempDir;

// Boot-sector values that volume_mount reads.
struct Boot {
    uint16_t bytes_per_sector = 512;
    uint8_t cluster = 2;
    uint16_t reserved = 1;
    uint16_t root_entries = 112;
    uint16_t total = 1440;
    uint16_t fat_sectors = 5;
    uint16_t sectors_per_track = 9;
    uint16_t sides = 2;
    uint8_t fat_count = 2;
    // the fields of the larger volumes (0x20 on), 0 unless a case sets them
    uint32_t total_32 = 0;
    uint32_t fat_sectors_32 = 0;
    uint32_t root_cluster = 0;
    uint16_t fsinfo = 0;
    // the FAT type a PC writes behind the extended signature 0x29 ("FAT12   "); null: neither
    const char* stated_type = nullptr;
};

// Write the boot-sector values into the first 512 bytes at p.
inline void boot_write(uint8_t* p, const Boot& b) {
    st_le16(p + bs_bytes_per_sector, b.bytes_per_sector);
    p[bs_sectors_per_cluster] = b.cluster;
    st_le16(p + bs_reserved_sectors, b.reserved);
    p[bs_fat_count] = b.fat_count;
    st_le16(p + bs_root_entries, b.root_entries);
    st_le16(p + bs_total_sectors, b.total);
    p[bs_media] = 0xF9;
    st_le16(p + bs_fat_sectors, b.fat_sectors);
    st_le16(p + bs_sectors_per_track, b.sectors_per_track);
    st_le16(p + bs_sides, b.sides);
    st_le32(p + bs_total_sectors_32, b.total_32);
    st_le32(p + bs_fat_sectors_32, b.fat_sectors_32);
    st_le32(p + bs_root_cluster, b.root_cluster);
    st_le16(p + bs_fsinfo_sector, b.fsinfo);
    if (b.stated_type) {
        p[bs_extended_signature] = bs_extended_signature_value;
        std::memcpy(p + bs_fs_type, b.stated_type, bs_fs_type_bytes);
    }
}

// Hold `bytes` as a raw floppy image stored with the given layout.
inline void hold_floppy(const Bytes& bytes, uint32_t spt = 9, uint32_t sides = 2) {
    image_test::hold_in_memory(bytes, kind_raw);
    test_image.sectors_per_track = spt;
    test_image.sides = sides;
    const uint32_t per_track = spt * sides;
    test_image.tracks = int32_t(per_track ? bytes.size() / sector_bytes / per_track : 0);
}

// A zeroed raw image of `sectors` sectors whose sector 0 holds the boot values.
inline Bytes blank_with_boot(uint32_t sectors, const Boot& b) {
    Bytes img(size_t(sectors) * sector_bytes, 0);
    boot_write(img.data(), b);
    return img;
}

// The bytes of the in-memory image as they stand.
inline Bytes image_bytes() {
    return Bytes(test_image.buffer, test_image.buffer + image_data_length(test_image));
}

// Write the in-memory image to a file (for the independent tools).
inline void image_save_to(const std::string& path) { image_test::write_file(path, image_bytes()); }

using fixtures::fsck_findings;
// Output of a shell command (stdout), with mtools' checks relaxed.
inline std::string capture(const std::string& command) { return fixtures::run_out(command); }

// Make an Atari FAT image with mkfs.fat -A (arguments before the file name,
// size in KiB after it) and return its bytes; empty when mkfs.fat failed.
inline Bytes mkfs_image(const TempDir& dir, const std::string& args, uint32_t kib) {
    const std::string path = dir.file("mkfs.img");
    std::remove(path.c_str());
    const std::string cmd = "mkfs.fat -A " + args + " -C " + path + " " + std::to_string(kib);
    if (image_test::run(cmd) != 0) return {};
    return image_test::read_file(path);
}

// Hold the file at `path` as a hard-disk image opened for update, with no
// partition window.
inline bool hold_hard_disk(const std::string& path) {
    image_test::reset_image();
    test_image.disk.file = pf_open(path.c_str(), "r+b");
    if (!test_image.disk.file) return false;
    test_image.kind = kind_hard_disk;
    test_image.size = pf_size(test_image.disk.file);
    return true;
}

// Mount the volume of the held floppy image; the Volume (zeroed first).
inline Volume mount_floppy(MountResult* result = nullptr) {
    Volume v{};
    uint8_t sector[512];
    const MountResult r = image_mount_floppy(test_image, sector, &v);
    if (result) *result = r;
    return v;
}

// Mount the volume at sector 0 of the held image: a floppy's, or a
// partition's when the image is a hard disk.
inline MountResult mount_held(uint8_t* sector, Volume* v) {
    if (test_image.kind == kind_hard_disk) return volume_mount(image_device(test_image), medium_partition, sector, 0, v);
    return image_mount_floppy(test_image, sector, v);
}

// The held image as a device that finds the image's own devices each time it
// is used, so that a volume laid out by hand may be made before the image is
// held (it holds writes back when the image's device does as it is made).
inline DiskResult held_read(void*, uint8_t* dst, uint32_t sector, uint32_t count) {
    return disk_read(image_device(test_image), dst, sector, count);
}
inline DiskResult held_write(void*, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind) {
    return disk_write(image_device(test_image), src, sector, count, kind);
}
inline DiskResult held_flush(void*) { return disk_flush(image_device(test_image)); }
inline void held_discard(void*) { disk_discard(image_device(test_image)); }
inline void held_forget(void*, uint32_t sector, uint32_t count) { disk_forget(image_device(test_image), sector, count); }

// A Volume laid out by hand on the whole held image, with two FATs.
inline Volume volume_on_image() {
    Volume v{};
    const bool holds = disk_holds_writes(image_device(test_image));
    v.device = SectorDevice{nullptr, held_read, held_write, holds ? held_flush : nullptr,
                            holds ? held_discard : nullptr, holds ? held_forget : nullptr};
    v.fat_count = 2;
    return v;
}

// Entry n of a FAT12 table held in bytes, as a bit stream: bits 12n to 12n + 11.
inline uint32_t fat12_peek(const uint8_t* fat, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < 12; ++b) {
        const uint32_t bit = 12 * n + b;
        v |= uint32_t((fat[bit / 8] >> (bit % 8)) & 1) << b;
    }
    return v;
}

// Store entry n into a FAT12 table held in bytes, bit by bit.
inline void fat12_poke(uint8_t* fat, uint32_t n, uint32_t value) {
    for (uint32_t b = 0; b < 12; ++b) {
        const uint32_t bit = 12 * n + b;
        const uint8_t m = uint8_t(1u << (bit % 8));
        fat[bit / 8] = uint8_t(((value >> b) & 1) ? (fat[bit / 8] | m) : (fat[bit / 8] & ~m));
    }
}

// A hand-built 720 KiB FAT12 floppy (FATs at 1 and 6, root at 11 with 112
// entries, cluster n at sector 18 + 2(n - 2)), edited as bytes before it is held.
struct Floppy {
    static constexpr uint32_t fat_at = 1, fat_len = 5, root_at = 11, data_at = 18;
    Bytes img = blank_with_boot(1440, Boot{});

    Floppy() {
        fat(0, 0xFF9);
        fat(1, 0xFFF);
    }
    // Image sector where cluster n begins.
    static uint32_t cluster_sector(uint32_t n) { return data_at + (n - 2) * 2; }
    // The 32 bytes of entry `slot` of image sector `sector`.
    uint8_t* entry(uint32_t sector, uint32_t slot) { return img.data() + sector * 512 + slot * 32; }
    // Write an entry: the 11 name bytes, attribute, first cluster and size.
    void put(uint32_t sector, uint32_t slot, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size = 0) {
        uint8_t* e = entry(sector, slot);
        std::memset(e, 0, 32);
        std::memcpy(e, name11, 11);
        e[11] = attr;
        st_le16(e + 26, uint16_t(cluster));
        st_le32(e + 28, size);
    }
    // Set FAT entry n in both copies.
    void fat(uint32_t n, uint32_t v) {
        fat12_poke(img.data() + fat_at * 512, n, v);
        fat12_poke(img.data() + (fat_at + fat_len) * 512, n, v);
    }
    // FAT entry n of the first copy of the held image.
    static uint32_t held_fat(uint32_t n) { return fat12_peek(test_image.buffer + fat_at * 512, n); }
    // Hold the image as a 9-sector, 2-sided raw floppy and mount it.
    Volume hold() {
        hold_floppy(img);
        return mount_floppy();
    }
};

// Clears the image when a test ends, whatever it left behind.
struct ImageGuard {
    ImageGuard() { image_test::reset_image(); }
    ~ImageGuard() { image_test::reset_image(); }
};

}  // namespace fat_test
