// The scripted generator below replaces OpenSSL's through its (deprecated)
// method hook, so that exact draws can be fed to the code under test.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "random.h"

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include <openssl/rand.h>

#include <gtest/gtest.h>

namespace {

std::deque<unsigned char> scriptedBytes;
std::vector<std::pair<int, double>> addedEntropy;

// Serves a request whole or not at all: with 7 bytes left, a request for 8 returns 0, OpenSSL's
// failure value, and leaves the 7 in place.
int ScriptedBytes(unsigned char* buf, int num)
{
    if (scriptedBytes.size() < size_t(num))
        return 0;
    for (int i = 0; i < num; ++i) {
        buf[i] = scriptedBytes.front();
        scriptedBytes.pop_front();
    }
    return 1;
}

int RecordAdd(const void*, int num, double entropy)
{
    addedEntropy.emplace_back(num, entropy);
    return 1;
}

int AlwaysReady() { return 1; }

const RAND_METHOD scriptedMethod = {nullptr, ScriptedBytes, nullptr, RecordAdd, ScriptedBytes, AlwaysReady};

// Feeds exact draws to the code under test; an exhausted script makes
// RAND_bytes fail.
class ScriptedRandom : public testing::Test
{
protected:
    void SetUp() override
    {
        scriptedBytes.clear();
        addedEntropy.clear();
        RAND_set_rand_method(&scriptedMethod);
    }
    // Puts OpenSSL's own generator back, which the plain Random tests below depend on.
    void TearDown() override { RAND_set_rand_method(RAND_OpenSSL()); }

    // Queues the low byte first, so a little-endian read of the eight bytes gives v again.
    static void Draw64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            scriptedBytes.push_back((unsigned char)(v >> (8 * i)));
    }
    static void Draw32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            scriptedBytes.push_back((unsigned char)(v >> (8 * i)));
    }
};

constexpr uint64_t MAX64 = UINT64_MAX;

} // namespace

// A draw counts only below the largest multiple of n that fits in 64 bits; the result is then draw
// % n. For n = 10 that limit is MAX64 - 5, so MAX64 - 5 is thrown away and 123 gives 3. For n =
// 2^63 the limit is n itself, so 2^63 is rejected and 5 is kept.
TEST_F(ScriptedRandom, RandomBelowRejectsDrawsAboveLargestMultiple)
{
    const struct {
        uint64_t n;
        std::vector<uint64_t> draws; // all but the last must be rejected
        uint64_t expected;
    } cases[] = {
        {1, {MAX64, 77}, 0},
        {10, {MAX64 - 5, 123}, 3},                                   // limit 18446744073709551610
        {10, {MAX64 - 6}, 9},                                        // just below the limit
        {(1ULL << 63) + 1, {(1ULL << 63) + 1, MAX64, 1ULL << 63}, 1ULL << 63}, // limit equals n
        {1ULL << 63, {1ULL << 63, 5}, 5},
    };
    for (const auto& c : cases) {
        scriptedBytes.clear();
        for (uint64_t d : c.draws)
            Draw64(d);
        EXPECT_EQ(RandomBelow(c.n), c.expected) << c.n;
        EXPECT_TRUE(scriptedBytes.empty()) << "every rejected draw is replaced, n=" << c.n;
    }
}

TEST_F(ScriptedRandom, DrawsComeFromBlocksTakenFromTheEnd)
{
    constexpr int BLOCK = 32;
    CRandomDraws draws;
    EXPECT_EQ(draws.Below(0), 0u);
    EXPECT_TRUE(scriptedBytes.empty()) << "a zero bound draws nothing";
    // Words 0 to 30 hold 1000 to 1030 and word 31 holds MAX64. Taken from the end, MAX64 is
    // rejected and word 30 gives 1030, which leaves words 29 to 0 for the loop below without
    // another draw.
    for (int i = 0; i < BLOCK; ++i)
        Draw64(i == BLOCK - 1 ? MAX64 : 1000 + i); // the last word is rejected first
    EXPECT_EQ(draws.Below(100000), 1000u + BLOCK - 2);
    EXPECT_TRUE(scriptedBytes.empty()) << "one call fills the whole block";
    for (int i = BLOCK - 3; i >= 0; --i)
        EXPECT_EQ(draws.IntBelow(100000), 1000 + i);
    for (int i = 0; i < BLOCK; ++i)
        Draw64(7);
    EXPECT_EQ(draws.Below(5), 2u);
    EXPECT_TRUE(scriptedBytes.empty()) << "an exhausted block is drawn again";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CRandomDraws fresh;
    EXPECT_DEATH((void)fresh.Below(10), "RAND_bytes failed");
}

