// Extraction of one listed file to a host file.
#pragma once
#include <cstdint>

struct Archive;

// Skip, test or extract the item ReadHeader reported last; a host result code.
int32_t process_file(Archive* handle, int32_t operation, const char* dest_folder, const char* dest_name);
