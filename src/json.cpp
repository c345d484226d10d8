/*
 * Holds JSON values in a variant, writes them as ASCII text and parses text back into them. Typed
 * getters throw when the stored type differs, while lookups by name give null for a miss.
 * JSONWriter walks a value recursively and appends to one output string; JSONReader moves a single
 * pointer forward through the text and builds each container locally before handing it over.
 * Reader and writer share a rule for strings: bytes outside plain ASCII are written as one escape
 * per byte, and escapes up to 0xFF are read back as single bytes.
 */
#include "json.h"

#include "allocators.h"
#include <openssl/crypto.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

const char* JSONTypeName(JSONType type)
{
    switch (type) {
    case JSON_OBJ: return "obj";
    case JSON_ARRAY: return "array";
    case JSON_STR: return "str";
    case JSON_BOOL: return "bool";
    case JSON_INT: return "int";
    case JSON_REAL: return "real";
    case JSON_NULL: return "null";
    }
    // Reached just for a value outside the enumeration, since the switch returns for each named
    // type.
    return "null";
}

namespace {

// Being noreturn, it lets TypedRead and getReal end in a call to it without returning a value.
[[noreturn]] void ThrowWrongType(JSONType actual, JSONType wanted)
{
    throw std::runtime_error(std::string("value is type ") + JSONTypeName(actual) + ", expected " +
                             JSONTypeName(wanted));
}

// One shared null that operator[] can refer to when a name is missing, so its result is valid for
// the life of the program.
const JSONValue kNullValue;

} // namespace

// ---------------------------------------------------------------------------
// Typed access

template <class T, class Data>
static auto& TypedRead(Data& data, JSONType actual, JSONType wanted)
{
    // The returned reference is const when the data is, so one template serves both kinds of
    // getter. There is no conversion: asking for an integer where a real is stored throws.
    if (auto* p = std::get_if<T>(&data)) return *p;
    ThrowWrongType(actual, wanted);
}

const std::string& JSONValue::getStr() const { return TypedRead<std::string>(m_data, type(), JSON_STR); }
std::string& JSONValue::getStr() { return TypedRead<std::string>(m_data, type(), JSON_STR); }
int64_t JSONValue::getInt64() const { return TypedRead<int64_t>(m_data, type(), JSON_INT); }
bool JSONValue::getBool() const { return TypedRead<bool>(m_data, type(), JSON_BOOL); }
const JSONArray& JSONValue::getArray() const { return TypedRead<JSONArray>(m_data, type(), JSON_ARRAY); }
JSONArray& JSONValue::getArray() { return TypedRead<JSONArray>(m_data, type(), JSON_ARRAY); }
const JSONObject& JSONValue::getObj() const { return TypedRead<JSONObject>(m_data, type(), JSON_OBJ); }
JSONObject& JSONValue::getObj() { return TypedRead<JSONObject>(m_data, type(), JSON_OBJ); }

int JSONValue::getInt() const { return static_cast<int>(getInt64()); }

double JSONValue::getReal() const
{
    // Integers are accepted as reals, since the reader stores 1 as an integer and 1.0 as a real.
    // Beyond 2^53 the conversion may round.
    if (const auto* p = std::get_if<int64_t>(&m_data)) return static_cast<double>(*p);
    if (const auto* p = std::get_if<double>(&m_data)) return *p;
    ThrowWrongType(type(), JSON_REAL);
}

// A linear search that returns the first match, so with duplicate names the earlier member wins.
// On a value that is not an object it returns null instead of throwing.
const JSONValue* JSONValue::find(std::string_view name) const
{
    const auto* members = std::get_if<JSONObject>(&m_data);
    if (!members) return nullptr;
    for (const JSONMember& member : *members)
        if (member.name == name) return &member.value;
    return nullptr;
}

// Because a miss gives the null value, lookups can be chained: v["a"]["b"] is null when a is
// missing or is no object.
const JSONValue& JSONValue::operator[](std::string_view name) const
{
    const JSONValue* value = find(name);
    return value ? *value : kNullValue;
}

// Appends without looking for an equal name, so a duplicate is kept but find does not reach it.
// Throws when the value is not an object.
void JSONValue::push_back(std::string name, JSONValue value)
{
    getObj().push_back(JSONMember{std::move(name), std::move(value)});
}

