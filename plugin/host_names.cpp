// Host conventions at the export boundary. The Windows builds pass names,
// times and attributes as the packer interface defines them; the Linux build
// follows Double Commander's Linux conventions: '/' separators, Unix times
// and Unix mode bits.
#include "plugin/host_names.h"

#include <cstring>
#include <ctime>

#include "fat/atari_charset.h"
#include "fat/dir_entry.h"
#include "fat/directory.h"
#include "fat/long_name.h"
#include "fat/time_stamp.h"
#include "platform/platform.h"

namespace {

// Stands in for what no name can hold (the escape byte itself, a lone
// surrogate): the short-name rules replace it and count the name as altered.
constexpr char no_atari_character = 0x7F;

}  // namespace

std::string atari_from_utf16(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        // the separators and the rest of ASCII pass as they are; a character
        // beyond the Atari set keeps its code point, for a long name
        if (cp == atari_escape || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(no_atari_character);
            continue;
        }
        char piece[5];
        out.append(piece, size_t(atari_text_put(cp, piece)));
    }
    return out;
}

std::u16string utf16_from_atari(const std::string& name) {
    std::u16string out;
    const char* end = name.data() + name.size();
    for (const char* p = name.data(); p < end;) {
        uint32_t cp;
        p += atari_text_get(p, end, &cp);
        if (cp == 0) cp = 0xFFFD;
        if (cp >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

namespace {

// A byte a name shows only as an escape: '%' and its byte in two hex digits
// (upper case). The same mark carries what the Windows builds' narrow names
// (the ANSI code page) cannot: one rule for every name that crosses.
constexpr char escape_mark = '%';

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// True when the text at `p` (at least `left` bytes) is an escape.
bool is_escape(const char* p, size_t left) {
    return left >= 3 && p[0] == escape_mark && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0;
}

void append_escape(std::string& out, uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    out += escape_mark;
    out += digits[b >> 4];
    out += digits[b & 15];
}

// True for a byte no host can show in a name as it is: the controls,
// separators, a drive's colon and what Windows keeps for wildcards and
// redirection; and the dot, which in a shown name only ever separates the
// extension.
constexpr bool byte_needs_escape(uint8_t c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case '.':
            return true;
        default:
            return false;
    }
}

// The names Windows takes for devices in every folder, whatever follows a dot.
bool is_device_name(const uint8_t* part, size_t len) {
    auto up = [](uint8_t c) { return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
    std::string s;
    for (size_t i = 0; i < len; ++i) s += up(part[i]);
    if (s == "CON" || s == "PRN" || s == "AUX" || s == "NUL") return true;
    return s.size() == 4 && (s.compare(0, 3, "COM") == 0 || s.compare(0, 3, "LPT") == 0) && s[3] >= '1' && s[3] <= '9';
}

// One part of a short name (name or extension, blanks at its end dropped)
// in its shown form. A '%' before two hex digits is escaped as well, so
// that every escape reads back as the byte it stands for.
void append_part(std::string& out, const uint8_t* part, size_t len, bool device) {
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = part[i];
        const bool before_hex = c == escape_mark && i + 2 < len && hex_value(char(part[i + 1])) >= 0 &&
                                hex_value(char(part[i + 2])) >= 0;
        // a device's name is no device with its last letter escaped
        if (byte_needs_escape(c) || before_hex || (device && i + 1 == len)) append_escape(out, c);
        else out += char(c);
    }
}

size_t trimmed(const uint8_t* part, size_t len) {
    while (len > 0 && part[len - 1] == ' ') --len;
    return len;
}

// The Atari text of a shown component with its escapes read back; `had`
// tells whether there were any, `dot` where the extension starts (the last
// dot that was no escape; npos without one).
std::string unescape(const std::string& shown, bool* had, size_t* dot) {
    std::string out;
    *had = false;
    *dot = std::string::npos;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (is_escape(shown.data() + i, shown.size() - i)) {
            out += char(hex_value(shown[i + 1]) * 16 + hex_value(shown[i + 2]));
            *had = true;
            i += 2;
            continue;
        }
        if (shown[i] == '.') *dot = out.size();
        out += shown[i];
    }
    return out;
}

// The 11 name bytes of a shown component with escapes; false when it is no
// short name (a part too long, or nothing before an extension-less end).
bool shown_to_packed(const std::string& shown, uint8_t packed[11]) {
    bool had;
    size_t dot;
    const std::string text = unescape(shown, &had, &dot);
    const size_t name_len = dot == std::string::npos ? text.size() : dot;
    const size_t ext_len = dot == std::string::npos ? 0 : text.size() - dot - 1;
    if (name_len > 8 || ext_len > 3 || (name_len == 0 && ext_len == 0)) return false;
    std::memset(packed, ' ', 11);
    std::memcpy(packed, text.data(), name_len);
    if (ext_len) std::memcpy(packed + 8, text.data() + dot + 1, ext_len);
    return true;
}

// Bytes that could cut a path (a separator, an end) as the character no
// name holds.
void replace_cutting(std::string& text) {
    for (char& c : text)
        if (c == '\\' || c == 0) c = no_atari_character;
}

// A host name's text in Atari bytes, backslash separated, escapes kept as
// text: from UTF-8 on Linux; from the ANSI code page on Windows, where the
// runs between escapes are converted and the escapes left alone.
std::string narrow_to_shown(const char* name) {
    const std::string text = name ? name : "";
    std::string out, run;
    auto flush = [&] {
        out += atari_from_utf16(pf_narrow_to_utf16(run.c_str()));
        run.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (!pf_unix_names && is_escape(text.data() + i, text.size() - i)) {
            flush();
            out.append(text, i, 3);
            i += 2;
            continue;
        }
        run.push_back(text[i]);
    }
    flush();
    return out;
}

}  // namespace

std::string host_shown_name(const uint8_t name[11]) {
    const size_t name_len = trimmed(name, 8), ext_len = trimmed(name + 8, 3);
    std::string out;
    if (name_len == 0 && ext_len == 0) {
        // a name of blanks only shows its first blank
        append_escape(out, name[0]);
        return out;
    }
    append_part(out, name, name_len, !pf_unix_names && is_device_name(name, name_len));
    if (ext_len) {
        out += '.';
        append_part(out, name + 8, ext_len, false);
    }
    return out;
}

namespace {

// True when the text holds an escape.
bool has_escape(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (is_escape(text.data() + i, text.size() - i)) return true;
    return false;
}

// What a byte of a long name is to the check below: bit 0 set for a byte
// that wants a closer look (one a shown name escapes, the dot aside; the
// escape mark; the inside text's escape byte, a control), bit 1 for any
// byte but the dot.
constexpr uint8_t look_closer = 1, look_not_dot = 2;

struct LookTable {
    uint8_t bits[256];
};

constexpr LookTable look_table() {
    LookTable t{};
    for (int c = 0; c < 256; ++c) {
        const bool closer = (c != '.' && byte_needs_escape(uint8_t(c))) || c == escape_mark;
        t.bits[c] = uint8_t((closer ? look_closer : 0) | (c != '.' ? look_not_dot : 0));
    }
    return t;
}

constexpr LookTable look = look_table();

// True when no byte of the text wants a closer look, nor are all its bytes
// dots: a listing asks this of every long name, most of which are plain.
// Four bytes at a step, each into its own mark, so that the look-ups do not
// wait on one another.
bool long_name_plain(const char* text, size_t len) {
    const auto at = [&](size_t i) { return look.bits[uint8_t(text[i])]; };
    uint8_t seen[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        seen[0] |= at(i);
        seen[1] |= at(i + 1);
        seen[2] |= at(i + 2);
        seen[3] |= at(i + 3);
    }
    for (; i < len; ++i) seen[0] |= at(i);
    return (seen[0] | seen[1] | seen[2] | seen[3]) == look_not_dot;
}

// True when a long name can be shown as it stands: no byte a shown name
// escapes but the dot (a character beyond the Atari set, as an escape and
// its UTF-8, is kept), no '%' that reads as an escape, not only dots, no
// dot or blank at its end (which Windows drops), no device's name.
bool long_name_showable(const char* text, size_t len) {
    if (len > 0 && long_name_plain(text, len)) {
        if (text[len - 1] == '.' || text[len - 1] == ' ') return false;
        if (pf_unix_names) return true;
        const char* dot = static_cast<const char*>(std::memchr(text, '.', len));
        return !is_device_name(reinterpret_cast<const uint8_t*>(text), dot ? size_t(dot - text) : len);
    }
    bool only_dots = true;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c == atari_escape && i + 1 < len && uint8_t(text[i + 1]) >= 0x80) {
            while (i + 1 < len && uint8_t(text[i + 1]) >= 0x80) ++i;
            only_dots = false;
            continue;
        }
        if (c != '.' && byte_needs_escape(c)) return false;
        if (is_escape(text + i, len - i)) return false;
        if (c != '.') only_dots = false;
    }
    if (len == 0 || only_dots || text[len - 1] == '.' || text[len - 1] == ' ') return false;
    const char* dot = static_cast<const char*>(std::memchr(text, '.', len));
    const size_t stem = dot ? size_t(dot - text) : len;
    return pf_unix_names || !is_device_name(reinterpret_cast<const uint8_t*>(text), stem);
}

}  // namespace

