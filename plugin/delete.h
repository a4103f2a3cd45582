// Deleting files and folder trees from an image.
#pragma once
#include <cstdint>

// Delete the items of the list (backslash separators); a host result code.
int32_t delete_files(const char* image_name, const char* image_list);
