/*
 * Admits transactions to the pool and takes them out again, keeping mapTransactions and mapSpentBy
 * in step. Admission enters at AcceptToMemoryPool, which turns exceptions into a validation
 * result, and accept then runs the checks in order: the transaction alone, conflicts with the
 * pool, inputs, fees, scripts. LoadInputs pulls the input records into a scratch view under cs, so
 * that fees and scripts can be judged without the lock. Removal finds descendants and conflicts
 * through mapSpentBy and ends in EraseOne.
 */
#include "txmempool.h"

#include "chain.h"
#include "checkqueue.h"
#include "interpreter.h"
#include "leveldbwrapper.h"
#include "policy.h"
#include "timedata.h"
#include "txdb.h"
#include "ui_interface.h"
#include "util.h"
#include "walletregistry.h"

#include <cmath>
#include <set>
#include <string>

CTxMemPool mempool;

namespace {

// Lock times from here on are not accepted yet.
constexpr uint32_t MAX_ACCEPTED_LOCK_TIME = 2147483647;

// Detached scratch views read from here: nothing.
CCoinsView viewNothing;

} // namespace

bool CTxMemPool::CheckContextFree(CValidationState& state, const CTransaction& tx) const
{
    if (!tx.CheckTransaction(state))
        return LogFailure("CTxMemPool::accept() : CheckTransaction failed");
    if (tx.IsCoinbaseTx())
        return state.Invalid(LogFailure("CTxMemPool::accept() : coinbase as individual tx"), 100);
    // The limit itself passes: 2147483647 is accepted and 2147483648 is the first value refused.
    if (tx.nLockTime > MAX_ACCEPTED_LOCK_TIME)
        return LogFailure("CTxMemPool::accept() : not accepting nLockTime beyond 2038 yet");
    std::string strReason;
    if (!fTestNetwork && !MeetsRelayPolicy(tx, strReason))
        return LogFailure("CTxMemPool::accept() : nonstandard transaction (%s)", strReason.c_str());
    return true;
}

// A refusal leaves nothing in the log or the state. The answer can go stale once cs is released,
// so a caller that acts on it must hold cs around both steps, which the recursive mutex permits.
bool CTxMemPool::IsNewAndConflictFree(const uint256& txid, const CTransaction& tx) const
{
    SCOPED_LOCK(cs);
    if (mapTransactions.count(txid))
        return false;
    for (const CTxIn& txin : tx.vin) {
        if (mapSpentBy.count(txin.prevout))
            return false;
    }
    return true;
}

bool CTxMemPool::LoadInputs(CValidationState& state, const CTransaction& tx, const uint256& txid,
                            CCoinsViewCache& view, bool* pfMissingInputs)
{
    SCOPED_LOCK(cs);
    CCoinsViewMemPool viewPool(pCoinsCache, *this);
    view.SetBacking(&viewPool);
    // Declared after the lock and viewPool, so it is destroyed before them: on every return path
    // the view lets go of viewPool while that object still exists and cs is still held.
    struct Detach {
        CCoinsViewCache& view;
        ~Detach() { view.SetBacking(&viewNothing); }
    } detach{view};

    // A pruned record (all outputs spent, or a disconnected block's
    // transaction) does not make tx known.
    if (view.HasUnspentCoins(txid))
        return false;
    for (const CTxIn& txin : tx.vin) {
        if (!view.HasCoins(txin.prevout.hash)) {
            // An unknown input sets this flag and leaves the state alone, which lets the caller
            // tell a possible orphan from an invalid transaction.
            if (pfMissingInputs)
                *pfMissingInputs = true;
            return false;
        }
    }
    if (!tx.InputsAvailable(view))
        return state.Invalid(LogFailure("CTxMemPool::accept() : inputs already spent"));
    // Kept by the scratch view for the input checks after it is detached.
    (void)view.GetBestBlock();
    return true;
}

