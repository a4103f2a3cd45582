// Adding host files and folders to an image, creating it when it is missing.
#pragma once
#include <cstdint>
#include <ctime>


// Add the names of the list to the image; a host result code. `host_list`
// holds the names as the host gave them (for host paths and progress),
// `image_list` the same names with backslash separators, in the same order.
// `long_names`: pack_long_names_auto gives names that are no plain 8.3 name
// their long names on a volume that speaks them (FAT32, or one that holds
// long names already); the others force them on or off.
constexpr int32_t pack_long_names_auto = 0;
constexpr int32_t pack_long_names_on = 1;
constexpr int32_t pack_long_names_off = 2;
int32_t pack_files(const char* image_name, const char* target_folder, const char* source_folder,
                   const char* host_list, const char* image_list, int32_t flags,
                   int32_t long_names = pack_long_names_auto);
// Pack local date and time fields into a FAT date (high) and time (low) stamp.
uint32_t dos_stamp_from_time(const struct tm* t);
// Stamp for a host time in seconds since 1970 (1 January 1980 when earlier or unconvertible).
uint32_t dos_stamp_from_unix(int64_t unix_time);
