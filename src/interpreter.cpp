/*
 * Runs the stack scripts that guard a transaction output and checks the signatures they ask for.
 * VerifyScript takes one stack through scriptSig and scriptPubKey, then a saved copy through the
 * redeem script; EvalScript gives each run a fresh ScriptRun and turns exceptions into false.
 * ScriptRun reads opcodes in order and passes them to handlers that share the stack, branch flags,
 * operation count and code start. Signature opcodes end in CheckSignatureOp, which hashes the
 * transaction through SignatureHash, asks the shared signature cache and otherwise recovers the
 * key. Handlers index from the top of the stack, so size checks must come before the accesses.
 */
#include "interpreter.h"

#include "hash.h"
#include "serialize.h"
#include "sigcache.h"
#include "util.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace {

// One byte of value 1. The false value is an empty item, not a zero byte, so scripts that compare
// or hash these results depend on both exact forms.
const valtype vchTrue(1, 1);
const valtype vchFalse;

// Open OP_IF/OP_NOTIF branches; a branch executes when no flag is false.
class BranchFlags {
public:
    // Counting the false flags answers this without a scan of the nesting. With flags true, false,
    // true the count is 1, so the innermost branch does not run although its own flag is true.
    bool Executing() const { return nFalse == 0; }
    bool Empty() const { return flags.empty(); }
    void Push(bool f)
    {
        flags.push_back(f);
        nFalse += f ? 0 : 1;
    }
    // The counter is corrected before the flag is dropped, since the flag's value is needed for
    // it. The list must not be empty; Step checks that before OP_ELSE and OP_ENDIF.
    void Pop()
    {
        nFalse -= flags.back() ? 0 : 1;
        flags.pop_back();
    }
    void InvertLast()
    {
        // Going through Pop and Push keeps nFalse in step with the changed flag.
        const bool f = flags.back();
        Pop();
        Push(!f);
    }

private:
    std::vector<bool> flags;
    size_t nFalse = 0;
};

// Run asks this for opcodes in unexecuted branches too, so one of these anywhere the run reaches
// fails the script.
bool IsDisabled(opcodetype opcode)
{
    switch (opcode) {
    case OP_CAT:
    case OP_SUBSTR:
    case OP_LEFT:
    case OP_RIGHT:
    case OP_INVERT:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_2MUL:
    case OP_2DIV:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_LSHIFT:
    case OP_RSHIFT:
        return true;
    default:
        return false;
    }
}

// A digest failure throws, and EvalScript reports the script as false. The result has the length
// the algorithm wrote, not the size of the buffer.
valtype Digest(const char* name, const valtype& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t nOut = 0;
    if (EVP_Q_digest(nullptr, name, nullptr, data.data(), data.size(), out, &nOut) != 1)
        throw std::runtime_error("digest failed");
    return valtype(out, out + nOut);
}

valtype HashOp(opcodetype opcode, const valtype& data)
{
    switch (opcode) {
    case OP_RIPEMD160: return Digest("RIPEMD160", data);
    case OP_SHA1: return Digest("SHA1", data);
    case OP_SHA256: return Digest("SHA256", data);
    case OP_HASH160: {
        const uint160 hash = Ripemd160Sha256(data.begin(), data.end());
        return valtype(hash.begin(), hash.end());
    }
    // Step passes the range OP_RIPEMD160 to OP_HASH256, so what is left here is OP_HASH256, the
    // double SHA-256.
    default: {
        const uint256 hash = Sha256d(data.begin(), data.end());
        return valtype(hash.begin(), hash.end());
    }
    }
}

CKeyID KeyIdFromOperand(const valtype& vchKeyId)
{
    CKeyID keyId;
    // An operand of another length is not copied in part; the id then stays as
    // default-constructed.
    if (vchKeyId.size() == keyId.size())
        std::memcpy(keyId.begin(), vchKeyId.data(), keyId.size());
    return keyId;
}

