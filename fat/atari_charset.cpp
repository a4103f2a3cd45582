// The Atari ST character set, both ways.
#include "fat/atari_charset.h"

namespace {

// 0x80 to 0xFF.
constexpr uint16_t high_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x00DF, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x00E3, 0x00F5, 0x00D8, 0x00F8, 0x0153, 0x0152, 0x00C0, 0x00C3,  // B0
    0x00D5, 0x00A8, 0x00B4, 0x2020, 0x00B6, 0x00A9, 0x00AE, 0x2122,  // B8
    0x0133, 0x0132, 0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5,  // C0
    0x05D6, 0x05D7, 0x05D8, 0x05D9, 0x05DB, 0x05DC, 0x05DE, 0x05E0,  // C8
    0x05E1, 0x05E2, 0x05E4, 0x05E6, 0x05E7, 0x05E8, 0x05E9, 0x05EA,  // D0
    0x05DF, 0x05DA, 0x05DD, 0x05E3, 0x05E5, 0x00A7, 0x2227, 0x221E,  // D8
    0x03B1, 0x03B2, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x222E, 0x03C6, 0x2208, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x00B3, 0x00AF,  // F8
};

}  // namespace

// Bytes from 0x80 index high_half directly, so 0x81 reads entry 1 and gives U+00FC. The escape
// byte lies among the controls and so gives 0 here; atari_text_get handles it before calling this.
uint32_t atari_to_unicode(uint8_t byte) {
    if (byte >= 0x80) return high_half[byte - 0x80];
    if (byte < 0x20 || byte == 0x7F) return 0;
    return byte;
}

// The reverse of atari_to_unicode: the position in high_half gives the byte, so U+00FC, found at
// entry 1, gives 0x81.
int32_t atari_from_unicode(uint32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return int32_t(code_point);
    // The table holds nothing below U+00A1, so stopping here only spares the search.
    if (code_point < 0xA0) return -1;
    for (int i = 0; i < 128; ++i)
        if (high_half[i] == code_point) return 0x80 + i;
    return -1;
}

int atari_text_put(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    const int32_t b = atari_from_unicode(cp);
    if (b >= 0) {
        out[0] = char(b);
        return 1;
    }
    // Surrogates and values above U+10FFFF have no UTF-8 form, so U+FFFD is stored in their place
    // and takes four bytes with the escape.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    out[0] = char(atari_escape);
    if (cp < 0x800) {
        out[1] = char(0xC0 | (cp >> 6));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    // For example, U+20AC is not in the table and becomes 02 E2 82 AC.
    if (cp < 0x10000) {
        out[1] = char(0xE0 | (cp >> 12));
        out[2] = char(0x80 | ((cp >> 6) & 0x3F));
        out[3] = char(0x80 | (cp & 0x3F));
        return 4;
    }
    out[1] = char(0xF0 | (cp >> 18));
    out[2] = char(0x80 | ((cp >> 12) & 0x3F));
    out[3] = char(0x80 | ((cp >> 6) & 0x3F));
    out[4] = char(0x80 | (cp & 0x3F));
    return 5;
}

// Reads p[0] without a check, so the caller must make sure that p is before end.
int atari_text_get(const char* p, const char* end, uint32_t* cp) {
    const uint8_t c = uint8_t(p[0]);
    if (c != atari_escape) {
        *cp = c < 0x80 ? c : atari_to_unicode(c);
        return 1;
    }
    // Past the end this yields 0, which is neither a lead nor a continuation byte, so a cut-off
    // escape counts as broken and nothing beyond end is read.
    const auto at = [&](int i) { return p + i < end ? uint8_t(p[i]) : uint8_t(0); };
    const uint8_t lead = at(1);
    // The number of continuation bytes the lead calls for; 0x80 to 0xC1 cannot start a sequence
    // and give -1.
    const int more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (more < 0) {
        *cp = 0xFFFD;
        // A bad lead of 0x80 or more is consumed with the escape; a lower byte is left to be read
        // as the next character.
        return lead >= 0x80 ? 2 : 1;
    }
    // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    uint32_t v = lead & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        const uint8_t t = at(2 + i);
        if ((t & 0xC0) != 0x80) {
            *cp = 0xFFFD;
            // Consumes only the bytes accepted so far, so the one that broke the sequence is read
            // again as a new start.
            return 2 + i;
        }
        v = (v << 6) | (t & 0x3F);
    }
    *cp = v;
    return 2 + more;
}

namespace {

// The Atari's small letters whose capitals the set has too, with them.
constexpr uint8_t letter_pairs[][2] = {
    {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x85, 0xB6}, {0x86, 0x8F}, {0x87, 0x80},  // ü é ä à å ç
    {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0xB0, 0xB7}, {0xB1, 0xB8}, {0xB3, 0xB2},  // æ ö ñ ã õ ø
    {0xB4, 0xB5}, {0xC0, 0xC1}, {0xE5, 0xE4}, {0xED, 0xE8},                              // œ ĳ σ φ
};

}  // namespace

// No capital in letter_pairs is also listed as a small letter, so folding twice gives the same as
// folding once.
uint8_t atari_fold(uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') return uint8_t(byte - 'a' + 'A');
    if (byte < 0x80) return byte;
    for (const auto& pair : letter_pairs)
        if (pair[0] == byte) return pair[1];
    return byte;
}

// Folds by way of the Atari byte: U+00FC becomes 0x81, folds to 0x9A and returns as U+00DC.
uint32_t atari_fold_code_point(uint32_t code_point) {
    const int32_t byte = atari_from_unicode(code_point);
    return byte < 0 ? code_point : atari_to_unicode(atari_fold(uint8_t(byte)));
}
