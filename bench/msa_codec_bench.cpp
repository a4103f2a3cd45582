// Benchmark of the MSA codec against Hatari's hmsa, in the same run.
//
// Builds a set of real-looking floppy images (mkfs.fat -A in several layouts,
// filled with mcopy to different levels with text, program-like binaries,
// pictures, archives and zero-filled files), then converts every image both
// ways, alternating Tarnwick and hmsa round by round:
//
//   per process  one process per conversion that reads the file, converts it
//                and writes the other format: `hmsa FILE` against this
//                program's own `--convert FILE` (image_load and msa_encode, or
//                image_load decoding the MSA); start-up included on both sides.
//   less start-up  the same, each side less its own bare start-up (hmsa run
//                without arguments, this program run with --start-up only),
//                so that only reading, converting and writing count.
//   codec only   msa_encode / msa_decode on bytes in memory, against hmsa's
//                per-process time less its start-up, which is the best
//                hmsa's conversion can be.
//
// Prints the medians over the rounds and the ratios Tarnwick / hmsa (below 1:
// Tarnwick is faster). Nothing here is a test; no time is asserted.
//
// usage: msa_codec_bench [ROUNDS]      (default 15)
//        msa_codec_bench --convert FILE
//        msa_codec_bench --start-up
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "image/image.h"
#include "image/msa.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The image the codec works on.
Image codec_image;

struct Layout {
    uint32_t sectors, sides;
    int32_t tracks;
    int fill_percent;
};

// The benchmark disks: the common Atari layouts, filled to different levels.
const Layout layouts[] = {
    {9, 2, 80, 95},  {9, 2, 80, 40},  {9, 1, 80, 70},  {10, 2, 80, 85}, {10, 2, 82, 60},
    {11, 2, 82, 90}, {11, 2, 82, 25}, {9, 2, 82, 75},  {18, 2, 80, 80}, {18, 2, 80, 30},
};

// Whole contents of a file.
Bytes file_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replace a file by the bytes; false when it cannot be written.
bool file_write(const std::string& path, const uint8_t* bytes, size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(n));
    return bool(out);
}

// Run a program with arguments, its output discarded; its exit status.
int spawn_quiet(const std::vector<std::string>& argv, const std::string& cwd = "") {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string old_cwd = std::filesystem::current_path().string();
    if (!cwd.empty()) std::filesystem::current_path(cwd);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    if (!cwd.empty()) std::filesystem::current_path(old_cwd);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A shell command with mtools' checks relaxed; its exit status.
int shell(const std::string& command) {
    const std::string full = "export MTOOLS_SKIP_CHECK=1; " + command + " >/dev/null 2>&1";
    return std::system(full.c_str());
}

// Deterministic pseudo-random numbers for the file contents.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(s >> 33);
    }
};

// Text made of words, with line ends, as in a readme.
Bytes make_text(size_t n, Rng& r) {
    static const char* words[] = {"the", "disk", "Atari", "program", "of", "and", "GEM", "desktop", "to",
                                  "file", "sector", "a", "is", "drive", "press", "any", "key", "menu"};
    std::string t;
    while (t.size() < n) {
        t += words[r.next() % (sizeof words / sizeof *words)];
        t += (r.next() % 12 == 0) ? "\r\n" : " ";
    }
    return Bytes(t.begin(), t.begin() + std::ptrdiff_t(n));
}

// Bytes like a 68000 program: opcodes, zero words, tables, some noise.
Bytes make_program(size_t n, Rng& r) {
    static const uint16_t opcodes[] = {0x4E75, 0x4E71, 0x2F0E, 0x41F9, 0x303C, 0x6100, 0x4EB9, 0x7000, 0x0000};
    Bytes b;
    while (b.size() < n) {
        const uint32_t k = r.next() % 10;
        if (k < 6) {
            const uint16_t op = opcodes[r.next() % (sizeof opcodes / sizeof *opcodes)];
            b.push_back(uint8_t(op >> 8));
            b.push_back(uint8_t(op));
        } else if (k < 8) {
            b.push_back(uint8_t(r.next()));
        } else {
            b.insert(b.end(), r.next() % 64, uint8_t(0));
        }
    }
    b.resize(n);
    return b;
}

// A picture in the low-resolution screen format: a palette and bit planes
// with long runs (sky, ground) and busier stretches.
Bytes make_picture(Rng& r) {
    Bytes b(32034, 0);
    for (size_t i = 2; i < 34; ++i) b[i] = uint8_t(r.next());
    for (size_t i = 34; i < b.size();) {
        const size_t run = 16 + r.next() % 400;
        const uint8_t v = (r.next() % 3 == 0) ? uint8_t(r.next()) : uint8_t(0xFF * (r.next() & 1));
        for (size_t k = 0; k < run && i < b.size(); ++k, ++i) b[i] = (r.next() % 9 == 0) ? uint8_t(r.next()) : v;
    }
    return b;
}

// Bytes that do not compress, as inside an archive.
Bytes make_noise(size_t n, Rng& r) {
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(r.next() >> 7);
    return b;
}

