/*
 * Checks text helpers: printf-style formatting, coin amounts, hex, Base64, Base32, character
 * filtering and wildcard matching. Most tests walk a table of inputs and expected results, and
 * failures print the row's text. Where a function reports through an output parameter, that
 * variable starts at a value the right answer would not leave there, so a call that forgets to
 * write it, or writes it on failure, is caught.
 */
#include "strencodings.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

} // namespace

TEST(StrEncodings, FormatStringLongOutputs)
{
    EXPECT_EQ(FormatString("%s-%d", "a", 7), "a-7");
    // The value 2.25 is exact in binary, so the tie rounds to the even digit, 2.2, and the width
    // of 5 pads it with zeros to 002.2.
    EXPECT_EQ(FormatString(std::string("%s=%05.1f"), "x", 2.25), "x=002.2");
    // Around the first buffer's limit and far past it.
    for (size_t length : {49999u, 50000u, 50001u, 120000u}) {
        // The brackets make the outputs 50001, 50002, 50003 and 120002 characters long, and the
        // closing one shows that the tail was not cut.
        const std::string long_text(length, 'q');
        const std::string text = FormatString("<%s>", long_text.c_str());
        ASSERT_EQ(text.size(), length + 2);
        EXPECT_EQ(text, "<" + long_text + ">");
    }
}

TEST(StrEncodings, FormatStringRenderErrorGivesEmptyText)
{
    // A wide character with no narrow form in the C locale makes vsnprintf
    // fail; the formatter must report that, not retry forever.
    const wchar_t unencodable[] = {static_cast<wchar_t>(0x20ac), 0};
    EXPECT_EQ(FormatString("%ls", unencodable), "");
}

