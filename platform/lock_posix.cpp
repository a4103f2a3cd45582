// Locks on image files on Linux and other POSIX systems.
//
// Open file description locks (F_OFD_SETLK) where the system has them: they
// belong to the open, not to the process, so a close of another descriptor of
// the image (the loader's, the saver's) never drops them, and a second open
// in the same process is kept out like another process. They share one space
// with the classic fcntl locks, which are what Wine's LockFileEx sets on the
// same byte, so the Windows build under Wine and this one keep each other out
// too. Elsewhere flock, which also belongs to the open.
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// The byte the locks cover: far beyond the end of any image (where file
// offsets have 32 bits, the last one, beyond any file such a build opens).
constexpr off_t lock_offset = sizeof(off_t) >= 8 ? off_t(int64_t(1) << 62) : off_t(0x7FFFFFFF);

enum class Try { taken, busy, unsupported };

Try try_lock(int fd, bool exclusive) {
#if defined(F_OFD_SETLK)
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = lock_offset;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return Try::taken;
#else
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Try::taken;
#endif
    if (errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK) return Try::busy;
    if (errno == EINTR) return Try::busy;
    return Try::unsupported;
}

// True when `path` names the file open at fd (nothing renamed over it).
bool still_named(int fd, const char* path) {
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(path, &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pause_ms(int ms) {
    struct timespec ts{0, long(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

PfLockResult pf_lock_file(const char* path, bool exclusive, int wait_ms, PfLock* lock) {
    lock->os = -1;
    const int64_t deadline = now_ms() + wait_ms;
    int pause = 2;
    for (;;) {
        bool shared_only = !exclusive;
        int fd = shared_only ? -1 : ::open(path, O_RDWR | O_CLOEXEC);
        // an exclusive fcntl lock needs an open for writing; an image that
        // opens for reading only is never changed, so a shared lock is enough
        if (fd < 0) {
            fd = ::open(path, O_RDONLY | O_CLOEXEC);
            shared_only = true;
        }
        if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? pf_lock_missing : pf_lock_ok;
        const Try t = try_lock(fd, !shared_only);
        if (t == Try::unsupported) {
            ::close(fd);
            return pf_lock_ok;
        }
        // a file renamed over the path while this waited is not the image any
        // more: the next round locks the one there now
        if (t == Try::taken && still_named(fd, path)) {
            lock->os = fd;
            return pf_lock_ok;
        }
        ::close(fd);
        const int64_t left = deadline - now_ms();
        if (left <= 0) return pf_lock_busy;
        pause_ms(int(pause < left ? pause : left));
        if (pause < 50) pause *= 2;
    }
}

void pf_unlock_file(PfLock* lock) {
    // the lock goes with the last close of its open
    if (lock->os >= 0) ::close(int(lock->os));
    lock->os = -1;
}
