// Result codes, item formatting, JSON and the progress bar.
#include "host/output.h"

#include <cstring>
#include <ctime>

#include "host/host_os.h"
#include "host/names.h"

Progress g_progress;

// The host's reading of every result code.
const char* result_meaning(int32_t code) {
    switch (code) {
        case host_ok: return "success";
        case host_end_archive: return "no more entries";
        case host_no_memory: return "out of memory";
        case host_bad_data: return "bad data";
        case host_bad_archive: return "bad archive";
        case host_unknown_format: return "format not recognised";
        case host_cannot_open: return "cannot open";
        case host_cannot_create: return "cannot create";
        case host_cannot_close: return "cannot close";
        case host_read_error: return "read error";
        case host_write_error: return "write error";
        case host_small_buffer: return "the host's record cannot hold the path";
        case host_no_files: return "no files";
        case host_too_many_files: return "too many files";
        case host_not_supported: return "not supported";
        default: return "unknown result code";
    }
}

// Code and meaning in one text.
std::string result_text(int32_t code) { return std::to_string(code) + " " + result_meaning(code); }

// The cause first, the code and its meaning after it.
std::string failure_text(const std::string& cause, int32_t code) {
    return cause.empty() ? result_text(code) : cause + " (" + result_text(code) + ")";
}

// Folder bit of this build's attribute values.
bool item_attributes_folder(uint32_t attributes) {
#if defined(_WIN32)
    return (attributes & 0x10) != 0;
#else
    return (attributes & 0170000) == 0040000;
#endif
}

// The placeholder of an empty volume: "EMPTY" or "C/EMPTY" .. "L/EMPTY", no size, no time.
bool item_is_placeholder(const HostItem& item) {
    if (item.folder || item.size != 0 || item.time != 0) return false;
    if (item.path == "EMPTY") return true;
    return item.path.size() == 7 && item.path[0] >= 'C' && item.path[0] <= 'P' && item.path[1] == name_sep &&
           item.path.compare(2, 5, "EMPTY") == 0;
}

// Copy the reported fields into an item (one of the listing before, whose
// strings keep their room).
void item_from_header(const PluginHeader& header, HostItem* item) {
    item->path = header.path;
    item->size = header.size;
    item->attributes = header.attributes;
    item->time = header.time;
    item->folder =
        item_attributes_folder(item->attributes) || (!item->path.empty() && name_is_sep(item->path.back()));
    item->fat_attributes = -1;
    item->short_name.clear();
    item->short_path.clear();
    item->has_short_name = false;
}

#if defined(_WIN32)
// A FAT stamp: date in the high word, time in the low word.
ItemTime item_time(uint32_t time) {
    ItemTime t;
    uint32_t date = time >> 16, clock = time & 0xFFFF;
    t.year = 1980 + int(date >> 9);
    t.month = int((date >> 5) & 0x0F);
    t.day = int(date & 0x1F);
    t.hour = int(clock >> 11);
    t.minute = int((clock >> 5) & 0x3F);
    t.second = int(clock & 0x1F) * 2;
    t.valid = t.month >= 1 && t.month <= 12 && t.day >= 1;
    return t;
}

// The FAT stamp read as local time.
bool item_unix_time(uint32_t time, int64_t* out) {
    ItemTime t = item_time(time);
    if (!t.valid) return false;
    struct tm fields {};
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    fields.tm_isdst = -1;
    time_t v = mktime(&fields);
    if (v == time_t(-1)) return false;
    *out = int64_t(v);
    return true;
}
#else
// Unix time (unsigned, so stamps past 2038 stay right) in local calendar fields; 0 is none.
ItemTime item_time(uint32_t time) {
    ItemTime t;
    if (time == 0) return t;
    time_t v = time_t(time);
    struct tm fields {};
    if (!localtime_r(&v, &fields)) return t;
    t.year = fields.tm_year + 1900;
    t.month = fields.tm_mon + 1;
    t.day = fields.tm_mday;
    t.hour = fields.tm_hour;
    t.minute = fields.tm_min;
    t.second = fields.tm_sec;
    t.valid = true;
    return t;
}

