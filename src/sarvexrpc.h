// JSON-RPC messages and the command table.
//
// Messages: a request object has "method", "params" and "id"; a reply
// object "result", "error", "id" in that order. A coded failure is the error
// object of MakeRPCError, thrown as a JSONValue:
//
//   throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter");
//
// The command table: every method is one row of its component's span of
// rows (BlockchainRPCCommands ...), which rpc_command_rows joins. Adding a
// command is its handler and one row in its component's source file (and,
// for parameters that are not strings, one row of the client's conversion
// list in rpcclient.cpp). A handler keeps this contract:
//  - with fWantHelp set, or with a parameter count it does not accept, it
//    throws std::runtime_error whose text is its usage (first line the call
//    syntax, then the description), before doing any work;
//  - a coded failure is thrown as a MakeRPCError object and reaches the
//    caller unchanged;
//  - any other std::exception reaches the caller as code -1 with its text.
// A row that does not run unlocked finds cs_main (and, with a wallet loaded,
// its cs_wallet) held.
//
// Thread safety: everything here may run on any number of threads at once;
// the tables are read only after static initialisation.
#ifndef TOVALINE_SARVEXRPC_H
#define TOVALINE_SARVEXRPC_H

#include "json.h"
#include "rpcjson.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Messages

// One request object.
struct CRPCRequest {
    JSONValue id;
    std::string strMethod;
    JSONArray params;

    // Fills the request from value or throws an error object (-32600). id is
    // set first, so after a failure it holds whatever id the value carried.
    // Logs the method (escaped, at most 100 bytes), except for "getwork" and
    // "getblocktemplate".
    void Parse(const JSONValue& value);
};

// {"result": result, "error": error, "id": id}; result is nulled when error
// is not null. The result is taken over, not copied.
[[nodiscard]] JSONValue MakeRPCReplyObject(JSONValue result, const JSONValue& error, const JSONValue& id);
// The compact reply object and a line feed. The reply object, with the
// result taken over, is wiped once written.
[[nodiscard]] std::string BuildRPCReplyText(JSONValue result, const JSONValue& error, const JSONValue& id);
// Appends the text of BuildRPCReplyText(result, null, id) to out, wiping
// the reply object the same way unless fPublicResult; out's storage is
// reused.
void AppendRPCResultText(JSONValue result, const JSONValue& id, bool fPublicResult, std::string& out);
// The compact {"method", "params", "id"} object and a line feed.
[[nodiscard]] std::string BuildRPCRequestText(const std::string& strMethod, const JSONArray& params,
                                              const JSONValue& id);

class CRPCCommandTable;

// Parses and dispatches each element of a batch through table; a failing
// element gives its error reply and never stops the others. Returns the
// compact array of replies and a line feed.
[[nodiscard]] std::string ExecuteRPCBatch(const CRPCCommandTable& table, const JSONArray& requests,
                                          bool fSimpleMode);

// ---------------------------------------------------------------------------
// Command table

// A handler: the parameter array and fWantHelp in, the result out.
using RPCHandlerFn = JSONValue (*)(const JSONArray& params, bool fWantHelp);

// One row of the command table, written with the flags it sets by name:
//   {.strName = "getinfo", .pfnHandler = &getinfo, .fAllowedInSafeMode = true}
struct CRPCMethod {
    const char* strName = nullptr;
    RPCHandlerFn pfnHandler = nullptr;
    // May run while a safe-mode warning is active.
    bool fAllowedInSafeMode = false;
    // Runs without the dispatcher's locks; takes what it needs itself.
    bool fRunsUnlocked = false;
    // Exists only while a wallet is loaded.
    bool fNeedsWallet = false;
    // The result is public chain data, never a secret: its reply need not
    // be wiped.
    bool fPublicResult = false;
};

// Name -> row, built once from an array of rows (a later row of the same
// name replaces an earlier one). Iterates in byte order of the names.
class CRPCCommandTable
{
public:
    explicit CRPCCommandTable(std::span<const CRPCMethod> rows);

    // The row of exactly that name, or null.
    [[nodiscard]] const CRPCMethod* Find(const std::string& strName) const;

    // Runs one call: -32601 for an unknown or disabled method (no wallet; in
    // simple mode everything but "getwork"), -2 in safe mode for rows not
    // allowed in it (unless "-disablesafemode"), the handler under the
    // dispatcher's locks; a std::exception of the handler becomes -1.
    [[nodiscard]] JSONValue Dispatch(const std::string& strMethod, const JSONArray& params,
                                     bool fSimpleMode) const;

    // The usage of strCommand, or with an empty command the first usage line
    // of every available command, in name order; "help: unknown command: %s"
    // when none answers. Calls the handlers with fWantHelp, unlocked.
    [[nodiscard]] std::string HelpText(const std::string& strCommand) const;

private:
    // The row's usage, or nothing when it does not answer a help request.
    // A usage depends only on whether the wallet is encrypted, so each is
    // asked for once per state: the handler answers by throwing, and a
    // command list asks every row.
    [[nodiscard]] const std::optional<std::string>& Usage(const CRPCMethod& row) const;
    // HelpText built from the usages; HelpText keeps each command list.
    [[nodiscard]] std::string UsageText(const std::string& strCommand) const;

    std::map<std::string, const CRPCMethod*> m_rows;
    mutable std::mutex m_usageMutex; // guards m_usage and m_commandLists
    mutable std::map<std::pair<const CRPCMethod*, bool>, std::optional<std::string>> m_usage;
    // (wallet loaded, wallet encrypted) -> the command list.
    mutable std::map<std::pair<bool, bool>, std::string> m_commandLists;
};

// Each RPC component's own rows, defined beside its handlers.
std::span<const CRPCMethod> BlockchainRPCCommands();
std::span<const CRPCMethod> NetRPCCommands();
std::span<const CRPCMethod> RawTransactionRPCCommands();
std::span<const CRPCMethod> WordSaladRPCCommands();
std::span<const CRPCMethod> MiningRPCCommands();
std::span<const CRPCMethod> DumpRPCCommands();
std::span<const CRPCMethod> WalletRPCCommands();
std::span<const CRPCMethod> SendRPCCommands();
std::span<const CRPCMethod> ReceivedRPCCommands();
std::span<const CRPCMethod> ListingsRPCCommands();

// Whether the credential-free simple mode serves getwork: only with the
// dedicated "-miningprivkey" key, so no wallet key leaves without a password.
// Defined by the mining commands.
[[nodiscard]] bool IsGetworkServedWithoutCredentials();

// The rows of every command of the node: "help" and "stop", then the
// components' spans.
extern const std::vector<CRPCMethod> rpc_command_rows;
// The node's command table, built from rpc_command_rows.
extern const CRPCCommandTable rpc_command_table;

// "help [command]": the help text of the node's table.
JSONValue help(const JSONArray& params, bool fWantHelp);
// "stop": requests shutdown and answers "Tovaline server stopping".
JSONValue stop(const JSONArray& params, bool fWantHelp);

#endif
