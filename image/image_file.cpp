// Loading an image file into an Image by its container, and writing a
// changed in-memory image back without ever leaving a half-written file.
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fat/boot_probe.h"
#include "image/dim.h"
#include "image/image_file.h"
#include "image/image.h"
#include "image/msa.h"
#include "image/partition.h"
#include "image/stx.h"
#include "platform/platform.h"

namespace {

// Raw images up to this size are tried with 11 down to 8 sectors per track,
// larger ones with 21 down to 18.
constexpr int64_t raw_low_density_max = 934912;
constexpr int32_t raw_max_tracks = 86;
constexpr uint8_t msa_magic[2] = {0x0E, 0x0F};
constexpr uint8_t dim_magic[2] = {0x42, 0x42};
// Largest STX file read: track images and timing data make a recording
// several times larger than the sectors it holds.
constexpr int64_t stx_max_file_bytes = int64_t(16) << 20;
// Room for a temporary file's name beyond its image's.
constexpr size_t temp_suffix_capacity = 64;


// True when the loaded bytes are an MSA file, by its magic or by zeros and the name.
bool bytes_are_msa(const uint8_t* bytes, int64_t size, const char* path) {
    if (size < 2) return false;
    if (bytes[0] == msa_magic[0] && bytes[1] == msa_magic[1]) return true;
    return bytes[0] == 0 && bytes[1] == 0 && image_name_has_ending(path, ".msa");
}

// True when the loaded bytes start like a DIM file.
bool bytes_are_dim(const uint8_t* bytes, int64_t size) {
    return size >= 2 && bytes[0] == dim_magic[0] && bytes[1] == dim_magic[1];
}

// Open the image for reading and writing, else for reading only (setting read_only).
PlatformFile* image_open_file(Image& image, const char* path) {
    image.read_only = 0;
    PlatformFile* f = pf_open(path, "r+b");
    if (f) return f;
    f = pf_open(path, "rb");
    if (f) image.read_only = 1;
    return f;
}

// Read the whole file; sets *status to image_ok, image_no_memory or
// image_unreadable (then the bytes are empty).
std::vector<uint8_t> image_read_whole(PlatformFile* f, int64_t size, ImageResult* status) {
    std::vector<uint8_t> bytes;
    try {
        const size_t n = size_t(size > 0 ? size : 1);
        // the pages mapped in one go: a fault for each costs a floppy's
        // listing more than reading the file
        bytes.reserve(n);
        pf_map_ahead(bytes.data(), n);
        bytes.resize(n);
    } catch (const std::bad_alloc&) {
        *status = image_no_memory;
        return {};
    }
    // Anything short of the whole file is unreadable: a partial image would
    // be taken for the disk and could be written back in place of it.
    if (size <= 0 || pf_read(f, bytes.data(), size_t(size)) != size_t(size)) {
        *status = image_unreadable;
        return {};
    }
    *status = image_ok;
    return bytes;
}

// Decode a loaded MSA file into the image buffer; image_ok or image_msa_failed.
ImageResult image_take_msa(Image& image, const std::vector<uint8_t>& loaded) {
    image.kind = kind_msa;
    std::vector<uint8_t> decoded = msa_decode(image, loaded.data(), int64_t(loaded.size()));
    if (decoded.empty()) return image_msa_failed;
    image_adopt_storage(image, std::move(decoded), 0);
    return image_ok;
}

// Take the logical sectors out of a loaded STX file; the image is read-only.
// image_ok, image_stx_failed or image_no_memory.
ImageResult image_take_stx(Image& image, const std::vector<uint8_t>& loaded) {
    image.kind = kind_stx;
    image.read_only = 1;
    image.stx_file_bytes = int64_t(loaded.size());
    try {
        StxDisk disk;
        const ImageResult r = stx_decode(loaded.data(), int64_t(loaded.size()), &disk);
        if (r != image_ok) return r;
        image.tracks = disk.tracks;
        image.sides = disk.sides;
        image.sectors_per_track = disk.sectors_per_track;
        image.size = int64_t(disk.sectors.size());
        image.stx_track_records = disk.track_records;
        image.stx_protected_tracks = disk.protected_tracks;
        image.stx_unreadable_sectors = disk.unreadable_sectors;
        image.unreadable = std::move(disk.unreadable);
        image_adopt_storage(image, std::move(disk.sectors), 0);
    } catch (const std::bad_alloc&) {
        return image_no_memory;
    }
    return image_ok;
}

// Give a raw image of `size` bytes, which start with `first` (a sector at
// least when there is one), the layout its size suggests, or none when only
// its boot sector tells it is a volume; false when neither does.
bool raw_layout(Image& image, int64_t size, const uint8_t* first) {
    int32_t tracks = 0;
    uint32_t sides = 0, sectors = 0;
    if (!image_guess_raw_layout(size, &tracks, &sides, &sectors) &&
        !(size >= sector_bytes && boot_sector_plausible(first, UINT64_MAX)))
        return false;
    image.tracks = tracks;
    image.sides = sides;
    image.sectors_per_track = sectors;
    return true;
}

// Hold a loaded raw sector image with the layout its size suggests, or with
// none when no floppy layout fits but it starts with a FAT boot sector (a
// PC's image of 1 MB, one whose length is no whole number of sectors, or one
// cut short); image_ok or image_unreadable.
ImageResult image_take_raw(Image& image, std::vector<uint8_t>&& loaded) {
    if (!raw_layout(image, int64_t(loaded.size()), loaded.data())) return image_unreadable;
    image_adopt_storage(image, std::move(loaded), 0);
    return image_ok;
}

// The bytes that image_end writes for the held in-memory image; `owned`
// holds them when they are not the image's own.
const uint8_t* image_save_bytes(Image& image, int64_t* count, std::vector<uint8_t>* owned) {
    *count = 0;
    if (!image.buffer) return nullptr;
    if (image.kind == kind_msa) {
        *owned = msa_encode(image);
        *count = int64_t(owned->size());
        return owned->empty() ? nullptr : owned->data();
    }
    if (image_kind_is_dim(image.kind)) return dim_save_bytes(image, count, owned);
    // an image read on demand is saved whole or not at all
    if (!memory_fill_all(image)) return nullptr;
    *count = image.size;
    return image.buffer;
}

// Write, flush and close an open file; 0, or -1 when any step failed.
int32_t image_write_out(PlatformFile* f, const uint8_t* bytes, int64_t count) {
    bool ok = pf_write(f, bytes, size_t(count)) == size_t(count);
    ok = ok && pf_sync(f) == 0;
    const bool closed = pf_close(f) == 0;
    return ok && closed ? 0 : -1;
}

// Write the bytes to `path` through a temporary file beside it, which then
// takes the path's name in one step: replacing the file there (`replace`;
// image_in_use when another call keeps it open where that stops a replace),
// or as a new file, which never replaces one that another call made in the
// meantime (image_in_use then). A crash at any point leaves the path as it
// was; on failure no temporary file remains. image_ok, image_in_use or
// image_write_failed.
ImageResult image_write_through_temp(const char* path, const uint8_t* bytes, int64_t count, bool replace,
                                     PfLock* lock) {
    std::vector<char> temp(std::strlen(path) + temp_suffix_capacity);
    PlatformFile* f = pf_create_temp_beside(path, temp.data(), temp.size());
    if (!f) return image_write_failed;
    bool ok = image_write_out(f, bytes, count) == 0;
    // Permissions are carried over where the file system keeps them; one that
    // keeps none (a FAT-formatted stick) refuses, and that is no reason to fail.
    if (ok && replace) pf_copy_permissions(path, temp.data());
    int placed = -1;
    if (ok && !replace) placed = pf_move_new(temp.data(), path);
    else if (ok) placed = lock ? pf_replace_locked(temp.data(), path, lock) : pf_replace(temp.data(), path);
    if (placed != 0) pf_remove(temp.data());
    return placed == 0 ? image_ok : placed == 1 ? image_in_use : image_write_failed;
}

// Write a changed floppy back where the path leads: through a symbolic link
// to the file it points to, whose folder takes the temporary file. A file of
// several hard links is replaced under the name given only: the other names
// keep the image as it was (no write in place, which a crash could tear).
ImageResult image_write_floppy(const char* path, const uint8_t* bytes, int64_t count, ImageEnd how) {
    const std::string target = pf_final_path(path);
    if (how.created) return image_write_through_temp(target.c_str(), bytes, count, false, nullptr);
    // with no other save of the image under way, a temporary file of its
    // name is what a save that died left: the next save clears it
    const bool sole = how.lock && how.lock->os != -1;
    if (sole) pf_remove_leftover_temps(target.c_str());
    return image_write_through_temp(target.c_str(), bytes, count, true, sole ? how.lock : nullptr);
}

// Close a hard-disk image's file, flushing it to the disk first when it was written.
int32_t image_close_disk(Image& image) {
    DiskFile& disk = image.disk;
    if (!disk.file) return -1;
    int32_t rc = 0;
    if (disk.written && pf_sync(disk.file) != 0) rc = -1;
    // a write that failed in place is a failure of the operation, even when
    // the second try put the sectors on the disk
    if (disk.write_failed) rc = -1;
    if (pf_close(disk.file) != 0) rc = -1;
    disk.file = nullptr;
    image_release(image);
    return rc;
}

// True when raw bytes of a floppy's size or less are a hard disk's first
// sectors (one cut short with head -c): sector 0 holds a partition table
// and is no boot sector, neither a floppy's nor one of any FAT volume (a
// PC's floppy may carry a table naming itself, as mformat writes it).
bool bytes_are_disk(const uint8_t* bytes, int64_t size) {
    if (size < sector_bytes || boot_sector_plausible(bytes, UINT64_MAX)) return false;
    if (boot_sector_check(boot_sector_parse(bytes), medium_floppy) == mount_ok) return false;
    return partition_table_at(bytes);
}

// Read an in-memory image's file whole and take it by its container, closing
// the file; a hard disk's first sectors keep it open as that disk's.
ImageResult image_load_whole(Image& image, PlatformFile* f, int64_t size, const char* path) {
    ImageResult status = image_ok;
    std::vector<uint8_t> loaded = image_read_whole(f, size, &status);
    if (status == image_ok && !stx_detect(loaded.data(), size) && !bytes_are_msa(loaded.data(), size, path) &&
        !bytes_are_dim(loaded.data(), size) && bytes_are_disk(loaded.data(), size) && pf_seek(f, 0) == 0) {
        image.disk.file = f;
        return image_ok;
    }
    pf_close(f);
    if (status != image_ok) return status;
    image.kind = kind_raw;
    if (stx_detect(loaded.data(), size)) return image_take_stx(image, loaded);
    if (bytes_are_msa(loaded.data(), size, path)) return image_take_msa(image, loaded);
    if (bytes_are_dim(loaded.data(), size)) return dim_load(image, std::move(loaded));
    return image_take_raw(image, std::move(loaded));
}

// For a call that only reads: hold a raw floppy (one whose first sector no
// container and no partition table claims) to be read as its sectors are
// needed, keeping the file open; anything else is read whole.
ImageResult image_load_on_demand(Image& image, PlatformFile* f, int64_t size, const char* path) {
    uint8_t first[sector_bytes];
    if (size < sector_bytes || pf_read_at(f, first, sizeof first, 0) != sizeof first || stx_detect(first, size) ||
        bytes_are_msa(first, size, path) || bytes_are_dim(first, size) || bytes_are_disk(first, size)) {
        // the whole file from its start: a positional read moves Windows's file position
        if (pf_seek(f, 0) != 0) {
            pf_close(f);
            return image_unreadable;
        }
        return image_load_whole(image, f, size, path);
    }
    image.kind = kind_raw;
    if (!raw_layout(image, size, first)) {
        pf_close(f);
        return image_unreadable;
    }
    return image_adopt_on_demand(image, f, size);
}

}  // namespace

