// Freshly formatted floppy images, made in memory for new image files.
#pragma once
#include <cstdint>

#include "image/result.h"

struct Image;

// Make a blank image of size 1, 2 or 3 for `name` (".st" raw, ".msa" MSA)
// and hold it in `image`: image_ok, image_no_size, image_no_memory or image_bad_name.
ImageResult image_create_blank(Image& image, int32_t size, const char* name);
