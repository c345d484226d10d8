#include "random.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include "timedata.h"

namespace {

// Multiply-with-carry state; 0 is a fixed point of both recurrences.
uint32_t nFastZ = 1;
uint32_t nFastW = 1;

constexpr uint32_t FAST_Z_MULTIPLIER = 36969;
constexpr uint32_t FAST_W_MULTIPLIER = 18000;

[[noreturn]] void RandomnessFailed()
{
    // Deliberately not through the debug log: that may itself need
    // randomness or locks, and nothing may continue after this point.
    std::fputs("Fatal error: RAND_bytes failed, no secure randomness available\n", stderr);
    std::abort();
}

uint64_t RandomUint64()
{
    unsigned char bytes[8];
    RandomBytes(bytes, sizeof(bytes));
    uint64_t r = 0;
    for (int i = 7; i >= 0; --i)
        r = (r << 8) | bytes[i];
    return r;
}

uint32_t RandomUint32Except(uint32_t fixedPoint)
{
    uint32_t r;
    do {
        unsigned char bytes[4];
        RandomBytes(bytes, sizeof(bytes));
        r = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    } while (r == 0 || r == fixedPoint);
    return r;
}

template <typename NextWord>
uint64_t UniformBelow(uint64_t n, NextWord nextWord)
{
    if (n == 0)
        return 0;
    // Draws at or above the largest multiple of n would favour small results.
    const uint64_t limit = (std::numeric_limits<uint64_t>::max() / n) * n;
    uint64_t r;
    do {
        r = nextWord();
    } while (r >= limit);
    return r % n;
}

// Counts forks into a child, so that a block of draws made before one is not
// used on both sides of it.
std::atomic<uint64_t> nForkGeneration{0};

void CountFork()
{
    nForkGeneration.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] const int nAtForkRegistered = pthread_atfork(nullptr, nullptr, CountFork);

} // namespace

void RandomBytes(unsigned char* pch, size_t nBytes)
{
    while (nBytes > 0) {
        const int nChunk = nBytes > size_t(INT_MAX) ? INT_MAX : int(nBytes);
        if (RAND_bytes(pch, nChunk) != 1)
            RandomnessFailed();
        pch += nChunk;
        nBytes -= size_t(nChunk);
    }
}

void AddTimeEntropy()
{
    const int64_t nMicros = CurrentTimeMicros();
    RAND_add(&nMicros, sizeof(nMicros), 1.5);
}

void AddPeriodicEntropy()
{
    AddTimeEntropy();
}

uint64_t RandomBelow(uint64_t n)
{
    return UniformBelow(n, RandomUint64);
}

uint64_t CRandomDraws::Below(uint64_t n)
{
    return UniformBelow(n, [this] { return NextWord(); });
}

uint64_t CRandomDraws::NextWord()
{
    const uint64_t nGeneration = nForkGeneration.load(std::memory_order_relaxed);
    if (nLeft == 0 || nGeneration != nBlockGeneration) {
        RandomBytes(reinterpret_cast<unsigned char*>(vWords), sizeof(vWords));
        nLeft = BLOCK_WORDS;
        nBlockGeneration = nGeneration;
    }
    uint64_t& word = vWords[--nLeft];
    const uint64_t r = word;
    word = 0; // a used draw is not left for a later reader of this memory
    return r;
}

CRandomDraws::~CRandomDraws()
{
    OPENSSL_cleanse(vWords, sizeof(vWords));
}

int RandomIntBelow(int n)
{
    return int(RandomBelow(uint64_t(int64_t(n))));
}

uint256 RandomHash256()
{
    uint256 hash;
    RandomBytes(hash.begin(), hash.size());
    return hash;
}

void SeedFastRandom()
{
    nFastZ = RandomUint32Except(FAST_Z_MULTIPLIER * 65536u - 1);
    nFastW = RandomUint32Except(FAST_W_MULTIPLIER * 65536u - 1);
}

uint32_t FastRandom32()
{
    nFastZ = FAST_Z_MULTIPLIER * (nFastZ & 0xFFFF) + (nFastZ >> 16);
    nFastW = FAST_W_MULTIPLIER * (nFastW & 0xFFFF) + (nFastW >> 16);
    return (nFastW << 16) + nFastZ;
}
