// TarnwickMakeImage: an empty floppy or hard-disk image at a new name.
#pragma once
#include <cstdint>

#include "plugin/make_record.h"

// Make the image the record asks for at `image_name` (UTF-8); a host result code.
int32_t make_image(const char* image_name, MakeRecord* record);
