// The one place where the lower layers' results become the host's codes.
#pragma once
#include <cstdint>

#include "fat/result.h"
#include "image/result.h"

// What the host asked for when a volume operation failed; the host's codes
// name the operation as much as the cause.
enum class HostOperation : uint8_t {
    list,         // walking the volume for OpenArchive
    extract,      // reading a file for ProcessFile
    create,       // making an entry for PackFiles
    write,        // writing an added file's data
    remove,       // DeleteFiles
};

// The host code for an image layer result.
int32_t host_result(ImageResult result);
// The host code for a volume layer result of `operation`.
int32_t host_result(FatResult result, HostOperation operation);
