// Extraction of listed files to host files.
#include "plugin_fixtures.h"

#include "platform/fault.h"
#include "plugin/extract.h"
#include "plugin/progress.h"

using fx::host;
using fx::TempDir;

namespace {

struct Report {
    std::string name;
    int32_t size;
};
std::vector<Report> reports;
int32_t answer = 1;

int32_t WCX_API record_progress(char* name, int32_t size) {
    reports.push_back(Report{name, size});
    return answer;
}

// Callback slot set for one test and cleared afterwards.
struct ProgressScope {
    ProgressScope(int32_t reply = 1) {
        reports.clear();
        answer = reply;
        progress_of_thread().narrow = record_progress;
    }
    ~ProgressScope() { progress_of_thread().narrow = nullptr; }
};

// Open the image, find the item listed as `wanted` and run ProcessFile on it.
int32_t extract_item(const std::string& image, const std::string& wanted, const char* folder, const char* name,
                     int32_t operation = op_extract) {
    OpenArchiveData rec;
    Archive* h = fx::open_image(image, &rec);
    if (!h) return -100 - rec.open_result;
    HeaderData hd;
    int32_t r = -1;
    while (read_header(h, &hd) == 0) {
        if (wanted == hd.file_name) {
            r = process_file(h, operation, folder, name);
            break;
        }
        process_file(h, op_skip, nullptr, nullptr);
    }
    close_archive(h);
    return r;
}

// A floppy with a 3000-byte file, an empty file and a folder.
void make_extract_floppy(const TempDir& dir, const std::string& image) {
    fx::make_floppy(image);
    fx::write_file(dir / "data.bin", fx::pattern(3000, 7));
    fx::write_text(dir / "empty", "");
    ASSERT_EQ(fx::run("touch -d '2023-07-04 10:20:30' '" + dir / "data.bin" + "'"), 0);
    fx::mmd(image, "/FOLDER");
    ASSERT_EQ(fx::run("mcopy -m -i '" + image + "' '" + dir / "data.bin" + "' ::/FOLDER/DATA.BIN"), 0);
    fx::mcopy_in(image, dir / "empty", "/EMPTY.TXT");
}

}  // namespace

TEST(Extract, ItemsThatAreNotFilesCreateNothing) {
    TempDir dir;
    std::string image = dir / "x.st";
    make_extract_floppy(dir, image);
    std::string empty_image = dir / "blank.st";
    fx::make_floppy(empty_image);
    ProgressScope progress;
    struct Case {
        std::string image, item, dest;
        int32_t result;
    } cases[] = {
        {image, host("FOLDER\\"), dir / "folder" + std::string(1, pf_host_separator), 0},
    };
    // an empty floppy lists nothing: there is no item to extract at all
    EXPECT_TRUE(fx::paths_of(fx::list_image(empty_image)).empty());
    for (const auto& c : cases) {
        EXPECT_EQ(extract_item(c.image, c.item, nullptr, c.dest.c_str()), c.result) << c.item;
        EXPECT_FALSE(pf_exists(c.dest.c_str())) << c.item;
    }
    EXPECT_TRUE(reports.empty());
}

TEST(Extract, OperationsAndOrderTheHostGetsWrong) {
    TempDir dir;
    std::string image = dir / "x.st";
    make_extract_floppy(dir, image);
    OpenArchiveData rec;
    Archive* h = fx::open_image(image, &rec);
    ASSERT_NE(h, nullptr);
    std::string dest = dir / "never";
    EXPECT_EQ(process_file(h, op_skip, nullptr, nullptr), 0);
    EXPECT_EQ(process_file(h, op_test, nullptr, nullptr), 0);
    EXPECT_EQ(process_file(h, op_extract, nullptr, dest.c_str()), host_bad_data);  // nothing reported yet
    HeaderData hd;
    ASSERT_EQ(read_header(h, &hd), 0);
    EXPECT_EQ(process_file(h, 7, nullptr, dest.c_str()), host_bad_data);
    close_archive(h);
    EXPECT_FALSE(pf_exists(dest.c_str()));
}

// Destinations as long as the system takes them (4,095 bytes) are written
// whole; a longer one creates nothing, and no shortened name is written.
TEST(Extract, DestinationThatDoesNotFitCreatesNothing) {
    TempDir dir;
    std::string image = dir / "x.st";
    make_extract_floppy(dir, image);
    std::string deep = dir.path;
    while (deep.size() < 4096) deep += "/" + std::string(200, 'd');
    EXPECT_EQ(extract_item(image, host("FOLDER\\DATA.BIN"), deep.c_str(), "name.bin"), host_write_error);
    EXPECT_FALSE(pf_exists(deep.substr(0, 4095).c_str()));

    std::string folder = dir / std::string(150, 'f') + "/" + std::string(100, 'g');
    ASSERT_EQ(fx::run("mkdir -p '" + folder + "'"), 0);
    std::string name(300 - folder.size() - 1, 'n');  // folder + separator + name = 300
    ASSERT_EQ(extract_item(image, host("FOLDER\\DATA.BIN"), folder.c_str(), name.c_str()), host_ok);
    EXPECT_TRUE(pf_exists((folder + "/" + name).c_str()));
}

