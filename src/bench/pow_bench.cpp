#include "pow.h"

#include "keccak.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

// One height per band, as a miner of that band would hash.
constexpr uint32_t BAND_HEIGHTS[7] = {0, 50000, 150000, 250000, 350000, 450000, 600000};

uint32_t BandHeight(const benchmark::State& state)
{
    return BAND_HEIGHTS[state.range(0)];
}

// Keccak-f[1600] calls of one Keccak-512 digest of len bytes (rate 72, at
// least one padding byte).
int Permutations(size_t len)
{
    return static_cast<int>(len / KECCAK512_RATE + 1);
}

// Permutations of one proof-of-work hash at height h: the two digests' input
// lengths per band.
int PermutationsPerHash(uint32_t h)
{
    const size_t T = StretchBytes(h);
    const size_t salad = 121, digest = 64, point = 32;
    if (h < POW_STICKY_PUFFY_CHEESE_HEIGHT)
        return Permutations(185) + Permutations(digest);
    if (h < POW_WORD_SALAD_HEIGHT)
        return Permutations(185 + T) + Permutations(2 * digest - T);
    if (h < POW_SENORITA_BONITA_PEPITA_HEIGHT)
        return Permutations(185 + T) + Permutations(salad + 2 * digest - T);
    if (h < POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT)
        return Permutations(185 + T) + Permutations(salad + 2 * digest + point - T);
    return Permutations(185 + digest + 39) + Permutations(salad + 2 * digest + point + 7);
}

CPoWContext BenchContext(uint32_t h)
{
    std::mt19937 rng(h);
    CPoWContext ctx;
    ctx.nHeight = h;
    ctx.b0 = 0x5A;
    ctx.b1 = 0xC3;
    ctx.point = HashToCompressedPoint(uint256(h));
    if (h >= POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT) {
        std::vector<uint32_t> words(AceLightStrength(h));
        for (auto& w : words)
            w = rng();
        ctx.instructions.Compile(words.data(), words.size());
    }
    return ctx;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Time of the band's bare permutations over time of its hashes, measured in
// alternating short rounds so that a changing machine load hits both alike.
double Efficiency(const CPoWContext& ctx, std::array<unsigned char, 185>& H, int nPermutations)
{
    constexpr int ROUNDS = 40, HASHES = 250;
    double hashTime = 0, permutationTime = 0;
    uint64_t lanes[25] = {};
    for (int round = 0; round < ROUNDS; ++round) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < HASHES; ++i) {
            ++H[84];
            benchmark::DoNotOptimize(ComputePoWHash(ctx, H.data()));
        }
        hashTime += Seconds(start);
        start = Clock::now();
        for (int i = 0; i < HASHES * nPermutations; ++i) {
            KeccakF1600(lanes);
            benchmark::DoNotOptimize(lanes);
        }
        permutationTime += Seconds(start);
    }
    return permutationTime / hashTime;
}

} // namespace

// The miner's per-nonce cost: one hash over a prepared context.
static void BM_PoWHash(benchmark::State& state)
{
    const uint32_t h = BandHeight(state);
    const CPoWContext ctx = BenchContext(h);
    std::array<unsigned char, 185> H{};
    for (size_t i = 0; i < H.size(); ++i)
        H[i] = static_cast<unsigned char>(i * 37 + 11);
    std::memcpy(H.data() + 80, &h, 4);
    uint32_t nonce = 0;
    for (auto _ : state) {
        std::memcpy(H.data() + 84, &nonce, 4);
        ++nonce;
        benchmark::DoNotOptimize(ComputePoWHash(ctx, H.data()));
    }
    state.counters["permutations"] = PermutationsPerHash(h);
    state.counters["efficiency"] = Efficiency(ctx, H, PermutationsPerHash(h));
}
BENCHMARK(BM_PoWHash)->DenseRange(1, 6);

// Reference: the band's Keccak-f[1600] calls alone, the floor of its cost.
static void BM_PoWHashPermutationsOnly(benchmark::State& state)
{
    const int n = PermutationsPerHash(BandHeight(state));
    uint64_t lanes[25] = {};
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            KeccakF1600(lanes);
        benchmark::DoNotOptimize(lanes);
    }
    state.counters["permutations"] = n;
}
BENCHMARK(BM_PoWHashPermutationsOnly)->DenseRange(1, 6);

// Gathering the ingredients of a band-6 context with 124 instruction words
// (once per template).
static void BM_PoWContextCompile(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(BenchContext(BAND_HEIGHTS[6]));
}
BENCHMARK(BM_PoWContextCompile);
