// Small text conversions shared by the whole node: printf-style formatting,
// amounts as decimal text, hex, base64 and base32 codecs, the filter for
// text received from peers and the wildcard matcher of the RPC access list.
//
// Every function works on byte strings, is thread-safe (no shared state) and
// never throws, except for std::bad_alloc.
#ifndef TOVALINE_STRENCODINGS_H
#define TOVALINE_STRENCODINGS_H

#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <string>
#include <type_traits>
#include <vector>

// printf-style formatting into a new string of any length. Returns the empty
// string when the C library cannot render the format (an encoding error, or a
// text longer than INT_MAX).
[[nodiscard]] std::string FormatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
[[nodiscard]] std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same with the format held in a std::string (as translated texts are).
template <typename Format, typename... Args>
    requires std::same_as<Format, std::string>
[[nodiscard]] std::string FormatString(const Format& format, Args... args)
{
    return FormatString(format.c_str(), args...);
}

// Amount in the smallest unit as decimal coins with two to eight decimals:
// 150000000 -> "1.50", -5000000 -> "-0.05". With fPlus a positive amount
// gets a leading "+". Every int64 value, INT64_MIN included, is formatted.
[[nodiscard]] std::string FormatAmount(int64_t nAmount, bool fPlus = false);

// Parses decimal coins (no sign, at most 10 whole digits and 8 decimals,
// white space around) into units. Blank text is the amount 0. On failure
// returns false and leaves out unchanged.
[[nodiscard]] bool ParseAmount(const char* text, int64_t& out);
[[nodiscard]] bool ParseAmount(const std::string& text, int64_t& out);

// The characters of text that are in the safe set (letters, digits, space
// and . , ; _ / : ? @), in order.
[[nodiscard]] std::string StripUnsafeChars(const std::string& text);

// True for the C locale's white space (space, \t, \n, \v, \f, \r).
[[nodiscard]] bool IsSpace(char c);

// Value 0..15 of a hex digit of either case, -1 for any other byte.
[[nodiscard]] int HexDigitValue(char c);

// True when text is non-empty, of even length and only hex digits.
[[nodiscard]] bool IsHexString(const std::string& text);

// Bytes of hex text; white space may separate bytes but not split one.
// Stops silently at the first non-hex character; a lone last digit is dropped.
[[nodiscard]] std::vector<unsigned char> HexToBytes(const char* text);
[[nodiscard]] std::vector<unsigned char> HexToBytes(const std::string& text);

// Two lower-case hex digits per byte; with fSpaces one space between bytes.
// Accepts any iterator over bytes (raw pointers, vector or script iterators).
template <typename It>
[[nodiscard]] std::string BytesToHex(It begin, It end, bool fSpaces = false)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto nBytes = static_cast<size_t>(std::distance(begin, end));
    if (nBytes == 0)
        return std::string();
    // Sized once and written through a pointer: appending a character at a
    // time costs a capacity check and a terminator per digit.
    const size_t nStride = fSpaces ? 3 : 2;
    std::string text(nBytes * nStride - (nStride - 2), ' ');
    char* const out = text.data();
    size_t nPos = 0;
    for (It it = begin; it != end; ++it, nPos += nStride) {
        const auto byte = static_cast<unsigned char>(*it);
        out[nPos] = digits[byte >> 4];
        out[nPos + 1] = digits[byte & 0x0f];
    }
    return text;
}

template <typename Range>
    requires std::ranges::input_range<Range>
[[nodiscard]] std::string BytesToHex(const Range& bytes, bool fSpaces = false)
{
    return BytesToHex(std::ranges::begin(bytes), std::ranges::end(bytes), fSpaces);
}

// Base64 of RFC 4648 with "=" padding.
[[nodiscard]] std::string ToBase64(const unsigned char* data, size_t len);
[[nodiscard]] std::string ToBase64(const std::string& data);

// Decodes base64 up to the first group that starts outside the alphabet.
// Sets *invalid (when given) for a truncated group, wrong padding, non-zero
// unused bits or data after the padding; the bytes decoded so far are
// returned either way.
[[nodiscard]] std::vector<unsigned char> FromBase64(const char* text, bool* invalid = nullptr);
[[nodiscard]] std::string FromBase64(const std::string& text);

// Base32 of RFC 4648 with the lower-case alphabet and "=" padding.
[[nodiscard]] std::string ToBase32(const unsigned char* data, size_t len);

// Decodes base32 (letters of either case) with the same rules as FromBase64.
[[nodiscard]] std::vector<unsigned char> FromBase32(const char* text, bool* invalid = nullptr);

// True when mask matches the whole text; "*" matches any run of characters
// (also none), "?" exactly one.
[[nodiscard]] bool MatchWildcard(const char* text, const char* mask);
[[nodiscard]] bool MatchWildcard(const std::string& text, const std::string& mask);

#endif
