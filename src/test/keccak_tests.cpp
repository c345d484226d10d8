/*
 * Checks the Keccak-512 functions against fixed digests, a slow bit-by-bit reference and OpenSSL's
 * SHA3-512. The reference derives its offsets and constants, so it shares no table with the code
 * under test: ReferenceKeccak512 pads and absorbs, and ReferencePermutation mixes with the help of
 * Rotl and RoundConstantBit. The Fast wrappers take the production path, either in one call or as
 * Init, Update and FinalBits. Results are mostly compared as hex text, so a mismatch prints
 * readably.
 */
#include "keccak.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Only the presence of the variable counts, so setting it to 0 also shortens the long loops.
bool Sanitized()
{
    return std::getenv("TOVALINE_SANITIZED") != nullptr;
}

std::string Hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The engine comes in by reference, so successive messages differ.
Bytes RandomBytes(std::mt19937_64& rng, size_t n)
{
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<unsigned char>(rng());
    return b;
}

// Slow reference, written straight from the definition of Keccak-f[1600]:
// rotation offsets and round constants are derived, not tabled.
uint64_t Rotl(uint64_t v, unsigned n)
{
    // The offsets reach 24 * 25 / 2 = 300, so they are reduced first (300 becomes 44). Zero is
    // handled apart because shifting a 64-bit value by 64 is undefined.
    n %= 64;
    return n == 0 ? v : (v << n) | (v >> (64 - n));
}

bool RoundConstantBit(int t)
{
    unsigned r = 1;  // 8-bit LFSR x^8 + x^6 + x^5 + x^4 + 1
    for (int i = 0; i < t % 255; ++i) {
        // A bit shifted out to position 8 is cleared by the XOR and fed back as 0x71. With t = 8,
        // r reaches 0x100, becomes 0x71 and yields 1; for t from 1 to 7 the result is 0.
        r <<= 1;
        if (r & 0x100)
            r ^= 0x171;
    }
    return r & 1;
}

void ReferencePermutation(uint64_t A[25])
{
    // Wraps both coordinates, so callers can pass sums such as x + 2 directly.
    auto at = [](int x, int y) { return ((x % 5) + 5) % 5 + 5 * (((y % 5) + 5) % 5); };
    unsigned offset[25] = {};
    // The walk starts at (1,0) with offset 1, goes to (0,2) with 3 and (2,1) with 6, and reaches
    // each lane except lane 0, which keeps offset 0.
    for (int t = 0, x = 1, y = 0; t < 24; ++t) {
        offset[at(x, y)] = (t + 1) * (t + 2) / 2;
        const int nx = y, ny = (2 * x + 3 * y) % 5;
        x = nx;
        y = ny;
    }
    for (int round = 0; round < 24; ++round) {
        // The column parities in C are complete before A changes, and B receives the moved lanes,
        // so no step reads a lane that it has already overwritten.
        uint64_t C[5], B[25];
        for (int x = 0; x < 5; ++x)
            C[x] = A[at(x, 0)] ^ A[at(x, 1)] ^ A[at(x, 2)] ^ A[at(x, 3)] ^ A[at(x, 4)];
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 5; ++y)
                A[at(x, y)] ^= C[(x + 4) % 5] ^ Rotl(C[(x + 1) % 5], 1);
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 5; ++y)
                B[at(y, 2 * x + 3 * y)] = Rotl(A[at(x, y)], offset[at(x, y)]);
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 5; ++y)
                A[at(x, y)] = B[at(x, y)] ^ (~B[at(x + 1, y)] & B[at(x + 2, y)]);
        // Each round uses seven register bits, placed at positions 0, 1, 3, 7, 15, 31 and 63.
        // Round 0 sets only the first, giving the constant 1.
        for (int j = 0; j <= 6; ++j)
            if (RoundConstantBit(j + 7 * round))
                A[0] ^= uint64_t{1} << ((1 << j) - 1);
    }
}