// The strict-encoding precondition of a signature check.
bool PassesStrictEncoding(const valtype& vchSig, const valtype& vchKeyId, unsigned int flags)
{
    // Without the flag the operands are not looked at. With it, the signature is tested first, and
    // a bad one keeps the key id from being tested and logged.
    return !(flags & SCRIPT_STRICT_ENCODING) || (IsStrictSignature(vchSig) && IsStrictKeyId(vchKeyId));
}

// Gives the bytes that pushing this item takes in a script, the form CheckSig and CheckMultisig
// look for when they remove signatures from the signed code.
CScript PushOf(const valtype& data)
{
    CScript push;
    push << data;
    return push;
}

// One run of EvalScript: the stacks, branch flags and counters of the run.
class ScriptRun {
public:
    ScriptRun(std::vector<valtype>& stackIn, const CScript& scriptIn, const CTransaction& txToIn, unsigned int nInIn,
              unsigned int flagsIn, int nHashTypeIn)
        : stack(stackIn), script(scriptIn), txTo(txToIn), nIn(nInIn), flags(flagsIn), nHashType(nHashTypeIn),
          codeStart(scriptIn.begin())
    {
    }

    // Throws on a number overflow or a pop from an empty stack.
    bool Run()
    {
        CScript::const_iterator pc = script.begin();
        opcodetype opcode;
        valtype data;
        while (pc < script.end()) {
            // Taken before the opcode is read, so it describes the branch the opcode stands in,
            // not the one it may open or close.
            const bool fExec = branches.Executing();
            // The push limit holds in unexecuted branches as well: a 521-byte push fails the
            // script even where it would be skipped.
            if (!script.ReadOp(pc, opcode, data) || data.size() > MAX_PUSH_SIZE)
                return false;
            // Pushes and the small number opcodes are free. Others count even when skipped; the
            // 201st passes and the 202nd fails.
            if (opcode > OP_16 && ++nOpCount > MAX_OPS_PER_SCRIPT)
                return false;
            if (IsDisabled(opcode))
                return false;
            if (fExec && opcode <= OP_PUSHDATA4) {
                // Push opcodes have no handler: the bytes ReadOp delivered are the item.
                stack.push_back(std::move(data));
            } else if (fExec || (opcode >= OP_IF && opcode <= OP_ENDIF)) {
                if (!Step(opcode, fExec, pc))
                    return false;
            }
            // Checked after the opcode, over both stacks together, so moving items to the
            // alternative stack gains no room. A handler may pass the limit for a moment, but the
            // script then fails.
            if (stack.size() + altstack.size() > MAX_STACK_ITEMS)
                return false;
        }
        // An OP_IF without its OP_ENDIF fails the script, whatever is on the stack.
        return branches.Empty();
    }

private:
    // Counts from 1 for the top item, so i must lie between 1 and the stack size. The reference is
    // good until the stack changes, which is why handlers read or copy operands before they pop or
    // push.
    valtype& top(size_t i) { return stack[stack.size() - i]; }
    bool Needs(size_t n) const { return stack.size() >= n; }
    CBigNum Number(size_t i) { return CastToBigNum(top(i)); }
    void PushNumber(const CBigNum& n) { stack.push_back(n.ToByteVector()); }
    void PushBool(bool f) { stack.push_back(f ? vchTrue : vchFalse); }

    // Pops a true top item for the VERIFY forms; false fails the script.
    bool Verify()
    {
        // A false item stays on the stack when this fails, so EvalScript's caller can still see
        // it. The stack must hold an item; the VERIFY forms have just pushed their result.
        if (!ValueToBool(top(1)))
            return false;
        popstack(stack);
        return true;
    }

