// The little of the host tool that differs by platform. Everything else about
// host files goes through std::filesystem where it is used.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// The host path a narrow name stands for. Windows reads narrow names in the
// ANSI code page, as the plug-in's own "A" calls do, so that both sides
// name the same file; elsewhere the bytes are the path.
std::filesystem::path os_path(const std::string& name);
// The narrow name of a host path, the inverse of os_path.
std::string os_narrow(const std::filesystem::path& path);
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
