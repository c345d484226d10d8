/*
 * Times single random draws with Google Benchmark: a bounded number, the same bound applied to a
 * raw OpenSSL draw for comparison, a random hash and a fast 32-bit value.
 */
#include "random.h"

#include <cstdint>
#include <cstring>

#include <openssl/rand.h>

#include <benchmark/benchmark.h>

static void BM_RandomBelow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(RandomBelow(1000003));
}
BENCHMARK(BM_RandomBelow);

// Reference: one unchecked draw reduced with a (biased) modulo.
static void BM_ReferenceRawDrawModulo(benchmark::State& state)
{
    for (auto _ : state) {
        uint64_t r;
        RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof(r));
        benchmark::DoNotOptimize(r % 1000003);
    }
}
BENCHMARK(BM_ReferenceRawDrawModulo);

static void BM_RandomHash256(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(RandomHash256());
}
BENCHMARK(BM_RandomHash256);

static void BM_FastRandom32(benchmark::State& state)
{
    // Seeding happens once, ahead of the timed loop, so its cost stays out of the per-draw figure.
    SeedFastRandom();
    for (auto _ : state)
        benchmark::DoNotOptimize(FastRandom32());
}
BENCHMARK(BM_FastRandom32);
