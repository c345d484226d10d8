#include "txorphans.h"

#include "test/testutil.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

class OrphanStore : public TestDataDir
{
protected:
    void TearDown() override
    {
        mapOrphan.clear();
        mapOrphanByPrevout.clear();
        TestDataDir::TearDown();
    }
};

// A transaction spending the given outputs, its output script padded so
// that the whole is nSize bytes (at least 400).
CTransaction Orphan(const std::vector<COutPoint>& prevouts, uint32_t nSize = 1000)
{
    CTransaction tx;
    for (const COutPoint& prevout : prevouts)
        tx.vin.emplace_back(prevout);
    tx.vout.emplace_back(1, CScript());
    const uint32_t nBare = tx.GetSerializeSize() + 2; // the length grows to 3 bytes
    tx.vout[0].scriptPubKey.assign(nSize - nBare, 0x01);
    EXPECT_EQ(tx.GetSerializeSize(), nSize);
    return tx;
}

// The index rebuilt from the stored orphans.
std::map<uint256, std::set<uint256>> IndexOfStore()
{
    std::map<uint256, std::set<uint256>> mapIndex;
    for (const auto& [txid, tx] : mapOrphan) {
        for (const CTxIn& txin : tx.vin)
            mapIndex[txin.prevout.hash].insert(txid);
    }
    return mapIndex;
}

TEST_F(OrphanStore, StoresOnceAndRefusesLargeTransactions)
{
    const CTransaction tx = Orphan({COutPoint(uint256(1), 0)}, 5000);
    EXPECT_TRUE(StoreOrphanTx(tx));
    const std::string strTxId = tx.GetHash().ToHex();
    EXPECT_NE(LogText().find("stored orphan tx " + strTxId + " (mapsz 1)\n"), std::string::npos);
    const size_t nLogBefore = LogText().size();
    EXPECT_FALSE(StoreOrphanTx(tx));
    EXPECT_EQ(LogText().size(), nLogBefore);

    const CTransaction txLarge = Orphan({COutPoint(uint256(2), 0)}, 5001);
    EXPECT_FALSE(StoreOrphanTx(txLarge));
    EXPECT_NE(LogText().find("ignoring large orphan tx (size: 5001, hash: " + txLarge.GetHash().ToHex() + ")\n"),
              std::string::npos);
    EXPECT_EQ(mapOrphan.size(), 1u);
    EXPECT_EQ(mapOrphanByPrevout, IndexOfStore());
}

TEST_F(OrphanStore, DroppingLeavesNoEmptyIndexEntry)
{
    const uint256 parent(7);
    const CTransaction txBoth = Orphan({COutPoint(parent, 0), COutPoint(parent, 1)});
    const CTransaction txOther = Orphan({COutPoint(uint256(8), 0), COutPoint(parent, 2)});
    ASSERT_TRUE(StoreOrphanTx(txBoth));
    ASSERT_TRUE(StoreOrphanTx(txOther));
    EXPECT_EQ(mapOrphanByPrevout[parent].size(), 2u);

    DropOrphanTx(txOther.GetHash());
    EXPECT_EQ(mapOrphanByPrevout, IndexOfStore());
    EXPECT_FALSE(mapOrphanByPrevout.count(uint256(8)));
    DropOrphanTx(txOther.GetHash()); // no longer stored: nothing
    DropOrphanTx(txBoth.GetHash());
    EXPECT_TRUE(mapOrphan.empty());
    EXPECT_TRUE(mapOrphanByPrevout.empty());
}

TEST_F(OrphanStore, TrimmingKeepsTheStoreBoundedAndIndexed)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 300; i++)
        ASSERT_TRUE(StoreOrphanTx(Orphan({COutPoint(uint256(rng() % 50), 0), COutPoint(uint256(i + 1000), 1)})));
    EXPECT_EQ(TrimOrphanPool(300), 0u);
    EXPECT_EQ(TrimOrphanPool(1000), 0u);
    EXPECT_EQ(TrimOrphanPool(120), 180u);
    EXPECT_EQ(mapOrphan.size(), 120u);
    EXPECT_EQ(mapOrphanByPrevout, IndexOfStore());
    EXPECT_EQ(TrimOrphanPool(0), 120u);
    EXPECT_TRUE(mapOrphan.empty());
    EXPECT_TRUE(mapOrphanByPrevout.empty());
}

} // namespace
