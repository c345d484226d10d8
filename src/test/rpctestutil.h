// Test support for RPC handlers: calls through the node's command table,
// the code and message of a failure, and the member names of an object.
#ifndef TOVALINE_TEST_RPCTESTUTIL_H
#define TOVALINE_TEST_RPCTESTUTIL_H

#include "json.h"
#include "sarvexrpc.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A failure as the caller sees it.
struct CRPCFaultSeen {
    int nCode = 0;
    std::string strMessage;

    friend bool operator==(const CRPCFaultSeen&, const CRPCFaultSeen&) = default;
    friend std::ostream& operator<<(std::ostream& os, const CRPCFaultSeen& f)
    {
        return os << f.nCode << " \"" << f.strMessage << "\"";
    }
};

// The method's result through the command table, as a caller with full
// access (not the simple mining mode) gets it.
inline JSONValue CallRPC(const std::string& strMethod, JSONArray params = {})
{
    return rpc_command_table.Dispatch(strMethod, params, false);
}

// Runs f and returns what it raised: an error object's code and message, or
// -1 and the text of a std::exception (as the dispatcher turns it). A call
// that returns gives code 0 and its compact result.
inline CRPCFaultSeen RPCFaultOf(const std::function<JSONValue()>& f)
{
    try {
        return {0, WriteJSON(f())};
    } catch (const JSONValue& error) {
        return {static_cast<int>(error["code"].getInt64()), error["message"].getStr()};
    } catch (const std::exception& e) {
        return {-1, e.what()};
    }
}

inline CRPCFaultSeen RPCFaultOf(const std::string& strMethod, JSONArray params = {})
{
    return RPCFaultOf([&] { return CallRPC(strMethod, std::move(params)); });
}

// The parameters written as a JSON array text.
inline JSONArray Params(const std::string& arrayText)
{
    JSONValue value;
    EXPECT_TRUE(ReadJSON(arrayText, value)) << arrayText;
    return value.getArray();
}

// One call of a failure table and what it must raise.
struct CFaultCase {
    std::string strMethod;
    std::string strParams;
    CRPCFaultSeen expected;
};

inline void ExpectFaults(const std::vector<CFaultCase>& cases)
{
    for (const CFaultCase& c : cases)
        EXPECT_EQ(RPCFaultOf(c.strMethod, Params(c.strParams)), c.expected) << c.strMethod << " " << c.strParams;
}

// Failure messages show JSON values as their compact text.
inline void PrintTo(const JSONValue& value, std::ostream* os) { *os << WriteJSON(value); }

inline std::vector<std::string> MemberNames(const JSONValue& object)
{
    std::vector<std::string> names;
    for (const JSONMember& member : object.getObj())
        names.push_back(member.name);
    return names;
}

#endif
