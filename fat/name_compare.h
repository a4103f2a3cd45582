// Whether two names of inside text name the same entry: FAT names are found
// whatever their case.
#pragma once
#include <cstddef>

// True when the two names are equal but for the case of their letters.
bool name_equal_nocase(const char* a, size_t a_len, const char* b, size_t b_len);
