/*
 * Drives transaction relay through BroadcastTransaction and checks its two results: the serialized
 * form that FindRelayedData returns, and the announcements queued on peers. Peers go straight into
 * vNodes without a connection, so a test can read vPendingInventory directly. The relay store, the
 * peer list and the time override are shared by the whole process, so TearDown resets them after
 * each test.
 */
#include "txrelay.h"

#include "bloom.h"
#include "net.h"
#include "test/nettestutil.h"
#include "test/testutil.h"
#include "timedata.h"
#include "transaction.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

CTransaction TxWithValue(int64_t nValue)
{
    // The input is fixed, so the value alone tells two transactions apart; distinct values give
    // the distinct hashes the tests count.
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(7), 0), CScript(), 0xffffffff);
    tx.vout.emplace_back(nValue, CScript() << OP_1);
    return tx;
}

class TxRelay : public TestDataDir
{
protected:
    void TearDown() override
    {
        NetworkCleanup();
        ClearRelayedData();
        SetTimeOverride(0);
        TestDataDir::TearDown();
    }

    static CNode* AddPeer(const std::string& strAddress, bool fRelay)
    {
        CNode* pnode = new CNode(-1, TestAddress(strAddress));
        pnode->fRelayTransactions = fRelay;
        SCOPED_LOCK(cs_vNodes);
        vNodes.push_back(pnode);
        return pnode;
    }

    static bool Pending(CNode* pnode, const uint256& txid)
    {
        SCOPED_LOCK(pnode->cs_inventory);
        // Exactly one entry passes, so a duplicate announcement fails just as a missing one would.
        return std::count(pnode->vPendingInventory.begin(), pnode->vPendingInventory.end(), CInv(INV_TX, txid)) == 1;
    }
};

TEST_F(TxRelay, StoredFormIsKeptFifteenMinutesFromTheFirstRelay)
{
    // A set clock makes the expiry offsets below exact instead of dependent on how fast the test
    // runs.
    SetTimeOverride(1800000000);
    const CTransaction tx = TxWithValue(5000);
    const uint256 txid = tx.GetHash();
    BroadcastTransaction(tx, txid);

    CDataStream ssStored(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ASSERT_TRUE(FindRelayedData(CInv(INV_TX, txid), ssStored));
    CDataStream ssExpected(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ssExpected << tx;
    EXPECT_EQ(ssStored.str(), ssExpected.str());

    // A second relay with another form keeps the first one.
    SetTimeOverride(1800000000 + 100);
    CDataStream ssOther(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ssOther << std::string("other");
    BroadcastTransactionData(tx, txid, ssOther);
    ASSERT_TRUE(FindRelayedData(CInv(INV_TX, txid), ssStored));
    EXPECT_EQ(ssStored.str(), ssExpected.str());

    // Expiry is checked only when a later transaction is relayed, and the
    // first entry's time (900 s after the first relay) removes it.
    const CTransaction txLater = TxWithValue(6000);
    // At exactly 900 s the first entry survives the relay of txLater, so the limit itself still
    // counts as kept.
    SetTimeOverride(1800000000 + 900);
    BroadcastTransaction(txLater, txLater.GetHash());
    EXPECT_TRUE(FindRelayedData(CInv(INV_TX, txid), ssStored));
    SetTimeOverride(1800000000 + 2000);
    EXPECT_TRUE(FindRelayedData(CInv(INV_TX, txid), ssStored));
    // By now both entries have run out: the first at +900 and txLater's own, stored at +900, at
    // +1800. This relay drops both and stores txLater anew, which is why one entry and one expiry
    // record remain.
    BroadcastTransaction(txLater, txLater.GetHash());
    EXPECT_FALSE(FindRelayedData(CInv(INV_TX, txid), ssStored));
    EXPECT_TRUE(FindRelayedData(CInv(INV_TX, txLater.GetHash()), ssStored)); // relayed again just now
    SCOPED_LOCK(cs_mapRelay);
    EXPECT_EQ(mapRelay.size(), 1u);
    EXPECT_EQ(vRelayExpiry.size(), 1u);
}

TEST_F(TxRelay, OnlyPeersThatWantTheTransactionAreSentIt)
{
    const CTransaction tx = TxWithValue(5000);
    const uint256 txid = tx.GetHash();
    CNode* pNoRelay = AddPeer("10.0.0.1:1", false);
    CNode* pNoFilter = AddPeer("10.0.0.2:1", true);
    CNode* pMiss = AddPeer("10.0.0.3:1", true);
    CNode* pHit = AddPeer("10.0.0.4:1", true);
    CNode* pKnows = AddPeer("10.0.0.5:1", true);
    // This filter holds only an unrelated hash, so the transaction must miss it, while pHit's
    // filter below holds the txid itself.
    pMiss->pBloomFilter = std::make_unique<CPeerBloomFilter>(64, 5, 0, UPDATE_NOTHING);
    pMiss->pBloomFilter->Add(uint256(99));
    pHit->pBloomFilter = std::make_unique<CPeerBloomFilter>(64, 5, 0, UPDATE_NOTHING);
    pHit->pBloomFilter->Add(txid);
    // Marked as known before the relay: a peer that already has the item must not have it queued
    // again.
    pKnows->AddKnownInventory(CInv(INV_TX, txid));

    BroadcastTransaction(tx, txid);
    EXPECT_FALSE(Pending(pNoRelay, txid));
    EXPECT_TRUE(Pending(pNoFilter, txid));
    EXPECT_FALSE(Pending(pMiss, txid));
    EXPECT_TRUE(Pending(pHit, txid));
    EXPECT_FALSE(Pending(pKnows, txid));
}

// Relay runs on RPC and wallet threads while other threads do the same:
// every peer ends with every item exactly once per relay, nothing torn.
TEST_F(TxRelay, RelayFromManyThreadsAtOnce)
{
    std::vector<CNode*> vPeers;
    for (int i = 0; i < 4; ++i)
        vPeers.push_back(AddPeer("10.0.1." + std::to_string(i + 1) + ":1", true));
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; ++t)
        vThreads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                // The values of the threads never overlap: thread 0 uses 1000 to 1049, thread 1
                // uses 1100 to 1149, and so on. That makes 4 * 50 = 200 different transactions,
                // the count expected below for each peer and for the store.
                const CTransaction tx = TxWithValue(1000 + 100 * t + i);
                BroadcastTransaction(tx, tx.GetHash());
            }
        });
    for (std::thread& thread : vThreads)
        thread.join();
    for (CNode* pnode : vPeers) {
        SCOPED_LOCK(pnode->cs_inventory);
        EXPECT_EQ(pnode->vPendingInventory.size(), 200u);
    }
    SCOPED_LOCK(cs_mapRelay);
    EXPECT_EQ(mapRelay.size(), 200u);
}

} // namespace
