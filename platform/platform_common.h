// Shared by the platform files: the host file record, the positional write
// below the seams, and the seams' hooks.
#pragma once
#include "platform/fault.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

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
// Wait until no flush of `f` runs in the background; false when one that ran
// since the last wait failed.
bool pf_background_settle(PlatformFile* f);
// A positional write with no seam in the way; the count written.
size_t pf_write_at_raw(PlatformFile* f, const void* src, size_t n, int64_t offset);
// Write what the power-loss seam lets through now.
inline void pf_write_held(const std::vector<PfHeldWrite>& writes) {
    for (const PfHeldWrite& w : writes) pf_write_at_raw(w.file, w.bytes.data(), w.bytes.size(), w.offset);
}

// The part of a flush both systems share: the seams (a crash, held writes,
// a failure made on purpose) and the stream's own buffer. 1 when the
// system's flush is to follow, 0 when a seam ends the flush as done, -1 when
// it failed.
inline int pf_sync_begin(PlatformFile* f) {
    if (pf_crashed()) return 0;
    std::vector<PfHeldWrite> held;
    const bool goes_on = pf_power_sync(f, &held);
    pf_write_held(held);
    if (!goes_on) return 0;
    if (pf_fault_hit(pf_fault_sync)) return -1;
    return std::fflush(f->stream) == 0 ? 1 : -1;
}

#if defined(_WIN32)
#include <string>
// A UTF-8 path as the system's wide text.
std::wstring pf_wide_path(const char* path);
#endif
