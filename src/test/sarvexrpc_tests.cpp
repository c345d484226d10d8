/*
 * Checks the JSON-RPC server code from its message texts up to command dispatch. The first tests
 * feed literal JSON through parsing, batch execution and type or amount conversion, and compare
 * the exact reply or error text. The dispatch tests then run a small private table whose handlers
 * report the state of cs_main, fail in two different ways or return null, so that refusals, safe
 * mode, locking and help text can be seen from outside. Two globals carry what the probe handler
 * saw back to the test, and the real command table is used for help and stop, which leaves a
 * shutdown flag that must be cleared afterwards.
 */
#include "sarvexrpc.h"

#include "chain.h"
#include "sync.h"
#include "ui_interface.h"
#include "walletinterface.h"

#include "test/testutil.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Runs f and returns the error object it throws; fails the test when it
// throws nothing or something else.
template <class F>
JSONValue ErrorOf(F f)
{
    try {
        f();
    } catch (const JSONValue& error) {
        // The first catch takes the JSON error object itself, because RPC errors are thrown as
        // plain JSONValue objects that do not derive from std::exception.
        return error;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "std::exception: " << e.what();
        return JSONValue();
    }
    ADD_FAILURE() << "nothing thrown";
    return JSONValue();
}

// Comparing the serialized text covers the whole object at once: code, message, field order and
// the absence of extra fields. The null value that ErrorOf returns after a failure therefore never
// matches.
void ExpectError(const JSONValue& error, int code, const std::string& message)
{
    EXPECT_EQ(WriteJSON(error), WriteJSON(MakeRPCError(code, message)));
}

// Whether another thread can take cs_main right now.
bool ChainLockIsFree()
{
    bool fFree = false;
    // The try has to come from a second thread, since an attempt by the thread that may already
    // hold cs_main says nothing about whether others are kept out. Joining before the return makes
    // the write to fFree visible and ends the use of the captured local.
    std::thread probe([&] {
        SCOPED_TRY_LOCK(cs_main, lock);
        fFree = static_cast<bool>(lock);
    });
    probe.join();
    return fFree;
}

// Counts each ProbeLocks call that gets past its usage check, including those made through rows
// that run without the lock.
std::atomic<int> nLockedCalls{0};
// Holds only the result of the latest ProbeLocks call, so a test must read it before it dispatches
// another probe row.
bool fChainLockFreeInHandler = false;

// A second parameter is answered like a help request, by throwing the usage text. The normal
// result is the parameter count, which lets a caller see that its parameters arrived.
JSONValue ProbeLocks(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1) throw std::runtime_error("probe ( arg )\nReports whether cs_main is free.");
    fChainLockFreeInHandler = ChainLockIsFree();
    ++nLockedCalls;
    return JSONValue(static_cast<int64_t>(params.size()));
}

// Gives both kinds of failure: with no parameters a std::runtime_error, which Dispatch reports as
// code -1, and with one or more an RPC error object, whose own code -8 must pass through
// unchanged.
JSONValue Failing(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp) throw std::runtime_error("failing\nAlways fails.");
    if (params.empty()) throw std::runtime_error("plain failure");
    throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter");
}

// Returns null even when asked for help, where the other handlers throw their text. HelpText must
// then treat the command as unknown.
JSONValue Silent(const JSONArray&, bool) { return JSONValue(); }

JSONValue WalletOnly(const JSONArray&, bool fWantHelp)
{
    if (fWantHelp) throw std::runtime_error("walletonly\nNeeds a wallet.");
    return JSONValue(1);
}

// The three flags mean, in order: may run in safe mode, runs without cs_main, needs a wallet. So
// "unsafeunlocked" is refused in safe mode but otherwise runs unlocked. The rows are deliberately
// usable out of order: "failing" stands after four probe rows here, yet comes first in the help
// list.
const CRPCMethod kTestRows[] = {
    {"zlocked", &ProbeLocks, true, false, false},
    {"unsafe", &ProbeLocks, false, false, false},
    {"unsafeunlocked", &ProbeLocks, false, true, false},
    {"free", &ProbeLocks, true, true, false},
    {"failing", &Failing, true, true, false},
    {"silent", &Silent, true, true, false},
    {"getwork", &WalletOnly, true, false, true},
    {"walletonly", &WalletOnly, true, false, true},
};

