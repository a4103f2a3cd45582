// The host's progress callback slot.
#include "plugin/progress.h"

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "plugin/host_names.h"

ProcessDataCallback g_process_data = nullptr;
ProcessDataCallbackW g_process_data_w = nullptr;

namespace {

// The callbacks get a writable copy, bounded as the host's paths are.
constexpr size_t report_chars = 264;

bool report_narrow(const std::string& text, int32_t size) {
    char copy[report_chars];
    std::strncpy(copy, text.c_str(), sizeof copy - 1);
    copy[sizeof copy - 1] = 0;
    return g_process_data(copy, size) != 0;
}

bool report_wide(const std::u16string& text, int32_t size) {
    wcx_char copy[report_chars];
    host_copy_wide(copy, report_chars, text);
    return g_process_data_w(copy, size) != 0;
}

}  // namespace

bool progress_report(const char* name, int32_t size) {
    const std::string utf8 = name ? name : "";
    if (g_process_data_w) return report_wide(pf_utf8_to_utf16(utf8), size);
    if (g_process_data) return report_narrow(pf_utf8_to_narrow(utf8, nullptr), size);
    return true;
}

bool progress_report_inside(const char* inside_name, int32_t size) {
    if (g_process_data_w) return report_wide(host_name_from_image_wide(inside_name), size);
    if (!g_process_data) return true;
    char shown[report_chars];
    host_name_from_image(shown, sizeof shown, inside_name);
    return g_process_data(shown, size) != 0;
}
