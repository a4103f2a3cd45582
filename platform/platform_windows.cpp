// The platform layer on Windows.
#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    if (pf_crashed()) return 0;
    if (!pf_power_sync(f)) return 0;
    if (pf_fault_hit(pf_fault_sync)) return -1;
    if (std::fflush(f->stream) != 0) return -1;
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
        HANDLE h = CreateFileW(wide_of(name_out).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        CloseHandle(h);
        PlatformFile* f = pf_open(name_out, "wb");
        if (!f) DeleteFileA(name_out);  // no empty file left beside the target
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

// Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
int pf_move_new(const char* source, const char* target) {
    if (pf_crashed()) return 0;
    if (pf_fault_hit(pf_fault_replace)) return -1;
    return MoveFileExW(wide_of(source).c_str(), wide_of(target).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

// Whether anything exists at a path.
int pf_exists(const char* path) { return GetFileAttributesW(wide_of(path).c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0; }

// Remove a file.
int pf_remove(const char* path) { return DeleteFileW(wide_of(path).c_str()) ? 0 : -1; }

// A reparse point at the path (a symbolic link to a file or a folder, a
// junction) is deleted as itself: DeleteFileA and RemoveDirectoryA remove
// the link, never its target.
PlatformFile* pf_create_replacing_link(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path) : DeleteFileA(path);
        if (!removed) return nullptr;
    }
    return pf_open(path, "wb");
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

// Set access and modification time of a file.
int pf_set_file_mtime(const char* path, int64_t unix_time) {
    struct __utimbuf64 tb;
    tb.actime = unix_time;
    tb.modtime = unix_time;
    return _wutime64(wide_of(path).c_str(), &tb) == 0 ? 0 : -1;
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
