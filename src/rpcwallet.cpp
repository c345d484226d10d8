/*
 * Answers the JSON-RPC commands that read or change the wallet: status, addresses and accounts,
 * multisignature scripts, locking and encryption, backup, message signing and output locks. The
 * table at the end maps command names to handlers; a handler turns its JSON parameters into typed
 * values, works on the shared pwalletMain and returns JSON or throws an RPC error. Handlers rely
 * on their caller holding cs_wallet wherever they reach a helper that asserts it. Timed unlocking
 * adds one background thread, which refills the key pool and relocks the wallet at the deadline.
 * That thread and the handlers share the deadline under a mutex that may be taken while cs_wallet
 * is held, never the other way round.
 */
#include "rpcwallet.h"

#include "chain.h"
#include "chainparams.h"
#include "clientversion.h"
#include "hash.h"
#include "key.h"
#include "net.h"
#include "netbase.h"
#include "policy.h"
#include "protocol.h"
#include "rpcblockchain.h"
#include "rpcmining.h"
#include "sarvexrpc.h"
#include "sign.h"
#include "strencodings.h"
#include "sync.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"
#include "warnings.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

// When the wallet will be relocked, in milliseconds on CurrentTimeMillis; 0 means no relock is
// pending. It is atomic because getinfo reads it without the watcher's mutex.
std::atomic<int64_t> nUnlockDeadlineMs{0};

// ---------------------------------------------------------------------------
// Shared helpers

std::string PassphraseHelpSuffix()
{
    // Help can be asked for while no wallet is loaded, so the pointer is tested before it is used.
    if (pwalletMain != nullptr && pwalletMain->IsEncrypted())
        return "\nrequires wallet passphrase to be set with walletpassphrase first";
    return "";
}

// Throws unless private keys can be used now; an unencrypted wallet passes. Handlers call it
// before they touch keys. REQUIRES: pwalletMain is not null.
void RequireUnlockedWallet()
{
    if (pwalletMain->IsEncrypted() && pwalletMain->SecretsUnavailable())
        throw MakeRPCError(RPCFAULT_WALLET_LOCKED,
                           "Error: Please enter the wallet passphrase with walletpassphrase first.");
}

// Returns the account name held by a JSON string. The empty string is accepted and is the account
// used when a caller names none; "*" is refused, so it can never become a label.
std::string AccountNameFromJSON(const JSONValue& value)
{
    const std::string& strAccount = value.getStr();
    if (strAccount == "*")
        throw MakeRPCError(RPCFAULT_BAD_ACCOUNT_NAME, "Invalid account name");
    return strAccount;
}

// Looks up the label of an address. It uses find and not operator[], so asking about an unknown
// address adds nothing to the address book. An unknown address and one labelled with the empty
// name give the same answer.
std::string AccountOfDestination(const TxDestination& dest)
{
    AssertLockHeld(pwalletMain->cs_wallet);
    const auto it = pwalletMain->mapAddressBook.find(dest);
    return it != pwalletMain->mapAddressBook.end() ? it->second : std::string();
}

// Reads an optional minimum depth at the zero-based position nIndex, or 1 when it was omitted.
// With two parameters, index 1 reads the second one; with a single parameter, index 1 gives 1.
int MinDepthFromJSON(const JSONArray& params, size_t nIndex)
{
    return params.size() > nIndex ? ClampedIntFromJSON(params[nIndex]) : 1;
}

// Copies a passphrase from the request into a SecretString. Callers must treat an empty result as
// missing input.
SecretString PassphraseFromJSON(const JSONValue& value)
{
    SecretString strPassphrase;
    // Reserving first lets a passphrase of up to 100 characters be copied without the string
    // growing and moving its buffer.
    strPassphrase.reserve(100);
    // c_str() ends the copy at the first NUL, so "abc", NUL, "def" gives "abc".
    // NewPassphraseFromJSON rejects such input before it gets here.
    strPassphrase.assign(value.getStr().c_str());
    return strPassphrase;
}

namespace {

// The destination of a well-formed address text, or no destination.
TxDestination DestinationOfText(const std::string& strAddress)
{
    const CSarvexAddress address(strAddress);
    return address.IsWellFormed() ? address.GetDestination() : TxDestination{};
}

bool IsNoDestination(const TxDestination& dest) { return std::holds_alternative<CNoDestination>(dest); }

} // namespace

// ---------------------------------------------------------------------------
// Status

namespace {

// The "-donation" address with unsafe characters stripped, or "" when it is
// not an address of the network in use.
std::string DonationAddressText()
{
    // The text is stripped before it is checked, so the string handed out is exactly the one that
    // passed as an address.
    std::string strDonation = StripUnsafeChars(GetOption("-donation", ""));
    if (!CSarvexAddress(strDonation).IsWellFormed())
        strDonation.clear();
    return strDonation;
}

// Holds cs_vNodes only while reading the size, so getinfo does not keep that lock while it gathers
// its other fields.
int64_t ConnectionCount()
{
    SCOPED_LOCK(cs_vNodes);
    return static_cast<int64_t>(vNodes.size());
}

} // namespace

