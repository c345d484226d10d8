/*
 * Serializes a transaction once, keeps the bytes under its inventory item, then queues that item
 * for interested peers. Storing comes before queueing, so a peer that asks at once finds the data.
 * Lookups copy the bytes out under the lock, so a caller's stream is unaffected by later expiry.
 */
#include "txrelay.h"

#include "clientversion.h"
#include "net.h"
#include "timedata.h"
#include "transaction.h"

std::map<CInv, CDataStream> mapRelay;
std::deque<std::pair<int64_t, CInv>> vRelayExpiry;
CRecursiveMutex cs_mapRelay;

namespace {

void StoreRelayedData(const CInv& inv, const CDataStream& ssTx)
{
    SCOPED_LOCK(cs_mapRelay);
    const int64_t nNow = CurrentTime();
    // Each entry gets the same lifetime, so with a steady clock the front is the oldest and the
    // scan can stop at the first one not yet due. An item stored at 1000 goes at the first store
    // after 1900.
    while (!vRelayExpiry.empty() && vRelayExpiry.front().first < nNow) {
        mapRelay.erase(vRelayExpiry.front().second);
        vRelayExpiry.pop_front();
    }
    mapRelay.emplace(inv, ssTx);
    vRelayExpiry.emplace_back(nNow + RELAY_KEEP_SECONDS, inv);
}

} // namespace

void BroadcastTransaction(const CTransaction& tx, const uint256& txid)
{
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ss.reserve(10000);
    ss << tx;
    BroadcastTransactionData(tx, txid, ss);
}

void BroadcastTransactionData(const CTransaction& tx, const uint256& txid, const CDataStream& ssTx)
{
    const CInv inv(INV_TX, txid);
    StoreRelayedData(inv, ssTx);

    SCOPED_LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (!pnode->fRelayTransactions)
            continue;
        SCOPED_LOCK(pnode->cs_filter);
        if (pnode->pBloomFilter->MatchAndUpdate(tx, txid))
            pnode->QueueInventory(inv);
    }
}

bool FindRelayedData(const CInv& inv, CDataStream& ssOut)
{
    SCOPED_LOCK(cs_mapRelay);
    const auto it = mapRelay.find(inv);
    if (it == mapRelay.end())
        return false;
    ssOut = it->second;
    return true;
}

void ClearRelayedData()
{
    SCOPED_LOCK(cs_mapRelay);
    mapRelay.clear();
    vRelayExpiry.clear();
}
