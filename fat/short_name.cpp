// Converting host file names to 8.3 directory names and back to display text.
#include "fat/short_name.h"

#include <cstring>
#include <string>

#include "fat/atari_charset.h"
#include "fat/folder_index.h"

namespace {

constexpr int name_part_last = 7;
constexpr int ext_first = 8;
constexpr int ext_last = 10;
constexpr int name_bytes = 11;

// True for a byte that a directory entry's name cannot hold as it is. The
// Atari's letters above 0x7F are name characters like ASCII's.
bool needs_replacing(uint8_t c) {
    if (c < 0x21 || c == 0x7F) return true;
    switch (c) {
        case '"': case '*': case '+': case ',': case '/': case ':': case ';': case '<':
        case '=': case '>': case '?': case '[': case '\\': case ']': case '|':
            return true;
        default:
            return false;
    }
}

// Upper-case an ASCII letter a to z, as TOS does; other bytes (the Atari's
// own letters among them) unchanged.
uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c; }

// The extension separator: the last dot at or after `start`; without one,
// `start` itself (not a dot), which no character can reach as a separator.
size_t separator_of(const uint8_t* text, size_t start, size_t len) {
    for (size_t i = len; i > start; --i)
        if (text[i - 1] == '.') return i - 1;
    return start;
}

}  // namespace

// Convert sn->long_name into sn->name (8.3, blank filled, ~1 when altered);
// 1, or 0 when the name is empty or no name-part character came out.
int32_t short_name_from_long(ShortName* sn) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(sn->long_name);
    if (!text || text[0] == 0) return 0;
    // a character beyond the Atari set (an escape and its UTF-8 bytes) is
    // one character that no 8.3 name holds
    std::string plain;
    if (std::strchr(sn->long_name, char(atari_escape))) {
        const char* end = sn->long_name + std::strlen(sn->long_name);
        for (const char* p = sn->long_name; p < end;) {
            uint32_t cp;
            const int n = atari_text_get(p, end, &cp);
            plain.push_back(*p == char(atari_escape) ? char(0x7F) : *p);
            p += n;
        }
        text = reinterpret_cast<const uint8_t*>(plain.c_str());
    }
    std::memset(sn->name, ' ', name_bytes);
    sn->tilde_at = 0;
    bool altered = text[0] == '.';
    const size_t len = std::strlen(reinterpret_cast<const char*>(text));
    size_t start = 0;
    while (text[start] == '.') ++start;
    const size_t sep = separator_of(text, start, len);

    int at = 0;
    int limit = name_part_last;
    for (size_t i = start; i < len; ++i) {
        uint8_t c = text[i];
        if (i == sep && c == '.') {
            at = ext_first;
            limit = ext_last;
            continue;
        }
        if (c == '.' || needs_replacing(c)) {
            altered = true;
            c = '_';
        }
        if (at > limit) {
            altered = true;
            if (limit == ext_last || i > sep) break;
            i = sep - 1;  // go on with the separator dot, skipping the rest of the name part
            continue;
        }
        sn->name[at++] = upper(c);
        if (at < name_part_last) sn->tilde_at = uint8_t(at);
    }
    if (sn->name[0] == ' ') return 0;
    if (altered) {
        sn->name[sn->tilde_at] = '~';
        sn->name[sn->tilde_at + 1] = '1';
    }
    return 1;
}

// Write the 11 name bytes as NAME.EXT into dst (at least 13 bytes): each run
// of blanks followed by more name bytes becomes one dot, trailing blanks
// vanish, and an 8-character name part is followed directly by the dot.
void short_name_to_display(char* dst, const uint8_t* name) {
    int out = 0;
    bool dotted = false;
    int i = 0;
    while (i < name_bytes) {
        if (name[i] == ' ') {
            while (i < name_bytes && name[i] == ' ') ++i;
            if (i == name_bytes) break;
            dst[out++] = '.';
            dotted = true;
        }
        dst[out++] = char(name[i]);
        if (i == name_part_last && !dotted && name[ext_first] != ' ') {
            dst[out++] = '.';
            dotted = true;
        }
        ++i;
    }
    dst[out] = 0;
}

void short_name_numbered(const ShortName& sn, unsigned n, uint8_t out[11]) {
    char digits[12];
    int count = 0;
    for (unsigned v = n; v > 0 || count == 0; v /= 10) digits[count++] = char('0' + v % 10);
    std::memcpy(out, sn.name, 11);
    const size_t room = size_t(8 - 1 - count);
    const size_t keep = sn.tilde_at < room ? sn.tilde_at : room;
    std::memset(out, ' ', 8);
    std::memcpy(out, sn.name, keep);
    out[keep] = '~';
    for (int i = 0; i < count; ++i) out[keep + 1 + i] = uint8_t(digits[count - 1 - i]);
}

bool short_name_number(FolderIndex& index, const ShortName& sn, NameUseCheck check, void* context, uint8_t out[11],
                       unsigned* n) {
    for (unsigned k = n && *n > 1 ? *n : 1; k < 1000000; ++k) {
        short_name_numbered(sn, k, out);
        char shown[13];
        short_name_to_display(shown, out);
        const NameUse use = check(context, shown);
        if (use == NameUse::taken || (use == NameUse::unknown && folder_index_find(index, shown))) continue;
        if (n) *n = k;
        return true;
    }
    return false;
}
