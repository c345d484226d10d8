// Scripts: the small programs that lock transaction outputs (scriptPubKey)
// and unlock them in inputs (scriptSig). A script is held as its bytes, a
// sequence of operations: one opcode byte, followed for the push opcodes by a
// length and that many data bytes. A script may end inside an operation;
// every walk over a script reads it with ReadOp and stops at a failed read.
//
//   CScript out;
//   out.PayTo(keyId);                      // 0x14 <20-byte key id> OP_CHECKSIG
//   TxOutType type;
//   std::vector<valtype> solutions;
//   MatchTemplate(out, type, solutions);   // OUT_KEYHASH, solutions = {key id}
//
// Outputs name 20-byte key ids (HASH160 of a compressed public key), never
// public keys. The standard output templates are key hash, script hash and
// multisig over key ids.
//
// Serialized as a byte vector: compact-size length, then the bytes.
//
// Thread safety: every function is a pure function of its arguments; the
// template table is built once on first use and then only read.
#ifndef TOVALINE_SCRIPT_H
#define TOVALINE_SCRIPT_H

#include "bignum.h"
#include "key.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// A stack value: the data of a push, or a number's byte form.
typedef std::vector<unsigned char> valtype;

enum opcodetype {
    // Pushes: 0 pushes nothing, 1..75 push that many bytes.
    OP_0 = 0x00,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_4 = 0x54,
    OP_5 = 0x55,
    OP_6 = 0x56,
    OP_7 = 0x57,
    OP_8 = 0x58,
    OP_9 = 0x59,
    OP_10 = 0x5a,
    OP_11 = 0x5b,
    OP_12 = 0x5c,
    OP_13 = 0x5d,
    OP_14 = 0x5e,
    OP_15 = 0x5f,
    OP_16 = 0x60,

    // Control.
    OP_NOP = 0x61,
    OP_VER = 0x62,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_VERIF = 0x65,
    OP_VERNOTIF = 0x66,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,

    // Stack.
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_2OVER = 0x70,
    OP_2ROT = 0x71,
    OP_2SWAP = 0x72,
    OP_IFDUP = 0x73,
    OP_DEPTH = 0x74,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_PICK = 0x79,
    OP_ROLL = 0x7a,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_TUCK = 0x7d,

    // Splice.
    OP_CAT = 0x7e,
    OP_SUBSTR = 0x7f,
    OP_LEFT = 0x80,
    OP_RIGHT = 0x81,
    OP_SIZE = 0x82,

    // Bit logic.
    OP_INVERT = 0x83,
    OP_AND = 0x84,
    OP_OR = 0x85,
    OP_XOR = 0x86,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89,
    OP_RESERVED2 = 0x8a,

    // Numbers.
    OP_1ADD = 0x8b,
    OP_1SUB = 0x8c,
    OP_2MUL = 0x8d,
    OP_2DIV = 0x8e,
    OP_NEGATE = 0x8f,
    OP_ABS = 0x90,
    OP_NOT = 0x91,
    OP_0NOTEQUAL = 0x92,
    OP_ADD = 0x93,
    OP_SUB = 0x94,
    OP_MUL = 0x95,
    OP_DIV = 0x96,
    OP_MOD = 0x97,
    OP_LSHIFT = 0x98,
    OP_RSHIFT = 0x99,
    OP_BOOLAND = 0x9a,
    OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c,
    OP_NUMEQUALVERIFY = 0x9d,
    OP_NUMNOTEQUAL = 0x9e,
    OP_LESSTHAN = 0x9f,
    OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1,
    OP_GREATERTHANOREQUAL = 0xa2,
    OP_MIN = 0xa3,
    OP_MAX = 0xa4,
    OP_WITHIN = 0xa5,

    // Crypto.
    OP_RIPEMD160 = 0xa6,
    OP_SHA1 = 0xa7,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // Expansion.
    OP_NOP1 = 0xb0,
    OP_NOP2 = 0xb1,
    OP_NOP3 = 0xb2,
    OP_NOP4 = 0xb3,
    OP_NOP5 = 0xb4,
    OP_NOP6 = 0xb5,
    OP_NOP7 = 0xb6,
    OP_NOP8 = 0xb7,
    OP_NOP9 = 0xb8,
    OP_NOP10 = 0xb9,

    // Template pseudo-opcodes, never valid in a real script: a small number
    // (OP_0, OP_1..OP_16), zero or more 20-byte pushes, one 20-byte push.
    OP_SMALLNUMBER = 0xfa,
    OP_KEYHASHES = 0xfb,
    OP_PUBKEYHASH = 0xfd,

    OP_INVALIDOPCODE = 0xff,
};

// Text of an opcode: "0", "-1", "1".."16" for the small numbers, the
// symbolic name for the other named opcodes, "OP_UNKNOWN" for the direct
// pushes 1..75, unnamed values and anything outside 0..255.
[[nodiscard]] const char* OpcodeName(int opcode);

enum TxOutType {
    OUT_NONSTANDARD = 0,
    OUT_KEYHASH = 1,
    OUT_SCRIPTHASH = 2,
    OUT_MULTISIG = 3,
};

// "nonstandard", "pubkeyhash", "scripthash", "multisig"; nullptr for any
// other value.
[[nodiscard]] const char* TxOutTypeName(int type);

// The destination of an output, as an address encodes it.
class CNoDestination {
public:
    friend bool operator==(const CNoDestination&, const CNoDestination&) { return true; }
    friend bool operator<(const CNoDestination&, const CNoDestination&) { return false; }
};

