// The platform layer on Linux and other POSIX systems.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/platform_common.h"

const char pf_host_separator = '/';
const int pf_unix_names = 1;

namespace {

// A flush of an image file's data to the disk, running beside the call so
// that the flush the order of the writes needs later finds little left to
// do. Extra flushes never break that order: they only make earlier writes
// durable sooner. A failure is kept for the next pf_sync or pf_close, since
// the system reports a failed write back only once. Each file has its own,
// made by its first pf_start_writeback and ended by the next settle.
struct BackgroundFlush {
    std::mutex lock;
    pthread_t worker{};
    bool joinable = false;
    int fd = -1;
    bool running = false;
    bool again = false;   // data was written since the running flush began
    bool failed = false;
};

void* background_run(void* context) {
    auto* b = static_cast<BackgroundFlush*>(context);
    for (;;) {
        const bool ok = fdatasync(b->fd) == 0;
        std::lock_guard<std::mutex> hold(b->lock);
        if (!ok) b->failed = true;
        if (!b->again) {
            b->running = false;
            return nullptr;
        }
        b->again = false;
    }
}

}  // namespace

void pf_map_ahead(void* p, size_t n) {
#if defined(MADV_POPULATE_WRITE)
    // only the whole pages inside the range: the rest may belong to others
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(p) + page - 1) & ~(page - 1), end = (uintptr_t(p) + n) & ~(page - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}

void pf_start_writeback(PlatformFile* f) {
    // the seams decide what reaches the file: nothing may flush beside them
    if (pf_crashed() || pf_power_active()) return;
    auto* b = static_cast<BackgroundFlush*>(f->background);
    if (!b) {
        b = new (std::nothrow) BackgroundFlush;
        if (!b) return;  // no flush beside: the flush before the folders does it all
        b->fd = fileno(f->stream);
        f->background = b;
    }
    std::lock_guard<std::mutex> hold(b->lock);
    if (b->running) {
        b->again = true;
        return;
    }
    if (b->joinable) pthread_join(b->worker, nullptr);
    b->again = false;
    // without a thread the flush before the folders does it all
    b->joinable = b->running = pthread_create(&b->worker, nullptr, background_run, b) == 0;
}

bool pf_background_settle(PlatformFile* f) {
    auto* b = static_cast<BackgroundFlush*>(f->background);
    if (!b) return true;
    if (b->joinable) pthread_join(b->worker, nullptr);
    const bool ok = !b->failed;
    delete b;
    f->background = nullptr;
    return ok;
}

// Read at an offset with pread: one system call, no stream refill.
size_t pf_read_at(PlatformFile* f, void* dst, size_t n, int64_t offset) {
    pf_count_read();
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fileno(f->stream), static_cast<char*>(dst) + done, n - done, off_t(offset + int64_t(done)));
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

size_t pf_write_at_raw(PlatformFile* f, const void* src, size_t n, int64_t offset) {
    size_t done = 0;
    while (done < n) {
        ssize_t put = pwrite(fileno(f->stream), static_cast<const char*>(src) + done, n - done,
                             off_t(offset + int64_t(done)));
        if (put <= 0) break;
        done += size_t(put);
    }
    return done;
}

// Flush the stream and the system's cache to the disk.
int pf_sync(PlatformFile* f) {
    if (!pf_background_settle(f)) return -1;
    const int begun = pf_sync_begin(f);
    if (begun <= 0) return begun;
#if defined(__linux__)
    // the data and what it takes to read it back (the length), not the times
    return fdatasync(fileno(f->stream)) == 0 ? 0 : -1;
#else
    return fsync(fileno(f->stream)) == 0 ? 0 : -1;
#endif
}

// Create a unique empty file in the folder of `target`.
PlatformFile* pf_create_temp_beside(const char* target, char* name_out, size_t name_cap) {
    if (pf_fault_hit(pf_fault_open)) return nullptr;
    int n = std::snprintf(name_out, name_cap, "%s.tarnwick-XXXXXX", target);
    if (n < 0 || size_t(n) >= name_cap) return nullptr;
    int fd = mkstemp(name_out);
    if (fd < 0) return nullptr;
    FILE* s = fdopen(fd, "wb");
    if (!s) { close(fd); unlink(name_out); return nullptr; }
    PlatformFile* f = pf_adopt_stream(s);
    if (!f) unlink(name_out);
    return f;
}

// Copy permission bits (and, where allowed, the owner) from model to path.
int pf_copy_permissions(const char* model, const char* path) {
    struct stat st;
    if (stat(model, &st) != 0) return -1;
    if (chown(path, st.st_uid, st.st_gid) != 0) { /* only the owner's group may differ; keep going */ }
    return chmod(path, st.st_mode & 07777) == 0 ? 0 : -1;
}