std::string host_shown_name_exact(const uint8_t name[11]) {
    const std::string shown = host_shown_name(name);
    if (has_escape(shown)) return shown;
    std::string out;
    append_escape(out, name[0]);
    return out + shown.substr(1);
}

namespace {

// True when no byte of the 8.3 name bytes is escaped in its shown form and
// none is a '%': the form is then NAME.EXT as it stands. Most names are
// such; a listing asks once per item.
bool short_name_shows_plainly(const uint8_t name[11]) {
    const size_t name_len = trimmed(name, 8), ext_len = trimmed(name + 8, 3);
    if (name_len == 0 && ext_len == 0) return false;
    for (size_t i = 0; i < 11; ++i) {
        if (i >= name_len && i < 8) continue;
        if (i >= 8 + ext_len) break;
        if (byte_needs_escape(name[i]) || name[i] == escape_mark) return false;
    }
    return pf_unix_names || !is_device_name(name, name_len);
}

}  // namespace

size_t host_listed_name(const uint8_t* entry, const char* long_name, size_t long_len, size_t room, char* out,
                        size_t cap, bool* plain, bool* as_long) {
    *plain = true;
    // a listing takes this way once per item with a long name: no copy on the heap
    const bool long_shown = long_len > 0 && long_len < room && long_len < cap && long_name_showable(long_name, long_len);
    if (as_long) *as_long = long_shown;
    if (long_shown) {
        std::memcpy(out, long_name, long_len);
        out[long_len] = 0;
        return long_len;
    }
    if (short_name_shows_plainly(entry)) {
        lfn_short_display(entry, out);
        return std::strlen(out);
    }
    const std::string shown = host_shown_name(entry);
    if (has_escape(shown)) {
        *plain = false;
        std::memcpy(out, shown.c_str(), shown.size() + 1);
        return shown.size();
    }
    lfn_short_display(entry, out);
    return std::strlen(out);
}

