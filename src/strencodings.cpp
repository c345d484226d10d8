/*
 * Parses and formats amounts, reads hex, converts Base64 and Base32 both ways, and offers
 * printf-style formatting, character filtering and wildcard matching. The functions share only
 * constant tables and keep no state between calls. The parsers walk NUL-terminated text and rely
 * on the terminator failing their character tests, which ends their loops. ParseAmount rejects
 * trailing text, while HexToBytes and BaseNCodec::Decode return the bytes read before they
 * stopped. Base64 and Base32 are one bit-buffer algorithm run with two sets of parameters.
 */
#include "strencodings.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

std::string FormatStringV(const char* format, va_list args)
{
    // Most texts fit the stack buffer; longer ones are formatted a second
    // time straight into a string of the exact length.
    char buffer[50000];
    va_list retry;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(retry, args);
    const int length = vsnprintf(buffer, sizeof(buffer), format, args);
    std::string text;
    // vsnprintf returns the full length without the terminator, so 49999 still fits and 50000 was
    // cut short. A negative result, meaning failure, gives an empty string.
    if (length >= 0 && static_cast<size_t>(length) < sizeof(buffer)) {
        text.assign(buffer, static_cast<size_t>(length));
    } else if (length > 0) {
        text.resize(static_cast<size_t>(length));
        // The extra one admits the terminator, which lands on the string's own closing NUL.
        vsnprintf(text.data(), text.size() + 1, format, retry);
    }
    va_end(retry);
    return text;
}

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    return text;
}

std::string FormatAmount(int64_t nAmount, bool fPlus)
{
    constexpr uint64_t COIN_UNITS = 100000000;
    // Unsigned negation keeps INT64_MIN representable.
    const uint64_t magnitude = nAmount < 0 ? 0 - static_cast<uint64_t>(nAmount) : static_cast<uint64_t>(nAmount);
    const char* sign = nAmount < 0 ? "-" : (nAmount > 0 && fPlus) ? "+" : "";
    std::string text = FormatString("%s%llu.%08llu", sign, static_cast<unsigned long long>(magnitude / COIN_UNITS),
                                    static_cast<unsigned long long>(magnitude % COIN_UNITS));
    // Trailing zeros go but two decimals stay: 150000000 becomes 1.50000000 and then 1.50, while 1
    // stays 0.00000001.
    const size_t twoDecimals = text.find('.') + 3;
    size_t end = text.size();
    while (end > twoDecimals && text[end - 1] == '0')
        --end;
    text.erase(end);
    return text;
}

bool IsSpace(char c)
{
    // isspace is undefined for most negative values, which bytes above 127 have where char is
    // signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Turns a decimal such as 1.25 into 125000000 units, allowing blanks around it. No sign is
// accepted, out is written only on success, and text without digits gives 0.
bool ParseAmount(const char* text, int64_t& out)
{
    // Ten whole digits, leading zeros included, keep the result below 10^18, which fits int64_t.
    constexpr int MAX_WHOLE_DIGITS = 10;
    constexpr int MAX_DECIMALS = 8;
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    int64_t whole = 0;
    int wholeDigits = 0;
    for (; IsDigit(*p); ++p) {
        if (++wholeDigits > MAX_WHOLE_DIGITS)
            return false;
        whole = whole * 10 + (*p - '0');
    }
    int64_t fraction = 0;
    if (*p == '.') {
        ++p;
        // The first decimal is worth 10000000 units and each further one a tenth of that: in 1.25
        // the 2 adds 20000000 and the 5 adds 5000000. The eighth is worth 1.
        int64_t digitWorth = 10000000;
        for (int decimals = 0; IsDigit(*p); ++p, digitWorth /= 10) {
            if (++decimals > MAX_DECIMALS)
                return false;
            fraction += (*p - '0') * digitWorth;
        }
    }
    while (IsSpace(*p))
        ++p;
    if (*p != '\0')
        return false;
    out = whole * 100000000 + fraction;
    return true;
}

bool ParseAmount(const std::string& text, int64_t& out)
{
    return ParseAmount(text.c_str(), out);
}

std::string StripUnsafeChars(const std::string& text)
{
    static constexpr char SAFE_CHARS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567890 .,;_/:?@";
    std::string safe;
    // strchr also finds the terminator of SAFE_CHARS, so without the first test a NUL byte would
    // be kept.
    for (char c : text)
        if (c != '\0' && std::strchr(SAFE_CHARS, c) != nullptr)
            safe += c;
    return safe;
}

namespace {

// Digit value of every byte: 0..15 for hex digits of either case, else -1.
constexpr std::array<signed char, 256> HEX_DIGIT_TABLE = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<signed char>(10 + i);
        table['A' + i] = static_cast<signed char>(10 + i);
    }
    return table;
}();

} // namespace

