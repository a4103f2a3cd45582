// Locks on image files, the platform's own calls: natively and, for
// LockFileEx, under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "image_fixtures.h"
#include "platform/platform.h"

using namespace image_test;

namespace {

// What a lock attempt gives at once, without waiting.
PfLockResult try_now(const std::string& path, bool exclusive) {
    PfLock probe;
    const PfLockResult r = pf_lock_file(path.c_str(), exclusive, 0, &probe);
    pf_unlock_file(&probe);
    return r;
}

void write_new_file(const std::string& path, const Bytes& bytes) {
    PlatformFile* f = pf_open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(pf_write(f, bytes.data(), bytes.size()), bytes.size());
    ASSERT_EQ(pf_close(f), 0);
}

// An image file of `size` bytes of `fill` in the folder.
std::string image_in(const TempDir& dir, size_t size, uint8_t fill) {
    const std::string path = dir / "disk.st";
    write_new_file(path, Bytes(size, fill));
    return path;
}

}  // namespace

// Shared locks admit each other and keep an exclusive one out; an exclusive
// one keeps every other out; both in one process, as two threads' calls are.
TEST(PlatformLock, SharedAndExclusiveKeepEachOtherOutWithinOneProcess) {
    TempDir dir;
    const std::string path = image_in(dir, 1024, 0x11);
    struct Case {
        bool held_exclusive;
        bool asked_exclusive;
        PfLockResult expected;
    };
    for (const Case& c : {Case{false, false, pf_lock_ok}, Case{false, true, pf_lock_busy},
                          Case{true, false, pf_lock_busy}, Case{true, true, pf_lock_busy}}) {
        SCOPED_TRACE(::testing::Message() << "held " << c.held_exclusive << ", asked " << c.asked_exclusive);
        PfLock held;
        ASSERT_EQ(pf_lock_file(path.c_str(), c.held_exclusive, 0, &held), pf_lock_ok);
        ASSERT_NE(held.os, -1);
        EXPECT_EQ(try_now(path, c.asked_exclusive), c.expected);
        // from another thread the same
        PfLockResult other = pf_lock_ok;
        std::thread([&] { other = try_now(path, c.asked_exclusive); }).join();
        EXPECT_EQ(other, c.expected);
        pf_unlock_file(&held);
        EXPECT_EQ(held.os, -1);
        EXPECT_EQ(try_now(path, true), pf_lock_ok) << "given up";
    }
    PfLock none;
    EXPECT_EQ(pf_lock_file((dir / "missing.st").c_str(), true, 0, &none), pf_lock_missing);
    EXPECT_EQ(none.os, -1);
}

// The loader and the saver open and close the image while the lock is held:
// a lock that went with any close of the file (as a process's fcntl locks
// do) would leave the change unguarded, and reading and writing the image
// must not be stopped by it.
TEST(PlatformLock, ClosingOtherOpensOfTheFileKeepsTheLockAndTheImageUsable) {
    TempDir dir;
    const std::string path = image_in(dir, 4096, 0x22);
    PfLock held;
    ASSERT_EQ(pf_lock_file(path.c_str(), true, 0, &held), pf_lock_ok);
    PlatformFile* f = pf_open(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    uint8_t sector[512];
    EXPECT_EQ(pf_read_at(f, sector, sizeof sector, 512), sizeof sector);
    std::memset(sector, 0x33, sizeof sector);
    EXPECT_EQ(pf_write_at(f, sector, sizeof sector, 1024), sizeof sector);
    EXPECT_EQ(pf_close(f), 0);
    EXPECT_EQ(read_file(path)[1024], 0x33);
    EXPECT_EQ(try_now(path, false), pf_lock_busy);
    pf_unlock_file(&held);
}

// A waiter that gets the lock after the holder saved through a temporary
// file and a rename holds the file now at the path, not the replaced one, so
// it loads what the holder saved and keeps the next caller out.
TEST(PlatformLock, AWaiterLocksTheFileRenamedOverThePath) {
    TempDir dir;
    const std::string path = image_in(dir, 1024, 0x44);
    PfLock held;
    ASSERT_EQ(pf_lock_file(path.c_str(), true, 0, &held), pf_lock_ok);
    std::atomic<int> waited{-1};
    PfLock second;
    std::thread waiter([&] { waited = pf_lock_file(path.c_str(), true, 20000, &second); });
    const std::string temp = dir / "disk.st.new";
    write_new_file(temp, Bytes(1024, 0x55));
    // as a save does: on Windows the lock goes just before the replace, and
    // a waiter that takes the old file in that instant keeps the replace off
    // (1): then the old file is still the one at the path
    const int replaced = pf_replace_locked(temp.c_str(), path.c_str(), &held);
#if defined(_WIN32)
    EXPECT_TRUE(replaced == 0 || replaced == 1) << replaced;
#else
    EXPECT_EQ(replaced, 0);
#endif
    pf_unlock_file(&held);
    waiter.join();
    ASSERT_EQ(waited, pf_lock_ok);
    EXPECT_EQ(read_file(path)[0], replaced == 0 ? 0x55 : 0x44);
    EXPECT_EQ(try_now(path, false), pf_lock_busy) << "the waiter holds the file at the path";
    pf_unlock_file(&second);
    EXPECT_EQ(try_now(path, true), pf_lock_ok);
}