class DispatchTest : public TestDataDir
{
protected:
    // Built anew for each test, because the framework creates a fresh fixture object per test.
    const CRPCCommandTable table{kTestRows};
};

} // namespace

TEST(RPCMessages, ErrorAndReplyTexts)
{
    EXPECT_EQ(WriteJSON(MakeRPCError(-32601, "Method not found")), R"({"code":-32601,"message":"Method not found"})");
    EXPECT_EQ(BuildRPCReplyText(JSONValue("x"), JSONValue(), JSONValue(1)), "{\"result\":\"x\",\"error\":null,\"id\":1}\n");
    // A result is passed along with a non-null error, and the reply must still show null for the
    // result, so a client never sees both.
    EXPECT_EQ(BuildRPCReplyText(JSONValue("x"), MakeRPCError(-1, "e"), JSONValue("a")),
              "{\"result\":null,\"error\":{\"code\":-1,\"message\":\"e\"},\"id\":\"a\"}\n");
    EXPECT_EQ(BuildRPCRequestText("getblockhash", JSONArray{JSONValue(10)}, JSONValue(1)),
              "{\"method\":\"getblockhash\",\"params\":[10],\"id\":1}\n");
}

TEST(RPCMessages, RequestParse)
{
    const struct {
        const char* body;
        const char* error;
        const char* id;
    } cases[] = {
        {R"([1])", "Invalid Request object", "null"},
        {R"({"id":{"a":[1]}})", "Missing method", R"({"a":[1]})"},
        {R"({"method":null,"id":"s"})", "Missing method", "\"s\""},
        {R"({"method":5,"id":2})", "Method must be a string", "2"},
        {R"({"method":"help","params":{},"id":3})", "Params must be an array", "3"},
        {R"({"method":"help","params":"x"})", "Params must be an array", "null"},
    };
    for (const auto& c : cases) {
        JSONValue body;
        ASSERT_TRUE(ReadJSON(c.body, body));
        CRPCRequest request;
        ExpectError(ErrorOf([&] { request.Parse(body); }), RPCFAULT_BAD_REQUEST, c.error);
        // The id is checked even though Parse threw. It has to be read before the other fields are
        // judged, or the error reply could not be matched to its request. A body that is not an
        // object has no id, and null remains.
        EXPECT_EQ(WriteJSON(request.id), c.id) << c.body;
    }
    JSONValue body;
    // A null "params" counts as an empty array, unlike the object and the string refused above,
    // and the id may be any JSON value, here an array.
    ASSERT_TRUE(ReadJSON(R"({"params":null,"method":"stop","id":[7]})", body));
    CRPCRequest request;
    request.Parse(body);
    EXPECT_EQ(request.strMethod, "stop");
    EXPECT_TRUE(request.params.empty());
    EXPECT_EQ(WriteJSON(request.id), "[7]");
    ASSERT_TRUE(ReadJSON(R"({"method":"help","params":[1,"a"]})", body));
    // The same request object is used again while it still holds the id [7]. The new body has no
    // id, so Parse must reset it to null and not keep the old one.
    request.Parse(body);
    EXPECT_TRUE(request.id.isNull());
    EXPECT_EQ(request.params.size(), 2u);
}

class RPCMethodLog : public TestDataDir
{
};

TEST_F(RPCMethodLog, MethodIsEscapedAndCut)
{
    const std::string longName(150, 'm');
    for (const std::string& method : {std::string("help\nFAKE line"), longName, std::string("getwork"),
                                      std::string("getblocktemplate")}) {
        JSONValue body(JSONObject{});
        body.push_back("method", JSONValue(method));
        CRPCRequest request;
        request.Parse(body);
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("ThreadRPCServer method=help\\nFAKE line\n"), std::string::npos);
    // A raw newline from the method name would start a log line of its own, so it must appear as a
    // backslash followed by n.
    EXPECT_EQ(log.find("\nFAKE"), std::string::npos);
    // The name has 150 characters and the log keeps 100. The newline at the end of the searched
    // text proves that nothing follows the hundredth.
    EXPECT_NE(log.find("ThreadRPCServer method=" + std::string(100, 'm') + "\n"), std::string::npos);
    // These two methods parse like the others but leave no entry in the log.
    EXPECT_EQ(log.find("method=getwork"), std::string::npos);
    EXPECT_EQ(log.find("method=getblocktemplate"), std::string::npos);
}

