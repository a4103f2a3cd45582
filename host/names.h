// Names inside an image as the listing reports them and as a user types
// them. The plug-in uses this platform's separator, so these follow the
// host's rule: '/' everywhere, '\' too on Windows.
#pragma once
#include <filesystem>
#include <string>

// The separator the listing uses.
constexpr char name_sep = char(std::filesystem::path::preferred_separator);

// True when c separates the components of a name.
bool name_is_sep(char c);
// The name with every separator in the listing's form.
std::string name_native_seps(const std::string& name);
// Equality without regard to case, as the plug-in matches names: ASCII's
// letters and the Atari character set's pairs (ü and Ü, ...).
bool name_equal(const std::string& a, const std::string& b);
// The name with each letter as name_equal matches it (its capital).
std::string name_folded(const std::string& name);
// True when `path` begins with `prefix`, compared as name_equal does.
bool name_starts_with(const std::string& path, const std::string& prefix);
// A path typed by the user in the listing's form: native separators, no
// leading "./" or separators, no trailing separators.
std::string name_from_user(const std::string& typed);
// The listed path without its trailing separator.
std::string name_key(const std::string& listed);
// True when a typed name holds a wildcard ('*' or '?').
bool name_has_wildcard(const std::string& typed);
// True when the pattern names the path as mtools matches: component by
// component, '*' and '?' within one component, without regard to case.
// A pattern without wildcards matches exactly as name_equal does.
bool name_matches(const std::string& pattern, const std::string& key);
// True when the pattern names the path or one of the folders above it.
bool name_matches_or_below(const std::string& pattern, const std::string& key);
