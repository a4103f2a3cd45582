// Deleting files and folder trees from an image.
#pragma once
#include <cstdint>

struct Volume;

// Delete the items of the list (backslash separators); a host result code.
int32_t delete_files(const char* image_name, const char* image_list);
// Delete the folder at `path` and everything in it; 0 or the failure.
int32_t delete_tree(Volume* vol, const char* path);
