/*
 * Keeps the two maps in step. Storing copies a transaction and files its id under each parent it
 * spends, dropping undoes both, and trimming drops its victims through that same path. Code that
 * changes one map alone breaks the pairing.
 */
#include "txorphans.h"

#include "random.h"
#include "util.h"

std::map<uint256, CTransaction> mapOrphan;
std::map<uint256, std::set<uint256>> mapOrphanByPrevout;

bool StoreOrphanTx(const CTransaction& tx)
{
    const uint256 txid = tx.GetHash();
    if (mapOrphan.count(txid))
        return false;
    const uint32_t nSize = tx.GetSerializeSize();
    if (nSize > MAX_ORPHAN_TX_SIZE) {
        WriteLog("ignoring large orphan tx (size: %u, hash: %s)\n", nSize, txid.ToHex().c_str());
        return false;
    }
    const CTransaction& txStored = mapOrphan.emplace(txid, tx).first->second;
    for (const CTxIn& txin : txStored.vin)
        mapOrphanByPrevout[txin.prevout.hash].insert(txid);
    WriteLog("stored orphan tx %s (mapsz %zu)\n", txid.ToHex().c_str(), mapOrphan.size());
    return true;
}

void DropOrphanTx(const uint256& txid)
{
    const auto it = mapOrphan.find(txid);
    if (it == mapOrphan.end())
        return;
    for (const CTxIn& txin : it->second.vin) {
        // Two inputs may spend the same parent; the second then finds the set already gone and is
        // skipped.
        const auto itPrev = mapOrphanByPrevout.find(txin.prevout.hash);
        if (itPrev == mapOrphanByPrevout.end())
            continue;
        itPrev->second.erase(txid);
        if (itPrev->second.empty())
            mapOrphanByPrevout.erase(itPrev);
    }
    // Erased last, since txid may refer to the key inside this entry, as it does when
    // TrimOrphanPool calls.
    mapOrphan.erase(it);
}

unsigned int TrimOrphanPool(unsigned int nMaxOrphans)
{
    unsigned int nEvicted = 0;
    while (mapOrphan.size() > nMaxOrphans) {
        auto it = mapOrphan.lower_bound(RandomHash256());
        if (it == mapOrphan.end())
            it = mapOrphan.begin();
        DropOrphanTx(it->first);
        nEvicted++;
    }
    return nEvicted;
}
