// The fault, crash and power-loss seams of the test builds: they count file
// operations and fail, drop or hold back the ones a test chooses. Their state
// is per thread: a test arms them for the operations of its own thread, and
// the threads of a host working on other archives at the same time neither
// count nor trip them.
#include "platform/fault.h"

#if !defined(TARNWICK_SEAMS)
#error "the seams belong to the test build of the library only (TARNWICK_SEAMS)"
#endif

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
// A write held back. One that waited when the seam was armed again is due:
// it reaches its file whatever the next loss keeps.
struct Waiting {
    PfHeldWrite write;
    bool due;
};
thread_local std::vector<Waiting> waiting;

bool waits_for(PlatformFile* f) {
    for (const Waiting& w : waiting)
        if (w.write.file == f) return true;
    return false;
}

// Hand over the waiting writes of `f` to `release`, or drop them.
void power_settle(PlatformFile* f, bool keep, std::vector<PfHeldWrite>* release) {
    std::vector<Waiting> left;
    for (Waiting& w : waiting) {
        if (w.write.file != f) left.push_back(std::move(w));
        else if (keep) release->push_back(std::move(w.write));
    }
    waiting.swap(left);
}

// The loss: of every file's waiting writes, those due and those the loss
// keeps (by `power_kept`, or sector by sector when torn) go to `release`;
// the rest are lost.
void power_lose(std::vector<PfHeldWrite>* release) {
    size_t bit = 0;
    for (Waiting& w : waiting) {
        if (w.due) {
            release->push_back(std::move(w.write));
            continue;
        }
        if (!power_keeps) {
            if (bit >= 64 || ((power_kept >> bit) & 1)) release->push_back(std::move(w.write));
            ++bit;
            continue;
        }
        const std::vector<uint8_t>& bytes = w.write.bytes;
        for (size_t at = 0; at < bytes.size(); at += torn_piece) {
            const size_t n = bytes.size() - at < torn_piece ? bytes.size() - at : torn_piece;
            const int64_t offset = w.write.offset + int64_t(at);
            if (power_keeps(power_keeps_context, offset))
                release->push_back(PfHeldWrite{w.write.file, offset, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n)});
        }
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
    // what still waits reaches its file at the file's next flush or close
    for (Waiting& w : waiting) w.due = true;
    power_keeps = nullptr;
    power_sync = k;
    power_kept = kept;
    syncs_done = 0;
    power_lost = false;
}

long pf_syncs_done() { return syncs_done; }

bool pf_power_takes(PlatformFile* f, const void* src, size_t n, int64_t offset) {
    // switched off, a write still queues behind what waits for its file
    if (power_sync <= 0 && !waits_for(f)) return false;
    const uint8_t* p = static_cast<const uint8_t*>(src);
    waiting.push_back(Waiting{PfHeldWrite{f, offset, std::vector<uint8_t>(p, p + n)}, power_sync <= 0});
    return true;
}

bool pf_power_active() { return power_sync > 0; }

bool pf_power_sync(PlatformFile* f, std::vector<PfHeldWrite>* release) {
    ++syncs_done;
    if (power_sync <= 0 || syncs_done < power_sync) {
        power_settle(f, true, release);
        return true;
    }
    if (syncs_done == power_sync) {
        power_lose(release);
        power_lost = true;
    }
    return false;
}

void pf_power_close(PlatformFile* f, std::vector<PfHeldWrite>* release) {
    // without a loss, what waits reaches the file when it is closed
    power_settle(f, !power_lost, release);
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
