/*
 * Checks that page locks are counted per page, that secret storage is wiped before it is freed,
 * and that freed blocks and pages are reused within their limits. Two test doubles make this
 * visible: a locker that only notes page addresses, and a heap that copies each block just before
 * deleting it. The page counting tests use private managers and made-up addresses. The allocator
 * and string tests go through the process-wide manager, so they compare with a starting count or
 * ask for at least one use. The last freed block is shared static state, so each test must look at
 * it before anything else is freed.
 */
#include "allocators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Fixed, so that the expected page addresses do not depend on the machine; 0x10000 and 0x11000 are
// neighbouring pages.
constexpr size_t TEST_PAGE = 4096;

// Records which pages are locked instead of locking them.
class RecordingLocker
{
public:
    // Fails the test unless it is called with exactly one page at a time, and not again for a page
    // that is still locked.
    bool Lock(const void* addr, size_t len)
    {
        EXPECT_EQ(len, TEST_PAGE);
        EXPECT_TRUE(locked.insert(reinterpret_cast<uintptr_t>(addr)).second) << "page locked twice";
        ++lockCalls;
        return true;
    }
    bool Unlock(const void* addr, size_t len)
    {
        EXPECT_EQ(len, TEST_PAGE);
        // erase returns how many entries it removed, so 0 means the page was not locked at this
        // moment.
        EXPECT_EQ(locked.erase(reinterpret_cast<uintptr_t>(addr)), 1u) << "unlocking a page not locked";
        return true;
    }
    std::set<uintptr_t> locked;
    // Never goes down, so it also reveals a page that was unlocked and locked again, which the set
    // alone would hide.
    int lockCalls = 0;
};

class TestPageManager : public LockedPageManagerBase<RecordingLocker>
{
public:
    TestPageManager() : LockedPageManagerBase(TEST_PAGE) {}
    const RecordingLocker& Locker() const { return locker; }
};

// The addresses need no memory behind them, because RecordingLocker stores them as numbers and
// does not read through them.
const void* At(uintptr_t address)
{
    return reinterpret_cast<const void*>(address);
}

// Heap that keeps a copy of each block as it is freed, to see whether it was wiped.
struct RecordingHeap {
    static void* Allocate(size_t bytes) { return ::operator new(bytes); }
    static void Free(void* p, size_t bytes)
    {
        // The copy has to come before the delete, since the bytes may not be read afterwards.
        const auto* first = static_cast<const unsigned char*>(p);
        lastFreed.assign(first, first + bytes);
        ::operator delete(p);
    }
    // Shared by all allocators on this heap and overwritten by each free.
    static inline std::vector<unsigned char> lastFreed;
};

// Also true for an empty vector, so callers check the size of the recorded block first.
bool AllZero(const std::vector<unsigned char>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

} // namespace

TEST(LockedPageManager, RangeCrossingPageBoundaryLocksBothPages)
{
    TestPageManager manager;
    // The range starts at 0x10ff0 and ends at 0x1100f, which puts 16 bytes in each of two pages.
    manager.RetainRange(At(0x10000 + TEST_PAGE - 16), 32);
    EXPECT_EQ(manager.Locker().locked, (std::set<uintptr_t>{0x10000, 0x10000 + TEST_PAGE}));
    manager.UnlockRange(At(0x10000 + TEST_PAGE - 16), 32);
    EXPECT_TRUE(manager.Locker().locked.empty());
    EXPECT_EQ(manager.GetLockedPageCount(), 0u);
}

TEST(LockedPageManager, SharedPageStaysLockedUntilLastRelease)
{
    TestPageManager manager;
    manager.RetainRange(At(0x20000), 32);
    // 0x20040 lies 64 bytes into the page at 0x20000, so this raises the use count to 2 without a
    // second lock.
    manager.RetainRange(At(0x20040), 32);
    EXPECT_EQ(manager.Locker().lockCalls, 1);
    EXPECT_EQ(manager.GetPageUseCount(At(0x20000)), 2);

    manager.UnlockRange(At(0x20000), 32);
    EXPECT_EQ(manager.GetPageUseCount(At(0x20000)), 1);
    EXPECT_EQ(manager.Locker().locked.count(0x20000), 1u);

    manager.UnlockRange(At(0x20040), 32);
    EXPECT_EQ(manager.GetPageUseCount(At(0x20000)), 0);
    EXPECT_EQ(manager.GetLockedPageCount(), 0u);
    EXPECT_TRUE(manager.Locker().locked.empty());
}

TEST(LockedPageManager, EmptyRangeChangesNothing)
{
    TestPageManager manager;
    manager.RetainRange(At(0x30000), 0);
    manager.UnlockRange(At(0x30000), 0); // would stop the process if it were looked up
    EXPECT_EQ(manager.GetLockedPageCount(), 0u);
    EXPECT_EQ(manager.Locker().lockCalls, 0);
}

