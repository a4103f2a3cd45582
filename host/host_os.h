// The host tool's few platform services: separators, terminals, folders,
// file times and walking host folders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
constexpr char host_sep = '\\';
#else
constexpr char host_sep = '/';
#endif

// True when c separates path components on this platform ('/' is accepted on Windows too).
bool os_is_sep(char c);
// The name with every separator in this platform's form.
std::string os_native_seps(const std::string& name);
// Join a folder and a relative name with one separator.
std::string os_join(const std::string& folder, const std::string& name);
// True when the standard stream (1 stdout, 2 stderr) is a terminal.
bool os_is_terminal(int fd);
// Create a folder and its missing parents; true when it exists afterwards.
bool os_make_folders(const std::string& path);
// Set the modification time of a file or folder (seconds since 1970); true on success.
bool os_set_mtime(const std::string& path, int64_t unix_time);
// Modification time of a host file or folder in seconds since 1970; false if unknown.
bool os_get_mtime(const std::string& path, int64_t* out);

// What a host path names.
enum OsKind { os_missing, os_file, os_folder, os_folder_link, os_other };
// Kind and size of the host path; a symbolic link to a file counts as the
// file, one to a folder is os_folder_link (walks do not follow it: it may loop).
OsKind os_stat(const std::string& path, uint64_t* size);
// The names inside a host folder (without "." and ".."), sorted; false if unreadable.
bool os_list_folder(const std::string& path, std::vector<std::string>* names);

// Arm Ctrl-C so that it only raises a flag that os_interrupted reports.
void os_catch_interrupt();
// True once Ctrl-C was pressed after os_catch_interrupt.
bool os_interrupted();
