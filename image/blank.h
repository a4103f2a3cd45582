// Freshly formatted floppy images, made in memory for new image files.
#pragma once
#include <cstdint>

#include "image/result.h"

struct Image;

// The sizes a new image grows through: 1 to blank_size_count.
constexpr int32_t blank_size_count = 4;

// Make a blank image of size 1 to 4 for `name` (".st" raw, ".msa" MSA)
// and hold it in `image`: image_ok, image_no_size, image_no_memory or image_bad_name.
ImageResult image_create_blank(Image& image, int32_t size, const char* name);
// The same for a floppy of exactly `bytes`: 360 KB (one side), 720 KB,
// 800 KB, 820 KB, 880 KB, 902 KB or 1.44 MB; image_no_size for any other.
ImageResult image_create_blank_of_bytes(Image& image, int64_t bytes, const char* name);
// The three serial bytes of the next new volume's boot sector: no two of
// one thread alike, and those of two processes as different as their clocks.
void image_blank_serial(uint8_t out[3]);