// Builds the status object field by field. It also runs without a wallet, so each use of
// pwalletMain is guarded, and clients must expect the wallet fields to be absent then.
JSONValue getinfo(const JSONArray& params, bool fWantHelp)
{
    // A help request and a wrong parameter count take the same path in these handlers: the usage
    // text travels as the message of a std::runtime_error.
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getinfo\n"
                                 "Returns an object containing various state info.");
    // The result of GetProxy is ignored because the "proxy" field below is decided by whether the
    // service is usable; if it is not, the field is an empty string.
    proxyType proxy;
    (void)GetProxy(NETWORK_IPV4, proxy);
    const int64_t nMoneySupply = GetMoneySupply();
    const std::string strDonation = DonationAddressText();

    JSONValue result(JSONObject{});
    result.push_back("version", CLIENT_RELEASE_VERSION);
    result.push_back("protocolversion", PEER_PROTOCOL_VERSION);
    if (pwalletMain != nullptr) {
        result.push_back("walletversion", pwalletMain->nWalletFormat);
        result.push_back("balance", AmountToJSON(pwalletMain->ConfirmedBalance()));
    }
    result.push_back("blocks", nBestHeight);
    result.push_back("timeoffset", GetClockOffset());
    result.push_back("connections", ConnectionCount());
    result.push_back("proxy", proxy.service.IsUsable() ? proxy.service.AddressPortText() : std::string());
    result.push_back("difficulty", GetBlockDifficulty(pindexTip));
    result.push_back("networkhashps", EstimateNetworkHashRate(120, -1));
    result.push_back("moneysupply", AmountToJSON(nMoneySupply));
    result.push_back("testnet", fTestNetwork);
    if (pwalletMain != nullptr) {
        result.push_back("keypoololdest", pwalletMain->OldestPoolKeyTime());
        result.push_back("keypoolsize", static_cast<int64_t>(pwalletMain->setKeyPool.size()));
    }
    result.push_back("paytxfee", AmountToJSON(nTransactionFee));
    result.push_back("mininput", AmountToJSON(nMinCoinValue));
    // Present only for an encrypted wallet, so a client can tell "not encrypted" (no field) from
    // "no relock pending" (0).
    if (pwalletMain != nullptr && pwalletMain->IsEncrypted())
        result.push_back("unlocked_until", nUnlockDeadlineMs.load());
    result.push_back("errors", GetWarnings("statusbar"));
    result.push_back("donation", strDonation);
    return result;
}

JSONValue getmoneysupply(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getmoneysupply\n"
                                 "Returns total amount of coins in circulation.\n");
    return AmountToJSON(GetMoneySupply());
}

// ---------------------------------------------------------------------------
// Addresses and accounts

JSONValue getaccount(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("getaccount <tovalineaddress>\n"
                                 "Returns the account associated with the given address.");
    const TxDestination dest = DestinationOfText(params[0].getStr());
    if (IsNoDestination(dest))
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid Tovaline address");
    // A well-formed address that is not in the address book gives an empty string, not an error.
    return AccountOfDestination(dest);
}

JSONValue getaddressesbyaccount(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("getaddressesbyaccount <account>\n"
                                 "Returns the list of addresses for the given account.");
    // The name must match a label exactly. An empty name lists the entries whose label is empty,
    // not addresses that have no entry at all.
    const std::string strAccount = AccountNameFromJSON(params[0]);
    JSONValue result(JSONArray{});
    for (const auto& [dest, strLabel] : pwalletMain->mapAddressBook) {
        if (strLabel == strAccount)
            result.push_back(AddressText(dest));
    }
    return result;
}

JSONValue listaddressgroupings(const JSONArray& /*params*/, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("listaddressgroupings\n"
                                 "Lists groups of addresses which have had their common ownership\n"
                                 "made public by common use as inputs or as the resulting change\n"
                                 "in past transactions");
    // Fetched once, before the loops, so that each address below costs a map lookup and not
    // another pass over the wallet.
    const std::map<TxDestination, int64_t> balances = pwalletMain->BalancesByAddress();
    JSONValue result(JSONArray{});
    for (const std::set<TxDestination>& group : pwalletMain->GroupLinkedAddresses()) {
        JSONValue groupJSON(JSONArray{});
        for (const TxDestination& dest : group) {
            // An entry is [address, amount] or [address, amount, label]. The third element appears
            // only when the address book has the address, and may then be an empty string.
            JSONValue entry(JSONArray{});
            entry.push_back(AddressText(dest));
            const auto itBalance = balances.find(dest);
            // An address without a recorded balance is listed with 0, so no member of a group is
            // dropped.
            entry.push_back(AmountToJSON(itBalance == balances.end() ? 0 : itBalance->second));
            SCOPED_LOCK(pwalletMain->cs_wallet);
            const auto itLabel = pwalletMain->mapAddressBook.find(dest);
            if (itLabel != pwalletMain->mapAddressBook.end())
                entry.push_back(itLabel->second);
            groupJSON.push_back(std::move(entry));
        }
        result.push_back(std::move(groupJSON));
    }
    return result;
}

namespace {

// Whether an output of a wallet transaction pays keyId.
bool IsKeyPaid(const CKeyID& keyId)
{
    // The payment script is built once and compared whole, so an output counts only if it pays the
    // key id in exactly this form.
    CScript scriptPubKey;
    scriptPubKey.PayTo(keyId);
    // Walks the wallet's transactions until the first match, so the cost is highest for a key that
    // was never paid.
    for (const auto& [txid, wtx] : pwalletMain->mapWallet) {
        for (const CTxOut& txout : wtx.vout) {
            if (txout.scriptPubKey == scriptPubKey)
                return true;
        }
    }
    return false;
}

} // namespace

// Writes an address book label and turns a failed write into an RPC error. For a scratch wallet,
// which has no file, a false result is ignored.
void StoreAddressLabel(const TxDestination& address, const std::string& strLabel)
{
    AssertLockHeld(pwalletMain->cs_wallet);
    if (!pwalletMain->SetAddressLabel(address, strLabel) && pwalletMain->fHasDbFile)
        throw MakeRPCError(RPCFAULT_WALLET, "Error: the label could not be written to the wallet file");
}

