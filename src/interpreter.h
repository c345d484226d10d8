// The script interpreter, the signature hash and the signature check.
//
// VerifyScript decides whether an input's scriptSig unlocks the scriptPubKey
// it spends (and, for a script-hash output, the redeem script). This is the
// consensus core of transaction validation: every byte of behaviour here is
// a rule of the currency.
//
//   if (!VerifyScript(tx.vin[i].scriptSig, spent.scriptPubKey, tx, i, SCRIPT_P2SH, 0))
//       ...the input does not spend the output...
//
// A signature operand is a 65-byte compact signature followed by one
// hash-type byte; a key operand is a 20-byte key id. The verifier recovers
// the signer's key from the signature and compares its key id.
//
// Evaluation reports every failure (bad opcode, underflow, overflow, limit)
// as a false result and never throws, whatever the bytes of the script.
//
// Thread safety: all functions are re-entrant; the only shared state they
// reach is the signature cache (sigcache.h, locked on its own) and the log.
#ifndef TOVALINE_INTERPRETER_H
#define TOVALINE_INTERPRETER_H

#include "script.h"
#include "transaction.h"
#include "uint256.h"

#include <vector>

// Script flags, passed unchanged to every nested evaluation.
enum {
    SCRIPT_P2SH = 1,            // also evaluate the redeem script of a script-hash output
    SCRIPT_STRICT_ENCODING = 2, // signature and key operands must be strict before a check
    SCRIPT_NO_CACHE = 4,        // a verified signature is not added to the signature cache
};

// Hash types: the last byte of a signature. Only the low five bits (2 or 3,
// else ALL) and bit 7 are looked at.
enum {
    HASHTYPE_ALL = 1,
    HASHTYPE_NONE = 2,
    HASHTYPE_SINGLE = 3,
    HASHTYPE_ANYONECANPAY = 0x80,
};

constexpr size_t MAX_SCRIPT_SIZE = 10000;
constexpr size_t MAX_PUSH_SIZE = 520;
constexpr int MAX_OPS_PER_SCRIPT = 201;
constexpr size_t MAX_STACK_ITEMS = 1000;
constexpr int MAX_KEYS_PER_MULTISIG = 20;

// What SignatureHash gives when nIn names no input, or, for HASHTYPE_SINGLE,
// no output of its own. Verification accepts signatures over it (a consensus
// rule); signing refuses it, since such a signature would be valid for every
// such input of the same key.
inline const uint256 SIGNATURE_HASH_UNDEFINED = uint256(1);

// False when every byte is zero, or the only non-zero byte is a last 0x80
// (negative zero); true otherwise.
[[nodiscard]] bool ValueToBool(const valtype& vch);

// Removes the top item. Throws std::runtime_error "popstack() : stack empty".
void popstack(std::vector<valtype>& stack);

// Runs script on stack (left with its final contents, also after a failure).
// nHashType is the hash type every signature must carry, 0 for any. Returns
// false on any rule violation; the stack's contents do not decide the result.
[[nodiscard]] bool EvalScript(std::vector<valtype>& stack, const CScript& script, const CTransaction& txTo,
                              unsigned int nIn, unsigned int flags, int nHashType);

// Evaluates scriptSig, then scriptPubKey on the resulting stack, requires a
// true top item, and with SCRIPT_P2SH evaluates the redeem script of a
// script-hash output (the scriptSig must then be push-only).
[[nodiscard]] bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo,
                                unsigned int nIn, unsigned int flags, int nHashType);

// The hash a signature of input nIn signs: SHA-256d of txTo with every
// scriptSig empty but nIn's, which is scriptCode without its code
// separators, outputs and sequences trimmed by the hash type, and the hash
// type appended as 4 bytes. SIGNATURE_HASH_UNDEFINED (after a log line) when
// nIn is out of range, or for HASHTYPE_SINGLE when there is no output nIn.
[[nodiscard]] uint256 SignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType);

// True when vchSig (compact signature plus hash-type byte) over the
// signature hash of input nIn recovers a key whose key id is vchKeyId (20
// bytes). nHashType 0 accepts any hash type, else the signature's must equal
// it. Consults the signature cache and, without SCRIPT_NO_CACHE, adds a
// verified signature to it.
[[nodiscard]] bool CheckSignatureOp(valtype vchSig, const valtype& vchKeyId, const CScript& scriptCode,
                                    const CTransaction& txTo, unsigned int nIn, int nHashType, unsigned int flags);

// 66 bytes and a hash type (bit 7 cleared) of 1, 2 or 3; logs why not.
[[nodiscard]] bool IsStrictSignature(const valtype& vchSig);

// Exactly 20 bytes; logs why not.
[[nodiscard]] bool IsStrictKeyId(const valtype& vchKeyId);

#endif
