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