// Returns the address on which an account currently receives. The recorded key is reused until a
// wallet transaction pays it; a missing record, a paid key or fForceNew takes a fresh key from the
// pool. The new key is labelled and recorded, so the next call finds it.
CSarvexAddress AccountReceiveAddress(const std::string& strAccount, bool fForceNew)
{
    AssertLockHeld(pwalletMain->cs_wallet);
    // A scratch wallet has no file and so no account records.
    std::optional<CWalletDB> walletdb;
    if (pwalletMain->fHasDbFile)
        walletdb.emplace(pwalletMain->strDbFile);
    CAccount account;
    // The result is not needed: if no valid key is in account afterwards, the test below draws a
    // new one.
    if (walletdb)
        (void)walletdb->GetAccount(strAccount, account);
    // Validity is tested first so that a key id is computed, and the wallet searched, only for a
    // real key.
    const bool fUsed = account.vchPubKey.IsValid() && IsKeyPaid(account.vchPubKey.ComputeKeyId());
    if (!account.vchPubKey.IsValid() || fForceNew || fUsed) {
        if (!pwalletMain->TakeKeyFromPool(account.vchPubKey, false))
            throw MakeRPCError(RPCFAULT_KEYPOOL_EMPTY, "Error: Keypool ran out, please call keypoolrefill first");
        // The label is stored before the account record. If it cannot be written this throws, and
        // the account keeps its former key on record.
        StoreAddressLabel(account.vchPubKey.ComputeKeyId(), strAccount);
        // A failure here is only logged, because the address already belongs to the wallet and
        // carries its label. The account's record still holds what it held before, so a later call
        // may hand out a different address.
        if (walletdb && !walletdb->PutAccount(strAccount, account))
            LogFailure("GetAccountAddress() : writing account %s failed", strAccount.c_str());
    }
    return CSarvexAddress(account.vchPubKey.ComputeKeyId());
}

JSONValue getnewaddress(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error("getnewaddress [account]\n"
                                 "Returns a new Tovaline address for receiving payments.  "
                                 "If [account] is specified (recommended), it is added to the address book "
                                 "so payments received with the address will be credited to [account].");
    const std::string strAccount = params.empty() ? std::string() : AccountNameFromJSON(params[0]);
    // A locked wallet skips the refill and goes on serving keys that are already in the pool; the
    // request fails only once the pool is empty.
    if (!pwalletMain->SecretsUnavailable())
        (void)pwalletMain->TopUpKeyPool();
    CPubKey pubkey;
    if (!pwalletMain->TakeKeyFromPool(pubkey, false))
        throw MakeRPCError(RPCFAULT_KEYPOOL_EMPTY, "Error: Keypool ran out, please call keypoolrefill first");
    const CKeyID keyId = pubkey.ComputeKeyId();
    // The label is stored even when it is empty, so the new address appears in the address book in
    // either case.
    StoreAddressLabel(keyId, strAccount);
    return AddressText(keyId);
}

JSONValue getaccountaddress(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("getaccountaddress <account>\n"
                                 "Returns the current Tovaline address for receiving payments to this account.");
    // Passing false keeps the answer stable: repeated calls give the same address until it has
    // been paid.
    return AccountReceiveAddress(AccountNameFromJSON(params[0]), false).ToString();
}

JSONValue setaccount(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 2)
        throw std::runtime_error("setaccount <tovalineaddress> <account>\n"
                                 "Sets the account associated with the given address.");
    const CSarvexAddress address(params[0].getStr());
    const TxDestination dest = address.IsWellFormed() ? address.GetDestination() : TxDestination{};
    if (IsNoDestination(dest))
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid Tovaline address");
    // The account may be left out, which files the address under the empty name.
    const std::string strAccount = params.size() > 1 ? AccountNameFromJSON(params[1]) : std::string();
    // Moving an account's receiving address away gives that account a new one.
    const auto it = pwalletMain->mapAddressBook.find(dest);
    if (it != pwalletMain->mapAddressBook.end()) {
        // A copy, not a reference: AccountReceiveAddress can store labels and so change the map
        // that the iterator points into.
        const std::string strOldAccount = it->second;
        // Say A is the current address of "shop" and is being moved to "bank". The first call
        // returns A, so the second one draws a new address for "shop". Had A already been paid,
        // the first call would itself return a fresh address and the second would not be needed.
        if (AccountReceiveAddress(strOldAccount, false) == address)
            (void)AccountReceiveAddress(strOldAccount, true);
    }
    // Comes last because the old label, needed above to find the former account, is overwritten
    // here.
    StoreAddressLabel(dest, strAccount);
    return JSONValue();
}

namespace {

// Adds the fields for a key address that belongs to the wallet. An unknown public key is reported
// as an empty string, so the field is present either way.
void DescribeKeyAddress(const CKeyID& keyId, JSONValue& out)
{
    CPubKey pubkey;
    out.push_back("isscript", false);
    out.push_back("pubkey", pwalletMain->LookupPubKey(keyId, pubkey) ? BytesToHex(pubkey.begin(), pubkey.end())
                                                                     : std::string());
    out.push_back("iscompressed", true);
}

// Adds the fields for a script address that belongs to the wallet, by decoding the redeem script
// stored under its id.
void DescribeScriptAddress(const CScriptID& scriptId, JSONValue& out)
{
    out.push_back("isscript", true);
    CScript redeemScript;
    (void)pwalletMain->LookupRedeemScript(scriptId, redeemScript);
    TxOutType type = OUT_NONSTANDARD;
    std::vector<TxDestination> dests;
    int nRequired = 0;
    // A failed decode resets the type, so a value set before the failure is not reported as the
    // kind of script.
    if (!GetScriptDestinations(redeemScript, type, dests, nRequired))
        type = OUT_NONSTANDARD;
    out.push_back("script", TxOutTypeName(type));
    JSONValue addresses(JSONArray{});
    for (const TxDestination& dest : dests)
        addresses.push_back(AddressText(dest));
    out.push_back("addresses", std::move(addresses));
    // For a script that needs two of three keys, "addresses" lists three entries and
    // "sigsrequired" is 2. Other script types omit the field.
    if (type == OUT_MULTISIG)
        out.push_back("sigsrequired", nRequired);
}

} // namespace

