// The MSA container: tracks stored one after another, each run-length packed.
#pragma once
#include <cstdint>
#include <vector>

// Decode an MSA file into a new sector image; sets the layout fields and, on
// success, size of ImageState. Empty on failure.
std::vector<uint8_t> msa_decode(const uint8_t* file, int64_t file_size);
// Encode ImageState's sector image into a new MSA file image and set
// ImageState's size to its length. Empty when there is no image to encode.
std::vector<uint8_t> msa_encode();
