/*
 * Checks big number conversions to and from a 32-bit compact form, signed byte vectors, uint256,
 * text and streams, along with arithmetic and its failures. The compact form has a byte count in
 * its top byte, the sign in bit 23 and the leading digits of the number in the 23 bits below. It
 * is tested against tables and then, on random values, against two slow reference functions. The
 * encoding reference relies on ToByteVector, which has a table of its own.
 */
#include "bignum.h"

#include "clientversion.h"
#include "serialize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

CBigNum FromCompact(uint32_t c)
{
    CBigNum n;
    n.SetFromCompact(c);
    return n;
}

// Takes digits only, no sign or prefix: "ff" becomes 15 * 16 + 15 = 255. An empty string gives 0.
CBigNum FromHex(const std::string& hex)
{
    CBigNum n;
    for (char c : hex)
        n = n * 16 + std::stoi(std::string(1, c), nullptr, 16);
    return n;
}

// Obviously correct decoding: mantissa times 256 per byte above three, or
// divided by 256 per byte below.
CBigNum ReferenceFromCompact(uint32_t c)
{
    int size = static_cast<int>(c >> 24);
    // Bit 23 is left out, as it is the sign and not part of the number.
    CBigNum n(c & 0x7fffff);
    // At most one of the two loops runs. 0x04123456 is multiplied once and gives 0x12345600, while
    // 0x01123456 is divided twice and gives 0x12.
    for (int i = 3; i < size; ++i)
        n = n * 256;
    for (int i = size; i < 3; ++i)
        n = n / 256;
    // A zero result drops the sign, so 0x02800000 decodes to plain 0.
    return (c & 0x800000) && !n.IsZero() ? -n : n;
}

// Obviously correct encoding from the big-endian magnitude bytes.
uint32_t ReferenceToCompact(const CBigNum& n)
{
    std::vector<unsigned char> le = (n.IsNegative() ? -n : n).ToByteVector();
    // A top byte of 0x80 or more is followed by a zero byte that only holds the sign: 128 is
    // {0x80, 0x00}. Counting it would make the size one too large.
    if (!le.empty() && le.back() == 0)
        le.pop_back();
    std::vector<unsigned char> be(le.rbegin(), le.rend());
    uint32_t size = static_cast<uint32_t>(be.size());
    uint32_t mantissa = 0;
    // Short numbers are filled with zeros on the right, so 0x12 gives 0x120000 with size 1, or
    // 0x01120000.
    for (size_t i = 0; i < 3; ++i)
        mantissa = (mantissa << 8) | (i < be.size() ? be[i] : 0);
    // A mantissa that reaches bit 23 would read as negative. Moving it down a byte and raising the
    // size keeps the value: 0x80 goes from 0x800000 with size 1 to 0x008000 with size 2.
    if (mantissa & 0x800000) {
        mantissa >>= 8;
        ++size;
    }
    return mantissa | (size << 24) | (n.IsNegative() ? 0x800000 : 0);
}

} // namespace

TEST(BigNum, CompactDecodeTable)
{
    struct Case {
        uint32_t compact;
        const char* value; // base 16, '-' for negative
    };
    const Case cases[] = {
        {0x00000000, "0"},
        {0x00800000, "0"},
        {0x01003456, "0"},
        {0x01123456, "12"},
        {0x02123456, "1234"},
        {0x03123456, "123456"},
        {0x04123456, "12345600"},
        {0x04923456, "-12345600"},
        {0x05123456, "1234560000"},
        {0x1d00ffff, "ffff0000000000000000000000000000000000000000000000000000"},
        {0x1e0fffff, "fffff000000000000000000000000000000000000000000000000000000"},
        {0x01fedcba, "-7e"},
        {0x02800000, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compact);
        EXPECT_EQ(FromCompact(c.compact).ToString(16), c.value);
    }
}

