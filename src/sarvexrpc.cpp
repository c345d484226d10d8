/*
 * Carries a JSON-RPC call from its parsed request to its reply text. Parse takes id, method and
 * parameters out of the request, the command table finds the row and runs its handler under the
 * locks the row asks for, and the reply builders join the result or error with the id. Refusals
 * travel as thrown errors; in a batch they are caught per element and become that element's reply.
 * The table also makes the help text by calling handlers for their usage, and caches it under
 * m_usageMutex.
 */
#include "sarvexrpc.h"

#include "chain.h"
#include "strencodings.h"
#include "sync.h"
#include "transaction.h"
#include "ui_interface.h"
#include "util.h"
#include "wallet.h"
#include "walletinterface.h"
#include "warnings.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>

// ---------------------------------------------------------------------------
// Messages

namespace {

constexpr size_t MAX_LOGGED_METHOD_BYTES = 100;

// Method names come from the caller: escaped, so they cannot forge log lines.
void LogMethod(const std::string& strMethod)
{
    if (strMethod == "getwork" || strMethod == "getblocktemplate") return;
    std::string escaped;
    // The cut comes before the escaping, so it cannot split an escape sequence; the logged name
    // may therefore be longer than 100 bytes.
    AppendJSONEscaped(std::string_view(strMethod).substr(0, MAX_LOGGED_METHOD_BYTES), escaped);
    WriteLog("ThreadRPCServer method=%s\n", escaped.c_str());
}

} // namespace

void CRPCRequest::Parse(const JSONValue& value)
{
    if (value.type() != JSON_OBJ) throw MakeRPCError(RPCFAULT_BAD_REQUEST, "Invalid Request object");
    // Stored before the method and params are checked, so a caller that catches their errors can
    // still answer with the request's id.
    id = value["id"];
    const JSONValue& method = value["method"];
    if (method.isNull()) throw MakeRPCError(RPCFAULT_BAD_REQUEST, "Missing method");
    if (method.type() != JSON_STR) throw MakeRPCError(RPCFAULT_BAD_REQUEST, "Method must be a string");
    strMethod = method.getStr();
    LogMethod(strMethod);
    const JSONValue& paramsValue = value["params"];
    if (paramsValue.type() == JSON_ARRAY)
        params = paramsValue.getArray();
    else if (paramsValue.isNull())
        params.clear();
    else
        throw MakeRPCError(RPCFAULT_BAD_REQUEST, "Params must be an array");
}

JSONValue MakeRPCReplyObject(JSONValue result, const JSONValue& error, const JSONValue& id)
{
    JSONValue reply(JSONObject{});
    // With an error, the result is wiped before it is pushed; the reply has all three members
    // either way.
    if (!error.isNull()) result.Wipe();
    reply.push_back("result", std::move(result));
    reply.push_back("error", error);
    reply.push_back("id", id);
    return reply;
}

std::string BuildRPCReplyText(JSONValue result, const JSONValue& error, const JSONValue& id)
{
    JSONValue reply = MakeRPCReplyObject(std::move(result), error, id);
    std::string text = WriteJSON(reply);
    text.push_back('\n');
    reply.Wipe();
    return text;
}

void AppendRPCResultText(JSONValue result, const JSONValue& id, bool fPublicResult, std::string& out)
{
    JSONValue reply = MakeRPCReplyObject(std::move(result), JSONValue(), id);
    AppendJSON(reply, out);
    out.push_back('\n');
    if (!fPublicResult)
        reply.Wipe();
}

std::string BuildRPCRequestText(const std::string& strMethod, const JSONArray& params, const JSONValue& id)
{
    JSONValue request(JSONObject{});
    request.push_back("method", JSONValue(strMethod));
    request.push_back("params", JSONValue(params));
    request.push_back("id", id);
    std::string text = WriteJSON(request);
    text.push_back('\n');
    return text;
}

namespace {

JSONValue ExecuteBatchElement(const CRPCCommandTable& table, const JSONValue& element, bool fSimpleMode)
{
    // Declared outside the try so that both catch blocks can read the id; when the element is not
    // an object, Parse throws before setting it.
    CRPCRequest request;
    try {
        request.Parse(element);
        JSONValue result = table.Dispatch(request.strMethod, request.params, fSimpleMode);
        return MakeRPCReplyObject(std::move(result), JSONValue(), request.id);
    } catch (const JSONValue& error) {
        return MakeRPCReplyObject(JSONValue(), error, request.id);
    } catch (const std::exception& e) {
        return MakeRPCReplyObject(JSONValue(), MakeRPCError(RPCFAULT_PARSE, e.what()), request.id);
    }
}

} // namespace