namespace {

// The folder part of a path ("." for a bare name) and the name in it.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string name_in_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Make a rename in the folder of `target` durable: sync the folder.
void sync_folder_of(const char* target) {
    int fd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The permission bits a newly created file gets: 0666 less the umask. The
// umask is read from /proc, since setting it to learn it would change it for
// the other threads meanwhile; false where /proc does not tell.
bool new_file_mode(mode_t* mode) {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned mask = 0;
        if (std::sscanf(line, "Umask: %o", &mask) == 1) {
            *mode = mode_t(0666 & ~mask);
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

}  // namespace

// Replace target by source atomically.
int pf_replace(const char* source, const char* target) {
    if (pf_crashed()) return 0;
    if (pf_fault_hit(pf_fault_replace)) return -1;
    if (std::rename(source, target) != 0) return -1;
    sync_folder_of(target);
    return 0;
}

int pf_replace_locked(const char* source, const char* target, PfLock*) { return pf_replace(source, target); }

// Follows a chain of links (at most 40, as the system does) one at a time,
// so that a link whose end does not exist yet still names where it points.
std::string pf_final_path(const char* path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string to(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), &to[0], to.size());
        if (n <= 0 || size_t(n) >= to.size()) return at;
        to.resize(size_t(n));
        at = to[0] == '/' ? to : folder_of(at) + "/" + to;
    }
    return at;
}

void pf_remove_leftover_temps(const char* target) {
    const std::string folder = folder_of(target);
    const std::string prefix = name_in_folder(target) + ".tarnwick-";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const struct dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

// A rename that refuses to replace where the system has one; else a second
// hard link and the removal of the first; else (a file system without
// links) a look and a rename, which only a maker at the same instant beats.
int pf_move_new(const char* source, const char* target) {
    if (pf_crashed()) return 0;
    if (pf_fault_hit(pf_fault_replace)) return -1;
    // the temporary file was made for this user alone; the image gets what
    // any new file there would
    mode_t mode = 0;
    if (new_file_mode(&mode)) chmod(source, mode);
    int rc = -1;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    rc = renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE);
    if (rc != 0 && errno == EEXIST) return 1;
    if (rc != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
    if (rc != 0) {
        rc = link(source, target);
        if (rc != 0 && errno == EEXIST) return 1;
        if (rc == 0) unlink(source);
    }
    if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
        struct stat st;
        if (lstat(target, &st) == 0) return 1;
        rc = std::rename(source, target);
    }
    if (rc != 0) return -1;
    sync_folder_of(target);
    return 0;
}

// Whether anything exists at a path.
int pf_exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 ? 1 : 0;
}

// A link in the way is replaced, never written through: O_NOFOLLOW refuses
// it (ELOOP), it is removed and the open tried once more. No look at the
// path beforehand, so a link made in between is caught the same way.
PlatformFile* pf_create_replacing_link(const char* path) {
    if (pf_fault_hit(pf_fault_open)) return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP && unlink(path) == 0)
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* s = fdopen(fd, "wb");
    if (!s) {
        close(fd);
        return nullptr;
    }
    // the callers write large pieces: each goes to the system in one call,
    // with no buffer to allocate and no remainder written at the close
    setvbuf(s, nullptr, _IONBF, 0);
    return pf_adopt_stream(s);
}

// Remove a file.
int pf_remove(const char* path) { return unlink(path) == 0 ? 0 : -1; }

// Remove an empty folder.
int pf_remove_dir(const char* path) { return rmdir(path) == 0 ? 0 : -1; }

// The host file manager's deletion; unlink here, non-zero on success.
int pf_delete_host_file(const char* path) { return unlink(path) == 0 ? 1 : 0; }

// Modification time of a file.
int pf_file_mtime(const char* path, int64_t* out) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    *out = int64_t(st.st_mtime);
    return 0;
}

// futimens on the descriptor: the path is not looked up again.
int pf_set_open_file_mtime(PlatformFile* f, int64_t unix_time) {
    if (std::fflush(f->stream) != 0) return -1;
    struct timespec ts[2];
    ts[0].tv_sec = time_t(unix_time);
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    return futimens(fileno(f->stream), ts) == 0 ? 0 : -1;
}

// The current time.
int64_t pf_now() { return int64_t(std::time(nullptr)); }

// Local date and time fields of a time.
bool pf_local_time(int64_t unix_time, struct tm* out) {
    time_t t = time_t(unix_time);
    return localtime_r(&t, out) != nullptr;
}

// Seconds since 1970 for local date and time fields.
int64_t pf_make_local_time(struct tm* fields) {
    fields->tm_isdst = -1;
    time_t t = std::mktime(fields);
    return t == time_t(-1) ? -1 : int64_t(t);
}

// Stand-in for the message box: the text goes to standard error.
void pf_message_box(void*, const char* text, const char* title, unsigned) {
    std::fprintf(stderr, "%s\n\n%s\n", title, text);
}

// Narrow text is UTF-8 here.
std::u16string pf_narrow_to_utf16(const char* text) { return pf_utf8_to_utf16(text ? text : ""); }

std::string pf_utf16_to_narrow(const std::u16string& text, bool* lossless) { return pf_utf16_to_utf8(text, lossless); }

// Narrow names are the file system's bytes: passed on unchanged.
std::string pf_narrow_to_utf8(const char* text) { return text ? text : ""; }

std::string pf_utf8_to_narrow(const std::string& text, bool*) { return text; }
