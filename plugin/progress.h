// The host's progress callback slot.
#pragma once
#include <cstdint>
#include "plugin/host_records.h"

extern ProcessDataCallback g_process_data;

// True when a progress callback is set.
inline bool progress_enabled() { return g_process_data != nullptr; }
// Report `name` and `size` to the host; false when the host asked to stop.
// Without a callback it reports nothing and returns true.
bool progress_report(const char* name, int32_t size);
