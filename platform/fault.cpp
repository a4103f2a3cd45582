// The fault-injection test seam: counts file operations and fails the chosen one.
#include "platform/platform_common.h"

namespace {
long fault_countdown = 0;
PfFault fault_kind = pf_fault_any;
long fault_counted = 0;
long reads_done = 0;
long crash_at = 0;
long writes_done = 0;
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

bool pf_crashed() { return crash_at > 0 && writes_done >= crash_at; }

void pf_count_read() { ++reads_done; }

long pf_reads_done() { return reads_done; }

// Arm the seam: the n-th operation of `kind` from now fails.
void pf_fault_after(long n, PfFault kind) {
    fault_countdown = n;
    fault_kind = kind;
    fault_counted = 0;
}

// Operations counted since the seam was last armed.
long pf_fault_ops() { return fault_counted; }

// Count one operation; true when it is the one chosen to fail.
bool pf_fault_hit(PfFault kind) {
    ++fault_counted;
    if (fault_countdown <= 0) return false;
    if (fault_kind != pf_fault_any && fault_kind != kind &&
        !(fault_kind == pf_fault_short_write && kind == pf_fault_write))
        return false;
    return --fault_countdown == 0;
}