// The reported value is already seconds since 1970.
bool item_unix_time(uint32_t time, int64_t* out) {
    if (time == 0) return false;
    *out = int64_t(time);
    return true;
}
#endif

namespace {

// Write `value` as `width` decimal digits at `out`.
void put_digits(char* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

// Date and time columns, converted once and written digit by digit: a
// listing writes one per item.
std::string item_stamp_text(uint32_t time) {
    ItemTime t = item_time(time);
    if (!t.valid || t.year < 0 || t.year > 9999) return "0000-00-00 00:00:00";
    char buf[] = "0000-00-00 00:00:00";
    put_digits(buf, t.year, 4);
    put_digits(buf + 5, t.month, 2);
    put_digits(buf + 8, t.day, 2);
    put_digits(buf + 11, t.hour, 2);
    put_digits(buf + 14, t.minute, 2);
    put_digits(buf + 17, t.second, 2);
    return buf;
}

// Attribute column.
std::string item_attribute_text(uint32_t a) {
#if defined(_WIN32)
    std::string s = ".....";
    if (a & 0x10) s[0] = 'D';
    if (a & 0x01) s[1] = 'R';
    if (a & 0x02) s[2] = 'H';
    if (a & 0x04) s[3] = 'S';
    if (a & 0x20) s[4] = 'A';
    return s;
#else
    std::string s = item_attributes_folder(a) ? "d" : "-";
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (a & (0400u >> i)) ? letters[i] : '-';
    return s;
#endif
}

// Length of the UTF-8 sequence that starts at text[i], or 0 when none does.
size_t utf8_sequence(const std::string& text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (n == 0 || i + n > text.size() || (n == 3 && c > 0xEF)) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// JSON string literal with every needed escape. A name in UTF-8 (the Linux
// plug-in's) passes as it is; any other byte above 0x7F (the ANSI code page
// of the Windows builds, whose upper half is mostly Latin-1) is escaped as
// the code point of that value.
std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        char buf[8];
        if (const size_t n = c >= 0x80 ? utf8_sequence(text, i) : 0) {
            out.append(text, i, n);
            i += n - 1;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

namespace {

// The flags of a FAT attribute byte.
ItemFlags fat_flags(uint32_t a) {
    ItemFlags f;
    f.read_only = (a & 0x01) != 0;
    f.hidden = (a & 0x02) != 0;
    f.system = (a & 0x04) != 0;
    f.folder = (a & 0x10) != 0;
    f.archive = (a & 0x20) != 0;
    return f;
}

}  // namespace

// FAT bits on Windows builds; on Linux the mode's type and owner write bit.
ItemFlags item_flags(const HostItem& item) {
    if (item.fat_attributes >= 0) return fat_flags(uint32_t(item.fat_attributes));
#if defined(_WIN32)
    return fat_flags(item.attributes);
#else
    ItemFlags f;
    f.folder = item_attributes_folder(item.attributes);
    f.read_only = (item.attributes & 0200) == 0;
    return f;
#endif
}

// The plug-in never lists a '/' inside a name on Windows nor a '\' on Linux,
// so turning the separator into '/' loses nothing.
std::string item_portable_path(const std::string& listed) {
    std::string out = listed;
    for (char& c : out)
        if (c == name_sep) c = '/';
    return out;
}

// Local calendar time without a zone, as the image keeps it.
std::string item_iso_time(uint32_t time) {
    ItemTime t = item_time(time);
    if (!t.valid) return {};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

// {"path": ..., "folder": ..., "size": ..., "attributes": ..., "date": ..., "time": ...}
std::string json_item(const HostItem& item) {
    const std::string stamp = item_stamp_text(item.time);
    return "{\"path\": " + json_quote(item.path) + ", \"short_name\": " + json_quote(item.short_name) +
           ", \"folder\": " + (item.folder ? "true" : "false") +
           ", \"size\": " + std::to_string(item.size) + ", \"attributes\": " + std::to_string(item.attributes) +
           ", \"date\": " + json_quote(stamp.substr(0, 10)) + ", \"time\": " + json_quote(stamp.substr(11)) + "}";
}

// {"path": ..., "size": ..., "attributes": {...}, "time": ... or null}: the same on every build.
std::string json_item_portable(const HostItem& item) {
    ItemFlags f = item_flags(item);
    f.folder = f.folder || item.folder;
    auto flag = [](const char* name, bool on) { return std::string("\"") + name + "\": " + (on ? "true" : "false"); };
    std::string when = item_iso_time(item.time);
    return "{\"path\": " + json_quote(item_portable_path(item.path)) +
           ", \"short_name\": " + json_quote(item.short_name) + ", \"size\": " + std::to_string(item.size) +
           ", \"attributes\": {" + flag("read_only", f.read_only) + ", " + flag("hidden", f.hidden) + ", " +
           flag("system", f.system) + ", " + flag("folder", f.folder) + ", " + flag("archive", f.archive) +
           "}, \"time\": " + (when.empty() ? std::string("null") : json_quote(when)) + "}";
}

// Width of the drawn line; stays inside an 80-column terminal.
constexpr size_t progress_width = 79;

// Draw the bar, the percentage and the last name on one line.
static void progress_draw() {
    Progress& p = g_progress;
    if (!p.out) return;
    uint64_t done = p.by_reports ? p.reports : p.done;
    unsigned percent = p.total ? unsigned(done >= p.total ? 100 : done * 100 / p.total) : 100;
    char bar[24];
    unsigned filled = percent / 5;
    for (unsigned i = 0; i < 20; ++i) bar[i] = i < filled ? '#' : '.';
    bar[20] = 0;
    char head[64];
    std::snprintf(head, sizeof head, "[%s] %3u%% ", bar, percent);
    std::string line = head + p.last;
    if (line.size() > progress_width) line = line.substr(0, progress_width - 3) + "...";
    line.resize(progress_width, ' ');
    std::fprintf(p.out, "\r%s", line.c_str());
    std::fflush(p.out);
}

// Choose the terminal (stderr first) and reset the counters.
void progress_begin(bool wanted, uint64_t total, bool by_reports) {
    g_progress = Progress{};
    g_progress.total = total;
    g_progress.by_reports = by_reports;
    if (wanted) {
        if (os_is_terminal(2)) g_progress.out = stderr;
        else if (os_is_terminal(1)) g_progress.out = stdout;
    }
    os_catch_interrupt();
    progress_draw();
}

// Wipe the bar so that the next output starts on a clean line.
void progress_end() {
    if (!g_progress.out) return;
    std::fprintf(g_progress.out, "\r%s\r", std::string(progress_width, ' ').c_str());
    std::fflush(g_progress.out);
    g_progress.out = nullptr;
}

// Set after progress_begin, which resets the display.
void progress_name_lines(const char* prefix) {
    g_progress.verbose = true;
    g_progress.verbose_prefix = prefix;
}

// Wipe the bar, print, redraw.
void report_line(const std::string& text) {
    if (g_progress.out) {
        std::fprintf(g_progress.out, "\r%s\r", std::string(progress_width, ' ').c_str());
        std::fflush(g_progress.out);
    }
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    progress_draw();
}

// Count the report, redraw, and ask the plug-in to stop after Ctrl-C.
int32_t progress_callback(const std::string& name, int32_t size) {
    Progress& p = g_progress;
    p.reports += 1;
    if (size > 0) p.done += uint64_t(size);
    // a file's data is reported in pieces, each under the file's name
    const std::string& now = name;
    p.last_bytes = (now == p.last ? p.last_bytes : 0) + uint64_t(size > 0 ? size : 0);
    p.last = now;
    // A folder's removal is reported as its mask ("*.*"), which names nothing; the caller names folders.
    if (p.verbose && p.last.find('*') == std::string::npos) {
        if (p.held) p.held->push_back(p.verbose_prefix + p.last);
        else report_line(p.verbose_prefix + p.last);
    }
    progress_draw();
    return os_interrupted() ? 0 : 1;
}

// Error line on stderr, after wiping the bar when it is drawn there.
void report_error(const std::string& text) {
    if (g_progress.out) {
        std::fprintf(g_progress.out, "\r%s\r", std::string(progress_width, ' ').c_str());
        std::fflush(g_progress.out);
    }
    std::fprintf(stderr, "tarnwick: %s\n", text.c_str());
    progress_draw();
}