void JSONValue::push_back(JSONValue value) { getArray().push_back(std::move(value)); }

// Strings, member names and nested values are wiped first, because the final assignment frees
// their memory and they could not be reached afterwards. The value is null at the end, whatever it
// held.
void JSONValue::Wipe()
{
    if (auto* text = std::get_if<std::string>(&m_data)) {
        WipeString(*text);
    } else if (auto* values = std::get_if<JSONArray>(&m_data)) {
        for (JSONValue& value : *values)
            value.Wipe();
    } else if (auto* members = std::get_if<JSONObject>(&m_data)) {
        for (JSONMember& member : *members) {
            WipeString(member.name);
            member.value.Wipe();
        }
    }
    m_data = std::monostate{};
}

// Variants are equal only when they hold the same alternative, so integer 1 and real 1.0 differ.
bool operator==(const JSONValue& a, const JSONValue& b) { return a.m_data == b.m_data; }

// ---------------------------------------------------------------------------
// Writer

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Exactly what printf's "%.8f" writes, without its cost where the rounding
// of value * 10^8 is clear.
void AppendFixed8(double value, std::string& out)
{
    const double magnitude = std::fabs(value);
    const double scaled = magnitude * 1e8;
    // Keeps the scaled value below 2^52, where doubles can still hold a fraction, and sends
    // infinities and NaN to the printf path.
    if (std::isfinite(value) && scaled < 4e15) {
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        // The product's error is below scaled * 2^-52; away from a half the
        // nearest integer is the same as that of the exact product.
        if (std::fabs(fraction - 0.5) > scaled * 0x1p-50 + 0x1p-60) {
            // The amount in units of 10^-8, rounded to nearest. For 1.5 it is 150000000, which
            // splits into 1 before the point and 50000000 after it.
            const uint64_t units = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            char buffer[40];
            char* end = buffer;
            // Taken from the sign bit, not from a comparison with zero, so negative zero and tiny
            // negative values print as -0.00000000, as printf does.
            if (std::signbit(value)) *end++ = '-';
            end = std::to_chars(end, buffer + sizeof(buffer), units / 100000000).ptr;
            *end++ = '.';
            uint64_t decimals = units % 100000000;
            // Filled from the right with exactly eight digits, which keeps leading zeros: 5 units
            // become 00000005.
            for (int i = 7; i >= 0; --i) {
                end[i] = static_cast<char>('0' + decimals % 10);
                decimals /= 10;
            }
            out.append(buffer, end + 8);
            return;
        }
    }
    // The largest double has 309 digits before the point; with a sign, the point and eight
    // decimals it needs 319 characters.
    char buffer[400];
    const int length = std::snprintf(buffer, sizeof(buffer), "%.8f", value);
    out.append(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

void AppendInt(int64_t value, std::string& out)
{
    // The longest value, the smallest int64_t, takes 20 characters, so to_chars cannot run out of
    // room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, result.ptr);
}

void AppendQuoted(std::string_view text, std::string& out)
{
    out.push_back('"');
    AppendJSONEscaped(text, out);
    out.push_back('"');
}

void AppendIndent(int level, std::string& out) { out.append(static_cast<size_t>(level) * 4, ' '); }

// Appends one value tree to a string it does not own. The level passed down is the nesting depth
// and matters for the indentation of the pretty form.
class JSONWriter
{
public:
    JSONWriter(std::string& out, bool fPretty) : m_out(out), m_fPretty(fPretty) {}

    void Write(const JSONValue& value, int level)
    {
        // The getter in each case matches the type just tested, so none of them can throw here.
        switch (value.type()) {
        case JSON_NULL: m_out.append("null"); break;
        case JSON_BOOL: m_out.append(value.getBool() ? "true" : "false"); break;
        case JSON_INT: AppendInt(value.getInt64(), m_out); break;
        case JSON_REAL: AppendFixed8(value.getReal(), m_out); break;
        case JSON_STR: AppendQuoted(value.getStr(), m_out); break;
        case JSON_ARRAY: WriteArray(value.getArray(), level); break;
        case JSON_OBJ: WriteObject(value.getObj(), level); break;
        }
    }

private:
    // Items are indented one level deeper than the brackets. The recursion follows the nesting of
    // the value and has no limit of its own, unlike the reader's.
    void WriteArray(const JSONArray& values, int level)
    {
        m_out.push_back('[');
        for (size_t i = 0; i < values.size(); ++i) {
            StartItem(i, level + 1);
            Write(values[i], level + 1);
        }
        EndContainer(level);
        m_out.push_back(']');
    }

    void WriteObject(const JSONObject& members, int level)
    {
        m_out.push_back('{');
        for (size_t i = 0; i < members.size(); ++i) {
            StartItem(i, level + 1);
            AppendQuoted(members[i].name, m_out);
            m_out.append(m_fPretty ? " : " : ":");
            Write(members[i].value, level + 1);
        }
        EndContainer(level);
        m_out.push_back('}');
    }

    // The comma is written before each item but the first, so none is left over after the last.
    void StartItem(size_t index, int level)
    {
        if (index > 0) m_out.push_back(',');
        if (m_fPretty) {
            m_out.push_back('\n');
            AppendIndent(level, m_out);
        }
    }

    // Also runs for an empty container, so the pretty form of an empty array puts its closing
    // bracket on a new line.
    void EndContainer(int level)
    {
        if (m_fPretty) {
            m_out.push_back('\n');
            AppendIndent(level, m_out);
        }
    }

    std::string& m_out;
    const bool m_fPretty;
};

} // namespace

namespace {

bool IsPlainJSONByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// Long texts (block hex) are mostly plain: they are skipped 32 bytes at a
// time, then a word at a time.
constexpr size_t PLAIN_RUN_BLOCK = 32;

// True when some of the eight bytes of w may need an escape; false only
// when none does.
bool WordMayNeedEscape(uint64_t w)
{
    constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    // Subtracting 1 sets the high bit of a zero byte by borrowing, and ~x rules out bytes that had
    // it already. XOR with a repeated character first turns that character into zero: a quote,
    // 0x22, becomes 0, then 0xFF, and its high bit remains.
    const auto anyZero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    // The same borrow finds control characters: 0x0A minus 0x20 gives 0xEA with the high bit set,
    // while 'A', 0x41, gives 0x21 without it. Bytes from 0x80 up are caught by the separate
    // high-bit test.
    const uint64_t below0x20 = (w - kOnes * 0x20) & ~w & kHighs;
    return (below0x20 | (w & kHighs) | anyZero(w ^ (kOnes * 0x7f)) | anyZero(w ^ (kOnes * '"')) |
            anyZero(w ^ (kOnes * '\\'))) != 0;
}

// The same for the PLAIN_RUN_BLOCK bytes at p, written so that the compiler
// tests them as vectors.
bool BlockMayNeedEscape(const char* p)
{
    unsigned char fAny = 0;
    for (size_t i = 0; i < PLAIN_RUN_BLOCK; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        // Single | operators evaluate all four tests without branching, and the result is gathered
        // over the whole block instead of leaving early.
        fAny |= static_cast<unsigned char>((c < 0x20) | (c >= 0x7f) | (c == '"') | (c == '\\'));
    }
    return fAny != 0;
}

} // namespace

void AppendJSONEscaped(std::string_view text, std::string& out)
{
    // Start of the bytes that are passed as plain but not yet copied. They are appended in one
    // piece when an escape or the end is met: for a"b, a is copied at the quote, then the escape,
    // and b at the end.
    size_t plainStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        while (i + PLAIN_RUN_BLOCK <= text.size() && !BlockMayNeedEscape(text.data() + i))
            i += PLAIN_RUN_BLOCK;
        while (i + 8 <= text.size()) {
            uint64_t w;
            // Copied through memcpy because the position need not be aligned. Byte order does not
            // matter, as the test asks only whether some byte matches.
            std::memcpy(&w, text.data() + i, sizeof(w));
            if (WordMayNeedEscape(w)) break;
            i += 8;
        }
        // The skips can end exactly at the end of the text, where reading text[i] would go past
        // it.
        if (i == text.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsPlainJSONByte(c)) continue;
        out.append(text.data() + plainStart, i - plainStart);
        plainStart = i + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
            out.append(escape, sizeof(escape));
        }
        }
    }
    out.append(text.data() + plainStart, text.size() - plainStart);
}

