// The eviction test scripts the random draws through OpenSSL's (deprecated)
// method hook.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "txorphans.h"

#include "test/testutil.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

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

// The bytes of one scripted draw; RAND_bytes fails once they are used up.
std::vector<unsigned char> vScriptedDraw;

int DrawScripted(unsigned char* buf, int num)
{
    if (vScriptedDraw.size() != static_cast<size_t>(num))
        return 0;
    std::copy(vScriptedDraw.begin(), vScriptedDraw.end(), buf);
    vScriptedDraw.clear();
    return 1;
}

int ScriptedReady() { return 1; }

const RAND_METHOD scriptedDraw = {nullptr, DrawScripted, nullptr, nullptr, DrawScripted, ScriptedReady};

TEST_F(OrphanStore, EvictionTakesTheFirstOrphanNotBelowTheDraw)
{
    std::vector<CTransaction> vOrphans;
    for (uint32_t i = 0; i < 3; i++)
        vOrphans.push_back(Orphan({COutPoint(uint256(i + 1), 0)}));
    std::vector<uint256> vIds;
    for (const CTransaction& tx : vOrphans)
        vIds.push_back(tx.GetHash());
    std::sort(vIds.begin(), vIds.end());
    uint256 above;
    std::fill(above.begin(), above.end(), 0xFF);

    struct Case {
        const char* name;
        uint256 draw;
        size_t nEvicted; // position in txid order
    };
    const Case cases[] = {
        {"draw below every id", uint256(), 0},
        {"draw equal to an id", vIds[1], 1},
        {"draw just above an id", vIds[1] + uint256(1), 2},
        {"draw above every id", above, 0},
    };
    for (const Case& c : cases) {
        for (const CTransaction& tx : vOrphans)
            (void)StoreOrphanTx(tx);
        vScriptedDraw.assign(c.draw.begin(), c.draw.end());
        RAND_set_rand_method(&scriptedDraw);
        const unsigned int nEvicted = TrimOrphanPool(2);
        RAND_set_rand_method(RAND_OpenSSL());
        EXPECT_EQ(nEvicted, 1u) << c.name;
        EXPECT_FALSE(mapOrphan.count(vIds[c.nEvicted])) << c.name;
        EXPECT_EQ(mapOrphan.size(), 2u) << c.name;
    }
}

} // namespace
