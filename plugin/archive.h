// The archive object: one per host call or open archive. It owns the loaded
// image, its volumes and the listing walk; the handle OpenArchive gives the host
// points to it. One skeleton opens it, finds the
// volume for a drive letter, and commits or abandons its changes; its
// destructor abandons whatever was not committed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "fat/dir_entry.h"
#include "fat/file.h"
#include "fat/volume.h"
#include "image/image.h"
#include "image/result.h"
#include "platform/platform.h"
#include "plugin/host_names.h"
#include "plugin/progress.h"
#include "plugin/walk.h"

struct OpenArchiveData;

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

// The lock an archive holds on its image file, given up with the archive at
// the latest.
struct ImageLock {
    PfLock held;
    ImageLock() = default;
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;
    ~ImageLock() { pf_unlock_file(&held); }
};

// What a call does with the image: read it, or change it.
enum class ArchiveAccess { read, change };

// How long a call waits for another one's lock on the image before it gives
// up with image_in_use: long enough for a change of a floppy or a few files
// on a hard disk to end, short enough for a file manager not to seem hung.
constexpr int archive_lock_wait_ms = 5000;

struct Archive {
    char image_path[host_path_capacity] = {};  // UTF-8
    // the same in UTF-16, made on the first wide header: every header of a
    // listing carries it
    std::u16string image_path_wide;
    Image image;
    // true from a load until the image is ended
    bool loaded = false;
    Volume volumes[partition_slots] = {};
    // 1 for each volume that volume_mount accepted; a valid partition whose
    // boot sector was refused shows as an empty drive and is never walked.
    uint8_t mounted[partition_slots] = {};
    // 1 for each volume the call changes: committed, or abandoned
    uint8_t changed[partition_slots] = {};
    // The listing: the walk ReadHeader advances, and the item it reported
    // last, which ProcessFile works on.
    ListingWalk walk;
    ListItem current{};
    bool has_current = false;
    // true when the call makes the image anew: no file was there
    bool created = false;
    // Shared while the image is read (for a whole open archive), exclusive
    // from loading to the end of the image while it is changed.
    ImageLock lock;
    // the listing's and the extraction's last time conversion
    StampCache stamps;
    // the host forms of the folder part of the listed items' paths
    HostFolderForms listed_folder;

    Archive() = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive();
};

// Name the image the archive is to open (callers checked host_path_fits).
void archive_set_path(Archive* archive, const char* name);
// Lock the named image (shared to read it, exclusive to change it), load it
// and mount its volumes; sets record->open_result (record may be null):
// image_ok, image_in_use when the lock could not be had in time, image_load's
// result, or image_no_volume for a floppy whose boot sector is refused. The
// lock is given up when the image ends.
ImageResult archive_open(Archive* archive, OpenArchiveData* record, ArchiveAccess access = ArchiveAccess::read);
// The volume that a hard-disk path names by its drive letter ("C" or "C\\..."
// is volume 0), with *rest set past the letter and its backslash; -1 when the
// path starts with no drive letter C to P.
int archive_drive_index(const char* path, const char** rest);
// The volume a path inside the image names, with *rest set past its drive
// letter on a hard disk ("C" or "C\\..." is volume 0, up to the last
// partition found); -1 when it names none or its volume is not mounted.
int archive_volume_for(const Archive* archive, const char* path, const char** rest);
// The volume `index` for a change, marked changed; null when not mounted.
Volume* archive_volume_to_change(Archive* archive, int index);
// Put every change of the call on the image: each changed volume's held
// writes in order, then a changed floppy written back whole; the image ends.
// image_ok, image_in_use (a new image's name was taken meanwhile, or on
// Windows another call kept the file open), or image_write_failed (what was
// written stays consistent).
ImageResult archive_commit(Archive* archive);
// Drop every change of the call and end the image: nothing is written.
void archive_abandon(Archive* archive);
// End the image without changing it (a hard disk's file is closed, flushed
// when written); image_ok or image_write_failed.
ImageResult archive_close(Archive* archive);
// The drive folder a hard-disk volume is listed under ("C\" for volume 0).
void archive_drive_prefix(char prefix[4], int index);
// The progress callback the archive's calls report to: the one set last by
// the calling thread. Hosts set it from the thread that then makes the calls,
// with the archive's handle or -1; a handle is never looked into for it,
// since SetProcessDataProc may be given any value.
inline const Progress& archive_progress(const Archive*) { return progress_of_thread(); }
