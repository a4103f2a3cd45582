// The fault, crash and power-loss seams: test builds only. The test build of
// the library (TARNWICK_SEAMS) counts file operations here and fails, drops
// or holds back the ones a test chooses; the shipped libraries are built
// without it, and there the hooks below are empty and the test calls absent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct PlatformFile;

// What a test arms the seams with (defined in test builds only).

// Make the n-th file operation from now on fail (1 = the next one), 0
// switches it off. `kind` picks what fails; operations of other kinds are
// counted but succeed.
enum PfFault : int { pf_fault_any = 0, pf_fault_write = 1, pf_fault_short_write = 2,
                     pf_fault_sync = 3, pf_fault_replace = 4, pf_fault_open = 5 };
void pf_fault_after(long n, PfFault kind);
// Number of file operations counted since the last pf_fault_after.
long pf_fault_ops();
// As pf_fault_after, but the n-th operation of `kind` and every later one
// fail, and a failing write writes nothing, as on a disk that has stopped
// taking writes.
void pf_fault_from(long n, PfFault kind);
// A crash at the n-th write from now on (1 = the next): that write and every
// later one vanish, and so do flushes to the disk and replaces, while all of
// them report success, as if the process had died there and the file were
// opened again afterwards. 0 switches it off.
void pf_crash_after(long n);
// Number of writes (whole and positional) counted since the last pf_crash_after.
long pf_writes_done();
// A power loss at the k-th flush to the disk from now on (1 = the next).
// Until then positional writes reach the file only at the next flush, as if
// they waited in the disk's volatile cache; at the k-th, of the writes
// waiting those whose bit in `kept` is set (the first waiting write is bit
// 0) reach the file, and nothing later does, while every call reports
// success. 0 switches it off; what still waits then reaches its file at the
// file's next flush or close.
void pf_power_loss_at_sync(long k, uint64_t kept);
// The same power loss, but torn: at the k-th flush each 512-byte sector of
// the writes waiting reaches the file or not on its own, as `keeps` says of
// its byte offset in the file (context handed back).
using PfSectorKept = bool (*)(const void* context, int64_t offset);
void pf_power_loss_torn_at_sync(long k, PfSectorKept keeps, const void* context);
// Flushes to the disk counted since the last pf_power_loss_at_sync.
long pf_syncs_done();
// Number of reads from files so far (whole and positional), for tests that
// show how much of a file an operation reads.
long pf_reads_done();

// The hooks the platform files call. A write the power-loss seam held back
// and now lets through, for the platform file to write.
struct PfHeldWrite {
    PlatformFile* file;
    int64_t offset;
    std::vector<uint8_t> bytes;
};

#if defined(TARNWICK_SEAMS)
// Count one file operation of `kind`; true when this one is to fail.
bool pf_fault_hit(PfFault kind);
// True when a write the seam fails writes nothing at all (pf_fault_from).
bool pf_fault_writes_nothing();
// Count one write; true when the crash seam makes it vanish.
bool pf_crash_swallows();
// True once the crash seam's point has been passed: nothing reaches a file.
bool pf_crashed();
// True when the power-loss seam takes the positional write (it waits for a
// later flush).
bool pf_power_takes(PlatformFile* f, const void* src, size_t n, int64_t offset);
// At each flush of `f`: the held writes that reach their files now go to
// `release`; true when the flush is to go on to the disk.
bool pf_power_sync(PlatformFile* f, std::vector<PfHeldWrite>* release);
// Before `f` is closed: the held writes of `f` that reach it go to `release`.
void pf_power_close(PlatformFile* f, std::vector<PfHeldWrite>* release);
// True while the power-loss seam holds writes back.
bool pf_power_active();
// Count one read.
void pf_count_read();
#else
inline bool pf_fault_hit(PfFault) { return false; }
inline bool pf_fault_writes_nothing() { return false; }
inline bool pf_crash_swallows() { return false; }
inline bool pf_crashed() { return false; }
inline bool pf_power_takes(PlatformFile*, const void*, size_t, int64_t) { return false; }
inline bool pf_power_sync(PlatformFile*, std::vector<PfHeldWrite>*) { return true; }
inline void pf_power_close(PlatformFile*, std::vector<PfHeldWrite>*) {}
inline bool pf_power_active() { return false; }
inline void pf_count_read() {}
#endif
