// Comparing names whatever their case.
#include "fat/name_compare.h"

#include <cstdint>
#include <cstring>

#include "fat/atari_charset.h"

// Equal names return at once; otherwise one pass starts at rank 2 and can only lower it.
int name_text_match(const char* a, size_t a_len, const char* b, size_t b_len) {
    if (a_len != b_len) return 0;
    if (std::memcmp(a, b, a_len) == 0) return 3;
    int rank = 2;
    bool in_escape = false;  // inside the UTF-8 bytes after an escape
    for (size_t i = 0; i < a_len; ++i) {
        const uint8_t ca = uint8_t(a[i]), cb = uint8_t(b[i]);
        // From an escape until both names show a byte below 0x80, bytes must be identical, so
        // UTF-8 is never case-folded.
        if (in_escape && (ca >= 0x80 || cb >= 0x80)) {
            if (ca != cb) return 0;
            continue;
        }
        in_escape = ca == atari_escape;
        if (ca == cb) continue;
        if (atari_fold(ca) != atari_fold(cb)) return 0;
        if (ca >= 0x80 || cb >= 0x80) rank = 1;
    }
    return rank;
}