    // The iterator is passed by value and already stands after the opcode, so handlers cannot move
    // the run's position.
    bool Step(opcodetype opcode, bool fExec, CScript::const_iterator pc)
    {
        switch (opcode) {
        case OP_1NEGATE:
        case OP_1: case OP_2: case OP_3: case OP_4: case OP_5: case OP_6: case OP_7: case OP_8:
        case OP_9: case OP_10: case OP_11: case OP_12: case OP_13: case OP_14: case OP_15: case OP_16:
            // The opcode values are consecutive from OP_1, so the distance from the value before
            // it is the number: OP_1 gives 1 and OP_16 gives 16. OP_1NEGATE lies two below OP_1
            // and gives -1.
            PushNumber(CBigNum(static_cast<int>(opcode) - static_cast<int>(OP_1 - 1)));
            return true;
        case OP_NOP:
        case OP_NOP1: case OP_NOP2: case OP_NOP3: case OP_NOP4: case OP_NOP5:
        case OP_NOP6: case OP_NOP7: case OP_NOP8: case OP_NOP9: case OP_NOP10:
            return true;
        case OP_IF:
        case OP_NOTIF:
            return If(opcode == OP_NOTIF, fExec);
        case OP_ELSE:
            if (branches.Empty())
                return false;
            // Each OP_ELSE flips the flag again, so a second one in the same branch returns to the
            // first condition. Inside a skipped outer branch the flip has no effect on execution,
            // as the outer flag is still false.
            branches.InvertLast();
            return true;
        case OP_ENDIF:
            if (branches.Empty())
                return false;
            branches.Pop();
            return true;
        case OP_VERIFY:
            return Needs(1) && Verify();
        case OP_CODESEPARATOR:
            // Later signature checks in this run cover the script from just after this opcode. An
            // OP_CODESEPARATOR in a skipped branch does not get here and leaves the start alone.
            codeStart = pc;
            return true;
        case OP_CHECKSIG:
        case OP_CHECKSIGVERIFY:
            return CheckSig(opcode == OP_CHECKSIGVERIFY);
        case OP_CHECKMULTISIG:
        case OP_CHECKMULTISIGVERIFY:
            return CheckMultisig(opcode == OP_CHECKMULTISIGVERIFY);
        default:
            break;
        }
        // The range tests below rely on the numeric order of the opcodes. The handlers' default
        // cases stand for the last opcode of their range, so widening a range needs a new case
        // there.
        if (opcode >= OP_TOALTSTACK && opcode <= OP_TUCK)
            return StackOp(opcode);
        if (opcode == OP_SIZE || opcode == OP_EQUAL || opcode == OP_EQUALVERIFY)
            return ByteOp(opcode);
        if (opcode >= OP_1ADD && opcode <= OP_0NOTEQUAL)
            return UnaryNumberOp(opcode);
        if (opcode >= OP_ADD && opcode <= OP_MAX)
            return BinaryNumberOp(opcode);
        if (opcode == OP_WITHIN)
            return Within();
        if (opcode >= OP_RIPEMD160 && opcode <= OP_HASH256) {
            if (!Needs(1))
                return false;
            top(1) = HashOp(opcode, top(1));
            return true;
        }
        // OP_RETURN, the reserved opcodes, OP_VER(N)IF and everything above OP_NOP10.
        return false;
    }

    bool If(bool fInvert, bool fExec)
    {
        // In a skipped region nothing is popped and a false flag is pushed merely to pair with the
        // coming OP_ENDIF. When executing, the condition is consumed, and OP_NOTIF inverts it by
        // comparing with true.
        bool fValue = false;
        if (fExec) {
            if (!Needs(1))
                return false;
            fValue = ValueToBool(top(1)) != fInvert;
            popstack(stack);
        }
        branches.Push(fValue);
        return true;
    }

