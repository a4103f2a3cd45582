// Shared by the two platform files: the fault-injection counter.
#pragma once
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

// A host file: a C stream opened without text translation.
struct PlatformFile {
    FILE* stream;
    // the flush running beside the calls (Linux), or null
    void* background;
};

// A host file for an open stream, or null (the stream closed) when there is
// no memory for it.
inline PlatformFile* pf_adopt_stream(FILE* s) {
    auto* f = static_cast<PlatformFile*>(std::malloc(sizeof(PlatformFile)));
    if (!f) {
        std::fclose(s);
        return nullptr;
    }
    f->stream = s;
    f->background = nullptr;
    return f;
}
// Count one file operation of `kind`; true when this one is to fail.
bool pf_fault_hit(PfFault kind);
// True when a write the seam fails writes nothing at all (pf_fault_from).
bool pf_fault_writes_nothing();
// Count one write; true when the crash seam makes it vanish.
bool pf_crash_swallows();
// True once the crash seam's point has been passed: nothing reaches a file.
bool pf_crashed();
// The power-loss seam: true when it takes the positional write (it waits
// for the next flush); pf_power_sync at each flush, which is true when the
// flush is to go on to the disk; pf_power_close before a file is closed.
bool pf_power_takes(PlatformFile* f, const void* src, size_t n, int64_t offset);
bool pf_power_sync(PlatformFile* f);
// True while the power-loss seam holds writes back.
bool pf_power_active();
// Wait until no flush of `f` runs in the background; false when one that ran
// since the last wait failed.
bool pf_background_settle(PlatformFile* f);
void pf_power_close(PlatformFile* f);
// A positional write with no seam in the way; the count written.
size_t pf_write_at_raw(PlatformFile* f, const void* src, size_t n, int64_t offset);
// Count one read.
void pf_count_read();

#if defined(_WIN32)
#include <string>
// A UTF-8 path as the system's wide text.
std::wstring pf_wide_path(const char* path);
#endif
