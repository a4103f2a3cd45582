// Host conventions at the export boundary. The Windows builds pass names,
// times and attributes as the packer interface defines them; the Linux build
// follows Double Commander's Linux conventions: '/' separators, Unix times
// and Unix mode bits.
#include "plugin/host_names.h"

#include <cstring>
#include <ctime>

#include "fat/dir_entry.h"
#include "fat/time_stamp.h"
#include "platform/platform.h"

// Convert the host's separators into backslashes.
std::string host_name_to_image(const char* name) {
    std::string out(name ? name : "");
    if (pf_unix_names)
        for (char& c : out)
            if (c == '/') c = '\\';
    return out;
}

// Convert every name of a double-zero-terminated list.
std::string host_list_to_image(const char* list) {
    std::string out;
    if (!list) return std::string(2, '\0');
    const char* p = list;
    while (*p) {
        size_t n = std::strlen(p);
        out += host_name_to_image(p);
        out.push_back('\0');
        p += n + 1;
    }
    out.push_back('\0');
    return out;
}

// An inside name in the host's form, bounded to cap bytes.
void host_name_from_image(char* dst, size_t cap, const char* name) {
    size_t i = 0;
    for (; name[i] && i + 1 < cap; ++i) dst[i] = (pf_unix_names && name[i] == '\\') ? '/' : name[i];
    dst[i] = 0;
}

namespace {
// The last stamp converted and its result: items of one image share stamps,
// and each local-time conversion costs the C library a look at the zone file.
uint32_t last_stamp = 0;
int64_t last_unix = -1;
}  // namespace

// Seconds since 1970 for a FAT date and time read as local time.
int64_t host_unix_from_stamp(uint32_t stamp) {
    if (stamp == last_stamp && last_unix != -1) return last_unix;
    StampFields f{};
    if (!stamp_unpack(stamp, &f)) return -1;
    struct tm t {};
    t.tm_sec = f.second;
    t.tm_min = f.minute;
    t.tm_hour = f.hour;
    t.tm_mday = f.day;
    t.tm_mon = f.month - 1;
    t.tm_year = f.year - 1900;
    int64_t unix_time = pf_make_local_time(&t);
    last_stamp = stamp;
    last_unix = unix_time;
    return unix_time;
}

// The header's time field.
int32_t host_time_from_stamp(uint32_t stamp) {
    if (!pf_unix_names) return int32_t(stamp);
    if (stamp == 0) return 0;
    int64_t t = host_unix_from_stamp(stamp);
    return t < 0 ? 0 : int32_t(t);
}

// The header's attribute field.
int32_t host_attributes_from_fat(uint8_t attributes) {
    if (!pf_unix_names) return attributes;
    int32_t mode = (attributes & attr_folder) ? 040755 : 0100644;
    if (attributes & attr_read_only) mode &= ~0222;
    return mode;
}