    bool StackOp(opcodetype opcode)
    {
        switch (opcode) {
        case OP_TOALTSTACK:
            if (!Needs(1))
                return false;
            // The item is moved out before the emptied slot is dropped; popping first would
            // destroy it.
            altstack.push_back(std::move(top(1)));
            stack.pop_back();
            return true;
        case OP_FROMALTSTACK:
            if (altstack.empty())
                return false;
            stack.push_back(std::move(altstack.back()));
            altstack.pop_back();
            return true;
        case OP_2DROP:
            if (!Needs(2))
                return false;
            stack.resize(stack.size() - 2);
            return true;
        case OP_2DUP:
            return Copy(2, 2);
        case OP_3DUP:
            return Copy(3, 3);
        case OP_2OVER:
            if (!Needs(4))
                return false;
            return Copy(4, 2);
        case OP_2ROT: {
            if (!Needs(6))
                return false;
            valtype v6 = std::move(top(6));
            valtype v5 = std::move(top(5));
            // Lifts the third pair to the top: a b c d e f becomes c d e f a b. Both items are
            // moved out before the erase, which shifts the ones above them down.
            stack.erase(stack.end() - 6, stack.end() - 4);
            stack.push_back(std::move(v6));
            stack.push_back(std::move(v5));
            return true;
        }
        case OP_2SWAP:
            if (!Needs(4))
                return false;
            std::swap(top(4), top(2));
            std::swap(top(3), top(1));
            return true;
        case OP_IFDUP:
            if (!Needs(1))
                return false;
            // A false top item is left single and counts as success, so Copy is not called for it.
            return !ValueToBool(top(1)) || Copy(1, 1);
        case OP_DEPTH:
            // The size is taken before the push, so the count does not include itself.
            PushNumber(CBigNum(static_cast<uint64_t>(stack.size())));
            return true;
        case OP_DROP:
            if (!Needs(1))
                return false;
            popstack(stack);
            return true;
        case OP_DUP:
            return Copy(1, 1);
        case OP_NIP:
            if (!Needs(2))
                return false;
            stack.erase(stack.end() - 2);
            return true;
        case OP_OVER:
            if (!Needs(2))
                return false;
            return Copy(2, 1);
        case OP_PICK:
        case OP_ROLL:
            return PickOrRoll(opcode == OP_ROLL);
        case OP_ROT:
            if (!Needs(3))
                return false;
            // Two swaps carry the third item to the top: a b c becomes b a c, then b c a.
            std::swap(top(3), top(2));
            std::swap(top(2), top(1));
            return true;
        case OP_SWAP:
            if (!Needs(2))
                return false;
            std::swap(top(2), top(1));
            return true;
        default: // OP_TUCK
            if (!Needs(2))
                return false;
        {
            // Puts a copy of the top item below the second: a b becomes b a b.
            valtype copy = top(1);
            stack.insert(stack.end() - 2, std::move(copy));
            return true;
        }
        }
    }

    // Pushes copies of nCount items starting nDepth from the top, deepest first.
    bool Copy(size_t nDepth, size_t nCount)
    {
        if (!Needs(nDepth))
            return false;
        for (size_t i = 0; i < nCount; ++i) {
            // The depth stays the same because each push moves the stack by one. Copy(4, 2) on a b
            // c d copies a, then finds b at depth 4, giving a b c d a b.
            valtype copy = top(nDepth);
            stack.push_back(std::move(copy));
        }
        return true;
    }

    bool PickOrRoll(bool fRoll)
    {
        // Two items are the least that can work: the index and one item to choose.
        if (!Needs(2))
            return false;
        const int64_t n = Number(1).GetInt64();
        popstack(stack);
        // The index is popped first, so the range is that of the remaining items and 0 names the
        // top one. With a b c 2, n is 2 and i is 3, which selects a; OP_PICK leaves a b c a and
        // OP_ROLL leaves b c a.
        if (n < 0 || n >= static_cast<int64_t>(stack.size()))
            return false;
        const size_t i = static_cast<size_t>(n) + 1;
        valtype item = top(i);
        if (fRoll)
            stack.erase(stack.end() - static_cast<std::ptrdiff_t>(i));
        stack.push_back(std::move(item));
        return true;
    }

