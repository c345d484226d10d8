#include "keccak.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t ROUND_CONSTANTS[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

inline uint64_t LoadLE64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline void StoreLE64(unsigned char* p, uint64_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Lanes held complemented inside the permutation. With this set, chi needs
// one NOT per row instead of five: theta, rho and pi, being linear, bring a
// fixed pattern of complemented lanes to chi, which picks AND or OR for each
// lane so that its output has exactly this set complemented again.
constexpr int COMPLEMENTED_LANES[6] = {1, 2, 8, 12, 17, 20};

void ComplementLanes(uint64_t* lanes)
{
    for (int i : COMPLEMENTED_LANES)
        lanes[i] = ~lanes[i];
}

// One round from state a into state e, both in the complemented form. rho and
// pi are folded into the choice of input lane and rotation: output (X, Y)
// takes input lane (X + 3Y mod 5, X). Each output row is chi with AND or OR
// chosen so that the result comes out in the complemented form again.
[[gnu::always_inline]] inline void Round(const uint64_t* a, uint64_t* e, uint64_t rc)
{
    const uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    const uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    const uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    const uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    const uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    const uint64_t d0 = c4 ^ std::rotl(c1, 1);
    const uint64_t d1 = c0 ^ std::rotl(c2, 1);
    const uint64_t d2 = c1 ^ std::rotl(c3, 1);
    const uint64_t d3 = c2 ^ std::rotl(c4, 1);
    const uint64_t d4 = c3 ^ std::rotl(c0, 1);
    {
        const uint64_t b0 = a[0] ^ d0, b1 = std::rotl(a[6] ^ d1, 44);
        const uint64_t b2 = std::rotl(a[12] ^ d2, 43), b3 = std::rotl(a[18] ^ d3, 21);
        const uint64_t b4 = std::rotl(a[24] ^ d4, 14);
        const uint64_t nb2 = ~b2;
        e[0] = b0 ^ (b1 | b2) ^ rc;
        e[1] = b1 ^ (nb2 | b3);
        e[2] = b2 ^ (b3 & b4);
        e[3] = b3 ^ (b4 | b0);
        e[4] = b4 ^ (b0 & b1);
    }
    {
        const uint64_t b0 = std::rotl(a[3] ^ d3, 28), b1 = std::rotl(a[9] ^ d4, 20);
        const uint64_t b2 = std::rotl(a[10] ^ d0, 3), b3 = std::rotl(a[16] ^ d1, 45);
        const uint64_t b4 = std::rotl(a[22] ^ d2, 61);
        const uint64_t nb4 = ~b4;
        e[5] = b0 ^ (b1 | b2);
        e[6] = b1 ^ (b2 & b3);
        e[7] = b2 ^ (b3 | nb4);
        e[8] = b3 ^ (b4 | b0);
        e[9] = b4 ^ (b0 & b1);
    }
    {
        const uint64_t b0 = std::rotl(a[1] ^ d1, 1), b1 = std::rotl(a[7] ^ d2, 6);
        const uint64_t b2 = std::rotl(a[13] ^ d3, 25), b3 = std::rotl(a[19] ^ d4, 8);
        const uint64_t b4 = std::rotl(a[20] ^ d0, 18);
        const uint64_t nb3 = ~b3;
        e[10] = b0 ^ (b1 | b2);
        e[11] = b1 ^ (b2 & b3);
        e[12] = b2 ^ (nb3 & b4);
        e[13] = nb3 ^ (b4 | b0);
        e[14] = b4 ^ (b0 & b1);
    }
    {
        const uint64_t b0 = std::rotl(a[4] ^ d4, 27), b1 = std::rotl(a[5] ^ d0, 36);
        const uint64_t b2 = std::rotl(a[11] ^ d1, 10), b3 = std::rotl(a[17] ^ d2, 15);
        const uint64_t b4 = std::rotl(a[23] ^ d3, 56);
        const uint64_t nb3 = ~b3;
        e[15] = b0 ^ (b1 & b2);
        e[16] = b1 ^ (b2 | b3);
        e[17] = b2 ^ (nb3 | b4);
        e[18] = nb3 ^ (b4 & b0);
        e[19] = b4 ^ (b0 | b1);
    }
    {
        const uint64_t b0 = std::rotl(a[2] ^ d2, 62), b1 = std::rotl(a[8] ^ d3, 55);
        const uint64_t b2 = std::rotl(a[14] ^ d4, 39), b3 = std::rotl(a[15] ^ d0, 41);
        const uint64_t b4 = std::rotl(a[21] ^ d1, 2);
        const uint64_t nb1 = ~b1;
        e[20] = b0 ^ (nb1 & b2);
        e[21] = nb1 ^ (b2 | b3);
        e[22] = b2 ^ (b3 & b4);
        e[23] = b3 ^ (b4 | b0);
        e[24] = b4 ^ (b0 & b1);
    }
}

// XORs one rate-sized block into the lanes and permutes.
void AbsorbBlock(Keccak512Context& ctx, const unsigned char* block)
{
    for (size_t i = 0; i < ctx.rate / 8; ++i)
        ctx.lanes[i] ^= LoadLE64(block + 8 * i);
    KeccakF1600(ctx.lanes);
}

} // namespace