// Fill a host folder with files for a disk of `capacity` bytes to the given level.
void make_files(const std::string& dir, size_t capacity, int fill_percent, Rng& r) {
    std::filesystem::create_directories(dir + "/AUTO");
    std::filesystem::create_directories(dir + "/GAMES/DATA");
    const size_t target = capacity * size_t(fill_percent) / 100;
    size_t used = 0;
    for (int i = 0; used < target; ++i) {
        Bytes b;
        std::string name;
        switch (i % 6) {
            case 0: b = make_text(2000 + r.next() % 30000, r); name = "DOC" + std::to_string(i) + ".TXT"; break;
            case 1: b = make_program(5000 + r.next() % 60000, r); name = "AUTO/PROG" + std::to_string(i) + ".PRG"; break;
            case 2: b = make_picture(r); name = "GAMES/DATA/PIC" + std::to_string(i) + ".PI1"; break;
            case 3: b = make_noise(3000 + r.next() % 50000, r); name = "GAMES/ARC" + std::to_string(i) + ".LZH"; break;
            case 4: b = Bytes(1000 + r.next() % 20000, 0); name = "GAMES/DATA/SAVE" + std::to_string(i) + ".DAT"; break;
            default: b = make_program(1000 + r.next() % 8000, r); name = "GAMES/G" + std::to_string(i) + ".TOS"; break;
        }
        // Leave room for the file system's own rounding.
        if (used + b.size() + 2048 > target) b.resize(target > used + 2048 ? target - used - 2048 : 0);
        if (b.empty()) break;
        file_write(dir + "/" + name, b.data(), b.size());
        used += (b.size() + 1023) / 1024 * 1024;
    }
}

// Make one benchmark floppy image at `path`; false when a tool failed.
bool make_image(const std::string& path, const std::string& files, const Layout& l) {
    const uint64_t bytes = uint64_t(l.tracks) * l.sides * l.sectors * 512;
    { std::ofstream create(path, std::ios::binary); }
    std::filesystem::resize_file(path, bytes);
    const std::string g = std::to_string(l.sides) + "/" + std::to_string(l.sectors);
    if (shell("mkfs.fat -A -g " + g + " -r 112 '" + path + "'") != 0) return false;
    return shell("mcopy -s -i '" + path + "' '" + files + "'/* ::") == 0;
}

// --convert: what hmsa does, with the system's own loader and codec.
int convert(const std::string& path) {
    if (image_load(codec_image, path.c_str()) != 0) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        return 1;
    }
    const std::string stem = path.substr(0, path.size() - (codec_image.kind == kind_msa ? 4 : 3));
    int rc = 0;
    if (codec_image.kind == kind_msa) {
        rc = file_write(stem + ".st", codec_image.buffer, size_t(codec_image.size)) ? 0 : 1;
    } else {
        const std::vector<uint8_t> msa = msa_encode(codec_image);
        rc = !msa.empty() && file_write(stem + ".msa", msa.data(), msa.size()) ? 0 : 1;
    }
    image_release(codec_image);
    return rc;
}

// Seconds since `start`.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median of a list of timings.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct BenchImage {
    std::string st_path;    // the disk, raw
    std::string msa_path;   // hmsa's MSA of it
    Bytes st, msa;
    Layout layout;
};

// One round of per-process conversions of every image with `program`; seconds.
double round_per_process(const std::vector<BenchImage>& images, const std::vector<std::string>& program,
                         const std::string& work) {
    double total = 0;
    for (const BenchImage& im : images) {
        // Fresh inputs, no outputs: hmsa refuses to overwrite.
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
        file_write(work + "/a.st", im.st.data(), im.st.size());
        file_write(work + "/b.msa", im.msa.data(), im.msa.size());
        for (const char* input : {"a.st", "b.msa"}) {
            std::vector<std::string> argv = program;
            argv.push_back(input);
            const auto start = Clock::now();
            spawn_quiet(argv, work);
            total += seconds_since(start);
        }
        // Count only conversions that wrote what they were to write.
        if (!std::filesystem::exists(work + "/a.msa") || file_read(work + "/b.st") != im.st) {
            std::fprintf(stderr, "conversion by %s failed on %s\n", program[0].c_str(), im.st_path.c_str());
            std::exit(1);
        }
    }
    return total;
}

// One round of in-memory coding of every image by Tarnwick; seconds (encode, decode).
std::pair<double, double> round_codec(const std::vector<BenchImage>& images) {
    double enc = 0, dec = 0;
    for (const BenchImage& im : images) {
        codec_image = Image{};
        codec_image.kind = kind_msa;
        codec_image.buffer = const_cast<uint8_t*>(im.st.data());
        codec_image.size = int64_t(im.st.size());
        codec_image.sectors_per_track = im.layout.sectors;
        codec_image.sides = im.layout.sides;
        codec_image.tracks = im.layout.tracks;
        auto start = Clock::now();
        const std::vector<uint8_t> msa = msa_encode(codec_image);
        enc += seconds_since(start);
        start = Clock::now();
        const std::vector<uint8_t> st = msa_decode(codec_image, msa.data(), int64_t(msa.size()));
        dec += seconds_since(start);
        if (st.size() != im.st.size() || std::memcmp(st.data(), im.st.data(), im.st.size()) != 0) {
            std::fprintf(stderr, "round trip failed on %s\n", im.st_path.c_str());
            std::exit(1);
        }
        codec_image = Image{};
    }
    return {enc, dec};
}