    bool ByteOp(opcodetype opcode)
    {
        if (opcode == OP_SIZE) {
            if (!Needs(1))
                return false;
            // OP_SIZE leaves the measured item in place and puts its length above it.
            PushNumber(CBigNum(static_cast<uint64_t>(top(1).size())));
            return true;
        }
        if (!Needs(2))
            return false;
        // Bytes are compared, not numbers: an empty item and a single 0x80 differ here although
        // ValueToBool calls both false.
        const bool fEqual = top(2) == top(1);
        popstack(stack);
        popstack(stack);
        PushBool(fEqual);
        return opcode == OP_EQUAL || Verify();
    }

    bool UnaryNumberOp(opcodetype opcode)
    {
        if (!Needs(1))
            return false;
        // Converted before anything is popped, so the operand is still on the stack if the
        // conversion throws.
        CBigNum a = Number(1);
        switch (opcode) {
        case OP_1ADD: a += CBigNum(1); break;
        case OP_1SUB: a -= CBigNum(1); break;
        case OP_NEGATE: a = -a; break;
        case OP_ABS: if (a.IsNegative()) a = -a; break;
        case OP_NOT: a = CBigNum(a.IsZero() ? 1 : 0); break;
        default: a = CBigNum(a.IsZero() ? 0 : 1); break; // OP_0NOTEQUAL
        }
        popstack(stack);
        PushNumber(a);
        return true;
    }

    bool BinaryNumberOp(opcodetype opcode)
    {
        if (!Needs(2))
            return false;
        // The deeper item is the left operand: 5 3 OP_SUB gives 2, and 5 3 OP_LESSTHAN gives
        // false.
        const CBigNum a = Number(2);
        const CBigNum b = Number(1);
        CBigNum result;
        switch (opcode) {
        case OP_ADD: result = a + b; break;
        case OP_SUB: result = a - b; break;
        case OP_BOOLAND: result = CBigNum(!a.IsZero() && !b.IsZero() ? 1 : 0); break;
        case OP_BOOLOR: result = CBigNum(!a.IsZero() || !b.IsZero() ? 1 : 0); break;
        case OP_NUMEQUAL:
        case OP_NUMEQUALVERIFY: result = CBigNum(a == b ? 1 : 0); break;
        case OP_NUMNOTEQUAL: result = CBigNum(a != b ? 1 : 0); break;
        case OP_LESSTHAN: result = CBigNum(a < b ? 1 : 0); break;
        case OP_GREATERTHAN: result = CBigNum(a > b ? 1 : 0); break;
        case OP_LESSTHANOREQUAL: result = CBigNum(a <= b ? 1 : 0); break;
        case OP_GREATERTHANOREQUAL: result = CBigNum(a >= b ? 1 : 0); break;
        case OP_MIN: result = a < b ? a : b; break;
        default: result = a > b ? a : b; break; // OP_MAX
        }
        popstack(stack);
        popstack(stack);
        PushNumber(result);
        // The VERIFY form reuses the pushed 1 or 0 and lets Verify consume it.
        return opcode != OP_NUMEQUALVERIFY || Verify();
    }

    bool Within()
    {
        if (!Needs(3))
            return false;
        const CBigNum x = Number(3);
        const CBigNum min = Number(2);
        const CBigNum max = Number(1);
        stack.resize(stack.size() - 3);
        // The range is half open: with min 5 and max 10, an x of 5 is inside and an x of 10 is
        // not.
        PushBool(min <= x && x < max);
        return true;
    }

    bool CheckOne(const valtype& vchSig, const valtype& vchKeyId, const CScript& scriptCode)
    {
        // A strict-encoding failure gives false for this pair of operands and skips the check. It
        // does not fail the script by itself; the caller pushes or counts the result.
        return PassesStrictEncoding(vchSig, vchKeyId, flags) &&
               CheckSignatureOp(vchSig, vchKeyId, scriptCode, txTo, nIn, nHashType, flags);
    }

