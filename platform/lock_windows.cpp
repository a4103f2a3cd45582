// Locks on image files on Windows: LockFileEx on a handle of the lock's own,
// and the replace that gives a lock up.
// Windows's locks belong to the handle, so a second handle in the same
// process is kept out like another process. The handle shares reading,
// writing and deleting, so the image is still opened, written and replaced
// through other handles while the lock is held.
//
// A file that is open cannot be replaced, so a save gives its file lock up
// just before the rename. A change therefore also takes the image's turn: a
// named mutex, taken before the file lock and held until after the rename,
// so that no other change (another thread or process) gets into that gap.
// The system owns it, not this library: no table of the process's own, and
// a holder that dies gives it up (a thread's end abandons it, a process's
// end releases it).
#include <windows.h>

#include "platform/platform_common.h"

namespace {

// The byte the locks cover: far beyond the end of any image (the same one
// as on POSIX systems, where Wine puts its locks).
constexpr uint64_t lock_offset = uint64_t(1) << 62;

enum class Try { taken, busy, unsupported };

// Where the locked byte lies, as LockFileEx and UnlockFileEx take it.
OVERLAPPED lock_byte() {
    OVERLAPPED at{};
    at.Offset = DWORD(lock_offset);
    at.OffsetHigh = DWORD(lock_offset >> 32);
    return at;
}

// Give up the lock taken at h.
void unlock_byte(HANDLE h) {
    OVERLAPPED at = lock_byte();
    UnlockFileEx(h, 0, 1, 0, &at);
}

Try try_lock(HANDLE h, bool exclusive) {
    OVERLAPPED at = lock_byte();
    const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(h, flags, 0, 1, 0, &at)) return Try::taken;
    const DWORD e = GetLastError();
    return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? Try::busy : Try::unsupported;
}

HANDLE open_shared(const wchar_t* path, DWORD access) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The volume and file index of an open file; false when the system gives none.
bool identity_of(HANDLE h, uint64_t id[2]) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id[0] = info.dwVolumeSerialNumber;
    id[1] = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// True when `path` names the file of that identity.
bool path_is(const wchar_t* path, const uint64_t id[2]) {
    HANDLE named = open_shared(path, 0);
    if (named == INVALID_HANDLE_VALUE) return false;
    uint64_t now[2];
    const bool same = identity_of(named, now) && now[0] == id[0] && now[1] == id[1];
    CloseHandle(named);
    return same;
}

// True when `path` names the file open at h (nothing renamed over it).
bool still_named(HANDLE h, const wchar_t* path) {
    uint64_t id[2];
    return identity_of(h, id) && path_is(path, id);
}

