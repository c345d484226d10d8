// The JSON side of the RPC commands: error codes and error objects, amounts,
// compact targets and the parameter type checks every handler shares. Needs
// nothing of the server or the command table, so any component may use it.
//
//   throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter");
//
// Thread safety: every function is pure and may run on any thread.
#ifndef TOVALINE_RPCJSON_H
#define TOVALINE_RPCJSON_H

#include "json.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Error codes of JSON-RPC error objects.
enum RPCFault {
    RPCFAULT_BAD_REQUEST = -32600,
    RPCFAULT_UNKNOWN_METHOD = -32601,
    RPCFAULT_PARSE = -32700,
    RPCFAULT_GENERAL = -1,
    RPCFAULT_SAFE_MODE = -2,
    RPCFAULT_WRONG_TYPE = -3,
    RPCFAULT_WALLET = -4,
    RPCFAULT_BAD_ADDRESS_OR_KEY = -5,
    RPCFAULT_LOW_FUNDS = -6,
    RPCFAULT_OUT_OF_MEMORY = -7,
    RPCFAULT_BAD_PARAMETER = -8,
    RPCFAULT_NOT_CONNECTED = -9,
    RPCFAULT_INITIAL_DOWNLOAD = -10,
    RPCFAULT_BAD_ACCOUNT_NAME = -11,
    RPCFAULT_KEYPOOL_EMPTY = -12,
    RPCFAULT_WALLET_LOCKED = -13,
    RPCFAULT_WRONG_PASSPHRASE = -14,
    RPCFAULT_WRONG_ENCRYPTION_STATE = -15,
    RPCFAULT_ENCRYPTION_FAILED = -16,
    RPCFAULT_ALREADY_UNLOCKED = -17,
    RPCFAULT_DATABASE = -20,
    RPCFAULT_DECODE = -22,
    RPCFAULT_NODE_ALREADY_ADDED = -23,
    RPCFAULT_NODE_NOT_ADDED = -24,
};

// {"code": code, "message": message}; callers throw it.
[[nodiscard]] JSONValue MakeRPCError(int code, const std::string& message);


// Throws -3 "Expected type %s, got %s" for the first of the first
// min(params, types) parameters whose type differs (null passes with
// fAllowNull).
void CheckParamTypes(const JSONArray& params, const std::vector<JSONType>& types, bool fAllowNull = false);

// Throws -3 "Missing %s" or "Expected type %s for %s, got %s" for the first
// member, in name order, that is absent (without fAllowNull) or of another
// type.
void CheckObjectFieldTypes(const JSONValue& object, const std::map<std::string, JSONType>& types,
                           bool fAllowNull = false);

// The amount in coins as a real.
[[nodiscard]] JSONValue AmountToJSON(int64_t nAmount);
// The value (a real or an integer) as units, rounded half up; -3 "Invalid
// amount" unless it is at least one unit and at most MAX_AMOUNT.
[[nodiscard]] int64_t AmountFromJSON(const JSONValue& value);
// An integer parameter read whole and clamped to the int range, so a huge
// count or depth keeps its sign and size instead of wrapping.
[[nodiscard]] int ClampedIntFromJSON(const JSONValue& value);

// Eight lower-case hex digits, most significant byte first.
[[nodiscard]] std::string CompactBitsToHex(uint32_t nBits);

#endif