std::string host_lookup_component(const std::string& given) {
    // a control byte is no character of a shown name; as such it could pass
    // for the volume layer's exact form
    std::string shown = given;
    for (size_t i = 0; i < shown.size(); ++i) {
        // a character beyond the Atari set stays: its escape and UTF-8 bytes
        if (uint8_t(shown[i]) == atari_escape && i + 1 < shown.size() && uint8_t(shown[i + 1]) >= 0xC2) continue;
        if (static_cast<unsigned char>(shown[i]) < 0x20) shown[i] = no_atari_character;
    }
    bool had;
    size_t dot;
    const std::string text = unescape(shown, &had, &dot);
    if (!had) return shown;
    uint8_t packed[11];
    if (shown_to_packed(shown, packed)) {
        char exact[dir_exact_chars + 1];
        dir_exact_component(packed, exact);
        return exact;
    }
    // no entry can show it: the text it stands for
    std::string out = text;
    replace_cutting(out);
    return out;
}

namespace {

// Each backslash-separated component of a path put through `convert`.
template <typename Convert>
std::string each_component(const std::string& path, Convert convert) {
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t end = path.find('\\', at);
        out += convert(path.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        out += '\\';
        at = end + 1;
    }
}

}  // namespace

std::string host_lookup_path(const std::string& shown) { return each_component(shown, host_lookup_component); }

std::string host_exact_text(const char* component) {
    uint8_t packed[11];
    if (!dir_exact_bytes(component, packed)) return component;
    const size_t name_len = trimmed(packed, 8), ext_len = trimmed(packed + 8, 3);
    std::string out(reinterpret_cast<const char*>(packed), name_len);
    if (ext_len) {
        out += '.';
        out.append(reinterpret_cast<const char*>(packed + 8), ext_len);
    }
    replace_cutting(out);
    return out;
}

std::string host_shown_path(const std::string& looked_up) {
    return each_component(looked_up, [](const std::string& part) {
        uint8_t packed[11];
        return dir_exact_bytes(part.c_str(), packed) ? host_shown_name(packed) : part;
    });
}

// The host's name as the inside looks it up.
std::string host_name_to_image(const char* name) {
    std::string out = narrow_to_shown(name);
    if (pf_unix_names)
        for (char& c : out)
            if (c == '/') c = '\\';
    return host_lookup_path(out);
}