// True when no call holds the exclusive lock of the file at `path` (one that
// does is changing it); a shared lock is taken for the look and given back.
bool unchanged_by_others(const wchar_t* path) {
    HANDLE h = open_shared(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return true;
    const Try t = try_lock(h, false);
    if (t == Try::taken) {
        unlock_byte(h);
    }
    CloseHandle(h);
    return t != Try::busy;
}

// The name of the turn of the image open at h: a hash of its final path
// (links followed, short names made long), case-folded as the file system
// compares names, so every path to one file gives one name; the path made
// absolute where the system names no final path. The path, not the file,
// is what a save replaces, so a file renamed over it keeps the name.
std::wstring turn_name(HANDLE h, const std::wstring& path) {
    std::wstring full(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &full[0], DWORD(full.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= full.size()) {
        full.resize(size_t(n) + 1);
        n = GetFinalPathNameByHandleW(h, &full[0], DWORD(full.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= full.size()) {
        full.assign(1024, L'\0');
        n = GetFullPathNameW(path.c_str(), DWORD(full.size()), &full[0], nullptr);
        if (n >= full.size()) {
            full.resize(size_t(n) + 1);
            n = GetFullPathNameW(path.c_str(), DWORD(full.size()), &full[0], nullptr);
        }
    }
    if (n == 0 || n >= full.size()) full = path;
    else full.resize(n);
    if (!full.empty()) CharUpperBuffW(&full[0], DWORD(full.size()));
    // FNV-1a over the UTF-16 units: names of the system's objects are short
    uint64_t hash = 0xCBF29CE484222325u;
    for (const wchar_t unit : full) {
        hash ^= uint16_t(unit);
        hash *= 0x100000001B3u;
    }
    wchar_t hex[17];
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789abcdef"[hash & 15];
    hex[16] = 0;
    return std::wstring(L"Local\\Tarnwick-image-") + hex;
}

enum class Turn { taken, busy, none };

// Wait until the deadline for the turn named `name`, kept in lock->turn when
// taken. Turn::none when the system gives no such mutex (another object has
// the name): the file lock alone keeps changes apart then, as it keeps out
// a change that took no turn.
Turn take_turn(const std::wstring& name, ULONGLONG deadline, PfLock* lock) {
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!m) return Turn::none;
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left = now >= deadline ? 0 : deadline - now;
    const DWORD waited = WaitForSingleObject(m, left < INFINITE ? DWORD(left) : INFINITE - 1);
    // A holder that died between its file lock and its rename left the file
    // whole (a floppy's save is one rename; a hard disk is written in an
    // order that keeps it consistent at every write): the turn is taken.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        lock->turn = reinterpret_cast<intptr_t>(m);
        return Turn::taken;
    }
    CloseHandle(m);
    return waited == WAIT_TIMEOUT ? Turn::busy : Turn::none;
}

// Give the turn back; by the thread that took it, which owns the mutex.
void give_turn_back(PfLock* lock) {
    if (lock->turn == -1) return;
    HANDLE m = reinterpret_cast<HANDLE>(lock->turn);
    ReleaseMutex(m);
    CloseHandle(m);
    lock->turn = -1;
}

// Give the file lock up, keeping the turn.
void release_file_lock(PfLock* lock) {
    if (lock->os == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(lock->os);
    // given up at once: a close alone frees the lock only when the system gets to it
    unlock_byte(h);
    CloseHandle(h);
    lock->os = -1;
}

}  // namespace

PfLockResult pf_lock_file(const char* path, bool exclusive, int wait_ms, PfLock* lock) {
    lock->os = -1;
    lock->turn = -1;
    const std::wstring wide = pf_wide_path(path);
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(wait_ms);
    // readers take no turn: they never replace the file
    bool turn_asked = !exclusive;
    DWORD pause = 2;
    for (;;) {
        bool shared_only = !exclusive;
        HANDLE h = shared_only ? INVALID_HANDLE_VALUE : open_shared(wide.c_str(), GENERIC_READ | GENERIC_WRITE);
        // an image that opens for reading only is never changed: a shared lock is enough
        if (h == INVALID_HANDLE_VALUE) {
            h = open_shared(wide.c_str(), GENERIC_READ);
            shared_only = true;
        }
        // a file that another call holds open without sharing (a replace
        // under way) is busy, not one without locks: the next round looks again
        const DWORD open_error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h == INVALID_HANDLE_VALUE && open_error != ERROR_SHARING_VIOLATION) {
            if (open_error != ERROR_FILE_NOT_FOUND && open_error != ERROR_PATH_NOT_FOUND) return pf_lock_ok;
            give_turn_back(lock);
            return pf_lock_missing;
        }
        if (!turn_asked && h != INVALID_HANDLE_VALUE) {
            turn_asked = true;
            const std::wstring name = turn_name(h, wide);
            // not held open while waiting: an open handle would stop the
            // holder's replace
            CloseHandle(h);
            if (take_turn(name, deadline, lock) == Turn::busy) return pf_lock_busy;
            // the file may have been replaced while this waited: opened anew
            continue;
        }
        const Try t = h == INVALID_HANDLE_VALUE ? Try::busy : try_lock(h, !shared_only);
        if (t == Try::unsupported) {
            CloseHandle(h);
            return pf_lock_ok;
        }
        // a file renamed over the path while this waited is not the image any
        // more: the next round locks the one there now
        if (t == Try::taken && still_named(h, wide.c_str())) {
            lock->os = reinterpret_cast<intptr_t>(h);
            return pf_lock_ok;
        }
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            give_turn_back(lock);
            return pf_lock_busy;
        }
        const ULONGLONG left = deadline - now;
        Sleep(pause < left ? pause : DWORD(left));
        if (pause < 50) pause *= 2;
    }
}

void pf_unlock_file(PfLock* lock) {
    release_file_lock(lock);
    give_turn_back(lock);
}

int pf_replace_locked(const char* source, const char* target, PfLock* lock) {
    if (pf_crashed()) return 0;
    if (pf_fault_hit(pf_fault_replace)) return -1;
    uint64_t id[2] = {0, 0};
    const bool known = lock->os != -1 && identity_of(reinterpret_cast<HANDLE>(lock->os), id);
    const std::wstring from = pf_wide_path(source), to = pf_wide_path(target);
    // A save that gave its lock up on this file may have replaced it since
    // this call locked and loaded it: this image, made from the file before
    // that save, would undo it. Looked at while the lock is still held.
    if (known && !path_is(to.c_str(), id)) {
        pf_unlock_file(lock);
        return 1;
    }
    // The turn stays held through the rename, so no other change takes the
    // file lock in the gap; readers may, and open the file for a moment.
    release_file_lock(lock);
    // Those waiting for the lock open the file for an instant now and then,
    // and keep the replace off while they do. One that took the lock in the
    // meantime (a change that took no turn) loaded the file this call was
    // to replace and changes it on its own: it is left to save, and this
    // call gives up with nothing changed. So is one that saved already (the
    // path names another file).
    int placed = 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0 && known && (!path_is(to.c_str(), id) || !unchanged_by_others(to.c_str()))) break;
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            placed = 0;
            break;
        }
        const DWORD e = GetLastError();
        if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) {
            placed = -1;
            break;
        }
        Sleep(10);
    }
    give_turn_back(lock);
    return placed;
}