void KeccakF1600(uint64_t lanes[25])
{
    // Rounds alternate between the caller's lanes and a scratch state; an even
    // round count leaves the result in the caller's lanes. Four rounds per
    // iteration: bodies of eight rounds (7 KB of code) or all 24 ran up to a
    // quarter slower, too large for the processor's decoded-instruction cache.
    uint64_t scratch[25];
    ComplementLanes(lanes);
    for (int i = 0; i < 24; i += 4) {
        Round(lanes, scratch, ROUND_CONSTANTS[i + 0]);
        Round(scratch, lanes, ROUND_CONSTANTS[i + 1]);
        Round(lanes, scratch, ROUND_CONSTANTS[i + 2]);
        Round(scratch, lanes, ROUND_CONSTANTS[i + 3]);
    }
    ComplementLanes(lanes);
}

void Keccak512Init(Keccak512Context& ctx)
{
    std::memset(ctx.lanes, 0, sizeof(ctx.lanes));
    ctx.bufferedBytes = 0;
    ctx.rate = KECCAK512_RATE;
}

void Keccak512Update(Keccak512Context& ctx, const void* data, size_t len)
{
    if (len == 0)
        return;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    if (ctx.bufferedBytes > 0) {
        const size_t take = std::min(len, ctx.rate - ctx.bufferedBytes);
        std::memcpy(ctx.buffer + ctx.bufferedBytes, in, take);
        ctx.bufferedBytes += take;
        in += take;
        len -= take;
        if (ctx.bufferedBytes < ctx.rate)
            return;
        AbsorbBlock(ctx, ctx.buffer);
        ctx.bufferedBytes = 0;
    }
    for (; len >= ctx.rate; in += ctx.rate, len -= ctx.rate)
        AbsorbBlock(ctx, in);
    std::memcpy(ctx.buffer, in, len);
    ctx.bufferedBytes = len;
}

void Keccak512FinalBits(Keccak512Context& ctx, unsigned char extraBits, unsigned bitCount,
                        unsigned char out[KECCAK512_DIGEST_SIZE])
{
    const unsigned char firstPad = static_cast<unsigned char>((extraBits | 0x100u) >> (8 - bitCount));
    const size_t last = ctx.rate - 1;
    unsigned char* block = ctx.buffer;
    block[ctx.bufferedBytes] = firstPad;
    if (ctx.bufferedBytes < last) {
        std::memset(block + ctx.bufferedBytes + 1, 0, last - ctx.bufferedBytes - 1);
        block[last] = 0x80;
    } else if (bitCount < 7) {
        block[last] |= 0x80;
    } else {
        // The first padding bit took the block's last bit: the closing bit
        // needs a block of its own.
        AbsorbBlock(ctx, block);
        std::memset(block, 0, last);
        block[last] = 0x80;
    }
    AbsorbBlock(ctx, block);
    for (size_t i = 0; i < KECCAK512_DIGEST_SIZE / 8; ++i)
        StoreLE64(out + 8 * i, ctx.lanes[i]);
    Keccak512Init(ctx);
}

void Keccak512Final(Keccak512Context& ctx, unsigned char out[KECCAK512_DIGEST_SIZE])
{
    Keccak512FinalBits(ctx, 0, 0, out);
}

void Keccak512(const void* data, size_t len, unsigned char out[KECCAK512_DIGEST_SIZE])
{
    Keccak512Context ctx;
    Keccak512Init(ctx);
    Keccak512Update(ctx, data, len);
    Keccak512Final(ctx, out);
}
