// Shared by the two platform files: the fault-injection counter.
#pragma once
#include "platform/platform.h"

#include <cstdio>

// A host file: a C stream opened without text translation.
struct PlatformFile {
    FILE* stream;
};

// Count one file operation of `kind`; true when this one is to fail.
bool pf_fault_hit(PfFault kind);
// Count one write; true when the crash seam makes it vanish.
bool pf_crash_swallows();
// True once the crash seam's point has been passed: nothing reaches a file.
bool pf_crashed();
// Count one read.
void pf_count_read();
