// The platform layer: the only code that knows which system it runs on.
// Everything outside platform/ reaches files, the clock and the user
// interface through these functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Host paths are UTF-8 text everywhere below the plug-in's exports; on
// Windows the platform layer hands them to the system's wide calls, so any
// Unicode path works.

// An open host file (a buffered stream without text translation).
struct PlatformFile;

// Open a file with one of the stream modes "rb", "r+b" or "wb"; null on failure.
PlatformFile* pf_open(const char* path, const char* mode);
// Close a file; 0 on success, -1 when the close (or its final flush) failed.
int pf_close(PlatformFile* f);
// Position the stream at a byte offset from the start; 0 or -1.
int pf_seek(PlatformFile* f, int64_t offset);
// Size of the file in bytes (the stream is left at its start); -1 on failure.
int64_t pf_size(PlatformFile* f);
// Read up to n bytes at the current position; returns the count read.
size_t pf_read(PlatformFile* f, void* dst, size_t n);
// Write n bytes at the current position; returns the count written.
size_t pf_write(PlatformFile* f, const void* src, size_t n);
// Read n bytes at a byte offset from the start (the stream's own position and
// buffer are not used, but on Windows the system's position of the file
// moves: pf_seek before reading on from a position); returns the count read.
size_t pf_read_at(PlatformFile* f, void* dst, size_t n, int64_t offset);
// Write n bytes at a byte offset from the start, straight to the system;
// returns the count written.
size_t pf_write_at(PlatformFile* f, const void* src, size_t n, int64_t offset);
// Push buffered data to the operating system and on to the disk; 0 or -1.
int pf_sync(PlatformFile* f);
// Push buffered data to the operating system only; 0 or -1.
int pf_flush(PlatformFile* f);
// Start taking what was written to `f` to the disk without waiting for it, so that a later pf_sync has less left to wait for:
// on Linux a flush of the file beside the caller, whose failure the next
// pf_sync or pf_close reports; elsewhere nothing. Nothing depends on it.
void pf_start_writeback(PlatformFile* f);
// Have the system back the memory of [p, p + n), owned by the caller, with
// pages at once, ahead of its first writes: on Linux one call instead of a
// fault per page; elsewhere nothing. Nothing depends on it.
void pf_map_ahead(void* p, size_t n);

// Create (or empty) a host file for writing, never through a link: a
// symbolic link standing at `path` (on Windows any reparse point, a junction
// too) is removed first and a new plain file made in its place; the link's
// target is not touched. Null on failure.
PlatformFile* pf_create_replacing_link(const char* path);

// Results of opening and reading a host file as a source.
enum PfReadResult : int { pf_read_ok = 0, pf_read_cannot_open = 1, pf_read_too_large = 2, pf_read_failed = 4 };
// A host file opened to be read from start to end in pieces.
struct PfSource {
    int fd = -1;
    uint64_t size = 0;  // its length when it was opened
    int64_t mtime = 0;  // its modification time, seconds since 1970
};
// Open a host file of at most `most` bytes with one open and one status
// query of the open file.
PfReadResult pf_source_open(const char* path, int64_t most, PfSource* source);
// Read exactly n bytes, the next ones; pf_read_failed when the file holds
// fewer or the system fails.
PfReadResult pf_source_read(PfSource* source, void* dst, size_t n);
// Close a source (one that is not open is left alone).
void pf_source_close(PfSource* source);

// Locks on image files, so that no call sees or changes an image another
// call is changing. A lock is an open of the file of its own: closing other
// opens of the file leaves it held, and two locks taken in one process keep
// each other out as those of two processes do, so threads are kept apart by
// the system's lock on the file itself (device and inode; volume and file
// index) with no table of the process's own. It covers one byte far beyond
// the end of any image, so it never stands in the way of reading or writing
// the image (Windows's locks do). A lock for changing is given up by the
// thread that took it: on Windows it also holds the image's turn, a mutex,
// which belongs to a thread.
struct PfLock {
    intptr_t os = -1;  // the descriptor or handle of the lock's own open; -1 when none is held
    intptr_t turn = -1;  // Windows: the mutex of the image's turn to change; -1 when none is held
};
enum PfLockResult : int { pf_lock_ok = 0, pf_lock_busy = 1, pf_lock_missing = 2 };
// Lock the file at `path` for reading (shared: any number of readers) or for
// changing (exclusive), trying for up to wait_ms milliseconds. When the file
// at the path was replaced while this waited (a change saved through a
// temporary file and a rename), the new file is locked instead. pf_lock_ok
// with the lock held in *lock (none when the file's system keeps no locks:
// the call goes on unlocked); pf_lock_busy when the wait ran out; pf_lock_missing when there
// is no file at the path. An image that may only be read is locked shared.
PfLockResult pf_lock_file(const char* path, bool exclusive, int wait_ms, PfLock* lock);
// Give up a lock (one not held is left alone).
void pf_unlock_file(PfLock* lock);

