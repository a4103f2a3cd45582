// Converting host file names to 8.3 directory names and back to display text.
#pragma once
#include <cstdint>

struct ShortName {
    uint8_t tilde_at;
    uint8_t name[11];
    const char* long_name;
};

// Convert sn->long_name into sn->name; 1, or 0 when no name part came out.
int32_t short_name_from_long(ShortName* sn);
// Write the 11 name bytes as NAME.EXT (at most 12 characters) into dst[13].
void short_name_to_display(char* dst, const uint8_t* name);
// The 11 name bytes of `sn` with the marker ~n (n >= 1) where its ~1 stands,
// cutting the name part so that the number fits.
void short_name_numbered(const ShortName& sn, unsigned n, uint8_t out[11]);
