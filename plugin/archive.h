// The ArchiveHandle that OpenArchive gives the host, and the listing records.
#pragma once
#include <cstddef>
#include <cstdint>
#include "fat/dir_entry.h"
#include "fat/file.h"
#include "fat/volume.h"
#include "image/image_state.h"

// The longest path inside an image and its terminator: the host's records
// hold no more.
constexpr int path_capacity = int(fat_path_max_chars) + 1;

// Host paths are UTF-8 inside the plug-in, as long as the system takes
// them: on Linux 4,095 bytes (4,096 with the terminator); on Windows 1,023
// characters as the wide interface counts them (16-bit units), which its
// records hold with their terminator.
constexpr size_t host_path_bytes_linux = 4095;
constexpr size_t host_path_units_windows = 1023;
// Room for either with its terminator (1,023 units are at most 3,069 bytes).
constexpr size_t host_path_capacity = 4096;
// True when a UTF-8 host path is no longer than that.
bool host_path_fits(const char* path);

struct ListEntry {
    DirEntry dir_entry;
    char path[264];
    ListEntry* next;
    ListEntry* prev;
};

struct ArchiveHandle {
    char image_path[host_path_capacity];  // UTF-8
    Volume volumes[partition_slots];
    ListEntry* cursor;
    ListEntry* current;
    int32_t modified;
    // 1 for each volume that volume_mount accepted; a valid partition whose
    // boot sector was refused shows as an empty drive and is never walked.
    uint8_t mounted[partition_slots];
    // Which opening of the image this handle belongs to; a later opening makes
    // it stale (see archive_generation).
    uint32_t generation;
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
