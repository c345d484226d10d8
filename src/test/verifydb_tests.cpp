/*
 * Runs real nodes in temporary directories and checks what survives a restart, what VerifyDB
 * accepts or reports, and which sources GetTransaction consults. The tests build a chain through
 * the fixture's builder and then look at globals such as pindexTip and mapBlockIndex, at the
 * flushed coin set hash and at the log text. A node lives as long as its scope, so opening a
 * second one on the same directory is how a restart is played out.
 */
#include "verifydb.h"

#include "blockstore.h"
#include "test/chainfixture.h"
#include "txdb.h"
#include "txmempool.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST_F(StartupChecks, RestartReloadsTheTipAndVerifiesAtEveryLevel)
{
    uint256 hashTip;
    uint256 hashCoins;
    {
        CTestNode node(dir / "node");
        ASSERT_TRUE(builder.Extend(101));
        const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 3, 1000);
        (void)MineAndProcess(Tip(), {spend, builder.Spend(spend, 2)});
        ASSERT_TRUE(builder.Extend(3));
        // Copied out before the scope ends, because the node and its block index are gone after
        // it.
        hashTip = Tip()->GetBlockHash();
        hashCoins = CTestNode::FlushedCoinSetHash();
    }
    CTestNode node(dir / "node");
    EXPECT_EQ(Tip()->GetBlockHash(), hashTip);
    EXPECT_EQ(CTestNode::FlushedCoinSetHash(), hashCoins);
    SCOPED_LOCK(cs_main);
    // Depth 0 covers the whole chain and depth 5 only its end. Level 7 lies above the highest
    // level tested for its own effect and must still succeed.
    for (int nLevel : {0, 1, 2, 3, 4, 7}) {
        EXPECT_TRUE(VerifyDB(nLevel, 0)) << nLevel;
        EXPECT_TRUE(VerifyDB(nLevel, 5)) << nLevel;
    }
    // 101 + 1 + 3 blocks make 105. Each has a coinbase and one block carries two spends, which
    // gives 107 transactions.
    EXPECT_NE(LogText().find("No coin database inconsistencies in last 105 blocks (107 transactions)"),
              std::string::npos);
    EXPECT_EQ(CTestNode::FlushedCoinSetHash(), hashCoins) << "verification leaves the coins alone";

    // Damaged undo data of the tip is found from level 2 on.
    FILE* file = OpenUndoFile(pindexTip->GetUndoPos());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fputc(0x7f, file), 0x7f);
    // Closing flushes the buffered byte, so the VerifyDB calls below read the damaged file.
    std::fclose(file);
    EXPECT_TRUE(VerifyDB(1, 5));
    EXPECT_FALSE(VerifyDB(2, 5));
    EXPECT_NE(LogText().find("VerifyDB() : *** found bad undo data at 105"), std::string::npos);
}


TEST_F(StartupChecks, InitBlockIndexRecordsTheIndexFlagsOnceOnly)
{
    {
        CTestNode node(dir / "node", {"-txindex", "-addrindex"});
        EXPECT_TRUE(fKeepTxIndex);
        EXPECT_TRUE(fKeepAddrIndex);
        SCOPED_LOCK(cs_main);
        EXPECT_EQ(nBestHeight, 0);
        EXPECT_EQ(pindexGenesisEntry, pindexTip);
        EXPECT_TRUE(VerifyDB(4, 0)) << "nothing to verify above the genesis block";
        EXPECT_EQ(LogText().find("Verifying last"), std::string::npos);
    }
    CTestNode node(dir / "node"); // options given later do not change a directory
    SCOPED_LOCK(cs_main);
    EXPECT_TRUE(fKeepTxIndex);
    // A second call on an initialized index succeeds and adds no further genesis entry, so the map
    // keeps its single block.
    EXPECT_TRUE(InitBlockIndex());
    EXPECT_EQ(mapBlockIndex.size(), 1u);
}

TEST_F(StartupChecks, GetTransactionSearchesPoolIndexAndUnspentCoins)
{
    for (bool fTxIndex : {false, true}) {
        CTestNode node(dir / (fTxIndex ? "indexed" : "plain"), fTxIndex ? std::vector<std::string>{"-txindex"}
                                                                          : std::vector<std::string>{});
        ASSERT_TRUE(builder.Extend(101));
        const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 1, 1000);
        const CBlock block = MineAndProcess(Tip(), {spend});
        const CTransaction pooled = builder.Spend(builder.CoinbaseAt(2), 0, 1, 1000);
        {
            SCOPED_LOCK(cs_main);
            CValidationState state;
            ASSERT_TRUE(AcceptToMemoryPool(pooled, state, true, false, nullptr));
        }
        CTransaction tx;
        // A marker value that shows whether the call wrote to the block id.
        uint256 hashBlock(77);
        EXPECT_TRUE(GetTransaction(pooled.GetHash(), tx, hashBlock, false));
        EXPECT_EQ(tx, pooled);
        EXPECT_EQ(hashBlock, uint256(77)) << "a pool transaction leaves the block id alone";

        // The last argument allows the search through unspent coins. The spend still has an
        // unspent output, so it is found with or without the index; with false, only the index can
        // find it.
        EXPECT_TRUE(GetTransaction(spend.GetHash(), tx, hashBlock, true));
        EXPECT_EQ(tx, spend);
        EXPECT_EQ(hashBlock, block.GetHash());
        EXPECT_EQ(GetTransaction(spend.GetHash(), tx, hashBlock, false), fTxIndex);
        // The spent coinbase is found only through the transaction index.
        EXPECT_EQ(GetTransaction(builder.CoinbaseAt(1).GetHash(), tx, hashBlock, true), fTxIndex);
    }
}
