// Platform services of the host tool: POSIX on Linux, Win32 on Windows.
#include "host/host_os.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
volatile std::sig_atomic_t interrupted = 0;

// Ctrl-C handler: note the request; the progress callback passes it on.
extern "C" void on_interrupt(int) { interrupted = 1; }
}  // namespace

// Separator test for this platform.
bool os_is_sep(char c) {
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// Replace every accepted separator by the native one.
std::string os_native_seps(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (os_is_sep(c)) c = host_sep;
    return out;
}

// folder + separator + name, without doubling a separator.
std::string os_join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (os_is_sep(folder.back())) return folder + name;
    return folder + host_sep + name;
}

// isatty on the stream's descriptor.
bool os_is_terminal(int fd) {
#if defined(_WIN32)
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

// Make one folder; true when it exists afterwards.
static bool make_one_folder(const std::string& path) {
#if defined(_WIN32)
    if (CreateDirectoryA(path.c_str(), nullptr)) return true;
#else
    if (mkdir(path.c_str(), 0777) == 0) return true;
#endif
    uint64_t size = 0;
    OsKind kind = os_stat(path, &size);
    return kind == os_folder || kind == os_folder_link;
}

// Create each missing folder along the path, from the top down.
bool os_make_folders(const std::string& path) {
    if (path.empty()) return true;
    for (size_t i = 1; i < path.size(); ++i) {
        if (!os_is_sep(path[i]) || os_is_sep(path[i - 1])) continue;
        std::string part = path.substr(0, i);
        if (part.size() == 2 && part[1] == ':') continue;  // a drive letter alone
        if (!make_one_folder(part)) return false;
    }
    return make_one_folder(path);
}

#if defined(_WIN32)
// Seconds since 1970 as a Windows FILETIME (100 ns steps since 1601).
static FILETIME filetime_from_unix(int64_t t) {
    uint64_t v = uint64_t(t + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = DWORD(v);
    ft.dwHighDateTime = DWORD(v >> 32);
    return ft;
}
#endif

// Set access and modification time of a file or folder.
bool os_set_mtime(const std::string& path, int64_t unix_time) {
#if defined(_WIN32)
    // Backup semantics lets the same call open folders.
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME ft = filetime_from_unix(unix_time);
    bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
    CloseHandle(h);
    return ok;
#else
    struct timespec times[2];
    times[0].tv_sec = time_t(unix_time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

// Modification time of a host path.
bool os_get_mtime(const std::string& path, int64_t* out) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    uint64_t v = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    *out = int64_t(v / 10000000ULL) - 11644473600LL;
    return true;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *out = int64_t(st.st_mtime);
    return true;
#endif
}

// Kind and size of a host path.
OsKind os_stat(const std::string& path, uint64_t* size) {
    *size = 0;
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return os_missing;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return os_folder;
    *size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return os_file;
#else
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return os_missing;
    bool link = S_ISLNK(st.st_mode);
    if (link && stat(path.c_str(), &st) != 0) return os_missing;
    if (S_ISDIR(st.st_mode)) return link ? os_folder_link : os_folder;
    if (!S_ISREG(st.st_mode)) return os_other;
    *size = uint64_t(st.st_size);
    return os_file;
#endif
}

// The sorted names of a folder's entries.
bool os_list_folder(const std::string& path, std::vector<std::string>* names) {
    names->clear();
#if defined(_WIN32)
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(os_join(path, "*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        std::string n = data.cFileName;
        if (n != "." && n != "..") names->push_back(n);
    } while (FindNextFileA(h, &data));
    FindClose(h);
#else
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names->push_back(n);
    }
    closedir(d);
#endif
    std::sort(names->begin(), names->end());
    return true;
}

// Install the Ctrl-C handler.
void os_catch_interrupt() {
    interrupted = 0;
    std::signal(SIGINT, on_interrupt);
}

// Whether Ctrl-C was pressed.
bool os_interrupted() { return interrupted != 0; }