// The view must already hold the inputs, as LoadInputs leaves it. A fee below the computed minimum
// is refused outright; one that meets it but is under nRelayFeePerKB, whatever the transaction's
// size, counts as free and must also pass the limiter.
bool CTxMemPool::CheckFees(const CTransaction& tx, const uint256& txid, CCoinsViewCache& view, bool fLimitFree)
{
    if (!fLimitFree)
        return true;
    const int64_t nFees = tx.SumInputValues(view) - tx.GetValueOut();
    const uint32_t nSize = tx.GetSerializeSize();
    const int64_t nMinFee = ComputeMinimumFee(tx, 1, true, FEE_FOR_RELAY);
    if (nFees < nMinFee)
        return LogFailure("CTxMemPool::accept() : not enough fees %s, %lld < %lld", txid.ToHex().c_str(),
                          static_cast<long long>(nFees), static_cast<long long>(nMinFee));
    if (nFees < nRelayFeePerKB)
        return LimitFreeTransaction(nSize);
    return true;
}

bool CTxMemPool::LimitFreeTransaction(uint32_t nSize)
{
    SCOPED_LOCK(cs);
    const int64_t nNow = CurrentTime();
    // Each elapsed second keeps 599/600 of the count, so 150000 bytes fall to about 55100 after
    // 600 seconds. Decaying by the time since the last call needs no timer.
    dFreeCount *= std::pow(1.0 - 1.0 / 600.0, static_cast<double>(nNow - nFreeCountTime));
    nFreeCountTime = nNow;
    // The count is tested before this transaction's size is added. With the option at 15 the
    // threshold is 150000: a count of 149999 still admits a transaction of any size, and the next
    // one waits for the decay.
    if (dFreeCount >= static_cast<double>(GetIntOption("-limitfreerelay", DEFAULT_LIMIT_FREE_RELAY)) * 10000)
        return LogFailure("CTxMemPool::accept() : free transaction rejected by rate limiter");
    if (fDebugOutput)
        WriteLog("Rate limit dFreeCount: %g => %g\n", dFreeCount, dFreeCount + nSize);
    dFreeCount += nSize;
    return true;
}

bool CTxMemPool::accept(CValidationState& state, const CTransaction& tx, bool fCheckInputs, bool fLimitFree,
                        bool* pfMissingInputs)
{
    if (pfMissingInputs)
        *pfMissingInputs = false;
    if (!CheckContextFree(state, tx))
        return false;
    const uint256 txid = tx.GetHash();
    if (!IsNewAndConflictFree(txid, tx))
        return false;

    if (fCheckInputs) {
        // Starts with no backing of its own; LoadInputs lends it the pool and the tip cache for
        // the length of its call.
        CCoinsViewCache view(&viewNothing);
        if (!LoadInputs(state, tx, txid, view, pfMissingInputs))
            return false;
        if (!fTestNetwork && !HasStandardInputs(tx, view))
            return LogFailure("CTxMemPool::accept() : nonstandard transaction input");
        if (!CheckFees(tx, txid, view, fLimitFree))
            return false;
        if (!CheckInputs(tx, state, view, true, SCRIPT_P2SH | SCRIPT_STRICT_ENCODING, nullptr))
            return LogFailure("CTxMemPool::accept() : ConnectInputs failed %s", txid.ToHex().c_str());
    }

    {
        // Held across both the repeated check and the insertion, so no other thread can add a
        // conflicting spender between them.
        SCOPED_LOCK(cs);
        // Checked again: without cs_main another acceptance may have won
        // the race while the scripts ran.
        if (!IsNewAndConflictFree(txid, tx))
            return false;
        InsertUnchecked(txid, tx);
    }
    try {
        walletHooks.TransactionSeen(txid, tx, nullptr, true);
    } catch (const leveldb_error&) {
        // Passed on so that AcceptToMemoryPool treats it as fatal, although the transaction is in
        // the pool by now.
        throw;
    } catch (const std::exception& e) {
        WriteLog("CTxMemPool::accept() : %s accepted, but a wallet failed to take it: %s\n", txid.ToHex().c_str(),
                 e.what());
    }
    return true;
}

void CTxMemPool::InsertUnchecked(const uint256& txid, const CTransaction& tx)
{
    AssertLockHeld(cs);
    // The entries below must point at the stored copy, not at the caller's tx. Map nodes do not
    // move, so the pointers stay valid until EraseOne removes the transaction.
    const CTransaction& txStored = mapTransactions.insert_or_assign(txid, tx).first->second;
    for (uint32_t i = 0; i < txStored.vin.size(); i++)
        mapSpentBy[txStored.vin[i].prevout] = CPoolInput{&txStored, i};
    nPoolUpdateCount++;
}

