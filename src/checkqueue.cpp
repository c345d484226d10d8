/*
 * Validates a transaction's inputs in order of cost: availability, maturity and amounts first,
 * then the scripts. CheckInputs either verifies each script at once or hands the checks back as
 * CScriptCheck objects, which block connection puts on queueScriptChecks for the threads running
 * ScriptCheckThread. A deferred check points to its transaction, so the transaction must outlive
 * it.
 */
#include "checkqueue.h"

#include "chain.h"
#include "interpreter.h"
#include "sync.h"

namespace {

// A script check takes tens of microseconds, so small batches cost little in
// locking and keep the last batches of a block short.
constexpr unsigned int SCRIPT_CHECK_BATCH = 4;

// Inline run of one input's check; the state is scored as the failure deserves.
bool RunInlineCheck(const CScript& scriptPubKey, const CTransaction& tx, unsigned int nIn, unsigned int flags,
                    CValidationState& state)
{
    // On failure with strict encoding set, the input is verified a second time without that flag,
    // to decide whether the state gets a score.
    if (CScriptCheck(scriptPubKey, tx, nIn, flags, 0)())
        return true;
    // A failure that only strict encoding causes is not the sender's fault.
    if ((flags & SCRIPT_STRICT_ENCODING) &&
        CScriptCheck(scriptPubKey, tx, nIn, flags & ~static_cast<unsigned int>(SCRIPT_STRICT_ENCODING), 0)())
        return state.Invalid(false);
    return state.Invalid(false, 100);
}

} // namespace

CCheckQueue<CScriptCheck> queueScriptChecks(SCRIPT_CHECK_BATCH);

bool CScriptCheck::operator()() const
{
    if (!VerifyScript(txTo->vin[nIn].scriptSig, scriptPubKey, *txTo, nIn, nScriptFlags, nHashType))
        return LogFailure("CScriptCheck() : %s VerifySignature failed", txTo->GetHash().ToHex().c_str());
    return true;
}

bool CheckInputs(const CTransaction& tx, CValidationState& state, CCoinsViewCache& inputs, bool fScriptChecks,
                 unsigned int flags, std::vector<CScriptCheck>* pvChecks)
{
    if (tx.IsCoinbaseTx())
        return true;
    if (pvChecks)
        pvChecks->reserve(pvChecks->size() + tx.vin.size());
    // Must precede the loops below, which index the spent outputs by prevout.n without a check of
    // their own.
    if (!tx.InputsAvailable(inputs))
        return state.Invalid(LogFailure("CheckInputs() : %s inputs unavailable", tx.GetHash().ToHex().c_str()));

    // The spending block would sit one above the view's best block: with the best at 149, a
    // coinbase from height 100 has depth 50.
    const int nSpendHeight = inputs.GetBestBlock()->nHeight + 1;
    int64_t nValueIn = 0;
    for (const CTxIn& txin : tx.vin) {
        const CCoins& coins = inputs.GetCoins(txin.prevout.hash);
        if (coins.fIsCoinbase && nSpendHeight - coins.nHeight < COINBASE_MATURITY)
            return state.Invalid(
                LogFailure("CheckInputs() : tried to spend coinbase at depth %d", nSpendHeight - coins.nHeight));
        const int64_t nValue = coins.vout[txin.prevout.n].nValue;
        // The value is tested alone first, so the sum is formed only from amounts already found in
        // range.
        if (!AmountInRange(nValue) || !AmountInRange(nValueIn + nValue))
            return state.Invalid(LogFailure("CheckInputs() : txin values out of range"), 100);
        nValueIn += nValue;
    }
    if (nValueIn < tx.GetValueOut())
        return state.Invalid(LogFailure("CheckInputs() : %s value in < value out", tx.GetHash().ToHex().c_str()),
                             100);
    if (!fScriptChecks)
        return true;

    for (unsigned int j = 0; j < tx.vin.size(); ++j) {
        const CScript& scriptPubKey = tx.GetOutputFor(tx.vin[j], inputs).scriptPubKey;
        // With pvChecks, a true result means only that the checks were collected; their outcome is
        // known after they have run.
        if (pvChecks)
            pvChecks->emplace_back(scriptPubKey, tx, j, flags, 0);
        else if (!RunInlineCheck(scriptPubKey, tx, j, flags, state))
            return false;
    }
    return true;
}

void ScriptCheckThread()
{
    SetThreadName("sarvex-scriptch");
    try {
        (void)queueScriptChecks.RunWorker(false);
    } catch (const boost::thread_interrupted&) {
        // Needs its own handler: boost::thread_interrupted does not derive from std::exception, so
        // the last handler would report a normal stop as an error.
        throw; // the node is shutting down
    } catch (const std::exception& e) {
        ReportExceptionAndRethrow(&e, "ScriptCheckThread()");
    } catch (...) {
        ReportExceptionAndRethrow(nullptr, "ScriptCheckThread()");
    }
}
