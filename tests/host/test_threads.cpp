// Several archives at once, one thread each, as file managers call a packer
// plug-in (Double Commander's copy out, copy in, delete and panel listing;
// Total Commander's background operations): four images listed and extracted
// round after round while a fifth thread asks CanYouHandleThisFile all the
// while. Each thread sets its own progress callback and hears only of its own
// files. Failures are collected per thread and checked at the end. Then two
// threads changing one image at the same moment: each change is there whole
// afterwards, or its call was told the image was in use and changed nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "floppy_builder.h"
#include "harness.h"
#include "tests/fixtures.h"

namespace {

const uint32_t when = fat_stamp(2023, 7, 1, 10, 20, 30);

// What one thread's image holds: its files by listed path and content.
struct ImageCase {
    std::string path;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    std::vector<std::string> listed;  // every listed path, in order
};

// A floppy of layout `geometry` with folders and files whose bytes are its own.
ImageCase make_case(int n, const FloppyGeometry& geometry, bool msa) {
    ImageCase c;
    c.path = scratch_path("disk" + std::to_string(n) + (msa ? ".msa" : ".st"));
    Floppy f = floppy_blank(geometry);
    const std::string folder = "DIR" + std::to_string(n);
    EXPECT_TRUE(floppy_add_folder(&f, "", folder, when));
    c.listed.push_back(folder + "\\");
    for (int i = 0; i < 6; ++i) {
        const std::string name = "F" + std::to_string(n) + "_" + std::to_string(i) + ".BIN";
        const std::vector<uint8_t> data = pattern_bytes(size_t(700 + 3100 * i + 41 * n), uint8_t(n * 16 + i));
        const std::string in = i % 2 ? folder : "";
        EXPECT_TRUE(floppy_add_file(&f, in, name, data, when));
        c.files.push_back({in.empty() ? name : in + "\\" + name, data});
    }
    // depth first: the folder (the root's first entry) with what it holds, then the root's files
    for (const auto& file : c.files)
        if (file.first.find('\\') != std::string::npos) c.listed.push_back(file.first);
    for (const auto& file : c.files)
        if (file.first.find('\\') == std::string::npos) c.listed.push_back(file.first);
    EXPECT_TRUE(msa ? floppy_save_msa(f, c.path) : floppy_save_raw(f, c.path));
    return c;
}

// Bytes reported by this thread's progress callback.
thread_local int64_t reported_bytes = 0;

int32_t WCX_API count_progress(char*, int32_t size) {
    reported_bytes += size;
    return 1;
}

// One round for one thread: list the image, extract every file into
// `out`, compare; the problems found, as text.
std::string run_round(const ImageCase& c, const std::string& out) {
    std::string problems;
    api().SetProcessDataProc(reinterpret_cast<void*>(intptr_t(-1)), count_progress);
    reported_bytes = 0;
    Opened o = open_image(c.path, 1);
    if (!o.handle) return "open gave " + std::to_string(o.open_result) + "; ";
    std::vector<std::string> listed;
    int64_t expected_bytes = 0;
    HeaderData h{};
    int32_t rc;
    int extracted = 0;
    while ((rc = api().ReadHeader(o.handle, &h)) == 0) {
        listed.push_back(h.file_name);
        const std::vector<uint8_t>* data = nullptr;
        for (const auto& file : c.files)
            if (host_form(file.first) == h.file_name) data = &file.second;
        if (!data) {
            api().ProcessFile(o.handle, 0, nullptr, nullptr);
            continue;
        }
        const std::string dest = out + "/x" + std::to_string(extracted++);
        std::vector<char> name = text(dest);
        const int32_t r = api().ProcessFile(o.handle, 2, nullptr, name.data());
        if (r != 0) problems += "extract " + std::string(h.file_name) + " gave " + std::to_string(r) + "; ";
        else if (read_file(dest) != *data) problems += std::string(h.file_name) + " came out wrong; ";
        expected_bytes += int64_t(data->size());
    }
    if (rc != 10) problems += "listing ended with " + std::to_string(rc) + "; ";
    api().CloseArchive(o.handle);
    std::vector<std::string> want;
    for (const std::string& p : c.listed) want.push_back(host_form(p));
    if (listed != want) problems += "listing differs; ";
    if (extracted != int(c.files.size())) problems += "not every file was extracted; ";
    if (reported_bytes != expected_bytes) problems += "progress heard of other bytes; ";
    api().SetProcessDataProc(reinterpret_cast<void*>(intptr_t(-1)), nullptr);
    return problems;
}

}  // namespace

