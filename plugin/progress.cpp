// The host's progress callback slots.
#include "plugin/progress.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugin/host_names.h"

namespace {

// The callbacks get a writable copy of the whole name: host paths and inside
// names are bounded before they get here.
bool report_narrow(ProcessDataCallback callback, const std::string& text, int32_t size) {
    std::vector<char> copy(text.c_str(), text.c_str() + text.size() + 1);
    return callback(copy.data(), size) != 0;
}

bool report_wide(ProcessDataCallbackW callback, const std::u16string& text, int32_t size) {
    std::vector<wcx_char> copy(text.c_str(), text.c_str() + text.size() + 1);
    return callback(copy.data(), size) != 0;
}

// Room for an inside name in the host's narrow form.
constexpr size_t inside_report_bytes = 1024;

}  // namespace

Progress& progress_of_thread() {
    thread_local Progress slot;
    return slot;
}

AddedNames& added_names_of_thread() {
    thread_local AddedNames slot;
    return slot;
}

bool progress_report(const Progress& p, const char* name, int32_t size) {
    const std::string utf8 = name ? name : "";
    if (p.wide) return report_wide(p.wide, pf_utf8_to_utf16(utf8), size);
    if (p.narrow) return report_narrow(p.narrow, pf_utf8_to_narrow(utf8, nullptr), size);
    return true;
}

bool progress_report_inside(const Progress& p, const char* inside_name, int32_t size) {
    if (p.wide) return report_wide(p.wide, host_name_from_image_wide(inside_name), size);
    if (!p.narrow) return true;
    char shown[inside_report_bytes];
    host_name_from_image(shown, sizeof shown, inside_name);
    return p.narrow(shown, size) != 0;
}
