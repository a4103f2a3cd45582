// The MSA container: tracks stored one after another, each run-length packed.
#pragma once
#include <cstdint>
#include <vector>

struct Image;

// Decode an MSA file into a new sector image; sets the image's layout fields and,
// on success, its size. Empty on failure.
std::vector<uint8_t> msa_decode(Image& image, const uint8_t* file, int64_t file_size);
// Encode the image's sectors into a new MSA file image and set the image's
// size to its length. Empty when there is no image to encode.
std::vector<uint8_t> msa_encode(Image& image);
