// Loading an image file into an Image by its container, and saving it back.
#pragma once
#include <cstdint>

#include "image/result.h"
#include "platform/platform.h"

struct Image;

// What an image is loaded for: a call that may change it holds a floppy's
// bytes whole from the start; one that only reads it has a raw floppy's
// sectors read from the file as they are needed.
enum class ImageUse { change, read };
// Open `path`, decide its container and hold it in `image`: image_ok,
// image_cannot_open, image_no_memory, image_msa_failed, image_dim_failed or
// image_unreadable.
ImageResult image_load(Image& image, const char* path, ImageUse use = ImageUse::change);
// How image_end ends the image.
struct ImageEnd {
    bool changed = false;  // write an in-memory image back
    bool created = false;  // as a new file, never over one made meanwhile
    // the image's exclusive lock, held by the caller (null when none is):
    // no other save of the image runs
    PfLock* lock = nullptr;
};
// End the image: write an in-memory image back to `path` (atomically) when
// it changed, else only release it; close a hard-disk image's file; image_ok, image_in_use (a new
// image's name was taken) or image_write_failed.
ImageResult image_end(Image& image, const char* path, ImageEnd how);
// Write the held in-memory image to a new file at `path`, where nothing may
// exist yet (through a temporary file beside it, moved there when complete),
// and release it: image_ok, image_exists, or image_write_failed.
ImageResult image_save_new(Image& image, const char* path);
// True when `name` ends in `ending` (given in lower case) in any case and is
// longer than it.
bool image_name_has_ending(const char* name, const char* ending);
// Guess tracks, sides and sectors per track of a raw image from its size;
// false when no layout fits.
bool image_guess_raw_layout(int64_t size, int32_t* tracks, uint32_t* sides, uint32_t* sectors_per_track);