TEST(LockedPageManagerDeathTest, ReleasingUnregisteredRangeStops)
{
    TestPageManager manager;
    // The statement runs in a child process, so the stop does not end the test run. The pattern is
    // a regular expression matched against the child's error output, hence the escaped brackets.
    EXPECT_DEATH(manager.UnlockRange(At(0x40000), 8), "it != histogram.end\\(\\)");
}

TEST(SecureAllocator, RegistersWhileAliveAndWipesBeforeFree)
{
    LockedPageManager& manager = LockedPageManager::Instance();
    const void* storage;
    {
        std::vector<unsigned char, secure_allocator<unsigned char, RecordingHeap>> secret(64, 0xAB);
        storage = secret.data();
        // Other live secure storage may share the page, so the count can be above 1.
        EXPECT_GE(manager.GetPageUseCount(storage), 1);
    }
    // The address is used only as a number here, as its block is already gone.
    EXPECT_EQ(manager.GetPageUseCount(storage), 0);
    ASSERT_EQ(RecordingHeap::lastFreed.size(), 64u);
    EXPECT_TRUE(AllZero(RecordingHeap::lastFreed));

    // Growth frees the old block through the allocator too.
    std::vector<unsigned char, secure_allocator<unsigned char, RecordingHeap>> growing(16, 0xCD);
    // 1000 elements do not fit in the 16 allocated, so the vector moves to a new block. That one
    // is still alive at the checks below, which therefore see the old block.
    growing.resize(1000, 0xCD);
    ASSERT_EQ(RecordingHeap::lastFreed.size(), 16u);
    EXPECT_TRUE(AllZero(RecordingHeap::lastFreed));
}

TEST(SecureAllocator, WipeAfterFreeAllocatorWipesWithoutLocking)
{
    LockedPageManager& manager = LockedPageManager::Instance();
    size_t lockedBefore = manager.GetLockedPageCount();
    {
        std::vector<char, wipe_after_free_allocator<char, RecordingHeap>> buffer(100, 'x');
        EXPECT_EQ(manager.GetLockedPageCount(), lockedBefore);
    }
    ASSERT_EQ(RecordingHeap::lastFreed.size(), 100u);
    EXPECT_TRUE(AllZero(RecordingHeap::lastFreed));
}

TEST(SecretString, ShortTextLivesInSecureStorage)
{
    LockedPageManager& manager = LockedPageManager::Instance();
    SecretString passphrase("0123456789");
    EXPECT_EQ(passphrase.size(), 10u);
    EXPECT_EQ(passphrase.capacity(), 10u); // 11 bytes with the NUL
    // Many standard strings keep ten characters inside the string object, out of reach of an
    // allocator. Finding the text on a registered page shows that this does not happen here.
    EXPECT_GE(manager.GetPageUseCount(passphrase.c_str()), 1);
    EXPECT_EQ(passphrase.c_str()[10], '\0');
    EXPECT_STREQ(passphrase.c_str(), "0123456789");
}

TEST(SecretString, StringOperations)
{
    SecretString empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_STREQ(empty.c_str(), "");

    SecretString text;
    text.reserve(100);
    text = "pass";
    // Taken after the reserve and the assignment, so the two appends must fit in the room already
    // there: 4 + 4 + 1 characters of 100.
    const char* storage = text.c_str();
    text += "word";
    text.push_back('!');
    EXPECT_EQ(text.c_str(), storage) << "reserved room was not used";
    EXPECT_EQ(text.capacity(), 100u);
    EXPECT_EQ(text.view(), "password!");
    EXPECT_EQ(std::string(text.begin(), text.end()), "password!");

    EXPECT_TRUE(text == SecretString("password!"));
    EXPECT_FALSE(text == SecretString("password"));
    text.resize(4);
    // Reads up to the NUL, so shrinking must also have moved the terminator.
    EXPECT_STREQ(text.c_str(), "pass");
    text.clear();
    EXPECT_TRUE(text.empty());
    EXPECT_STREQ(text.c_str(), "");

    SecretString copy = SecretString("abc");
    SecretString moved = std::move(copy);
    EXPECT_EQ(moved.view(), "abc");
}