// Index 0 no destination, 1 a key id, 2 a script id.
typedef std::variant<CNoDestination, CKeyID, CScriptID> TxDestination;

// A stack value read as a number: little-endian sign-magnitude, the sign in
// bit 7 of the last byte; every all-zero magnitude is zero.
// Throws std::runtime_error "CastToBigNum() : overflow" for more than 4 bytes.
[[nodiscard]] CBigNum CastToBigNum(const valtype& vch);

class CScript : public std::vector<unsigned char> {
public:
    CScript() = default;
    CScript(const_iterator first, const_iterator last) : std::vector<unsigned char>(first, last) {}
    CScript(const unsigned char* first, const unsigned char* last) : std::vector<unsigned char>(first, last) {}

    // Appends the shortest push of data: the single byte OP_0 for no data, a
    // length byte below 76, else OP_PUSHDATA1/2/4 with a little-endian length.
    // Never the OP_1..OP_16 form.
    CScript& operator<<(const valtype& data);

    // Appends the opcode byte. Throws std::runtime_error
    // "CScript::operator<<() : invalid opcode" for a value outside 0..255.
    CScript& operator<<(opcodetype opcode);

    // Reads the operation at pc: on success moves pc past it, sets opcode and
    // (for pushes) data, and returns true. Returns false with opcode
    // OP_INVALIDOPCODE and empty data at the end of the script or on a
    // truncated push; pc then stays at the end or just past the opcode byte.
    [[nodiscard]] bool ReadOp(const_iterator& pc, opcodetype& opcode, valtype& data) const;
    [[nodiscard]] bool ReadOp(const_iterator& pc, opcodetype& opcode) const;

    // OP_0 for 0, OP_1..OP_16 for 1..16. REQUIRES: 0 <= n <= 16.
    [[nodiscard]] static opcodetype EncodeOP_N(int n);
    // 0..16 for OP_0, OP_1..OP_16. REQUIRES: opcode is one of those.
    [[nodiscard]] static int DecodeOP_N(opcodetype opcode);

    // Removes every occurrence of pattern's bytes that starts at an operation
    // boundary (looking again at the same boundary after each removal), and
    // returns how many were removed. An empty pattern removes nothing.
    int EraseAll(const CScript& pattern);

    // Exactly the 23 bytes OP_HASH160 0x14 <20-byte script id> OP_EQUAL.
    [[nodiscard]] bool IsScriptHashOutput() const;

    // Every operation reads and none is above OP_16 (OP_RESERVED counts).
    [[nodiscard]] bool IsPushOnly() const;

    // Signature operations up to the first failed read: 1 per OP_CHECKSIG(VERIFY);
    // per OP_CHECKMULTISIG(VERIFY) n when fAccurate and the previous opcode is
    // OP_n (1..16), else 20.
    [[nodiscard]] unsigned int CountSigOps(bool fAccurate) const;

    // For this scriptPubKey spent by scriptSig: the accurate count of the
    // redeem script (the data of scriptSig's last push) when this is a
    // script-hash output, else this script's own accurate count. A scriptSig
    // that is not push-only, or fails to read, counts 0.
    [[nodiscard]] unsigned int CountP2SHSigOps(const CScript& scriptSig) const;

    // Replaces the script with the output paying dest: empty for no
    // destination, the key-hash form for a key id, the script-hash form for a
    // script id.
    void PayTo(const TxDestination& dest);

    // Replaces the script with OP_m, a push of each key id in order, OP_n
    // (n = number of key ids), OP_CHECKMULTISIG.
    // REQUIRES: 0 <= m <= 16 and at most 16 key ids.
    void MakeMultisig(int m, const std::vector<CKeyID>& keyIds);

    // Readable text: pushes of up to 4 bytes as their decimal number, longer
    // pushes as hex, other opcodes by OpcodeName, separated by single spaces;
    // a failed read appends "[error]" and ends the text.
    [[nodiscard]] std::string ToAsmString() const;

private:
    // ReadOp that stores the push data only when data is given.
    bool ReadOpInto(const_iterator& pc, opcodetype& opcode, valtype* data) const;
};

// Matches scriptPubKey against the script-hash form, then the key-hash and
// multisig templates. On a match sets type and solutions (key id; script id;
// one-byte m, the key ids, one-byte n) and returns true. Otherwise returns
// false with type OUT_NONSTANDARD and no solutions, or with type
// OUT_MULTISIG when the multisig shape matched but its counts do not.
[[nodiscard]] bool MatchTemplate(const CScript& scriptPubKey, TxOutType& type, std::vector<valtype>& solutions);

// A matched template; a multisig only with 1 <= m <= n <= 3.
[[nodiscard]] bool IsStandardOutputScript(const CScript& scriptPubKey);

// Number of scriptSig pushes the template needs: 1 for key hash and script
// hash (without the redeem script's own), m + 1 for multisig, else -1.
[[nodiscard]] int SigArgsExpected(TxOutType type, const std::vector<valtype>& solutions);

// The key id of a key-hash output or the script id of a script-hash output;
// false, dest unchanged, for anything else.
[[nodiscard]] bool GetScriptDestination(const CScript& scriptPubKey, TxDestination& dest);

// Every destination of a matched output and how many of them must sign (m
// for multisig, else 1). False, with dests cleared, when no template matches.
[[nodiscard]] bool GetScriptDestinations(const CScript& scriptPubKey, TxOutType& type,
                                         std::vector<TxDestination>& dests, int& nRequired);

// A script that pushes each element with the shortest push, bottom first, so
// that evaluating it rebuilds the stack.
[[nodiscard]] CScript ScriptFromStack(const std::vector<valtype>& stack);

#endif
