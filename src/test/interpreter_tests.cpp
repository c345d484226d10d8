/*
 * Tests the script interpreter at several levels: single opcodes, size limits, signature hashing,
 * signature checks and whole input/output script pairs. Helpers turn hex into scripts, build
 * repeatable pseudo-random transactions and sign them with fresh keys, and the tests feed the
 * results to EvalScript, VerifyScript, SignatureHash or CheckSignatureOp. SignatureHash is
 * compared with a slow model that edits a copy of the transaction, and a final loop runs random
 * and mutated scripts to look for exceptions and unstable results. The tests share the global
 * sigCache, so signature tests that must not depend on earlier ones pass SCRIPT_NO_CACHE.
 */
#include "interpreter.h"

#include "hash.h"
#include "key.h"
#include "sigcache.h"
#include "strencodings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies the decoded bytes into the script as they are, without adding push opcodes. That lets
// tests write scripts no builder would produce, such as "4c", a push opcode with its length
// missing.
CScript Hex(const std::string& hex)
{
    const valtype bytes = HexToBytes(hex);
    return CScript(bytes.data(), bytes.data() + bytes.size());
}

// Only the presence of the variable counts, so setting it to an empty string or to 0 still turns
// the shorter run on.
bool Sanitized()
{
    return std::getenv("TOVALINE_SANITIZED") != nullptr;
}

// A transaction with nInputs inputs and nOutputs outputs, all fields distinct.
CTransaction MakeTx(unsigned int nInputs, unsigned int nOutputs, uint32_t seed = 1)
{
    // A fixed seed gives the same transaction on each call within a run. Tests rely on this when
    // they call MakeTx twice with equal arguments and treat the results as one transaction.
    std::mt19937 rng(seed);
    CTransaction tx;
    tx.nVersion = 1;
    tx.nLockTime = rng();
    for (unsigned int i = 0; i < nInputs; ++i) {
        uint256 hash;
        for (uint32_t& word : hash.pn)
            word = rng();
        CScript scriptSig;
        // Input i pushes i + 1 bytes and output i pushes i + 3, so scripts differ in length as
        // well as content and a mix-up of indexes changes the hash.
        scriptSig << valtype(i + 1, static_cast<unsigned char>(rng()));
        tx.vin.emplace_back(COutPoint(hash, rng() % 5), scriptSig, rng());
    }
    for (unsigned int i = 0; i < nOutputs; ++i) {
        CScript script;
        script << valtype(i + 3, static_cast<unsigned char>(rng())) << OP_CHECKSIG;
        tx.vout.emplace_back(static_cast<int64_t>(rng()), script);
    }
    return tx;
}

// Obviously correct signature hash: edit a copy of the transaction step by
// step and hash its serialized form.
uint256 ReferenceSignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    // An input index out of range yields the number one as the hash, not an error. SignatureHash
    // must give the same value, since callers would go on to check a signature against it.
    if (nIn >= txTo.vin.size())
        return uint256(1);
    CTransaction tx = txTo;
    // Removes the separator where it stands as an opcode. A 0xab byte inside push data stays:
    // "ab51ab01ab52" becomes "5101ab52".
    scriptCode.EraseAll(CScript() << OP_CODESEPARATOR);
    for (CTxIn& txin : tx.vin)
        txin.scriptSig.clear();
    // Has to follow the loop that clears the input scripts, which would otherwise wipe the signed
    // code as well.
    tx.vin[nIn].scriptSig = scriptCode;
    // The mask drops the 0x80 flag and the two bits below it, so 0x82 and 0x22 both count as NONE.
    // Values other than 2 and 3 after masking, such as 0, 4 or 31, change neither outputs nor
    // sequence numbers.
    if ((nHashType & 0x1f) == HASHTYPE_NONE) {
        tx.vout.clear();
        for (unsigned int i = 0; i < tx.vin.size(); ++i)
            if (i != nIn)
                tx.vin[i].nSequence = 0;
    } else if ((nHashType & 0x1f) == HASHTYPE_SINGLE) {
        // SINGLE signs the output with the input's own index. Without one the result is again the
        // number one, returned before ANYONECANPAY is considered.
        if (nIn >= tx.vout.size())
            return uint256(1);
        // Later outputs are cut off, while earlier ones are only nulled so that the signed output
        // keeps its index. For nIn = 2 and four outputs, three remain and outputs 0 and 1 are
        // null.
        tx.vout.resize(nIn + 1);
        for (unsigned int i = 0; i < nIn; ++i)
            tx.vout[i].SetNull();
        for (unsigned int i = 0; i < tx.vin.size(); ++i)
            if (i != nIn)
                tx.vin[i].nSequence = 0;
    }
    // Comes last because the steps above index tx.vin by nIn, and afterwards the signed input sits
    // at index 0. The separate copy is needed because assign must not be given a reference to an
    // element of the vector it replaces.
    if (nHashType & HASHTYPE_ANYONECANPAY) {
        CTxIn signedInput = tx.vin[nIn];
        tx.vin.assign(1, signedInput);
    }
    CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    // The whole 32-bit type is appended, not the masked value. Types 0, 1 and 4 therefore edit the
    // transaction alike yet give different hashes.
    writer << tx << static_cast<int32_t>(nHashType);
    return writer.GetHash();
}

