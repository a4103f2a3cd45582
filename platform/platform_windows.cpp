// The platform layer on Windows.
#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "platform/platform_common.h"

const char pf_host_separator = '\\';
const int pf_unix_names = 0;

namespace {

// A UTF-8 path as UTF-16 for the system's wide calls. A whole path longer
// than the classic limit is handed over in the form that the wide calls take
// up to their own (\\?\ before it), with its separators as backslashes.
std::wstring wide_of(const char* path) {
    const std::u16string u = pf_utf8_to_utf16(path ? path : "");
    std::wstring w(u.begin(), u.end());
    if (w.size() < MAX_PATH - 12) return w;
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    if (w.size() > 2 && w[1] == L':' && w[2] == L'\\') return L"\\\\?\\" + w;
    if (w.size() > 2 && w[0] == L'\\' && w[1] == L'\\' && w[2] != L'?') return L"\\\\?\\UNC\\" + w.substr(2);
    return w;
}

// A stream over a handle opened for writing, or null (the handle closed).
PlatformFile* adopt_handle(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* s = _fdopen(fd, "wb");
    if (!s) {
        _close(fd);
        return nullptr;
    }
    return pf_adopt_stream(s);
}

// The system's handle of a stream's file.
HANDLE pf_handle(PlatformFile* f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f->stream))); }

}  // namespace

std::wstring pf_wide_path(const char* path) { return wide_of(path); }

// Flush the stream and the system's cache to the disk.
// Windows has no call that starts writing back without waiting for it, and
// FlushFileBuffers is not run in the background here.
void pf_start_writeback(PlatformFile*) {}

void pf_map_ahead(void*, size_t) {}

bool pf_background_settle(PlatformFile*) { return true; }

int pf_sync(PlatformFile* f) {
    const int begun = pf_sync_begin(f);
    if (begun <= 0) return begun;
    return FlushFileBuffers(pf_handle(f)) ? 0 : -1;
}

namespace {

// Largest piece of one ReadFile or WriteFile call.
constexpr size_t pf_piece_most = size_t(1) << 30;

// Move n bytes at an offset with ReadFile or WriteFile on the file's handle:
// one call per piece, the stream's position and buffer left alone, writes
// straight to the system in the order of the calls, as pread and pwrite do
// elsewhere. Returns the count moved.
size_t transfer_at(PlatformFile* f, char* dst, const char* src, size_t n, int64_t offset) {
    HANDLE h = pf_handle(f);
    size_t done = 0;
    while (done < n) {
        OVERLAPPED at{};
        const uint64_t where = uint64_t(offset) + done;
        at.Offset = DWORD(where);
        at.OffsetHigh = DWORD(where >> 32);
        const DWORD piece = DWORD(n - done < pf_piece_most ? n - done : pf_piece_most);
        DWORD moved = 0;
        const BOOL ok = dst ? ReadFile(h, dst + done, piece, &moved, &at) : WriteFile(h, src + done, piece, &moved, &at);
        if (!ok || moved == 0) break;
        done += moved;
    }
    return done;
}

}  // namespace

size_t pf_read_at(PlatformFile* f, void* dst, size_t n, int64_t offset) {
    pf_count_read();
    return transfer_at(f, static_cast<char*>(dst), nullptr, n, offset);
}

size_t pf_write_at_raw(PlatformFile* f, const void* src, size_t n, int64_t offset) {
    return transfer_at(f, nullptr, static_cast<const char*>(src), n, offset);
}

// Create a unique empty file in the folder of `target`.
PlatformFile* pf_create_temp_beside(const char* target, char* name_out, size_t name_cap) {
    if (pf_fault_hit(pf_fault_open)) return nullptr;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        int n = std::snprintf(name_out, name_cap, "%s.tarnwick-%lu-%u", target,
                              static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        if (n < 0 || size_t(n) >= name_cap) return nullptr;
        const std::wstring name = wide_of(name_out);
        // shared as pf_open shares its files
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        PlatformFile* f = adopt_handle(h);
        if (!f) DeleteFileW(name.c_str());  // no empty file left beside the target
        return f;
    }
    return nullptr;
}

// Windows keeps no permission bits of interest here beyond the read-only
// attribute, which a writable image does not have.
int pf_copy_permissions(const char*, const char*) { return 0; }

