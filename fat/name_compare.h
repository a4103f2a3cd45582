// Whether two names of inside text name the same entry: FAT names are found
// whatever their case.
#pragma once
#include <cstddef>

// How closely two names match: 0 not at all, 1 without regard to case
// (atari_fold), 2 the same but for ASCII's case, 3 byte for byte. A
// character beyond the Atari set (an escape and its UTF-8 bytes) matches
// only itself.
int name_text_match(const char* a, size_t a_len, const char* b, size_t b_len);