void CTxMemPool::EraseOne(const uint256& txid)
{
    const auto it = mapTransactions.find(txid);
    if (it == mapTransactions.end())
        return;
    // The spent entries go first: their keys are read from the stored transaction, and their
    // pointers would dangle if it went before them.
    for (const CTxIn& txin : it->second.vin)
        mapSpentBy.erase(txin.prevout);
    mapTransactions.erase(it);
    nPoolUpdateCount++;
}

bool CTxMemPool::RemoveTx(const CTransaction& tx, bool fRecursive)
{
    SCOPED_LOCK(cs);
    const uint256 txid = tx.GetHash();
    // Descendants, each once (a spender of several outputs is reached
    // several times). A worklist, so that a long chain of unconfirmed
    // transactions cannot exhaust the stack.
    std::set<uint256> setFound;
    if (fRecursive) {
        // Seeded from tx itself and not from the pool, so descendants are found even when tx is
        // not pooled, as with one that spends a transaction already in a block.
        std::vector<std::pair<uint256, size_t>> vWork{{txid, tx.vout.size()}};
        while (!vWork.empty()) {
            const auto [hash, nOutputs] = vWork.back();
            vWork.pop_back();
            for (uint32_t i = 0; i < nOutputs; i++) {
                const auto it = mapSpentBy.find(COutPoint(hash, i));
                if (it == mapSpentBy.end())
                    continue;
                const uint256 childId = it->second.ptx->GetHash();
                if (setFound.insert(childId).second)
                    vWork.emplace_back(childId, it->second.ptx->vout.size());
            }
        }
    }
    // Erasing waits until the walk is over, because the walk follows mapSpentBy entries and
    // pointers that EraseOne destroys.
    for (const uint256& hash : setFound)
        EraseOne(hash);
    EraseOne(txid);
    return true;
}

bool CTxMemPool::RemoveConflictsOf(const CTransaction& tx)
{
    SCOPED_LOCK(cs);
    for (const CTxIn& txin : tx.vin) {
        // Looked up afresh for each input, since a removal may erase later entries too: a conflict
        // that spends two of tx's inputs is gone by the second lookup.
        const auto it = mapSpentBy.find(txin.prevout);
        if (it == mapSpentBy.end() || *it->second.ptx == tx)
            continue;
        // A copy, because RemoveTx destroys the pooled object that ptx points at.
        const CTransaction txConflict = *it->second.ptx;
        RemoveTx(txConflict, true);
    }
    return true;
}

void CTxMemPool::MarkSpentByPool(const uint256& txid, CCoins& coins) const
{
    SCOPED_LOCK(cs);
    // Entries are sorted by hash and then index, so the spent outputs of txid lie side by side: if
    // outputs 1 and 3 are spent, the loop visits just those two.
    for (auto it = mapSpentBy.lower_bound(COutPoint(txid, 0)); it != mapSpentBy.end() && it->first.hash == txid;
         ++it) {
        if (coins.IsAvailable(it->first.n))
            coins.vout[it->first.n].SetNull();
    }
    coins.Trim();
}

void CTxMemPool::ListTxIds(std::vector<uint256>& vTxIds) const
{
    vTxIds.clear();
    SCOPED_LOCK(cs);
    vTxIds.reserve(mapTransactions.size());
    for (const auto& [txid, tx] : mapTransactions)
        vTxIds.push_back(txid);
}

size_t CTxMemPool::size() const
{
    SCOPED_LOCK(cs);
    return mapTransactions.size();
}

bool CTxMemPool::exists(const uint256& txid) const
{
    SCOPED_LOCK(cs);
    return mapTransactions.count(txid) != 0;
}

bool AcceptToMemoryPool(const CTransaction& tx, CValidationState& state, bool fCheckInputs, bool fLimitFree,
                        bool* pfMissingInputs)
{
    try {
        return mempool.accept(state, tx, fCheckInputs, fLimitFree, pfMissingInputs);
    } catch (const leveldb_error& e) {
        return state.Abort(Localize("System error: ") + e.what());
    } catch (const std::exception& e) {
        // Wallet failures after the insertion are caught inside accept, so this refusal concerns a
        // transaction that failed earlier.
        return state.Invalid(LogFailure("AcceptToMemoryPool() : %s", e.what()));
    }
}
