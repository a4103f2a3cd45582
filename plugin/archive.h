// The ArchiveHandle that OpenArchive gives the host, and the listing records.
#pragma once
#include <cstddef>
#include <cstdint>
#include "fat/dir_entry.h"
#include "fat/file.h"
#include "fat/volume.h"
#include "image/image_state.h"
#include "platform/platform.h"

// The longest path inside an image and its terminator: the host's records
// hold no more.
constexpr int path_capacity = int(fat_path_max_chars) + 1;

// Host paths are UTF-8 inside the plug-in. They hold at most 259
// characters as the host counts them (16-bit units), as its records and its
// file calls do; in UTF-8 that is at most three bytes each.
constexpr size_t host_path_units = 259;
constexpr size_t host_path_bytes = 3 * host_path_units + 1;
// True when a UTF-8 host path holds at most host_path_units characters.
bool host_path_fits(const char* path);

struct ListEntry {
    DirEntry dir_entry;
    char path[264];
    ListEntry* next;
    ListEntry* prev;
};

// The lock a handle holds on its image file, given up with the handle at the
// latest.
struct ImageLock {
    PfLock held;
    ImageLock() = default;
    ImageLock(ImageLock&& other) noexcept : held(other.held) { other.held.os = -1; }
    ImageLock& operator=(ImageLock&& other) noexcept {
        if (this != &other) {
            pf_unlock_file(&held);
            held = other.held;
            other.held.os = -1;
        }
        return *this;
    }
    ~ImageLock() { pf_unlock_file(&held); }
};

struct ArchiveHandle {
    char image_path[host_path_bytes];  // UTF-8
    Volume volumes[partition_slots];
    ListEntry* cursor;
    ListEntry* current;
    int32_t modified;
    // 1 when the call makes the image anew: no file was there.
    int32_t created;
    // 1 for each volume that volume_mount accepted; a valid partition whose
    // boot sector was refused shows as an empty drive and is never walked.
    uint8_t mounted[partition_slots];
    // Which opening of the image this handle belongs to; a later opening makes
    // it stale (see archive_generation).
    uint32_t generation;
    // Shared while the image is read (for a whole open archive), exclusive
    // from loading to saving while it is changed.
    ImageLock lock;
};

// Count of image openings so far; each OpenArchive, CanYouHandleThisFile,
// PackFiles and DeleteFiles takes the next number.
extern uint32_t archive_generation;
// True when `handle` still belongs to the image that is open now.
inline bool archive_is_current(const ArchiveHandle* handle) { return handle->generation == archive_generation; }
// The volume that a hard-disk path names by its drive letter ("C" or "C\\..."
// is volume 0, up to the last partition found), with *rest set past the
// letter and its backslash; -1 when the path starts with no such drive.
int archive_drive_index(const char* path, const char** rest);
// The drive folder a hard-disk volume is listed under ("C\" for volume 0).
void archive_drive_prefix(char prefix[4], int index);
// Copy a UTF-8 host name into the handle's image_path (bounded).
void archive_set_path(ArchiveHandle* handle, const char* name);
// Start a new image opening and tie the handle to it.
void archive_begin(ArchiveHandle* handle);
