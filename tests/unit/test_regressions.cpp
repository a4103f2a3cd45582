// Inputs that the fuzz targets found, kept under tests/regressions/ and run
// through the very paths that found them (tests/fuzz/fuzz_harness.h): the
// whole listing with extraction, and deleting plus adding. Each case also
// states what the fixed code must answer for it.
//
// Under AddressSanitizer the largest single allocation made while a case
// runs is measured through the sanitizer's allocation hooks: a hostile
// header must never make the code ask for more than an image could need.
#include "plugin_fixtures.h"

#include <functional>
#include <string>

#include "tests/fuzz/fuzz_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define REGRESSION_MEASURES_ALLOCATIONS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#else
#define REGRESSION_MEASURES_ALLOCATIONS 0
#endif

namespace {

// Largest allocation a case may make: the biggest in-memory image (an MSA
// layout at its limits) with room to spare, far below the fuzzers' 512 MB.
constexpr size_t allocation_ceiling = size_t(64) << 20;

bool measuring = false;
size_t largest_allocation = 0;

#if REGRESSION_MEASURES_ALLOCATIONS
// Allocation hook: note the largest block asked for while measuring.
void note_allocation(const volatile void*, size_t n) {
    if (measuring && n > largest_allocation) largest_allocation = n;
}

// Free hook: nothing to note.
void note_free(const volatile void*) {}
#endif

// The folder of the kept inputs, beside this file's folder.
std::string regressions_dir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../regressions/";
}

// Bytes of one kept input.
std::vector<uint8_t> regression_input(const std::string& name) {
    std::vector<uint8_t> bytes = fx::read_file(regressions_dir() + name);
    EXPECT_FALSE(bytes.empty()) << "missing input " << name;
    return bytes;
}

// Results of extracting every listed item of the image an input makes.
std::vector<int32_t> extraction_results(const std::vector<uint8_t>& input) {
    std::vector<int32_t> results;
    const std::string path = fuzz::write_image(input.data(), input.size());
    OpenArchiveData rec{};
    rec.archive_name = const_cast<char*>(path.c_str());
    Archive* h = open_archive(&rec);
    if (!h) {
        unlink(path.c_str());
        return results;
    }
    fx::TempDir out;
    HeaderData hd;
    while (read_header(h, &hd) == 0) {
        const size_t n = std::strlen(hd.file_name);
        if (n && hd.file_name[n - 1] != pf_host_separator)  // not a folder
            results.push_back(process_file(h, op_extract, nullptr, (out / "x").c_str()));
    }
    close_archive(h);
    unlink(path.c_str());
    return results;
}

// Paths listed in the image at `path`.
std::vector<std::string> listed_paths(const std::string& path) {
    std::vector<std::string> out;
    for (const fuzz::Listed& item : fuzz::list_image(path, false)) out.push_back(item.path);
    return out;
}

// Add the host tree's first file to the root of the image at `path`.
int32_t pack_one_file(const std::string& path) {
    const std::string source = fuzz::host_tree() + "/";
    return pack_files(path.c_str(), nullptr, source.c_str(), "a.txt\0", "a.txt\0", 0);
}

struct Case {
    const char* input;
    const char* what;
    // What the fixed code answers for this input.
    std::function<void(const std::vector<uint8_t>&)> check;
};

const Case cases[] = {
    {"extract_huge_entry_size", "a file entry claiming 0xFFFFF000 bytes on a 720 KB floppy",
     [](const std::vector<uint8_t>& input) {
         // the file cannot be there: a read error, without taking 4 GiB first
         std::vector<int32_t> r = extraction_results(input);
         ASSERT_FALSE(r.empty());
         EXPECT_EQ(r.front(), host_read_error);
     }},
    {"pack_deleted_long_name_piece", "a root folder whose free slots include deleted long-name pieces",
     [](const std::vector<uint8_t>& input) {
         // Its boot sector states 65,535 sectors, and its FAT names clusters
         // past the end of the 720 KB file: a floppy cut short, never changed.
         std::string path = fuzz::write_image(input.data(), input.size());
         const std::vector<std::string> before = listed_paths(path);
         EXPECT_EQ(pack_one_file(path), host_bad_data);
         EXPECT_EQ(listed_paths(path), before);
         unlink(path.c_str());
         // Stating the file's 1,440 sectors, the same root folder takes the
         // new entry: the free-slot search takes the deleted piece's slot
         // instead of circling on it.
         std::vector<uint8_t> whole = input;
         whole[1 + 19] = 1440 & 0xFF;
         whole[1 + 20] = 1440 >> 8;
         path = fuzz::write_image(whole.data(), whole.size());
         EXPECT_EQ(pack_one_file(path), host_ok);
         EXPECT_EQ(listed_paths(path), std::vector<std::string>{"A.TXT"});
         unlink(path.c_str());
     }},
    {"dim_layout_beyond_floppy", "a used-clusters DIM header whose layout asks for over 500 MB",
     [](const std::vector<uint8_t>& input) {
         // refused as an image that cannot be loaded, before any memory is taken for it
         int32_t result = 0;
         const std::string path = fuzz::write_image(input.data(), input.size());
         fx::list_image(path, &result);
         EXPECT_EQ(result, host_bad_archive);
         unlink(path.c_str());
     }},
};

}  // namespace

TEST(Regressions, KeptFuzzInputsRunCleanlyAndAreAnsweredAsFixed) {
#if REGRESSION_MEASURES_ALLOCATIONS
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free) != 0;
    ASSERT_TRUE(hooked);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + ": " + c.what);
        const std::vector<uint8_t> input = regression_input(c.input);
        ASSERT_FALSE(input.empty());
        largest_allocation = 0;
        measuring = true;
        fuzz::run_list_extract(input.data(), input.size());
        fuzz::run_change(input.data(), input.size());
        c.check(input);
        measuring = false;
        if (REGRESSION_MEASURES_ALLOCATIONS) {
            EXPECT_LE(largest_allocation, allocation_ceiling);
        }
    }
}

// The plain form of the deleted long-name piece: a long name deleted by
// mtools leaves its pieces marked 0xE5 with attribute 0x0F, and adding a
// file afterwards must take such a slot and finish.
TEST(Regressions, AddingAfterALongNameWasDeletedElsewhereFinishes) {
    fx::TempDir dir;
    const std::string image = dir / "disk.st";
    fx::make_floppy(image);
    fx::write_text(dir / "long.txt", "long\n");
    fx::mcopy_in(image, dir / "long.txt", "/A rather long file name.text");
    ASSERT_EQ(fx::run("mdel -i '" + image + "' '::/A rather long file name.text'"), 0);
    EXPECT_EQ(pack_one_file(image), host_ok);
    EXPECT_EQ(listed_paths(image), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(fx::fsck_findings(image), "");
}