JSONValue validateaddress(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("validateaddress <tovalineaddress>\n"
                                 "Return information about <tovalineaddress>.");
    const TxDestination dest = DestinationOfText(params[0].getStr());
    JSONValue result(JSONObject{});
    // Always present. For text that is not a valid address it is the only field, and the reply is
    // still a normal result, not an error.
    result.push_back("isvalid", !IsNoDestination(dest));
    if (IsNoDestination(dest))
        return result;
    result.push_back("address", AddressText(dest));
    // Without a wallet nothing can be owned, so the answer is false and the detail fields are left
    // out.
    const bool fMine = pwalletMain != nullptr && IsMine(*pwalletMain, dest);
    result.push_back("ismine", fMine);
    if (fMine) {
        // The empty destination was ruled out above, so what is not a key id here is taken as a
        // script id; std::get would throw for any further kind of destination.
        if (const CKeyID* pkeyId = std::get_if<CKeyID>(&dest))
            DescribeKeyAddress(*pkeyId, result);
        else
            DescribeScriptAddress(std::get<CScriptID>(dest), result);
    }
    if (pwalletMain != nullptr) {
        const auto it = pwalletMain->mapAddressBook.find(dest);
        if (it != pwalletMain->mapAddressBook.end())
            result.push_back("account", it->second);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Multisignature addresses

namespace {

const char* const MULTISIG_KEYS_USAGE = "<'[\"key\",\"key\"]'>";

// The key id named by one key text of a multisignature request.
CKeyID MultisigKeyId(const std::string& strKey)
{
    // With a wallet loaded the text is tried as an address first and as a hex public key second.
    // Without one, only hex public keys are accepted.
    if (pwalletMain != nullptr) {
        const TxDestination dest = DestinationOfText(strKey);
        if (const CKeyID* pkeyId = std::get_if<CKeyID>(&dest))
            return *pkeyId;
        // A script address cannot stand for a single key, so it is refused here with its own
        // message and does not fall through to the hex test.
        if (std::holds_alternative<CScriptID>(dest))
            throw std::runtime_error(strKey + " does not refer to a key");
    }
    if (!IsHexString(strKey))
        throw std::runtime_error(" Invalid public key: " + strKey);
    const CPubKey pubkey(HexToBytes(strKey));
    // Being valid hex is not enough: the bytes must also be a valid curve point, or the script
    // would include a key that nobody can sign with.
    if (!pubkey.IsValidPoint())
        throw std::runtime_error(" Invalid public key: " + strKey);
    return pubkey.ComputeKeyId();
}

CScriptID ScriptIdOf(const CScript& script) { return CScriptID(Ripemd160Sha256(script.begin(), script.end())); }

} // namespace

// Checks the request and builds the script that createmultisig and addmultisigaddress share.
// REQUIRES: at least two parameters, which both callers verify first.
CScript BuildMultisigScript(const JSONArray& params)
{
    const int nRequired = params[0].getInt();
    const JSONArray& keys = params[1].getArray();
    // This test must come before the next one, which casts nRequired to an unsigned type: -1 would
    // become a huge number there and give a misleading message.
    if (nRequired < 1)
        throw std::runtime_error("a multisignature address must require at least one key to redeem");
    if (keys.size() < static_cast<size_t>(nRequired))
        throw std::runtime_error(FormatString("not enough keys supplied (got %zu keys, but need at least %d to redeem)",
                                              keys.size(), nRequired));
    if (keys.size() > MAX_MULTISIG_KEYS)
        throw std::runtime_error(FormatString("too many keys supplied (got %zu keys, but at most %zu are allowed)",
                                              keys.size(), MAX_MULTISIG_KEYS));
    std::vector<CKeyID> keyIds;
    keyIds.reserve(keys.size());
    for (const JSONValue& key : keys)
        keyIds.push_back(MultisigKeyId(key.getStr()));
    // The script is made from key ids, so naming a key by its address or by its hex public key
    // gives the same script and the same address. The order of the keys is kept as given.
    CScript script;
    script.MakeMultisig(nRequired, keyIds);
    return script;
}

JSONValue createmultisig(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 2)
        throw std::runtime_error(std::string("createmultisig <nrequired> ") + MULTISIG_KEYS_USAGE +
                                 "\n"
                                 "Creates a multi-signature address and returns a json object\n"
                                 "with keys:\n"
                                 "address : tovaline address\n"
                                 "redeemScript : hex-encoded redemption script");
    // Nothing is stored in the wallet. The caller must keep the returned redeem script, since the
    // address holds only its hash.
    const CScript script = BuildMultisigScript(params);
    JSONValue result(JSONObject{});
    result.push_back("address", AddressText(ScriptIdOf(script)));
    result.push_back("redeemScript", BytesToHex(script.begin(), script.end()));
    return result;
}

JSONValue addmultisigaddress(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 2 || params.size() > 3)
        throw std::runtime_error(std::string("addmultisigaddress <nrequired> ") + MULTISIG_KEYS_USAGE +
                                 " [account]\n"
                                 "Add a nrequired-to-sign multisignature address to the wallet\n"
                                 "each key is a Tovaline address or hex-encoded public key\n"
                                 "If [account] is specified, assign address to [account].");
    // The account name is checked before anything is stored, so a bad name leaves the wallet
    // unchanged.
    const std::string strAccount = params.size() > 2 ? AccountNameFromJSON(params[2]) : std::string();
    const CScript script = BuildMultisigScript(params);
    const CScriptID scriptId = ScriptIdOf(script);
    // The script goes in before the label, so an address is never labelled while its script failed
    // to be stored. If the label fails afterwards, the script stays in the wallet.
    if (!pwalletMain->AddRedeemScript(script))
        throw MakeRPCError(RPCFAULT_WALLET, "Error: the script could not be written to the wallet file");
    StoreAddressLabel(scriptId, strAccount);
    return AddressText(scriptId);
}

// ---------------------------------------------------------------------------
// Timed unlocking

namespace {

// Nobody waits for the refill after an unlock: a failure is logged.
void TopUpKeyPoolLogged(CWallet* pwallet)
{
    // Runs on the watcher's thread, where an exception that escaped would end the whole process.
    try {
        SCOPED_LOCK(pwallet->cs_wallet);
        (void)pwallet->TopUpKeyPool();
    } catch (const std::exception& e) {
        WriteLog("key pool refill after unlock failed: %s\n", e.what());
    }
}

// The one thread that tops the key pool up after an unlock and locks the
// wallet again when its deadline passes. It waits on a condition variable
// for a deadline on the millisecond clock, so new work, a changed deadline or
// a stop wakes it at once; a move of that clock's override relocks on the
// moving thread when the deadline has passed.
class CRelockWatcher
{
public:
    CRelockWatcher()
    {
        // The hook keeps a pointer to this object, so the object must live as long as the clock
        // can be moved.
        AddClockMoveHook([this] { RelockIfDue(); });
    }

