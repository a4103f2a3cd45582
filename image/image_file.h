// Loading an image file into ImageState by its container, and saving it back.
#pragma once
#include <cstdint>

struct ArchiveHandle;

// image_load result codes (0 is success).
constexpr int32_t load_cannot_open = 1;
constexpr int32_t load_no_memory = 2;
constexpr int32_t load_msa_failed = 3;
constexpr int32_t load_dim_failed = 4;
constexpr int32_t load_unreadable = -1;

// Open `path`, decide its container and establish ImageState; 0 or a load code.
int32_t image_load(const char* path);
// End the image: write a changed in-memory image back (atomically), close a
// hard-disk image's file; 0 or -1.
int32_t image_save(ArchiveHandle* handle);
// Guess tracks, sides and sectors per track of a raw image from its size;
// false when no layout fits.
bool image_guess_raw_layout(int64_t size, int32_t* tracks, uint32_t* sides, uint32_t* sectors_per_track);
