// The host's progress callback slot.
#include "plugin/progress.h"

#include <cstring>

ProcessDataCallback g_process_data = nullptr;

// Report a name and size; false when the host answered 0 (stop).
bool progress_report(const char* name, int32_t size) {
    if (!g_process_data) return true;
    char copy[264];
    std::strncpy(copy, name ? name : "", sizeof copy - 1);
    copy[sizeof copy - 1] = 0;
    return g_process_data(copy, size) != 0;
}