    bool CheckSig(bool fVerify)
    {
        if (!Needs(2))
            return false;
        // These refer to items on the stack, so both pops must wait until the check is done.
        const valtype& vchSig = top(2);
        const valtype& vchKeyId = top(1);
        CScript scriptCode(codeStart, script.end());
        // A signature cannot cover its own bytes, so any push of it is removed from the code it
        // signs.
        scriptCode.EraseAll(PushOf(vchSig));
        const bool fSuccess = CheckOne(vchSig, vchKeyId, scriptCode);
        popstack(stack);
        popstack(stack);
        PushBool(fSuccess);
        return !fVerify || Verify();
    }

    bool CheckMultisig(bool fVerify)
    {
        // From here i is a depth from the top that walks over the key count, the keys, the
        // signature count and the signatures. Each count is bounded before it moves i, and Needs
        // is asked again before the next read.
        size_t i = 1;
        if (!Needs(i))
            return false;
        int64_t nKeys = Number(i).GetInt64();
        if (nKeys < 0 || nKeys > MAX_KEYS_PER_MULTISIG)
            return false;
        // Each key costs one operation on top of the opcode itself, so a check with 20 keys counts
        // 21 against the limit.
        nOpCount += static_cast<int>(nKeys);
        if (nOpCount > MAX_OPS_PER_SCRIPT)
            return false;
        size_t iKey = ++i;
        i += static_cast<size_t>(nKeys);
        if (!Needs(i))
            return false;
        int64_t nSigs = Number(i).GetInt64();
        if (nSigs < 0 || nSigs > nKeys)
            return false;
        size_t iSig = ++i;
        // The final depth takes in one item below the signatures, which must exist but is not
        // looked at. For 2 of 3, the keys start at depth 2, the signature count is at 5, the
        // signatures start at 6 and i ends at 8.
        i += static_cast<size_t>(nSigs);
        if (!Needs(i))
            return false;

        CScript scriptCode(codeStart, script.end());
        // All signatures are removed before the first check, so each check sees the same code.
        for (int64_t k = 0; k < nSigs; ++k)
            scriptCode.EraseAll(PushOf(top(iSig + static_cast<size_t>(k))));

        bool fSuccess = true;
        // Both lists are walked once from the top, so signatures must stand in the order of their
        // keys. With keys A B C and signatures by A and C, C matches, B is passed over and A
        // matches. In the opposite order A's signature uses up C and B, leaving one key for two
        // signatures. No signatures at all succeeds.
        while (fSuccess && nSigs > 0) {
            if (CheckOne(top(iSig), top(iKey), scriptCode)) {
                ++iSig;
                --nSigs;
            }
            ++iKey;
            --nKeys;
            if (nSigs > nKeys)
                fSuccess = false;
        }
        // Removes the counts, keys, signatures and the extra item in one step, whatever the
        // outcome.
        stack.resize(stack.size() - i);
        PushBool(fSuccess);
        return !fVerify || Verify();
    }

    // The caller's own stack and arguments, held by reference, so they must outlive the run. The
    // alternative stack and counters below start fresh for each script.
    std::vector<valtype>& stack;
    const CScript& script;
    const CTransaction& txTo;
    const unsigned int nIn;
    const unsigned int flags;
    const int nHashType;

    std::vector<valtype> altstack;
    BranchFlags branches;
    int nOpCount = 0;
    CScript::const_iterator codeStart;
};

