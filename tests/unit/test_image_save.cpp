// Saving a floppy: through a symbolic link, over the leftovers of a save
// that died, for a file of several hard links, and as a new image.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "image/blank_disk.h"
#include "image/image_file.h"
#include "image_fixtures.h"
#include "platform/platform.h"

using namespace image_test;

namespace {

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class FloppySave : public ::testing::Test {
protected:
    void SetUp() override { reset_image(); }
    void TearDown() override { reset_image(); }
    // Lock the file, load it, change sector 1 to `fill` and save it through
    // `path`, as a change does.
    ImageResult change(const std::string& path, uint8_t fill) {
        PfLock lock;
        if (pf_lock_file(path.c_str(), true, 0, &lock) != pf_lock_ok || lock.os == -1) {
            pf_unlock_file(&lock);
            return image_in_use;
        }
        ImageResult r = image_cannot_open;
        if (image_load(test_image, path.c_str()) == image_ok) {
            uint8_t data[512];
            std::memset(data, fill, sizeof data);
            ImageEnd how;
            how.changed = image_write_sectors(test_image, data, 1, 1) == 0;
            how.lock = &lock;
            r = how.changed ? image_end(test_image, path.c_str(), how) : image_write_failed;
        }
        pf_unlock_file(&lock);
        return r;
    }
};

// Through a symbolic link the file it points to gets the change, with the
// temporary file beside it; the link stays a link.
TEST_F(FloppySave, ALinkIsFollowedToTheImage) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory(dir / "links");
    const Bytes raw = tagged_sectors(720);
    write_file(dir / "real/disk.st", raw);
    std::filesystem::create_symlink("../real/disk.st", dir / "links/one.st");
    std::filesystem::create_symlink("one.st", dir / "links/two.st");  // a link to the link
    for (const char* via : {"links/one.st", "links/two.st"}) {
        SCOPED_TRACE(via);
        const uint8_t fill = via[6] == 'o' ? 0x61 : 0x62;
        ASSERT_EQ(change(dir / via, fill), image_ok);
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "links/one.st"));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "links/two.st"));
        const Bytes now = read_file(dir / "real/disk.st");
        ASSERT_EQ(now.size(), raw.size());
        EXPECT_EQ(now[512], fill);
        EXPECT_EQ(now[1024], raw[1024]);
        EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"disk.st"});
        EXPECT_EQ(names_in(dir / "links"), (std::vector<std::string>{"one.st", "two.st"}));
    }
}

// The temporary files a save that died left beside the image go with the
// next save; other files of similar names stay.
TEST_F(FloppySave, LeftoversOfASaveThatDiedGoWithTheNextSave) {
    TempDir dir;
    write_file(dir / "disk.st", tagged_sectors(720));
    for (const char* name : {"disk.st.tarnwick-Ab3xYz", "disk.st.tarnwick-9q8w7e", "disk.st.bak", "other.st.tarnwick-Ab3xYz"})
        write_file(dir / name, Bytes(100, 1));
    ASSERT_EQ(change(dir / "disk.st", 0x71), image_ok);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"disk.st", "disk.st.bak", "other.st.tarnwick-Ab3xYz"}));
    EXPECT_EQ(read_file(dir / "disk.st")[512], 0x71);
}

// A hard disk is changed in place, but a `new` of it that died left its
// temporary file beside it: a change, holding the exclusive lock, clears it.
TEST_F(FloppySave, AHardDiskChangeClearsTheLeftoverOfANewThatDied) {
    TempDir dir;
    BlankDiskMade made;
    ASSERT_EQ(image_make_hard_disk((dir / "disk.ahd").c_str(), blank_disk_min_bytes, &made), image_ok);
    for (const char* name : {"disk.ahd.tarnwick-Ab3xYz", "disk.ahd.bak"}) write_file(dir / name, Bytes(100, 1));
    ASSERT_EQ(change(dir / "disk.ahd", 0x72), image_ok);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"disk.ahd", "disk.ahd.bak"}));
    EXPECT_EQ(read_file(dir / "disk.ahd")[512], 0x72);
}

// A file of two hard links is replaced under the name the change came
// through; the other name keeps the image as it was, whole.
TEST_F(FloppySave, AHardLinkedImageIsReplacedUnderTheNameGivenOnly) {
    TempDir dir;
    const Bytes raw = tagged_sectors(720);
    write_file(dir / "disk.st", raw);
    std::filesystem::create_hard_link(dir / "disk.st", dir / "same.st");
    ASSERT_EQ(change(dir / "same.st", 0x7A), image_ok);
    EXPECT_EQ(read_file(dir / "disk.st"), raw);
    const Bytes changed = read_file(dir / "same.st");
    ASSERT_EQ(changed.size(), raw.size());
    EXPECT_EQ(changed[512], 0x7A);
    EXPECT_EQ(std::filesystem::hard_link_count(dir / "disk.st"), 1u);
}

// A new image is written whole under a temporary name and takes its own
// name only when no file has it: one made meanwhile by another call stays.
TEST_F(FloppySave, ANewImageNeverReplacesOneMadeMeanwhile) {
    TempDir dir;
    const Bytes raw = tagged_sectors(720);
    ImageEnd how;
    how.changed = true;
    how.created = true;
    hold_in_memory(raw, kind_raw);
    ASSERT_EQ(image_end(test_image, (dir / "new.st").c_str(), how), image_ok);
    EXPECT_EQ(read_file(dir / "new.st"), raw);
    // the permissions of any new file there, not the temporary file's own
    const mode_t mask = umask(022);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((dir / "new.st").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    const Bytes theirs(1024, 0x5A);
    write_file(dir / "taken.st", theirs);
    hold_in_memory(raw, kind_raw);
    EXPECT_EQ(image_end(test_image, (dir / "taken.st").c_str(), how), image_in_use);
    EXPECT_EQ(read_file(dir / "taken.st"), theirs);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"new.st", "taken.st"}));
}