TEST(BigNum, CompactEncodeTable)
{
    struct Case {
        CBigNum value;
        uint32_t compact;
    };
    // 236 one bits take 30 bytes, the first of them 0x0f, which gives 0x1e0fffff.
    const CBigNum powLimit = (CBigNum(1) << 236) - 1;
    // Bytes beyond the mantissa are cut off, not rounded, so 0x1234567890 encodes like
    // 0x1234560000.
    const Case cases[] = {
        {0, 0x00000000},
        {0x12, 0x01120000},
        {0x80, 0x02008000},
        {0x1234, 0x02123400},
        {0x123456, 0x03123456},
        {0x800000, 0x04008000},
        {CBigNum(0x12345600), 0x04123456},
        {-CBigNum(0x12345600), 0x04923456},
        {CBigNum(0x1234560000LL), 0x05123456},
        {CBigNum(0x1234567890LL), 0x05123456},
        {powLimit, 0x1e0fffff},
        {-CBigNum(0x80), 0x02808000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.ToString(16));
        EXPECT_EQ(c.value.ToCompact(), c.compact);
    }
}

TEST(BigNum, CompactMatchesReference)
{
    std::mt19937_64 rng(12345);
    const int rounds = std::getenv("TOVALINE_SANITIZED") ? 500 : 5000;
    for (int i = 0; i < rounds; ++i) {
        const uint32_t compact = static_cast<uint32_t>(rng()) & 0x3fffffff; // sizes up to 63
        const CBigNum decoded = FromCompact(compact);
        ASSERT_EQ(decoded, ReferenceFromCompact(compact)) << std::hex << compact;

        // The random shift spreads the values over all widths up to 64 bits, and the next line
        // adds up to 299 bits.
        CBigNum n(rng() >> (rng() % 64));
        n <<= static_cast<unsigned int>(rng() % 300);
        if (rng() & 1)
            n = -n;
        ASSERT_EQ(n.ToCompact(), ReferenceToCompact(n)) << n.ToString(16);
        ASSERT_EQ(decoded.ToCompact(), ReferenceToCompact(decoded)) << std::hex << compact;
    }
}

// Other forms do not come back unchanged: 0x01003456 decodes to 0, which encodes as 0.
TEST(BigNum, CompactRoundTripsCanonicalForms)
{
    // A mantissa with no leading zero byte and bit 23 clear survives both ways.
    for (uint32_t compact : {0x1d00ffffu, 0x1e0fffffu, 0x04923456u, 0x03123456u, 0x207fffffu})
        EXPECT_EQ(FromCompact(compact).ToCompact(), compact);
}

