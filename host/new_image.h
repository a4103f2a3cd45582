// Making empty images through the plug-in's TarnwickMakeImage: the sizes
// `new` and `add --size` take, and the call itself.
#pragma once
#include <cstdint>
#include <string>

#include "host/plugin_api.h"

// True for a name that makes a floppy (.st or .msa, in any case).
bool new_image_is_floppy(const std::string& image);
// The bytes of a typed size: a floppy's 360K, 720K, 800K, 880K or 1.44M; a
// hard disk's number of bytes with K, M or G after it. Empty `typed` gives
// the default (720K, 64M). False with the reason in `error`.
bool new_image_size(const std::string& image, const std::string& typed, uint64_t* bytes, std::string* error);
// Make the image; true, or false after reporting why (nothing was made).
bool new_image_make(const PluginApi& api, const std::string& image, const std::string& typed, uint64_t bytes,
                    MakeRecord* made);
// What was made, in one line: "an empty 720K floppy (80 tracks, 2 sides, 9 sectors a track)".
std::string new_image_summary(const std::string& typed, uint64_t bytes, const MakeRecord& made);
