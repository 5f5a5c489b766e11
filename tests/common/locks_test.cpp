/*
 * Tests named locks that live as files in the folder given by ZELMAR_LOCK_DIR. The tests cover how
 * a lock name becomes a file name, exclusion between threads and between processes, recursion for
 * the holding thread, release by the holder only, failure on an unusable folder, and instance
 * guards that can be looked at without being taken. The fixture points ZELMAR_LOCK_DIR at a fresh
 * temporary folder before each test and unsets it afterwards, so no test sees another test's lock
 * files.
 */
#include "common/named_lock.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zelmar;
using namespace std::chrono_literals;

class NamedLockTest : public ::testing::Test {
protected:
    void SetUp() override { qputenv("ZELMAR_LOCK_DIR", m_dir.path().toLocal8Bit()); }
    void TearDown() override { qunsetenv("ZELMAR_LOCK_DIR"); }
    QTemporaryDir m_dir;
};

TEST_F(NamedLockTest, FileNamesKeepCaseAndEncodeTheRest)
{
    EXPECT_EQ(lockFileName("KVMUTEX_ZELMARC_UNIV_SHARE_beijing"), "KVMUTEX_ZELMARC_UNIV_SHARE_beijing.lock");
    EXPECT_NE(lockFileName("KVMUTEX_TDDZIP_ab"), lockFileName("KVMUTEX_TDDZIP_AB"));
    // Characters outside the kept set become "~" plus four hex digits of their UTF-16 code. "/" is
    // U+002F and "." is U+002E, so the file name for "a/../b" holds no path separator.
    EXPECT_EQ(lockFileName("a/../b"), "a~002f~002e~002e~002fb.lock");
}

TEST_F(NamedLockTest, ExcludesOtherThreadsAndIsRecursiveForTheHolder)
{
    std::atomic<int> inside { 0 };
    std::atomic<int> maxInside { 0 };
    auto worker = [&] {
        for (int i = 0; i < 50; ++i) {
            ScopedNamedLock outer(LockUnivShare("beijing"));
            ScopedNamedLock again(LockUnivShare("beijing")); // recursive for the same thread
            const int now = ++inside;
            int seen = maxInside.load();
            // On failure compare_exchange_weak reloads seen, so the loop ends once the stored peak
            // is at least now. A plain store could lower a peak already raised by another thread.
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) { }
            std::this_thread::sleep_for(100us);
            --inside;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();
    // A peak of 1 means no two threads were ever inside at once. If the second acquire in the same
    // thread were not recursive, the test would block instead of finishing.
    EXPECT_EQ(maxInside.load(), 1);
}

TEST_F(NamedLockTest, ExcludesOtherProcessesAndIsFreedWhenTheHolderDies)
{
    int ready[2];
    // The pipe lets the parent wait until the child reports that it holds the lock, so the
    // parent's acquire meets a lock that is really held.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedLockHandle h = LockProvinceList();
        char c = 1;
        (void)!write(ready[1], &c, 1);
        usleep(300 * 1000);
        // _exit runs no C++ destructors, so the child never releases h, and only the process
        // ending can free the lock.
        _exit(0); // dies holding the lock
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    NamedLockHandle h = LockProvinceList();
    const auto waited = std::chrono::steady_clock::now() - start;
    // Timing starts once the child holds the lock, which it keeps for about 300 ms, so 150 ms or
    // more shows that the parent blocked.
    EXPECT_GE(waited, 150ms); // had to wait for the other process
    ReleaseNamedLock(h);
    EXPECT_TRUE(h.isNull());
    ReleaseNamedLock(h); // a null handle is nothing to release
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(NamedLockTest, AnotherThreadCannotReleaseTheHoldersLock)
{
    NamedLockHandle held = AcquireNamedLock("KVMUTEX_TDDZIP_x");
    // The lambda gets its own copy of the handle. Its release on another thread must leave the
    // lock held, which the waiter below checks.
    std::thread([h = held]() mutable { ReleaseNamedLock(h); }).join();
    std::atomic<bool> got { false };
    std::thread waiter([&] {
        NamedLockHandle h = AcquireNamedLock("KVMUTEX_TDDZIP_x");
        got = true;
        ReleaseNamedLock(h);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got.load());
    ReleaseNamedLock(held);
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST_F(NamedLockTest, AnUnusableLockFolderFailsTheCaller)
{
    // This is set after SetUp, so only this test uses a folder under /proc, where new folders
    // cannot be made. TearDown still unsets it.
    qputenv("ZELMAR_LOCK_DIR", "/proc/zelmar-no-such-folder");
    EXPECT_THROW(AcquireNamedLock("KVMUTEX_T_SSZT"), NamedLockError);
}

// The leader server looks at the client's guard every second while programs start and end: a
// look that took the lock for an instant would make a program starting at that instant end,
// believing another instance ran.
TEST_F(NamedLockTest, LookingAtAGuardNeverKeepsItFromBeingTaken)
{
    const QString name = QStringLiteral("KVMUTEX_UNIQUE_LOOKED_AT");
    std::atomic<bool> stop { false };
    std::atomic<int> looks { 0 };
    auto look = [&] {
        while (!stop) {
            (void)isInstanceGuardHeld(name);
            ++looks;
        }
    };
    std::vector<std::thread> lookers;
    for (int i = 0; i < 2; ++i)
        lookers.emplace_back(look);
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        // Each of the 1000 rounds takes and frees the guard while two threads keep looking at it.
        // A refusal means a look held the guard at that instant.
        if (acquireInstanceGuard(name))
            releaseInstanceGuard(name);
        else
            ++refused;
        std::this_thread::yield(); // mostly free, so that the lookers look at a free guard
    }
    stop = true;
    for (auto& t : lookers)
        t.join();
    EXPECT_EQ(refused, 0) << "of 1000, with " << looks.load() << " looks";
    // Without at least one look, the race this test is about never happened.
    EXPECT_GT(looks.load(), 0);
    EXPECT_FALSE(isInstanceGuardHeld(name));
    ASSERT_TRUE(acquireInstanceGuard(name));
    EXPECT_TRUE(isInstanceGuardHeld(name));
    releaseInstanceGuard(name);
}
