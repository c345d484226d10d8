/*
 * Checks Merkle branches on their own, then transactions that carry a branch as proof of their
 * block. The first tests compute branches from blocks made in memory and fold them back to the
 * root, or write them to a stream and read them again. The later ones run a test node with a real
 * chain, where depth and maturity depend on the tip as well as on the branch, and where
 * resubmission depends on the coin cache and the memory pool.
 */
#include "merkletx.h"

#include "hash.h"
#include "test/chainfixture.h"

#include <gtest/gtest.h>

namespace {

// A block of n distinct transactions, with its tree built.
CBlock BlockOf(unsigned int n)
{
    CBlock block;
    for (unsigned int i = 0; i < n; ++i) {
        CTransaction tx;
        // The lock time is all that differs, and it is enough to give distinct ids.
        tx.nLockTime = i;
        block.vtx.push_back(tx);
    }
    block.hashMerkleRoot = block.ComputeMerkleTree();
    return block;
}

uint256 Pair(const uint256& a, const uint256& b)
{
    return Sha256d(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

TEST(MerkleBranch, EveryPositionReachesTheTreeRoot)
{
    for (unsigned int n = 1; n <= 17; ++n) {
        const CBlock block = BlockOf(n);
        for (unsigned int i = 0; i < n; ++i) {
            const std::vector<uint256> vBranch = GetMerkleBranch(block, static_cast<int>(i));
            EXPECT_EQ(ComputeBranchRoot(block.vtx[i].GetHash(), vBranch, static_cast<int>(i)), block.hashMerkleRoot)
                << n << " " << i;
            if ((i ^ 1) < n) { // the last of an odd level pairs with itself, so either side fits
                // Flipping the lowest bit of the position swaps left and right in the first hash.
                // For n = 3 and i = 2 the sibling would be 3, outside the block, so the check is
                // skipped.
                EXPECT_NE(ComputeBranchRoot(block.vtx[i].GetHash(), vBranch, static_cast<int>(i ^ 1)),
                          block.hashMerkleRoot)
                    << "a wrong position misses the root, " << n << " " << i;
            }
        }
    }
    const CBlock three = BlockOf(3);
    const uint256 id0 = three.vtx[0].GetHash(), id1 = three.vtx[1].GetHash(), id2 = three.vtx[2].GetHash();
    // Branches run from the leaf upward: leaf 2 is its own partner, then comes the pair on its
    // left.
    EXPECT_EQ(GetMerkleBranch(three, 2), (std::vector<uint256>{id2, Pair(id0, id1)}));
    // A lone transaction's id is already the root, so there is nothing to combine.
    EXPECT_TRUE(GetMerkleBranch(BlockOf(1), 0).empty());
}

TEST(MerkleBranch, StoredFormAppendsBlockBranchAndPosition)
{
    const CBlock block = BlockOf(5);
    CMerkleBranchTx mtx(block.vtx[3]);
    mtx.hashContainingBlock = uint256(9);
    mtx.nTxIndex = 3;
    mtx.vBranch = GetMerkleBranch(block, 3);
    // Set before writing to show that the mark is not stored: the copy read back has it false and
    // must prove its branch again.
    mtx.fBranchChecked = true;
    CDataStream stream(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    stream << mtx;
    // Block hash, one length byte, the branch and a four-byte position. Five transactions make
    // levels of 5, 3, 2 and 1, so the branch has 3 hashes and the addition is 32 + 1 + 96 + 4 =
    // 133 bytes.
    EXPECT_EQ(stream.size(), block.vtx[3].GetSerializeSize() + 32 + 1 + 32 * mtx.vBranch.size() + 4);
    CMerkleBranchTx read;
    stream >> read;
    EXPECT_EQ(static_cast<const CTransaction&>(read), block.vtx[3]);
    EXPECT_EQ(read.hashContainingBlock, uint256(9));
    EXPECT_EQ(read.vBranch, mtx.vBranch);
    EXPECT_EQ(read.nTxIndex, 3);
    EXPECT_FALSE(read.fBranchChecked);
}

TEST_F(MerkleBranchTx, DepthCountsFromTheTipAndNeedsAGoodBranch)
{
    CTestNode node(dir / "node");
    std::vector<CBlock> vBlocks;
    ASSERT_TRUE(builder.Extend(3, &vBlocks));
    SCOPED_LOCK(cs_main);
    CMerkleBranchTx inTip(vBlocks[2].vtx[0]);
    // The return value is the depth, and the tip itself counts as 1.
    EXPECT_EQ(inTip.SetMerkleBranch(&vBlocks[2]), 1);
    EXPECT_EQ(inTip.ConfirmationDepth(), 1);
    // Maturity here is 120 minus the depth, so a coinbase without a proven block still has all 120
    // to go.
    EXPECT_EQ(inTip.BlocksUntilMature(), 119);
    EXPECT_TRUE(inTip.fBranchChecked);

    CMerkleBranchTx inParent(vBlocks[1].vtx[0]);
    EXPECT_EQ(inParent.SetMerkleBranch(), 2) << "found through its unspent outputs";
    EXPECT_EQ(inParent.hashContainingBlock, vBlocks[1].GetHash());
    EXPECT_EQ(inParent.nTxIndex, 0);

    CMerkleBranchTx forged(vBlocks[1].vtx[0]);
    forged.hashContainingBlock = vBlocks[1].GetHash();
    forged.nTxIndex = 0;
    // The extra hash leads to a different root, so naming a main-chain block gives no depth and
    // the branch is not marked as checked.
    forged.vBranch.push_back(uint256(5));
    EXPECT_EQ(forged.ConfirmationDepth(), 0);
    EXPECT_FALSE(forged.fBranchChecked);

    CMerkleBranchTx elsewhere(vBlocks[1].vtx[0]);
    EXPECT_EQ(elsewhere.SetMerkleBranch(&vBlocks[2]), 0);
    // The block hash is recorded even though the transaction is not in that block; position -1 and
    // the empty branch show the failure, so the hash alone proves nothing.
    EXPECT_EQ(elsewhere.hashContainingBlock, vBlocks[2].GetHash());
    EXPECT_EQ(elsewhere.nTxIndex, -1);
    EXPECT_TRUE(elsewhere.vBranch.empty());
    EXPECT_EQ(elsewhere.BlocksUntilMature(), 120);

    CMerkleBranchTx plain(CTransaction{});
    // Not a coinbase, so no maturity applies even at depth 0.
    EXPECT_EQ(plain.BlocksUntilMature(), 0);
}

// Supporting transactions go to the pool before the transaction they fund,
// also one whose block was disconnected while its emptied coin record still
// sits in the tip cache.
TEST_F(MerkleBranchTx, ResubmissionOffersUnconfirmedSupportFirst)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(101));
    CBlockIndex* pindexFork = Tip();
    const CTransaction support = builder.Spend(builder.CoinbaseAt(1), 0, 1, 1000);
    // Spends an output of support, so the pool can take it only once support is known.
    const CMerkleBranchTx wtx(builder.Spend(support, 0, 1, 1000));
    {
        SCOPED_LOCK(cs_main);
        EXPECT_TRUE(ResubmitToMemoryPool(wtx, {CMerkleBranchTx(support)}, true));
    }
    EXPECT_TRUE(InPool(support));
    EXPECT_TRUE(InPool(wtx));

    (void)MineAndProcess(pindexFork, {support});
    (void)MineBranch(pindexFork, 2); // disconnects support's block
    // The two-block branch from pindexFork is longer than the single block holding support, so
    // support is unconfirmed again.
    SCOPED_LOCK(cs_main);
    (void)mempool.RemoveTx(support, true);
    // These two checks establish the case under test: a record exists but has no outputs left.
    // Taking its mere presence as confirmation would skip support and leave wtx without its input.
    ASSERT_TRUE(pCoinsCache->HasCoins(support.GetHash()));
    ASSERT_TRUE(pCoinsCache->GetCoins(support.GetHash()).IsPruned());
    EXPECT_TRUE(ResubmitToMemoryPool(wtx, {CMerkleBranchTx(support)}, true));
    EXPECT_TRUE(InPool(support));
    EXPECT_TRUE(InPool(wtx));
}
