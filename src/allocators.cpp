/*
 * Keeps recently released locked pages and large freed blocks for reuse, and stores SecretString's
 * text with its NUL. MemoryPageLocker has no lock of its own and relies on the page manager's
 * mutex, while the block cache guards its lists with a separate mutex and calls the ordinary heap
 * outside it. Both the manager and the cache are created on first use and never destroyed.
 */
#include "allocators.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

void AssertionFailure(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", file, line, expression);
    std::abort();
}

bool MemoryPageLocker::Lock(const void* addr, size_t len)
{
    const void** const last = idle + nIdle;
    const void** const it = std::find(idle, last, addr);
    // An idle page is still locked, so taking it off the list is enough; shifting the rest left
    // keeps the oldest first.
    if (it != last) {
        std::copy(it + 1, last, it);
        --nIdle;
        return true;
    }
    return mlock(addr, len) == 0;
}

bool MemoryPageLocker::Unlock(const void* addr, size_t len)
{
    bool fUnlocked = true;
    if (nIdle == IDLE_LOCKED_PAGES) {
        fUnlocked = munlock(idle[0], len) == 0;
        std::copy(idle + 1, idle + nIdle, idle);
        --nIdle;
    }
    idle[nIdle++] = addr;
    return fUnlocked;
}

// If sysconf fails, its -1 becomes the largest size_t, which is no power of two, so the base
// constructor stops the process.
LockedPageManager::LockedPageManager() : LockedPageManagerBase(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {}

LockedPageManager& LockedPageManager::Instance()
{
    // Deliberately leaked: secrets may still be freed by other static
    // destructors at exit.
    static LockedPageManager* instance = new LockedPageManager();
    return *instance;
}

// Taken at start-up so that a bad page size stops the process at once.
static LockedPageManager& startupPageManager = LockedPageManager::Instance();

namespace {

constexpr int BLOCK_CLASSES = 48;
constexpr int BLOCKS_PER_CLASS = 8;

// Idle blocks of 2^k bytes in class k (fixed room, so freeing never allocates).
struct BlockCache {
    std::mutex mutex;
    void* idle[BLOCK_CLASSES][BLOCKS_PER_CLASS] = {};
    int nIdle[BLOCK_CLASSES] = {};
    size_t nIdleBytes = 0;
};

BlockCache& TheBlockCache()
{
    // Leaked like the page manager: buffers may be freed by static destructors.
    static BlockCache* cache = new BlockCache();
    return *cache;
}

int BlockClass(size_t bytes)
{
    // Rounds up to a power of two: 65536 gives class 16, 65537 gives 17. Zero would wrap, but
    // callers pass at least BLOCK_CACHE_MIN.
    return std::bit_width(bytes - 1);
}

} // namespace

void* BlockCacheHeap::Allocate(size_t bytes)
{
    if (bytes < BLOCK_CACHE_MIN)
        return ::operator new(bytes);
    const int k = BlockClass(bytes);
    BlockCache& cache = TheBlockCache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.nIdle[k] > 0) {
            void* p = cache.idle[k][--cache.nIdle[k]];
            cache.nIdleBytes -= size_t{1} << k;
            return p;
        }
    }
    // The full class size is allocated, so the block can later serve any request of its class.
    return ::operator new(size_t{1} << k);
}

void BlockCacheHeap::Free(void* p, size_t bytes)
{
    if (bytes < BLOCK_CACHE_MIN) {
        ::operator delete(p);
        return;
    }
    // The class is worked out from bytes again, so the caller must pass the size it gave to
    // Allocate.
    const int k = BlockClass(bytes);
    const size_t nBlock = size_t{1} << k;
    BlockCache& cache = TheBlockCache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.nIdle[k] < BLOCKS_PER_CLASS && cache.nIdleBytes + nBlock <= BLOCK_CACHE_LIMIT) {
            cache.idle[k][cache.nIdle[k]++] = p;
            cache.nIdleBytes += nBlock;
            return;
        }
    }
    ::operator delete(p);
}

size_t BlockCacheHeap::IdleBytes()
{
    BlockCache& cache = TheBlockCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.nIdleBytes;
}

SecretString& SecretString::assign(const char* p, size_t n)
{
    vch.clear();
    vch.reserve(n + 1);
    vch.insert(vch.end(), p, p + n);
    vch.push_back('\0');
    return *this;
}

SecretString& SecretString::append(const char* p, size_t n)
{
    if (vch.empty())
        return assign(p, n);
    // The old size already counts the NUL: "abc" plus "de" needs 4 + 2 = 6 bytes. Doubling the
    // capacity spares a reallocation for each appended character.
    size_t needed = vch.size() + n;
    if (needed > vch.capacity())
        vch.reserve(std::max(needed, 2 * vch.capacity()));
    vch.pop_back();
    vch.insert(vch.end(), p, p + n);
    vch.push_back('\0');
    return *this;
}

void SecretString::resize(size_t n, char c)
{
    if (vch.empty())
        vch.reserve(n + 1);
    else
        vch.pop_back();
    vch.resize(n, c);
    vch.push_back('\0');
}
