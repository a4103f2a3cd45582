// The little of the host tool that differs by platform. Everything else about
// host files goes through std::filesystem where it is used.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The tool's text is UTF-8 on every platform: the command line, what it
// prints, and the names it hands the plug-in (converted for the exports in
// plugin_api). The host path a name stands for: on Windows its UTF-8 read as
// such, elsewhere the bytes are the path.
std::filesystem::path os_path(const std::string& name);
// The UTF-8 name of a host path, the inverse of os_path.
std::string os_narrow(const std::filesystem::path& path);
// The command line as UTF-8: on Windows from wmain's wide arguments, so that
// any Unicode argument arrives intact; the bytes of `argv` elsewhere.
#if defined(_WIN32)
std::vector<std::string> os_arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> os_arguments(int argc, char** argv);
#endif
// Prepare the standard streams for UTF-8 text (a Windows console is told
// its code page is UTF-8 while the tool runs).
void os_prepare_output();
// The running program's own file; empty when it cannot be found.
std::filesystem::path os_program_file();
// True when the standard stream (1 stdout, 2 stderr) is a terminal.
bool os_is_terminal(int fd);
// Set the modification time of a file or folder (seconds since 1970); true on success.
bool os_set_mtime(const std::filesystem::path& path, int64_t unix_time);
// Why a host path can or cannot be opened, as far as the host can tell.
enum class HostAccess { ok, missing, folder, denied, read_only_disk, disk_full, other };
// Try to open the path for reading, or for writing (a file made by the try
// is removed again; an existing one keeps its contents).
HostAccess os_try_open(const std::filesystem::path& path, bool write);
// Arm Ctrl-C so that it only raises a flag that os_interrupted reports.
void os_catch_interrupt();
// True once Ctrl-C was pressed after os_catch_interrupt.
bool os_interrupted();