CKey NewKey()
{
    CKey key;
    key.GenerateNew();
    return key;
}

// Returns the key ID as raw bytes, the form in which a script pushes it as the second operand of a
// signature check.
valtype KeyIdOf(const CKey& key)
{
    const CKeyID id = key.GetPubKey().ComputeKeyId();
    return valtype(id.begin(), id.end());
}

// The result serves both as the output to spend and as the script code to sign, because the code
// being executed is what the signature covers.
CScript KeyHashOutput(const CKey& key)
{
    CScript script;
    script.PayTo(key.GetPubKey().ComputeKeyId());
    return script;
}

// The signature operand: compact signature of input nIn's hash plus the hash type.
valtype Sign(const CKey& key, const CScript& scriptCode, const CTransaction& tx, unsigned int nIn,
             int nHashType = HASHTYPE_ALL)
{
    valtype sig;
    EXPECT_TRUE(key.SignCompact(SignatureHash(scriptCode, tx, nIn, nHashType), sig));
    // Only the low byte of the type travels with the signature, while the hash took in the full
    // int. Callers must stay within 0 to 255, or the verifier would rebuild a different hash.
    sig.push_back(static_cast<unsigned char>(nHashType));
    return sig;
}

// The same signature with s replaced by n - s and the recovery parity flipped:
// a high-S signature of the same key.
valtype HighS(const valtype& sig)
{
    // Most significant byte first, matching the layout of s in bytes 33 to 64 of the signature.
    // Byte 0 is the header, bytes 1 to 32 hold r, and byte 65 is the hash type, which is kept.
    static const unsigned char order[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                            0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                            0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
    valtype out = sig;
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // Schoolbook subtraction from the last byte up. If the last byte of s is 0x50, then 65 -
        // 80 = -15 is stored as 241 and one is borrowed from the next byte. No borrow remains at
        // the end because s is smaller than n.
        int d = order[i] - sig[33 + i] - borrow;
        borrow = d < 0;
        out[33 + i] = static_cast<unsigned char>(d + (borrow ? 256 : 0));
    }
    // Flips the lowest bit of the recovery number: 27 becomes 28 and 28 becomes 27. Negating s
    // mirrors the curve point, so without this step a different key would be recovered.
    out[0] = static_cast<unsigned char>(27 + ((sig[0] - 27) ^ 1));
    return out;
}

// Runs a script as input 0 of one shared transaction, built on the first call. The caller's stack
// is both starting state and result, so it must be emptied between independent runs.
bool Eval(const CScript& script, std::vector<valtype>& stack, unsigned int flags = 0)
{
    static const CTransaction tx = MakeTx(1, 1);
    return EvalScript(stack, script, tx, 0, flags, 0);
}

// One row of the opcode table. For a script expected to fail the stack field is not compared and
// stays empty.
struct EvalCase {
    const char* what;
    std::string script;
    bool fResult;
    std::vector<std::string> stack; // expected final stack in hex, bottom first, when fResult
};

std::vector<std::string> HexStack(const std::vector<valtype>& stack)
{
    std::vector<std::string> out;
    for (const valtype& item : stack)
        out.push_back(BytesToHex(item));
    return out;
}

std::string Repeat(const std::string& hex, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += hex;
    return out;
}

} // namespace

// Zero may have any length, and the top bit of the last byte is only a sign. So "0080" is negative
// zero and false, while "8000" has its 0x80 in the low byte, means 128 and is true.
TEST(Interpreter, ValueToBool)
{
    const std::pair<const char*, bool> cases[] = {
        {"", false}, {"00", false}, {"80", false}, {"0080", false}, {"000000", false}, {"8000", true},
        {"01", true}, {"0001", true}, {"81", true}, {"008001", true},
    };
    for (const auto& [hex, fValue] : cases)
        EXPECT_EQ(ValueToBool(HexToBytes(hex)), fValue) << hex;
}