TEST(StrEncodings, FormatAmount)
{
    // Eight decimals are produced, then trailing zeros are dropped down to two: 150000000 is
    // 1.50000000 and becomes 1.50, while 100000010 keeps seven decimals. The plus sign is for
    // positive amounts only, so zero has none. The smallest int64_t has no positive counterpart in
    // that type, so its magnitude must be taken as unsigned.
    const struct {
        int64_t amount;
        bool plus;
        const char* text;
    } cases[] = {
        {0, false, "0.00"},
        {0, true, "0.00"},
        {1, false, "0.00000001"},
        {150000000, false, "1.50"},
        {123456789, false, "1.23456789"},
        {-5000000, false, "-0.05"},
        {-5000000, true, "-0.05"},
        {3000000000000000, false, "30000000.00"},
        {3000000000000000, true, "+30000000.00"},
        {100000010, false, "1.0000001"},
        {std::numeric_limits<int64_t>::max(), false, "92233720368.54775807"},
        {std::numeric_limits<int64_t>::min(), false, "-92233720368.54775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatAmount(c.amount, c.plus), c.text) << c.amount;
}

TEST(StrEncodings, ParseAmount)
{
    // Blanks around the number are ignored and a missing part counts as zero, so even a lone point
    // parses. At most ten whole digits and eight decimals are accepted; the largest such value,
    // 999999999999999999, fits in int64_t, so the limit on digits also rules out overflow. Signs
    // and exponents are refused.
    const struct {
        const char* text;
        bool ok;
        int64_t amount;
    } cases[] = {
        {" 12.5 \t", true, 1250000000},
        {"", true, 0},
        {"   ", true, 0},
        {"1.", true, 100000000},
        {".5", true, 50000000},
        {".", true, 0},
        {"0.00000001", true, 1},
        {"9999999999.99999999", true, 999999999999999999},
        {"30000000", true, 3000000000000000},
        {"12345678901", false, 0},
        {"1.000000001", false, 0},
        {"1e3", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1 2", false, 0},
        {"1.2.3", false, 0},
        {"1,5", false, 0},
    };
    for (const auto& c : cases) {
        // A failed parse must leave the output as it was, which the -42 reveals.
        int64_t out = -42;
        EXPECT_EQ(ParseAmount(std::string(c.text), out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.amount : -42) << c.text;
    }
}

TEST(StrEncodings, AmountRoundTrip)
{
    // Only amounts that ParseAmount can read belong here: not negative, and with no more than ten
    // whole digits. The last one is the largest of these.
    for (int64_t amount : {int64_t{0}, int64_t{1}, int64_t{99999999}, int64_t{100000000}, int64_t{2100000000000000},
                           int64_t{999999999999999999}}) {
        int64_t parsed = -1;
        ASSERT_TRUE(ParseAmount(FormatAmount(amount), parsed)) << amount;
        EXPECT_EQ(parsed, amount);
    }
}

TEST(StrEncodings, Hex)
{
    // Decoding stops at the first character that does not fit and returns the bytes completed so
    // far; in the next case the unpaired c is dropped the same way.
    EXPECT_EQ(HexToBytes("01 02x03"), (std::vector<unsigned char>{0x01, 0x02}));
    EXPECT_EQ(HexToBytes(std::string("abc")), (std::vector<unsigned char>{0xab}));
    EXPECT_EQ(HexToBytes(" Ff\n00 7a "), (std::vector<unsigned char>{0xff, 0x00, 0x7a}));
    EXPECT_EQ(HexToBytes("0 1"), std::vector<unsigned char>{});  // a byte may not be split
    EXPECT_EQ(HexToBytes(""), std::vector<unsigned char>{});

    EXPECT_FALSE(IsHexString(""));
    EXPECT_FALSE(IsHexString("abc"));
    EXPECT_FALSE(IsHexString("0g"));
    // IsHexString is stricter than HexToBytes: it takes no blanks, no odd length and no empty
    // text.
    EXPECT_FALSE(IsHexString("00 11"));
    EXPECT_TRUE(IsHexString("AbCd"));

    EXPECT_EQ(HexDigitValue('7'), 7);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    // Where char is signed this is a negative value, so a table lookup has to convert it to
    // unsigned char first.
    EXPECT_EQ(HexDigitValue('\xff'), -1);

    const std::vector<unsigned char> bytes = {0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ(BytesToHex(bytes), "009fa0ff");
    EXPECT_EQ(BytesToHex(bytes, true), "00 9f a0 ff");
    EXPECT_EQ(BytesToHex(bytes.data(), bytes.data() + bytes.size(), true), "00 9f a0 ff");
    EXPECT_EQ(BytesToHex(std::vector<unsigned char>{}, true), "");
    EXPECT_EQ(BytesToHex(std::vector<unsigned char>{0x0a}, true), "0a");
    EXPECT_EQ(HexToBytes(BytesToHex(bytes)), bytes);
}

TEST(StrEncodings, Base64KnownAnswers)
{
    // Three bytes become four characters, and a short last group is padded with =. For f, 0x66
    // splits into 011001 and 10 followed by four zero bits, that is 25 and 32, giving Z and g.
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {"ab", "YWI="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToBase64(c.plain), c.encoded);
        bool invalid = true;
        EXPECT_EQ(FromBase64(c.encoded, &invalid), Bytes(c.plain)) << c.encoded;
        EXPECT_FALSE(invalid) << c.encoded;
        EXPECT_EQ(FromBase64(std::string(c.encoded)), c.plain);
    }
    // These bits regroup into 62, 63, 62, 63, reaching the two alphabet characters that are
    // neither letters nor digits.
    const unsigned char high[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(ToBase64(high, sizeof(high)), "+/+/");
}

TEST(StrEncodings, Base64Errors)
{
    const struct {
        const char* text;
        const char* decoded;
        bool invalid;
    } cases[] = {
        {"YWJ=", "ab", true},       // unused bits of the last character are not zero
        {"YWI=", "ab", false},      //
        {"YR==", "a", true},        //
        {"YQ==", "a", false},       //
        {"YQ=", "a", true},         // padding cut short
        {"YQ", "a", true},          // padding missing
        {"Y", "", true},            // a lone character carries no byte
        {"YWI=YWJj", "ab", true},   // data after the padding
        {"YWJj!YWJj", "abc", false}, // a group that starts outside the alphabet ends the text
        {"YWJj YWJj", "abc", false},
        {"YWJjYW=j", "abca", true},
    };
    for (const auto& c : cases) {
        // Starting from the opposite of the expected flag proves that the decoder sets it in both
        // directions.
        bool invalid = !c.invalid;
        EXPECT_EQ(FromBase64(c.text, &invalid), Bytes(c.decoded)) << c.text;
        EXPECT_EQ(invalid, c.invalid) << c.text;
    }
}

TEST(StrEncodings, Base32KnownAnswers)
{
    // Five bytes become eight characters, written in lower case. For f, 0x66 splits into 01100 and
    // 110 followed by two zero bits, that is 12 and 24, giving m and y.
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "my======"},
        {"fo", "mzxq===="},
        {"foo", "mzxw6==="},
        {"foob", "mzxw6yq="},
        {"fooba", "mzxw6ytb"},
        {"foobar", "mzxw6ytboi======"},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> plain = Bytes(c.plain);
        EXPECT_EQ(ToBase32(plain.data(), plain.size()), c.encoded);
        bool invalid = true;
        EXPECT_EQ(FromBase32(c.encoded, &invalid), plain) << c.encoded;
        EXPECT_FALSE(invalid) << c.encoded;
    }
    bool invalid = true;
    // Decoding accepts upper case although the encoder never writes it.
    EXPECT_EQ(FromBase32("MZXW6YTBOI======", &invalid), Bytes("foobar"));
    EXPECT_FALSE(invalid);
}

TEST(StrEncodings, Base32Errors)
{
    // A character carries five bits, so three hold 15: one byte and seven bits over, more than the
    // four that padding can explain. Six hold 30, three bytes and six bits over. The whole bytes
    // are still returned, and a group starting outside the alphabet ends the text without an
    // error.
    const struct {
        const char* text;
        const char* decoded;
        bool invalid;
    } cases[] = {
        {"mz======", "f", true},          // unused bits not zero
        {"my=====", "f", true},           // padding cut short
        {"m=======", "", true},           // 1, 3 or 6 characters cannot end a group
        {"mzx=====", "f", true},          //
        {"mzxw6y==", "foo", true},        //
        {"my======a", "f", true},         // data after the padding
        {"mzxw6ytb!mzxw6ytb", "fooba", false},
    };
    for (const auto& c : cases) {
        bool invalid = !c.invalid;
        EXPECT_EQ(FromBase32(c.text, &invalid), Bytes(c.decoded)) << c.text;
        EXPECT_EQ(invalid, c.invalid) << c.text;
    }
}

TEST(StrEncodings, StripUnsafeChars)
{
    EXPECT_EQ(StripUnsafeChars("/Oskavi:0.9.20.2/"), "/Oskavi:0.9.20.2/");
    // Quotes, angle brackets, control characters and bytes above 0x7e are removed without a
    // substitute, while the listed punctuation stays.
    EXPECT_EQ(StripUnsafeChars("a\"b'c<d>e\n\t\x01\x7f\xc3\xa9 f,g;h_i?j@k"), "abcde f,g;h_i?j@k");
    // The explicit length keeps the zero byte inside the string; without it the text would end
    // after x.
    EXPECT_EQ(StripUnsafeChars(std::string("x\0y", 3)), "xy");
}

TEST(StrEncodings, MatchWildcard)
{
    // The mask must cover the whole text, with * taking any run, even an empty one, and ? exactly
    // one character. For abcbc and a*bc the first bc leaves text over, so the matcher has to go
    // back and let the star take that bc too.
    const struct {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"192.168.1.7", "192.168.1.*", true},
        {"192.168.1.7", "192.168.?.7", true},
        {"192.168.10.7", "192.168.?.7", false},
        {"", "", true},
        {"", "*", true},
        {"", "?", false},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"abc", "*", true},
        {"abc", "a*c", true},
        {"abc", "a*b*c*", true},
        {"aXbXc", "a*c", true},
        {"abcbc", "a*bc", true},
        {"abcbd", "a*bc", false},
        {"127.0.0.1", "*.0.0.?", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(std::string(c.text), std::string(c.mask)), c.match) << c.text << " ~ " << c.mask;

    // Many stars against a long text that never matches must still be quick.
    const std::string text(5000, 'a');
    // Trying every way to share the text among the stars would take far too long. Going back to
    // the latest star alone is enough, since the earlier ones already matched as early as
    // possible. No time is measured, so a slow matcher shows up as a hang.
    EXPECT_FALSE(MatchWildcard(text, "*a*a*a*a*a*a*a*a*a*a*b"));
}