// Convert every name of a double-zero-terminated list.
std::string host_list_to_image(const char* list) {
    std::string out;
    if (!list) return std::string(2, '\0');
    const char* p = list;
    while (*p) {
        size_t n = std::strlen(p);
        out += host_name_to_image(p);
        out.push_back('\0');
        p += n + 1;
    }
    out.push_back('\0');
    return out;
}

// A shown path in the host's form and character set, bounded to cap bytes
// (cut at a character's start). On Windows a character the code page lacks
// is escaped; the shown form's own escapes pass as they are.
void host_name_from_image(char* dst, size_t cap, const char* name) { host_name_from_image(dst, cap, name, std::strlen(name)); }

namespace {

// A shown path in the host's form and character set, whole.
std::string host_narrow_text(const char* name, size_t len) {
    std::string out;
    if (pf_unix_names) {
        out = pf_utf16_to_narrow(utf16_from_atari(std::string(name, len)), nullptr);
        for (char& c : out)
            if (c == '\\') c = '/';
        return out;
    }
    const char* end = name + len;
    for (const char* p = name; p < end;) {
        uint32_t cp;
        const int n = atari_text_get(p, end, &cp);
        const std::string character(p, size_t(n));
        p += n;
        bool lossless = true;
        const std::string one = pf_utf16_to_narrow(utf16_from_atari(character), &lossless);
        if (lossless) {
            out += one;
            continue;
        }
        for (const char c : character) append_escape(out, static_cast<unsigned char>(c));
    }
    return out;
}

// Make the forms those of the item's folder part: kept when they are,
// made anew when they were of another.
void forms_for(HostFolderForms* forms, const ListedPath& item) {
    if (forms->known && forms->serial == item.serial && forms->folder_len == item.folder_len) return;
    forms->wide = host_name_from_image_wide(std::string(item.path, item.folder_len).c_str());
    forms->serial = item.serial;
    forms->folder_len = item.folder_len;
    forms->known = true;
}

}  // namespace

void host_name_from_image(char* dst, size_t cap, const char* name, size_t len) {
    if (pf_unix_names) {
        // below 0x80 the Atari set and UTF-8 agree: the path as it is, with
        // slashes, in one pass
        const size_t n = len < cap ? len : cap - 1;
        unsigned char high = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            high |= c;
            dst[i] = char(c == '\\' ? '/' : c);
        }
        dst[n] = 0;
        if (high < 0x80) return;
    }
    const std::string out = host_narrow_text(name, len);
    size_t n = out.size() < cap ? out.size() : cap - 1;
    while (pf_unix_names && n > 0 && n < out.size() && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, out.data(), n);
    dst[n] = 0;
}

bool host_name_is_ascii(const char* name, size_t len) {
    unsigned char high = 0, escapes = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        high |= c;
        escapes |= static_cast<unsigned char>(c == atari_escape);
    }
    return high < 0x80 && !escapes;
}

void host_listed_path_wide(wcx_char* dst, size_t cap, const ListedPath& item, HostFolderForms* forms) {
    if (item.name_ascii && item.folder_len <= item.len) {
        forms_for(forms, item);
        const size_t at = forms->wide.size(), name_len = item.len - item.folder_len;
        if (at + name_len < cap) {
            const char* name = item.path + item.folder_len;
            std::memcpy(dst, forms->wide.data(), at * sizeof(wcx_char));
            for (size_t i = 0; i < name_len; ++i) dst[at + i] = wcx_char(static_cast<unsigned char>(name[i]));
            if (pf_unix_names && name_len && dst[at + name_len - 1] == u'\\') dst[at + name_len - 1] = u'/';
            dst[at + name_len] = 0;
            return;
        }
    }
    host_name_from_image_wide(dst, cap, item.path, item.len);
}

std::u16string host_wide_text(const wcx_char* text) {
    std::u16string out;
    if (text)
        for (const wcx_char* p = text; *p; ++p) out.push_back(*p);
    return out;
}

void host_copy_wide(wcx_char* dst, size_t cap, const std::u16string& text) {
    size_t n = text.size() < cap ? text.size() : cap - 1;
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    for (size_t i = 0; i < n; ++i) dst[i] = text[i];
    dst[n] = 0;
}

bool host_copy_wide_path(wcx_char* dst, size_t cap, const std::u16string& path) {
    dst[0] = 0;
    if (path.size() >= cap) return false;
    host_copy_wide(dst, cap, path);
    return true;
}

