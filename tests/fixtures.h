// What every native test suite needs: a scratch folder, whole-file reads and
// writes, deterministic bytes, and running the independent tools (mtools,
// dosfstools, hmsa, ...) as a shell would.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// A scratch folder removed with everything in it when the test ends.
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/tarnwick-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "/tmp";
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

// Run a shell command with mtools' geometry check off; its exit status (-1
// when it could not be run or was killed). What it prints on standard output
// goes to *out when given, else nowhere; standard error goes nowhere unless
// the command sends it along itself (2>&1).
inline int run(const std::string& command, std::string* out = nullptr) {
    const std::string full = "export MTOOLS_SKIP_CHECK=1; ( " + command + "\n) 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return -1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        if (out) out->append(chunk, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a shell command printed on standard output.
inline std::string run_out(const std::string& command) {
    std::string out;
    run(command, &out);
    return out;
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
    std::string findings;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find("stored in boot sector is not valid") != std::string::npos ||
            line.find("Auto-removing label") != std::string::npos || line == "Leaving filesystem unchanged." ||
            line.rfind(target + ":", 0) == 0)
            continue;
        findings += line + "\n";
    }
    return findings;
}

}  // namespace fixtures