// The transaction's serialized form as the signature hash of input nIn sees
// it, written straight into the hash without copying the transaction.
uint256 HashSignedForm(const CScript& scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    // A base type other than NONE or SINGLE is hashed as ALL. The full hash type is still written
    // at the end, so such types give different hashes.
    const int nBaseType = nHashType & 0x1f;
    const bool fZeroOtherSequences = nBaseType == HASHTYPE_NONE || nBaseType == HASHTYPE_SINGLE;
    const bool fAnyoneCanPay = (nHashType & HASHTYPE_ANYONECANPAY) != 0;
    static const CScript emptyScript;

    CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    writer << txTo.nVersion;

    // With ANYONECANPAY the range shrinks to input nIn and the written count is 1, so other inputs
    // can be added without changing the hash.
    const size_t nFirstInput = fAnyoneCanPay ? nIn : 0;
    const size_t nEndInput = fAnyoneCanPay ? nIn + 1 : txTo.vin.size();
    EmitCompactSize(writer, nEndInput - nFirstInput);
    for (size_t i = nFirstInput; i < nEndInput; ++i) {
        const CTxIn& txin = txTo.vin[i];
        const bool fSigned = i == nIn;
        writer << txin.prevout;
        writer.WriteString(fSigned ? scriptCode : emptyScript);
        // For NONE and SINGLE the other inputs' sequences are written as zero, so their owners may
        // change them; the signed input's own sequence is kept.
        writer << (fSigned || !fZeroOtherSequences ? txin.nSequence : uint32_t(0));
    }

    if (nBaseType == HASHTYPE_NONE) {
        EmitCompactSize(writer, 0);
    } else if (nBaseType == HASHTYPE_SINGLE) {
        EmitCompactSize(writer, nIn + 1);
        // Outputs before the matching one are written as default CTxOut placeholders and later
        // ones are left out. For nIn 2 the count is 3: two placeholders, then vout[2].
        // SignatureHash has made sure that vout[nIn] exists.
        for (unsigned int i = 0; i < nIn; ++i)
            writer << CTxOut();
        writer << txTo.vout[nIn];
    } else {
        writer << txTo.vout;
    }

    writer << txTo.nLockTime << static_cast<int32_t>(nHashType);
    return writer.GetHash();
}

} // namespace

bool ValueToBool(const valtype& vch)
{
    // The first non-zero byte decides. 00 80 is negative zero and false; 80 00 is true, because
    // its 0x80 is not the last byte.
    for (size_t i = 0; i < vch.size(); ++i) {
        if (vch[i] != 0)
            return !(i == vch.size() - 1 && vch[i] == 0x80);
    }
    return false;
}

void popstack(std::vector<valtype>& stack)
{
    if (stack.empty())
        throw std::runtime_error("popstack() : stack empty");
    stack.pop_back();
}

bool EvalScript(std::vector<valtype>& stack, const CScript& script, const CTransaction& txTo, unsigned int nIn,
                unsigned int flags, int nHashType)
{
    if (script.size() > MAX_SCRIPT_SIZE)
        return false;
    // Number conversions, popstack and Digest can throw. Catching here keeps the promise that bad
    // scripts give false; the stack is the caller's and keeps what the run left on it.
    try {
        ScriptRun run(stack, script, txTo, nIn, flags, nHashType);
        return run.Run();
    } catch (...) {
        return false;
    }
}

bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                  unsigned int flags, int nHashType)
{
    std::vector<valtype> stack;
    if (!EvalScript(stack, scriptSig, txTo, nIn, flags, nHashType))
        return false;
    // The redeem script needs the stack as scriptSig left it, and running scriptPubKey consumes
    // the serialized script, so the copy must be made in between.
    std::vector<valtype> stackCopy;
    if (flags & SCRIPT_P2SH)
        stackCopy = stack;
    if (!EvalScript(stack, scriptPubKey, txTo, nIn, flags, nHashType))
        return false;
    if (stack.empty() || !ValueToBool(stack.back()))
        return false;

    if ((flags & SCRIPT_P2SH) && scriptPubKey.IsScriptHashOutput()) {
        // The redeem script must come from plain pushes, not be computed by opcodes in scriptSig.
        if (!scriptSig.IsPushOnly())
            return false;
        // There is an item here: the script-hash pattern hashes the top one and would have failed
        // on an empty stack. The bytes are copied into redeemScript before the pop ends the
        // reference.
        const valtype& serialized = stackCopy.back();
        const CScript redeemScript(serialized.data(), serialized.data() + serialized.size());
        stackCopy.pop_back();
        if (!EvalScript(stackCopy, redeemScript, txTo, nIn, flags, nHashType) || stackCopy.empty())
            return false;
        return ValueToBool(stackCopy.back());
    }
    return true;
}