int HexDigitValue(char c)
{
    // The cast keeps the index within 0 to 255; a negative char would fall outside the table.
    return HEX_DIGIT_TABLE[static_cast<unsigned char>(c)];
}

// Stricter than HexToBytes: blanks fail, and so does a 0x prefix, because x has no digit value.
bool IsHexString(const std::string& text)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (char c : text)
        if (HexDigitValue(c) < 0)
            return false;
    return true;
}

// Skips blanks between pairs and stops without an error at a non-digit or an unpaired digit, so
// "12 3g" gives the single byte 0x12.
std::vector<unsigned char> HexToBytes(const char* text)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(std::strlen(text) / 2);
    const char* p = text;
    while (true) {
        while (IsSpace(*p))
            ++p;
        const int high = HexDigitValue(p[0]);
        if (high < 0)
            break;
        // p[1] is readable because p[0] was a digit and therefore not the terminator.
        const int low = HexDigitValue(p[1]);
        if (low < 0)
            break;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
        p += 2;
    }
    return bytes;
}

std::vector<unsigned char> HexToBytes(const std::string& text)
{
    return HexToBytes(text.c_str());
}

namespace {

// One RFC 4648 alphabet: groupChars characters of bitsPerChar bits carry
// groupBytes bytes; validPartials lists the character counts with which the
// last group may end before its padding.
struct BaseNCodec {
    const char* alphabet;
    int bitsPerChar;
    size_t groupChars;
    size_t groupBytes;
    // Whole bytes can end a short group only after 2 or 3 characters in Base64, and after 2, 4, 5
    // or 7 in Base32; two bytes, for example, are 16 bits and need four 5-bit characters.
    std::array<bool, 8> validPartials;
    bool caseInsensitive;

    int Value(char c) const
    {
        // strchr would match the alphabet's terminator and give NUL a value, letting Decode run
        // past the end of the text.
        if (c == '\0')
            return -1;
        if (caseInsensitive)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char* found = std::strchr(alphabet, c);
        return found ? static_cast<int>(found - alphabet) : -1;
    }