    // Sets or replaces the relock deadline; only the latest one counts. Its caller holds
    // cs_wallet, which fixes the lock order: cs_wallet first, m_mutex second.
    void Schedule(CWallet* pwallet, int64_t nTimeoutSeconds)
    {
        // The cap is applied before the multiplication below, so a huge timeout cannot overflow. A
        // timeout of 60 sets the deadline 60,000 ms from now.
        const int64_t nSeconds = std::min(nTimeoutSeconds, MAX_UNLOCK_SECONDS);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pwallet = pwallet;
            m_nDeadlineMs = CurrentTimeMillis() + nSeconds * 1000;
            m_fArmed = true;
            nUnlockDeadlineMs = m_nDeadlineMs;
            // The thread is started on first use, by whichever of Schedule and Refill comes first.
            // After Stop has joined it, it is no longer joinable, so a later call starts a new
            // one.
            if (!m_thread.joinable())
                m_thread = std::thread([this] { Run(); });
        }
        m_cv.notify_all();
    }

    // Has the thread top pwallet's key pool up once it can take cs_wallet.
    void Refill(CWallet* pwallet)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // There is one slot: a second request made before the thread picks up the first
            // replaces it, and a single top-up serves both.
            m_pwalletToRefill = pwallet;
            if (!m_thread.joinable())
                m_thread = std::thread([this] { Run(); });
        }
        m_cv.notify_all();
    }

    // Cancels the pending relock but does not lock the wallet; RelockWalletNow does both. A refill
    // already requested still runs.
    void Disarm()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fArmed = false;
            nUnlockDeadlineMs = 0;
        }
        m_cv.notify_all();
    }

    // Ends the thread and drops pending work without relocking the wallet. The caller must not
    // hold cs_wallet: the thread may be waiting for it, and the join would then never return.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fStop = true;
            m_fArmed = false;
            m_pwallet = nullptr;
            m_pwalletToRefill = nullptr;
            nUnlockDeadlineMs = 0;
        }
        m_cv.notify_all();
        // Joined without m_mutex, because the thread needs that mutex to see m_fStop and leave its
        // loop.
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared so that a thread started later does not leave its loop at once.
        m_fStop = false;
    }

private:
    void Run()
    {
        SetThreadName("sarvex-lock-wa");
        std::unique_lock<std::mutex> lock(m_mutex);
        // Each round looks at the state afresh, so wake-ups that are early, late or spurious do no
        // harm. A refill goes before the deadline, so a deadline that passes during a refill is
        // handled by this thread only after the refill returns.
        while (!m_fStop) {
            if (m_pwalletToRefill != nullptr) {
                CWallet* pwallet = m_pwalletToRefill;
                // The slot is emptied before the mutex is released, so a request that arrives
                // during the top-up is kept for the next round and not wiped out.
                m_pwalletToRefill = nullptr;
                // The top-up takes cs_wallet, and a handler may hold that while waiting for
                // m_mutex; keeping m_mutex here could deadlock the two.
                lock.unlock();
                TopUpKeyPoolLogged(pwallet);
                lock.lock();
                continue;
            }
            if (!m_fArmed) {
                // Nothing is scheduled, so the thread sleeps without a time limit until Schedule,
                // Refill, Disarm or Stop notifies it.
                m_cv.wait(lock);
                continue;
            }
            const int64_t nLeftMs = m_nDeadlineMs - CurrentTimeMillis();
            if (nLeftMs > 0) {
                // With the deadline at 10,000 and the clock at 9,400 this waits up to 600 ms. The
                // time left is then computed again, since the deadline or the clock may have
                // moved.
                m_cv.wait_for(lock, std::chrono::milliseconds(nLeftMs));
                continue;
            }
            // RelockIfDue locks m_mutex itself, and a std::mutex must not be locked twice by the
            // same thread.
            lock.unlock();
            RelockIfDue();
            lock.lock();
        }
    }

    // Locks the wallet when the deadline has passed. Takes the wallet's lock
    // first, as every handler does, and looks again under both, since an
    // unlock may have moved the deadline. REQUIRES: not m_mutex.
    void RelockIfDue()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // This first look avoids taking cs_wallet when nothing is due, which matters because each
        // move of the clock also leads here.
        if (!m_fArmed || CurrentTimeMillis() < m_nDeadlineMs)
            return;
        CWallet* pwallet = m_pwallet;
        // Both locks are needed but must be taken wallet first, so m_mutex is given up and taken
        // again after cs_wallet.
        lock.unlock();
        SCOPED_LOCK(pwallet->cs_wallet);
        lock.lock();
        // Anything may have changed while neither lock was held. If the user locked the wallet and
        // unlocked it for another 60 seconds meanwhile, the deadline now lies ahead and the wallet
        // stays open.
        if (!m_fStop && m_fArmed && m_pwallet == pwallet && CurrentTimeMillis() >= m_nDeadlineMs) {
            // Disarmed first, so the passed deadline acts once and Run goes back to waiting
            // without a time limit.
            m_fArmed = false;
            nUnlockDeadlineMs = 0;
            (void)pwallet->Relock();
        }
    }

    std::mutex m_mutex; // guards every member below and the writes of nUnlockDeadlineMs
    std::condition_variable m_cv;
    // Not running until the first Schedule or Refill; joined only by Stop.
    std::thread m_thread;
    // The wallet to relock, not owned. It has meaning only while m_fArmed is true; Disarm leaves
    // it in place.
    CWallet* m_pwallet = nullptr;
    // The wallet whose key pool is to be topped up, not owned; null when no refill is waiting.
    CWallet* m_pwalletToRefill = nullptr;
    int64_t m_nDeadlineMs = 0; // on CurrentTimeMillis
    // Whether m_nDeadlineMs applies. Kept apart from the deadline, so that no value of the
    // deadline needs a special meaning.
    bool m_fArmed = false;
    bool m_fStop = false;
};

