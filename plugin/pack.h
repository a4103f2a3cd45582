// Adding host files and folders to an image, creating it when it is missing.
#pragma once
#include <cstdint>
#include <ctime>


// Add the names of the list to the image; a host result code. `host_list`
// holds the names as the host gave them (for host paths and progress),
// `image_list` the same names with backslash separators, in the same order.
int32_t pack_files(const char* image_name, const char* target_folder, const char* source_folder,
                   const char* host_list, const char* image_list, int32_t flags);
// Pack local date and time fields into a FAT date (high) and time (low) stamp.
uint32_t dos_stamp_from_time(const struct tm* t);
// Stamp for a host time in seconds since 1970 (1 January 1980 when earlier or unconvertible).
uint32_t dos_stamp_from_unix(int64_t unix_time);
