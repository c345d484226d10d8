// Transaction relay: announcing a transaction to every peer that wants it
// and keeping its serialized form for 15 minutes, so that a peer asking for
// it with "getdata" is served even after it has left the memory pool.
//
//   BroadcastTransaction(tx, tx.GetHash());   // pool acceptance, wallet, RPC
//
// The announcement itself leaves with the peer's next inventory "inv" (the
// send step of the message handler).
//
// Locking: cs_mapRelay guards mapRelay and vRelayExpiry; it is taken alone
// and released before cs_vNodes is taken. Per peer the order is cs_vNodes,
// then cs_filter, then cs_inventory. Relay needs no cs_main: it runs on the
// message handler (under cs_main), on RPC threads and on wallet threads.
#ifndef TOVALINE_TXRELAY_H
#define TOVALINE_TXRELAY_H

#include "protocol.h"
#include "serialize.h"
#include "sync.h"
#include "uint256.h"

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

class CTransaction;

// How long a relayed transaction stays servable.
constexpr int64_t RELAY_KEEP_SECONDS = 900;

extern std::map<CInv, CDataStream> mapRelay;
// (expiry time, item) in relay order; an entry removes its item once due,
// checked when a later transaction is relayed.
extern std::deque<std::pair<int64_t, CInv>> vRelayExpiry;
extern CRecursiveMutex cs_mapRelay;

// Serializes tx in its network form and relays it.
void BroadcastTransaction(const CTransaction& tx, const uint256& txid);

// Stores ssTx for "getdata" (a form stored earlier stays) and queues the
// item for every peer that relays transactions and whose filter matches tx.
void BroadcastTransactionData(const CTransaction& tx, const uint256& txid, const CDataStream& ssTx);

// A copy of the stored form of inv; false when it is not (or no longer) kept.
[[nodiscard]] bool FindRelayedData(const CInv& inv, CDataStream& ssOut);

// Forgets every relayed transaction (tests and clean-up).
void ClearRelayedData();

#endif
