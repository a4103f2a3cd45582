// Platform services of the host tool: POSIX on Linux, Win32 on Windows.
#include "host/host_os.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
volatile std::sig_atomic_t interrupted = 0;

// Ctrl-C handler: note the request; the progress callback passes it on.
extern "C" void on_interrupt(int) { interrupted = 1; }
}  // namespace

#if defined(_WIN32)
// std::filesystem would read narrow names in the C locale's code page.
std::filesystem::path os_path(const std::string& name) {
    if (name.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, name.data(), int(name.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, name.data(), int(name.size()), wide.data(), n);
    return std::filesystem::path(wide);
}

std::string os_narrow(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string name(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), name.data(), n, nullptr, nullptr);
    return name;
}

std::vector<std::string> os_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(os_narrow(std::filesystem::path(argv[i])));
    return out;
}

namespace {
UINT console_code_page = 0;
void restore_console() { SetConsoleOutputCP(console_code_page); }
}  // namespace

// Output to a console is shown as UTF-8 while the tool runs; pipes and
// files get the UTF-8 bytes as they are.
void os_prepare_output() {
    if (!_isatty(1) && !_isatty(2)) return;
    console_code_page = GetConsoleOutputCP();
    if (console_code_page == 0 || console_code_page == CP_UTF8) return;
    if (SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_console);
}

// GetModuleFileNameW with room for the longest path Windows allows.
std::filesystem::path os_program_file() {
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0 || n >= buf.size()) return {};
    return std::filesystem::path(std::wstring(buf.data(), n));
}

// _isatty on the stream's descriptor.
bool os_is_terminal(int fd) { return _isatty(fd) != 0; }

// Seconds since 1970 as a Windows FILETIME (100 ns steps since 1601).
static FILETIME filetime_from_unix(int64_t t) {
    uint64_t v = uint64_t(t + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = DWORD(v);
    ft.dwHighDateTime = DWORD(v >> 32);
    return ft;
}

// std::filesystem::last_write_time cannot open a folder here; backup
// semantics lets CreateFileW open folders and files alike.
bool os_set_mtime(const std::filesystem::path& path, int64_t unix_time) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME ft = filetime_from_unix(unix_time);
    bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
    CloseHandle(h);
    return ok;
}

// CreateFileW, without truncating; a file the try made is deleted again.
HostAccess os_try_open(const std::filesystem::path& path, bool write) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return HostAccess::folder;
    HANDLE h = CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, write ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: return HostAccess::missing;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION: return HostAccess::denied;
            case ERROR_WRITE_PROTECT: return HostAccess::read_only_disk;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL: return HostAccess::disk_full;
            default: return HostAccess::other;
        }
    }
    bool made = write && GetLastError() != ERROR_ALREADY_EXISTS;
    CloseHandle(h);
    if (made) DeleteFileW(path.c_str());
    return HostAccess::ok;
}
#else
// Narrow names are the path's bytes.
std::filesystem::path os_path(const std::string& name) { return std::filesystem::path(name); }

// The path's bytes.
std::string os_narrow(const std::filesystem::path& path) { return path.native(); }

std::vector<std::string> os_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

// Terminals here take the bytes as they are.
void os_prepare_output() {}

// The link the kernel keeps to the running program.
std::filesystem::path os_program_file() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

// isatty on the stream's descriptor.
bool os_is_terminal(int fd) { return isatty(fd) != 0; }

// Access and modification time in whole seconds, as the image keeps them.
bool os_set_mtime(const std::filesystem::path& path, int64_t unix_time) {
    struct timespec times[2];
    times[0].tv_sec = time_t(unix_time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// open(2) without O_TRUNC; a file the try made is unlinked again.
HostAccess os_try_open(const std::filesystem::path& path, bool write) {
    struct stat st {};
    bool existed = stat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) return HostAccess::folder;
    int fd = write ? open(path.c_str(), O_WRONLY | O_CREAT, 0666) : open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        switch (errno) {
            case ENOENT:
            case ENOTDIR: return HostAccess::missing;
            case EACCES:
            case EPERM: return HostAccess::denied;
            case EROFS: return HostAccess::read_only_disk;
            case ENOSPC:
            case EDQUOT: return HostAccess::disk_full;
            case EISDIR: return HostAccess::folder;
            default: return HostAccess::other;
        }
    }
    close(fd);
    if (write && !existed) unlink(path.c_str());
    return HostAccess::ok;
}
#endif

// Install the Ctrl-C handler.
void os_catch_interrupt() {
    interrupted = 0;
    std::signal(SIGINT, on_interrupt);
}

// Whether Ctrl-C was pressed.
bool os_interrupted() { return interrupted != 0; }