uint256 SignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    if (nIn >= txTo.vin.size()) {
        WriteLog("ERROR: SignatureHash() : nIn=%d out of range\n", static_cast<int>(nIn));
        return SIGNATURE_HASH_UNDEFINED;
    }
    // SINGLE signs the output with the input's own index, so that output must exist before
    // HashSignedForm reads it.
    if ((nHashType & 0x1f) == HASHTYPE_SINGLE && nIn >= txTo.vout.size()) {
        WriteLog("ERROR: SignatureHash() : nOut=%d out of range\n", static_cast<int>(nIn));
        return SIGNATURE_HASH_UNDEFINED;
    }
    static const CScript codeSeparator = CScript() << OP_CODESEPARATOR;
    // Separators are taken out of the private copy of the code, so those still ahead in the script
    // do not change the hash.
    scriptCode.EraseAll(codeSeparator);
    return HashSignedForm(scriptCode, txTo, nIn, nHashType);
}

bool CheckSignatureOp(valtype vchSig, const valtype& vchKeyId, const CScript& scriptCode, const CTransaction& txTo,
                      unsigned int nIn, int nHashType, unsigned int flags)
{
    if (vchSig.empty())
        return false;
    // The byte is read as 0 to 255 and must be taken off before the cache lookup and key recovery,
    // which work on the compact signature alone. It still counts, since SignatureHash mixes it
    // into the hash.
    const int nSigHashType = vchSig.back();
    if (nHashType != 0 && nHashType != nSigHashType)
        return false;
    vchSig.pop_back();
    const CKeyID keyId = KeyIdFromOperand(vchKeyId);
    const uint256 hash = SignatureHash(scriptCode, txTo, nIn, nSigHashType);
    // A hit skips the key recovery. The entry is bound to hash, signature and key id together, so
    // a hit for one key says nothing about another.
    if (sigCache.Contains(hash, vchSig, keyId))
        return true;

    CPubKey pubkey;
    if (!pubkey.RecoverFromCompact(hash, vchSig) || !pubkey.IsValid())
        return false;
    // Recovery yields whatever key fits the signature and hash, so success alone proves nothing;
    // the match with the expected key id is what decides.
    if (pubkey.ComputeKeyId() != keyId)
        return false;
    if (!(flags & SCRIPT_NO_CACHE))
        sigCache.Add(hash, vchSig, keyId);
    return true;
}

bool IsStrictSignature(const valtype& vchSig)
{
    if (vchSig.size() != COMPACT_SIGNATURE_SIZE + 1)
        return LogFailure("Non-canonical signature: length != 66");
    // Only bit 7 is cleared, which is stricter than SignatureHash's mask: 0x83 passes as 3, while
    // 0x41 is refused although the mask would read it as 1.
    const int nBaseType = vchSig.back() & ~HASHTYPE_ANYONECANPAY;
    if (nBaseType < HASHTYPE_ALL || nBaseType > HASHTYPE_SINGLE)
        return LogFailure("Non-canonical signature: unknown hashtype byte");
    return true;
}

bool IsStrictKeyId(const valtype& vchKeyId)
{
    if (vchKeyId.size() != 20)
        return LogFailure("Non-canonical public key: length != 20");
    return true;
}
