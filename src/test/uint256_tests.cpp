/*
 * Checks the fixed-width unsigned integers: hex text in both directions, byte and word layout,
 * comparison with 64-bit words, ordering and arithmetic. Random values come from generators with
 * fixed seeds, so a failure repeats on the next run. The ordering test trusts ToHex as its
 * reference, so when the hex tests fail as well, look at those first.
 */
#include "uint256.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

uint256 Parse(const char* text)
{
    uint256 value;
    value.FromHex(text);
    return value;
}

uint256 RandomValue(std::mt19937_64& rng)
{
    uint256 value;
    for (uint32_t& word : value.pn)
        word = static_cast<uint32_t>(rng());
    return value;
}

// Obviously correct reference: compare the hex texts, which are fixed-width
// and most significant first.
bool ReferenceLess(const uint256& a, const uint256& b)
{
    return a.ToHex() < b.ToHex();
}

} // namespace

TEST(FixedUint, FromHexEdgeCases)
{
    // Parsing skips leading blanks and one 0x prefix in either case, then stops at the first
    // character that is no hex digit. So "12g4" gives 0x12, and "0x0x5" gives 0: the prefix goes,
    // the digit 0 is read and the second x ends it.
    const struct {
        const char* text;
        uint64_t expected;
    } cases[] = {
        {"", 0},
        {"   \t\n", 0},
        {"0x", 0},
        {"  0X1f", 31},
        {"12g4", 0x12},
        {"abc", 0xabc},
        {"ABCDEF", 0xabcdef},
        {"1 2", 1},
        {"-1", 0},
        {"0x0x5", 0},
        {"000000000000000000000000000000000000000000000000000000000000000000000000ff", 0xff},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(Parse(c.text) == c.expected) << '"' << c.text << '"';

    uint256 abc = Parse("abc");
    // Digits pair up from the right, so the odd digit count of abc gives the bytes bc and 0a,
    // lowest first.
    EXPECT_EQ(abc.begin()[0], 0xbc);
    EXPECT_EQ(abc.begin()[1], 0x0a);
}

TEST(FixedUint, FromHexDropsDigitsBeyondWidth)
{
    std::string digits64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // With 65 digits the first is dropped. The odd count also catches a parser that pairs digits
    // from the left.
    EXPECT_EQ(Parse(("7" + digits64).c_str()).ToHex(), digits64);
    EXPECT_EQ(Parse(("78" + digits64).c_str()).ToHex(), digits64);
    EXPECT_EQ(Parse(("0x" + digits64).c_str()).ToHex(), digits64);
}

TEST(FixedUint, ToHexWidthAndByteOrder)
{
    EXPECT_EQ(uint160().ToHex(), std::string(40, '0'));
    EXPECT_EQ(uint256().ToHex(), std::string(64, '0'));
    EXPECT_EQ(uint512().ToHex(), std::string(128, '0'));

    // A digest whose first byte is 0x01: the hex text shows it last.
    uint256 digest;
    for (unsigned int i = 0; i < digest.size(); ++i)
        digest.begin()[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(digest.ToHex(), "201f1e1d1c1b1a191817161514131211100f0e0d0c0b0a090807060504030201");
    EXPECT_EQ(uint256(0x0123456789abcdefULL).ToHex(), std::string(48, '0') + "0123456789abcdef");
}

TEST(FixedUint, HexRoundTrip)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        uint256 value = RandomValue(rng);
        EXPECT_EQ(Parse(value.ToHex().c_str()), value);
        uint512 wide;
        for (uint32_t& word : wide.pn)
            word = static_cast<uint32_t>(rng());
        uint512 back;
        back.FromHex(wide.ToHex());
        EXPECT_EQ(back, wide);
    }
}

