/*
 * Builds the error objects that handlers throw, checks JSON types against expected ones, and
 * converts amounts and integers between JSON and the node's own units. The checks return nothing
 * on success and throw at the first mismatch.
 */
#include "rpcjson.h"

#include "strencodings.h"
#include "transaction.h"

#include <algorithm>
#include <limits>

JSONValue MakeRPCError(int code, const std::string& message)
{
    JSONValue error(JSONObject{});
    error.push_back("code", JSONValue(code));
    error.push_back("message", JSONValue(message));
    return error;
}


void CheckParamTypes(const JSONArray& params, const std::vector<JSONType>& types, bool fAllowNull)
{
    // Stops at the shorter list: omitted optional parameters and surplus ones both pass, so the
    // handler must check the count itself.
    for (size_t i = 0; i < types.size() && i < params.size(); ++i) {
        const JSONType actual = params[i].type();
        if (actual != types[i] && !(fAllowNull && actual == JSON_NULL))
            throw MakeRPCError(RPCFAULT_WRONG_TYPE, FormatString("Expected type %s, got %s", JSONTypeName(types[i]),
                                                                 JSONTypeName(actual)));
    }
}

void CheckObjectFieldTypes(const JSONValue& object, const std::map<std::string, JSONType>& types, bool fAllowNull)
{
    for (const auto& [name, wanted] : types) {
        // An absent member is seen as null here. Members that types does not name are ignored.
        const JSONValue& value = object[name];
        if (!fAllowNull && value.isNull()) throw MakeRPCError(RPCFAULT_WRONG_TYPE, "Missing " + name);
        if (value.type() != wanted && !(fAllowNull && value.isNull()))
            throw MakeRPCError(RPCFAULT_WRONG_TYPE,
                               FormatString("Expected type %s for %s, got %s", JSONTypeName(wanted), name.c_str(),
                                            JSONTypeName(value.type())));
    }
}

JSONValue AmountToJSON(int64_t nAmount) { return JSONValue(static_cast<double>(nAmount) / 100000000.0); }

int64_t AmountFromJSON(const JSONValue& value)
{
    const double coins = value.getReal();
    // Written as a negated comparison so that NaN is refused too. The upper bound comes before the
    // cast, which keeps the product far inside int64_t.
    if (!(coins > 0.0) || coins > 84000000.0) throw MakeRPCError(RPCFAULT_WRONG_TYPE, "Invalid amount");
    // Adding 0.5 before truncation rounds: 0.000000016 coins is 1.6 units and becomes 2, while
    // 0.000000004 becomes 0 and is refused below.
    const auto units = static_cast<int64_t>(coins * 100000000.0 + 0.5);
    // A positive amount that rounds to no unit is as invalid as zero.
    if (units < 1 || units > MAX_AMOUNT) throw MakeRPCError(RPCFAULT_WRONG_TYPE, "Invalid amount");
    return units;
}

int ClampedIntFromJSON(const JSONValue& value)
{
    // For example, 5000000000 becomes 2147483647.
    return static_cast<int>(std::clamp<int64_t>(value.getInt64(), std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

std::string CompactBitsToHex(uint32_t nBits) { return FormatString("%08x", nBits); }
