/*
 * Decodes, builds, signs, submits and describes raw transactions for RPC callers, and lists the
 * wallet's spendable outputs. Hex parameters pass through shared readers that check them before
 * the bytes are deserialized; results go back as hex or as JSON built by the Describe functions.
 * Signing first gathers the scripts of the spent outputs in a CRawTxPrevouts, from chain, pool and
 * caller, then signs, merges and verifies input by input. That gathering must come first, because
 * later lookups no longer reach the chain or the pool. Sending hands a transaction to the memory
 * pool and broadcasts it only once accepted.
 */
#include "rpcrawtransaction.h"
#include "rpcwallet.h"

#include "base58.h"
#include "chain.h"
#include "clientversion.h"
#include "interpreter.h"
#include "net.h"
#include "sarvexrpc.h"
#include "serialize.h"
#include "sign.h"
#include "strencodings.h"
#include "txdb.h"
#include "txmempool.h"
#include "txrelay.h"
#include "validationstate.h"
#include "verifydb.h"
#include "wallet.h"
#include "walletinterface.h"

#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

// Adds its members to an object the caller has already made. "asm" and "hex" are pushed before the
// script is classified, so they are there for scripts of any kind.
void DescribeScriptPubKey(const CScript& script, JSONValue& out)
{
    out.push_back("asm", script.ToAsmString());
    out.push_back("hex", BytesToHex(script.begin(), script.end()));
    TxOutType type = OUT_NONSTANDARD;
    std::vector<TxDestination> vDestinations;
    int nRequired = 0;
    // When no destinations can be extracted, "reqSigs" and "addresses" are left out altogether;
    // readers of the JSON must not count on them.
    if (!GetScriptDestinations(script, type, vDestinations, nRequired)) {
        out.push_back("type", TxOutTypeName(OUT_NONSTANDARD));
        return;
    }
    out.push_back("reqSigs", nRequired);
    out.push_back("type", TxOutTypeName(type));
    JSONArray addresses;
    for (const TxDestination& destination : vDestinations)
        addresses.emplace_back(AddressText(destination));
    out.push_back("addresses", std::move(addresses));
}

// Uses the same stream type and protocol version as the decoders below, so text made here can be
// read back by them.
std::string EncodeRawTransaction(const CTransaction& tx)
{
    CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    stream << tx;
    return BytesToHex(stream.begin(), stream.end());
}

