// The MSA container: tracks stored one after another, each run-length packed.
#pragma once
#include <cstdint>

// Decode an MSA file into a new sector image (malloc'ed; caller frees);
// sets the layout fields and, on success, size of ImageState. Null on failure.
uint8_t* msa_decode(const uint8_t* file, int64_t file_size);
// Encode ImageState's sector image into a new MSA file image (malloc'ed) and
// set ImageState's size to its length. Null when no memory is available.
uint8_t* msa_encode();
