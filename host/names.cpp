// Matching the paths a user types against the paths the listing reports.
#include "host/names.h"

#include "fat/atari_charset.h"

namespace {

// The code point at `p` (UTF-8, before `end`), moving past it; a byte that
// starts no sequence stands for itself.
uint32_t next_code_point(const char*& p, const char* end) {
    const auto b = static_cast<unsigned char>(*p++);
    const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (more == 0 || end - p < more) return b;
    uint32_t cp = b & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return b;
        cp = cp << 6 | (static_cast<unsigned char>(p[i]) & 0x3F);
    }
    p += more;
    return cp;
}

// The letter a character is matched as, as the plug-in matches names: by
// the Atari character set's pairs of cases (ASCII's among them).
uint32_t fold(uint32_t cp) { return atari_fold_code_point(cp); }

}  // namespace

// '/' always; the preferred separator as well ('\' on Windows).
bool name_is_sep(char c) { return c == '/' || c == name_sep; }

// Replace every accepted separator by the listing's one.
std::string name_native_seps(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (name_is_sep(c)) c = name_sep;
    return out;
}

// Equal without regard to case.
bool name_equal(const std::string& a, const std::string& b) {
    const char *p = a.data(), *pe = p + a.size(), *q = b.data(), *qe = q + b.size();
    while (p < pe && q < qe)
        if (fold(next_code_point(p, pe)) != fold(next_code_point(q, qe))) return false;
    return p == pe && q == qe;
}

std::string name_folded(const std::string& name) {
    std::string out;
    const char *p = name.data(), *pe = p + name.size();
    while (p < pe) {
        const char* from = p;
        const uint32_t cp = next_code_point(p, pe);
        const uint32_t f = fold(cp);
        if (f == cp) {
            out.append(from, p);
        } else if (f < 0x80) {
            out += char(f);
        } else if (f < 0x800) {
            out += char(0xC0 | f >> 6);
            out += char(0x80 | (f & 0x3F));
        } else {
            out += char(0xE0 | f >> 12);
            out += char(0x80 | (f >> 6 & 0x3F));
            out += char(0x80 | (f & 0x3F));
        }
    }
    return out;
}

// Prefix test without regard to case: the prefix's characters match the
// path's first ones.
bool name_starts_with(const std::string& path, const std::string& prefix) {
    const char *p = path.data(), *pe = p + path.size(), *q = prefix.data(), *qe = q + prefix.size();
    while (p < pe && q < qe)
        if (fold(next_code_point(p, pe)) != fold(next_code_point(q, qe))) return false;
    return q == qe;
}

// Normalise a typed path to the listing's form.
std::string name_from_user(const std::string& typed) {
    std::string s = name_native_seps(typed);
    for (;;) {
        if (!s.empty() && s[0] == name_sep) s.erase(0, 1);
        else if (s.size() >= 2 && s[0] == '.' && s[1] == name_sep) s.erase(0, 2);
        else break;
    }
    while (!s.empty() && s.back() == name_sep) s.pop_back();
    return s;
}

// Listed path without the trailing separator of a folder.
std::string name_key(const std::string& listed) {
    std::string s = listed;
    while (!s.empty() && name_is_sep(s.back())) s.pop_back();
    return s;
}

// '*' and '?' are the wildcards; neither can be part of a FAT name.
bool name_has_wildcard(const std::string& typed) { return typed.find_first_of("*?") != std::string::npos; }

// One component against one pattern component: '*' any run of characters, '?' one.
static bool component_matches(const char* p, const char* pe, const char* s, const char* se) {
    const char *star = nullptr, *resume = nullptr;
    while (s < se) {
        const char* p_next = p;
        const char* s_next = s;
        const uint32_t pc = p < pe ? next_code_point(p_next, pe) : 0;
        const uint32_t sc = next_code_point(s_next, se);
        if (p < pe && (pc == '?' || fold(pc) == fold(sc))) {
            p = p_next;
            s = s_next;
        } else if (p < pe && pc == '*') {
            star = p = p_next;
            resume = s;
        } else if (star) {
            p = star;
            next_code_point(resume, se);
            s = resume;
        } else {
            return false;
        }
    }
    while (p < pe && *p == '*') ++p;
    return p == pe;
}

// The next component of a name from `at`: [at, end) up to a separator.
static const char* component_end(const std::string& name, size_t at) {
    while (at < name.size() && !name_is_sep(name[at])) ++at;
    return name.data() + at;
}

// Component by component; true when all of the pattern's components matched
// the first ones of the key. `whole` asks for the key to end there as well.
static bool match_components(const std::string& pattern, const std::string& key, bool whole) {
    size_t p = 0, k = 0;
    for (;;) {
        const char* pe = component_end(pattern, p);
        const char* ke = component_end(key, k);
        if (!component_matches(pattern.data() + p, pe, key.data() + k, ke)) return false;
        p = size_t(pe - pattern.data());
        k = size_t(ke - key.data());
        if (p == pattern.size()) return !whole || k == key.size();
        if (k == key.size()) return false;
        ++p;
        ++k;
    }
}

bool name_matches(const std::string& pattern, const std::string& key) {
    if (!name_has_wildcard(pattern)) return name_equal(pattern, key);
    return !pattern.empty() && match_components(pattern, key, true);
}

bool name_matches_or_below(const std::string& pattern, const std::string& key) {
    if (!name_has_wildcard(pattern)) return name_equal(key, pattern) || name_starts_with(key, pattern + name_sep);
    return !pattern.empty() && match_components(pattern, key, false);
}