bool image_name_has_ending(const char* name, const char* ending) {
    const size_t n = std::strlen(name);
    const size_t e = std::strlen(ending);
    if (n <= e) return false;
    for (size_t i = 0; i < e; ++i) {
        char c = name[n - e + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

// Guess the layout of a raw image from its size: most tracks first, then most
// sectors per track, then two sides before one.
bool image_guess_raw_layout(int64_t size, int32_t* tracks, uint32_t* sides, uint32_t* sectors_per_track) {
    if (size <= 0 || size % sector_bytes != 0) return false;
    const int64_t top = size <= raw_low_density_max ? 11 : 21;
    for (int64_t t = raw_max_tracks; t >= 1; --t) {
        if (size % t != 0) continue;
        for (int64_t s = top; s > top - 4; --s) {
            if (size % (s * t * 1024) == 0) {
                *tracks = int32_t(t), *sides = 2, *sectors_per_track = uint32_t(s);
                return true;
            }
            if (size % (s * t * 512) == 0) {
                *tracks = int32_t(t), *sides = 1, *sectors_per_track = uint32_t(s);
                return true;
            }
        }
    }
    return false;
}

// Open `path`, decide its container and hold it in `image`.
ImageResult image_load(Image& image, const char* path, ImageUse use) {
    image_release(image);
    if (!path) return image_cannot_open;
    PlatformFile* f = image_open_file(image, path);
    if (!f) return image_cannot_open;
    const int64_t size = pf_size(f);
    if (size < 0) {
        pf_close(f);
        return image_unreadable;
    }
    image.size = size;
    image.kind = kind_hard_disk;
    image.partition_count = 0;
    image.byte_swapped = 0;
    if (size > floppy_max_bytes) {
        // One read of the first sector tells a readable disk from something
        // that only looks large (a folder, a device that refuses reads).
        uint8_t first[sector_bytes];
        if (pf_read(f, first, sizeof first) != sizeof first || pf_seek(f, 0) != 0) {
            pf_close(f);
            return image_unreadable;
        }
        // a recording of a floppy, read whole like any floppy
        if (stx_detect(first, sizeof first)) {
            if (size <= stx_max_file_bytes) return image_load_whole(image, f, size, path);
            pf_close(f);
            return image_stx_failed;
        }
        image.disk.file = f;
        return image_ok;
    }
    if (use == ImageUse::read) return image_load_on_demand(image, f, size, path);
    return image_load_whole(image, f, size, path);
}

// End the image: close a hard-disk image's file (flushed when written to), or
// write a changed in-memory image back in its own container, or a new one
// under its name. Afterwards no buffer and no file are held.
ImageResult image_end(Image& image, const char* path, ImageEnd how) {
    if (image.kind == kind_hard_disk) {
        // a hard disk is changed in place; the temporary file of a `new`
        // that died beside it is cleared by a change, as a floppy's save does
        if (how.changed && how.lock && how.lock->os != -1 && path)
            pf_remove_leftover_temps(pf_final_path(path).c_str());
        return image_close_disk(image) == 0 ? image_ok : image_write_failed;
    }
    if (!how.changed) {
        image_release(image);
        return image_ok;
    }
    // an STX file is never written: its sectors are only a part of what it records
    if (image.kind == kind_stx) {
        image_release(image);
        return image_write_failed;
    }
    std::vector<uint8_t> owned;
    int64_t count = 0;
    const uint8_t* bytes = image_save_bytes(image, &count, &owned);
    ImageResult rc = image_write_failed;
    // Bytes beyond the in-memory limit would load again as a hard disk; the
    // file keeps its old contents instead.
    if (path && bytes && count > 0 && count <= floppy_max_bytes) rc = image_write_floppy(path, bytes, count, how);
    image_release(image);
    return rc;
}

ImageResult image_save_new(Image& image, const char* path) {
    std::vector<uint8_t> owned;
    int64_t count = 0;
    const uint8_t* bytes = image.kind == kind_hard_disk ? nullptr : image_save_bytes(image, &count, &owned);
    ImageResult r = image_write_failed;
    if (path && bytes && count > 0) r = image_write_through_temp(path, bytes, count, false, nullptr);
    // a name taken meanwhile is this call's failure, not another's hold on the image
    if (r == image_in_use || (r != image_ok && path && pf_exists(path))) r = image_exists;
    image_release(image);
    return r;
}
