#include "sarvexrpc.h"

#include "chain.h"
#include "rpcblockchain.h"
#include "rpcdump.h"
#include "rpcnet.h"
#include "rpcrawtransaction.h"
#include "rpcreceived.h"
#include "rpcsend.h"
#include "rpcwallet.h"
#include "rpcwordsalad.h"
#include "rpclistings.h"
#include "rpcmining.h"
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

JSONValue MakeRPCError(int code, const std::string& message)
{
    JSONValue error(JSONObject{});
    error.push_back("code", JSONValue(code));
    error.push_back("message", JSONValue(message));
    return error;
}

// ---------------------------------------------------------------------------
// Messages

namespace {

constexpr size_t MAX_LOGGED_METHOD_BYTES = 100;

// Method names come from the caller: escaped, so they cannot forge log lines.
void LogMethod(const std::string& strMethod)
{
    if (strMethod == "getwork" || strMethod == "getblocktemplate") return;
    std::string escaped;
    AppendJSONEscaped(std::string_view(strMethod).substr(0, MAX_LOGGED_METHOD_BYTES), escaped);
    WriteLog("ThreadRPCServer method=%s\n", escaped.c_str());
}

} // namespace

void CRPCRequest::Parse(const JSONValue& value)
{
    if (value.type() != JSON_OBJ) throw MakeRPCError(RPCFAULT_BAD_REQUEST, "Invalid Request object");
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

void AppendRPCResultText(JSONValue result, const JSONValue& id, std::string& out)
{
    JSONValue reply = MakeRPCReplyObject(std::move(result), JSONValue(), id);
    AppendJSON(reply, out);
    out.push_back('\n');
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
// Conversions and parameter checks

void CheckParamTypes(const JSONArray& params, const std::vector<JSONType>& types, bool fAllowNull)
{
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
    if (!(coins > 0.0) || coins > 84000000.0) throw MakeRPCError(RPCFAULT_WRONG_TYPE, "Invalid amount");
    const auto units = static_cast<int64_t>(coins * 100000000.0 + 0.5);
    // A positive amount that rounds to no unit is as invalid as zero.
    if (units < 1 || units > MAX_AMOUNT) throw MakeRPCError(RPCFAULT_WRONG_TYPE, "Invalid amount");
    return units;
}

int ClampedIntFromJSON(const JSONValue& value)
{
    return static_cast<int>(std::clamp<int64_t>(value.getInt64(), std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

std::string CompactBitsToHex(uint32_t nBits) { return FormatString("%08x", nBits); }

// ---------------------------------------------------------------------------
// Command table

CRPCCommandTable::CRPCCommandTable(std::span<const CRPCMethod> rows)
{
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
    if (row.fAllowedInSafeMode) return;
    const std::string strWarning = GetWarnings("rpc");
    if (!strWarning.empty() && !GetBoolOption("-disablesafemode", false))
        throw MakeRPCError(RPCFAULT_SAFE_MODE, "Safe mode: " + strWarning);
}

JSONValue RunUnlocked(const CRPCMethod& row, const JSONArray& params)
{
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
        throw MakeRPCError(RPCFAULT_GENERAL, e.what());
    }
}

const std::optional<std::string>& CRPCCommandTable::Usage(const CRPCMethod& row) const
{
    const std::pair<const CRPCMethod*, bool> key(&row, pwalletMain != nullptr && pwalletMain->IsEncrypted());
    {
        std::lock_guard<std::mutex> lock(m_usageMutex);
        const auto it = m_usage.find(key);
        if (it != m_usage.end()) return it->second;
    }
    std::optional<std::string> usage;
    try {
        (void)row.pfnHandler(JSONArray{}, true);
    } catch (const std::exception& e) {
        usage = e.what();
    }
    std::lock_guard<std::mutex> lock(m_usageMutex);
    return m_usage.emplace(key, std::move(usage)).first->second; // map entries never move
}

std::string CRPCCommandTable::HelpText(const std::string& strCommand) const
{
    std::string strResult;
    for (const auto& [name, row] : m_rows) {
        if ((!strCommand.empty() && name != strCommand) || !IsAvailable(*row)) continue;
        const std::optional<std::string>& usage = Usage(*row);
        if (!usage) continue;
        strResult += strCommand.empty() ? std::string_view(*usage).substr(0, usage->find('\n')) : std::string_view(*usage);
        strResult += '\n';
    }
    if (strResult.empty()) strResult = FormatString("help: unknown command: %s\n", strCommand.c_str());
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

// Each command's row; its handler is declared in its component's header.
const CRPCMethod rpc_command_rows[] = {
    //  name      handler  safe   unlocked wallet
    {"help", &help, true, true, false},
    {"stop", &stop, true, true, false},
    {"getblockcount", &getblockcount, true, false, false},
    {"getbestblockhash", &getbestblockhash, true, false, false},
    {"getconnectioncount", &getconnectioncount, true, false, false},
    {"getpeerinfo", &getpeerinfo, true, false, false},
    {"addnode", &addnode, true, true, false},
    {"getaddednodeinfo", &getaddednodeinfo, true, true, false},
    {"getdifficulty", &getdifficulty, true, false, false},
    {"getrawmempool", &getrawmempool, true, false, false},
    {"getblock", &getblock, false, false, false},
    {"getblockhash", &getblockhash, false, false, false},
    {"settxfee", &settxfee, false, false, true},
    {"makekeypair", &makekeypair, true, false, true},
    {"getrawtransaction", &getrawtransaction, false, false, false},
    {"createrawtransaction", &createrawtransaction, false, false, false},
    {"decoderawtransaction", &decoderawtransaction, false, false, false},
    {"signrawtransaction", &signrawtransaction, false, false, false},
    {"sendrawtransaction", &sendrawtransaction, false, false, false},
    {"listunspent", &listunspent, false, false, true},
    {"gettxoutsetinfo", &gettxoutsetinfo, true, false, false},
    {"gettxout", &gettxout, true, false, false},
    {"verifychain", &verifychain, true, false, false},
    {"getwordsalad", &getwordsalad, false, false, false},
    {"getnetworkhashps", &getnetworkhashps, true, false, false},
    {"getgenerate", &getgenerate, true, false, false},
    // Unlocked: it waits for miner threads, which take cs_main. Without a
    // wallet it still runs on the "-miningprivkey" key.
    {"setgenerate", &setgenerate, true, true, false},
    {"gethashespersec", &gethashespersec, true, false, false},
    {"getmininginfo", &getmininginfo, true, false, false},
    // Without a wallet it serves the "-miningprivkey" key alone.
    {"getwork", &getwork, true, false, false},
    {"getblocktemplate", &getblocktemplate, true, false, false},
    {"submitblock", &submitblock, false, false, false},
    {"dumpprivkey", &dumpprivkey, true, false, true},
    {"importprivkey", &importprivkey, false, false, true},
    {"getinfo", &getinfo, true, false, false},
    {"getmoneysupply", &getmoneysupply, true, false, false},
    {"getnewaddress", &getnewaddress, true, false, true},
    {"getaccountaddress", &getaccountaddress, true, false, true},
    {"setaccount", &setaccount, true, false, true},
    {"getaccount", &getaccount, false, false, true},
    {"getaddressesbyaccount", &getaddressesbyaccount, true, false, true},
    {"listaddressgroupings", &listaddressgroupings, false, false, true},
    {"validateaddress", &validateaddress, true, false, false},
    {"addmultisigaddress", &addmultisigaddress, false, false, true},
    {"createmultisig", &createmultisig, true, true, false},
    {"walletpassphrase", &walletpassphrase, true, false, true},
    {"walletpassphrasechange", &walletpassphrasechange, false, false, true},
    {"walletlock", &walletlock, true, false, true},
    {"encryptwallet", &encryptwallet, false, false, true},
    {"keypoolrefill", &keypoolrefill, true, false, true},
    {"backupwallet", &backupwallet, true, false, true},
    {"signmessage", &signmessage, false, false, true},
    {"verifymessage", &verifymessage, false, false, false},
    {"lockunspent", &lockunspent, false, false, true},
    {"listlockunspent", &listlockunspent, false, false, true},
    {"getbalance", &getbalance, false, false, true},
    {"getreceivedbyaddress", &getreceivedbyaddress, false, false, true},
    {"getreceivedbyaccount", &getreceivedbyaccount, false, false, true},
    {"listreceivedbyaddress", &listreceivedbyaddress, false, false, true},
    {"listreceivedbyaccount", &listreceivedbyaccount, false, false, true},
    {"listaccounts", &listaccounts, false, false, true},
    {"sendtoaddress", &sendtoaddress, false, false, true},
    {"sendfrom", &sendfrom, false, false, true},
    {"sendmany", &sendmany, false, false, true},
    {"move", &moveamount, false, false, true},
    {"setmininput", &setmininput, false, false, false},
    {"listtransactions", &listtransactions, false, false, true},
    {"listsinceblock", &listsinceblock, false, false, true},
    {"gettransaction", &gettransaction, false, false, true},
};
const size_t rpc_command_row_count = std::size(rpc_command_rows);

const CRPCCommandTable rpc_command_table(rpc_command_rows);