// One round of a program's bare start-up, once per conversion of the set; seconds.
double round_startup(const std::vector<std::string>& program, size_t conversions) {
    double total = 0;
    for (size_t i = 0; i < conversions; ++i) {
        const auto start = Clock::now();
        spawn_quiet(program);
        total += seconds_since(start);
    }
    return total;
}

// Print one comparison line.
void report(const char* what, double ours, double theirs) {
    std::printf("  %-44s Tarnwick %8.2f ms   hmsa %8.2f ms   ratio %.3f\n", what, ours * 1000, theirs * 1000,
                theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--convert") == 0) return convert(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--start-up") == 0) return 0;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (shell("{ command -v hmsa && command -v mkfs.fat && command -v mcopy; }") != 0) {
        std::fprintf(stderr, "needs hmsa (hatari), mkfs.fat (dosfstools) and mcopy (mtools)\n");
        return 1;
    }
    char pattern[] = "/tmp/tarnwick-msa-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::vector<BenchImage> images;
    Rng rng{2024};
    size_t disk_bytes = 0, msa_bytes = 0;
    for (size_t i = 0; i < sizeof layouts / sizeof *layouts; ++i) {
        const Layout& l = layouts[i];
        const std::string dir = root + "/disk" + std::to_string(i);
        std::filesystem::create_directories(dir);
        const size_t capacity = size_t(l.tracks) * l.sides * l.sectors * 512;
        make_files(dir + "/files", capacity, l.fill_percent, rng);
        BenchImage im;
        im.layout = l;
        im.st_path = dir + "/disk.st";
        im.msa_path = dir + "/disk.msa";
        if (!make_image(im.st_path, dir + "/files", l)) {
            std::fprintf(stderr, "mkfs.fat or mcopy failed for layout %d/%u/%u\n", l.tracks, l.sides, l.sectors);
            return 1;
        }
        spawn_quiet({"hmsa", "disk.st"}, dir);
        im.st = file_read(im.st_path);
        im.msa = file_read(im.msa_path);
        if (im.msa.empty()) {
            std::fprintf(stderr, "hmsa wrote no MSA for %s\n", im.st_path.c_str());
            return 1;
        }
        disk_bytes += im.st.size();
        msa_bytes += im.msa.size();
        images.push_back(std::move(im));
    }

    std::vector<double> ours_pp, theirs_pp, our_startup, their_startup, enc, dec;
    const std::string work = root + "/work";
    for (int r = 0; r <= rounds; ++r) {
        // Alternate who goes first; round 0 warms caches and is dropped.
        double a = 0, b = 0;
        if (r % 2 == 0) {
            a = round_per_process(images, {self, "--convert"}, work);
            b = round_per_process(images, {"hmsa"}, work);
        } else {
            b = round_per_process(images, {"hmsa"}, work);
            a = round_per_process(images, {self, "--convert"}, work);
        }
        const double so = round_startup({self, "--start-up"}, images.size() * 2);
        const double st = round_startup({"hmsa"}, images.size() * 2);
        const auto [e, d] = round_codec(images);
        if (r == 0) continue;
        ours_pp.push_back(a);
        theirs_pp.push_back(b);
        our_startup.push_back(so);
        their_startup.push_back(st);
        enc.push_back(e);
        dec.push_back(d);
    }
    std::filesystem::remove_all(root);

    std::printf("MSA codec: %zu floppy images (%.1f MB raw, %.1f MB as hmsa's MSA), %d rounds, medians per round\n",
                images.size(), disk_bytes / 1e6, msa_bytes / 1e6, rounds);
    const size_t runs = images.size() * 2;
    std::printf("  (each line: one st->msa and one msa->st conversion of every image, %zu in all)\n", runs);
    report("one process per conversion", median(ours_pp), median(theirs_pp));
    std::printf("  %-44s Tarnwick %8.2f ms   hmsa %8.2f ms\n", "bare start-up of the programs", median(our_startup) * 1000,
                median(their_startup) * 1000);
    const double our_work = std::max(0.0, median(ours_pp) - median(our_startup));
    const double hmsa_work = std::max(0.0, median(theirs_pp) - median(their_startup));
    report("per process, less each program's start-up", our_work, hmsa_work);
    report("codec only (in memory) / hmsa less start-up", median(enc) + median(dec), hmsa_work);
    std::printf("  %-44s encode %.2f ms, decode %.2f ms (%.0f MB/s over raw bytes)\n", "Tarnwick codec split",
                median(enc) * 1000, median(dec) * 1000, 2 * disk_bytes / 1e6 / (median(enc) + median(dec)));
    std::printf("  ratio = Tarnwick / hmsa; below 1 Tarnwick is faster\n");
    return 0;
}
