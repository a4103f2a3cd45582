// Comparing names whatever their case.
#include "fat/name_compare.h"

#include <cstdint>

namespace {

uint8_t fold(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c; }

}  // namespace

bool name_equal_nocase(const char* a, size_t a_len, const char* b, size_t b_len) {
    if (a_len != b_len) return false;
    for (size_t i = 0; i < a_len; ++i)
        if (fold(uint8_t(a[i])) != fold(uint8_t(b[i]))) return false;
    return true;
}
