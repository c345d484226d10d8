// The memory pool: the valid unconfirmed transactions the node knows, which
// it relays, offers to block templates and shows over RPC.
//
//   CValidationState state;
//   bool fMissingInputs = false;
//   if (!AcceptToMemoryPool(tx, state, true, true, &fMissingInputs)) {
//       if (fMissingInputs) ... keep it as an orphan ...
//       else if (state.GetScore() > 0) ... charge the peer ...
//   }
//
// Invariants: no two pool transactions spend the same output, and every
// input of every pool transaction has its mapSpentBy entry, pointing at the
// spender inside mapTransactions.
//
// Locking: cs guards mapTransactions, mapSpentBy and the free-transaction
// limiter. The pool's operations take it themselves; other readers of the
// maps take it as "mempool.cs", after cs_main (the lock order of sync.h).
// Script checks run outside the lock, on a private copy of the inputs.
#ifndef TOVALINE_TXMEMPOOL_H
#define TOVALINE_TXMEMPOOL_H

#include "coins.h"
#include "sync.h"
#include "transaction.h"
#include "uint256.h"
#include "validationstate.h"

#include <cstdint>
#include <map>
#include <vector>

// The pool transaction that spends an output, and the input that does.
class CPoolInput
{
public:
    const CTransaction* ptx = nullptr; // inside mapTransactions
    uint32_t n = 0;
};

class CTxMemPool
{
public:
    mutable CRecursiveMutex cs;
    std::map<uint256, CTransaction> mapTransactions;
    std::map<COutPoint, CPoolInput> mapSpentBy;

    // Decayed byte count of recent free transactions and when it was
    // last decayed (seconds).
    double dFreeCount = 0;
    int64_t nFreeCountTime = 0;

    // Runs the acceptance checks on tx and inserts it when they pass. With
    // fCheckInputs the inputs must exist in the tip cache (pCoinsCache) or
    // the pool, be standard (outside the test network) and verify; with
    // fLimitFree the minimum relay fee and the free-transaction limiter
    // apply. *pfMissingInputs (when given) tells that an input's
    // transaction is unknown. On refusal the pool is unchanged; the state
    // carries the misbehaviour score where the sender is at fault. Once
    // inserted the transaction is accepted: a wallet that fails to take
    // it is logged, never turned into a refusal of a pooled transaction.
    // REQUIRES: pCoinsCache set when fCheckInputs. Callers hold cs_main so
    // that the chain does not move during the call; the pool's invariants
    // hold without it.
    [[nodiscard]] bool accept(CValidationState& state, const CTransaction& tx, bool fCheckInputs, bool fLimitFree,
                              bool* pfMissingInputs);

    // Stores tx under txid with a mapSpentBy entry for each input,
    // overwriting any entry of the same output, and raises nPoolUpdateCount.
    // REQUIRES: cs held; every check made.
    void InsertUnchecked(const uint256& txid, const CTransaction& tx);

    // Removes tx if in the pool; with fRecursive first every pool
    // transaction that spends its outputs, directly or through others. Raises
    // nPoolUpdateCount once per removed transaction. Always true.
    bool RemoveTx(const CTransaction& tx, bool fRecursive);

    // Removes, with their descendants, the pool transactions other than tx
    // itself that spend an output tx spends. Always true.
    bool RemoveConflictsOf(const CTransaction& tx);

    // Marks spent in coins each available output of txid that a pool
    // transaction spends, then trims the record.
    void MarkSpentByPool(const uint256& txid, CCoins& coins) const;

    // Replaces vTxIds with every pool txid in ascending order.
    void ListTxIds(std::vector<uint256>& vTxIds) const;

    [[nodiscard]] size_t size() const;
    [[nodiscard]] bool exists(const uint256& txid) const;

private:
    // Steps of accept. Each records and logs its own refusal.
    bool CheckContextFree(CValidationState& state, const CTransaction& tx) const;
    bool IsNewAndConflictFree(const uint256& txid, const CTransaction& tx) const;
    bool LoadInputs(CValidationState& state, const CTransaction& tx, const uint256& txid,
                    CCoinsViewCache& view, bool* pfMissingInputs);
    bool CheckFees(const CTransaction& tx, const uint256& txid, CCoinsViewCache& view, bool fLimitFree);
    bool LimitFreeTransaction(uint32_t nSize);

    // Erases txid (when in the pool) and its mapSpentBy entries. REQUIRES: cs.
    void EraseOne(const uint256& txid);
};

// The process's one pool.
extern CTxMemPool mempool;

// Free transactions may add up to this option's value times 10000 bytes of
// decayed size ("-limitfreerelay").
constexpr int64_t DEFAULT_LIMIT_FREE_RELAY = 15;

// mempool.accept. A storage failure (leveldb_error) during acceptance is
// fatal: FatalSystemError with "System error: " and its text, the state in
// error mode, false. Any other exception refuses the transaction only, so
// nothing a peer sends can stop the node.
[[nodiscard]] bool AcceptToMemoryPool(const CTransaction& tx, CValidationState& state, bool fCheckInputs,
                                      bool fLimitFree, bool* pfMissingInputs);

#endif
