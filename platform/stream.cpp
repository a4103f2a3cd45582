// Host files as C streams: the same on every platform but for the 64-bit
// positioning calls.
#include <cstdio>
#include <cstdlib>

#include "platform/platform_common.h"

#include <new>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#define pf_fseek64 _fseeki64
#define pf_ftell64 _ftelli64
#define pf_raw_open(path) _wopen(pf_wide_path(path).c_str(), _O_RDONLY | _O_BINARY)
#define pf_raw_read(fd, dst, n) _read(fd, dst, unsigned(n))
#define pf_raw_close _close
using pf_raw_stat = struct _stat64;
#define pf_raw_fstat _fstat64
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define pf_fseek64 fseeko
#define pf_ftell64 ftello
#define pf_raw_open(path) ::open(path, O_RDONLY | O_CLOEXEC)
#define pf_raw_read(fd, dst, n) ::read(fd, dst, n)
#define pf_raw_close ::close
using pf_raw_stat = struct stat;
#define pf_raw_fstat ::fstat
#endif

#if defined(_WIN32)
namespace {

// A stream opened with leave to delete and rename the file, as the C
// library's own open gives none: a save replacing an image holds the new
// file with delete access for a moment, and an open without that leave
// would fail then for no reason of its own.
FILE* open_sharing_delete(const char* path, const char* mode) {
    DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
    int flags = _O_RDONLY | _O_BINARY;
    if (std::strcmp(mode, "r+b") == 0) {
        access = GENERIC_READ | GENERIC_WRITE;
        flags = _O_RDWR | _O_BINARY;
    } else if (std::strcmp(mode, "wb") == 0) {
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        flags = _O_WRONLY | _O_BINARY;
    }
    HANDLE h = CreateFileW(pf_wide_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* s = _fdopen(fd, mode);
    if (!s) _close(fd);
    return s;
}

}  // namespace
#endif

// Open a stream in one of the binary modes.
PlatformFile* pf_open(const char* path, const char* mode) {
    if (pf_fault_hit(pf_fault_open)) return nullptr;
#if defined(_WIN32)
    FILE* s = open_sharing_delete(path, mode);
#else
    FILE* s = std::fopen(path, mode);
#endif
    return s ? pf_adopt_stream(s) : nullptr;
}

PfReadResult pf_source_open(const char* path, int64_t most, PfSource* source) {
    *source = PfSource{};
    if (pf_fault_hit(pf_fault_open)) return pf_read_cannot_open;
    const int fd = pf_raw_open(path);
    if (fd < 0) return pf_read_cannot_open;
    pf_raw_stat st;
    PfReadResult r = pf_read_ok;
    if (pf_raw_fstat(fd, &st) != 0) r = pf_read_failed;
    else if (int64_t(st.st_size) < 0 || int64_t(st.st_size) > most) r = pf_read_too_large;
    if (r != pf_read_ok) {
        pf_raw_close(fd);
        return r;
    }
    source->fd = fd;
    source->size = uint64_t(st.st_size);
    source->mtime = int64_t(st.st_mtime);
    return pf_read_ok;
}

PfReadResult pf_source_read(PfSource* source, void* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        pf_count_read();
        const size_t piece = n - done < (size_t(1) << 30) ? n - done : size_t(1) << 30;
        const auto got = pf_raw_read(source->fd, static_cast<uint8_t*>(dst) + done, piece);
        if (got <= 0) return pf_read_failed;
        done += size_t(got);
    }
    return pf_read_ok;
}

void pf_source_close(PfSource* source) {
    if (source->fd >= 0) pf_raw_close(source->fd);
    source->fd = -1;
}

// Close the stream, reporting a failed final flush.
int pf_close(PlatformFile* f) {
    if (!f) return -1;
    std::vector<PfHeldWrite> held;
    pf_power_close(f, &held);
    pf_write_held(held);
    // a flush in the background must not outlive the descriptor it flushes
    const bool settled = pf_background_settle(f);
    int rc = std::fclose(f->stream);
    std::free(f);
    return rc == 0 && settled ? 0 : -1;
}

// Position at a byte offset from the start.
int pf_seek(PlatformFile* f, int64_t offset) {
    if (offset < 0) return -1;
    return pf_fseek64(f->stream, offset, SEEK_SET) == 0 ? 0 : -1;
}

// Size of the file; the position is left at the start.
int64_t pf_size(PlatformFile* f) {
    if (pf_fseek64(f->stream, 0, SEEK_END) != 0) return -1;
    int64_t end = int64_t(pf_ftell64(f->stream));
    if (end < 0 || pf_fseek64(f->stream, 0, SEEK_SET) != 0) return -1;
    return end;
}

// Read up to n bytes.
size_t pf_read(PlatformFile* f, void* dst, size_t n) {
    pf_count_read();
    return std::fread(dst, 1, n, f->stream);
}

// Write n bytes; the seam can make it fail outright or stop half way.
size_t pf_write(PlatformFile* f, const void* src, size_t n) {
    if (pf_crash_swallows()) return n;
    if (pf_fault_hit(pf_fault_write))
        return n > 1 && !pf_fault_writes_nothing() ? std::fwrite(src, 1, n / 2, f->stream) : 0;
    return std::fwrite(src, 1, n, f->stream);
}

// Flush the stream to the system.
int pf_flush(PlatformFile* f) { return std::fflush(f->stream) == 0 ? 0 : -1; }

// Write at an offset, straight to the system and in the order of the calls;
// the seams can make it vanish, fail outright or stop half way.
size_t pf_write_at(PlatformFile* f, const void* src, size_t n, int64_t offset) {
    if (pf_crash_swallows()) return n;
    if (pf_power_takes(f, src, n, offset)) return n;
    if (pf_fault_hit(pf_fault_write)) n = n > 1 && !pf_fault_writes_nothing() ? n / 2 : 0;
    return pf_write_at_raw(f, src, n, offset);
}