// Runs the elements one after another and keeps their replies in the same order. A failing element
// does not stop those after it, and an empty list gives an empty array.
std::string ExecuteRPCBatch(const CRPCCommandTable& table, const JSONArray& requests, bool fSimpleMode)
{
    JSONValue replies(JSONArray{});
    replies.getArray().reserve(requests.size());
    for (const JSONValue& element : requests)
        replies.push_back(ExecuteBatchElement(table, element, fSimpleMode));
    std::string text = WriteJSON(replies);
    text.push_back('\n');
    replies.Wipe();
    return text;
}

// ---------------------------------------------------------------------------
// Command table

CRPCCommandTable::CRPCCommandTable(std::span<const CRPCMethod> rows)
{
    // Only pointers are kept, so the rows must outlive the table and must not move.
    for (const CRPCMethod& row : rows)
        m_rows[row.strName] = &row;
}

const CRPCMethod* CRPCCommandTable::Find(const std::string& strName) const
{
    const auto it = m_rows.find(strName);
    return it == m_rows.end() ? nullptr : it->second;
}

namespace {

bool IsAvailable(const CRPCMethod& row) { return !row.fNeedsWallet || pwalletMain != nullptr; }

// REQUIRES: cs_main held.
void RefuseInSafeMode(const CRPCMethod& row)
{
    AssertLockHeld(cs_main);
    if (row.fAllowedInSafeMode) return;
    const std::string strWarning = GetWarnings("rpc");
    if (!strWarning.empty() && !GetBoolOption("-disablesafemode", false))
        throw MakeRPCError(RPCFAULT_SAFE_MODE, "Safe mode: " + strWarning);
}

JSONValue RunUnlocked(const CRPCMethod& row, const JSONArray& params)
{
    // cs_main is held for the safe-mode check alone and released before the handler runs, so the
    // handler must take the locks it needs itself.
    if (!row.fAllowedInSafeMode) {
        SCOPED_LOCK(cs_main);
        RefuseInSafeMode(row);
    }
    return row.pfnHandler(params, false);
}

// Takes cs_main, then the loaded wallet's cs_wallet, for one locked call.
JSONValue RunUnderChainAndWalletLocks(const CRPCMethod& row, const JSONArray& params)
{
    SCOPED_LOCK(cs_main);
    // Owns nothing when no wallet is loaded. Both locks last until the handler has returned;
    // cs_main must come first, since two threads taking the pair in opposite orders can deadlock.
    std::unique_lock<CRecursiveMutex> lockWallet;
    if (pwalletMain != nullptr)
        lockWallet = std::unique_lock<CRecursiveMutex>(pwalletMain->cs_wallet);
    RefuseInSafeMode(row);
    return row.pfnHandler(params, false);
}

} // namespace

JSONValue CRPCCommandTable::Dispatch(const std::string& strMethod, const JSONArray& params, bool fSimpleMode) const
{
    const CRPCMethod* row = Find(strMethod);
    if (!row) throw MakeRPCError(RPCFAULT_UNKNOWN_METHOD, "Method not found");
    if (!IsAvailable(*row)) throw MakeRPCError(RPCFAULT_UNKNOWN_METHOD, "Method not found (disabled)");
    // Without credentials only getwork runs, and only on the dedicated mining
    // key: a reply gives away the key it signs with.
    if (fSimpleMode && ((strMethod != "getwork" && strMethod != "getworkex") || !IsGetworkServedWithoutCredentials()))
        throw MakeRPCError(RPCFAULT_UNKNOWN_METHOD, "Method not found (disabled)");
    try {
        return row->fRunsUnlocked ? RunUnlocked(*row, params) : RunUnderChainAndWalletLocks(*row, params);
    } catch (const std::exception& e) {
        // A handler given the wrong number of parameters throws its usage as a std::runtime_error,
        // so the caller gets that text with RPCFAULT_GENERAL. Errors thrown as JSONValue are not
        // caught here and keep their own code.
        throw MakeRPCError(RPCFAULT_GENERAL, e.what());
    }
}

