// Fixed-width unsigned integers: hashes, key ids, targets and chain work.
//
// A fixed_uint<BITS> is a plain value of BITS/32 little-endian 32-bit words
// (word 0 least significant). On this little-endian host its bytes in memory
// order are the number in little-endian order: byte 0 is the least
// significant. A digest is stored with its byte i at byte i, so the hex text
// of a hash shows the digest bytes last to first.
//
//   uint256 hash;
//   hash.FromHex("0x1f");          // hash == 31
//   std::string text = hash.ToHex();  // 62 zeros then "1f"
//
// Values are ordered as unsigned numbers, so they serve as keys of ordered
// containers. Nothing but ToHex allocates. Not synchronised: a value is
// guarded by whatever guards its owner.
#ifndef TOVALINE_UINT256_H
#define TOVALINE_UINT256_H

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace fixed_uint_detail {

// Value of a hex digit by character byte; every other character gives 0.
constexpr std::array<int8_t, 256> MakeHexDigitTable()
{
    std::array<int8_t, 256> table{};
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<int8_t>(c - 'A' + 10);
    return table;
}

inline constexpr std::array<int8_t, 256> HEX_DIGIT_VALUE = MakeHexDigitTable();

inline bool IsHexDigit(char c)
{
    return c == '0' || HEX_DIGIT_VALUE[static_cast<unsigned char>(c)] != 0;
}

} // namespace fixed_uint_detail

template <unsigned int BITS>
class fixed_uint
{
    static_assert(BITS % 32 == 0 && BITS > 0, "fixed_uint holds whole 32-bit words");

public:
    static constexpr int WIDTH = BITS / 32;
    static constexpr unsigned int BYTES = BITS / 8;

    // Zero.
    constexpr fixed_uint() : pn{} {}

    // Word 0 gets the low 32 bits of n, word 1 the high 32 bits, the rest 0.
    constexpr fixed_uint(uint64_t n) : pn{}
    {
        pn[0] = static_cast<uint32_t>(n);
        pn[1] = static_cast<uint32_t>(n >> 32);
    }

    [[nodiscard]] bool operator==(const fixed_uint& b) const
    {
        for (int i = 0; i < WIDTH; ++i)
            if (pn[i] != b.pn[i])
                return false;
        return true;
    }

    // True when the value equals the 64-bit number n (used to test for zero).
    [[nodiscard]] bool operator==(uint64_t n) const
    {
        if (pn[0] != static_cast<uint32_t>(n) || pn[1] != static_cast<uint32_t>(n >> 32))
            return false;
        for (int i = 2; i < WIDTH; ++i)
            if (pn[i] != 0)
                return false;
        return true;
    }

    [[nodiscard]] bool NotEqualsWord(uint64_t n) const { return !(*this == n); }

    [[nodiscard]] bool operator<(const fixed_uint& b) const
    {
        for (int i = WIDTH - 1; i >= 0; --i) {
            if (pn[i] != b.pn[i])
                return pn[i] < b.pn[i];
        }
        return false;
    }
    [[nodiscard]] bool operator>(const fixed_uint& b) const { return b < *this; }
    [[nodiscard]] bool operator<=(const fixed_uint& b) const { return !(b < *this); }
    [[nodiscard]] bool operator>=(const fixed_uint& b) const { return !(*this < b); }

    fixed_uint& operator^=(const fixed_uint& b)
    {
        for (int i = 0; i < WIDTH; ++i)
            pn[i] ^= b.pn[i];
        return *this;
    }
    fixed_uint& operator&=(const fixed_uint& b)
    {
        for (int i = 0; i < WIDTH; ++i)
            pn[i] &= b.pn[i];
        return *this;
    }
    // Sum modulo 2^BITS; the final carry is dropped.
    fixed_uint& operator+=(const fixed_uint& b)
    {
        uint64_t carry = 0;
        for (int i = 0; i < WIDTH; ++i) {
            uint64_t sum = carry + pn[i] + b.pn[i];
            pn[i] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        return *this;
    }

    [[nodiscard]] friend fixed_uint operator^(fixed_uint a, const fixed_uint& b) { return a ^= b; }
    [[nodiscard]] friend fixed_uint operator&(fixed_uint a, const fixed_uint& b) { return a &= b; }
    [[nodiscard]] friend fixed_uint operator+(fixed_uint a, const fixed_uint& b) { return a += b; }

    // Lower-case hex, most significant byte first, always 2 * BYTES digits.
    [[nodiscard]] std::string ToHex() const
    {
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string text(2 * BYTES, '0');
        const unsigned char* bytes = begin();
        for (unsigned int i = 0; i < BYTES; ++i) {
            unsigned char byte = bytes[BYTES - 1 - i];
            text[2 * i] = DIGITS[byte >> 4];
            text[2 * i + 1] = DIGITS[byte & 0x0f];
        }
        return text;
    }

    // Parses hex text; never fails. Leading white space and one "0x"/"0X" are
    // skipped, the digits end at the first non-hex character, the last digit
    // is the least significant, and digits beyond the width are ignored.
    void FromHex(const char* psz)
    {
        using fixed_uint_detail::HEX_DIGIT_VALUE;
        *this = fixed_uint();
        while (std::isspace(static_cast<unsigned char>(*psz)))
            ++psz;
        if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X'))
            psz += 2;
        const char* first = psz;
        while (fixed_uint_detail::IsHexDigit(*psz))
            ++psz;
        unsigned char* bytes = begin();
        for (unsigned int i = 0; i < BYTES && psz != first; ++i) {
            --psz;
            bytes[i] = static_cast<unsigned char>(HEX_DIGIT_VALUE[static_cast<unsigned char>(*psz)]);
            if (psz != first) {
                --psz;
                bytes[i] |= static_cast<unsigned char>(HEX_DIGIT_VALUE[static_cast<unsigned char>(*psz)] << 4);
            }
        }
    }
    void FromHex(const std::string& text) { FromHex(text.c_str()); }

    // The BYTES bytes in memory order, least significant first.
    unsigned char* begin() { return reinterpret_cast<unsigned char*>(pn); }
    unsigned char* end() { return begin() + BYTES; }
    const unsigned char* begin() const { return reinterpret_cast<const unsigned char*>(pn); }
    const unsigned char* end() const { return begin() + BYTES; }
    static constexpr unsigned int size() { return BYTES; }

    // The words, least significant first.
    uint32_t pn[WIDTH];
};

using uint160 = fixed_uint<160>;
using uint256 = fixed_uint<256>;
using uint512 = fixed_uint<512>;

static_assert(sizeof(uint160) == 20 && sizeof(uint256) == 32 && sizeof(uint512) == 64);

#endif