// Turns a deserialization exception into false. After a failure tx may be partly filled and must
// not be used.
bool DecodeRawTransaction(const std::vector<unsigned char>& bytes, CTransaction& tx)
{
    CDataStream stream(bytes, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    try {
        stream >> tx;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Reads transactions laid end to end, as when several signers' copies are joined into one hex
// string. After a failure vVariants still holds those read before the bad one, so the return value
// must be checked first.
bool DecodeRawTransactionVariants(const std::vector<unsigned char>& bytes, std::vector<CTransaction>& vVariants)
{
    CDataStream stream(bytes, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    vVariants.clear();
    try {
        // Runs until the bytes are used up, so a last transaction that is cut short makes the
        // whole call fail.
        while (!stream.empty()) {
            CTransaction tx;
            stream >> tx;
            vVariants.push_back(std::move(tx));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The name must match one of the six exactly, including case and the order around "|". On no match
// nHashType keeps the value it came with.
bool SigHashTypeFromName(const std::string& name, int& nHashType)
{
    static const std::pair<const char*, int> HASH_TYPES[] = {
        {"ALL", HASHTYPE_ALL},
        {"ALL|ANYONECANPAY", HASHTYPE_ALL | HASHTYPE_ANYONECANPAY},
        {"NONE", HASHTYPE_NONE},
        {"NONE|ANYONECANPAY", HASHTYPE_NONE | HASHTYPE_ANYONECANPAY},
        {"SINGLE", HASHTYPE_SINGLE},
        {"SINGLE|ANYONECANPAY", HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY},
    };
    for (const auto& [pszName, nType] : HASH_TYPES) {
        if (name == pszName) {
            nHashType = nType;
            return true;
        }
    }
    return false;
}

// Copies the coins that tx spends into the private view, so that signing can later look them up
// without holding cs_main or the pool's lock.
void CRawTxPrevouts::LoadFromChainAndPool(const CTransaction& tx)
{
    // Both locks are held while the view reads through to the shared coins and the pool. Code that
    // needs both must take them in this same order, or two threads could deadlock.
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(mempool.cs);
    CCoinsViewMemPool viewChainAndPool(pCoinsCache != nullptr ? static_cast<CCoinsView*>(pCoinsCache) : &emptyBase,
                                       mempool);
    // The lookups below are made for their side effect: a coin found through this backing is kept
    // in the view itself.
    view.SetBacking(&viewChainAndPool);
    for (const CTxIn& txin : tx.vin)
        (void)view.HasCoins(txin.prevout.hash); // a miss is no error
    // The backing set above is a local that dies on return, so the view has to be detached from
    // it. From here on the view answers from what it has kept.
    view.SetBacking(&emptyBase);
}

// Records a script supplied by the caller unless it contradicts one already known. On a conflict
// it returns false, puts the known script in knownScript for the error text, and changes nothing.
bool CRawTxPrevouts::AddGivenOutput(const COutPoint& prevout, const CScript& script, CScript& knownScript)
{
    // FindScript also sees earlier given outputs. Describing an outpoint twice with the same
    // script is therefore accepted, and with two different scripts refused.
    const CScript* pKnown = FindScript(prevout);
    if (pKnown != nullptr && *pKnown != script) {
        knownScript = *pKnown;
        return false;
    }
    mapGiven[prevout] = script;
    return true;
}

// Looks at the given outputs first, then at the loaded coins. The pointer refers into this
// object's own storage, so it must not outlive the object; null means the script is not known.
const CScript* CRawTxPrevouts::FindScript(const COutPoint& prevout)
{
    const auto it = mapGiven.find(prevout);
    if (it != mapGiven.end())
        return &it->second;
    if (!view.HasCoins(prevout.hash))
        return nullptr;
    const CCoins& coins = view.GetCoins(prevout.hash);
    // Availability is checked before vout is indexed. An output that is not available counts as
    // unknown, which lets a caller supply its script.
    return coins.IsAvailable(prevout.n) ? &coins.vout[prevout.n].scriptPubKey : nullptr;
}

// Signs what the key store can, then merges in the signatures of the variants. The result is true
// only if every input has a known previous script and passes verification; an input that fails
// does not stop the others from being handled.
bool SignRawTransactionInputs(const CKeyStore& keystore, CRawTxPrevouts& prevouts, CTransaction& merged,
                              const std::vector<CTransaction>& vVariants, int nHashType)
{
    // The ANYONECANPAY bit is masked off first, so SINGLE and SINGLE|ANYONECANPAY both count.
    const bool fHashSingle = (nHashType & ~HASHTYPE_ANYONECANPAY) == HASHTYPE_SINGLE;
    bool fComplete = true;
    for (unsigned int i = 0; i < merged.vin.size(); i++) {
        const CScript* pPrevScript = prevouts.FindScript(merged.vin[i].prevout);
        if (pPrevScript == nullptr) {
            // This input keeps the scriptSig it had in merged, since it can be neither signed nor
            // verified without the script it spends.
            fComplete = false;
            continue;
        }
        // A copy, so the steps below do not depend on the pointer into prevouts staying valid.
        const CScript prevScript = *pPrevScript;
        // Nothing is lost by clearing: merged began as a copy of the first variant, whose
        // signature is merged back in below.
        merged.vin[i].scriptSig.clear();
        // SINGLE ties input i to output i. With three inputs and two outputs, input 2 has no
        // partner, so no new signature is made for it and it can only take one from a variant.
        if (!fHashSingle || i < merged.vout.size())
            (void)SignSignature(keystore, prevScript, merged, i, nHashType); // partial signing is fine
        CScript scriptSig = merged.vin[i].scriptSig;
        // The result of each merge feeds the next, so signatures from several copies add up.
        // Variants may have fewer inputs than merged, hence the bound check.
        for (const CTransaction& variant : vVariants) {
            if (i < variant.vin.size())
                scriptSig = MergeScriptSigs(prevScript, merged, i, scriptSig, variant.vin[i].scriptSig);
        }
        merged.vin[i].scriptSig = scriptSig;
        // Completeness is judged on the final merged script and not on whether signing worked, so
        // an input signed wholly by others counts as well.
        if (!VerifyScript(scriptSig, prevScript, merged, i, SCRIPT_P2SH | SCRIPT_STRICT_ENCODING, 0))
            fComplete = false;
    }
    return fComplete;
}

// ---------------------------------------------------------------------------
// JSON forms

namespace {

// A coinbase input spends no earlier output, so its script bytes are shown as plain hex in place
// of txid, vout and scriptSig. "sequence" is given for both kinds.
JSONValue DescribeInput(const CTxIn& txin, bool fCoinbase)
{
    JSONValue in(JSONObject{});
    if (fCoinbase) {
        in.push_back("coinbase", BytesToHex(txin.scriptSig));
    } else {
        in.push_back("txid", txin.prevout.hash.ToHex());
        in.push_back("vout", txin.prevout.n);
        JSONValue scriptSig(JSONObject{});
        scriptSig.push_back("asm", txin.scriptSig.ToAsmString());
        scriptSig.push_back("hex", BytesToHex(txin.scriptSig));
        in.push_back("scriptSig", std::move(scriptSig));
    }
    in.push_back("sequence", txin.nSequence);
    return in;
}

// The index is passed in because it comes from the output's place in the transaction. Clients need
// it to refer to the output as "vout".
JSONValue DescribeOutput(const CTxOut& txout, uint32_t n)
{
    JSONValue out(JSONObject{});
    out.push_back("value", AmountToJSON(txout.nValue));
    out.push_back("n", n);
    JSONValue scriptPubKey(JSONObject{});
    DescribeScriptPubKey(txout.scriptPubKey, scriptPubKey);
    out.push_back("scriptPubKey", std::move(scriptPubKey));
    return out;
}

// Reads mapBlockIndex and nBestHeight, so it relies on the cs_main check made by
// DescribeTransaction.
void DescribeBlockOf(const uint256& hashBlock, JSONValue& out)
{
    out.push_back("blockhash", hashBlock.ToHex());
    const auto it = mapBlockIndex.find(hashBlock);
    // For a block missing from the index, "blockhash" is all the reply says about it.
    if (it == mapBlockIndex.end() || it->second == nullptr)
        return;
    const CBlockIndex* pindex = it->second;
    // A block off the main chain confirms nothing: it reports 0, and the times are left out.
    if (!pindex->IsOnMainChain()) {
        out.push_back("confirmations", 0);
        return;
    }
    // The block itself counts as one confirmation. With the best height at 100, a block at height
    // 98 gives 3 and the tip gives 1.
    out.push_back("confirmations", nBestHeight - pindex->nHeight + 1);
    out.push_back("time", pindex->nTime);
    out.push_back("blocktime", pindex->nTime);
}

} // namespace

// Adds to an object that may already have members, such as the "hex" pushed by getrawtransaction.
// The caller must hold cs_main even when there is no block to describe, since the assertion comes
// first.
void DescribeTransaction(const CTransaction& tx, const uint256& hashBlock, JSONValue& out)
{
    AssertLockHeld(cs_main);
    out.push_back("txid", tx.GetHash().ToHex());
    out.push_back("version", tx.nVersion);
    out.push_back("locktime", tx.nLockTime);
    const bool fCoinbase = tx.IsCoinbaseTx();
    JSONValue vin(JSONArray{});
    for (const CTxIn& txin : tx.vin)
        vin.push_back(DescribeInput(txin, fCoinbase));
    out.push_back("vin", std::move(vin));
    JSONValue vout(JSONArray{});
    for (uint32_t n = 0; n < tx.vout.size(); n++)
        vout.push_back(DescribeOutput(tx.vout[n], n));
    out.push_back("vout", std::move(vout));
    // A zero hash stands for "in no known block", and the block members are then left out.
    if (hashBlock != 0)
        DescribeBlockOf(hashBlock, out);
}

// ---------------------------------------------------------------------------
// Parameter readers

namespace {

// Objects can hold repeated keys; the first one wins. The pointer refers into the object and is
// null when the key is absent.
const JSONValue* FirstMember(const JSONObject& object, const std::string& key)
{
    for (const JSONMember& member : object) {
        if (member.name == key)
            return &member.value;
    }
    return nullptr;
}

// The hex text of a string value; -8 for anything else.
const std::string& CheckedHexText(const JSONValue* pValue, const std::string& name)
{
    // Static because the function returns a reference: a local string would be gone by the time
    // the caller read it.
    static const std::string strNoText;
    // A missing member and a value of another type are both replaced by the empty text, so they
    // meet the same hex check and error message as a malformed string.
    const std::string& text = pValue != nullptr && pValue->type() == JSON_STR ? pValue->getStr() : strNoText;
    if (!IsHexString(text))
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, name + " must be hexadecimal string (not '" + text + "')");
    return text;
}

uint256 HashOfHex(const std::string& text)
{
    uint256 hash;
    hash.FromHex(text);
    return hash;
}

} // namespace

// For a positional parameter. The caller supplies the name that appears in the error text.
uint256 HashFromParam(const JSONValue& value, const std::string& name)
{
    return HashOfHex(CheckedHexText(&value, name));
}

// For a member of an object, where the key doubles as the name in the error text.
uint256 HashFromParam(const JSONObject& object, const std::string& key)
{
    return HashOfHex(CheckedHexText(FirstMember(object, key), key));
}

// Decodes only after the hex check has passed, so HexToBytes isn't handed text that failed it. No
// length is enforced here.
std::vector<unsigned char> BytesFromParam(const JSONValue& value, const std::string& name)
{
    return HexToBytes(CheckedHexText(&value, name));
}

std::vector<unsigned char> BytesFromParam(const JSONObject& object, const std::string& key)
{
    return HexToBytes(CheckedHexText(FirstMember(object, key), key));
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// 4294967295, the largest value of the 32-bit output index. It is kept in 64 bits so that parsed
// numbers can be compared with it before they are narrowed.
constexpr int64_t MAX_OUTPUT_INDEX = 0xFFFFFFFF;

// Separates two errors: text that is not hex is refused by BytesFromParam under the given name,
// while hex that is no transaction gives the decode error.
CTransaction DecodeOneOrThrow(const JSONValue& value, const std::string& name)
{
    CTransaction tx;
    if (!DecodeRawTransaction(BytesFromParam(value, name), tx))
        throw MakeRPCError(RPCFAULT_DECODE, "TX decode failed");
    return tx;
}

// Takes the bytes as the script itself, by passing the start and end of the range.
CScript ScriptOf(const std::vector<unsigned char>& bytes) { return CScript(bytes.data(), bytes.data() + bytes.size()); }

} // namespace

// Answers with the hex string alone or, when verbose, with an object holding that hex and the
// decoded fields.
JSONValue getrawtransaction(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 2)
        throw std::runtime_error("getrawtransaction <txid> [verbose=0]\n"
                                 "If verbose=0, returns a string that is\n"
                                 "serialized, hex-encoded data for <txid>.\n"
                                 "If verbose is non-zero, returns an Object\n"
                                 "with information about <txid>.");
    const uint256 txid = HashFromParam(params[0], "parameter 1");
    // Verbose is a number, not a boolean; anything except 0 turns it on.
    const bool fVerbose = params.size() > 1 && params[1].getInt64() != 0;

    CTransaction tx;
    uint256 hashBlock;
    if (!GetTransaction(txid, tx, hashBlock, true))
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "No information available about transaction");
    std::string strHex = EncodeRawTransaction(tx);
    if (!fVerbose)
        return JSONValue(std::move(strHex));
    JSONValue result(JSONObject{});
    result.push_back("hex", std::move(strHex));
    // Taken for DescribeTransaction, which asserts it and reads the block index. The hex-only
    // answer has returned before this.
    SCOPED_LOCK(cs_main);
    DescribeTransaction(tx, hashBlock, result);
    return result;
}

// Works from the supplied bytes alone; the transaction need not be known to the node or valid.
JSONValue decoderawtransaction(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("decoderawtransaction <hex string>\n"
                                 "Return a JSON object representing the serialized, hex-encoded transaction.");
    const CTransaction tx = DecodeOneOrThrow(params[0], "argument");
    JSONValue result(JSONObject{});
    // The empty hash says there is no block, so no confirmations or times are reported. This
    // function takes no lock itself, so cs_main must already be held by whoever calls it.
    DescribeTransaction(tx, uint256(), result);
    return result;
}

namespace {

// Appends inputs in the order given, with no scriptSig yet. Whether the outputs they name exist is
// not looked up.
void AddCreatedInputs(const JSONArray& inputs, CTransaction& tx)
{
    for (const JSONValue& input : inputs) {
        const JSONObject& object = input.getObj();
        const uint256 txid = HashFromParam(object, "txid");
        const JSONValue* pVout = FirstMember(object, "vout");
        // A vout of the wrong type gets the same message as a missing one.
        if (pVout == nullptr || pVout->type() != JSON_INT)
            throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, missing vout key");
        const int64_t nOutput = pVout->getInt64();
        // Zero passes, as it is the index of the first output. Both range checks must come before
        // the cast below, where 4294967296 would turn into 0.
        if (nOutput < 0)
            throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, vout must be positive");
        if (nOutput > MAX_OUTPUT_INDEX)
            throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, vout out of range");
        tx.vin.emplace_back(COutPoint(txid, static_cast<uint32_t>(nOutput)));
    }
}

// Appends outputs in the order of the object's members, one to each address.
void AddCreatedOutputs(const JSONObject& amounts, CTransaction& tx)
{
    std::set<CSarvexAddress> setAddresses;
    for (const JSONMember& member : amounts) {
        const CSarvexAddress address(member.name);
        if (!address.IsWellFormed())
            throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid Tovaline address: " + member.name);
        // The parsed address is compared, not the member's text. This catches a repeated key,
        // which the JSON object itself would keep.
        if (!setAddresses.insert(address).second)
            throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, duplicated address: " + member.name);
        const int64_t nAmount = AmountFromJSON(member.value);
        CScript scriptPubKey;
        scriptPubKey.PayTo(address.GetDestination());
        tx.vout.emplace_back(nAmount, std::move(scriptPubKey));
    }
}

} // namespace

// Builds the transaction purely from its parameters. The types are checked first, so both helpers
// can unpack the array and the object directly.
JSONValue createrawtransaction(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 2)
        throw std::runtime_error("createrawtransaction [{\"txid\":txid,\"vout\":n},...] {address:amount,...}\n"
                                 "Create a transaction spending given inputs\n"
                                 "(array of objects containing transaction id and output number),\n"
                                 "sending to given address(es).\n"
                                 "Returns hex-encoded raw transaction.\n"
                                 "Note that the transaction's inputs are not signed, and\n"
                                 "it is not stored in the wallet or transmitted to the network.");
    CheckParamTypes(params, {JSON_ARRAY, JSON_OBJ});
    CTransaction tx;
    AddCreatedInputs(params[0].getArray(), tx);
    AddCreatedOutputs(params[1].getObj(), tx);
    return JSONValue(EncodeRawTransaction(tx));
}

namespace {

// Kept as a string so that signrawtransaction can append the passphrase note when it throws the
// usage text.
const std::string SIGNRAWTRANSACTION_USAGE =
    "signrawtransaction <hex string> "
    "[{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex,\"redeemScript\":hex},...] [<privatekey1>,...] "
    "[sighashtype=\"ALL\"]\n"
    "Sign inputs for raw transaction (serialized, hex-encoded).\n"
    "Second optional argument (may be null) is an array of previous transaction outputs that\n"
    "this transaction depends on but may not yet be in the block chain.\n"
    "Third optional argument (may be null) is an array of base58-encoded private\n"
    "keys that, if given, will be the only keys used to sign the transaction.\n"
    "Fourth optional argument is a string that is one of six values; ALL, NONE, SINGLE or\n"
    "ALL|ANYONECANPAY, NONE|ANYONECANPAY, SINGLE|ANYONECANPAY.\n"
    "Returns json object with keys:\n"
    "  hex : raw transaction with signature(s) (hex-encoded string)\n"
    "  complete : 1 if transaction has a complete set of signature (0 if not)";

// Stops at the first key it can't use and fails the whole call. Text that doesn't parse, an
// invalid key and one the store refuses all give the same error.
void AddGivenKeys(const JSONArray& keys, CBasicKeyStore& keystore)
{
    for (const JSONValue& value : keys) {
        CSarvexSecret secret;
        if (!secret.ParseString(value.getStr()) || !secret.IsWellFormed())
            throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid private key");
        const CKey key = secret.ToKey();
        if (!key.IsValid() || !keystore.AddKey(key))
            throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid private key");
    }
}

// One described previous output: its outpoint and script recorded beside
// the private view and, with given keys, the redeem script of a script-hash
// output added to the temporary store.
void AddGivenPrevout(const JSONValue& value, bool fGivenKeys, CRawTxPrevouts& prevouts, CBasicKeyStore& keystore)
{
    if (value.type() != JSON_OBJ)
        throw MakeRPCError(RPCFAULT_DECODE, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
    // Kept as a variable because the redeem script is demanded later through the same map with one
    // more entry.
    std::map<std::string, JSONType> mapFields = {
        {"txid", JSON_STR}, {"vout", JSON_INT}, {"scriptPubKey", JSON_STR}};
    CheckObjectFieldTypes(value, mapFields);
    const JSONObject& object = value.getObj();
    const uint256 txid = HashFromParam(object, "txid");
    // The field check above is what lets this pointer be used without a null test.
    const int64_t nOutput = FirstMember(object, "vout")->getInt64();
    if (nOutput < 0)
        throw MakeRPCError(RPCFAULT_DECODE, "vout must be positive");
    if (nOutput > MAX_OUTPUT_INDEX)
        throw MakeRPCError(RPCFAULT_DECODE, "vout out of range");
    const CScript scriptPubKey = ScriptOf(BytesFromParam(object, "scriptPubKey"));

    CScript knownScript;
    // A script that contradicts the chain, the pool or an earlier entry is refused, and the error
    // shows both scripts. Signing against the wrong script would give a signature that fails for
    // the real output.
    if (!prevouts.AddGivenOutput(COutPoint(txid, static_cast<uint32_t>(nOutput)), scriptPubKey, knownScript))
        throw MakeRPCError(RPCFAULT_DECODE, "Previous output scriptPubKey mismatch:\n" + knownScript.ToAsmString() +
                                                "\nvs:\n" + scriptPubKey.ToAsmString());
    // The redeem script is required only when the caller gives keys, because the temporary store
    // starts empty. Otherwise a "redeemScript" member is not read.
    if (fGivenKeys && scriptPubKey.IsScriptHashOutput()) {
        mapFields["redeemScript"] = JSON_STR;
        CheckObjectFieldTypes(value, mapFields);
        (void)keystore.AddRedeemScript(ScriptOf(BytesFromParam(object, "redeemScript"))); // never fails
    }
}

// An absent or null parameter means ALL; a name that is not recognised is an error and does not
// fall back to the default.
int HashTypeFromParams(const JSONArray& params)
{
    int nHashType = HASHTYPE_ALL;
    if (params.size() > 3 && !params[3].isNull() && !SigHashTypeFromName(params[3].getStr(), nHashType))
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid sighash param");
    return nHashType;
}

} // namespace

// Combines signatures from several copies of one transaction and adds those the chosen keys can
// make. A partly signed result is no error: the hex is still returned, with "complete" false, and
// can be passed on to the next signer.
JSONValue signrawtransaction(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 4)
        throw std::runtime_error(SIGNRAWTRANSACTION_USAGE + PassphraseHelpSuffix());
    CheckParamTypes(params, {JSON_STR, JSON_ARRAY, JSON_ARRAY, JSON_STR}, true);

    std::vector<CTransaction> vVariants;
    if (!DecodeRawTransactionVariants(BytesFromParam(params[0], "argument 1"), vVariants))
        throw MakeRPCError(RPCFAULT_DECODE, "TX decode failed");
    // The first copy fixes the inputs and outputs of the result. Later copies contribute nothing
    // but their scriptSigs.
    CTransaction merged = vVariants.front();
    CRawTxPrevouts prevouts;
    // Must run before the given outputs are added, so that they can be checked against what the
    // chain and pool already say.
    prevouts.LoadFromChainAndPool(merged);

    // Given keys, even none, are the only keys used; otherwise the wallet's,
    // and without a wallet the variants are only merged.
    const bool fGivenKeys = params.size() > 2 && !params[2].isNull();
    // Holds given keys and redeem scripts for this call alone; nothing is written to the wallet.
    CBasicKeyStore keystore;
    const CKeyStore* pSigningStore = &keystore;
    if (fGivenKeys) {
        AddGivenKeys(params[2].getArray(), keystore);
    } else if (pwalletMain != nullptr) {
        // The unlocked wallet is demanded only on this path. A caller who supplies keys does not
        // need it.
        RequireUnlockedWallet();
        pSigningStore = pwalletMain;
    }
    // Comes after the key choice because fGivenKeys decides whether an entry must carry a redeem
    // script.
    if (params.size() > 1 && !params[1].isNull()) {
        for (const JSONValue& prevout : params[1].getArray())
            AddGivenPrevout(prevout, fGivenKeys, prevouts, keystore);
    }
    const int nHashType = HashTypeFromParams(params);

    const bool fComplete = SignRawTransactionInputs(*pSigningStore, prevouts, merged, vVariants, nHashType);
    JSONValue result(JSONObject{});
    result.push_back("hex", EncodeRawTransaction(merged));
    result.push_back("complete", fComplete);
    return result;
}

// Returns the transaction id on success. A refused transaction is not broadcast.
JSONValue sendrawtransaction(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("sendrawtransaction <hex string>\n"
                                 "Submits raw transaction (serialized, hex-encoded) to local node and network.");
    const CTransaction tx = DecodeOneOrThrow(params[0], "parameter");
    const uint256 txid = tx.GetHash();
    {
        // Held over both the check and the acceptance, so the chain can't change between them. The
        // block ends before the broadcast, which runs without this hold of the lock.
        SCOPED_LOCK(cs_main);
        // Gives a clearer error than a plain rejection when the chain already has unspent coins
        // under this id.
        if (pCoinsCache->HasUnspentCoins(txid))
            throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "transaction already in block chain");
        // Acceptance also hands the transaction to the wallets.
        CValidationState state;
        if (!AcceptToMemoryPool(tx, state, true, false, nullptr))
            throw MakeRPCError(RPCFAULT_DECODE, "TX rejected");
    }
    BroadcastTransaction(tx, txid);
    return JSONValue(txid.ToHex());
}

// ---------------------------------------------------------------------------
// Unspent-output listing

namespace {

// The destinations of listunspent's filter (on one network an address and
// its destination name each other); errors before any output is looked at.
std::set<TxDestination> AddressFilterOfParam(const JSONValue& value)
{
    // The set serves twice: insert() exposes repeated addresses here, and listunspent later looks
    // up each output's destination in it.
    std::set<TxDestination> setFilter;
    for (const JSONValue& element : value.getArray()) {
        const std::string& strText = element.getStr();
        const CSarvexAddress address(strText);
        if (!address.IsWellFormed())
            throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid Tovaline address: " + strText);
        if (!setFilter.insert(address.GetDestination()).second)
            throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, duplicated address: " + strText);
    }
    return setFilter;
}

// Address texts of one listing: an address is built in locked memory, and
// a wallet pays few addresses many times.
class CAddressTexts
{
public:
    // Builds a text on the first request and returns the stored one afterwards. References into a
    // std::map survive later insertions, so an earlier result stays good while this object lives.
    const std::string& Of(const TxDestination& dest)
    {
        auto it = mapTexts.find(dest);
        if (it == mapTexts.end())
            it = mapTexts.emplace(dest, AddressText(dest)).first;
        return it->second;
    }

private:
    std::map<TxDestination, std::string> mapTexts;
};

// dest is the output's destination when fHasDest.
JSONValue DescribeSpendableOutput(const CWallet& wallet, const CSpendableOutput& output, const uint256& txid,
                                  bool fHasDest, const TxDestination& dest, CAddressTexts& texts)
{
    // The reference points into the wallet's transaction record, so that record must stay in place
    // while the entry is built.
    const CTxOut& txout = output.pWalletTx->vout[output.nOutIndex];
    JSONValue entry(JSONObject{});
    entry.push_back("txid", txid.ToHex());
    entry.push_back("vout", output.nOutIndex);
    if (fHasDest) {
        entry.push_back("address", texts.Of(dest));
        // "account" appears only for addresses in the address book; find() is used so that a
        // lookup doesn't add an entry.
        const auto it = wallet.mapAddressBook.find(dest);
        if (it != wallet.mapAddressBook.end())
            entry.push_back("account", it->second);
    }
    entry.push_back("scriptPubKey", BytesToHex(txout.scriptPubKey.begin(), txout.scriptPubKey.end()));
    if (txout.scriptPubKey.IsScriptHashOutput()) {
        // Yields null unless dest holds a script hash. The redeem script is shown only if the
        // wallet knows it, and its absence is not an error.
        const CScriptID* pScriptId = std::get_if<CScriptID>(&dest);
        CScript redeemScript;
        if (pScriptId != nullptr && wallet.LookupRedeemScript(*pScriptId, redeemScript))
            entry.push_back("redeemScript", BytesToHex(redeemScript.begin(), redeemScript.end()));
    }
    entry.push_back("amount", AmountToJSON(txout.nValue));
    entry.push_back("confirmations", output.nConfirmations);
    return entry;
}

} // namespace

// Filters the wallet's outputs by depth first and by address second, so scripts of outputs at the
// wrong depth are never parsed.
JSONValue listunspent(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 3)
        throw std::runtime_error(
            "listunspent [minconf=1] [maxconf=9999999]  [\"address\",...]\n"
            "Returns array of unspent transaction outputs\n"
            "with between minconf and maxconf (inclusive) confirmations.\n"
            "Optionally filtered to only include txouts paid to specified addresses.\n"
            "Results are an array of Objects, each of which has:\n"
            "{txid, vout, scriptPubKey, amount, confirmations}");
    CheckParamTypes(params, {JSON_INT, JSON_INT, JSON_ARRAY});
    // Read wide: a bound outside int still compares as the caller meant it.
    const int64_t nMinDepth = params.size() > 0 ? params[0].getInt64() : 1;
    // Both bounds are inclusive. A minimum above the maximum is not an error; it gives an empty
    // array.
    const int64_t nMaxDepth = params.size() > 1 ? params[1].getInt64() : 9999999;
    const std::set<TxDestination> setFilter =
        params.size() > 2 ? AddressFilterOfParam(params[2]) : std::set<TxDestination>();

    std::vector<CSpendableOutput> vOutputs;
    // pwalletMain is used without a null test, relying on the fNeedsWallet flag in this command's
    // row below.
    pwalletMain->ListSpendableOutputs(vOutputs, false, nullptr);
    JSONValue result(JSONArray{});
    CAddressTexts texts;
    const CWalletTx* pLastTx = nullptr;
    uint256 txid; // of pLastTx; a record's outputs come together
    for (const CSpendableOutput& output : vOutputs) {
        if (output.nConfirmations < nMinDepth || output.nConfirmations > nMaxDepth)
            continue;
        TxDestination dest;
        const bool fHasDest = GetScriptDestination(output.pWalletTx->vout[output.nOutIndex].scriptPubKey, dest);
        // An empty filter lets all outputs through, so passing [] is the same as leaving the
        // parameter out. With a filter set, an output without a single destination is dropped.
        if (!setFilter.empty() && !(fHasDest && setFilter.count(dest) != 0))
            continue;
        // The id is hashed again only when the record changes: three outputs of one transaction in
        // a row cost one hash.
        if (output.pWalletTx != pLastTx) {
            pLastTx = output.pWalletTx;
            txid = pLastTx->GetHash();
        }
        result.push_back(DescribeSpendableOutput(*pwalletMain, output, txid, fHasDest, dest, texts));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

// signrawtransaction has no fNeedsWallet flag because it also works with given keys or by merging
// alone. A flag that is not named in a row keeps its default from CRPCMethod.
const CRPCMethod kRawTransactionCommands[] = {
    {.strName = "getrawtransaction", .pfnHandler = &getrawtransaction},
    {.strName = "createrawtransaction", .pfnHandler = &createrawtransaction},
    {.strName = "decoderawtransaction", .pfnHandler = &decoderawtransaction},
    {.strName = "signrawtransaction", .pfnHandler = &signrawtransaction},
    {.strName = "sendrawtransaction", .pfnHandler = &sendrawtransaction},
    {.strName = "listunspent", .pfnHandler = &listunspent, .fNeedsWallet = true},
};

} // namespace

// Returns a view of the static table, not a copy, so callers may keep it.
std::span<const CRPCMethod> RawTransactionRPCCommands() { return kRawTransactionCommands; }
