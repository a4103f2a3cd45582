// Times the plug-in's exports in one process: CanYouHandleThisFile on an
// image, and a file manager's listing of it (OpenArchive, ReadHeader -- or
// ReadHeaderExW, which Double Commander and Total Commander call where a
// plug-in has it -- and a skipping ProcessFile per item, CloseArchive).
// Prints the medians, of wall-clock time and of the thread's processor time
// (which other loads on the machine disturb less).
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/host_records.h"

namespace {

typedef void* (*OpenArchiveFn)(OpenArchiveData* record);
typedef int32_t (*ReadHeaderFn)(void* handle, HeaderData* header);
typedef int32_t (*ReadHeaderExWFn)(void* handle, HeaderDataExW* header);
typedef int32_t (*ProcessFileFn)(void* handle, int32_t operation, char* dest_folder, char* dest_name);
typedef int32_t (*CloseArchiveFn)(void* handle);
typedef int32_t (*CanYouHandleThisFileFn)(char* name);

// The exports this timer calls.
struct Exports {
    OpenArchiveFn open_archive = nullptr;
    ReadHeaderFn read_header = nullptr;
    ReadHeaderExWFn read_header_ex_w = nullptr;
    ProcessFileFn process_file = nullptr;
    CloseArchiveFn close_archive = nullptr;
    CanYouHandleThisFileFn can_handle = nullptr;
};

// Load the library and resolve the exports; false with a message on failure.
bool exports_load(const char* path, Exports* ex) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return false;
    }
    ex->open_archive = reinterpret_cast<OpenArchiveFn>(dlsym(lib, "OpenArchive"));
    ex->read_header = reinterpret_cast<ReadHeaderFn>(dlsym(lib, "ReadHeader"));
    ex->read_header_ex_w = reinterpret_cast<ReadHeaderExWFn>(dlsym(lib, "ReadHeaderExW"));
    ex->process_file = reinterpret_cast<ProcessFileFn>(dlsym(lib, "ProcessFile"));
    ex->close_archive = reinterpret_cast<CloseArchiveFn>(dlsym(lib, "CloseArchive"));
    ex->can_handle = reinterpret_cast<CanYouHandleThisFileFn>(dlsym(lib, "CanYouHandleThisFile"));
    if (!ex->open_archive || !ex->read_header || !ex->process_file || !ex->close_archive || !ex->can_handle) {
        std::fprintf(stderr, "%s lacks an export\n", path);
        return false;
    }
    return true;
}

// Seconds since an arbitrary start.
double now_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Processor seconds this thread has used, in the system and out of it.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// List the image as a file manager does, with the narrow or the wide header;
// the item count, or -1 on failure.
long listing_run(const Exports& ex, std::string* image, bool wide) {
    OpenArchiveData rec{};
    rec.archive_name = image->data();
    rec.open_mode = 0;
    void* h = ex.open_archive(&rec);
    if (!h) return -1;
    long items = 0;
    static HeaderData hd;
    static HeaderDataExW hdw;
    int32_t rc;
    while ((rc = wide ? ex.read_header_ex_w(h, &hdw) : ex.read_header(h, &hd)) == host_ok) {
        ++items;
        if (ex.process_file(h, op_skip, nullptr, nullptr) != host_ok) {
            items = -1;
            break;
        }
    }
    ex.close_archive(h);
    return rc == host_end_archive || items < 0 ? items : -1;
}

// The median of a list of timings.
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// Usage: tarnwick_handle_timer PLUGIN IMAGE [REPS [ReadHeader|ReadHeaderExW]]
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PLUGIN IMAGE [REPS [ReadHeader|ReadHeaderExW]]\n", argv[0]);
        return 2;
    }
    Exports ex;
    if (!exports_load(argv[1], &ex)) return 1;
    std::string image = argv[2];
    int reps = argc > 3 ? std::atoi(argv[3]) : 7;
    const bool wide = argc > 4 && std::string(argv[4]) == "ReadHeaderExW";
    if (wide && !ex.read_header_ex_w) {
        std::fprintf(stderr, "%s lacks ReadHeaderExW\n", argv[1]);
        return 1;
    }
    std::vector<double> handle_times, list_times, list_cpu_times;
    int32_t answer = 0;
    long items = 0;
    for (int i = 0; i <= reps; ++i) {
        double t0 = now_seconds();
        answer = ex.can_handle(image.data());
        double t1 = now_seconds();
        const double c1 = thread_cpu_seconds();
        items = listing_run(ex, &image, wide);
        const double c2 = thread_cpu_seconds();
        double t2 = now_seconds();
        if (items < 0) {
            std::fprintf(stderr, "listing %s failed\n", image.c_str());
            return 1;
        }
        if (i == 0) continue;  // warm-up round
        handle_times.push_back(t1 - t0);
        list_times.push_back(t2 - t1);
        list_cpu_times.push_back(c2 - c1);
    }
    std::printf("can_handle_answer %d\n", answer);
    std::printf("can_handle_seconds %.9f\n", median_of(handle_times));
    std::printf("listing_seconds %.9f\n", median_of(list_times));
    std::printf("listing_cpu_seconds %.9f\n", median_of(list_cpu_times));
    std::printf("listing_items %ld\n", items);
    return 0;
}
