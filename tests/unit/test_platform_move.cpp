// pf_move_new, the one step every new image takes from its temporary file
// to its name: natively and, for MoveFileExW, under Wine.
#include <gtest/gtest.h>

#include <string>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "image_fixtures.h"
#include "platform/platform.h"

using namespace image_test;

namespace {

// A finished temporary file beside `target`, holding `bytes`; its name.
std::string temp_beside(const std::string& target, const Bytes& bytes) {
    char name[4096];
    PlatformFile* f = pf_create_temp_beside(target.c_str(), name, sizeof name);
    EXPECT_NE(f, nullptr);
    if (!f) return "";
    EXPECT_EQ(pf_write(f, bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(pf_close(f), 0);
    return name;
}

}  // namespace

// A free name is taken, the temporary file gone; a name another call took
// meanwhile is never replaced: 1, with both files as they were; a folder
// that is not there is a failure.
TEST(PlatformMoveNew, TakesAFreeNameAndNeverReplacesOneTaken) {
    TempDir dir;
    const std::string fresh = dir / "new.st";
    const Bytes ours(3000, 0x4E);
    std::string temp = temp_beside(fresh, ours);
    ASSERT_EQ(pf_move_new(temp.c_str(), fresh.c_str()), 0);
    EXPECT_EQ(read_file(fresh), ours);
    EXPECT_EQ(pf_exists(temp.c_str()), 0);

    const std::string taken = dir / "taken.st";
    const Bytes theirs(1024, 0x5A);
    write_file(taken, theirs);
    temp = temp_beside(taken, ours);
    EXPECT_EQ(pf_move_new(temp.c_str(), taken.c_str()), 1);
    EXPECT_EQ(read_file(taken), theirs);
    EXPECT_EQ(read_file(temp), ours);

    const std::string nowhere = dir / "missing/new.st";
    EXPECT_EQ(pf_move_new(temp.c_str(), nowhere.c_str()), -1);
    EXPECT_EQ(read_file(temp), ours);

#if !defined(_WIN32)
    // the temporary file is this user's alone; the image has a new file's permissions
    const mode_t mask = umask(022);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
#endif
}
