/*
 * Times hex conversion and string formatting helpers on fixed inputs. The two hex conversions and
 * the log line each run beside a C library version of the same job, while FormatAmount runs alone.
 * Results pass through DoNotOptimize, which keeps the compiler from dropping calls whose values
 * are otherwise unused.
 */
#include "strencodings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// 32 bytes and 64 hex digits hold the same amount of data, so encoding and decoding are timed at
// one size.
const std::vector<unsigned char> HASH_BYTES(32, 0xa5);
const std::string HASH_HEX(64, 'c');

// References: the plain C library way of doing the same work.
std::string ReferenceBytesToHex(const std::vector<unsigned char>& bytes)
{
    std::string text;
    // Two digits and the terminating null.
    char pair[3];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

std::vector<unsigned char> ReferenceHexToBytes(const std::string& text)
{
    std::vector<unsigned char> bytes;
    // Testing i + 1 < size skips an odd last digit and copes with an empty string, where size() -
    // 1 would wrap.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

} // namespace

static void BM_BytesToHex32(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(BytesToHex(HASH_BYTES));
}
BENCHMARK(BM_BytesToHex32);

static void BM_ReferenceBytesToHex32(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReferenceBytesToHex(HASH_BYTES));
}
BENCHMARK(BM_ReferenceBytesToHex32);

static void BM_HexToBytes32(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(HexToBytes(HASH_HEX));
}
BENCHMARK(BM_HexToBytes32);

static void BM_ReferenceHexToBytes32(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReferenceHexToBytes(HASH_HEX));
}
BENCHMARK(BM_ReferenceHexToBytes32);

static void BM_FormatStringLogLine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatString("ProcessBlock: ACCEPTED %s height=%d\n", HASH_HEX.c_str(), 123456));
}
BENCHMARK(BM_FormatStringLogLine);

static void BM_ReferenceSnprintfLogLine(benchmark::State& state)
{
    for (auto _ : state) {
        char buffer[256];
        // snprintf returns the length without the null: here 23 + 64 + 8 + 6 + 1 = 102 characters,
        // which fits the buffer, so it can serve as the string size.
        const int length =
            std::snprintf(buffer, sizeof(buffer), "ProcessBlock: ACCEPTED %s height=%d\n", HASH_HEX.c_str(), 123456);
        benchmark::DoNotOptimize(std::string(buffer, static_cast<size_t>(length)));
    }
}
BENCHMARK(BM_ReferenceSnprintfLogLine);

static void BM_FormatAmount(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatAmount(123456789012));
}
BENCHMARK(BM_FormatAmount);