// Reference sponge with bit-level pad10*1: message bits (least significant
// bit of each byte first), then the extra bits as Keccak512FinalBits defines
// them, then 1, zeros, 1.
std::string ReferenceKeccak512(const Bytes& msg, unsigned char extraBits = 0, unsigned bitCount = 0)
{
    const size_t rateBits = 72 * 8;
    std::vector<bool> bits;
    for (unsigned char c : msg)
        for (int i = 0; i < 8; ++i)
            bits.push_back((c >> i) & 1);
    // Takes the top bitCount bits, lowest first: 0x80 with a count of 2 appends 0, then 1. A count
    // of 0 appends nothing.
    for (unsigned i = 8 - bitCount; i < 8; ++i)
        bits.push_back((extraBits >> i) & 1);
    bits.push_back(true);
    // Stops one bit short of a full block to leave room for the closing 1. A 71-byte message fits
    // one block this way, while 72 bytes need a second.
    while (bits.size() % rateBits != rateBits - 1)
        bits.push_back(false);
    bits.push_back(true);

    uint64_t lanes[25] = {};
    for (size_t block = 0; block < bits.size(); block += rateBits) {
        for (size_t i = 0; i < rateBits; ++i)
            lanes[i / 64] ^= uint64_t{bits[block + i]} << (i % 64);
        ReferencePermutation(lanes);
    }
    // The digest takes 8 of the 9 lanes in a block, so no further permutation is needed to produce
    // it.
    unsigned char out[64];
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<unsigned char>(lanes[i / 8] >> (8 * (i % 8)));
    return Hex(out, 64);
}

std::string FastKeccak512(const Bytes& msg)
{
    unsigned char out[64];
    Keccak512(msg.data(), msg.size(), out);
    return Hex(out, 64);
}

std::string FastSha3_512(const Bytes& msg)
{
    Keccak512Context ctx;
    Keccak512Init(ctx);
    Keccak512Update(ctx, msg.data(), msg.size());
    unsigned char out[64];
    // Adds the bits 0 and 1 that SHA-3 puts between message and padding, the only difference from
    // plain Keccak.
    Keccak512FinalBits(ctx, 0x80, 2, out);
    return Hex(out, 64);
}

// Holds one fetched algorithm and one context for its lifetime, so the many calls share them.
class OpenSslSha3_512 {
public:
    OpenSslSha3_512() : md_(EVP_MD_fetch(nullptr, "SHA3-512", nullptr)), ctx_(EVP_MD_CTX_new()) {}
    ~OpenSslSha3_512()
    {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    std::string operator()(const Bytes& msg)
    {
        unsigned char out[64];
        unsigned int len = 0;
        // Starts a fresh digest on the reused context, so nothing carries over from the previous
        // message.
        EXPECT_EQ(EVP_DigestInit_ex(ctx_, md_, nullptr), 1);
        EXPECT_EQ(EVP_DigestUpdate(ctx_, msg.data(), msg.size()), 1);
        EXPECT_EQ(EVP_DigestFinal_ex(ctx_, out, &len), 1);
        EXPECT_EQ(len, 64u);
        return Hex(out, 64);
    }

private:
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace

TEST(Keccak, KnownAnswers)
{
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
             "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e"},
        {"abc", "18587dc2ea106b9a1563e32b3312421ca164c7f1f07bc922a9c83d77cea3a1e5"
                "d0c69910739025372dc14ac9642629379540c17e2a65b19d77aa511a9d00bb96"},
        {"The quick brown fox jumps over the lazy dog",
         "d135bb84d0439dbac432247ee573a23ea7d3c9deb2a968eb31d47c4fb45f1ef4"
         "422d6c531b5b9bd6f449ebcc449ea94d0a8f05f62130fda612da53c79659f609"},
    };
    // The reference faces the same digests, which anchors it before the later tests rely on it.
    for (const auto& c : cases) {
        EXPECT_EQ(FastKeccak512(Text(c.message)), c.digest) << '"' << c.message << '"';
        EXPECT_EQ(ReferenceKeccak512(Text(c.message)), c.digest) << '"' << c.message << '"';
    }
    // The FIPS 202 padding gives a different digest of the empty message.
    EXPECT_EQ(FastSha3_512({}), "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
                                "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26");
}