// Deliberately never destroyed: a process that exits without Shutdown must
// not wait for (or tear down) a thread that may be waiting for cs_wallet.
CRelockWatcher& relockWatcher = *new CRelockWatcher();

} // namespace

// Has the wallet locked again after nTimeoutSeconds, replacing any earlier deadline. Holding
// cs_wallet keeps the unlock and its new deadline one step for RelockIfDue, which checks the
// deadline under the same lock.
void ScheduleWalletRelock(CWallet* pwallet, int64_t nTimeoutSeconds)
{
    AssertLockHeld(pwallet->cs_wallet);
    relockWatcher.Schedule(pwallet, nTimeoutSeconds);
}

void RelockWalletNow(CWallet* pwallet)
{
    AssertLockHeld(pwallet->cs_wallet);
    // The deadline is dropped along with the key; if it stayed, it would lock the wallet in the
    // middle of a later unlock.
    relockWatcher.Disarm();
    (void)pwallet->Relock();
}

namespace {
// Returns at once. The refill needs cs_wallet, so it cannot begin until the handler that asked for
// it has released that lock.
void RefillKeyPoolSoon(CWallet* pwallet) { relockWatcher.Refill(pwallet); }
} // namespace

// Waits for the watcher's thread to finish, including a refill in progress, so it must be called
// without cs_wallet held.
void StopWalletThreads() { relockWatcher.Stop(); }

namespace {

// The handler's answer in the other encryption state: true to a help
// request (so "help" leaves the command out), else -15.
JSONValue WrongEncryptionState(bool fWantHelp, const std::string& strCommand, bool fEncrypted)
{
    if (fWantHelp)
        return true;
    // fEncrypted is the state the wallet is in, not the one the command needs: walletlock passes
    // false and encryptwallet passes true.
    throw MakeRPCError(RPCFAULT_WRONG_ENCRYPTION_STATE,
                       std::string("Error: running with an ") + (fEncrypted ? "encrypted" : "unencrypted") +
                           " wallet, but " + strCommand + " was called.");
}

} // namespace

JSONValue walletlock(const JSONArray& params, bool fWantHelp)
{
    // Tested before the usage check, so that a help request in the wrong state gets its special
    // answer and not the usage text.
    if (!pwalletMain->IsEncrypted())
        return WrongEncryptionState(fWantHelp, "walletlock", false);
    if (fWantHelp || !params.empty())
        throw std::runtime_error("walletlock\n"
                                 "Removes the wallet encryption key from memory, locking the wallet.\n"
                                 "After calling this method, you will need to call walletpassphrase again\n"
                                 "before being able to call any methods which require the wallet to be unlocked.");
    // Locking a wallet that is already locked is not an error; the call then just clears any
    // deadline.
    RelockWalletNow(pwalletMain);
    return JSONValue();
}

namespace {

// -8 for a new passphrase that a NUL would cut short: the part before it
// would silently become the passphrase.
SecretString NewPassphraseFromJSON(const JSONValue& value)
{
    // The JSON string still holds the bytes after a NUL, so the test has to be made here; in the
    // copied passphrase they are already gone.
    if (value.getStr().find('\0') != std::string::npos)
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, passphrase contains a NUL character");
    return PassphraseFromJSON(value);
}

} // namespace

const char* const WALLETPASSPHRASE_USAGE = "walletpassphrase <passphrase> <timeout>\n"
                                           "Stores the wallet decryption key in memory for <timeout> seconds.";

JSONValue walletpassphrase(const JSONArray& params, bool fWantHelp)
{
    if (!pwalletMain->IsEncrypted())
        return WrongEncryptionState(fWantHelp, "walletpassphrase", false);
    if (fWantHelp || params.size() != 2)
        throw std::runtime_error(WALLETPASSPHRASE_USAGE);
    // An open wallet is refused, so this command cannot extend a running deadline; walletlock has
    // to come first.
    if (!pwalletMain->SecretsUnavailable())
        throw MakeRPCError(RPCFAULT_ALREADY_UNLOCKED, "Error: Wallet is already unlocked.");
    // The timeout first: a wrong kind must leave the wallet locked.
    const int64_t nTimeout = params[1].getInt64();
    const SecretString strPassphrase = PassphraseFromJSON(params[0]);
    // An empty passphrase is answered with the usage text and does not count as a wrong
    // passphrase.
    if (strPassphrase.empty())
        throw std::runtime_error(WALLETPASSPHRASE_USAGE);
    if (!pwalletMain->UnlockWithPassphrase(strPassphrase))
        throw MakeRPCError(RPCFAULT_WRONG_PASSPHRASE, "Error: The wallet passphrase entered was incorrect.");
    // Left to the background thread so that the client does not wait while keys are generated.
    RefillKeyPoolSoon(pwalletMain);
    // With a timeout of 0 or less the passphrase is still verified, but the wallet is locked again
    // before the handler returns.
    if (nTimeout > 0)
        ScheduleWalletRelock(pwalletMain, nTimeout);
    else
        RelockWalletNow(pwalletMain);
    return JSONValue();
}

const char* const WALLETPASSPHRASECHANGE_USAGE =
    "walletpassphrasechange <oldpassphrase> <newpassphrase>\n"
    "Changes the wallet passphrase from <oldpassphrase> to <newpassphrase>.";

JSONValue walletpassphrasechange(const JSONArray& params, bool fWantHelp)
{
    if (!pwalletMain->IsEncrypted())
        return WrongEncryptionState(fWantHelp, "walletpassphrasechange", false);
    if (fWantHelp || params.size() != 2)
        throw std::runtime_error(WALLETPASSPHRASECHANGE_USAGE);
    // Only the new passphrase is tested for NUL characters; the old one merely has to match.
    const SecretString strOld = PassphraseFromJSON(params[0]);
    const SecretString strNew = NewPassphraseFromJSON(params[1]);
    if (strOld.empty() || strNew.empty())
        throw std::runtime_error(WALLETPASSPHRASECHANGE_USAGE);
    // On success any deadline already running is left as it was.
    if (!pwalletMain->ReplacePassphrase(strOld, strNew)) {
        // The wallet is locked now: a deadline left behind would cut the next unlock short.
        RelockWalletNow(pwalletMain);
        throw MakeRPCError(RPCFAULT_WRONG_PASSPHRASE, "Error: The wallet passphrase entered was incorrect.");
    }
    return JSONValue();
}

