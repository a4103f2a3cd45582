// The host's progress callback slot.
#include "plugin/progress.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugin/host_names.h"

ProcessDataCallback g_process_data = nullptr;
ProcessDataCallbackW g_process_data_w = nullptr;

namespace {

// The callbacks get a writable copy of the whole name: host paths and inside
// names are bounded before they get here.
bool report_narrow(const std::string& text, int32_t size) {
    std::vector<char> copy(text.c_str(), text.c_str() + text.size() + 1);
    return g_process_data(copy.data(), size) != 0;
}

bool report_wide(const std::u16string& text, int32_t size) {
    std::vector<wcx_char> copy(text.c_str(), text.c_str() + text.size() + 1);
    return g_process_data_w(copy.data(), size) != 0;
}

// Room for an inside name in the host's narrow form.
constexpr size_t inside_report_bytes = 1024;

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
    char shown[inside_report_bytes];
    host_name_from_image(shown, sizeof shown, inside_name);
    return g_process_data(shown, size) != 0;
}