TEST(FixedUint, EqualityWithWord)
{
    uint256 one;
    // Byte 0 is the least significant, so setting it alone yields the number 1.
    one.begin()[0] = 1;
    EXPECT_TRUE(one == 1);
    EXPECT_FALSE(one.NotEqualsWord(1));
    EXPECT_TRUE(uint256() == 0);

    uint256 high = uint256(0xffffffffffffffffULL);
    EXPECT_TRUE(high == 0xffffffffffffffffULL);
    // The low 64 bits still match here; only a comparison that also looks at the words from pn[2]
    // upward notices the difference.
    high.pn[2] = 1;
    EXPECT_TRUE(high.NotEqualsWord(0xffffffffffffffffULL));
    EXPECT_TRUE(high.NotEqualsWord(0));

    uint160 narrow(0x100000000ULL);
    EXPECT_EQ(narrow.pn[0], 0u);
    EXPECT_EQ(narrow.pn[1], 1u);
    EXPECT_TRUE(narrow == 0x100000000ULL);
}

TEST(FixedUint, OrderingMatchesNumbers)
{
    uint256 bigTop, bigLow;
    // A single 1 in the top word outweighs seven full words below it, which a comparison starting
    // at pn[0] would get wrong.
    bigTop.pn[7] = 1;
    for (int i = 0; i < 7; ++i)
        bigLow.pn[i] = 0xffffffff;
    EXPECT_LT(bigLow, bigTop);
    EXPECT_GT(bigTop, bigLow);
    EXPECT_LE(bigLow, bigLow);
    EXPECT_GE(bigTop, bigTop);
    EXPECT_FALSE(bigTop < bigTop);

    std::mt19937_64 rng(11);
    for (int i = 0; i < 500; ++i) {
        uint256 a = RandomValue(rng), b = RandomValue(rng);
        // Random top words practically never tie, so without this the lower words would not decide
        // a comparison. When i is a multiple of 15 both top words tie and pn[5] decides.
        if (i % 3 == 0)
            b.pn[7] = a.pn[7]; // force ties in the top words
        if (i % 5 == 0)
            b.pn[6] = a.pn[6];
        EXPECT_EQ(a < b, ReferenceLess(a, b));
        EXPECT_EQ(a > b, ReferenceLess(b, a));
    }

    // Ordered containers iterate in numeric order.
    std::map<uint256, int> byValue;
    for (uint64_t n : {300ULL, 2ULL, 0x100000000ULL, 70000ULL})
        byValue[uint256(n)] = 0;
    byValue[bigTop] = 0;
    std::vector<uint256> keys;
    for (const auto& entry : byValue)
        keys.push_back(entry.first);
    std::vector<uint256> expected = {uint256(2), uint256(300), uint256(70000), uint256(0x100000000ULL), bigTop};
    EXPECT_EQ(keys, expected);
}

TEST(FixedUint, Arithmetic)
{
    uint256 allOnes;
    for (uint32_t& word : allOnes.pn)
        word = 0xffffffff;
    // Addition wraps at the width: 2^256 - 1 plus 1 is 0.
    EXPECT_TRUE(allOnes + uint256(1) == 0);

    // Carry runs across words.
    uint256 sum = uint256(0xffffffffffffffffULL) + uint256(1);
    // 2^64 - 1 plus 1 is 2^64, which is the lowest bit of the third 32-bit word.
    EXPECT_EQ(sum.pn[2], 1u);
    EXPECT_TRUE(sum.NotEqualsWord(0));
    EXPECT_TRUE(uint256(123456789) + uint256(987654321) == 1111111110ULL);

    // The operands mix equal, opposite and partly overlapping bytes: in the third byte f0 ^ ff =
    // 0f and f0 & ff = f0.
    uint256 a = Parse("f0f0f0f0ff00"), b = Parse("0ff0ff0f0ff0");
    EXPECT_EQ((a ^ b).ToHex(), Parse("ff000fffF0f0").ToHex());
    EXPECT_EQ((a & b).ToHex(), Parse("00f0f0000f00").ToHex());
}
