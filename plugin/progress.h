// The host's progress callbacks: one slot per thread. A host sets the
// callback from the thread that then makes the calls it reports on, with an
// archive's handle or -1 (PackFiles and DeleteFiles have no handle).
#pragma once
#include <cstdint>
#include "plugin/added_names.h"
#include "plugin/host_records.h"

// One slot holds a narrow or a wide callback (the last one set; setting one
// form clears the other), never both.
struct Progress {
    ProcessDataCallback narrow = nullptr;
    ProcessDataCallbackW wide = nullptr;
};

// True when a progress callback is set.
inline bool progress_enabled(const Progress& p) { return p.narrow != nullptr || p.wide != nullptr; }
// The calling thread's slot.
Progress& progress_of_thread();
// The calling thread's slot for the names its adds give (the host tool's).
AddedNames& added_names_of_thread();
// Report a host name (UTF-8) and `size` to the host in the callback's own
// form; false when the host asked to stop. Without a callback it reports
// nothing and returns true.
bool progress_report(const Progress& p, const char* name, int32_t size);
// The same for a name inside the image (Atari bytes, backslashes), given to
// the host as its listing shows the name.
bool progress_report_inside(const Progress& p, const char* inside_name, int32_t size);
