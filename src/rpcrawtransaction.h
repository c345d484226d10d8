// Raw transactions: transactions handled as hexadecimal text of their
// network form, outside the wallet. The pieces here decode and encode that
// text, show scripts and transactions as JSON, read hash and hex parameters,
// sign the inputs of a transaction that a caller built by hand, merging the
// signatures of copies that other parties signed, and serve the RPC commands
// that look up, decode, create, sign and send such transactions.
//
//   std::vector<CTransaction> vVariants;
//   if (!DecodeRawTransactionVariants(bytes, vVariants)) ...  // "TX decode failed"
//   CTransaction merged = vVariants[0];
//   CRawTxPrevouts prevouts;
//   prevouts.LoadFromChainAndPool(merged);                   // cs_main held
//   bool fComplete = SignRawTransactionInputs(keystore, prevouts, merged, vVariants, HASHTYPE_ALL);
//
// Thread safety: the functions keep no state; a CRawTxPrevouts belongs to one
// call on one thread.
#ifndef TOVALINE_RPCRAWTRANSACTION_H
#define TOVALINE_RPCRAWTRANSACTION_H

#include "coins.h"
#include "json.h"
#include "keystore.h"
#include "script.h"
#include "transaction.h"
#include "uint256.h"

#include <map>
#include <string>
#include <vector>

// Appends to the object out "asm", "hex" and then, for a script of a known
// template, "reqSigs", "type" and "addresses" (one address per destination,
// in script order), else "type": "nonstandard". REQUIRES: out is an object.
void DescribeScriptPubKey(const CScript& script, JSONValue& out);

// Lower-case hex of tx's network form.
[[nodiscard]] std::string EncodeRawTransaction(const CTransaction& tx);

// Reads one transaction from the front of bytes; bytes after it are ignored.
// False when bytes do not begin with a whole transaction.
[[nodiscard]] bool DecodeRawTransaction(const std::vector<unsigned char>& bytes, CTransaction& tx);

// Reads transactions one after the other until bytes are used up. False when
// bytes are not a run of whole transactions (trailing bytes included).
[[nodiscard]] bool DecodeRawTransactionVariants(const std::vector<unsigned char>& bytes,
                                                std::vector<CTransaction>& vVariants);

// The hash type of name ("ALL", "NONE", "SINGLE", each also with
// "|ANYONECANPAY"), matched exactly; false for any other text.
[[nodiscard]] bool SigHashTypeFromName(const std::string& name, int& nHashType);

// The outputs that one signing call knows to be spent by its transaction: a
// private coin view filled once from the chain tip and the memory pool, and
// the previous outputs the caller described, kept by outpoint beside it (a
// described output index can be any 32-bit value, so it is never made a
// position in a coins record).
class CRawTxPrevouts
{
public:
    CRawTxPrevouts() : view(&emptyBase) {}
    CRawTxPrevouts(const CRawTxPrevouts&) = delete;
    CRawTxPrevouts& operator=(const CRawTxPrevouts&) = delete;

    // Caches the coins of every input's previous transaction as the tip
    // cache (pCoinsCache, when set) and the memory pool hold them, under
    // cs_main and "mempool.cs", then cuts the view from both: later
    // lookups see only what was cached here.
    void LoadFromChainAndPool(const CTransaction& tx);

    // Records script as the output prevout. False, recording nothing, when
    // FindScript knows that output with another script, which is then
    // copied into knownScript.
    [[nodiscard]] bool AddGivenOutput(const COutPoint& prevout, const CScript& script, CScript& knownScript);

    // The script of the output prevout: the described one, else an unspent
    // output of the private view; null when neither knows it.
    [[nodiscard]] const CScript* FindScript(const COutPoint& prevout);

private:
    CCoinsView emptyBase; // declared before view, which points at it
    CCoinsViewCache view;
    std::map<COutPoint, CScript> mapGiven;
};

// Signs and merges every input of merged, which starts as a copy of the first
// variant. An input whose spent output prevouts does not know is left as it
// is. Otherwise its script is rebuilt: what keystore can sign (with nHashType;
// for a single hash type not for inputs without an output of their own),
// merged with each variant's script at that input (a variant without that
// input is skipped), then verified. True when every input verified.
[[nodiscard]] bool SignRawTransactionInputs(const CKeyStore& keystore, CRawTxPrevouts& prevouts,
                                            CTransaction& merged, const std::vector<CTransaction>& vVariants,
                                            int nHashType);

// ---------------------------------------------------------------------------
// JSON forms

// Appends to the object out "txid", "version", "locktime", "vin", "vout" and,
// when hashBlock is not zero, "blockhash" and, for a block in the index,
// "confirmations" (0 off the main chain), then on the main chain "time" and
// "blocktime". REQUIRES: out is an object; cs_main held.
void DescribeTransaction(const CTransaction& tx, const uint256& hashBlock, JSONValue& out);

// ---------------------------------------------------------------------------
// Parameter readers: -8 "<name> must be hexadecimal string (not '<text>')"
// unless the value is a string of an even, non-zero number of hex digits
// (any other value counts as the empty text).

// The text read as a 256-bit number from its last digit back: a short text
// leaves the high bytes zero, of a long one only the last 64 digits count.
[[nodiscard]] uint256 HashFromParam(const JSONValue& value, const std::string& name);
// The same for the first member named key (a missing member is no string).
[[nodiscard]] uint256 HashFromParam(const JSONObject& object, const std::string& key);
[[nodiscard]] std::vector<unsigned char> BytesFromParam(const JSONValue& value, const std::string& name);
[[nodiscard]] std::vector<unsigned char> BytesFromParam(const JSONObject& object, const std::string& key);

// ---------------------------------------------------------------------------
// Commands (rows of rpc_command_rows; the dispatcher holds cs_main)

// "getrawtransaction <txid> [verbose=0]": the raw text of a pool, indexed or
// unspent-coin transaction, or with verbose its hex and JSON form.
JSONValue getrawtransaction(const JSONArray& params, bool fWantHelp);
// "decoderawtransaction <hex string>": the JSON form of the first
// transaction of the text.
JSONValue decoderawtransaction(const JSONArray& params, bool fWantHelp);
// "createrawtransaction [{"txid":txid,"vout":n},...] {address:amount,...}":
// the raw text of an unsigned transaction, outputs in member order.
JSONValue createrawtransaction(const JSONArray& params, bool fWantHelp);
// "signrawtransaction <hex string> [prevtxs] [privatekeys] [sighashtype]":
// {"hex", "complete"} of the variants merged and signed.
JSONValue signrawtransaction(const JSONArray& params, bool fWantHelp);
// "sendrawtransaction <hex string>": the id of the transaction accepted
// into the memory pool and announced to the peers.
JSONValue sendrawtransaction(const JSONArray& params, bool fWantHelp);
// "listunspent [minconf=1] [maxconf=9999999]  ["address",...]": the wallet's
// spendable outputs within the confirmation bounds (inclusive), optionally
// only those paid to the given addresses, in the wallet's order. REQUIRES: a
// wallet; cs_main and cs_wallet held by the dispatcher.
JSONValue listunspent(const JSONArray& params, bool fWantHelp);

#endif