const char* const ENCRYPTWALLET_USAGE = "encryptwallet <passphrase>\n"
                                        "Encrypts the wallet with <passphrase>.";

JSONValue encryptwallet(const JSONArray& params, bool fWantHelp)
{
    // The reverse of the other encryption commands: this one applies only while the wallet is
    // unencrypted.
    if (pwalletMain->IsEncrypted())
        return WrongEncryptionState(fWantHelp, "encryptwallet", true);
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error(ENCRYPTWALLET_USAGE);
    const SecretString strPassphrase = NewPassphraseFromJSON(params[0]);
    if (strPassphrase.empty())
        throw std::runtime_error(ENCRYPTWALLET_USAGE);
    if (!pwalletMain->EncryptWithPassphrase(strPassphrase))
        throw MakeRPCError(RPCFAULT_ENCRYPTION_FAILED, "Error: Failed to encrypt the wallet.");
    // Requested only after encryption succeeded. It does not stop this call: the handler goes on
    // to return its message, and the server lets a request being dispatched send its reply.
    RequestShutdown();
    return "wallet encrypted; Tovaline server stopping, restart to run with encrypted wallet. The keypool has been "
           "flushed, you need to make a new backup.";
}

JSONValue keypoolrefill(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("keypoolrefill\n"
                                 "Fills the keypool." + PassphraseHelpSuffix());
    RequireUnlockedWallet();
    (void)pwalletMain->TopUpKeyPool();
    // Success is judged by the size of the pool, not by the ignored result. With "-keypool" unset,
    // 99 keys are an error and 100 are enough.
    if (static_cast<int64_t>(pwalletMain->setKeyPool.size()) < GetIntOption("-keypool", 100))
        throw MakeRPCError(RPCFAULT_WALLET, "Error refreshing keypool.");
    return JSONValue();
}

// ---------------------------------------------------------------------------
// Backup

JSONValue backupwallet(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("backupwallet <destination>\n"
                                 "Safely copies wallet.dat to destination, which can be a directory or a path with "
                                 "filename.");
    if (!BackupWalletFile(*pwalletMain, params[0].getStr()))
        throw MakeRPCError(RPCFAULT_WALLET, "Error: Wallet backup failed!");
    return JSONValue();
}

// ---------------------------------------------------------------------------
// Message signing

uint256 SignedMessageHash(const std::string& strMessage)
{
    // Signing and verifying both hash through here. The prefix ties a signature to this use, so a
    // signed message cannot double as a signed transaction. Changing the prefix or the order of
    // the writes would make existing signatures fail to verify.
    CSha256dWriter writer(SERIAL_HASH, 0);
    writer.WriteString(std::string_view(signedMessagePrefix));
    writer.WriteString(strMessage);
    return writer.GetHash();
}

namespace {

// The key id of a key-id address text: -3 for text that is no address of
// this network or a script address.
CKeyID SigningKeyIdOf(const std::string& strAddress)
{
    const TxDestination dest = DestinationOfText(strAddress);
    if (IsNoDestination(dest))
        throw MakeRPCError(RPCFAULT_WRONG_TYPE, "Invalid address");
    // get_if gives null for a script address, which has no single key to sign with or to compare
    // against.
    const CKeyID* pkeyId = std::get_if<CKeyID>(&dest);
    if (pkeyId == nullptr)
        throw MakeRPCError(RPCFAULT_WRONG_TYPE, "Address does not refer to key");
    return *pkeyId;
}

} // namespace

JSONValue signmessage(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 2)
        throw std::runtime_error("signmessage <tovalineaddress> <message>\n"
                                 "Sign a message with the private key of an address");
    // Checked first, so a locked wallet is reported as locked and not as a missing private key.
    RequireUnlockedWallet();
    const std::string& strAddress = params[0].getStr();
    const std::string& strMessage = params[1].getStr();
    const CKeyID keyId = SigningKeyIdOf(strAddress);
    // One locked key slot per thread, wiped after each use: a fresh CKey
    // would lock and unlock its page with two system calls per signature.
    thread_local CKey key;
    // Assigned over the slot to wipe it; being static, it is built once and not per call.
    static const CKey emptyKey;
    // The destructor runs on each way out, including the throws for a missing key and a failed
    // signature. A local class may name key because key has thread storage duration; an automatic
    // variable could not be used here.
    struct CWipeAfterUse {
        ~CWipeAfterUse() { key = emptyKey; }
    } wipe;
    if (!pwalletMain->LookupKey(keyId, key))
        throw MakeRPCError(RPCFAULT_WALLET, "Private key not available");
    std::vector<unsigned char> vchSig;
    // The compact form lets the public key be recovered from the signature, so verifymessage needs
    // only the address, the signature and the message.
    if (!key.SignCompact(SignedMessageHash(strMessage), vchSig))
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Sign failed");
    return ToBase64(vchSig.data(), vchSig.size());
}

JSONValue verifymessage(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 3)
        throw std::runtime_error("verifymessage <tovalineaddress> <signature> <message>\n"
                                 "Verify a signed message");
    const std::string& strAddress = params[0].getStr();
    const std::string& strSignature = params[1].getStr();
    const std::string& strMessage = params[2].getStr();
    // The address is checked before the signature, so with both malformed the client hears about
    // the address.
    const CKeyID keyId = SigningKeyIdOf(strAddress);
    bool fInvalid = false;
    const std::vector<unsigned char> vchSig = FromBase64(strSignature.c_str(), &fInvalid);
    // Text that is not base64 is an error, while a well-formed signature that does not match gives
    // false.
    if (fInvalid)
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Malformed base64 encoding");
    CPubKey pubkey;
    // A signature from which no key can be recovered is simply not valid, so the answer is false
    // and not an error.
    if (!pubkey.RecoverFromCompact(SignedMessageHash(strMessage), vchSig) || !pubkey.IsValid())
        return false;
    // Recovery can succeed for a signature by another key or over another text; only the
    // comparison of key ids shows that this address signed this message.
    return pubkey.ComputeKeyId() == keyId;
}

