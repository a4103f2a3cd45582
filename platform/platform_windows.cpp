// The platform layer on Windows.
#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_common.h"

struct PlatformFile {
    FILE* stream;
};

const char pf_host_separator = '\\';
const int pf_unix_names = 0;

// Open a stream in one of the binary modes.
PlatformFile* pf_open(const char* path, const char* mode) {
    if (pf_fault_hit(pf_fault_open)) return nullptr;
    FILE* s = std::fopen(path, mode);
    if (!s) return nullptr;
    auto* f = static_cast<PlatformFile*>(std::malloc(sizeof(PlatformFile)));
    if (!f) { std::fclose(s); return nullptr; }
    f->stream = s;
    return f;
}

// Close the stream, reporting a failed final flush.
int pf_close(PlatformFile* f) {
    if (!f) return -1;
    int rc = std::fclose(f->stream);
    std::free(f);
    return rc == 0 ? 0 : -1;
}

// Position at a byte offset from the start.
int pf_seek(PlatformFile* f, int64_t offset) {
    if (offset < 0) return -1;
    return _fseeki64(f->stream, offset, SEEK_SET) == 0 ? 0 : -1;
}

// Size of the file; the position is left at the start.
int64_t pf_size(PlatformFile* f) {
    if (_fseeki64(f->stream, 0, SEEK_END) != 0) return -1;
    int64_t end = _ftelli64(f->stream);
    if (end < 0 || _fseeki64(f->stream, 0, SEEK_SET) != 0) return -1;
    return end;
}

// Read up to n bytes.
size_t pf_read(PlatformFile* f, void* dst, size_t n) { return std::fread(dst, 1, n, f->stream); }

// Write n bytes; the seam can make it fail outright or stop half way.
size_t pf_write(PlatformFile* f, const void* src, size_t n) {
    if (pf_fault_hit(pf_fault_write)) return n > 1 ? std::fwrite(src, 1, n / 2, f->stream) : 0;
    return std::fwrite(src, 1, n, f->stream);
}

// Flush the stream to the system.
int pf_flush(PlatformFile* f) { return std::fflush(f->stream) == 0 ? 0 : -1; }

// Flush the stream and the system's cache to the disk.
int pf_sync(PlatformFile* f) {
    if (pf_fault_hit(pf_fault_sync)) return -1;
    if (std::fflush(f->stream) != 0) return -1;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f->stream)));
    return FlushFileBuffers(h) ? 0 : -1;
}

// Create a unique empty file in the folder of `target`.
PlatformFile* pf_create_temp_beside(const char* target, char* name_out, size_t name_cap) {
    if (pf_fault_hit(pf_fault_open)) return nullptr;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        int n = std::snprintf(name_out, name_cap, "%s.tarnwick-%lu-%u", target,
                              static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        if (n < 0 || size_t(n) >= name_cap) return nullptr;
        HANDLE h = CreateFileA(name_out, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        CloseHandle(h);
        return pf_open(name_out, "wb");
    }
    return nullptr;
}

// Windows keeps no permission bits of interest here beyond the read-only
// attribute, which a writable image does not have.
int pf_copy_permissions(const char*, const char*) { return 0; }

// Replace target by source in one step, written through to the disk.
int pf_replace(const char* source, const char* target) {
    if (pf_fault_hit(pf_fault_replace)) return -1;
    return MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

// Whether anything exists at a path.
int pf_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0; }

// Remove a file.
int pf_remove(const char* path) { return DeleteFileA(path) ? 0 : -1; }

// Remove an empty folder.
int pf_remove_dir(const char* path) { return RemoveDirectoryA(path) ? 0 : -1; }

// The host file manager's deletion.
int pf_delete_host_file(const char* path) { return DeleteFileA(path) ? 1 : 0; }

// Modification time of a file.
int pf_file_mtime(const char* path, int64_t* out) {
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return -1;
    *out = int64_t(st.st_mtime);
    return 0;
}

// Set access and modification time of a file.
int pf_set_file_mtime(const char* path, int64_t unix_time) {
    struct __utimbuf64 tb;
    tb.actime = unix_time;
    tb.modtime = unix_time;
    return _utime64(path, &tb) == 0 ? 0 : -1;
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
