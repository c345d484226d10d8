/*
 * Builds, merges and recognises scriptSigs according to the type and data items that MatchTemplate
 * finds in a script. For signing, SignSignature computes the hash and SolveForSigning fills the
 * form; a script hash output takes a second round on its redeem script, and VerifyScript judges
 * the result. Merging evaluates both scriptSigs into stacks and recombines them by type, taking
 * the redeem script off first. In multisig solutions, item 0 holds the required count m, the key
 * ids follow, and the last item is not a key id.
 */
#include "sign.h"

#include "interpreter.h"

#include <cstring>
#include <map>
#include <set>

namespace {

constexpr unsigned int SIGN_CHECK_FLAGS = SCRIPT_P2SH | SCRIPT_STRICT_ENCODING;

template <typename Id>
Id IdFromBytes(const valtype& vch)
{
    // An item of any other length leaves the id default-constructed, so memcpy cannot read past a
    // short item.
    Id id;
    if (vch.size() == id.size())
        std::memcpy(id.begin(), vch.data(), id.size());
    return id;
}

CScript ScriptFromBytes(const valtype& vch)
{
    return CScript(vch.data(), vch.data() + vch.size());
}

// The stack a scriptSig leaves, evaluated without a transaction to sign.
std::vector<valtype> EvaluatedStack(const CScript& scriptSig)
{
    static const CTransaction emptyTx;
    // The result of EvalScript is ignored, so a script that fails midway still contributes
    // whatever it left on the stack.
    std::vector<valtype> stack;
    (void)EvalScript(stack, scriptSig, emptyTx, 0, SCRIPT_STRICT_ENCODING, 0);
    return stack;
}

CScript CombineMultisig(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                        const std::vector<valtype>& solutions, const std::vector<valtype>& stack1,
                        const std::vector<valtype>& stack2)
{
    // The set collapses a signature present in both stacks, so it cannot fill two of the m places.
    std::set<valtype> allSigs;
    for (const std::vector<valtype>* stack : {&stack1, &stack2})
        for (const valtype& item : *stack)
            if (!item.empty())
                allSigs.insert(item);

    // Key index (1..n in solutions) -> the signature that matches it.
    std::map<size_t, valtype> sigs;
    // Leaves out m and the last item: five solutions give nLastKey 3, so the keys are items 1 to
    // 3.
    const size_t nLastKey = solutions.size() - 2;
    for (const valtype& sig : allSigs) {
        for (size_t k = 1; k <= nLastKey; ++k) {
            // A key keeps the first signature that matches it. Testing the map first also spares a
            // signature check.
            if (sigs.count(k) == 0 && CheckSignatureOp(sig, solutions[k], scriptPubKey, txTo, nIn, 0, 0)) {
                sigs[k] = sig;
                break;
            }
        }
    }

    const unsigned int m = solutions.front()[0];
    unsigned int nPlaced = 0;
    CScript result;
    result << OP_0;
    for (size_t k = 1; k <= nLastKey && nPlaced < m; ++k) {
        auto it = sigs.find(k);
        if (it != sigs.end()) {
            result << it->second;
            ++nPlaced;
        }
    }
    // OP_0 stands in for each missing signature: 2-of-3 with only key 3 signed gives OP_0,
    // signature 3, OP_0. A later merge skips these placeholders as empty items.
    for (; nPlaced < m; ++nPlaced)
        result << OP_0;
    return result;
}

} // namespace

bool SignWithKey(const CKeyID& keyId, const CKeyStore& keystore, const uint256& hash, int nHashType,
                 CScript& scriptSig)
{
    if (hash == SIGNATURE_HASH_UNDEFINED)
        return false;
    CKey key;
    if (!keystore.LookupKey(keyId, key))
        return false;
    valtype sig;
    if (!key.SignCompact(hash, sig))
        return false;
    // The hash type is stored as one byte, so only its low eight bits survive.
    sig.push_back(static_cast<unsigned char>(nHashType));
    scriptSig << sig;
    return true;
}