std::string host_name_to_image_wide(const wcx_char* name) {
    std::string out = atari_from_utf16(host_wide_text(name));
    if (pf_unix_names)
        for (char& c : out)
            if (c == '/') c = '\\';
    return host_lookup_path(out);
}

std::string host_list_to_image_wide(const wcx_char* list) {
    std::string out;
    if (!list) return std::string(2, '\0');
    for (const wcx_char* p = list; *p;) {
        out += host_name_to_image_wide(p);
        out.push_back('\0');
        while (*p) ++p;
        ++p;
    }
    out.push_back('\0');
    return out;
}

void host_name_from_image_wide(wcx_char* dst, size_t cap, const char* name, size_t len) {
    if (len < cap) {
        // below 0x80 every Atari byte but the escape is its own character, in
        // one pass; a listing passes here once per item
        const wcx_char separator = pf_unix_names ? u'/' : u'\\';
        unsigned char high = 0, escapes = 0;
        // bytes taken unsigned: the compiler then does many at a step
        for (size_t i = 0; i < len; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            high |= c;
            escapes |= static_cast<unsigned char>(c == atari_escape);
            dst[i] = c == '\\' ? separator : wcx_char(c);
        }
        dst[len] = 0;
        if (high < 0x80 && !escapes) return;
    }
    host_copy_wide(dst, cap, host_name_from_image_wide(std::string(name, len).c_str()));
}

std::u16string host_name_from_image_wide(const char* name) {
    std::u16string out = utf16_from_atari(name);
    if (pf_unix_names)
        for (char16_t& c : out)
            if (c == u'\\') c = u'/';
    return out;
}

std::string host_path_from_narrow(const char* path) { return pf_narrow_to_utf8(path); }

std::string host_path_from_wide(const wcx_char* path) { return pf_utf16_to_utf8(host_wide_text(path)); }

std::string host_list_from_narrow(const char* list) {
    std::string out;
    if (list)
        for (const char* p = list; *p; p += std::strlen(p) + 1) {
            out += pf_narrow_to_utf8(p);
            out.push_back('\0');
        }
    out.push_back('\0');
    if (out.size() == 1) out.push_back('\0');
    return out;
}

std::string host_list_from_wide(const wcx_char* list) {
    std::string out;
    if (list)
        for (const wcx_char* p = list; *p;) {
            out += host_path_from_wide(p);
            out.push_back('\0');
            while (*p) ++p;
            ++p;
        }
    out.push_back('\0');
    if (out.size() == 1) out.push_back('\0');
    return out;
}

bool host_path_to_narrow(char* dst, size_t cap, const char* path) {
    dst[0] = 0;
    if (pf_unix_names) {
        // Linux's narrow names are the UTF-8 bytes themselves; every header
        // of a listing carries the image's path
        const size_t n = std::strlen(path ? path : "");
        if (n >= cap) return false;
        if (n) std::memcpy(dst, path, n + 1);
        return true;
    }
    const std::string out = pf_utf8_to_narrow(path ? path : "", nullptr);
    if (out.size() >= cap) return false;
    std::memcpy(dst, out.c_str(), out.size() + 1);
    return true;
}
// Seconds since 1970 for a FAT date and time read as local time.
int64_t host_unix_from_stamp(uint32_t stamp, StampCache* cache) {
    if (stamp == cache->stamp && cache->unix_time != -1) return cache->unix_time;
    StampFields f{};
    if (!stamp_unpack(stamp, &f)) return -1;
    struct tm t {};
    t.tm_sec = f.second;
    t.tm_min = f.minute;
    t.tm_hour = f.hour;
    t.tm_mday = f.day;
    t.tm_mon = f.month - 1;
    t.tm_year = f.year - 1900;
    int64_t unix_time = pf_make_local_time(&t);
    cache->stamp = stamp;
    cache->unix_time = unix_time;
    return unix_time;
}

// The header's time field.
int32_t host_time_from_stamp(uint32_t stamp, StampCache* cache) {
    if (!pf_unix_names) return int32_t(stamp);
    if (stamp == 0) return 0;
    int64_t t = host_unix_from_stamp(stamp, cache);
    return t < 0 ? 0 : int32_t(t);
}

// The header's attribute field.
int32_t host_attributes_from_fat(uint8_t attributes) {
    if (!pf_unix_names) return attributes;
    int32_t mode = (attributes & attr_folder) ? 040755 : 0100644;
    if (attributes & attr_read_only) mode &= ~0222;
    return mode;
}
