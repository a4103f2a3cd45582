// Describing an image for TarnwickDescribe.
#pragma once
#include <cstdint>

#include "plugin/describe_record.h"

// Fill `record` (its struct_size set by the caller) for the image at
// `image_name`; a host result code.
int32_t describe_image(const char* image_name, DescribeRecord* record);

struct Archive;
// Fill `record` for the image an open archive holds, as it stands now: a
// host that lists an image learns its free space without opening it again.
// A host result code.
int32_t describe_archive(Archive* handle, DescribeRecord* record);
