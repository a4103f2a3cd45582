// Describing an image for TarnwickDescribe.
#pragma once
#include <cstdint>

#include "plugin/describe_record.h"

// Fill `record` (its struct_size set by the caller) for the image at
// `image_name`; a host result code.
int32_t describe_image(const char* image_name, DescribeRecord* record);