const std::optional<std::string>& CRPCCommandTable::Usage(const CRPCMethod& row) const
{
    // Encryption is part of the key because a usage can include PassphraseHelpSuffix, whose text
    // depends on it; one row can thus have two entries.
    const std::pair<const CRPCMethod*, bool> key(&row, pwalletMain != nullptr && pwalletMain->IsEncrypted());
    {
        std::lock_guard<std::mutex> lock(m_usageMutex);
        const auto it = m_usage.find(key);
        if (it != m_usage.end()) return it->second;
    }
    // The handler runs without m_usageMutex held. Asked for help, it is expected to throw its
    // usage; if it returns instead, usage stays empty and UsageText leaves the command out.
    std::optional<std::string> usage;
    try {
        (void)row.pfnHandler(JSONArray{}, true);
    } catch (const std::exception& e) {
        usage = e.what();
    }
    std::lock_guard<std::mutex> lock(m_usageMutex);
    // If two threads get here with the same key, emplace keeps the first entry and both return it.
    return m_usage.emplace(key, std::move(usage)).first->second; // map entries never move
}

std::string CRPCCommandTable::HelpText(const std::string& strCommand) const
{
    if (!strCommand.empty())
        return UsageText(strCommand);
    // The command list depends only on the wallet's state, as the usages do.
    const std::pair<bool, bool> state(pwalletMain != nullptr, pwalletMain != nullptr && pwalletMain->IsEncrypted());
    {
        std::lock_guard<std::mutex> lock(m_usageMutex);
        const auto it = m_commandLists.find(state);
        if (it != m_commandLists.end()) return it->second;
    }
    // UsageText reaches Usage, which locks m_usageMutex itself; a std::mutex is not recursive, so
    // it must be free here.
    std::string strList = UsageText(strCommand);
    std::lock_guard<std::mutex> lock(m_usageMutex);
    return m_commandLists.emplace(state, std::move(strList)).first->second;
}

std::string CRPCCommandTable::UsageText(const std::string& strCommand) const
{
    std::string strResult;
    for (const auto& [name, row] : m_rows) {
        if ((!strCommand.empty() && name != strCommand) || !IsAvailable(*row)) continue;
        const std::optional<std::string>& usage = Usage(*row);
        if (!usage) continue;
        // The list shows only the first line of a usage: "stop\nStop Tovaline server." gives
        // "stop". Without a newline, find returns npos and substr keeps the whole text.
        strResult += strCommand.empty() ? std::string_view(*usage).substr(0, usage->find('\n')) : std::string_view(*usage);
        strResult += '\n';
    }
    if (strResult.empty()) strResult = FormatString("help: unknown command: %s\n", strCommand.c_str());
    // Drops the final newline. The fallback text ends in one too, so there is always a character
    // to remove.
    strResult.pop_back();
    return strResult;
}

JSONValue help(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error("help [command]\nList commands, or get help for a command.");
    const std::string strCommand = params.empty() ? std::string() : params[0].getStr();
    return JSONValue(rpc_command_table.HelpText(strCommand));
}

JSONValue stop(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1) throw std::runtime_error("stop\nStop Tovaline server.");
    RequestShutdown();
    return JSONValue("Tovaline server stopping");
}

namespace {

// With both flags set, Dispatch runs these rows without taking cs_main or cs_wallet, not even for
// the safe-mode check.
const CRPCMethod kServerCommands[] = {
    {.strName = "help", .pfnHandler = &help, .fAllowedInSafeMode = true, .fRunsUnlocked = true},
    {.strName = "stop", .pfnHandler = &stop, .fAllowedInSafeMode = true, .fRunsUnlocked = true},
};

using RowsFn = std::span<const CRPCMethod> (*)();

// The components whose rows the table holds. A later row would replace an
// earlier one of the same name; the names are unique across them.
constexpr RowsFn kComponentRows[] = {
    &BlockchainRPCCommands, &NetRPCCommands,     &RawTransactionRPCCommands, &WordSaladRPCCommands,
    &MiningRPCCommands,     &DumpRPCCommands,    &WalletRPCCommands,         &SendRPCCommands,
    &ReceivedRPCCommands,   &ListingsRPCCommands,
};

std::vector<CRPCMethod> AllCommandRows()
{
    std::vector<CRPCMethod> vRows(std::begin(kServerCommands), std::end(kServerCommands));
    for (RowsFn pfnRows : kComponentRows) {
        const std::span<const CRPCMethod> rows = pfnRows();
        vRows.insert(vRows.end(), rows.begin(), rows.end());
    }
    return vRows;
}

} // namespace

// Must stay above the table: objects in one source file are initialised in order, and the table
// stores pointers into this vector. Being const, it never reallocates, which keeps those pointers
// valid.
const std::vector<CRPCMethod> rpc_command_rows = AllCommandRows();

const CRPCCommandTable rpc_command_table(rpc_command_rows);
