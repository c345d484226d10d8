// Randomness.
//
// Everything that must be unpredictable (private keys, nonces, peer and
// eviction choices) comes from OpenSSL's generator. A failure of that
// generator is fatal: the process logs it and aborts rather than go on with
// weak or predictable values.
//
// The fast generator (FastRandom32) is a multiply-with-carry pair for cheap
// coin flips where unpredictability does not matter (coin-selection search).
// Its state is unlocked process-wide state; its one user runs under cs_wallet.
//
// CRandomDraws serves RandomBelow's draws from blocks of OpenSSL's output.
#ifndef TOVALINE_RANDOM_H
#define TOVALINE_RANDOM_H

#include <cstddef>
#include <cstdint>

#include "uint256.h"

// Fills pch[0..nBytes) from OpenSSL's generator; aborts on failure.
void RandomBytes(unsigned char* pch, size_t nBytes);

// Mixes the current time in microseconds into OpenSSL's pool.
void AddTimeEntropy();

// Called at start-up, per peer message, and when the wallet makes a key or
// encrypts itself; the same as AddTimeEntropy.
void AddPeriodicEntropy();

// Uniform in [0, n), without modulo bias; 0 when n is 0 (nothing drawn).
[[nodiscard]] uint64_t RandomBelow(uint64_t n);

// RandomBelow for int counts. REQUIRES: n >= 0.
[[nodiscard]] int RandomIntBelow(int n);

// Draws for choices made often (address-book evictions), from OpenSSL's
// generator a block at a time: a call to it costs about a microsecond
// whatever the size. Not for keys or other secrets, which take RandomBytes.
// Used draws are zeroed; a fork into a child starts a new block. Not
// thread-safe: the owner's lock guards it.
class CRandomDraws
{
public:
    CRandomDraws() = default;
    CRandomDraws(const CRandomDraws&) = delete;
    CRandomDraws& operator=(const CRandomDraws&) = delete;
    ~CRandomDraws();

    // Uniform in [0, n), without modulo bias; 0 when n is 0.
    [[nodiscard]] uint64_t Below(uint64_t n);
    // Below for int counts. REQUIRES: n >= 0.
    [[nodiscard]] int IntBelow(int n) { return static_cast<int>(Below(static_cast<uint64_t>(n))); }

private:
    static constexpr size_t BLOCK_WORDS = 32;

    uint64_t NextWord();

    uint64_t vWords[BLOCK_WORDS] = {};
    size_t nLeft = 0;               // unused words, taken from the end
    uint64_t nBlockGeneration = 0;  // forks counted when the block was drawn
};

// 32 random bytes.
[[nodiscard]] uint256 RandomHash256();

// Seeds the fast generator from OpenSSL, avoiding the recurrences' fixed points.
void SeedFastRandom();

// Advances the fast generator and returns its next 32-bit output; the lowest
// bit is the coin flip.
[[nodiscard]] uint32_t FastRandom32();

#endif
