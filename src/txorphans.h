// Transactions from peers that wait for a missing parent. Each orphan is
// kept once and indexed by the transactions it spends, so that an arriving
// parent finds its waiting children; large transactions are refused and the
// store is trimmed by random eviction, so peers cannot make it grow without
// bound.
//
//   if (fMissingInputs && StoreOrphanTx(tx)) {
//       const unsigned int nEvicted = TrimOrphanPool(MAX_ORPHAN_TRANSACTIONS);
//       ...
//   }
//
// Invariant: an orphan's id is in the set of every transaction its inputs
// spend, and no set in mapOrphanByPrevout is empty.
//
// Locking: every user holds cs_main; the store has no lock of its own.
#ifndef TOVALINE_TXORPHANS_H
#define TOVALINE_TXORPHANS_H

#include "transaction.h"
#include "uint256.h"

#include <cstdint>
#include <map>
#include <set>

// Largest stored orphan, in serialized bytes.
constexpr uint32_t MAX_ORPHAN_TX_SIZE = 5000;
// Peer handling trims the store to this many orphans after storing one.
constexpr unsigned int MAX_ORPHAN_TRANSACTIONS = 2000;

extern std::map<uint256, CTransaction> mapOrphan;                // by txid, owns its copies
extern std::map<uint256, std::set<uint256>> mapOrphanByPrevout; // spent txid -> orphan txids

// Stores a copy of tx; false when already stored or above
// MAX_ORPHAN_TX_SIZE (logged).
bool StoreOrphanTx(const CTransaction& tx);

// Removes the orphan txid and its index entries; nothing when not stored.
void DropOrphanTx(const uint256& txid);

// Evicts random orphans until at most nMaxOrphans remain; returns how many
// were evicted.
unsigned int TrimOrphanPool(unsigned int nMaxOrphans);

#endif