TEST(Threads, FourImagesAtOnceWhileAFifthIsRecognised) {
    const ImageCase cases[] = {
        make_case(0, FloppyGeometry{}, false),
        make_case(1, FloppyGeometry{10, 2, 80, 2, 112, 5}, true),
        make_case(2, FloppyGeometry{9, 1, 80, 2, 112, 5}, false),
        make_case(3, FloppyGeometry{11, 2, 82, 2, 112, 5}, true),
    };
    const ImageCase fifth = make_case(4, FloppyGeometry{}, false);
    constexpr int rounds = 5;
    std::atomic<int> running{4};
    std::string problems[4], asked_problems;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string out = scratch_path("out" + std::to_string(t));
            std::filesystem::create_directories(out);
            for (int r = 0; r < rounds; ++r) {
                const std::string p = run_round(cases[t], out);
                if (!p.empty()) problems[t] += "round " + std::to_string(r) + ": " + p;
            }
            --running;
        });
    }
    std::thread asker([&] {
        std::vector<char> name = text(fifth.path);
        int asked = 0;
        // at least one question, and questions until every worker is done
        do {
            if (api().CanYouHandleThisFile(name.data()) != 1) asked_problems += "the fifth image was refused; ";
            std::vector<char> other = text(cases[asked % 4].path);
            if (api().CanYouHandleThisFile(other.data()) != 1) asked_problems += "a busy image was refused; ";
            ++asked;
        } while (running > 0);
    });
    for (std::thread& t : threads) t.join();
    asker.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
    EXPECT_EQ(asked_problems, "");
}

TEST(Threads, BackgroundFlagsSayUnpackAndPack) {
    ASSERT_NE(api().GetBackgroundFlags, nullptr);
    EXPECT_EQ(api().GetBackgroundFlags(), 1 | 2);
}