TEST(BlockCacheHeap, LargeBlocksAreReusedWithinTheLimit)
{
    const size_t nLarge = BlockCacheHeap::BLOCK_CACHE_MIN + 1; // rounded up to twice the minimum
    void* first = BlockCacheHeap::Allocate(nLarge);
    std::memset(first, 0x5a, nLarge); // the whole requested size is usable
    // Read after the allocation, which may itself have taken an idle block and lowered the figure.
    const size_t nIdle = BlockCacheHeap::IdleBytes();
    // Free is given the size that was asked for, not the rounded one, so both calls must arrive at
    // the same size class.
    BlockCacheHeap::Free(first, nLarge);
    EXPECT_EQ(BlockCacheHeap::IdleBytes(), nIdle + 2 * BlockCacheHeap::BLOCK_CACHE_MIN);
    // Any size of the same class takes the idle block back.
    void* second = BlockCacheHeap::Allocate(2 * BlockCacheHeap::BLOCK_CACHE_MIN);
    EXPECT_EQ(second, first);
    EXPECT_EQ(BlockCacheHeap::IdleBytes(), nIdle);
    BlockCacheHeap::Free(second, 2 * BlockCacheHeap::BLOCK_CACHE_MIN);

    // A block larger than the whole limit is never kept.
    const size_t nHuge = BlockCacheHeap::BLOCK_CACHE_LIMIT + 1;
    const size_t nIdleBefore = BlockCacheHeap::IdleBytes();
    BlockCacheHeap::Free(BlockCacheHeap::Allocate(nHuge), nHuge);
    EXPECT_EQ(BlockCacheHeap::IdleBytes(), nIdleBefore);
    EXPECT_LE(BlockCacheHeap::IdleBytes(), BlockCacheHeap::BLOCK_CACHE_LIMIT);
}

TEST(BlockCacheHeap, SerializationBuffersAreStillWiped)
{
    const char* storage = nullptr;
    {
        std::vector<char, wipe_after_free_allocator<char, BlockCacheHeap>> buffer(BlockCacheHeap::BLOCK_CACHE_MIN, 's');
        storage = buffer.data();
    }
    void* reused = BlockCacheHeap::Allocate(BlockCacheHeap::BLOCK_CACHE_MIN);
    // Getting the same block back is what allows its old contents to be read. With another block
    // the check for zeros would say nothing about the buffer.
    ASSERT_EQ(reused, storage);
    EXPECT_TRUE(std::all_of(static_cast<char*>(reused), static_cast<char*>(reused) + BlockCacheHeap::BLOCK_CACHE_MIN,
                            [](char c) { return c == 0; }));
    BlockCacheHeap::Free(reused, BlockCacheHeap::BLOCK_CACHE_MIN);
}

TEST(SecureAllocator, WipeChoiceTravelsWithTheStorage)
{
    using Allocator = wipe_after_free_allocator<char, RecordingHeap>;
    using Buffer = std::vector<char, Allocator>;
    for (const BufferWipe wipe : {BufferWipe::Yes, BufferWipe::No}) {
        Buffer buffer{Allocator(wipe)};
        buffer.assign(100, 'x');
        Buffer moved = std::move(buffer);
        Buffer assigned;
        // The target starts with a default allocator, so the wipe choice has to move over together
        // with the storage.
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get_allocator().wipe, wipe);
        assigned = Buffer(); // frees the storage with the choice it came with
        ASSERT_EQ(RecordingHeap::lastFreed.size(), 100u);
        EXPECT_EQ(AllZero(RecordingHeap::lastFreed), wipe == BufferWipe::Yes);
        // The empty buffer brought its default allocator along, so the choice is back to Yes in
        // both rounds.
        EXPECT_EQ(assigned.get_allocator().wipe, BufferWipe::Yes);
    }
}

// Locked memory of this process in kB, as the system reports it.
static long LockedKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0)
            return std::stol(line.substr(6));
    // Reached when the file cannot be read or has no such line.
    return -1;
}

TEST(MemoryPageLocker, RecentlyReleasedPagesStayLockedUntilPushedOut)
{
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // One page more than may stay idle, so releasing them all pushes out exactly one.
    constexpr size_t nPages = MemoryPageLocker::IDLE_LOCKED_PAGES + 1;
    void* region = mmap(nullptr, nPages * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const auto Page = [&](size_t i) { return static_cast<const char*>(region) + i * nPage; };
    MemoryPageLocker locker;
    // A baseline, because other tests in this process may have left pages locked.
    const long nBefore = LockedKilobytes();
    if (!locker.Lock(Page(0), nPage)) {
        // The skip below leaves the function, so the mapping has to be released first.
        munmap(region, nPages * nPage);
        GTEST_SKIP() << "mlock refused here";
    }
    const long nPageKb = static_cast<long>(nPage / 1024);
    EXPECT_EQ(LockedKilobytes(), nBefore + nPageKb);
    EXPECT_TRUE(locker.Unlock(Page(0), nPage));
    EXPECT_EQ(LockedKilobytes(), nBefore + nPageKb) << "a released page stays locked for its next user";
    EXPECT_TRUE(locker.Lock(Page(0), nPage)); // taken back without a second lock
    EXPECT_TRUE(locker.Unlock(Page(0), nPage));
    for (size_t i = 1; i < nPages; ++i) {
        ASSERT_TRUE(locker.Lock(Page(i), nPage));
        EXPECT_TRUE(locker.Unlock(Page(i), nPage));
    }
    // Page 0, the oldest idle one, made room for the last.
    EXPECT_EQ(LockedKilobytes(), nBefore + static_cast<long>(MemoryPageLocker::IDLE_LOCKED_PAGES) * nPageKb);
    munmap(region, nPages * nPage); // drops the remaining locks
    EXPECT_EQ(LockedKilobytes(), nBefore);
}