TEST(RPCMessages, BatchRepliesInOrder)
{
    JSONValue batch;
    ASSERT_TRUE(ReadJSON(R"([{"method":"help","params":["stop"],"id":1},{"id":2},5,)"
                         R"({"method":"help","params":[1],"id":"x"},{"method":"nosuch","id":null}])",
                         batch));
    // Five entries give five replies in request order, and a bad entry does not stop those after
    // it. The bare 5 has no id to repeat, so its reply carries null, while the entry without a
    // method still gets its own id 2.
    EXPECT_EQ(ExecuteRPCBatch(rpc_command_table, batch.getArray(), false),
              "[{\"result\":\"stop\\nStop Tovaline server.\",\"error\":null,\"id\":1},"
              "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Missing method\"},\"id\":2},"
              "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request object\"},\"id\":null},"
              "{\"result\":null,\"error\":{\"code\":-1,\"message\":\"value is type int, expected str\"},\"id\":\"x\"},"
              "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":null}]\n");
    EXPECT_EQ(ExecuteRPCBatch(rpc_command_table, JSONArray{}, false), "[]\n");
}

TEST(RPCConversions, CheckParamTypes)
{
    // One value is given for two expected types: trailing parameters may be absent.
    CheckParamTypes(JSONArray{JSONValue("a")}, {JSON_STR, JSON_INT});
    // With the last argument true, null is accepted in place of the integer. The third value, 1.5,
    // has no expected type and is not looked at.
    CheckParamTypes(JSONArray{JSONValue("a"), JSONValue(), JSONValue(1.5)}, {JSON_STR, JSON_INT}, true);
    ExpectError(ErrorOf([] { CheckParamTypes(JSONArray{JSONValue(5)}, {JSON_STR, JSON_INT}); }), RPCFAULT_WRONG_TYPE,
                "Expected type str, got int");
    ExpectError(ErrorOf([] { CheckParamTypes(JSONArray{JSONValue("a"), JSONValue()}, {JSON_STR, JSON_INT}); }),
                RPCFAULT_WRONG_TYPE, "Expected type int, got null");
}

TEST(RPCConversions, CheckObjectFieldTypes)
{
    const std::map<std::string, JSONType> types = {{"txid", JSON_STR}, {"vout", JSON_INT}};
    CheckObjectFieldTypes(JSONValue(JSONObject{}), types, true);
    JSONValue object(JSONObject{});
    object.push_back("vout", JSONValue("0"));
    // "vout" already has the wrong type here, but "txid" sorts first in the map, so its absence is
    // what gets reported.
    ExpectError(ErrorOf([&] { CheckObjectFieldTypes(object, types); }), RPCFAULT_WRONG_TYPE, "Missing txid");
    object.push_back("txid", JSONValue("ab"));
    ExpectError(ErrorOf([&] { CheckObjectFieldTypes(object, types); }), RPCFAULT_WRONG_TYPE,
                "Expected type int for vout, got str");
    // "vout" was appended first and is thus the front element. Replacing its string by an integer
    // makes the object valid.
    object.getObj().front().value = JSONValue(1);
    CheckObjectFieldTypes(object, types);
}