namespace {

// The image two threads change at once, and where its files lie.
struct SharedImage {
    std::string path;
    std::string drive;        // the drive folder of its files: "" on a floppy, "C" on a hard disk
    std::string mtools;       // the image as mtools' -i takes it (with @@offset for a partition)
    uint64_t first = 0, sectors = 0;  // the partition fsck.fat checks; 0 sectors for the whole image
};

// A path for the shell: the Windows builds join with backslashes.
std::string shell_path(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// The image's path for an item `name` of the drive.
std::string inner(const SharedImage& image, const std::string& name) {
    return image.drive.empty() ? name : image.drive + "\\" + name;
}

uint32_t big_endian32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A double-zero-terminated list of names (host_form applied).
std::vector<char> names_of(const std::vector<std::string>& names) {
    std::vector<char> list;
    for (const std::string& n : names) {
        const std::string h = host_form(n);
        list.insert(list.end(), h.begin(), h.end());
        list.push_back(0);
    }
    list.push_back(0);
    return list;
}

// Every file of the image through the exports, by listed path; a listed file
// that does not extract shows in *problems.
std::map<std::string, std::vector<uint8_t>> contents(const std::string& image, const std::string& out,
                                                      std::string* problems) {
    std::map<std::string, std::vector<uint8_t>> files;
    int32_t open_result = 0;
    void* h = plugin_open(api(), image, 1, &open_result);
    if (!h) {
        *problems += "the image did not open: " + std::to_string(open_result) + "; ";
        return files;
    }
    PluginHeader header;
    int32_t rc;
    while ((rc = plugin_read(api(), h, &header)) == 0) {
        if (header.attributes == host_attributes(fat_attr_folder)) {
            plugin_process(api(), h, op_skip, nullptr, nullptr);
            continue;
        }
        const std::string dest = out + host_form("\\x");
        if (plugin_process(api(), h, op_extract, nullptr, &dest) != 0) *problems += header.path + " did not extract; ";
        files[header.path] = read_file(dest);
    }
    if (rc != 10) *problems += "the listing ended with " + std::to_string(rc) + "; ";
    api().CloseArchive(h);
    return files;
}

// The floppy, built byte by byte, and a hard disk made by TarnwickMakeImage;
// each holds OLD0.BIN ... for the deletes.
std::vector<SharedImage> shared_images(int olds) {
    std::vector<SharedImage> images;
    SharedImage floppy;
    floppy.path = scratch_path("shared.st");
    floppy.mtools = shell_path(floppy.path);
    Floppy f = floppy_blank();
    for (int i = 0; i < olds; ++i)
        EXPECT_TRUE(floppy_add_file(&f, "", "OLD" + std::to_string(i) + ".BIN", pattern_bytes(size_t(2500 + 900 * i), uint8_t(i)), when));
    EXPECT_TRUE(floppy_save_raw(f, floppy.path));
    images.push_back(floppy);
#if defined(_WIN32)
    // Under Wine 8.0 a process whose threads changed one hard-disk image at
    // once never ends: its last thread waits on the Wine server in the exit.
    // The hard disk is changed by two threads in the Linux builds here, and by
    // two processes in the Windows builds (the host tool's lock test).
    return images;
#endif
    SharedImage disk;
    disk.path = scratch_path("shared.ahd");
    disk.drive = "C";
    MakeRecord record{};
    record.struct_size = sizeof record;
    record.bytes = 8 << 20;
    std::vector<char> name = text(disk.path);
    EXPECT_NE(api().Make, nullptr);
    if (!api().Make || api().Make(name.data(), &record) != 0) return images;
    // the first partition, as the Atari root sector names it
    std::vector<uint8_t> root = read_file(disk.path);
    root.resize(512);
    disk.first = big_endian32(root, 0x1C6 + 4);
    disk.sectors = big_endian32(root, 0x1C6 + 8);
    disk.mtools = shell_path(disk.path) + "@@" + std::to_string(disk.first * 512);
    const std::string src = scratch_path("old") + host_form("\\");
    std::filesystem::create_directories(src);
    std::vector<std::string> olds_named;
    for (int i = 0; i < olds; ++i) {
        const std::string n = "OLD" + std::to_string(i) + ".BIN";
        write_file(src + n, pattern_bytes(size_t(2500 + 900 * i), uint8_t(i)));
        olds_named.push_back(n);
    }
    const std::string drive = "C";
    EXPECT_EQ(plugin_pack(api(), disk.path, &drive, src, names_of(olds_named), 0), 0);
    images.push_back(disk);
    return images;
}

// One thread's change: files to add from its own folder, or a name to delete.
struct Change {
    std::string source;
    std::map<std::string, std::vector<uint8_t>> adds;  // by name
    std::string deletes;
    int32_t result = -1;
};

void apply(const SharedImage& image, Change* c) {
    if (!c->deletes.empty()) {
        c->result = plugin_delete(api(), image.path, names_of({inner(image, c->deletes)}));
        return;
    }
    std::vector<std::string> names;
    for (const auto& a : c->adds) names.push_back(a.first);
    const std::string target = image.drive;
    c->result = plugin_pack(api(), image.path, image.drive.empty() ? nullptr : &target, c->source, names_of(names), 0);
}

}  // namespace

// Two PackFiles of different files on one image at the same moment, and an
// add while another thread deletes another file, on a floppy (saved whole
// from a temporary file) and on a hard disk (written in place): the lock
// puts one after the other, so both changes are there byte for byte, or the
// one that waited too long was told 15 and changed nothing. mtools reads
// the same files, and fsck.fat finds nothing it did not find before.
TEST(Threads, TwoChangesOfOneImageAtOnceBothLandOrTheSecondIsRefused) {
    constexpr int rounds = 6;
    const bool tools = fixtures::run("command -v mcopy && command -v mdir && command -v fsck.fat") == 0;
    for (const SharedImage& image : shared_images(rounds)) {
        SCOPED_TRACE(image.path);
        const std::string before = tools ? fixtures::fsck_findings(shell_path(image.path), image.first, image.sectors) : "";
        std::string problems;
        const std::string out = scratch_path("out");
        std::filesystem::create_directories(out);
        std::map<std::string, std::vector<uint8_t>> want = contents(image.path, out, &problems);
        ASSERT_EQ(want.size(), size_t(rounds)) << problems;
        int refused = 0;
        for (int r = 0; r < 2 * rounds; ++r) {
            // even rounds: two adds; odd rounds: an add and a delete
            Change changes[2];
            for (int t = 0; t < 2; ++t) {
                Change& c = changes[t];
                if (t == 1 && r % 2) {
                    c.deletes = "OLD" + std::to_string(r / 2) + ".BIN";
                    continue;
                }
                const std::string who = t ? "B" : "A";
                c.source = scratch_path("src" + who + std::to_string(r)) + host_form("\\");
                std::filesystem::create_directories(c.source);
                for (int i = 0; i < 3; ++i) {
                    const std::string n = who + std::to_string(r) + "_" + std::to_string(i) + ".BIN";
                    // sizes of their own, so that one change's clusters in the other's file show
                    c.adds[n] = pattern_bytes(size_t(1000 + 2600 * i + 310 * r + 1700 * t), uint8_t(r * 8 + i + 4 * t));
                    write_file(c.source + n, c.adds[n]);
                }
            }
            std::atomic<int> arrived{0};
            std::vector<std::thread> threads;
            for (Change& c : changes)
                threads.emplace_back([&] {
                    ++arrived;
                    while (arrived < 2) std::this_thread::yield();
                    apply(image, &c);
                });
            for (std::thread& t : threads) t.join();
            int through = 0;
            for (const Change& c : changes) {
                if (c.result == 15) {
                    ++refused;
                    continue;
                }
                EXPECT_EQ(c.result, 0) << "round " << r;
                if (c.result != 0) continue;
                ++through;
                for (const auto& a : c.adds) want[host_form(inner(image, a.first))] = a.second;
                if (!c.deletes.empty()) want.erase(host_form(inner(image, c.deletes)));
            }
            // the lock's holder never waits, so one change always goes through
            EXPECT_GE(through, 1) << "round " << r;
            EXPECT_EQ(contents(image.path, out, &problems), want) << "round " << r;
        }
        EXPECT_EQ(problems, "");
        std::cout << "[          ] " << refused << " of " << 4 * rounds << " changes refused as in use\n";
        if (!tools) continue;
        // every file copied out by mtools in one run, read back by name
        const std::string copied = scratch_path("mtools-out");
        EXPECT_EQ(fixtures::run("rm -rf '" + shell_path(copied) + "' && mkdir '" + shell_path(copied) + "' && mcopy -s -n -i '" +
                                image.mtools + "' '::/*' '" + shell_path(copied) + "/'"),
                  0);
        std::map<std::string, std::vector<uint8_t>> seen;
        for (const auto& e : std::filesystem::directory_iterator(copied))
            seen[host_form(inner(image, e.path().filename().string()))] = read_file(e.path().string());
        EXPECT_EQ(seen, want) << "as mtools reads them";
        EXPECT_EQ(fixtures::fsck_findings(shell_path(image.path), image.first, image.sectors), before);
    }
}