TEST(Extract, ShortWriteOfTheHostFileFailsAndRemovesIt) {
    TempDir dir;
    std::string image = dir / "x.st";
    make_extract_floppy(dir, image);
    std::string dest = dir / "short.bin";
    pf_fault_after(1, pf_fault_short_write);
    int32_t r = extract_item(image, host("FOLDER\\DATA.BIN"), nullptr, dest.c_str());
    pf_fault_after(0, pf_fault_any);
    EXPECT_EQ(r, host_write_error);
    EXPECT_FALSE(pf_exists(dest.c_str()));
}

TEST(Extract, HardDiskItemIsReadFromItsDrive) {
    TempDir dir;
    std::string image = dir / "disk.ahd";
    auto starts = fx::make_hard_disk(image, {{8192}, {16384}});
    fx::write_file(dir / "c.bin", fx::pattern(700, 1));
    fx::write_file(dir / "d.bin", fx::pattern(20000, 2));
    fx::mcopy_in(image, dir / "c.bin", "/SAME.BIN", uint64_t(starts[0]) * 512);
    fx::mmd(image, "/GAMES", uint64_t(starts[1]) * 512);
    fx::mcopy_in(image, dir / "d.bin", "/GAMES/SAME.BIN", uint64_t(starts[1]) * 512);
    std::string dest = dir / "out.bin";
    EXPECT_EQ(extract_item(image, host("D\\GAMES\\SAME.BIN"), nullptr, dest.c_str()), 0);
    EXPECT_EQ(fx::read_file(dest), fx::pattern(20000, 2));
    EXPECT_EQ(extract_item(image, host("C\\SAME.BIN"), nullptr, dest.c_str()), 0);
    EXPECT_EQ(fx::read_file(dest), fx::pattern(700, 1));
}

TEST(Extract, ChainShorterThanTheSizeIsAReadError) {
    TempDir dir;
    std::string image = dir / "x.st";
    fx::make_floppy(image);
    fx::write_file(dir / "two.bin", fx::pattern(2000, 3));
    fx::mcopy_in(image, dir / "two.bin", "/TWO.BIN");
    auto bytes = fx::read_file(image);
    // TWO.BIN holds clusters 2 and 3 (1024 bytes each); end the chain at 2.
    bytes[512 + 3] = 0xFF;
    bytes[512 + 4] = uint8_t(bytes[512 + 4] | 0x0F);
    fx::write_file(image, bytes);
    std::string dest = dir / "out.bin";
    EXPECT_EQ(extract_item(image, "TWO.BIN", nullptr, dest.c_str()), host_read_error);
    EXPECT_FALSE(pf_exists(dest.c_str()));
}

// On a 12-bit FAT only the low 12 bits of an entry's cluster word count; a
// word with its top four bits set (left there by some other writer) names
// the same chain for listing, extracting and deleting alike.
TEST(Extract, Fat12ClusterWordWithTopBitsSetNamesTheSameChainEverywhere) {
    TempDir dir;
    std::string image = dir / "nibble.st";
    fx::make_floppy(image);
    const std::vector<uint8_t> data = fx::pattern(2000, 5);
    fx::write_file(dir / "one.bin", data);
    fx::mcopy_in(image, dir / "one.bin", "/ONE.BIN");
    auto bytes = fx::read_file(image);
    const uint32_t root = (ld_le16(&bytes[14]) + 2u * ld_le16(&bytes[22])) * 512;
    uint8_t* entry = nullptr;
    for (uint32_t at = root; at < root + 512 && !entry; at += 32)
        if (std::memcmp(&bytes[at], "ONE     BIN", 11) == 0) entry = &bytes[at];
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry[27] & 0xF0, 0);
    entry[27] = uint8_t(entry[27] | 0x30);
    fx::write_file(image, bytes);

    std::string dest = dir / "out.bin";
    ASSERT_EQ(extract_item(image, "ONE.BIN", nullptr, dest.c_str()), host_ok);
    EXPECT_EQ(fx::read_file(dest), data);
    ASSERT_EQ(fx::remove(image, {"ONE.BIN"}), host_ok);
    EXPECT_TRUE(fx::paths_of(fx::list_image(image)).empty());
    // the chain went with the entry: nothing is left behind as lost clusters
    EXPECT_EQ(fx::fsck_findings(image), "");
}