// Create a new, empty file beside `target` for a later pf_replace; its name
// goes to name_out (room for the target and 40 bytes more). Null when it cannot be created.
PlatformFile* pf_create_temp_beside(const char* target, char* name_out, size_t name_cap);
// Give `path` the permission bits of `model` (best effort where none exist).
int pf_copy_permissions(const char* model, const char* path);
// Replace `target` by `source` in one step; 0 or -1.
int pf_replace(const char* source, const char* target);
// pf_replace for a caller that holds `lock` on target. Elsewhere the lock
// stays held through the replace, so that no one sees the old file after it.
// On Windows a file that is open cannot be replaced (the lock's handle
// included), so the file lock is given up just before, and the image's turn
// just after: no other change gets in between. A reader that opens the old
// file in that instant keeps it, and the replace, tried again for a moment
// while others only look, then gives up with the old file whole. 0, 1 when
// the file stayed open, or -1.
int pf_replace_locked(const char* source, const char* target, PfLock* lock);
// The file a path names in the end: the target of a symbolic link standing
// at `path` (followed through every link), else the path as given.
std::string pf_final_path(const char* path);
// Remove what pf_create_temp_beside made for `target` and a save that died
// left behind. Only a call holding the exclusive lock of the file at `target`
// calls this: no other save of it is under way.
void pf_remove_leftover_temps(const char* target);
// Give `source` (a finished file of pf_create_temp_beside) the name `target`
// in one step when nothing has that name yet, never replacing what another
// call made there meanwhile: 0; 1 when something has the name (source is
// left as it is); -1 on failure. The file gets the permissions a file newly
// created there gets.
int pf_move_new(const char* source, const char* target);
// 1 when something (file or folder) exists at `path`, else 0.
int pf_exists(const char* path);
// Remove a host file; 0 or -1.
int pf_remove(const char* path);
// Remove an empty host folder; 0 or -1.
int pf_remove_dir(const char* path);
// Delete a host file as the host's file manager does (DeleteFileW on Windows);
// non-zero on success, 0 on failure.
int pf_delete_host_file(const char* path);

// Modification time of a host file as seconds since 1970; 0 or -1.
int pf_file_mtime(const char* path, int64_t* out);
// Give a file open for writing its modification (and access) time once
// everything is written to it, through the open file rather than its path;
// 0 or -1.
int pf_set_open_file_mtime(PlatformFile* f, int64_t unix_time);
// The current time in seconds since 1970.
int64_t pf_now();
// Break a time into local date and time fields; false when it cannot.
bool pf_local_time(int64_t unix_time, struct tm* out);
// Turn local date and time fields into seconds since 1970; -1 when it cannot.
int64_t pf_make_local_time(struct tm* fields);

// Show a modal information box owned by `parent` (MessageBoxA on Windows; the text is ASCII).
void pf_message_box(void* parent, const char* text, const char* title, unsigned style);

// The separator of host paths on this platform.
extern const char pf_host_separator;
// 1 when host names cross the plug-in interface in the Unix form ('/',
// Unix times, mode bits), 0 when they cross it in the Windows form.
extern const int pf_unix_names;

// The fault, crash and power-loss seams of the test builds: platform/fault.h.

// The host's narrow text as UTF-16: the ANSI code page on Windows, UTF-8
// elsewhere (a byte that is no UTF-8 becomes U+FFFD).
std::u16string pf_narrow_to_utf16(const char* text);
// UTF-16 as the host's narrow text; a character the narrow form cannot
// carry becomes '_' and *lossless (when given) is set to false.
std::string pf_utf16_to_narrow(const std::u16string& text, bool* lossless);
// The host's narrow text as UTF-8: the ANSI code page converted on Windows,
// the bytes unchanged elsewhere (they are the file system's names).
std::string pf_narrow_to_utf8(const char* text);
// UTF-8 as the host's narrow text; on Windows a character the ANSI code page
// cannot carry becomes '_' and *lossless (when given) is set to false.
std::string pf_utf8_to_narrow(const std::string& text, bool* lossless);
// UTF-8 and UTF-16 (a byte that is no UTF-8 becomes U+FFFD; a lone
// surrogate becomes '_' and clears *lossless when given).
std::u16string pf_utf8_to_utf16(const std::string& text);
std::string pf_utf16_to_utf8(const std::u16string& text, bool* lossless = nullptr);
