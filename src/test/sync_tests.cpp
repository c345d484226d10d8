/*
 * Tests the recursive mutex with its scoped and try locks, then the helpers that name, interrupt
 * and spawn threads and run shell commands. A recursive mutex looks free to the thread that holds
 * it, so ownership is probed from a second thread. Where two threads must meet at a given point, a
 * pair of promises sets the order. The death tests build only with TOVALINE_DEBUG_LOCKS, where a
 * lock order inversion or a failed lock assertion aborts the process.
 */
#include "sync.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "util.h"

#include <gtest/gtest.h>

namespace {

// Whether another thread can take `cs` right now.
bool FreeForOtherThread(CRecursiveMutex& cs)
{
    // The probe needs a thread of its own, because a try from the holding thread would recurse and
    // succeed. Any hold it gains ends with the lambda.
    return std::async(std::launch::async, [&cs] {
        SCOPED_TRY_LOCK(cs, attempt);
        return attempt.OwnsLock();
    }).get();
}

std::string CurrentThreadName()
{
    // Linux names take at most 16 bytes with the terminator, so a shortened name was cut when set,
    // not by this buffer.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Runs f with the debug log on standard output, without time stamps, and
// returns what it logged.
template <typename F>
std::string CapturedLog(F f)
{
    fLogToConsole = true;
    fTimestampLog = false;
    testing::internal::CaptureStdout();
    f();
    std::string log = testing::internal::GetCapturedStdout();
    fLogToConsole = false;
    fTimestampLog = true;
    return log;
}

} // namespace

TEST(Sync, RecursiveLockReleasedByOutermostHolder)
{
    CRecursiveMutex cs;
    {
        SCOPED_LOCK(cs);
        {
            SCOPED_LOCK(cs);
            SCOPED_TRY_LOCK(cs, again);
            EXPECT_TRUE(again.OwnsLock()) << "a try-lock by the holding thread recurses";
        }
        // Holds on cs have gone from one to three and back to one, so it is still taken.
        EXPECT_FALSE(FreeForOtherThread(cs)) << "inner release must not free the mutex";
    }
    EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(Sync, TryLockOnBusyMutexReturnsAtOnce)
{
    CRecursiveMutex cs;
    std::promise<void> held, release;
    std::thread holder([&] {
        SCOPED_LOCK(cs);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    // The holder keeps cs until release is set further down, so a try that waited for the mutex
    // would hang here, not merely run late.
    const auto start = std::chrono::steady_clock::now();
    {
        SCOPED_TRY_LOCK(cs, attempt);
        EXPECT_FALSE(attempt.OwnsLock());
        EXPECT_FALSE(static_cast<bool>(attempt));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    release.set_value();
    holder.join();
    // A failed try must not have unlocked the other thread's hold or our own.
    EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(Sync, LockExcludesOtherThreads)
{
    CRecursiveMutex cs;
    // Plain rather than atomic, so only cs protects it: overlapping increments could get lost and
    // leave the sum short of 3 * 20000 = 60000.
    long counter = 0;
    const int nPerThread = 20000;
    auto work = [&] {
        for (int i = 0; i < nPerThread; ++i) {
            CScopedLock lock(cs, "cs", __FILE__, __LINE__);
            ++counter;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 3L * nPerThread);
}

TEST(Sync, ThreadNameKeepsFifteenCharacters)
{
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"sarvex-loadblk", "sarvex-loadblk"},
        {"sarvex-scriptch", "sarvex-scriptch"},
        {"sarvex-scriptcheck", "sarvex-scriptch"},
    };
    // The 18 characters of sarvex-scriptcheck lose their last three; sarvex-scriptch has exactly
    // 15 and stays whole. A short-lived thread takes the name, so the test runner keeps its own.
    for (const auto& c : cases) {
        std::string shown;
        std::thread([&] {
            SetThreadName(c.name);
            shown = CurrentThreadName();
        }).join();
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST(Sync, InterruptingGroupEndsSleepingThreads)
{
    std::atomic<int> nInterrupted{0};
    boost::thread_group group;
    for (int i = 0; i < 3; ++i) {
        group.create_thread([&] {
            try {
                InterruptibleSleep(60000);
            } catch (const boost::thread_interrupted&) {
                ++nInterrupted;
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    // Boost keeps an interruption pending until the thread reaches an interruption point, so the
    // threads need not be asleep yet.
    group.interrupt_all();
    group.join_all();
    EXPECT_EQ(nInterrupted, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Sync, InterruptibleSleepWaitsWhenNotInterrupted)
{
    const auto start = std::chrono::steady_clock::now();
    InterruptibleSleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Sync, SpawnedThreadRunsDetached)
{
    std::promise<std::string> ran;
    auto body = [](void* parg) {
        SetThreadName("sarvex-test");
        static_cast<std::promise<std::string>*>(parg)->set_value(CurrentThreadName());
    };
    ASSERT_TRUE(SpawnThread(body, &ran));
    // There is no thread to join, so the future tells when the body has run. Taking it after the
    // spawn loses nothing, as the promise keeps a value set earlier.
    auto result = ran.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), "sarvex-test");
}

TEST(Sync, RunCommandWaitsAndLogsFailures)
{
    const boost::filesystem::path dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path();
    boost::filesystem::create_directories(dir);
    const std::string file = (dir / "out").string();

    EXPECT_EQ(CapturedLog([&] { runCommand("printf done > '" + file + "'"); }), "");
    std::ifstream in(file);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "done") << "the command has finished when runCommand returns";

    // On Linux system() returns a wait status with the exit code in its second byte: 1 * 256 = 256
    // and 3 * 256 = 768.
    EXPECT_EQ(CapturedLog([] { runCommand("exit 1"); }), "runCommand error: system(exit 1) returned 256\n");
    EXPECT_EQ(CapturedLog([] { runCommand("exit 3"); }), "runCommand error: system(exit 3) returned 768\n");
    boost::filesystem::remove_all(dir);
}

#ifdef TOVALINE_DEBUG_LOCKS

// Takes csFirst then csSecond on one thread, then the other way round on another.
static void TakeInBothOrders()
{
    CRecursiveMutex csFirst;
    CRecursiveMutex csSecond;
    // The first thread is joined before the second starts, so the two cannot deadlock; the abort
    // must come from the remembered order.
    std::thread([&] {
        SCOPED_LOCK(csFirst);
        SCOPED_LOCK(csSecond);
    }).join();
    std::thread([&] {
        SCOPED_LOCK(csSecond);
        SCOPED_LOCK(csFirst);
    }).join();
}

TEST(SyncDeathTest, OppositeOrdersOnTwoThreadsAbortNamingBothPairs)
{
    // The threadsafe style runs the test binary afresh for the child instead of continuing from a
    // bare fork, which suits a statement that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(TakeInBothOrders(),
                 "Lock order inversion: csSecond \\(.*sync_tests.cpp:[0-9]+\\) then csFirst \\(.*sync_tests.cpp:[0-9]+\\), "
                 "but earlier csFirst \\(.*sync_tests.cpp:[0-9]+\\) then csSecond \\(.*sync_tests.cpp:[0-9]+\\)");
}

TEST(SyncDeathTest, FailedTryLockRecordsNoOrder)
{
    CRecursiveMutex csFirst, csSecond;
    std::promise<void> held, release;
    std::thread holder([&] {
        SCOPED_LOCK(csSecond);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    {
        SCOPED_LOCK(csFirst);
        SCOPED_TRY_LOCK(csSecond, attempt);
        EXPECT_FALSE(attempt.OwnsLock());
    }
    release.set_value();
    holder.join();
    // Had the failed try counted, this order would now be an inversion.
    SCOPED_LOCK(csSecond);
    SCOPED_LOCK(csFirst);
}

TEST(SyncDeathTest, AssertionsCheckTheCallingThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CRecursiveMutex cs;
    {
        SCOPED_LOCK(cs);
        AssertLockHeld(cs);
        EXPECT_DEATH(AssertLockNotHeld(cs), "Lock held: cs at .*sync_tests.cpp:[0-9]+");
        // This thread still holds cs, yet the assertion passes on another one, because it asks
        // about the caller and not about the mutex as a whole.
        std::thread([&] { AssertLockNotHeld(cs); }).join();
    }
    AssertLockNotHeld(cs);
    EXPECT_DEATH(AssertLockHeld(cs), "Lock not held: cs at .*sync_tests.cpp:[0-9]+");
}

#endif
