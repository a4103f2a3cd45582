// The DIM container: a 32-byte header before every sector or the used clusters.
#pragma once
#include <cstdint>

#include "image/result.h"

// Classify a loaded DIM file and set up ImageState for it (takes ownership of
// `file`, a malloc'ed block); image_ok, or image_dim_failed when unsupported
// or not expandable (then `file` has been released).
ImageResult dim_load(uint8_t* file, int64_t file_size);
// Expand a used-clusters DIM file into a full sector image (malloc'ed) using
// ImageState's layout; null on failure.
uint8_t* dim_expand(const uint8_t* file, int64_t file_size);
// Build the bytes to save for a DIM image: for kinds 3 and 5 the header and
// sectors as held; for kind 4 a header with byte 3 cleared followed by every
// sector. Returns a pointer into or a new malloc'ed block (*owned tells which)
// and the byte count.
const uint8_t* dim_save_bytes(int64_t* count, uint8_t** owned);
