// The host's progress callback slot.
#pragma once
#include <cstdint>
#include "plugin/host_records.h"

// The one slot holds a narrow or a wide callback (the last one set; setting
// one form clears the other), never both.
extern ProcessDataCallback g_process_data;
extern ProcessDataCallbackW g_process_data_w;

// True when a progress callback is set.
inline bool progress_enabled() { return g_process_data != nullptr || g_process_data_w != nullptr; }
// Report a host name (UTF-8) and `size` to the host in the callback's own
// form; false when the host asked to stop. Without a callback it reports
// nothing and returns true.
bool progress_report(const char* name, int32_t size);
// The same for a name inside the image (Atari bytes, backslashes), given to
// the host as its listing shows the name.
bool progress_report_inside(const char* inside_name, int32_t size);
