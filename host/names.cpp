// Matching the paths a user types against the paths the listing reports.
#include "host/names.h"

#include <cctype>

// ASCII case folding of one character.
static char fold(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

// '/' always; the preferred separator as well ('\' on Windows).
bool name_is_sep(char c) { return c == '/' || c == name_sep; }

// Replace every accepted separator by the listing's one.
std::string name_native_seps(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (name_is_sep(c)) c = name_sep;
    return out;
}

// Equal without regard to ASCII case.
bool name_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Prefix test without regard to ASCII case.
bool name_starts_with(const std::string& path, const std::string& prefix) {
    return path.size() >= prefix.size() && name_equal(path.substr(0, prefix.size()), prefix);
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
        if (p < pe && (*p == '?' || fold(*p) == fold(*s))) {
            ++p;
            ++s;
        } else if (p < pe && *p == '*') {
            star = ++p;
            resume = s;
        } else if (star) {
            p = star;
            s = ++resume;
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
