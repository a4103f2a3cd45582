// Opening an image for one host call: loading it and mounting its volumes
// into an ArchiveHandle, and ending it again.
#pragma once
#include "image/result.h"

struct ArchiveHandle;
struct OpenArchiveData;

// What a call does with the image: read it, or change it.
enum class ArchiveAccess { read, change };

// How long a call waits for another one's lock on the image before it gives
// up with image_in_use: long enough for a change of a floppy or a few files
// on a hard disk to end, short enough for a file manager not to seem hung.
constexpr int archive_lock_wait_ms = 5000;

// Lock the image named by handle->image_path (shared to read it, exclusive
// to change it), load it and mount its volumes; sets record->open_result
// (record may be null): image_ok, image_in_use when the lock could not be
// had in time, image_load's result, or image_no_volume for a floppy whose
// boot sector is refused.
ImageResult archive_mount(OpenArchiveData* record, ArchiveHandle* handle, ArchiveAccess access);
// End the handle's image, writing it back when the call changed it, and give
// up its lock.
ImageResult archive_save(ArchiveHandle* handle);
