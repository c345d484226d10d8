#include "json.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// A failed read is recorded and the value is still returned, so the calling test goes on.
// ASSERT_TRUE cannot stand here, since it needs a function that returns void.
JSONValue Parsed(const std::string& text)
{
    JSONValue value;
    EXPECT_TRUE(ReadJSON(text, value)) << text;
    return value;
}

// Reports the verdict without recording a failure, so refusal can be an expected result.
bool Reads(const std::string& text)
{
    JSONValue value;
    return ReadJSON(text, value);
}

std::string Printf8(double d)
{
    // The largest double needs 309 digits before the point; with sign, point, eight decimals and
    // the final NUL that is 320 characters, so nothing is cut off.
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%.8f", d);
    return buffer;
}

} // namespace

TEST(JSONWrite, ScalarsAndReals)
{
    // Reals carry eight decimals even when whole, which keeps them apart from integers when read
    // back. The lowest int64 is built by subtraction because 9223372036854775808 does not fit a
    // signed literal. For 0.125000005 the ninth decimal is a tie that the nearest double decides,
    // so printf supplies the expected text.
    const struct {
        JSONValue value;
        std::string text;
    } cases[] = {
        {JSONValue(), "null"},
        {JSONValue(true), "true"},
        {JSONValue(false), "false"},
        {JSONValue(0), "0"},
        {JSONValue(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
        {JSONValue(1.0), "1.00000000"},
        {JSONValue(0.5), "0.50000000"},
        {JSONValue(0.00000001), "0.00000001"},
        {JSONValue(-0.0), "-0.00000000"},
        {JSONValue(-1.5), "-1.50000000"},
        {JSONValue(30000000.0), "30000000.00000000"},
        {JSONValue(1e20), "100000000000000000000.00000000"},
        {JSONValue(0.125000005), Printf8(0.125000005)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteJSON(c.value), c.text);
}

TEST(JSONWrite, RealsMatchPrintfOnRandomValues)
{
    std::mt19937_64 rng(7);
    // In units of 1e-8 this spans -30000000.00000000 to 30000000.00000000.
    std::uniform_int_distribution<int64_t> units(-3000000000000000, 3000000000000000);
    for (int i = 0; i < 20000; ++i) {
        const double amount = static_cast<double>(units(rng)) / 100000000.0;
        ASSERT_EQ(WriteJSON(JSONValue(amount)), Printf8(amount)) << amount;
        // Values with more digits than eight decimals hold, halves included.
        const double odd = static_cast<double>(units(rng) % 2000000) / 256.0 / 1000000.0 + 1e-9 * (i % 7);
        // The steps of odd are 1/256 of a millionth, so digits run past the eighth decimal: a
        // remainder of 32 gives 0.000000125, halfway between 0.00000012 and 0.00000013 before
        // binary rounding.
        ASSERT_EQ(WriteJSON(JSONValue(odd)), Printf8(odd)) << odd;
        // The shift leaves 53 bits, which a double holds exactly; the exponent then runs from -60
        // to 19, from tiny fractions to values near 2^72.
        const double wide = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 60);
        ASSERT_EQ(WriteJSON(JSONValue(wide)), Printf8(wide)) << wide;
    }
}

TEST(JSONWrite, StringEscapesEveryByte)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    const std::string text = WriteJSON(JSONValue(all));
    // 51 characters are the opening quote, eight escapes of six characters each and the two of \b.
    EXPECT_EQ(text.substr(0, 51), "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b");
    EXPECT_NE(text.find("\\t\\n\\u000B\\f\\r\\u000E"), std::string::npos);
    // The slash stays bare in output, although the reader also accepts it escaped.
    EXPECT_NE(text.find(" !\\\"#$%&'()*+,-./0123"), std::string::npos);
    EXPECT_NE(text.find("[\\\\]^_`"), std::string::npos);
    // From 0x7F upwards each byte is escaped, so the written text is pure ASCII whatever the
    // string holds.
    EXPECT_NE(text.find("}~\\u007F\\u0080"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "\\u00FF\"");
    // Every byte comes back as itself.
    EXPECT_EQ(Parsed(text).getStr(), all);
}

// Long plain runs are skipped 32 bytes, then a word, at a time: every byte
// still gets its escape wherever it sits among them, and plain bytes stay
// as they are.
TEST(JSONWrite, EveryByteIsEscapedInsideLongPlainText)
{
    // 80 characters make two 32-byte steps and two 8-byte words, so the moving byte meets each
    // kind of step. Space and ~ are the lowest and highest bytes that stay plain.
    const std::string plain = "0123456789abcdefABCDEF 0123456789 0123456789abcdefABCDEF 0123456789~0123456789ab";
    for (int c = 0; c < 256; ++c) {
        // The writer's own output for a one-byte string, less its quotes, serves as the expected
        // escape. The form of the escapes is settled by the test above; this one checks that
        // surroundings do not change it.
        const std::string alone = WriteJSON(JSONValue(std::string(1, static_cast<char>(c))));
        const std::string escaped = alone.substr(1, alone.size() - 2);
        // The upper bound is inclusive so that the byte is also tried after the last character.
        for (size_t nPos = 0; nPos <= plain.size(); ++nPos) {
            std::string text = plain;
            text.insert(nPos, 1, static_cast<char>(c));
            std::string expected = plain;
            expected.insert(nPos, escaped);
            // The quotes go on after the escape, so nPos counts from the start of plain in both
            // strings.
            expected.insert(expected.begin(), '"');
            expected.push_back('"');
            ASSERT_EQ(WriteJSON(JSONValue(text)), expected) << c << " at " << nPos;
        }
    }
}

TEST(JSONWrite, ObjectsKeepOrderAndRepeatedNames)
{
    // The braces matter: with JSONObject() this line would declare a function.
    JSONValue object(JSONObject{});
    object.push_back("b", JSONValue(1));
    object.push_back("a", JSONValue("x"));
    // push_back adds a second "b" instead of replacing the first. Lookup by name then returns the
    // earlier member, and an absent name yields null.
    object.push_back("b", JSONValue(2));
    EXPECT_EQ(WriteJSON(object), R"({"b":1,"a":"x","b":2})");
    EXPECT_EQ(object["b"].getInt(), 1);
    EXPECT_TRUE(object["zz"].isNull());
    const JSONValue parsed = Parsed(R"( {"b":1,"a":"x","b":2} )");
    EXPECT_EQ(parsed, object);
    EXPECT_EQ(parsed["b"].getInt(), 1);
}

TEST(JSONWrite, PrettyForm)
{
    // Empty containers still take two lines, the colon has a space on both sides, and no newline
    // follows the last brace.
    const JSONValue value = Parsed(R"({"a":[1,{"b":null},[]],"c":{},"d":1.5})");
    EXPECT_EQ(WriteJSON(value, true), "{\n"
                                      "    \"a\" : [\n"
                                      "        1,\n"
                                      "        {\n"
                                      "            \"b\" : null\n"
                                      "        },\n"
                                      "        [\n"
                                      "        ]\n"
                                      "    ],\n"
                                      "    \"c\" : {\n"
                                      "    },\n"
                                      "    \"d\" : 1.50000000\n"
                                      "}");
    EXPECT_EQ(WriteJSON(JSONValue("s"), true), "\"s\"");
}

TEST(JSONValueTest, TypedReadsNameBothTypes)
{
    const struct {
        JSONValue value;
        JSONType wanted;
        const char* text;
    } cases[] = {
        {JSONValue(5), JSON_STR, "value is type int, expected str"},
        {JSONValue("5"), JSON_INT, "value is type str, expected int"},
        {JSONValue(1.5), JSON_INT, "value is type real, expected int"},
        {JSONValue(), JSON_BOOL, "value is type null, expected bool"},
        {JSONValue(JSONArray{}), JSON_OBJ, "value is type array, expected obj"},
        {JSONValue(JSONObject{}), JSON_ARRAY, "value is type obj, expected array"},
        {JSONValue(true), JSON_REAL, "value is type bool, expected real"},
    };
    // Each row calls a getter that does not fit the stored type, so control must leave through the
    // exception; reaching ADD_FAILURE means the getter returned.
    for (const auto& c : cases) {
        try {
            switch (c.wanted) {
            case JSON_STR: (void)c.value.getStr(); break;
            case JSON_INT: (void)c.value.getInt64(); break;
            case JSON_BOOL: (void)c.value.getBool(); break;
            case JSON_OBJ: (void)c.value.getObj(); break;
            case JSON_ARRAY: (void)c.value.getArray(); break;
            case JSON_REAL: (void)c.value.getReal(); break;
            case JSON_NULL: break;
            }
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // getReal accepts an integer too, while getInt64 refuses a real. SameValue depends on this
    // when it compares unsigned numbers.
    EXPECT_EQ(JSONValue(5).getReal(), 5.0);
    EXPECT_EQ(JSONValue(5).type(), JSON_INT);
    // Guards the choice of constructor: a bool must not end up as an integer, and a size_t must.
    EXPECT_EQ(JSONValue(true).type(), JSON_BOOL);
    EXPECT_EQ(JSONValue(size_t{3}).type(), JSON_INT);
}

TEST(JSONValueTest, WipeClearsSecrets)
{
    // The text lies two levels down, in an array inside an object, and Wipe is called on the top
    // value alone.
    JSONValue value = Parsed(R"({"passphrase":["a long secret passphrase text"]})");
    value.Wipe();
    EXPECT_TRUE(value.isNull());
}

TEST(JSONRead, UnicodeEscapesAndRawBytes)
{
    // One byte, not the UTF-8 pair C3 83, because codes up to 0xFF stand for raw bytes.
    EXPECT_EQ(Parsed(R"("\u00C3")").getStr(), "\xC3");
    // The length is given because a plain C string would end at the NUL.
    EXPECT_EQ(Parsed(R"("\u0000x")").getStr(), std::string("\0x", 2));
    EXPECT_EQ(Parsed(R"("\u0100")").getStr(), "\xC4\x80");
    EXPECT_EQ(Parsed(R"("\u20AC")").getStr(), "\xE2\x82\xAC");
    // The surrogates combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four UTF-8
    // bytes.
    EXPECT_EQ(Parsed(R"("\uD83D\uDE00")").getStr(), "\xF0\x9F\x98\x80");
    // Raw bytes above 0x7F pass through as they are, even where they form no valid UTF-8.
    EXPECT_EQ(Parsed("\"\xC3\xFF\x80\"").getStr(), "\xC3\xFF\x80");
    EXPECT_EQ(Parsed(R"("\/\"\\\b\f\n\r\t")").getStr(), "/\"\\\b\f\n\r\t");
}

TEST(JSONRead, NumbersAndTrailingText)
{
    EXPECT_EQ(Parsed("-9223372036854775808").getInt64(), INT64_MIN);
    // One above the int64 maximum becomes a real instead of failing.
    EXPECT_EQ(Parsed("9223372036854775808").type(), JSON_REAL);
    EXPECT_EQ(Parsed("10").type(), JSON_INT);
    EXPECT_EQ(Parsed("1.0").type(), JSON_REAL);
    EXPECT_EQ(Parsed("1e2").getReal(), 100.0);
    // An exponent too small for a double gives zero, whereas one too large, such as 1e400, is
    // refused below.
    EXPECT_EQ(Parsed("1E-400").getReal(), 0.0);
    EXPECT_EQ(Parsed(" \t\r\n{\"a\":1} trailing").getObj().size(), 1u);
    // ReadJSON stops at the end of the first value and ignores the rest, even with no space
    // between them.
    EXPECT_EQ(Parsed("truex").getBool(), true);
    EXPECT_EQ(Parsed("12abc").getInt(), 12);
    EXPECT_EQ(Parsed("[1,2]]]").getArray().size(), 2u);
}

TEST(JSONRead, WholeTextIsOneValue)
{
    const struct {
        const char* text;
        bool fWhole;
    } cases[] = {
        {" 1.5 ", true}, {"\t[1,2]\r\n", true}, {"{\"a\":1}", true}, {"null", true},
        {"1,5", false},  {"1.5x", false},         {"true1", false},      {"[1]]", false},
        {"1 2", false},  {"\"a\"b", false},       {"", false},
    };
    for (const auto& c : cases) {
        // Starting from 5 shows that the null after a refusal was set by the call and was not
        // there before.
        JSONValue value(5);
        EXPECT_EQ(ReadWholeJSON(c.text, value), c.fWhole) << c.text;
        if (!c.fWhole) {
            EXPECT_TRUE(value.isNull()) << c.text;
        }
    }
    JSONValue value;
    ASSERT_TRUE(ReadWholeJSON(" 1.5 ", value));
    EXPECT_EQ(value.getReal(), 1.5);
}

TEST(JSONRead, RefusesWhatIsNotAValue)
{
    // ReadJSON tolerates text after a value, so these must fail inside the value itself. "1." is
    // not read as 1 with a rest: once a point or exponent has begun, digits must follow. A
    // surrogate without its partner and a bare newline in a string are refused too.
    for (const char* text :
         {"", "   ", "x", "tru", "nul", "+1", ".5", "1.", "1e", "-", "[1,]", "[1 2]", "{\"a\"1}", "{a:1}",
          "{\"a\":1,}", "\"abc", "\"\\x\"", "\"\\u12G4\"", "\"\\uDE00\"", "\"\\uD83D\"", "\"\\uD83Dx\"", "\"a\nb\"",
          "[", "{", "1e400", "[\"\\u00"}) {
        EXPECT_FALSE(Reads(text)) << text;
    }
    JSONValue value(5);
    EXPECT_FALSE(ReadJSON("[", value));
    EXPECT_TRUE(value.isNull());
}

TEST(JSONRead, NestingLimit)
{
    // Wraps a single 0 in depth containers: depth 2 with braces gives {"k":{"k":0}}.
    const auto nested = [](int depth, char open, char close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open == '{' ? "{\"k\":" : "[";
        text += "0";
        for (int i = 0; i < depth; ++i)
            text.push_back(close);
        return text;
    };
    // The limit is inclusive and counts containers only; the 0 inside the innermost one adds no
    // level.
    EXPECT_TRUE(Reads(nested(MAX_JSON_DEPTH, '[', ']')));
    EXPECT_FALSE(Reads(nested(MAX_JSON_DEPTH + 1, '[', ']')));
    EXPECT_TRUE(Reads(nested(MAX_JSON_DEPTH, '{', '}')));
    EXPECT_FALSE(Reads(nested(MAX_JSON_DEPTH + 1, '{', '}')));
    // Far deeper input is refused without exhausting the stack.
    EXPECT_FALSE(Reads(std::string(1000000, '[')));
}

namespace {

// A random document of printable ASCII with random white space.
class RandomDocument
{
public:
    explicit RandomDocument(uint64_t seed) : m_rng(seed) {}

    std::string Make()
    {
        std::string text;
        Value(text, 0);
        return text;
    }

private:
    // Returns 0 to n - 1, and n must be above zero. The C++ standard fixes the output of
    // mt19937_64, so a plain remainder gives the same document with any standard library, which
    // the std distributions do not promise.
    int Below(int n) { return static_cast<int>(m_rng() % static_cast<uint64_t>(n)); }

    void Space(std::string& text)
    {
        static const char kSpace[] = " \t\r\n";
        // Goes on with a chance of one in four, so most gaps are empty and the average is a third
        // of a character.
        while (Below(4) == 0)
            text.push_back(kSpace[Below(4)]);
    }

    void String(std::string& text)
    {
        // The bound in Below(14) must match the number of entries here.
        static const char* kEscapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t",
                                         "\\u0041", "\\u00e9", "\\u00FF", "\\u0000", "\\u263A", "\\uD834\\uDD1E"};
        text.push_back('"');
        for (int n = Below(12); n > 0; --n) {
            if (Below(5) == 0)
                text += kEscapes[Below(14)];
            else {
                // Gives 0x20 to 0x7E. A bare quote would end the string early and a bare backslash
                // would start an escape, so both become q.
                char c = static_cast<char>(0x20 + Below(95));
                if (c == '"' || c == '\\') c = 'q';
                text.push_back(c);
            }
        }
        text.push_back('"');
    }

    void Number(std::string& text)
    {
        // The long entries sit at the edges of the signed and unsigned 64-bit ranges, where the
        // two parsers change number type. Below(16) must match the count.
        static const char* kNumbers[] = {"0", "-0", "7", "-12", "123456789012", "9223372036854775807",
                                         "-9223372036854775808", "9223372036854775808", "18446744073709551616",
                                         "1.5", "-0.25", "1e3", "2E-3", "6.02e+23", "0.1", "3.14159265358979"};
        text += kNumbers[Below(16)];
    }

    void Value(std::string& text, int depth)
    {
        Space(text);
        // Below depth 6 the two container kinds drop out of the draw, which ends the recursion: at
        // most seven containers nest.
        const int kind = depth > 6 ? Below(5) : Below(7);
        switch (kind) {
        case 0: text += "null"; break;
        case 1: text += Below(2) ? "true" : "false"; break;
        case 2: Number(text); break;
        case 3:
        case 4: String(text); break;
        case 5: Container(text, depth, '[', ']', false); break;
        default: Container(text, depth, '{', '}', true); break;
        }
        Space(text);
    }

    void Container(std::string& text, int depth, char open, char close, bool fObject)
    {
        text.push_back(open);
        // White space here is what lets an empty container hold some; between members it comes
        // from Value.
        Space(text);
        for (int n = Below(5), i = 0; i < n; ++i) {
            if (i) text.push_back(',');
            if (fObject) {
                Space(text);
                String(text);
                Space(text);
                text.push_back(':');
            }
            Value(text, depth + 1);
        }
        text.push_back(close);
    }

    // One engine feeds each choice, so an added or dropped draw changes all that follows for the
    // same seed.
    std::mt19937_64 m_rng;
};

// nlohmann turns \u0080-\u00FF into two UTF-8 bytes; ours keeps the byte.
std::string BytesFromLatin1UTF8(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // In valid UTF-8, 0xC2 and 0xC3 occur only as the first byte of a pair for U+0080 to
        // U+00FF. Longer sequences are copied unchanged, as both parsers write them alike.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            // For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool SameValue(const JSONValue& ours, const nlohmann::json& theirs)
{
    switch (theirs.type()) {
    case nlohmann::json::value_t::null: return ours.isNull();
    case nlohmann::json::value_t::boolean: return ours.type() == JSON_BOOL && ours.getBool() == theirs.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return ours.type() == JSON_INT && ours.getInt64() == theirs.get<int64_t>();
    // nlohmann files non-negative integers here, so 7 must be JSON_INT on our side and
    // 9223372036854775808 must be JSON_REAL. Double is the one form both cases share.
    case nlohmann::json::value_t::number_unsigned:
        return ours.type() == (theirs.get<uint64_t>() > INT64_MAX ? JSON_REAL : JSON_INT) &&
               ours.getReal() == static_cast<double>(theirs.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return ours.type() == JSON_REAL && ours.getReal() == theirs.get<double>();
    case nlohmann::json::value_t::string:
        return ours.type() == JSON_STR && ours.getStr() == BytesFromLatin1UTF8(theirs.get<std::string>());
    case nlohmann::json::value_t::array: {
        // Equal sizes are settled first, so the index below is valid in both arrays.
        if (ours.type() != JSON_ARRAY || ours.getArray().size() != theirs.size()) return false;
        for (size_t i = 0; i < theirs.size(); ++i)
            if (!SameValue(ours.getArray()[i], theirs[i])) return false;
        return true;
    }
    case nlohmann::json::value_t::object: {
        // nlohmann keeps the last of repeated names; the generator's names
        // rarely repeat, and such documents are compared by size only.
        if (ours.type() != JSON_OBJ) return false;
        // The walk goes over our members, since only our side keeps repeats, and searches by name
        // because nlohmann orders its keys differently.
        for (const JSONMember& member : ours.getObj()) {
            auto it = theirs.begin();
            while (it != theirs.end() && BytesFromLatin1UTF8(it.key()) != member.name)
                ++it;
            if (it == theirs.end()) return false;
            // {"a":1,"a":2} has two members here and one in theirs; then only the presence of the
            // names is checked.
            if (theirs.size() == ours.getObj().size() && !SameValue(member.value, *it)) return false;
        }
        return true;
    }
    default: return false;
    }
}

// Parses the first value of text and leaves what follows, as ours does.
bool NlohmannPrefixParse(const std::string& text, nlohmann::json& out)
{
    // The first false makes a syntax error return false instead of throwing; the last argument of
    // sax_parse turns off the demand that the input end after the value.
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(out, false);
    return nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, false);
}

} // namespace

TEST(JSONRead, AgreesWithNlohmannOnRandomDocuments)
{
    for (uint64_t seed = 0; seed < 3000; ++seed) {
        const std::string text = RandomDocument(seed).Make();
        // This parse is strict and throws on bad text, so it also checks that the generator
        // produces valid documents.
        const nlohmann::json theirs = nlohmann::json::parse(text);
        JSONValue ours;
        ASSERT_TRUE(ReadJSON(text, ours)) << text;
        ASSERT_TRUE(SameValue(ours, theirs)) << text;
        // Our writer's text reads back to the same value.
        JSONValue again;
        ASSERT_TRUE(ReadJSON(WriteJSON(ours), again));
        // Texts are compared, not values: 3.14159265358979 is written as 3.14159265, which reads
        // back as another double but prints the same.
        ASSERT_EQ(WriteJSON(again), WriteJSON(ours));
    }
}

TEST(JSONRead, AgreesWithNlohmannOnDamagedDocuments)
{
    std::mt19937_64 rng(11);
    int nAccepted = 0;
    for (uint64_t seed = 0; seed < 3000; ++seed) {
        std::string text = RandomDocument(seed).Make();
        // Deletions can use the text up, and the remainder by its size needs at least one
        // character.
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0 && !text.empty(); --n) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[at] = static_cast<char>(0x20 + rng() % 95); break;
            case 1: text.erase(at, 1); break;
            default: text.insert(at, 1, "[]{}\",:\\0e.-"[rng() % 12]); break;
            }
        }
        nlohmann::json theirs;
        const bool fTheirs = NlohmannPrefixParse(text, theirs);
        JSONValue ours;
        const bool fOurs = ReadJSON(text, ours);
        // Both must give the same verdict on the first value; damage behind it goes unnoticed by
        // either.
        ASSERT_EQ(fOurs, fTheirs) << text;
        if (fOurs) {
            ++nAccepted;
            ASSERT_TRUE(SameValue(ours, theirs)) << text;
        }
    }
    // Without this the test could pass with every document refused and no values ever compared.
    EXPECT_GT(nAccepted, 100);
}

TEST(JSONRead, FuzzedBytesNeverBreakTheReader)
{
    std::mt19937_64 rng(5);
    const std::string seedText = R"({"method":"help","params":[1,"a\u00ff",{"x":[true,null,-1.5e3]}],"id":7})";
    for (int i = 0; i < 100000; ++i) {
        std::string text = seedText;
        for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) {
            // The position may equal the size, which suits an insertion but not an overwrite,
            // hence the extra condition below.
            const size_t at = rng() % (text.size() + 1);
            if (rng() % 2 && at < text.size())
                text[at] = static_cast<char>(rng());
            else
                text.insert(at, 1, static_cast<char>(rng()));
        }
        JSONValue value;
        // Refusal is a fine outcome here. nlohmann is not consulted because it rejects invalid
        // UTF-8, which this reader lets through.
        if (ReadJSON(text, value)) {
            JSONValue again;
            ASSERT_TRUE(ReadJSON(WriteJSON(value), again)) << text;
            ASSERT_EQ(WriteJSON(again), WriteJSON(value)) << text;
        }
    }
}