    std::string Encode(const unsigned char* data, size_t len) const;
    std::vector<unsigned char> Decode(const char* text, bool* invalid) const;
};

constexpr BaseNCodec BASE64 = {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 6, 4, 3,
                               {false, false, true, true, false, false, false, false}, false};
constexpr BaseNCodec BASE32 = {"abcdefghijklmnopqrstuvwxyz234567", 5, 8, 5,
                               {false, false, true, false, true, true, false, true}, true};

std::string BaseNCodec::Encode(const unsigned char* data, size_t len) const
{
    const unsigned mask = (1u << bitsPerChar) - 1;
    std::string text;
    text.reserve((len + groupBytes - 1) / groupBytes * groupChars);
    uint32_t bits = 0;
    int pending = 0;
    for (size_t i = 0; i < len; ++i) {
        // Fewer than bitsPerChar bits are waiting here, so with eight new ones at most 13 matter;
        // the mask drops those already written.
        bits = (bits << 8 | data[i]) & 0xffff;
        pending += 8;
        while (pending >= bitsPerChar) {
            pending -= bitsPerChar;
            text += alphabet[(bits >> pending) & mask];
        }
    }
    // Leftover bits are filled with zeros on the right. In Base64 the byte 0x66 gives 25 (Z), its
    // last bits 10 become 100000, or 32 (g), and padding completes "Zg==".
    if (pending > 0)
        text += alphabet[(bits << (bitsPerChar - pending)) & mask];
    while (text.size() % groupChars != 0)
        text += '=';
    return text;
}

// The decoded bytes are returned even when the last group proves bad, so only the invalid flag
// tells the two cases apart.
std::vector<unsigned char> BaseNCodec::Decode(const char* text, bool* invalid) const
{
    std::vector<unsigned char> bytes;
    bool bad = false;
    const char* p = text;
    while (true) {
        // Read one group, emitting every whole byte as it completes.
        uint32_t bits = 0;
        int pending = 0;
        size_t count = 0;
        int value = -1;
        for (; count < groupChars && (value = Value(*p)) >= 0; ++count, ++p) {
            bits = (bits << bitsPerChar | static_cast<uint32_t>(value)) & 0xffff;
            pending += bitsPerChar;
            if (pending >= 8) {
                pending -= 8;
                bytes.push_back(static_cast<unsigned char>(bits >> pending));
            }
        }
        // A full group holds 24 or 40 bits, a whole number of bytes, so nothing carries over to
        // the next.
        if (count == groupChars)
            continue;
        if (count == 0)
            break;
        // A short last group: it needs its padding, zero unused bits and
        // nothing of the alphabet after it.
        const size_t pads = groupChars - count;
        // "Zg==" leaves four zero bits and passes; "Zh==" leaves 0001 and is bad.
        bad = !validPartials[count] || (bits & ((1u << pending) - 1)) != 0;
        // Stopping at the first mismatch keeps the loop from passing the terminator; p[pads] is
        // read only after every pad was found.
        for (size_t i = 0; i < pads && !bad; ++i)
            bad = p[i] != '=';
        if (!bad)
            bad = Value(p[pads]) >= 0;
        break;
    }
    if (invalid)
        *invalid = bad;
    return bytes;
}

} // namespace

std::string ToBase64(const unsigned char* data, size_t len)
{
    return BASE64.Encode(data, len);
}

std::string ToBase64(const std::string& data)
{
    return BASE64.Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::vector<unsigned char> FromBase64(const char* text, bool* invalid)
{
    return BASE64.Decode(text, invalid);
}

std::string FromBase64(const std::string& text)
{
    // With no flag passed, malformed text yields whatever bytes were decoded.
    const std::vector<unsigned char> bytes = BASE64.Decode(text.c_str(), nullptr);
    return std::string(bytes.begin(), bytes.end());
}

std::string ToBase32(const unsigned char* data, size_t len)
{
    return BASE32.Encode(data, len);
}

std::vector<unsigned char> FromBase32(const char* text, bool* invalid)
{
    return BASE32.Decode(text, invalid);
}

bool MatchWildcard(const char* text, const char* mask)
{
    // Greedy walk that backtracks only to the latest "*": the same answer
    // as trying every split, in time linear in text times mask.
    const char* starMask = nullptr;
    const char* starText = nullptr;
    while (*text != '\0') {
        // Tested before equality, so a star in mask is a wildcard even where text holds a star. It
        // matches nothing at first.
        if (*mask == '*') {
            starMask = ++mask;
            starText = text;
        } else if (*mask == '?' || *mask == *text) {
            ++mask;
            ++text;
        } else if (starMask) {
            // The star takes one more character and matching restarts behind it: for "abbd"
            // against "a*bd", the second b fails against d, the star absorbs the first b, and "bd"
            // then matches.
            mask = starMask;
            text = ++starText;
        } else {
            return false;
        }
    }
    // With text used up, the rest of mask may hold only stars, which can match nothing.
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

bool MatchWildcard(const std::string& text, const std::string& mask)
{
    return MatchWildcard(text.c_str(), mask.c_str());
}
