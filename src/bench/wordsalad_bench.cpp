#include "wordsalad.h"

#include "keccak.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Distinct digests, so that word choices and lengths vary as in mining.
std::vector<std::array<unsigned char, 64>> Digests()
{
    std::vector<std::array<unsigned char, 64>> digests(256);
    for (size_t i = 0; i < digests.size(); ++i) {
        const unsigned char seed = static_cast<unsigned char>(i);
        Keccak512(&seed, 1, digests[i].data());
    }
    return digests;
}

} // namespace

// The miner's form: into a fixed buffer.
static void BM_WriteWordSalad(benchmark::State& state)
{
    const auto digests = Digests();
    char salad[WORD_SALAD_BUFFER_SIZE];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(WriteWordSalad(digests[i++ % digests.size()].data(), salad));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WriteWordSalad);

// Reference: the display form, which builds a string.
static void BM_WordSaladString(benchmark::State& state)
{
    const auto digests = Digests();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(WordSalad(digests[i++ % digests.size()].data()));
}
BENCHMARK(BM_WordSaladString);