TEST(RPCConversions, Amounts)
{
    const struct {
        const char* json;
        int64_t units; // 0: "Invalid amount"
    } cases[] = {
        {"0.000000005", 1},
        {"0.000000004", 0}, // rounds to no unit
        {"5", 500000000},
        {"1.5", 150000000},
        {"30000000", 3000000000000000},
        {"30000000.00000001", 0},
        {"84000000.1", 0},
        {"0", 0},
        {"-1", 0},
        {"0.1", 10000000},
        {"21000000.12345678", 2100000012345678},
    };
    // Amounts are scaled by 10^8 and rounded: 0.000000005 is half a unit and becomes 1, while
    // 0.000000004 becomes 0 and is refused. The upper bound is inclusive, so 30000000 passes and
    // one unit more does not.
    for (const auto& c : cases) {
        JSONValue value;
        ASSERT_TRUE(ReadJSON(c.json, value));
        if (c.units)
            EXPECT_EQ(AmountFromJSON(value), c.units) << c.json;
        else
            ExpectError(ErrorOf([&] { (void)AmountFromJSON(value); }), RPCFAULT_WRONG_TYPE, "Invalid amount");
    }
    // A JSON string is not converted, even if it looks like a number. It raises std::runtime_error
    // and not the error object used for amounts out of range.
    EXPECT_THROW((void)AmountFromJSON(JSONValue("1")), std::runtime_error);
    EXPECT_EQ(WriteJSON(AmountToJSON(1)), "0.00000001");
    EXPECT_EQ(WriteJSON(AmountToJSON(3000000000000000)), "30000000.00000000");
    EXPECT_EQ(WriteJSON(AmountToJSON(-150000000)), "-1.50000000");
    // Integers keep their sign and size: 2^32 + 5 must not wrap to 5.
    const struct {
        const char* json;
        int value;
    } ints[] = {{"4294967301", 2147483647}, {"-4294967301", -2147483648}, {"-7", -7}, {"2147483647", 2147483647}};
    // Values beyond the int range stop at its nearest end, so 4294967301 gives 2147483647.
    for (const auto& c : ints) {
        JSONValue value;
        ASSERT_TRUE(ReadJSON(c.json, value));
        EXPECT_EQ(ClampedIntFromJSON(value), c.value) << c.json;
    }
    EXPECT_EQ(CompactBitsToHex(0x1d00ffff), "1d00ffff");
    // Leading zeros are kept, so the text has eight digits for small values too.
    EXPECT_EQ(CompactBitsToHex(0x0000000a), "0000000a");
}

TEST_F(DispatchTest, RefusalsInOrder)
{
    // The "disabled" answers expected below for the wallet rows depend on no wallet being loaded.
    ASSERT_EQ(pwalletMain, nullptr);
    ExpectError(ErrorOf([&] { (void)table.Dispatch("nosuch", {}, false); }), -32601, "Method not found");
    ExpectError(ErrorOf([&] { (void)table.Dispatch("getworkex", {}, true); }), -32601, "Method not found");
    // Command names are matched with regard to case.
    ExpectError(ErrorOf([&] { (void)table.Dispatch("ZLOCKED", {}, false); }), -32601, "Method not found");
    // The wallet check comes before the simple-mode check.
    ExpectError(ErrorOf([&] { (void)table.Dispatch("getwork", {}, true); }), -32601, "Method not found (disabled)");
    ExpectError(ErrorOf([&] { (void)table.Dispatch("walletonly", {}, false); }), -32601,
                "Method not found (disabled)");
    ExpectError(ErrorOf([&] { (void)table.Dispatch("zlocked", {}, true); }), -32601, "Method not found (disabled)");
    ExpectError(ErrorOf([&] { (void)table.Dispatch("failing", {}, false); }), -1, "plain failure");
    ExpectError(ErrorOf([&] { (void)table.Dispatch("failing", {JSONValue(1)}, false); }), -8, "Invalid parameter");
    ExpectError(ErrorOf([&] { (void)table.Dispatch("zlocked", {JSONValue(1), JSONValue(2)}, false); }), -1,
                "probe ( arg )\nReports whether cs_main is free.");
    EXPECT_EQ(table.Dispatch("zlocked", {JSONValue(1)}, false).getInt(), 1);
}

TEST_F(DispatchTest, SafeMode)
{
    UseOptions({"-testsafemode"});
    EXPECT_EQ(table.Dispatch("zlocked", {}, false).getInt(), 0);
    EXPECT_EQ(table.Dispatch("free", {}, false).getInt(), 0);
    ExpectError(ErrorOf([&] { (void)table.Dispatch("unsafe", {}, false); }), -2, "Safe mode: test");
    ExpectError(ErrorOf([&] { (void)table.Dispatch("unsafeunlocked", {}, false); }), -2, "Safe mode: test");
    // The second option wins over the first: safe mode is still requested, yet the refused rows
    // run again.
    UseOptions({"-testsafemode", "-disablesafemode"});
    EXPECT_EQ(table.Dispatch("unsafe", {}, false).getInt(), 0);
    EXPECT_EQ(table.Dispatch("unsafeunlocked", {}, false).getInt(), 0);
}