// Replace target by source in one step, written through to the disk.
int pf_replace(const char* source, const char* target) {
    if (pf_crashed()) return 0;
    if (pf_fault_hit(pf_fault_replace)) return -1;
    return MoveFileExW(wide_of(source).c_str(), wide_of(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

// A symbolic link (a reparse point) is asked for the file it ends at; the
// system's answer carries the \\?\ prefix, which every wide call takes.
std::string pf_final_path(const char* path) {
    const std::wstring wide = wide_of(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path;
    std::wstring out(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &out[0], DWORD(out.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= out.size()) {
        out.resize(size_t(n) + 1);
        n = GetFinalPathNameByHandleW(h, &out[0], DWORD(out.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (n == 0 || n >= out.size()) return path;
    out.resize(n);
    return pf_utf16_to_utf8(std::u16string(out.begin(), out.end()));
}

namespace {

// True when the temporary file's name (".tarnwick-PID-N") names a process
// that still runs: its save may be between giving up the image's lock and
// the replace, which Windows makes two steps (pf_replace_locked).
bool temp_maker_runs(const wchar_t* name) {
    const wchar_t* mark = wcsstr(name, L".tarnwick-");
    if (!mark) return false;
    const DWORD pid = DWORD(wcstoul(mark + 10, nullptr, 10));
    if (pid == 0) return false;
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p) return false;
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
    CloseHandle(p);
    return runs;
}

}  // namespace

// A temporary file still being written is open without leave to delete it,
// and one of a process that still runs is left too: only those of a save
// that died go.
void pf_remove_leftover_temps(const char* target) {
    const std::string t = target;
    const size_t cut = t.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : t.substr(0, cut + 1);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(wide_of((t + ".tarnwick-*").c_str()).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::u16string name(found.cFileName, found.cFileName + wcslen(found.cFileName));
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !temp_maker_runs(found.cFileName))
            DeleteFileW(wide_of((folder + pf_utf16_to_utf8(name)).c_str()).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
// The file has the folder's inherited permissions from its creation.
int pf_move_new(const char* source, const char* target) {
    if (pf_crashed()) return 0;
    if (pf_fault_hit(pf_fault_replace)) return -1;
    if (MoveFileExW(wide_of(source).c_str(), wide_of(target).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD e = GetLastError();
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? 1 : -1;
}

// Whether anything exists at a path.
int pf_exists(const char* path) { return GetFileAttributesW(wide_of(path).c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0; }

// Remove a file.
int pf_remove(const char* path) { return DeleteFileW(wide_of(path).c_str()) ? 0 : -1; }

// A reparse point at the path (a symbolic link to a file or a folder, a
// junction) is deleted as itself: DeleteFileW and RemoveDirectoryW remove
// the link, never its target.
PlatformFile* pf_create_replacing_link(const char* path) {
    if (pf_fault_hit(pf_fault_open)) return nullptr;
    const std::wstring name = wide_of(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str());
        if (!removed) return nullptr;
    }
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    PlatformFile* f = adopt_handle(h);
    // large pieces are written: each goes to the system in one call
    if (f) setvbuf(f->stream, nullptr, _IONBF, 0);
    return f;
}

// Remove an empty folder.
int pf_remove_dir(const char* path) { return RemoveDirectoryW(wide_of(path).c_str()) ? 0 : -1; }

// The host file manager's deletion.
int pf_delete_host_file(const char* path) { return DeleteFileW(wide_of(path).c_str()) ? 1 : 0; }

// Modification time of a file.
int pf_file_mtime(const char* path, int64_t* out) {
    struct _stat64 st;
    if (_wstat64(wide_of(path).c_str(), &st) != 0) return -1;
    *out = int64_t(st.st_mtime);
    return 0;
}

// Both times of the handle; a write after this would move the last one again,
// so the stream's buffer goes out first.
int pf_set_open_file_mtime(PlatformFile* f, int64_t unix_time) {
    if (std::fflush(f->stream) != 0) return -1;
    // 100-nanosecond steps since 1601
    const uint64_t steps = (uint64_t(unix_time) + 11644473600ull) * 10000000ull;
    FILETIME ft;
    ft.dwLowDateTime = DWORD(steps & 0xFFFFFFFFu);
    ft.dwHighDateTime = DWORD(steps >> 32);
    return SetFileTime(pf_handle(f), nullptr, &ft, &ft) ? 0 : -1;
}

// The current time.
int64_t pf_now() { return int64_t(_time64(nullptr)); }

// Local date and time fields of a time.
bool pf_local_time(int64_t unix_time, struct tm* out) {
    __time64_t t = unix_time;
    return _localtime64_s(out, &t) == 0;
}

// Seconds since 1970 for local date and time fields.
int64_t pf_make_local_time(struct tm* fields) {
    fields->tm_isdst = -1;
    __time64_t t = _mktime64(fields);
    return t == -1 ? -1 : int64_t(t);
}

// The modal information box.
void pf_message_box(void* parent, const char* text, const char* title, unsigned style) {
    MessageBoxA(static_cast<HWND>(parent), text, title, style);
}

std::u16string pf_narrow_to_utf16(const char* text) {
    if (!text || !*text) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(size_t(n - 1));
    return std::u16string(wide.begin(), wide.end());
}

std::string pf_utf16_to_narrow(const std::u16string& text, bool* lossless) {
    if (text.empty()) return {};
    const std::wstring wide(text.begin(), text.end());
    BOOL used_default = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), int(wide.size()), nullptr, 0, "_",
                                      &used_default);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), int(wide.size()), &out[0], n, "_",
                            &used_default);
    if (used_default && lossless) *lossless = false;
    return out;
}

std::string pf_narrow_to_utf8(const char* text) { return pf_utf16_to_utf8(pf_narrow_to_utf16(text)); }

std::string pf_utf8_to_narrow(const std::string& text, bool* lossless) {
    return pf_utf16_to_narrow(pf_utf8_to_utf16(text), lossless);
}