bool SignWithKeys(const std::vector<valtype>& solutions, const CKeyStore& keystore, const uint256& hash,
                  int nHashType, CScript& scriptSig)
{
    const unsigned int m = solutions.front()[0];
    unsigned int nSigned = 0;
    // The bound leaves out the last item. Signatures already pushed stay in scriptSig even when
    // fewer than m are made, ready for merging with another signer's.
    for (size_t k = 1; k + 1 < solutions.size() && nSigned < m; ++k) {
        if (SignWithKey(IdFromBytes<CKeyID>(solutions[k]), keystore, hash, nHashType, scriptSig))
            ++nSigned;
    }
    return nSigned == m;
}

bool SolveForSigning(const CKeyStore& keystore, const CScript& scriptPubKey, const uint256& hash, int nHashType,
                     CScript& scriptSig, TxOutType& type)
{
    // Clearing comes first, so scriptPubKey must not be the same object as scriptSig.
    scriptSig.clear();
    std::vector<valtype> solutions;
    if (!MatchTemplate(scriptPubKey, type, solutions))
        return false;
    switch (type) {
    case OUT_KEYHASH:
        return SignWithKey(IdFromBytes<CKeyID>(solutions[0]), keystore, hash, nHashType, scriptSig);
    case OUT_SCRIPTHASH:
        return keystore.LookupRedeemScript(IdFromBytes<CScriptID>(solutions[0]), scriptSig);
    case OUT_MULTISIG:
        scriptSig << OP_0;
        return SignWithKeys(solutions, keystore, hash, nHashType, scriptSig);
    default:
        return false;
    }
}

// Works directly on the input's scriptSig, so the old one is replaced even when signing fails,
// except when nIn is out of range.
bool SignSignature(const CKeyStore& keystore, const CScript& scriptPubKey, CTransaction& txTo, unsigned int nIn,
                   int nHashType)
{
    if (nIn >= txTo.vin.size())
        return false;
    CScript& scriptSig = txTo.vin[nIn].scriptSig;
    const uint256 hash = SignatureHash(scriptPubKey, txTo, nIn, nHashType);
    TxOutType type;
    if (!SolveForSigning(keystore, scriptPubKey, hash, nHashType, scriptSig, type))
        return false;

    if (type == OUT_SCRIPTHASH) {
        // The copy is needed because the second SolveForSigning clears scriptSig. The inner
        // signatures cover a new hash, made over the redeem script.
        const CScript redeemScript = scriptSig;
        const uint256 hashRedeem = SignatureHash(redeemScript, txTo, nIn, nHashType);
        TxOutType redeemType;
        // redeemType is read only after success; the test refuses a script hash nested in another.
        const bool fSolved = SolveForSigning(keystore, redeemScript, hashRedeem, nHashType, scriptSig, redeemType) &&
                             redeemType != OUT_SCRIPTHASH;
        // Pushed before the failure return, so a partly signed multisig still carries the redeem
        // script that merging expects on top of the stack.
        scriptSig << valtype(redeemScript.begin(), redeemScript.end());
        if (!fSolved)
            return false;
    }
    return VerifyScript(scriptSig, scriptPubKey, txTo, nIn, SIGN_CHECK_FLAGS, 0);
}

bool SignSignature(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn,
                   int nHashType)
{
    if (nIn >= txTo.vin.size())
        return false;
    const uint32_t nSpent = txTo.vin[nIn].prevout.n;
    if (nSpent >= txFrom.vout.size())
        return false;
    return SignSignature(keystore, txFrom.vout[nSpent].scriptPubKey, txTo, nIn, nHashType);
}

