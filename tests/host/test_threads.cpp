// Several archives at once, one thread each, as file managers call a packer
// plug-in (Double Commander's copy out, copy in, delete and panel listing;
// Total Commander's background operations): four images listed and extracted
// round after round while a fifth thread asks CanYouHandleThisFile all the
// while. Each thread sets its own progress callback and hears only of its own
// files. Failures are collected per thread and checked at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "floppy_builder.h"
#include "harness.h"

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
