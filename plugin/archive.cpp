// ArchiveHandle helpers shared by the host operations.
#include "plugin/archive.h"

#include <cstring>

#include "platform/platform.h"

uint32_t archive_generation = 0;

// Linux counts bytes; Windows the 16-bit units: one per UTF-8 sequence, two
// for a sequence of four bytes.
bool host_path_fits(const char* path) {
    if (pf_unix_names) return std::strlen(path) <= host_path_bytes_linux;
    size_t units = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
        if ((*p & 0xC0) != 0x80) ++units;
        if (*p >= 0xF0) ++units;
    }
    return units <= host_path_units_windows;
}

// Keep the image name in the handle (callers checked host_path_fits).
void archive_set_path(ArchiveHandle* handle, const char* name) {
    std::strncpy(handle->image_path, name ? name : "", host_path_capacity - 1);
    handle->image_path[host_path_capacity - 1] = 0;
}

// A new opening of the image: every earlier handle becomes stale.
void archive_begin(ArchiveHandle* handle) { handle->generation = ++archive_generation; }

int archive_drive_index(const char* path, const char** rest) {
    const int index = path[0] - 'C';
    if (index < 0 || index >= partition_slots) return -1;
    if (path[1] != 0 && path[1] != '\\') return -1;
    *rest = path[1] ? path + 2 : path + 1;
    return index;
}

void archive_drive_prefix(char prefix[4], int index) {
    prefix[0] = char('C' + index);
    prefix[1] = '\\';
    prefix[2] = 0;
}
