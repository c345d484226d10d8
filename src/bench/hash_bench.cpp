#include "hash.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <vector>

static void BM_Sha256d(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        uint256 h = Sha256d(data.begin(), data.end());
        data[0] = h.begin()[0];
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256d)->Arg(32)->Arg(64);

// Reference: the same hash through two one-shot OpenSSL calls.
static void BM_OpenSSL_SHA256d(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        unsigned char first[32], second[32];
        SHA256(data.data(), data.size(), first);
        SHA256(first, sizeof(first), second);
        data[0] = second[0];
        benchmark::DoNotOptimize(second);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSL_SHA256d)->Arg(32)->Arg(64)->Arg(1000000);

static void BM_Hash160(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x02);
    for (auto _ : state) {
        uint160 h = Ripemd160Sha256(data.begin(), data.end());
        data[1] = h.begin()[0];
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_Hash160)->Arg(33);

static void BM_Sha256dWriter(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
        writer.write(reinterpret_cast<const char*>(data.data()), data.size());
        uint256 h = writer.GetHash();
        data[0] = h.begin()[0];
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_Sha256dWriter)->Arg(250);
