// Locks on image files, the platform's own calls: natively and, for
// LockFileEx, under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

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
// it loads what the holder saved and keeps the next caller out. A change
// waiting for its turn never keeps the replace off: on Windows, where the
// file lock goes just before the rename, the image's turn stays held across
// it, so the waiter cannot take the old file in that instant.
TEST(PlatformLock, AWaiterLocksTheFileRenamedOverThePath) {
    TempDir dir;
    const std::string path = image_in(dir, 1024, 0x44);
    PfLock held;
    ASSERT_EQ(pf_lock_file(path.c_str(), true, 0, &held), pf_lock_ok);
    std::atomic<int> waited{-1};
    std::atomic<bool> looked{false}, done{false};
    // the waiter gives its lock up itself: a change's lock belongs to its thread
    std::thread waiter([&] {
        PfLock second;
        waited = pf_lock_file(path.c_str(), true, 20000, &second);
        while (!looked) std::this_thread::yield();
        pf_unlock_file(&second);
        done = true;
    });
    const std::string temp = dir / "disk.st.new";
    write_new_file(temp, Bytes(1024, 0x55));
    EXPECT_EQ(pf_replace_locked(temp.c_str(), path.c_str(), &held), 0);
    pf_unlock_file(&held);
    while (waited == -1) std::this_thread::yield();
    EXPECT_EQ(waited, pf_lock_ok);
    EXPECT_EQ(read_file(path)[0], 0x55);
    EXPECT_EQ(try_now(path, false), pf_lock_busy) << "the waiter holds the file at the path";
    EXPECT_EQ(try_now(path, true), pf_lock_busy);
    looked = true;
    while (!done) std::this_thread::yield();
    EXPECT_EQ(try_now(path, true), pf_lock_ok);
    waiter.join();
}

// Threads that each add one to a count kept in a file, again and again, as
// a floppy's changes do (lock, read, write a temporary file beside it,
// replace): every change reported done is in the file at the end, none lost
// to a replace of a file another change loaded before it. With no reader
// about, no change is refused either: one that waits for another never
// takes the file in the instant that one replaces it.
TEST(PlatformLock, NoChangeOfManyThreadsIsLostToAnotherOnesReplace) {
    TempDir dir;
    const std::string path = dir / "count.st";
    write_new_file(path, Bytes(8, 0));
    constexpr int threads = 4, changes = 25;
    std::atomic<int> landed{0}, refused{0}, failed{0};
    std::atomic<int> arrived{0};
    std::vector<std::thread> changers;
    for (int t = 0; t < threads; ++t)
        changers.emplace_back([&, t] {
            ++arrived;
            while (arrived < threads) std::this_thread::yield();
            const std::string temp = path + ".new" + std::to_string(t);
            for (int i = 0; i < changes; ++i) {
                PfLock lock;
                if (pf_lock_file(path.c_str(), true, 20000, &lock) != pf_lock_ok || lock.os == -1) {
                    pf_unlock_file(&lock);
                    ++failed;
                    continue;
                }
                Bytes count = read_file(path);
                count.resize(8);
                for (int b = 0; b < 8 && ++count[b] == 0; ++b) {
                }
                write_new_file(temp, count);
                const int placed = pf_replace_locked(temp.c_str(), path.c_str(), &lock);
                pf_unlock_file(&lock);
                if (placed != 0) pf_remove(temp.c_str());
                ++(placed == 0 ? landed : placed == 1 ? refused : failed);
            }
        });
    for (std::thread& t : changers) t.join();
    EXPECT_EQ(failed, 0);
    Bytes count = read_file(path);
    ASSERT_EQ(count.size(), 8u);
    int64_t value = 0;
    for (int b = 7; b >= 0; --b) value = value << 8 | count[b];
    EXPECT_EQ(value, landed);
    EXPECT_EQ(landed, threads * changes) << refused << " refused as in use";
}

#if defined(_WIN32)
// A change whose thread ended while it held the image's turn, as a thread
// that dies does, keeps no later change out: the next one that asks takes
// the turn over (the file lock of a dead process goes with its handles).
TEST(PlatformLock, ATurnLeftByAnEndedThreadIsTakenByTheNextChange) {
    TempDir dir;
    const std::string path = image_in(dir, 1024, 0x66);
    PfLock left;
    std::thread([&] {
        ASSERT_EQ(pf_lock_file(path.c_str(), true, 0, &left), pf_lock_ok);
        ASSERT_NE(left.turn, -1);
        // only the file lock is given up: the thread ends holding the turn
        PfLock file_only = left;
        file_only.turn = -1;
        pf_unlock_file(&file_only);
    }).join();
    PfLock next;
    EXPECT_EQ(pf_lock_file(path.c_str(), true, 0, &next), pf_lock_ok);
    EXPECT_NE(next.turn, -1) << "the turn was taken over";
    PfLockResult other = pf_lock_ok;
    std::thread([&] { other = try_now(path, true); }).join();
    EXPECT_EQ(other, pf_lock_busy);
    pf_unlock_file(&next);
    if (left.turn != -1) CloseHandle(reinterpret_cast<HANDLE>(left.turn));
}
#endif
