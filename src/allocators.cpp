#include "allocators.h"

#include <algorithm>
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
    return mlock(addr, len) == 0;
}

bool MemoryPageLocker::Unlock(const void* addr, size_t len)
{
    return munlock(addr, len) == 0;
}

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
