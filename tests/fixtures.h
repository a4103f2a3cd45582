// What every test suite that links the product needs: a scratch folder,
// whole-file reads and writes, deterministic bytes, and running the
// independent tools (mtools, dosfstools, hmsa, ...) as a shell would.
//
// The same suites also build as Windows programs that run under Wine, with
// the current drive Z: (Wine's view of /): Unix absolute paths then work
// with the Windows file calls, and the Linux tools are started as Linux
// programs (see run below).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// A scratch folder removed with everything in it when the test ends.
struct TempDir {
    std::string path;
    TempDir() {
#if defined(_WIN32)
        // No mkdtemp: a name from the process, the clock and a counter, and
        // the next one when a folder of that name exists already.
        static unsigned counter = 0;
        path = "/tmp";
        for (unsigned attempt = 0; attempt < 1000; ++attempt) {
            const std::string name = "/tmp/tarnwick-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(GetTickCount()) + "-" + std::to_string(++counter);
            if (CreateDirectoryA(name.c_str(), nullptr)) {
                path = name;
                break;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
#else
        char pattern[] = "/tmp/tarnwick-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "/tmp";
#endif
    }
    ~TempDir() {
        std::error_code ec;
        if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Path of a file inside the folder.
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }
};

// Whole contents of a file (empty when it cannot be read).
inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replace a file by the given bytes.
inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

// A name with a number in it: `stem`, `n`, then `rest` ("F", 3, ".TXT" is
// F3.TXT). Built by appending: GCC 12 takes "literal" + std::string&& for an
// overlapping copy and warns (-Wrestrict) where optimizing.
inline std::string numbered(const char* stem, long long n, const char* rest = "") {
    std::string out = stem;
    out += std::to_string(n);
    out += rest;
    return out;
}

// Deterministic bytes of a given length, different for each seed.
inline Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

// How long one command of a test may run. A tool that hangs is stopped and
// the test fails, rather than the run waiting for ever; far above what any
// fixture's command takes on a loaded machine.
constexpr int run_limit_seconds = 300;

namespace detail {

// `script` run by its own /bin/sh under coreutils' timeout, which after
// `limit` seconds stops it and everything it started (TERM, then KILL ten
// seconds on), with nothing to read on standard input.
inline std::string bounded_script(const std::string& script, int limit) {
    std::string quoted = "'";
    for (const char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    return "timeout -k 10 " + std::to_string(limit) + " /bin/sh -c " + quoted + " </dev/null";
}

// The status timeout gives a command it stopped: 124, or 137 (KILL) when
// TERM did not end it.
inline bool stopped_by_timeout(int status) { return status == 124 || status == 137; }

// Fail the test that ran `command`, which did not end within `limit` seconds.
inline void report_hung(const std::string& command, int limit) {
    ADD_FAILURE() << "fixtures::run: the command ran longer than " << limit
                  << " s and was stopped: " << command;
}

}  // namespace detail

#if defined(_WIN32)
namespace detail {

// One argument in the form Windows programs (and Wine, for a Linux program)
// split a command line by: in double quotes, a quote escaped by a
// backslash, backslashes doubled where a quote follows them.
inline std::wstring quote_argument(const std::wstring& arg) {
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q.push_back(c);
    }
    q.append(2 * slashes, L'\\');
    q.push_back(L'"');
    return q;
}

inline std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

// Start `script` with the Linux /bin/sh, stopped after `limit` seconds, and
// wait for it; its exit status, or -1 when it could not be started or did not
// end. Wine starts a Linux program from CreateProcess but hands back no
// process handle to wait on and none of the standard handles, so the script
// itself writes its output and then its status to files, the status last and
// renamed into place, and its appearing is the end of the run. A status that
// has not appeared a while after the limit means the shell never ran.
inline int run_linux_shell(const std::string& script, std::string* out, int limit) {
    // One scratch folder for the whole test program, removed at its end.
    static const TempDir scratch;
    static std::atomic<unsigned> counter{0};
    const std::string base = scratch.file(std::to_string(++counter));
    const std::string output = base + ".out", status = base + ".status";
    const std::string full = bounded_script(script, limit) + " >'" + output + "'; echo $? >'" + status +
                             ".part'; mv -f '" + status + ".part' '" + status + "'";
    std::wstring line = L"/bin/sh -c " + quote_argument(wide(full));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    const ULONGLONG give_up = GetTickCount64() + ULONGLONG(limit + 60) * 1000;
    while (GetFileAttributesA(status.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() > give_up) {
            ADD_FAILURE() << "fixtures::run: /bin/sh gave no status within " << limit + 60 << " s: " << script;
            DeleteFileA(output.c_str());
            return -1;
        }
        Sleep(1);
    }
    std::ifstream status_file(status);
    int code = -1;
    if (!(status_file >> code)) code = -1;
    status_file.close();
    if (out) {
        std::ifstream o(output, std::ios::binary);
        out->append(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
    }
    DeleteFileA(output.c_str());
    DeleteFileA(status.c_str());
    return code;
}

}  // namespace detail
#endif

// Run a shell command with mtools' geometry check off, with nothing on
// standard input; its exit status (-1 when it could not be run or was
// killed). What it prints on standard output goes to *out when given, else
// nowhere; standard error goes nowhere unless the command sends it along
// itself (2>&1). A command still running after `limit` seconds is stopped,
// and the test fails saying so.
inline int run_within(int limit, const std::string& command, std::string* out = nullptr) {
    const std::string full = "export MTOOLS_SKIP_CHECK=1; ( " + command + "\n) 2>/dev/null";
#if defined(_WIN32)
    int code = detail::run_linux_shell(full, out, limit);
#else
    FILE* p = popen(detail::bounded_script(full, limit).c_str(), "r");
    if (!p) return -1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        if (out) out->append(chunk, n);
    const int status = pclose(p);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    if (detail::stopped_by_timeout(code)) {
        detail::report_hung(command, limit);
        code = -1;
    }
    return code;
}

// run_within the limit for every command of a test.
inline int run(const std::string& command, std::string* out = nullptr) {
    return run_within(run_limit_seconds, command, out);
}

// What a shell command printed on standard output.
inline std::string run_out(const std::string& command) {
    std::string out;
    run(command, &out);
    return out;
}

// The lines of `text` but those `drop` picks, each ending in a newline.
template <typename Drop>
std::string lines_except(const std::string& text, Drop drop) {
    std::string kept;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!drop(line)) kept += line + "\n";
    }
    return kept;
}

// What fsck.fat -n finds wrong with an image (or the partition of `sectors`
// sectors from `first_sector`), one line per finding; empty when the volume
// is clean. Its banner, its summary and the remark about the boot-sector
// label are left out: Atari boot sectors carry no label field.
inline std::string fsck_findings(const std::string& image, uint64_t first_sector = 0, uint64_t sectors = 0) {
    std::string target = image;
    if (sectors) {
        target = image + ".part";
        run("dd if='" + image + "' of='" + target + "' bs=512 skip=" + std::to_string(first_sector) +
            " count=" + std::to_string(sectors) + " 2>/dev/null");
    }
    // Partitions are checked the Atari way (16-bit entries, as their drivers
    // use them); floppies by their cluster count, which gives 12 bits.
    const std::string out = run_out(std::string("fsck.fat ") + (sectors ? "-A " : "") + "-n '" + target + "' 2>&1");
    if (sectors) std::remove(target.c_str());
    return lines_except(out, [&](const std::string& line) {
        return line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
               line.find("stored in boot sector is not valid") != std::string::npos ||
               line.find("Auto-removing label") != std::string::npos || line == "Leaving filesystem unchanged." ||
               line.rfind(target + ":", 0) == 0;
    });
}

// A kind of fsck.fat finding, known by how its line starts and a text it
// holds (empty: any).
struct FindingKind {
    const char* starts;
    const char* holds;
};
// Findings a change that stops part way may rightly leave: clusters no entry
// names, two FATs that differ (each whole), FSInfo's counts marked unknown.
constexpr FindingKind finding_lost_clusters{"Reclaimed ", "unused cluster"};
constexpr FindingKind finding_fats_differ{"FATs differ but appear to be intact.", ""};
constexpr FindingKind finding_first_fat_used{"  Using first FAT.", ""};
constexpr FindingKind finding_free_count_unknown{"Free cluster summary uninitialized", ""};

// fsck_findings but those of the kinds `allowed`.
inline std::string fsck_findings_beyond(const std::string& image, uint64_t first_sector, uint64_t sectors,
                                        std::initializer_list<FindingKind> allowed) {
    return lines_except(fsck_findings(image, first_sector, sectors), [&](const std::string& line) {
        for (const FindingKind& k : allowed)
            if (line.rfind(k.starts, 0) == 0 && line.find(k.holds) != std::string::npos) return true;
        return false;
    });
}

}  // namespace fixtures
