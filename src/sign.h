// Signing inputs from a key store, merging partial signatures, and
// ownership tests.
//
//   if (!SignSignature(wallet, txFrom, txNew, nIn, HASHTYPE_ALL))
//       ...the input could not be signed...
//   txNew.vin[nIn].scriptSig = MergeScriptSigs(spent, txNew, nIn, mine, theirs);
//
// scriptSig forms produced: key hash, one push of the 66-byte signature
// (compact signature and hash type); multisig, OP_0 then the signatures in
// the order of their key ids; script hash, the redeem script's own form and
// then a push of the redeem script.
//
// Signing refuses the undefined signature hash (an input index out of range,
// or HASHTYPE_SINGLE without an output of its own): a signature over that
// constant would spend every such input of the same key.
//
// Thread safety: no state of its own; the key store locks itself. Private
// keys are held in page-locked memory only for one signature.
#ifndef TOVALINE_SIGN_H
#define TOVALINE_SIGN_H

#include "keystore.h"
#include "script.h"
#include "transaction.h"
#include "uint256.h"

#include <vector>

// Signs hash with the store's key of keyId and pushes the signature and
// hash-type byte onto scriptSig. False when the key is not held, signing
// fails, or hash is the undefined signature hash.
[[nodiscard]] bool SignWithKey(const CKeyID& keyId, const CKeyStore& keystore, const uint256& hash, int nHashType,
                               CScript& scriptSig);

// SignWithKey for the key ids of multisig solutions in script order, skipping
// keys not held, until m signatures are made. True when exactly m were made.
[[nodiscard]] bool SignWithKeys(const std::vector<valtype>& solutions, const CKeyStore& keystore,
                                const uint256& hash, int nHashType, CScript& scriptSig);

// Replaces scriptSig with what spends scriptPubKey (for script hash: the
// redeem script itself, unpushed) and sets its type. False when the template
// does not match or the keys or script are not all held; scriptSig then
// keeps what could be produced.
[[nodiscard]] bool SolveForSigning(const CKeyStore& keystore, const CScript& scriptPubKey, const uint256& hash,
                                   int nHashType, CScript& scriptSig, TxOutType& type);

// Signs input nIn of txTo against scriptPubKey. True when the input then
// passes VerifyScript with SCRIPT_P2SH | SCRIPT_STRICT_ENCODING. False for an
// input index out of range.
[[nodiscard]] bool SignSignature(const CKeyStore& keystore, const CScript& scriptPubKey, CTransaction& txTo,
                                 unsigned int nIn, int nHashType);

// SignSignature against the output of txFrom that input nIn spends. False
// when nIn or the spent index is out of range.
[[nodiscard]] bool SignSignature(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo,
                                 unsigned int nIn, int nHashType);

// Combines two evaluated scriptSigs (stacks) of input nIn spending an output
// of the given template into one scriptSig.
[[nodiscard]] CScript MergeScriptSigsByType(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                                            TxOutType type, const std::vector<valtype>& solutions,
                                            std::vector<valtype> stack1, std::vector<valtype> stack2);

// Combines two partial scriptSigs of input nIn spending scriptPubKey.
[[nodiscard]] CScript MergeScriptSigs(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                                      const CScript& scriptSig1, const CScript& scriptSig2);

// How many of the key ids (20-byte items; others read as the zero id) the
// store holds.
[[nodiscard]] unsigned int CountKeysHeld(const std::vector<valtype>& keyIds, const CKeyStore& keystore);

// The store can spend scriptPubKey: its key, its redeem script (and, in
// turn, that script), or every key of a multisig.
[[nodiscard]] bool IsMine(const CKeyStore& keystore, const CScript& scriptPubKey);

// The store holds the key of a key id or the redeem script of a script id.
[[nodiscard]] bool IsMine(const CKeyStore& keystore, const TxDestination& dest);

#endif
