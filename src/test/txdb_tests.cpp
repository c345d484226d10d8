#include "txdb.h"

#include "chain.h"
#include "hash.h"
#include "test/testutil.h"

#include <gtest/gtest.h>

namespace {

uint256 Id(unsigned char fill)
{
    uint256 id;
    std::fill(id.begin(), id.end(), fill);
    return id;
}

CTxOut Output(int64_t nValue, unsigned char scriptByte)
{
    const unsigned char script[] = {scriptByte, 0xac};
    return CTxOut(nValue, CScript(script, script + 2));
}

// A record with outputs 0 and 2 unspent and output 1 spent.
CCoins GappedCoins()
{
    CCoins coins;
    coins.nVersion = 1;
    coins.nHeight = 7;
    coins.fIsCoinbase = true;
    coins.vout = {Output(5000, 0x51), CTxOut(), Output(250, 0x52)};
    return coins;
}

class CoinDatabase : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        SCOPED_LOCK(cs_main);
        pindexBest = GetOrCreateIndexEntry(Id(0xbb));
        pindexBest->nHeight = 12;
    }
    void TearDown() override
    {
        {
            SCOPED_LOCK(cs_main);
            ClearBlockIndex();
        }
        TestDataDir::TearDown();
    }

    CBlockIndex* pindexBest = nullptr;
};

} // namespace

TEST_F(CoinDatabase, RecordsAndBestBlockRoundTrip)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    const uint256 txid = Id(0x11);
    EXPECT_FALSE(db.HasCoins(txid));
    EXPECT_EQ(db.GetBestBlock(), nullptr);

    ASSERT_TRUE(db.SetCoins(txid, GappedCoins()));
    CCoins read;
    ASSERT_TRUE(db.GetCoins(txid, read));
    EXPECT_EQ(read, GappedCoins());

    // Spending every output removes the record.
    CCoins spent = GappedCoins();
    spent.vout = {CTxOut(), CTxOut()};
    ASSERT_TRUE(db.SetCoins(txid, spent));
    EXPECT_FALSE(db.HasCoins(txid));

    ASSERT_TRUE(db.SetBestBlock(pindexBest));
    EXPECT_EQ(db.GetBestBlock(), pindexBest);
}

TEST_F(CoinDatabase, BatchWritesRecordsAndBestBlockTogether)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    ASSERT_TRUE(db.SetCoins(Id(0x22), GappedCoins()));

    CCoins spent;
    spent.vout = {CTxOut()};
    const std::map<uint256, CCoins> batch = {{Id(0x11), GappedCoins()}, {Id(0x22), spent}};
    ASSERT_TRUE(db.ApplyBatch(batch, pindexBest));
    EXPECT_TRUE(db.HasCoins(Id(0x11)));
    EXPECT_FALSE(db.HasCoins(Id(0x22)));
    EXPECT_EQ(db.GetBestBlock(), pindexBest);

    ASSERT_TRUE(db.ApplyBatch({}, nullptr));
    EXPECT_EQ(db.GetBestBlock(), pindexBest);
    EXPECT_NE(LogText().find("Committing 2 changed transactions to coin database...\n"), std::string::npos);
    EXPECT_NE(LogText().find("Committing 0 changed transactions to coin database...\n"), std::string::npos);
}

TEST_F(CoinDatabase, BestBlockUnknownToTheIndexReadsAsNone)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    CBlockIndex* pindexOther = GetOrCreateIndexEntry(Id(0xcc));
    ASSERT_TRUE(db.SetBestBlock(pindexOther));
    ClearBlockIndex();
    EXPECT_EQ(db.GetBestBlock(), nullptr);
    CCoinsStats stats;
    EXPECT_FALSE(db.GetStats(stats));
}

TEST_F(CoinDatabase, StatsOfAnEmptySetHashTheBestBlockAlone)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    ASSERT_TRUE(db.SetBestBlock(pindexBest));
    CCoinsStats stats;
    ASSERT_TRUE(db.GetStats(stats));
    EXPECT_EQ(stats.nTipHeight, 12);
    EXPECT_EQ(stats.hashTip, Id(0xbb));
    EXPECT_EQ(stats.nCoinRecords, 0u);
    EXPECT_EQ(stats.nUnspentOutputs, 0u);
    EXPECT_EQ(stats.nStoredBytes, 0u);
    EXPECT_EQ(stats.nAmountTotal, 0);
    const uint256 best = Id(0xbb);
    EXPECT_EQ(stats.hashCoinSet, Sha256d(best.begin(), best.end()));
}

TEST_F(CoinDatabase, StatsHashTheCanonicalFormOfEachRecord)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    const uint256 txid = Id(0x11);
    ASSERT_TRUE(db.ApplyBatch({{txid, GappedCoins()}}, pindexBest));
    CCoinsStats stats;
    ASSERT_TRUE(db.GetStats(stats));

    // Written out by hand: best id, txid, version 1, 'c', height 7, then
    // position 1 with 5000 and its script, position 3 with 250, and a zero.
    std::vector<unsigned char> form;
    const uint256 best = Id(0xbb);
    form.insert(form.end(), best.begin(), best.end());
    form.insert(form.end(), txid.begin(), txid.end());
    const unsigned char record[] = {0x01, 'c', 0x07,
                                    0x01, 0x88, 0x13, 0, 0, 0, 0, 0, 0, 0x02, 0x51, 0xac,
                                    0x03, 0xfa, 0x00, 0, 0, 0, 0, 0, 0, 0x02, 0x52, 0xac,
                                    0x00};
    form.insert(form.end(), std::begin(record), std::end(record));
    EXPECT_EQ(stats.hashCoinSet, Sha256d(form.begin(), form.end()));
    EXPECT_EQ(stats.nCoinRecords, 1u);
    EXPECT_EQ(stats.nUnspentOutputs, 2u);
    EXPECT_EQ(stats.nAmountTotal, 5250);
    const size_t nStored = GetSerializeSize(GappedCoins(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    EXPECT_EQ(stats.nStoredBytes, 32 + nStored);
}

TEST_F(CoinDatabase, RecordsSurviveReopening)
{
    SCOPED_LOCK(cs_main);
    {
        CCoinsViewDB db(1 << 20, false, false);
        ASSERT_TRUE(db.ApplyBatch({{Id(0x11), GappedCoins()}}, pindexBest));
    }
    EXPECT_TRUE(boost::filesystem::exists(GetDataDirectory(true) / "chainstate"));
    {
        CCoinsViewDB db(1 << 20, false, false);
        EXPECT_TRUE(db.HasCoins(Id(0x11)));
        EXPECT_EQ(db.GetBestBlock(), pindexBest);
    }
    CCoinsViewDB wiped(1 << 20, false, true);
    EXPECT_FALSE(wiped.HasCoins(Id(0x11)));
}