TEST(Interpreter, EvalScriptTable)
{
    // 0x4d takes a two-byte little-endian length: 08 02 is 0x0208 = 520, the largest push allowed,
    // and 09 02 is 521.
    const std::string push520 = "4d0802" + Repeat("aa", 520);
    const std::string push521 = "4d0902" + Repeat("aa", 521);
    // Adjacent string literals are joined, so the gaps only separate operands from opcodes. In
    // "add overflow", 0x7fffffff + 1 gives 0x80000000, which needs a fifth byte to stay positive;
    // it may be pushed, but the following 0x8b refuses an operand that long. In "202 nops in a
    // skipped branch", the 0x63, 200 nops and the 0x68 add up to 202, showing that skipped opcodes
    // count towards the limit of 201.
    const EvalCase cases[] = {
        {"empty", "", true, {}},
        {"small numbers", "4f0051605f", true, {"81", "", "01", "10", "0f"}},
        {"skipped return", "00636a6851", true, {"01"}},
        {"unclosed if", "5163", false, {}},
        {"lone else", "67", false, {}},
        {"lone endif", "68", false, {}},
        {"else branch", "00635267536851", true, {"03", "01"}},
        {"notif", "0064526853", true, {"02", "03"}},
        {"nested skip", "00635163526868", true, {}},
        {"if needs an item", "63", false, {}},
        {"cat in a skipped branch", "00637e68", false, {}},
        {"ver in a skipped branch", "00636268", true, {}},
        {"verif in a skipped branch", "00636568", false, {}},
        {"vernotif in a skipped branch", "00636668", false, {}},
        {"return", "516a", false, {}},
        {"reserved", "50", false, {}},
        {"opcode above nop10", "ba", false, {}},
        {"toaltstack", "516b", true, {}},
        {"fromaltstack", "516b526c", true, {"02", "01"}},
        {"fromaltstack empty", "6c", false, {}},
        {"negative zero is false for verify", "0180" "69", false, {}},
        {"0x8000 verifies", "028000" "69", true, {}},
        {"add overflow pushes 5 bytes", "04ffffff7f" "51" "93", true, {"0000008000"}},
        {"5-byte operand fails", "04ffffff7f" "51" "93" "8b", false, {}},
        {"sub", "5253" "94", true, {"81"}},
        {"negate zero", "00" "8f", true, {""}},
        {"negative zero minus one", "0180" "8c", true, {"81"}},
        {"abs", "0181" "90", true, {"01"}},
        {"not", "0180" "91" "51" "91", true, {"01", ""}},
        {"0notequal", "0102" "92", true, {"01"}},
        {"booland", "5100" "9a" "5152" "9a", true, {"", "01"}},
        {"boolor", "0000" "9b" "0051" "9b", true, {"", "01"}},
        {"numequal of minimal and padded", "51" "020100" "9c", true, {"01"}},
        {"numequalverify", "5152" "9d", false, {}},
        {"comparisons", "5152" "9f" "5152" "a0" "5252" "a1" "5251" "a2" "5253" "9e", true,
         {"01", "", "01", "01", "01"}},
        {"min max", "5352" "a3" "5352" "a4", true, {"02", "03"}},
        {"within", "525153" "a5" "535153" "a5" "515153" "a5", true, {"01", "", "01"}},
        {"size", "03aabbcc" "82", true, {"aabbcc", "03"}},
        {"size of empty", "00" "82", true, {"", ""}},
        {"equal", "0101" "5187" "0102" "5187", true, {"01", ""}},
        {"equalverify", "5151" "88" "51", true, {"01"}},
        {"equalverify fails", "5152" "88", false, {}},
        {"depth", "5151" "74", true, {"01", "01", "02"}},
        {"2dup 3dup", "5152" "6e", true, {"01", "02", "01", "02"}},
        {"3dup", "515253" "6f", true, {"01", "02", "03", "01", "02", "03"}},
        {"2over", "51525354" "70", true, {"01", "02", "03", "04", "01", "02"}},
        {"2rot", "515253545556" "71", true, {"03", "04", "05", "06", "01", "02"}},
        {"2swap", "51525354" "72", true, {"03", "04", "01", "02"}},
        {"2drop", "515253" "6d", true, {"01"}},
        {"ifdup", "00" "73" "51" "73", true, {"", "01", "01"}},
        {"nip", "515253" "77", true, {"01", "03"}},
        {"over", "5152" "78", true, {"01", "02", "01"}},
        {"pick", "515253" "52" "79", true, {"01", "02", "03", "01"}},
        {"roll", "515253" "52" "7a", true, {"02", "03", "01"}},
        {"pick out of range", "5152" "52" "79", false, {}},
        {"pick negative", "5152" "4f" "79", false, {}},
        {"rot", "515253" "7b", true, {"02", "03", "01"}},
        {"swap", "5152" "7c", true, {"02", "01"}},
        {"tuck", "5152" "7d", true, {"02", "01", "02"}},
        {"drop empty", "75", false, {}},
        {"dup empty", "76", false, {}},
        {"hash160", "00" "a9", true, {"b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"}},
        {"sha256", "00" "a8", true, {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
        {"sha1", "00" "a7", true, {"da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
        {"ripemd160", "00" "a6", true, {"9c1185a5c5e9fc54612808977ee8f548b2258d31"}},
        {"hash256", "00" "aa", true, {"5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"}},
        {"disabled mul", "5152" "95", false, {}},
        {"nops", "61b0b9", true, {}},
        {"truncated push", "4c", false, {}},
        {"520-byte push", push520, true, {Repeat("aa", 520)}},
        {"521-byte push", push521, false, {}},
        {"521-byte push in a skipped branch", "0063" + push521 + "68", false, {}},
        {"201 nops", Repeat("61", 201), true, {}},
        {"202 nops", Repeat("61", 202), false, {}},
        {"202 nops in a skipped branch", "0063" + Repeat("61", 200) + "68", false, {}},
        {"checkmultisig 0 of 0", "51" "00" "00" "ae", true, {"01"}},
        {"checkmultisig needs the extra item", "00" "00" "ae", false, {}},
        {"checkmultisig key count above 20", "51" "00" "0115" "ae", false, {}},
        {"checkmultisig more sigs than keys", "51" "51" "00" "ae", false, {}},
    };
    for (const EvalCase& c : cases) {
        std::vector<valtype> stack;
        EXPECT_EQ(Eval(Hex(c.script), stack), c.fResult) << c.what;
        // A failed script may stop with items left on the stack, so only successful ones have
        // their stack compared.
        if (c.fResult) {
            EXPECT_EQ(HexStack(stack), c.stack) << c.what;
        }
    }
}

TEST(Interpreter, ScriptAndStackSizeLimits)
{
    std::vector<valtype> stack;
    const std::string push520 = "4d0802" + Repeat("aa", 520);
    std::string fill = Repeat(push520, 19);
    // Each large push takes 3 + 520 = 523 bytes, so 19 of them fill 9937 bytes and OP_1 supplies
    // the rest. Filling the script with OP_1 alone would break the limit of 1000 stack items
    // first. The division by two turns hex digits into bytes.
    CScript pushes = Hex(fill + Repeat("51", MAX_SCRIPT_SIZE - fill.size() / 2));
    ASSERT_EQ(pushes.size(), MAX_SCRIPT_SIZE);
    EXPECT_TRUE(Eval(pushes, stack));
    pushes.push_back(OP_1);
    stack.clear();
    EXPECT_FALSE(Eval(pushes, stack));
    EXPECT_TRUE(stack.empty()); // refused before the first opcode

    // Pushes and OP_1..OP_16 are not counted as operations.
    stack.clear();
    EXPECT_TRUE(Eval(Hex(Repeat("51", 300) + Repeat("02abcd", 300) + Repeat("61", 201)), stack));
    EXPECT_EQ(stack.size(), 600U);

    // Multisig key counts are counted: 180 + 1 + 20 operations is the limit.
    std::string twentyKeys;
    for (int i = 0; i < 20; ++i)
        twentyKeys += "14" + Repeat("11", 20);
    // The script asks for zero signatures from 20 keys, so no signature is checked and the
    // operation count alone decides. With 181 nops the total is 181 + 1 + 20 = 202, one too many.
    for (size_t nNops : {180, 181}) {
        stack.clear();
        EXPECT_EQ(Eval(Hex(Repeat("61", nNops) + "0000" + twentyKeys + "0114ae"), stack), nNops == 180) << nNops;
    }

    // The limit covers both stacks together: after the move there are 999 items on the main stack
    // and one on the other. One more push makes 1001 and fails, although the main stack alone
    // would hold just 1000.
    CScript items = Hex(Repeat("51", 1000));
    items.push_back(OP_TOALTSTACK);
    stack.clear();
    EXPECT_TRUE(Eval(items, stack));
    EXPECT_EQ(stack.size(), 999U);
    items.push_back(OP_1);
    stack.clear();
    EXPECT_FALSE(Eval(items, stack));
}

TEST(Interpreter, VerifyScriptNeedsATrueTop)
{
    const CTransaction tx = MakeTx(1, 1);
    EXPECT_TRUE(VerifyScript(Hex("51"), Hex(""), tx, 0, 0, 0));
    // The output script moves its only item to the alternate stack, so evaluation succeeds but
    // leaves nothing on the main stack to be true.
    EXPECT_FALSE(VerifyScript(Hex(""), Hex("516b"), tx, 0, 0, 0));
    // The input script leaves the byte 0x80, negative zero, so a non-empty top item is not enough.
    EXPECT_FALSE(VerifyScript(Hex("0180"), Hex(""), tx, 0, 0, 0));
    EXPECT_FALSE(VerifyScript(Hex("51"), Hex("6a"), tx, 0, 0, 0));
    EXPECT_FALSE(VerifyScript(Hex("5163"), Hex("6851"), tx, 0, 0, 0)); // branches do not span scripts
}

TEST(Interpreter, SignatureHashMatchesReference)
{
    std::mt19937 rng(7);
    // Covers the defined types, undefined ones, stray bits beside the base type, and values wider
    // than a byte. For example, -1 masks to 31, which behaves like ALL, and has the ANYONECANPAY
    // bit set.
    const int hashTypes[] = {0, 1, 2, 3, 4, 0x21, 0x22, 0x23, 0x80, 0x81, 0x82, 0x83, 0xff, -1, 0x7fffffff};
    // The third code has separators both as opcodes and inside a push, and the last is a push cut
    // short, which both implementations must treat alike.
    const CScript codes[] = {Hex(""), Hex("76a914" + Repeat("11", 20) + "88ac"), Hex("ab51ab01ab52"),
                             Hex("4c")};
    for (unsigned int nInputs = 1; nInputs <= 4; ++nInputs) {
        for (unsigned int nOutputs = 0; nOutputs <= 4; ++nOutputs) {
            const CTransaction tx = MakeTx(nInputs, nOutputs, rng());
            // The index runs one past the last input on purpose, to compare the out-of-range
            // result. Starting nOutputs at zero does the same for SINGLE without a matching
            // output.
            for (unsigned int nIn = 0; nIn <= nInputs; ++nIn)
                for (int nHashType : hashTypes)
                    for (const CScript& code : codes)
                        ASSERT_EQ(SignatureHash(code, tx, nIn, nHashType),
                                  ReferenceSignatureHash(code, tx, nIn, nHashType))
                            << nInputs << " " << nOutputs << " " << nIn << " " << nHashType;
        }
    }
}

TEST(Interpreter, SignatureHashEdges)
{
    const CTransaction tx = MakeTx(3, 4);
    EXPECT_EQ(SignatureHash(CScript(), tx, 3, HASHTYPE_ALL), uint256(1));
    // Input 4 of a transaction with outputs 0 to 3 has no partner, so SINGLE gives one. NONE needs
    // no output and hashes normally for the same input.
    EXPECT_EQ(SignatureHash(CScript(), MakeTx(5, 4), 4, HASHTYPE_SINGLE), uint256(1));
    EXPECT_NE(SignatureHash(CScript(), MakeTx(5, 4), 4, HASHTYPE_NONE), uint256(1));

    // SINGLE for input 2 of 4 outputs hashes 3 outputs, the first two null.
    CTransaction edited = tx;
    edited.vout.resize(3);
    edited.vout[0].SetNull();
    edited.vout[1].SetNull();
    edited.vin[0].nSequence = 0;
    edited.vin[1].nSequence = 0;
    CTransaction manual = edited;
    // Clearing every input script is enough here because the signed code is empty. With other
    // code, input 2 would have to carry it.
    for (CTxIn& txin : manual.vin)
        txin.scriptSig.clear();
    CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    writer << manual << int32_t(HASHTYPE_SINGLE);
    EXPECT_EQ(SignatureHash(CScript(), tx, 2, HASHTYPE_SINGLE), writer.GetHash());

    // Type 4 hashes like ALL apart from the appended type.
    EXPECT_NE(SignatureHash(CScript(), tx, 0, 4), SignatureHash(CScript(), tx, 0, HASHTYPE_ALL));
    // A code separator inside push data stays in the signed code.
    EXPECT_NE(SignatureHash(Hex("01ab"), tx, 0, HASHTYPE_ALL), SignatureHash(Hex("01"), tx, 0, HASHTYPE_ALL));
    EXPECT_EQ(SignatureHash(Hex("ab51ab"), tx, 0, HASHTYPE_ALL), SignatureHash(Hex("51"), tx, 0, HASHTYPE_ALL));
}

TEST(Interpreter, CheckSignatureRecoversAndComparesKeyIds)
{
    // Starts from an empty cache so that the size check further down proves SCRIPT_NO_CACHE stored
    // nothing.
    sigCache.Clear();
    const CKey key = NewKey();
    const CKey other = NewKey();
    const CTransaction tx = MakeTx(2, 2);
    const CScript code = KeyHashOutput(key);
    const valtype sig = Sign(key, code, tx, 0);
    const unsigned int noCache = SCRIPT_NO_CACHE;

    // A type argument of 0 accepts whatever type the signature carries, while a nonzero one must
    // equal its last byte. That is why HASHTYPE_ALL passes here and HASHTYPE_NONE fails.
    EXPECT_TRUE(CheckSignatureOp(sig, KeyIdOf(key), code, tx, 0, 0, noCache));
    EXPECT_TRUE(CheckSignatureOp(sig, KeyIdOf(key), code, tx, 0, HASHTYPE_ALL, noCache));
    EXPECT_FALSE(CheckSignatureOp(sig, KeyIdOf(key), code, tx, 0, HASHTYPE_NONE, noCache));
    EXPECT_FALSE(CheckSignatureOp(sig, KeyIdOf(other), code, tx, 0, 0, noCache));
    EXPECT_FALSE(CheckSignatureOp(sig, KeyIdOf(key), code, tx, 1, 0, noCache));
    EXPECT_FALSE(CheckSignatureOp(sig, KeyIdOf(key), Hex("51"), tx, 0, 0, noCache));
    EXPECT_FALSE(CheckSignatureOp(valtype(), KeyIdOf(key), code, tx, 0, 0, noCache));
    EXPECT_FALSE(CheckSignatureOp(sig, valtype(21, 0), code, tx, 0, 0, noCache));
    EXPECT_TRUE(CheckSignatureOp(HighS(sig), KeyIdOf(key), code, tx, 0, 0, noCache));
    valtype badHeader = sig;
    badHeader[0] = 31;
    EXPECT_FALSE(CheckSignatureOp(badHeader, KeyIdOf(key), code, tx, 0, 0, noCache));
    // The type byte decides which hash is rebuilt. With NONE in place of ALL the hash differs, so
    // recovery no longer leads to the signer's key ID.
    valtype otherType = sig;
    otherType.back() = HASHTYPE_NONE;
    EXPECT_FALSE(CheckSignatureOp(otherType, KeyIdOf(key), code, tx, 0, 0, noCache));
    EXPECT_EQ(sigCache.size(), 0U);

    // Consensus keeps the undefined hash: a signature over the number one is
    // valid for a SINGLE input without an output of its own.
    const CTransaction lopsided = MakeTx(3, 1);
    valtype sigOverOne;
    ASSERT_TRUE(key.SignCompact(uint256(1), sigOverOne));
    sigOverOne.push_back(HASHTYPE_SINGLE);
    EXPECT_TRUE(CheckSignatureOp(sigOverOne, KeyIdOf(key), code, lopsided, 1, 0, noCache));
    EXPECT_TRUE(CheckSignatureOp(sigOverOne, KeyIdOf(key), Hex("52"), lopsided, 2, 0, noCache));
}

TEST(Interpreter, CheckSigAndStrictEncoding)
{
    const CKey key = NewKey();
    const CTransaction tx = MakeTx(1, 1);
    const CScript out = KeyHashOutput(key);
    const valtype sig = Sign(key, out, tx, 0);
    const unsigned int strict = SCRIPT_STRICT_ENCODING | SCRIPT_NO_CACHE;
    EXPECT_TRUE(VerifyScript(CScript() << sig, out, tx, 0, strict, 0));
    EXPECT_TRUE(VerifyScript(CScript() << sig, out, tx, 0, 0, 0));

    // A 65-byte operand pushes false under strict encoding; the verify form fails.
    valtype shortSig(sig.begin(), sig.end() - 1);
    std::vector<valtype> stack{shortSig, KeyIdOf(key)};
    EXPECT_TRUE(EvalScript(stack, Hex("ac"), tx, 0, strict, 0));
    EXPECT_EQ(HexStack(stack), std::vector<std::string>{""});
    stack = {shortSig, KeyIdOf(key)};
    EXPECT_FALSE(EvalScript(stack, Hex("ad"), tx, 0, strict, 0));

    // A valid signature with hash type 4 passes only without strict encoding.
    const valtype sig4 = Sign(key, out, tx, 0, 4);
    EXPECT_TRUE(VerifyScript(CScript() << sig4, out, tx, 0, SCRIPT_NO_CACHE, 0));
    EXPECT_FALSE(VerifyScript(CScript() << sig4, out, tx, 0, strict, 0));

    // The signature's own push is removed from the signed code.
    CScript dropThenOut = CScript() << OP_DROP;
    dropThenOut.insert(dropThenOut.end(), out.begin(), out.end());
    const valtype sigOverCode = Sign(key, dropThenOut, tx, 0);
    CScript sigInCode = CScript() << sigOverCode;
    sigInCode.insert(sigInCode.end(), dropThenOut.begin(), dropThenOut.end());
    EXPECT_TRUE(VerifyScript(CScript() << sigOverCode, sigInCode, tx, 0, SCRIPT_NO_CACHE, 0));

    // A signature after OP_CODESEPARATOR signs only the code after it.
    CScript separated = Hex("61ab");
    separated.insert(separated.end(), out.begin(), out.end());
    const valtype sigAfterSeparator = Sign(key, out, tx, 0);
    EXPECT_TRUE(VerifyScript(CScript() << sigAfterSeparator, separated, tx, 0, SCRIPT_NO_CACHE, 0));

    // Strict form means 66 bytes ending in a defined hash type. 0x83 is SINGLE with ANYONECANPAY
    // and passes, while 0x00 and 0x84 have no defined base type.
    EXPECT_TRUE(IsStrictSignature(Hex(Repeat("1b", 65) + "83")));
    EXPECT_TRUE(IsStrictSignature(Hex(Repeat("1b", 65) + "01")));
    EXPECT_FALSE(IsStrictSignature(Hex(Repeat("1b", 65))));
    EXPECT_FALSE(IsStrictSignature(Hex(Repeat("1b", 65) + "00")));
    EXPECT_FALSE(IsStrictSignature(Hex(Repeat("1b", 65) + "84")));
    EXPECT_TRUE(IsStrictKeyId(valtype(20, 1)));
    EXPECT_FALSE(IsStrictKeyId(valtype(33, 2)));
}

TEST(Interpreter, MultisigSignaturesFollowKeyOrder)
{
    const CKey keys[3] = {NewKey(), NewKey(), NewKey()};
    CScript out;
    out.MakeMultisig(2, {keys[0].GetPubKey().ComputeKeyId(), keys[1].GetPubKey().ComputeKeyId(),
                         keys[2].GetPubKey().ComputeKeyId()});
    const CTransaction tx = MakeTx(1, 1);
    const valtype sig0 = Sign(keys[0], out, tx, 0);
    const valtype sig2 = Sign(keys[2], out, tx, 0);
    const unsigned int flags = SCRIPT_NO_CACHE | SCRIPT_STRICT_ENCODING;
    // OP_0 is the additional item that the multisig opcode takes off the stack below the
    // signatures. Omitting it makes the script fail even with good signatures, as the case without
    // it shows.
    EXPECT_TRUE(VerifyScript(CScript() << OP_0 << sig0 << sig2, out, tx, 0, flags, 0));
    EXPECT_FALSE(VerifyScript(CScript() << OP_0 << sig2 << sig0, out, tx, 0, flags, 0));
    // A key can satisfy only one signature, so repeating a good signature does not reach the
    // required two.
    EXPECT_FALSE(VerifyScript(CScript() << OP_0 << sig0 << sig0, out, tx, 0, flags, 0));
    EXPECT_FALSE(VerifyScript(CScript() << sig0 << sig2, out, tx, 0, flags, 0));
    // The extra item is never looked at.
    EXPECT_TRUE(VerifyScript(CScript() << OP_16 << sig0 << sig2, out, tx, 0, flags, 0));
}

TEST(Interpreter, ScriptHashSpends)
{
    const CKey key = NewKey();
    const CScript redeem = KeyHashOutput(key);
    // The output commits to the hash of the redeem script's bytes, so the input must push exactly
    // those bytes last.
    const uint160 id = Ripemd160Sha256(redeem.begin(), redeem.end());
    CScript out;
    out.PayTo(CScriptID(id));
    const CTransaction tx = MakeTx(1, 1);
    const valtype sig = Sign(key, redeem, tx, 0);
    const valtype redeemBytes(redeem.begin(), redeem.end());
    const unsigned int flags = SCRIPT_P2SH | SCRIPT_NO_CACHE;

    EXPECT_TRUE(VerifyScript(CScript() << sig << redeemBytes, out, tx, 0, flags, 0));
    // Without SCRIPT_P2SH only the hash comparison runs, so any item below the redeem script will
    // do. With the flag the redeem script is executed too, and the single byte 1 is no valid
    // signature.
    EXPECT_TRUE(VerifyScript(CScript() << valtype{1} << redeemBytes, out, tx, 0, 0, 0));
    EXPECT_FALSE(VerifyScript(CScript() << valtype{1} << redeemBytes, out, tx, 0, flags, 0));

    // A scriptSig that is not push-only fails only with the flag.
    CScript dupSig = CScript() << sig << redeemBytes;
    // The pair leaves the stack unchanged, so the results can differ only through the push-only
    // rule.
    dupSig << OP_DUP << OP_DROP;
    EXPECT_FALSE(VerifyScript(dupSig, out, tx, 0, flags, 0));
    EXPECT_TRUE(VerifyScript(dupSig, out, tx, 0, SCRIPT_NO_CACHE, 0));

    // A redeem script that leaves an empty stack fails.
    const valtype dropAll = {OP_DROP};
    CScript dropOut;
    dropOut.PayTo(CScriptID(Ripemd160Sha256(dropAll.begin(), dropAll.end())));
    EXPECT_FALSE(VerifyScript(CScript() << valtype{1} << dropAll, dropOut, tx, 0, flags, 0));
}

// Most generated scripts are invalid, so the test does not predict success or failure. It requires
// that evaluation reports problems through its result, never an exception, and gives the same
// answer twice.
TEST(Interpreter, NeverThrowsOnRandomOrMutatedScripts)
{
    const CKey key = NewKey();
    const CTransaction tx = MakeTx(2, 2);
    const CScript out = KeyHashOutput(key);
    const valtype sig = Sign(key, out, tx, 0);
    CScript multisig;
    multisig.MakeMultisig(1, {key.GetPubKey().ComputeKeyId(), CKeyID()});
    const CScript seeds[] = {
        out, CScript() << sig, multisig, CScript() << OP_0 << sig, Hex("00635167526851686951"),
        Hex("04ffffff7f519351937693767a7b7c7d8b8c8f90919293949c9fa0a1a2a3a4a5"), Hex("5152537071726d6e6f")};
    // Opcodes that keep random scripts running longer.
    const unsigned char common[] = {0x00, 0x01, 0x02, 0x4c, 0x4f, 0x51, 0x52, 0x53, 0x60, 0x63, 0x64, 0x67, 0x68,
                                    0x69, 0x6b, 0x6c, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x73, 0x74, 0x76, 0x79, 0x7a,
                                    0x7b, 0x7d, 0x82, 0x87, 0x8b, 0x93, 0x94, 0xa5, 0xa9, 0xab, 0xac, 0xae};
    // The fixed seed repeats the same sequence of draws on each run. The key is fresh each time,
    // though, so scripts mutated from the signature or key seeds still vary.
    std::mt19937 rng(12345);
    const int nIterations = Sanitized() ? 3000 : 30000;
    const unsigned int flagSets[] = {0, SCRIPT_P2SH, SCRIPT_STRICT_ENCODING | SCRIPT_P2SH, SCRIPT_NO_CACHE};
    for (int iter = 0; iter < nIterations; ++iter) {
        CScript script;
        if (iter % 2 == 0) {
            const size_t nLength = rng() % 64;
            for (size_t i = 0; i < nLength; ++i)
                script.push_back(rng() % 3 ? common[rng() % sizeof(common)] : static_cast<unsigned char>(rng()));
        } else {
            script = seeds[rng() % std::size(seeds)];
            for (int nEdits = 1 + rng() % 4; nEdits > 0; --nEdits) {
                // An earlier edit may have emptied the script, and a remainder by zero must be
                // avoided. Position 0 remains valid for the insert case, while the other two cases
                // skip an empty script.
                const size_t pos = script.empty() ? 0 : rng() % script.size();
                switch (rng() % 3) {
                case 0:
                    if (!script.empty())
                        script[pos] ^= static_cast<unsigned char>(1 << (rng() % 8));
                    break;
                case 1: script.insert(script.begin() + pos, common[rng() % sizeof(common)]); break;
                default:
                    if (!script.empty())
                        script.erase(script.begin() + pos);
                }
            }
        }
        const unsigned int flags = flagSets[rng() % std::size(flagSets)];
        std::vector<valtype> stack1, stack2;
        bool fResult1 = false, fResult2 = false;
        ASSERT_NO_THROW(fResult1 = EvalScript(stack1, script, tx, 0, flags, 0)) << BytesToHex(script);
        // Starts from its own empty stack with the same input. Where the flags leave the signature
        // cache on, a result remembered from the first run must not change the outcome.
        ASSERT_NO_THROW(fResult2 = EvalScript(stack2, script, tx, 0, flags, 0));
        ASSERT_EQ(fResult1, fResult2) << BytesToHex(script);
        ASSERT_EQ(stack1, stack2) << BytesToHex(script);
        ASSERT_NO_THROW((void)VerifyScript(script, out, tx, 0, flags, 0));
        ASSERT_NO_THROW((void)VerifyScript(CScript() << sig, script, tx, 1, flags, 0));
        // Index 5 is beyond the two inputs, so the signature hash takes its out-of-range path and
        // must still not throw.
        ASSERT_NO_THROW((void)VerifyScript(script, script, tx, 5, flags, 0));
    }
}
