// ArchiveHandle helpers shared by the host operations.
#include "plugin/archive.h"

#include <cstring>

uint32_t archive_generation = 0;

// Copy the host's image name into the handle, at most 259 characters.
void archive_set_path(ArchiveHandle* handle, const char* name) {
    std::strncpy(handle->image_path, name ? name : "", path_capacity - 1);
    handle->image_path[path_capacity - 1] = 0;
}

// A new opening of the image: every earlier handle becomes stale.
void archive_begin(ArchiveHandle* handle) { handle->generation = ++archive_generation; }
