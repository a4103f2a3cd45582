// Mapping the image and volume layers' results to the host's codes.
#include "plugin/results.h"

#include "plugin/host_records.h"

// The switch has no default, so a compiler that checks enum switches can point out a result added
// without a code.
int32_t host_result(ImageResult result) {
    switch (result) {
        case image_ok: return host_ok;
        case image_no_memory: return host_no_memory;
        case image_no_volume: return host_bad_data;
        case image_bad_name: return host_unknown_format;
        case image_no_size: return host_too_many_files;
        case image_write_failed: return host_write_error;
        case image_in_use: return host_cannot_open;
        case image_exists: return host_cannot_create;
        case image_cannot_open:
        case image_msa_failed:
        case image_dim_failed:
        case image_stx_failed:
        case image_unreadable: return host_bad_archive;
    }
    // Reached only by a value outside the cases above; it still yields a failure code.
    return host_bad_archive;
}

int32_t host_result(FatResult result, HostOperation operation) {
    // Success leaves first, because every case below returns a failure code.
    if (result == fat_ok) return host_ok;
    switch (operation) {
        case HostOperation::list: return host_bad_data;
        case HostOperation::extract: return host_read_error;
        case HostOperation::create: return host_cannot_create;
        // Only here does the cause count: fat_full gives host_too_many_files, while the same
        // fat_full under create gives host_cannot_create.
        case HostOperation::write: return result == fat_full ? host_too_many_files : host_write_error;
        case HostOperation::remove: return host_cannot_close;
    }
    return host_bad_data;
}
