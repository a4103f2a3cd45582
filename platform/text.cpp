// UTF-8 and UTF-16, the same on every platform: the inside of the plug-in
// keeps host paths in UTF-8, the wide host interface speaks UTF-16.
#include <cstdint>
#include <string>

#include "platform/platform.h"

// Malformed input never fails the call: each bad piece becomes U+FFFD. Reading stops at the first
// zero byte, even one inside the string.
std::u16string pf_utf8_to_utf16(const std::string& text) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
    while (*p) {
        uint32_t cp = 0xFFFD;
        int more = 0;
        if (*p < 0x80) cp = *p, more = 0;
        else if ((*p & 0xE0) == 0xC0) cp = *p & 0x1F, more = 1;
        else if ((*p & 0xF0) == 0xE0) cp = *p & 0x0F, more = 2;
        else if ((*p & 0xF8) == 0xF0) cp = *p & 0x07, more = 3;
        else more = -1;
        // The lead is consumed even when invalid, so the outer loop always advances.
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            // The terminator fails this test too, so a cut-off sequence never reads past the end.
            // The offending byte stays unconsumed and is decoded next as a lead.
            if ((*p & 0xC0) != 0x80) {
                more = -1;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (more < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the top bits 0x3D give D83D, the low ten 0x200 give DE00.
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

// `lossless` may be null and is only ever cleared, so the caller sets it true beforehand.
std::string pf_utf16_to_utf8(const std::u16string& text, bool* lossless) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        // A pair is joined only when its low half follows; `++i` then consumes that half.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (lossless) *lossless = false;
            out.push_back('_');
            continue;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            // U+00E9 becomes C3 A9.
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
