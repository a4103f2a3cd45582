// The fault-injection test seam: counts file operations and fails the chosen one.
// Its state is per thread: a test arms it for the operations of its own
// thread, and the threads of a host working on other archives at the same
// time neither count nor trip it.
#include "platform/platform_common.h"

#include <vector>

namespace {
thread_local long fault_countdown = 0;
thread_local PfFault fault_kind = pf_fault_any;
thread_local long fault_counted = 0;
// pf_fault_from: every operation from the chosen one on fails
thread_local bool fault_stuck = false;
thread_local bool fault_tripped = false;
thread_local long reads_done = 0;
thread_local long crash_at = 0;
thread_local long writes_done = 0;
}

void pf_crash_after(long n) {
    crash_at = n;
    writes_done = 0;
}

long pf_writes_done() { return writes_done; }

bool pf_crash_swallows() {
    ++writes_done;
    return pf_crashed();
}

namespace {
thread_local long power_sync = 0;
thread_local uint64_t power_kept = 0;
// a torn loss: which sectors of the waiting writes are kept
thread_local PfSectorKept power_keeps = nullptr;
thread_local const void* power_keeps_context = nullptr;
constexpr size_t torn_piece = 512;
thread_local long syncs_done = 0;
thread_local bool power_lost = false;
struct Waiting {
    PlatformFile* file;
    int64_t offset;
    std::vector<uint8_t> bytes;
};
thread_local std::vector<Waiting> waiting;

// Write the waiting writes of `f` (all files when null) whose bit in `mask` is set.
void power_apply(PlatformFile* f, uint64_t mask) {
    size_t bit = 0;
    std::vector<Waiting> left;
    for (Waiting& w : waiting) {
        if (f && w.file != f) {
            left.push_back(std::move(w));
            continue;
        }
        if (bit >= 64 || ((mask >> bit) & 1)) pf_write_at_raw(w.file, w.bytes.data(), w.bytes.size(), w.offset);
        ++bit;
    }
    waiting.swap(left);
}
// Write, of every waiting write, the 512-byte sectors that the torn loss
// keeps, and forget the writes.
void power_tear() {
    for (Waiting& w : waiting)
        for (size_t at = 0; at < w.bytes.size(); at += torn_piece) {
            const size_t n = w.bytes.size() - at < torn_piece ? w.bytes.size() - at : torn_piece;
            if (power_keeps(power_keeps_context, w.offset + int64_t(at)))
                pf_write_at_raw(w.file, w.bytes.data() + at, n, w.offset + int64_t(at));
        }
    waiting.clear();
}
}  // namespace

void pf_power_loss_torn_at_sync(long k, PfSectorKept keeps, const void* context) {
    pf_power_loss_at_sync(k, 0);
    power_keeps = k > 0 ? keeps : nullptr;
    power_keeps_context = context;
}

void pf_power_loss_at_sync(long k, uint64_t kept) {
    power_apply(nullptr, ~uint64_t(0));
    power_keeps = nullptr;
    power_sync = k;
    power_kept = kept;
    syncs_done = 0;
    power_lost = false;
}

long pf_syncs_done() { return syncs_done; }

bool pf_power_takes(PlatformFile* f, const void* src, size_t n, int64_t offset) {
    if (power_sync <= 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(src);
    waiting.push_back(Waiting{f, offset, std::vector<uint8_t>(p, p + n)});
    return true;
}

bool pf_power_active() { return power_sync > 0; }

bool pf_power_sync(PlatformFile* f) {
    ++syncs_done;
    if (power_sync <= 0) return true;
    if (syncs_done < power_sync) {
        power_apply(f, ~uint64_t(0));
        return true;
    }
    if (syncs_done == power_sync) {
        if (power_keeps) {
            power_tear();
        } else {
            power_apply(nullptr, power_kept);
        }
        power_lost = true;
    }
    return false;
}

void pf_power_close(PlatformFile* f) {
    // without a loss, what waits reaches the file when it is closed
    if (!power_lost) power_apply(f, ~uint64_t(0));
    else power_apply(f, 0);
}

bool pf_crashed() { return power_lost || (crash_at > 0 && writes_done >= crash_at); }

void pf_count_read() { ++reads_done; }

long pf_reads_done() { return reads_done; }

// Arm the seam: the n-th operation of `kind` from now fails.
void pf_fault_after(long n, PfFault kind) {
    fault_countdown = n;
    fault_kind = kind;
    fault_counted = 0;
    fault_stuck = false;
    fault_tripped = false;
}

void pf_fault_from(long n, PfFault kind) {
    pf_fault_after(n, kind);
    fault_stuck = n > 0;
}

bool pf_fault_writes_nothing() { return fault_stuck; }

// Operations counted since the seam was last armed.
long pf_fault_ops() { return fault_counted; }

// Count one operation; true when it is the one chosen to fail.
bool pf_fault_hit(PfFault kind) {
    ++fault_counted;
    if (fault_kind != pf_fault_any && fault_kind != kind &&
        !(fault_kind == pf_fault_short_write && kind == pf_fault_write))
        return false;
    if (fault_tripped) return true;
    if (fault_countdown <= 0) return false;
    if (--fault_countdown != 0) return false;
    fault_tripped = fault_stuck;
    return true;
}