TEST(Keccak, PermutationMatchesReference)
{
    std::mt19937_64 rng(1);
    uint64_t fast[25] = {}, slow[25] = {};
    for (int round = 0; round < 50; ++round) {
        KeccakF1600(fast);
        ReferencePermutation(slow);
        ASSERT_EQ(Hex(reinterpret_cast<unsigned char*>(fast), sizeof(fast)),
                  Hex(reinterpret_cast<unsigned char*>(slow), sizeof(slow)))
            << round;
        // Both states receive the same random word in a moving lane and are not reset, so each
        // pass builds on the last.
        fast[round % 25] = slow[round % 25] = rng();
    }
    // Lane 0 of the permuted all-zero state.
    uint64_t zero[25] = {};
    KeccakF1600(zero);
    EXPECT_EQ(zero[0], 0xF1258F7940E1DDE7u);
}

// Every length up to three blocks crosses the one-byte and two-block padding
// cases (71 and 72 bytes and their multiples).
TEST(Keccak, MatchesReferenceAtEveryLength)
{
    std::mt19937_64 rng(2);
    // The extra one reaches a message just past three full blocks.
    for (size_t len = 0; len <= 3 * KECCAK512_RATE + 1; ++len) {
        const Bytes msg = RandomBytes(rng, len);
        ASSERT_EQ(FastKeccak512(msg), ReferenceKeccak512(msg)) << len;
    }
}

TEST(Keccak, FinalBitsMatchesReference)
{
    std::mt19937_64 rng(3);
    // With 71 bytes, six extra bits and the padding just fill the block; a seventh pushes the
    // closing 1 into another block.
    for (size_t len : {0, 1, 70, 71, 72, 143}) {
        for (unsigned bitCount = 0; bitCount <= 7; ++bitCount) {
            const Bytes msg = RandomBytes(rng, len);
            // The whole byte is random, so the bits outside bitCount are noise that must not
            // affect the digest.
            const unsigned char extra = static_cast<unsigned char>(rng());
            Keccak512Context ctx;
            Keccak512Init(ctx);
            Keccak512Update(ctx, msg.data(), msg.size());
            unsigned char out[64];
            Keccak512FinalBits(ctx, extra, bitCount, out);
            EXPECT_EQ(Hex(out, 64), ReferenceKeccak512(msg, extra, bitCount)) << len << " " << bitCount;
        }
    }
}

TEST(Keccak, Sha3PaddingMatchesOpenSsl)
{
    OpenSslSha3_512 openssl;
    std::mt19937_64 rng(4);
    const int count = Sanitized() ? 200 : 2000;
    for (int i = 0; i < count; ++i) {
        // The first 600 passes take each length in turn, or the first 200 in a shortened run;
        // later ones draw lengths up to 4999.
        const size_t len = i < 600 ? static_cast<size_t>(i) : rng() % 5000;
        const Bytes msg = RandomBytes(rng, len);
        ASSERT_EQ(FastSha3_512(msg), openssl(msg)) << len;
    }
}

TEST(Keccak, PiecesAndReuse)
{
    std::mt19937_64 rng(5);
    Keccak512Context ctx;
    Keccak512Init(ctx);
    const int count = Sanitized() ? 100 : 1000;
    for (int i = 0; i < count; ++i) {
        // The context is reused without Keccak512Init: Final re-initialises it.
        const Bytes msg = RandomBytes(rng, rng() % 600);
        size_t pos = 0;
        while (pos < msg.size()) {
            // Empty pieces are mixed in on purpose, and pieces of up to 159 bytes can span more
            // than two blocks. An empty one leaves pos alone and the loop draws again.
            const size_t piece = std::min<size_t>(msg.size() - pos, rng() % 3 == 0 ? 0 : rng() % 160);
            Keccak512Update(ctx, msg.data() + pos, piece);
            pos += piece;
        }
        // A null pointer with length zero must be accepted and leave the digest unchanged.
        Keccak512Update(ctx, nullptr, 0);
        unsigned char out[64];
        Keccak512Final(ctx, out);
        ASSERT_EQ(Hex(out, 64), FastKeccak512(msg)) << msg.size();
    }
}
