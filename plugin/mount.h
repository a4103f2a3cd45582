// Opening an image for one host call: loading it and mounting its volumes
// into an ArchiveHandle, and ending it again.
#pragma once
#include "image/result.h"

struct ArchiveHandle;
struct OpenArchiveData;

// Load the image named by handle->image_path and mount its volumes; sets
// record->open_result (record may be null): image_ok, image_load's result,
// or image_no_volume for a floppy whose boot sector is refused.
ImageResult archive_mount(OpenArchiveData* record, ArchiveHandle* handle);
// End the handle's image, writing it back when the call changed it.
ImageResult archive_save(const ArchiveHandle* handle);