// Writes the compact form and appends to out, keeping what is there already.
void AppendJSON(const JSONValue& value, std::string& out) { JSONWriter(out, false).Write(value, 0); }

std::string WriteJSON(const JSONValue& value, bool fPretty)
{
    std::string out;
    JSONWriter(out, fPretty).Write(value, 0);
    return out;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes with no range check of its own; ReadUnicodeEscape refuses lone surrogates and cannot
// produce more than 0x10FFFF. For 0x20AC the three-byte branch gives E2 82 AC.
void AppendUTF8(uint32_t code, std::string& out)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Recursive descent; the depth limit bounds the recursion.
class JSONReader
{
public:
    // Keeps pointers into the text, which must therefore outlive the reader.
    explicit JSONReader(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    // The depth is that of the enclosing container, 0 at the top, and grows just for arrays and
    // objects. On success m_p stands right after the value; out is assigned only once the value is
    // complete.
    bool ReadValue(JSONValue& out, int depth)
    {
        SkipSpace();
        if (m_p == m_end) return false;
        switch (*m_p) {
        case '{': return ReadObject(out, depth + 1);
        case '[': return ReadArray(out, depth + 1);
        case '"': {
            std::string text;
            if (!ReadString(text)) return false;
            out = JSONValue(std::move(text));
            return true;
        }
        case 't': return ReadLiteral("true", JSONValue(true), out);
        case 'f': return ReadLiteral("false", JSONValue(false), out);
        case 'n': return ReadLiteral("null", JSONValue(), out);
        // Also receives characters that start no value at all; ReadNumber refuses them because it
        // needs a digit, perhaps after a minus sign.
        default: return ReadNumber(out);
        }
    }

    // Whether nothing but white space follows what was read.
    bool OnlySpaceLeft()
    {
        SkipSpace();
        return m_p == m_end;
    }

private:
    void SkipSpace()
    {
        while (m_p != m_end && IsSpace(*m_p))
            ++m_p;
    }

    // White space before the character is skipped even when the character does not match, which
    // lets callers try a comma first and the closing bracket next.
    bool Consume(char c)
    {
        SkipSpace();
        if (m_p == m_end || *m_p != c) return false;
        ++m_p;
        return true;
    }

    bool ReadLiteral(std::string_view word, JSONValue value, JSONValue& out)
    {
        // The remaining length is compared first so that the view cannot reach past the end. What
        // follows the word is left to the caller: in [truex] the array fails because x is neither
        // a comma nor a bracket.
        if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        out = std::move(value);
        return true;
    }

    bool ReadArray(JSONValue& out, int depth)
    {
        if (depth > MAX_JSON_DEPTH) return false;
        // ReadValue has seen the opening bracket but not consumed it.
        ++m_p;
        JSONArray values;
        if (!Consume(']')) {
            do {
                values.emplace_back();
                // After a comma a value is required, so [1,] fails here: the closing bracket
                // starts no value.
                if (!ReadValue(values.back(), depth)) return false;
            } while (Consume(','));
            if (!Consume(']')) return false;
        }
        out = JSONValue(std::move(values));
        return true;
    }

    bool ReadObject(JSONValue& out, int depth)
    {
        if (depth > MAX_JSON_DEPTH) return false;
        ++m_p;
        JSONObject members;
        if (!Consume('}')) {
            do {
                SkipSpace();
                // A name must be a string, which also refuses a comma just before the closing
                // brace.
                if (m_p == m_end || *m_p != '"') return false;
                members.emplace_back();
                JSONMember& member = members.back();
                // Equal names are not merged; each is kept in the order read. The reference stays
                // good because nested reads fill containers of their own.
                if (!ReadString(member.name) || !Consume(':') || !ReadValue(member.value, depth)) return false;
            } while (Consume(','));
            if (!Consume('}')) return false;
        }
        out = JSONValue(std::move(members));
        return true;
    }

    // REQUIRES: *m_p == '"'.
    bool ReadString(std::string& out)
    {
        ++m_p;
        while (true) {
            const char* run = m_p;
            // Ordinary bytes are gathered into a run and copied at once. Bytes from 0x80 up pass
            // unchanged and are not checked for valid UTF-8.
            while (m_p != m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
                ++m_p;
            out.append(run, m_p);
            // Either the text ended before the closing quote or a raw control character was met,
            // which JSON allows only in escaped form.
            if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20) return false;
            // The run can now have stopped only at a quote or a backslash, and this consumes it
            // either way.
            if (*m_p++ == '"') return true;
            if (!ReadEscape(out)) return false;
        }
    }

    bool ReadEscape(std::string& out)
    {
        if (m_p == m_end) return false;
        switch (*m_p++) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': return ReadUnicodeEscape(out);
        default: return false;
        }
    }

    bool ReadHex4(uint32_t& code)
    {
        // Four characters must remain before any is read. The pointer moves only when all four are
        // hex digits; "20ac" gives 0x20AC.
        if (m_end - m_p < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexValue(m_p[i]);
            if (digit < 0) return false;
            code = code << 4 | static_cast<uint32_t>(digit);
        }
        m_p += 4;
        return true;
    }

    // After "\u": one byte for code points up to 0xFF (the writer's per-byte
    // escapes read back), else UTF-8.
    bool ReadUnicodeEscape(std::string& out)
    {
        uint32_t code;
        if (!ReadHex4(code)) return false;
        if (code <= 0xFF) {
            out.push_back(static_cast<char>(code));
            return true;
        }
        // A low surrogate is valid only as the second half of a pair, which the next branch
        // consumes itself.
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low;
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') return false;
            m_p += 2;
            if (!ReadHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUTF8(code, out);
        return true;
    }

    // Returns whether at least one digit was there, which a fraction and an exponent require.
    bool ReadDigits()
    {
        const char* start = m_p;
        while (m_p != m_end && IsDigit(*m_p))
            ++m_p;
        return m_p != start;
    }

    bool ReadNumber(JSONValue& out)
    {
        const char* start = m_p;
        if (*m_p == '-') ++m_p;
        if (m_p == m_end || !IsDigit(*m_p)) return false;
        // A leading zero stands alone, so 012 is read as 0 and the 12 is left over, which fails
        // inside a container or in ReadWholeJSON.
        if (*m_p == '0')
            ++m_p;
        else
            ReadDigits();
        // Decided by the spelling and not the value: 100 becomes an integer, while 1e2 and 100.0
        // become reals.
        bool fIntegral = true;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (!ReadDigits()) return false;
            fIntegral = false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (!ReadDigits()) return false;
            fIntegral = false;
        }
        if (fIntegral) {
            int64_t n;
            const auto result = std::from_chars(start, m_p, n);
            // An integer that does not fit int64_t is not an error; it falls through to ReadReal,
            // so 9223372036854775808 is read as a real.
            if (result.ec == std::errc() && result.ptr == m_p) {
                out = JSONValue(n);
                return true;
            }
        }
        return ReadReal(start, out);
    }

    bool ReadReal(const char* start, JSONValue& out)
    {
        double d;
        const auto result = std::from_chars(start, m_p, d);
        if (result.ec == std::errc::result_out_of_range) {
            // Underflow reads as (nearly) zero; overflow is no JSON value.
            d = std::strtod(std::string(start, m_p).c_str(), nullptr);
            if (!std::isfinite(d)) return false;
        } else if (result.ec != std::errc()) {
            return false;
        }
        out = JSONValue(d);
        return true;
    }

    const char* m_p;
    const char* const m_end;
};

} // namespace

// Text after the first value is not looked at. A failure sets out to null, so an earlier value
// held there does not survive.
bool ReadJSON(std::string_view text, JSONValue& out)
{
    JSONReader reader(text);
    if (reader.ReadValue(out, 0)) return true;
    out = JSONValue();
    return false;
}

bool ReadWholeJSON(std::string_view text, JSONValue& out)
{
    JSONReader reader(text);
    // Trailing text is found after out has been filled, so the reset below is needed to drop a
    // value that was read in full.
    if (reader.ReadValue(out, 0) && reader.OnlySpaceLeft()) return true;
    out = JSONValue();
    return false;
}
