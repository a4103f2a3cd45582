// The DIM container: a 32-byte header before every sector or the used clusters.
#pragma once
#include <cstdint>
#include <vector>

#include "image/result.h"

struct Image;

// Classify a loaded DIM file and set the image up for it, keeping its bytes
// when they are the image; image_ok, or image_dim_failed when unsupported or
// not expandable.
ImageResult dim_load(Image& image, std::vector<uint8_t>&& file);
// Expand a used-clusters DIM file into a full sector image using
// the image's layout; empty on failure.
std::vector<uint8_t> dim_expand(const Image& image, const uint8_t* file, int64_t file_size);
// Build the bytes to save for a DIM image: for kinds 3 and 5 the header and
// sectors as held; for kind 4 a header with byte 3 cleared followed by every
// sector, made in `owned`. Returns the bytes and their count.
const uint8_t* dim_save_bytes(const Image& image, int64_t* count, std::vector<uint8_t>* owned);
