// Hard-disk partition tables, and mounting the volumes of an opened image.
#pragma once
#include <cstdint>

struct ArchiveHandle;
struct OpenArchiveData;

constexpr uint32_t partition_none = 0xFFFFFFFFu;
// image_mount: a floppy's volume does not mount.
constexpr int32_t mount_floppy_rejected = 5;

// Load the image named by handle->image_path and mount its volumes; sets
// record->open_result. 0, image_load's code, or mount_floppy_rejected.
int32_t image_mount(OpenArchiveData* record, ArchiveHandle* handle);
// First sector of partition entry `index` of the root sector, or partition_none;
// optional outputs: flag byte, 3-character identifier with terminator, length.
uint32_t partition_read_entry(uint8_t drive, uint8_t* scratch, uint8_t index, uint8_t* flag, char* id, uint32_t* length);
