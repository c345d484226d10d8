// The JSON values of the RPC layer, with their writer and reader.
//
// A value is null, a boolean, a 64-bit integer, a real, a byte string, an
// array or an object. An object is an ordered list of members: a name may
// repeat, every member is kept and written, and lookups take the first match.
// Strings are bytes, not code points: whatever a string holds is written back
// (non-printable bytes as \u00XX) and reads back to the same bytes.
//
//   JSONValue reply(JSONObject{});
//   reply.push_back("result", JSONValue(int64_t{42}));
//   std::string text = WriteJSON(reply);            // {"result":42}
//   JSONValue parsed;
//   if (ReadJSON(text, parsed)) parsed["result"].getInt64();
//
// Typed reads (getStr, getInt, ...) throw std::runtime_error with the text
// "value is type <actual>, expected <wanted>" when the type differs.
//
// Thread safety: a value is a plain value type; const access from several
// threads is safe, changes need the caller's synchronisation.
#ifndef TOVALINE_JSON_H
#define TOVALINE_JSON_H

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

enum JSONType { JSON_OBJ, JSON_ARRAY, JSON_STR, JSON_BOOL, JSON_INT, JSON_REAL, JSON_NULL };

// "obj", "array", "str", "bool", "int", "real" or "null".
[[nodiscard]] const char* JSONTypeName(JSONType type);

class JSONValue;
struct JSONMember;
using JSONArray = std::vector<JSONValue>;
using JSONObject = std::vector<JSONMember>;

class JSONValue
{
public:
    // Defined below JSONMember: constructing the variant needs every
    // alternative complete.
    JSONValue();
    JSONValue(std::nullptr_t);
    JSONValue(bool f);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JSONValue(T n);
    JSONValue(double d);
    // Keeps pointers from turning into booleans.
    template <class T>
    JSONValue(const T*) = delete;
    JSONValue(const char* text);
    JSONValue(std::string text);
    JSONValue(std::string_view text);
    JSONValue(JSONArray values);
    JSONValue(JSONObject members);

    [[nodiscard]] JSONType type() const { return static_cast<JSONType>(kTypes[m_data.index()]); }
    [[nodiscard]] bool isNull() const { return m_data.index() == 0; }

    // Typed reads; see the file comment for their failure. getReal also
    // accepts an integer; getInt narrows to int.
    [[nodiscard]] const std::string& getStr() const;
    [[nodiscard]] int getInt() const;
    [[nodiscard]] int64_t getInt64() const;
    [[nodiscard]] double getReal() const;
    [[nodiscard]] bool getBool() const;
    [[nodiscard]] const JSONArray& getArray() const;
    [[nodiscard]] const JSONObject& getObj() const;
    [[nodiscard]] std::string& getStr();
    [[nodiscard]] JSONArray& getArray();
    [[nodiscard]] JSONObject& getObj();

    // First member named `name` of an object; null when absent or not an
    // object.
    [[nodiscard]] const JSONValue* find(std::string_view name) const;
    // The first member named `name`, or a null value.
    [[nodiscard]] const JSONValue& operator[](std::string_view name) const;

    // Appends a member (REQUIRES: an object) or an element (REQUIRES: an array).
    void push_back(std::string name, JSONValue value);
    void push_back(JSONValue value);

    // Overwrites every string byte this value holds, names included, with
    // zeros, then makes it null. For values that carried secrets.
    void Wipe();

    friend bool operator==(const JSONValue&, const JSONValue&);

private:
    static constexpr unsigned char kTypes[] = {JSON_NULL, JSON_BOOL, JSON_INT, JSON_REAL,
                                               JSON_STR,  JSON_ARRAY, JSON_OBJ};
    std::variant<std::monostate, bool, int64_t, double, std::string, JSONArray, JSONObject> m_data;
};

struct JSONMember {
    std::string name;
    JSONValue value;
    friend bool operator==(const JSONMember&, const JSONMember&) = default;
};

inline JSONValue::JSONValue() = default;
inline JSONValue::JSONValue(std::nullptr_t) {}
inline JSONValue::JSONValue(bool f) : m_data(f) {}
template <std::integral T>
    requires(!std::same_as<T, bool>)
inline JSONValue::JSONValue(T n) : m_data(static_cast<int64_t>(n))
{
}
inline JSONValue::JSONValue(double d) : m_data(d) {}
inline JSONValue::JSONValue(const char* text) : m_data(std::string(text)) {}
inline JSONValue::JSONValue(std::string text) : m_data(std::move(text)) {}
inline JSONValue::JSONValue(std::string_view text) : m_data(std::string(text)) {}
inline JSONValue::JSONValue(JSONArray values) : m_data(std::move(values)) {}
inline JSONValue::JSONValue(JSONObject members) : m_data(std::move(members)) {}

// Deepest nesting of arrays and objects the reader accepts.
constexpr int MAX_JSON_DEPTH = 512;

// Compact text (no white space) or, with fPretty, the indented form: one
// member or element per line, four blanks per level, members as
// "name" : value. Reals are fixed-point with eight decimals; strings escape
// the quote, the backslash, \b \f \n \r \t and write every other byte outside
// printable ASCII as \u00XX.
[[nodiscard]] std::string WriteJSON(const JSONValue& value, bool fPretty = false);
// Appends the compact text to out.
void AppendJSON(const JSONValue& value, std::string& out);
// Appends a string's escaped bytes, without the quotes.
void AppendJSONEscaped(std::string_view text, std::string& out);

// Reads the first JSON value of text after leading white space; whatever
// follows is ignored. \u0000 to \u00FF give that byte, higher code points
// (surrogate pairs joined) their UTF-8 bytes; raw bytes of 0x80 and above are
// kept as they are. Numbers without fraction or exponent that fit 64 bits
// are integers, other numbers reals. False (and out null) when the text does
// not begin with a value, or nesting exceeds MAX_JSON_DEPTH.
[[nodiscard]] bool ReadJSON(std::string_view text, JSONValue& out);
// ReadJSON for a text that must be one value and nothing else: only white
// space may follow it (a command-line word such as "1,5" is refused).
[[nodiscard]] bool ReadWholeJSON(std::string_view text, JSONValue& out);

#endif
