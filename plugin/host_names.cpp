// Host conventions at the export boundary. The Windows builds pass names,
// times and attributes as the packer interface defines them; the Linux build
// follows Double Commander's Linux conventions: '/' separators, Unix times
// and Unix mode bits.
#include "plugin/host_names.h"

#include <cstring>
#include <ctime>

#include "fat/atari_charset.h"
#include "fat/dir_entry.h"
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

// The Windows builds' narrow names are in the ANSI code page, which cannot
// carry every Atari character. Such a character is written as '%' and its
// byte in two hex digits (and '%' itself as %25), so that a name the host
// hands back finds the same entry. UTF-8 carries them all: no escapes there.
constexpr char escape_mark = '%';

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The host's name in Atari bytes, with backslash separators.
std::string host_name_to_image(const char* name) {
    const std::string text = name ? name : "";
    if (pf_unix_names) {
        std::string out = atari_from_utf16(pf_narrow_to_utf16(text.c_str()));
        for (char& c : out)
            if (c == '/') c = '\\';
        return out;
    }
    std::string out, run;
    for (size_t i = 0; i < text.size(); ++i) {
        const int hi = text[i] == escape_mark && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
        if (lo < 0) {
            run.push_back(text[i]);
            continue;
        }
        out += atari_from_utf16(pf_narrow_to_utf16(run.c_str()));
        run.clear();
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out + atari_from_utf16(pf_narrow_to_utf16(run.c_str()));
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

// An inside name in the host's form and character set, bounded to cap bytes
// (cut at a character's start).
void host_name_from_image(char* dst, size_t cap, const char* name) {
    std::string out;
    if (pf_unix_names) {
        out = pf_utf16_to_narrow(utf16_from_atari(name), nullptr);
        for (char& c : out)
            if (c == '\\') c = '/';
    } else {
        static const char digits[] = "0123456789ABCDEF";
        const char* end = name + std::strlen(name);
        for (const char* p = name; p < end;) {
            uint32_t cp;
            const int n = atari_text_get(p, end, &cp);
            const std::string character(p, size_t(n));
            p += n;
            bool lossless = character[0] != escape_mark;
            const std::string one = lossless ? pf_utf16_to_narrow(utf16_from_atari(character), &lossless) : "";
            if (lossless) {
                out += one;
                continue;
            }
            for (const char c : character) {
                const auto b = static_cast<unsigned char>(c);
                out += escape_mark;
                out += digits[b >> 4];
                out += digits[b & 15];
            }
        }
    }
    size_t n = out.size() < cap ? out.size() : cap - 1;
    while (pf_unix_names && n > 0 && n < out.size() && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, out.data(), n);
    dst[n] = 0;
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

std::string host_name_to_image_wide(const wcx_char* name) {
    std::string out = atari_from_utf16(host_wide_text(name));
    if (pf_unix_names)
        for (char& c : out)
            if (c == '/') c = '\\';
    return out;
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

void host_path_to_narrow(char* dst, size_t cap, const char* path) {
    const std::string out = pf_utf8_to_narrow(path ? path : "", nullptr);
    size_t n = out.size() < cap ? out.size() : cap - 1;
    while (pf_unix_names && n > 0 && n < out.size() && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, out.data(), n);
    dst[n] = 0;
}

namespace {
// The last stamp converted and its result: items of one image share stamps,
// and each local-time conversion costs the C library a look at the zone file.
// Per thread: threads converting at once keep their own.
thread_local uint32_t last_stamp = 0;
thread_local int64_t last_unix = -1;
}  // namespace

// Seconds since 1970 for a FAT date and time read as local time.
int64_t host_unix_from_stamp(uint32_t stamp) {
    if (stamp == last_stamp && last_unix != -1) return last_unix;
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
    last_stamp = stamp;
    last_unix = unix_time;
    return unix_time;
}

// The header's time field.
int32_t host_time_from_stamp(uint32_t stamp) {
    if (!pf_unix_names) return int32_t(stamp);
    if (stamp == 0) return 0;
    int64_t t = host_unix_from_stamp(stamp);
    return t < 0 ? 0 : int32_t(t);
}

// The header's attribute field.
int32_t host_attributes_from_fat(uint8_t attributes) {
    if (!pf_unix_names) return attributes;
    int32_t mode = (attributes & attr_folder) ? 040755 : 0100644;
    if (attributes & attr_read_only) mode &= ~0222;
    return mode;
}