TEST_F(ScriptedRandom, ZeroBoundDrawsNothing)
{
    EXPECT_EQ(RandomBelow(0), 0u);
    EXPECT_EQ(RandomIntBelow(0), 0);
    // The script was empty for the two calls above, so a draw there would have been fatal. Here 41
    // % 7 is 6.
    Draw64(41);
    EXPECT_EQ(RandomIntBelow(7), 6);
}

TEST_F(ScriptedRandom, FastGeneratorKnownAnswerAndSeedSkipsFixedPoints)
{
    Draw32(1);
    Draw32(1);
    SeedFastRandom();
    // Each half steps as multiplier * (low 16 bits) + (high 16 bits), and the output is (w << 16)
    // + z: 18000 * 65536 + 36969 = 1179684969.
    EXPECT_EQ(FastRandom32(), 1179684969u); // z = 36969, w = 18000

    // Zero and multiplier * 65536 - 1 step to themselves, so seeding redraws them. z passes over
    // its two and takes 7, then w passes over its two and takes 9.
    Draw32(0);
    Draw32(36969u * 65536u - 1);
    Draw32(7);
    Draw32(18000u * 65536u - 1);
    Draw32(0);
    Draw32(9);
    SeedFastRandom();
    EXPECT_TRUE(scriptedBytes.empty());
    EXPECT_EQ(FastRandom32(), ((18000u * 9u) << 16) + 36969u * 7u);
    // The next step runs from z = 258783, w = 162000.
    const uint32_t z = 36969u * (258783u & 0xFFFF) + (258783u >> 16);
    const uint32_t w = 18000u * (162000u & 0xFFFF) + (162000u >> 16);
    EXPECT_EQ(FastRandom32(), (w << 16) + z);
}

TEST_F(ScriptedRandom, TimeEntropyCreditsEightBytes)
{
    AddTimeEntropy();
    AddPeriodicEntropy();
    ASSERT_EQ(addedEntropy.size(), 2u);
    for (const auto& [nBytes, entropy] : addedEntropy) {
        EXPECT_EQ(nBytes, 8);
        // The credit is in bytes too, so each 8-byte sample counts as 1.5 bytes, or 12 bits.
        EXPECT_DOUBLE_EQ(entropy, 1.5);
    }
}

TEST_F(ScriptedRandom, GeneratorFailureIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)RandomHash256(), "RAND_bytes failed");
    EXPECT_DEATH((void)RandomBelow(10), "RAND_bytes failed");
    EXPECT_DEATH(SeedFastRandom(), "RAND_bytes failed");
}

TEST(Random, OutputsHaveTheirSizeAndDoNotRepeat)
{
    std::set<uint256> seen;
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(seen.insert(RandomHash256()).second);
    EXPECT_FALSE(seen.count(uint256()));

    std::vector<unsigned char> a(4096), b(4096);
    RandomBytes(a.data(), a.size());
    RandomBytes(b.data(), b.size());
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<unsigned char>(4096, 0));
}

TEST(Random, RandomBelowStaysInRangeAndCoversIt)
{
    // With 600 draws the chance that one of the six values never shows up is below 10^-46.
    std::set<uint64_t> seen;
    for (int i = 0; i < 600; ++i) {
        const uint64_t r = RandomBelow(6);
        ASSERT_LT(r, 6u);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 6u);
    // A bound just over 2^63 rejects almost half of all draws, so the retry path runs with real
    // random input.
    for (int i = 0; i < 100; ++i) {
        EXPECT_LT(RandomBelow((1ULL << 63) + 1), (1ULL << 63) + 1);
        EXPECT_EQ(RandomBelow(1), 0u);
        const int r = RandomIntBelow(3);
        EXPECT_TRUE(r >= 0 && r < 3);
    }
}