CScript MergeScriptSigsByType(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                              TxOutType type, const std::vector<valtype>& solutions, std::vector<valtype> stack1,
                              std::vector<valtype> stack2)
{
    switch (type) {
    case OUT_KEYHASH:
        // No signature is checked here: stack1 wins whenever its first item is non-empty.
        return ScriptFromStack(!stack1.empty() && !stack1.front().empty() ? stack1 : stack2);
    case OUT_SCRIPTHASH: {
        // A side without a redeem script on top has nothing to merge, so the other is used whole.
        if (stack1.empty() || stack1.back().empty())
            return ScriptFromStack(stack2);
        if (stack2.empty() || stack2.back().empty())
            return ScriptFromStack(stack1);
        // Copied because pop_back destroys the element. The merge below sees only the inner form's
        // items, and the script is pushed back last.
        const valtype redeemBytes = stack1.back();
        const CScript redeemScript = ScriptFromBytes(redeemBytes);
        TxOutType redeemType;
        std::vector<valtype> redeemSolutions;
        if (!MatchTemplate(redeemScript, redeemType, redeemSolutions))
            redeemType = OUT_NONSTANDARD;
        stack1.pop_back();
        stack2.pop_back();
        CScript result = MergeScriptSigsByType(redeemScript, txTo, nIn, redeemType, redeemSolutions, stack1, stack2);
        result << redeemBytes;
        return result;
    }
    case OUT_MULTISIG:
        return CombineMultisig(scriptPubKey, txTo, nIn, solutions, stack1, stack2);
    case OUT_NONSTANDARD:
        // Items of an unknown form cannot be combined, so the longer stack is kept whole and a tie
        // goes to stack1.
        return ScriptFromStack(stack1.size() >= stack2.size() ? stack1 : stack2);
    default:
        return CScript();
    }
}

CScript MergeScriptSigs(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                        const CScript& scriptSig1, const CScript& scriptSig2)
{
    TxOutType type;
    std::vector<valtype> solutions;
    if (!MatchTemplate(scriptPubKey, type, solutions))
        type = OUT_NONSTANDARD;
    return MergeScriptSigsByType(scriptPubKey, txTo, nIn, type, solutions, EvaluatedStack(scriptSig1),
                                 EvaluatedStack(scriptSig2));
}

unsigned int CountKeysHeld(const std::vector<valtype>& keyIds, const CKeyStore& keystore)
{
    unsigned int nHeld = 0;
    // A key id listed twice counts twice, which keeps the total comparable with the list's size.
    for (const valtype& keyId : keyIds)
        if (keystore.HasKey(IdFromBytes<CKeyID>(keyId)))
            ++nHeld;
    return nHeld;
}

bool IsMine(const CKeyStore& keystore, const CScript& scriptPubKey)
{
    TxOutType type;
    std::vector<valtype> solutions;
    if (!MatchTemplate(scriptPubKey, type, solutions))
        return false;
    switch (type) {
    case OUT_KEYHASH:
        return keystore.HasKey(IdFromBytes<CKeyID>(solutions[0]));
    case OUT_SCRIPTHASH: {
        CScript redeemScript;
        return keystore.LookupRedeemScript(IdFromBytes<CScriptID>(solutions[0]), redeemScript) &&
               IsMine(keystore, redeemScript);
    }
    case OUT_MULTISIG: {
        // All keys are required although signing needs only m: two keys held of a 2-of-3 satisfy
        // SignWithKeys but not this test.
        const std::vector<valtype> keyIds(solutions.begin() + 1, solutions.end() - 1);
        return CountKeysHeld(keyIds, keystore) == keyIds.size();
    }
    default:
        return false;
    }
}

bool IsMine(const CKeyStore& keystore, const TxDestination& dest)
{
    if (const CKeyID* keyId = std::get_if<CKeyID>(&dest))
        return keystore.HasKey(*keyId);
    // Holding the redeem script is enough here; unlike the overload for scripts, this does not
    // look at the keys inside it.
    if (const CScriptID* scriptId = std::get_if<CScriptID>(&dest))
        return keystore.HasRedeemScript(*scriptId);
    return false;
}