TEST_F(DispatchTest, LockedRowsRunUnderTheChainLock)
{
    // The counter is shared by all tests in the process, so only its growth is compared.
    const int nBefore = nLockedCalls;
    (void)table.Dispatch("zlocked", {}, false);
    EXPECT_FALSE(fChainLockFreeInHandler);
    (void)table.Dispatch("free", {}, false);
    EXPECT_TRUE(fChainLockFreeInHandler);
    (void)table.Dispatch("unsafeunlocked", {}, false);
    EXPECT_TRUE(fChainLockFreeInHandler);
    EXPECT_EQ(nLockedCalls, nBefore + 3);
    // The lock taken for "zlocked" must not outlive its Dispatch call.
    EXPECT_TRUE(ChainLockIsFree());
    ExpectError(ErrorOf([&] { (void)table.Dispatch("failing", {}, false); }), -1, "plain failure");
    EXPECT_TRUE(ChainLockIsFree());
}

TEST_F(DispatchTest, HelpAndStopNeedNoLock)
{
    std::atomic<bool> fHeld{false};
    std::atomic<bool> fRelease{false};
    // Holds cs_main until told to let go. If help or stop needed the lock, the calls below would
    // block and the test would hang instead of failing.
    std::thread holder([&] {
        SCOPED_LOCK(cs_main);
        fHeld = true;
        while (!fRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Without this wait the commands could run before the lock is taken, and the test would prove
    // nothing.
    while (!fHeld)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    UseOptions({"-testsafemode"});
    EXPECT_EQ(rpc_command_table.Dispatch("help", {"stop"}, false).getStr(), "stop\nStop Tovaline server.");
    // Every row's help is read without the lock; the list grows with the table.
    const std::string strHelp = "\n" + rpc_command_table.Dispatch("help", {}, false).getStr() + "\n";
    // Newlines were added at both ends of the list so that its first and last lines can be found
    // in the same way as the others.
    EXPECT_NE(strHelp.find("\nhelp [command]\n"), std::string::npos) << strHelp;
    EXPECT_NE(strHelp.find("\nstop\n"), std::string::npos) << strHelp;
    EXPECT_EQ(rpc_command_table.Dispatch("stop", {}, false).getStr(), "Tovaline server stopping");
    // Must come before the join, which would otherwise wait forever. The checks above use EXPECT,
    // because leaving early with a joinable thread would terminate the process.
    fRelease = true;
    holder.join();
    fShutdownRequested = false;
}

TEST_F(DispatchTest, HelpText)
{
    // Each row adds just the first line of its help, so the four probe rows look alike. The silent
    // row and the two wallet rows are left out.
    EXPECT_EQ(table.HelpText(""), "failing\nprobe ( arg )\nprobe ( arg )\nprobe ( arg )\nprobe ( arg )");
    EXPECT_EQ(table.HelpText("failing"), "failing\nAlways fails.");
    EXPECT_EQ(table.HelpText("walletonly"), "help: unknown command: walletonly");
    EXPECT_EQ(table.HelpText("silent"), "help: unknown command: silent");
    EXPECT_EQ(table.HelpText("nosuch"), "help: unknown command: nosuch");
}

TEST_F(DispatchTest, HelpAndStopCommands)
{
    EXPECT_EQ(rpc_command_table.Dispatch("help", {JSONValue("help")}, false).getStr(),
              "help [command]\nList commands, or get help for a command.");
    EXPECT_EQ(rpc_command_table.Dispatch("help", {JSONValue("x")}, false).getStr(), "help: unknown command: x");
    ExpectError(ErrorOf([] { (void)rpc_command_table.Dispatch("help", {JSONValue(5)}, false); }), -1,
                "value is type int, expected str");
    ExpectError(ErrorOf([] { (void)rpc_command_table.Dispatch("help", {JSONValue("a"), JSONValue("b")}, false); }),
                -1, "help [command]\nList commands, or get help for a command.");
    ExpectError(ErrorOf([] { (void)rpc_command_table.Dispatch("stop", {JSONValue(1), JSONValue(2)}, false); }), -1,
                "stop\nStop Tovaline server.");
    // The refused call with two parameters must not have started a shutdown.
    EXPECT_FALSE(IsShutdownRequested());
    EXPECT_EQ(rpc_command_table.Dispatch("stop", {JSONValue(true)}, false).getStr(), "Tovaline server stopping");
    EXPECT_TRUE(IsShutdownRequested());
    // The flag is global, and later tests expect to find it clear.
    fShutdownRequested = false;
    EXPECT_EQ(rpc_command_table.Find("help")->pfnHandler, &help);
    EXPECT_EQ(rpc_command_table.Find("nosuch"), nullptr);
}
