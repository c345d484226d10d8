#include "policy.h"

#include "chain.h"
#include "interpreter.h"
#include "script.h"
#include "timedata.h"

#include <algorithm>
#include <vector>

int64_t nMinFeePerKB = 100000;
int64_t nTransactionFee = 0;
int64_t nRelayFeePerKB = 100000;

namespace {

// Outputs below this value cost one more base fee each.
constexpr int64_t SMALL_OUTPUT_VALUE = COIN / 1000;

// The first rule tx fails, or nullptr.
const char* FailedRelayRule(const CTransaction& tx)
{
    if (tx.nVersion != 1)
        return "version";
    if (!IsFinalAtTip(tx))
        return "not-final";
    if (tx.GetSerializeSize() >= MAX_STANDARD_TX_SIZE)
        return "tx-size";
    for (const CTxIn& txin : tx.vin) {
        if (txin.scriptSig.size() > MAX_STANDARD_SCRIPTSIG_SIZE)
            return "scriptsig-size";
        if (!txin.scriptSig.IsPushOnly())
            return "scriptsig-not-pushonly";
    }
    for (const CTxOut& txout : tx.vout) {
        if (!IsStandardOutputScript(txout.scriptPubKey))
            return "scriptpubkey";
    }
    return nullptr;
}

// Stack items the input script must leave for the spent output, or -1 when
// the output (or the redeem script that stack reveals) is not standard.
int ExpectedStackSize(const CScript& scriptPubKey, const std::vector<valtype>& stack)
{
    TxOutType type;
    std::vector<valtype> solutions;
    if (!MatchTemplate(scriptPubKey, type, solutions))
        return -1;
    const int nExpected = SigArgsExpected(type, solutions);
    if (nExpected < 0 || type != OUT_SCRIPTHASH)
        return nExpected;
    if (stack.empty())
        return -1;
    const CScript redeemScript(stack.back().begin(), stack.back().end());
    TxOutType redeemType;
    std::vector<valtype> redeemSolutions;
    if (!MatchTemplate(redeemScript, redeemType, redeemSolutions) || redeemType == OUT_SCRIPTHASH)
        return -1;
    const int nRedeemExpected = SigArgsExpected(redeemType, redeemSolutions);
    return nRedeemExpected < 0 ? -1 : nExpected + nRedeemExpected;
}

} // namespace

bool MeetsRelayPolicy(const CTransaction& tx, std::string& strReason)
{
    const char* pszReason = FailedRelayRule(tx);
    if (pszReason == nullptr)
        return true;
    strReason = pszReason;
    return false;
}

bool HasStandardInputs(const CTransaction& tx, CCoinsViewCache& inputs)
{
    if (tx.IsCoinbaseTx())
        return true;
    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        const CTxOut& spent = tx.GetOutputFor(tx.vin[i], inputs);
        std::vector<valtype> stack;
        if (!EvalScript(stack, tx.vin[i].scriptSig, tx, i, 0, 0))
            return false;
        const int nExpected = ExpectedStackSize(spent.scriptPubKey, stack);
        if (nExpected < 0 || stack.size() != static_cast<size_t>(nExpected))
            return false;
    }
    return true;
}

int64_t ComputeMinimumFee(const CTransaction& tx, uint32_t nBlockSize, bool fAllowFree, FeeMode mode)
{
    // Wide enough that no base fee from the options can overflow it.
    using Wide = __int128;
    const Wide nBase = mode == FEE_FOR_RELAY ? nRelayFeePerKB : nMinFeePerKB;
    const uint32_t nBytes = tx.GetSerializeSize();
    const uint64_t nNewBlockSize = uint64_t{nBlockSize} + nBytes;

    Wide nFee = (1 + nBytes / 1000) * nBase;
    const uint32_t nFreeSize = mode == FEE_FOR_SEND ? 5000 : 16000;
    if (fAllowFree && nBytes < nFreeSize)
        nFee = 0;
    for (const CTxOut& txout : tx.vout) {
        if (txout.nValue < SMALL_OUTPUT_VALUE)
            nFee += nBase;
    }
    if (nBlockSize != 1) {
        if (nNewBlockSize >= 50000)
            return MAX_AMOUNT;
        if (nNewBlockSize >= 25000)
            nFee *= 50000 / (50000 - nNewBlockSize);
    }
    return static_cast<int64_t>(std::min<Wide>(nFee, MAX_AMOUNT));
}
