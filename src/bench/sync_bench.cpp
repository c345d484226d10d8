#include "sync.h"

#include <mutex>

#include <benchmark/benchmark.h>

// Uncontended acquire and release through the named holder.
static void BM_ScopedLock(benchmark::State& state)
{
    CRecursiveMutex cs;
    for (auto _ : state) {
        SCOPED_LOCK(cs);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScopedLock);

// A nested (recursive) acquisition, as when a locked function calls another.
static void BM_ScopedLockNested(benchmark::State& state)
{
    CRecursiveMutex cs;
    SCOPED_LOCK(cs);
    for (auto _ : state) {
        SCOPED_LOCK(cs);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScopedLockNested);

// Reference: the standard library's recursive mutex with its own guard.
static void BM_ReferenceLockGuard(benchmark::State& state)
{
    std::recursive_mutex cs;
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> lock(cs);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReferenceLockGuard);
