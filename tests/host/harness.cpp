// Loading the library and the helpers of harness.h.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <sys/stat.h>
#include <sys/types.h>

namespace fs = std::filesystem;

namespace {
PluginApi loaded;
std::string loaded_path;
std::string scratch_root = "host-scratch";
}  // namespace

ProgressLog g_progress_log;

// The library loaded by main.
const PluginApi& api() { return loaded; }
const std::string& plugin_path() { return loaded_path; }

// Load the library for the whole run; false with a message when it does not load.
bool harness_load(const std::string& path, const std::string& scratch, std::string* error) {
    loaded_path = path;
    if (!scratch.empty()) scratch_root = scratch;
    return plugin_load(path.c_str(), &loaded, error);
}

namespace {

// The folder of the test that runs: scratch/<suite>.<test> ("outside" when none does).
fs::path scratch_folder() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside";
    for (char& c : test)
        if (c == '/') c = '_';
    return fs::path(scratch_root) / test;
}

// Empties each test's folder before it runs, on the thread that runs the
// tests, so that scratch_path holds no state and any thread may call it.
class ScratchEmptier : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::error_code ec;
        fs::remove_all(scratch_folder(), ec);
    }
};

}  // namespace

void harness_empty_scratch_per_test() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchEmptier);
}

// scratch/<suite>.<test>/<name>, the folder made when missing.
std::string scratch_path(const std::string& name) {
    const fs::path dir = scratch_folder();
    std::error_code ec;
    fs::create_directories(dir, ec);
    return (dir / name).string();
}

// Whole-file write.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Whole-file read; empty when missing.
std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// True when the path names anything.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

// Counting bytes from a seed.
std::vector<uint8_t> pattern_bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(seed + i * 7 + (i >> 8));
    return out;
}

// Backslashes to '/' on the Linux build.
std::string host_form(const std::string& backslashed) {
    std::string s = backslashed;
#if !defined(_WIN32)
    for (char& c : s)
        if (c == '\\') c = '/';
#endif
    return s;
}

// Zero-separated names and the closing empty name.
std::vector<char> name_list(std::initializer_list<std::string> names) {
    std::vector<char> out;
    for (const std::string& n : names) {
        std::string h = host_form(n);
        out.insert(out.end(), h.begin(), h.end());
        out.push_back(0);
    }
    out.push_back(0);
    if (out.size() == 1) out.push_back(0);
    return out;
}

// Writable copy with its terminator.
std::vector<char> text(const std::string& s) {
    std::vector<char> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

// OpenArchive with a record that holds only the name and the mode.
Opened open_image(const std::string& path, int32_t mode) {
    std::vector<char> name = text(path);
    OpenArchiveData record{};
    record.archive_name = name.data();
    record.open_mode = mode;
    record.open_result = -1;
    Opened o;
    o.handle = api().OpenArchive(&record);
    o.open_result = record.open_result;
    return o;
}

// Open, read every header (skipping each item), close.
std::vector<Listed> list_image(const std::string& path, int32_t* open_result, int32_t* end) {
    std::vector<Listed> items;
    Opened o = open_image(path);
    if (open_result) *open_result = o.open_result;
    if (!o.handle) return items;
    int32_t rc;
    for (;;) {
        HeaderData h{};
        rc = api().ReadHeader(o.handle, &h);
        if (rc != 0) break;
        Listed l;
        l.path = h.file_name;
        l.size = uint32_t(h.unpacked_size);
        l.attributes = uint32_t(h.file_attributes);
        l.time = uint32_t(h.file_time);
        if (api().Attributes) l.fat_attributes = api().Attributes(o.handle);
        items.push_back(l);
        api().ProcessFile(o.handle, 0, nullptr, nullptr);
    }
    if (end) *end = rc;
    api().CloseArchive(o.handle);
    return items;
}

// PackFiles with writable copies of every argument.
int32_t pack_files(const std::string& image, const char* target, const std::string& source,
                   std::initializer_list<std::string> names, int32_t flags) {
    std::vector<char> i = text(image), s = text(source), list = name_list(names);
    std::vector<char> t = text(target ? host_form(target) : "");
    return api().PackFiles(i.data(), target ? t.data() : nullptr, s.data(), list.data(), flags);
}

// DeleteFiles with writable copies.
int32_t delete_files(const std::string& image, std::initializer_list<std::string> names) {
    std::vector<char> i = text(image), list = name_list(names);
    return api().DeleteFiles(i.data(), list.data());
}

// Record the call and answer as told.
int32_t WCX_API progress_recorder(char* name, int32_t size) {
    g_progress_log.calls.emplace_back(name ? name : "(null)", size);
    if (g_progress_log.stop_at && g_progress_log.calls.size() >= g_progress_log.stop_at) return 0;
    return g_progress_log.answer;
}

// Start recording with a clean log.
void progress_record(int32_t answer) {
    g_progress_log = ProgressLog{};
    g_progress_log.answer = answer;
    api().SetProcessDataProc(nullptr, progress_recorder);
}

// No callback.
void progress_off() { api().SetProcessDataProc(nullptr, nullptr); }

// FAT bits, or the Linux build's mode bits.
uint32_t host_attributes(uint8_t fat) {
#if defined(_WIN32)
    return fat;
#else
    uint32_t mode = (fat & 0x10) ? 040755 : 0100644;
    return (fat & 0x01) ? (mode & ~0222u) : mode;
#endif
}

// Local date and time fields of the stamp as seconds since 1970.
int64_t local_seconds(uint32_t stamp) {
    struct tm t {};
    t.tm_year = int(stamp >> 25) + 80;
    t.tm_mon = int((stamp >> 21) & 0x0F) - 1;
    t.tm_mday = int((stamp >> 16) & 0x1F);
    t.tm_hour = int((stamp >> 11) & 0x1F);
    t.tm_min = int((stamp >> 5) & 0x3F);
    t.tm_sec = int(stamp & 0x1F) * 2;
    t.tm_isdst = -1;
#if defined(_WIN32)
    return int64_t(_mktime64(&t));
#else
    return int64_t(mktime(&t));
#endif
}

// The stamp, or its local seconds on Linux.
uint32_t host_time(uint32_t stamp) {
#if defined(_WIN32)
    return stamp;
#else
    return uint32_t(local_seconds(stamp));
#endif
}

// The file system's modification time.
int64_t file_mtime(const std::string& path) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0) return -1;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
#endif
    return int64_t(st.st_mtime);
}

// TZ=UTC for this process (the library shares its C runtime).
void harness_fix_time_zone() {
#if defined(_WIN32)
    _putenv("TZ=UTC");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
}

// Open, read every record (prefilled), close.
std::vector<HeaderData> list_headers(const std::string& path) {
    std::vector<HeaderData> out;
    Opened o = open_image(path);
    if (!o.handle) return out;
    for (;;) {
        HeaderData h;
        std::memset(&h, 0x5A, sizeof h);
        if (api().ReadHeader(o.handle, &h) != 0) break;
        out.push_back(h);
        api().ProcessFile(o.handle, 0, nullptr, nullptr);
    }
    api().CloseArchive(o.handle);
    return out;
}