TEST(BigNum, ByteVectorForm)
{
    struct Case {
        int64_t value;
        std::vector<unsigned char> bytes;
    };
    // The lowest byte comes first and the top bit of the last byte is the sign. 127 fits in one
    // byte, 128 needs an extra 0x00, and -128 an extra 0x80.
    const Case cases[] = {
        {0, {}},
        {1, {0x01}},
        {127, {0x7f}},
        {128, {0x80, 0x00}},
        {255, {0xff, 0x00}},
        {256, {0x00, 0x01}},
        {-1, {0x81}},
        {-127, {0xff}},
        {-128, {0x80, 0x80}},
        {-256, {0x00, 0x81}},
        {0x7fffffff, {0xff, 0xff, 0xff, 0x7f}},
        {-0x7fffffffLL, {0xff, 0xff, 0xff, 0xff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CBigNum(c.value).ToByteVector(), c.bytes);
        EXPECT_EQ(CBigNum(c.bytes), CBigNum(c.value));
    }
    // Zero magnitudes with or without the sign bit, and non-minimal forms.
    EXPECT_TRUE(CBigNum(std::vector<unsigned char>{0x80}).IsZero());
    // A zero with the sign bit set must not become a negative zero.
    EXPECT_FALSE(CBigNum(std::vector<unsigned char>{0x00, 0x80}).IsNegative());
    EXPECT_EQ(CBigNum(std::vector<unsigned char>{0x01, 0x00, 0x00}), CBigNum(1));
    EXPECT_EQ(CBigNum(std::vector<unsigned char>{0x01, 0x00, 0x80}), CBigNum(-1));
}

TEST(BigNum, Uint256Conversions)
{
    uint256 n;
    n.FromHex("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");
    EXPECT_EQ(CBigNum(n).ToString(16), "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");
    EXPECT_EQ(CBigNum(n).ToUint256(), n);
    // Only the magnitude is converted, so the sign is lost.
    EXPECT_EQ((-CBigNum(n)).ToUint256(), n);
    // Bits above the lowest 256 are dropped, which removes the 0xabcd part.
    EXPECT_EQ(((CBigNum(0xabcd) << 256) + CBigNum(n)).ToUint256(), n);
    EXPECT_EQ(CBigNum().ToUint256(), uint256());
    EXPECT_EQ(CBigNum(0x1234).ToUint256(), uint256(0x1234));
}

TEST(BigNum, TextAndArithmetic)
{
    EXPECT_EQ(CBigNum(255).ToString(16), "ff");
    EXPECT_EQ(CBigNum(-10).ToString(10), "-10");
    EXPECT_EQ(CBigNum(0).ToString(16), "0");
    EXPECT_EQ(CBigNum(5).ToString(2), "101");
    // The magnitude of this value does not fit in an int64_t, so simply negating it would
    // overflow.
    EXPECT_EQ(CBigNum(std::numeric_limits<int64_t>::min()).ToString(), "-9223372036854775808");
    EXPECT_EQ(CBigNum(std::numeric_limits<uint64_t>::max()).ToString(), "18446744073709551615");
    EXPECT_EQ(FromHex("123456789abcdef0123456789").ToString(16), "123456789abcdef0123456789");

    // Division cuts towards zero, -3.5 to -3, and the remainder takes the sign of the dividend: -7
    // = -3 * 2 - 1.
    EXPECT_EQ(CBigNum(-7) / 2, CBigNum(-3));
    EXPECT_EQ(CBigNum(7) / -2, CBigNum(-3));
    EXPECT_EQ(CBigNum(-7) % 2, CBigNum(-1));
    EXPECT_EQ(CBigNum(6) * -7, CBigNum(-42));
    EXPECT_EQ(CBigNum(2) - 5, CBigNum(-3));
    EXPECT_EQ((CBigNum(1) << 100) >> 99, CBigNum(2));
    EXPECT_EQ(-CBigNum(0), CBigNum(0));
    EXPECT_FALSE((-CBigNum(0)).IsNegative());
    EXPECT_LT(CBigNum(-5), CBigNum(3));
    EXPECT_GT(CBigNum(1) << 64, CBigNum(std::numeric_limits<uint64_t>::max()));

    // Runs through 15, 45 and 44 to 11.
    CBigNum acc = 10;
    acc += 5;
    acc *= 3;
    acc -= 1;
    acc /= 4;
    EXPECT_EQ(acc, CBigNum(11));

    // Copies are independent values.
    CBigNum copy = acc;
    copy += 1;
    EXPECT_EQ(acc, CBigNum(11));
}

TEST(BigNum, GetInt64Saturates)
{
    EXPECT_EQ(CBigNum(-42).GetInt64(), -42);
    EXPECT_EQ(CBigNum(std::numeric_limits<int64_t>::min()).GetInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(CBigNum(std::numeric_limits<int64_t>::max()).GetInt64(), std::numeric_limits<int64_t>::max());
    // Values out of range stop at the nearest limit and do not wrap around.
    EXPECT_EQ((CBigNum(1) << 70).GetInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ((-(CBigNum(1) << 70)).GetInt64(), std::numeric_limits<int64_t>::min());
}

TEST(BigNum, FailuresThrowFixedMessages)
{
    try {
        (void)(CBigNum(1) / 0);
        FAIL() << "division by zero did not throw";
    } catch (const bignum_error& e) {
        EXPECT_STREQ(e.what(), "CBigNum::operator/ : BN_div failed");
    }
    EXPECT_THROW((void)(CBigNum(1) % 0), bignum_error);
    EXPECT_THROW((void)CBigNum(1).ToString(17), bignum_error);
}

TEST(BigNum, SerializesAsByteVector)
{
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << CBigNum(-128) << CBigNum(0) << (CBigNum(1) << 255);
    // The first value is a length byte of 2 and its two bytes, and zero is a lone length byte of
    // 0. The explicit length keeps that NUL in the expected string.
    EXPECT_EQ(ss.str().substr(0, 4), std::string("\x02\x80\x80\x00", 4));
    // b starts at 5 so that reading a zero must overwrite it.
    CBigNum a, b(5), c;
    ss >> a >> b >> c;
    EXPECT_EQ(a, CBigNum(-128));
    EXPECT_EQ(b, CBigNum(0));
    EXPECT_EQ(c, CBigNum(1) << 255);
    EXPECT_TRUE(ss.empty());
}