// ---------------------------------------------------------------------------
// Output locks

namespace {

// Largest index an output reference can carry.
constexpr int64_t MAX_VOUT = 0xFFFFFFFF;

// Turns one {"txid", "vout"} object into an output reference, and throws for a wrong type, a txid
// that is not hex or an index out of range.
COutPoint OutputOfParam(const JSONValue& value)
{
    if (value.type() != JSON_OBJ)
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, expected object");
    CheckObjectFieldTypes(value, {{"txid", JSON_STR}, {"vout", JSON_INT}});
    const std::string& strTxid = value["txid"].getStr();
    if (!IsHexString(strTxid))
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, expected hex txid");
    const int64_t nOutput = value["vout"].getInt64();
    if (nOutput < 0)
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, vout must be positive");
    // Checked before the cast to 32 bits, which would otherwise wrap: 4294967296 would become 0
    // and name a different output. 4294967295 is still accepted.
    if (nOutput > MAX_VOUT)
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, vout out of range");
    uint256 txid;
    txid.FromHex(strTxid);
    return COutPoint(txid, static_cast<uint32_t>(nOutput));
}

} // namespace

JSONValue lockunspent(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 2)
        throw std::runtime_error("lockunspent unlock? [array-of-Objects]\n"
                                 "Updates list of temporarily unspendable outputs.");
    // The expected types follow the number of parameters, because the array may be left out.
    if (params.size() == 1)
        CheckParamTypes(params, {JSON_BOOL});
    else
        CheckParamTypes(params, {JSON_BOOL, JSON_ARRAY});
    const bool fUnlock = params[0].getBool();
    if (params.size() == 1) {
        // Without an array, true releases all locked outputs, while false has nothing to lock,
        // changes nothing and still returns true.
        if (fUnlock)
            pwalletMain->UnlockAllOutputs();
        return true;
    }
    // One by one: a bad element leaves the ones before it applied.
    for (const JSONValue& value : params[1].getArray()) {
        const COutPoint output = OutputOfParam(value);
        if (fUnlock)
            pwalletMain->UnlockOutput(output);
        else
            pwalletMain->LockOutput(output);
    }
    return true;
}

JSONValue listlockunspent(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("listlockunspent\n"
                                 "Returns list of temporarily unspendable outputs.");
    std::vector<COutPoint> vOutputs;
    pwalletMain->ListLockedOutputs(vOutputs);
    JSONValue result(JSONArray{});
    for (const COutPoint& output : vOutputs) {
        JSONValue entry(JSONObject{});
        entry.push_back("txid", output.hash.ToHex());
        // Widened to a signed 64-bit value, so even the largest 32-bit index is shown as a
        // positive number.
        entry.push_back("vout", static_cast<int64_t>(output.n));
        result.push_back(std::move(entry));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

// Flags that a row leaves out keep their defaults. A handler without fNeedsWallet must cope with a
// null pwalletMain, while the others use it unchecked. createmultisig alone sets fRunsUnlocked: it
// tests only whether a wallet is loaded and reads nothing in it. A handler that reaches an
// AssertLockHeld must not get that flag.
const CRPCMethod kWalletCommands[] = {
    {.strName = "getinfo", .pfnHandler = &getinfo, .fAllowedInSafeMode = true},
    {.strName = "getmoneysupply", .pfnHandler = &getmoneysupply, .fAllowedInSafeMode = true},
    {.strName = "getnewaddress", .pfnHandler = &getnewaddress, .fAllowedInSafeMode = true, .fNeedsWallet = true},
    {.strName = "getaccountaddress", .pfnHandler = &getaccountaddress,
     .fAllowedInSafeMode = true, .fNeedsWallet = true},
    {.strName = "setaccount", .pfnHandler = &setaccount, .fAllowedInSafeMode = true, .fNeedsWallet = true},
    {.strName = "getaccount", .pfnHandler = &getaccount, .fNeedsWallet = true},
    {.strName = "getaddressesbyaccount", .pfnHandler = &getaddressesbyaccount,
     .fAllowedInSafeMode = true, .fNeedsWallet = true},
    {.strName = "listaddressgroupings", .pfnHandler = &listaddressgroupings, .fNeedsWallet = true},
    {.strName = "validateaddress", .pfnHandler = &validateaddress, .fAllowedInSafeMode = true},
    {.strName = "addmultisigaddress", .pfnHandler = &addmultisigaddress, .fNeedsWallet = true},
    {.strName = "createmultisig", .pfnHandler = &createmultisig, .fAllowedInSafeMode = true, .fRunsUnlocked = true},
    {.strName = "walletpassphrase", .pfnHandler = &walletpassphrase, .fAllowedInSafeMode = true, .fNeedsWallet = true},
    {.strName = "walletpassphrasechange", .pfnHandler = &walletpassphrasechange, .fNeedsWallet = true},
    {.strName = "walletlock", .pfnHandler = &walletlock, .fAllowedInSafeMode = true, .fNeedsWallet = true},
    {.strName = "encryptwallet", .pfnHandler = &encryptwallet, .fNeedsWallet = true},
    {.strName = "keypoolrefill", .pfnHandler = &keypoolrefill, .fAllowedInSafeMode = true, .fNeedsWallet = true},
    {.strName = "backupwallet", .pfnHandler = &backupwallet, .fAllowedInSafeMode = true, .fNeedsWallet = true},
    {.strName = "signmessage", .pfnHandler = &signmessage, .fNeedsWallet = true},
    {.strName = "verifymessage", .pfnHandler = &verifymessage},
    {.strName = "lockunspent", .pfnHandler = &lockunspent, .fNeedsWallet = true},
    {.strName = "listlockunspent", .pfnHandler = &listlockunspent, .fNeedsWallet = true},
};

} // namespace

// The span refers to the static table, so it stays valid for the life of the program and nothing
// is copied.
std::span<const CRPCMethod> WalletRPCCommands() { return kWalletCommands; }
