/*
 * Runs blocks through the node's chain code and checks the state left behind: tip, coin set,
 * memory pool, wallet notices, orphans and peers. A test opens a CTestNode on a directory, grows a
 * chain with `builder`, then feeds in blocks with MineAndProcess, or with CChainBuilder::Process
 * where the CValidationState matters. The tip, coin cache and orphan maps are globals read under
 * cs_main. Several tests rely on the rule that a branch of equal work leaves the tip alone, so a
 * fork can be stored unconnected until one more block makes it heavier.
 */
#include "main.h"

#include "addrindex.h"
#include "blockimport.h"
#include "blockstore.h"
#include "chainparams.h"
#include "checkqueue.h"
#include "net.h"
#include "protocol.h"
#include "test/chainfixture.h"
#include "test/nettestutil.h"
#include "test/testutil.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "verifydb.h"
#include "walletregistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>


TEST_F(ChainState, ExtendingTheTipConnectsSpendsWithinOneBlock)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(101));
    const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 2, 1000);
    const CTransaction chained = builder.Spend(spend, 1, 1, 500);
    const CBlock block = MineAndProcess(Tip(), {spend, chained});

    SCOPED_LOCK(cs_main);
    EXPECT_EQ(nBestHeight, 102);
    EXPECT_EQ(hashBestChain, block.GetHash());
    EXPECT_EQ(pCoinsCache->GetBestBlock(), pindexTip);
    // The genesis transaction, 102 coinbases and the two spends make 105.
    EXPECT_EQ(pindexTip->nChainTxCount, 1u + 102u + 2u);
    EXPECT_EQ(pindexTip->nStatusFlags, STATUS_VALID_SCRIPTS | STATUS_HAVE_DATA | STATUS_HAVE_UNDO);
    // The reward is computed from the parent's height, 101, and the fees of both spends, 1000 +
    // 500.
    EXPECT_EQ(block.vtx[0].GetValueOut(), GetBlockReward(101, 1500));
    EXPECT_FALSE(HasUnspent(builder.CoinbaseAt(1), 0));
    EXPECT_TRUE(HasUnspent(spend, 0));
    EXPECT_FALSE(HasUnspent(spend, 1));
    EXPECT_TRUE(HasUnspent(chained, 0));
    EXPECT_TRUE(wallet.Heard(chained.GetHash(), block.GetHash()));
    EXPECT_EQ(wallet.vUpdated.size(), 103u); // the previous best coinbase, once per new tip
    EXPECT_EQ(LogText().find("REORGANIZE"), std::string::npos);
}

// With script-check workers, connection hands the checks of spends of older
// coins out before its other checks and makes the rest as it goes; the
// verdict and its score are those of the inline run, and the first failure
// found is still the one reported.
TEST_F(ChainState, ParallelScriptChecksGiveTheInlineVerdict)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(102));
    const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 2, 1000);
    const CTransaction chained = builder.Spend(spend, 1, 1, 500);
    const CTransaction other = builder.Spend(builder.CoinbaseAt(2), 0);
    const CTransaction otherAgain = builder.Spend(builder.CoinbaseAt(2), 0, 2);
    auto forged = [](CTransaction tx) {
        tx.vin[0].scriptSig[5] ^= 1; // inside the signature's r
        return tx;
    };
    // The last two cases carry two faults, to fix which one decides. In the double spend the
    // forged transaction also spends a coin that is gone, and the missing input must win over the
    // signature; in the malformed block the second coinbase must win, even though workers may
    // already hold the forged check. An empty message goes with success, since a search for it
    // matches at once.
    struct Case {
        const char* name;
        std::vector<CTransaction> vtx;
        bool fExtraCoinbase;
        bool fConnects;
        const char* message; // logged for the failure that decides
    } cases[] = {
        {"older and in-block coins", {spend, chained, other}, false, true, ""},
        {"forged spend of an older coin", {spend, chained, forged(other)}, false, false, "VerifySignature failed"},
        {"forged spend of an in-block coin", {spend, forged(chained), other}, false, false, "VerifySignature failed"},
        {"double spend with a forged second", {other, forged(otherAgain)}, false, false, "inputs missing/spent"},
        {"forged spend in a malformed block", {forged(other)}, true, false, "more than one coinbase"},
    };
    // Connects on a temporary index entry and a view over pCoinsCache that is dropped without a
    // flush. The real tip and coins stay as they were, so the inline and the parallel run start
    // from the same state.
    auto connect = [](const CBlock& block, CValidationState& state) {
        SCOPED_LOCK(cs_main);
        CBlockIndex index;
        index.pprev = pindexTip;
        index.nHeight = pindexTip->nHeight + 1;
        CCoinsViewCache view(pCoinsCache);
        return block.ConnectBlock(state, &index, view, true);
    };
    for (const Case& c : cases) {
        CBlock block = builder.Mine(Tip(), c.vtx);
        if (c.fExtraCoinbase)
            block.vtx.push_back(block.vtx[0]);
        CValidationState inlineState;
        const bool fInline = connect(block, inlineState);
        EXPECT_EQ(fInline, c.fConnects) << c.name;

        boost::thread_group workers;
        for (int i = 0; i < 3; ++i)
            workers.create_thread(&ScriptCheckThread);
        nScriptCheckThreads = 4;
        // The inline run has logged the same failure, so the search below starts from here to see
        // the parallel run's lines alone.
        const size_t nLogBefore = LogText().size();
        CValidationState parallelState;
        const bool fParallel = connect(block, parallelState);
        // Back to 0 before the workers go: the next case's inline run must not queue checks for
        // threads that have ended.
        nScriptCheckThreads = 0;
        workers.interrupt_all();
        workers.join_all();

        EXPECT_EQ(fParallel, c.fConnects) << c.name;
        EXPECT_EQ(parallelState.IsInvalid(), inlineState.IsInvalid()) << c.name;
        EXPECT_EQ(parallelState.GetScore(), inlineState.GetScore()) << c.name;
        EXPECT_NE(LogText().find(c.message, nLogBefore), std::string::npos) << c.name;
    }
}

TEST_F(ChainState, ForkWithMoreWorkReorganisesAndRefillsThePool)
{
    std::vector<CBlock> vWinning;
    uint256 hashReorganisedCoins;
    {
        CTestNode node(dir / "node");
        ASSERT_TRUE(builder.Extend(103, &vWinning));
        CBlockIndex* pindexFork = Tip();
        const CTransaction onlyMain = builder.Spend(builder.CoinbaseAt(1), 0, 1, 1000);
        // `contested` and `rival` spend the same coinbase with different fees, so they are
        // distinct transactions that can't both be confirmed: one goes to the old chain, the other
        // to the fork.
        const CTransaction contested = builder.Spend(builder.CoinbaseAt(3), 0, 1, 1000);
        const CTransaction rival = builder.Spend(builder.CoinbaseAt(3), 0, 1, 2000);
        const CTransaction onlyFork = builder.Spend(builder.CoinbaseAt(2), 0, 1, 1000);
        const CTransaction onlyMainChild = builder.Spend(onlyMain, 0, 1, 1000);
        const CBlock main1 = MineAndProcess(pindexFork, {onlyMain, contested, onlyMainChild});
        const std::vector<CBlock> vMain = MineBranch(Entry(main1), 2);
        CBlockIndex* pindexOldTip = Tip();

        const CBlock fork1 = MineAndProcess(pindexFork, {onlyFork});
        const CBlock fork2 = MineAndProcess(Entry(fork1), {rival});
        const CBlock fork3 = MineAndProcess(Entry(fork2));
        EXPECT_EQ(Tip(), pindexOldTip) << "a chain of equal work never replaces the tip";

        // The fork has 3 blocks like the old chain; this fourth one gives it more work and sets
        // off the reorganisation, which takes off 3 and puts on 4.
        const CBlock fork4 = MineAndProcess(Entry(fork3));
        EXPECT_EQ(Tip(), Entry(fork4));
        const std::string log = LogText();
        EXPECT_NE(log.find("REORGANIZE: Disconnect 3 blocks; " + pindexFork->GetBlockHash().ToHex()), std::string::npos);
        EXPECT_NE(log.find("REORGANIZE: Connect 4 blocks; .." + fork4.GetHash().ToHex()), std::string::npos);
        {
            SCOPED_LOCK(cs_main);
            // pNextOnMain is rewired along the winner: the fork point leads to fork1, and main1,
            // now off the main chain, leads nowhere.
            EXPECT_EQ(pindexFork->pNextOnMain, Entry(fork1));
            EXPECT_EQ(Entry(main1)->pNextOnMain, nullptr);
            EXPECT_FALSE(Entry(main1)->IsOnMainChain());
            EXPECT_EQ(pCoinsCache->GetBestBlock(), pindexTip);
        }
        EXPECT_TRUE(InPool(onlyMain)) << "a transaction of a disconnected block comes back";
        EXPECT_TRUE(InPool(onlyMainChild)) << "and so does its child, though the parent's record is still cached";
        EXPECT_FALSE(InPool(contested)) << "its input is spent by the new chain";
        EXPECT_FALSE(InPool(onlyFork));
        EXPECT_TRUE(HasUnspent(builder.CoinbaseAt(1), 0));
        EXPECT_TRUE(HasUnspent(rival, 0));
        EXPECT_FALSE(HasUnspent(contested, 0));
        EXPECT_TRUE(wallet.Heard(rival.GetHash(), fork2.GetHash()));

        // The tree shows the side branch first, then the main chain below it.
        {
            SCOPED_LOCK(cs_main);
            LogBlockTree();
        }
        const std::string tree = LogText();
        EXPECT_NE(tree.find("|\\\n"), std::string::npos);
        EXPECT_NE(tree.find("\n|\n"), std::string::npos);
        vWinning.insert(vWinning.end(), {fork1, fork2, fork3, fork4});
        hashReorganisedCoins = CTestNode::FlushedCoinSetHash();
    }

    // The disconnections left exactly the coins of a node that only ever saw
    // the winning chain.
    WriteBlockFile(dir / "winning.dat", vWinning);
    CTestNode fresh(dir / "fresh");
    EXPECT_TRUE(LoadExternalBlockFile(std::fopen((dir / "winning.dat").string().c_str(), "rb"), nullptr));
    EXPECT_EQ(Tip()->GetBlockHash(), vWinning.back().GetHash());
    EXPECT_EQ(CTestNode::FlushedCoinSetHash(), hashReorganisedCoins);
}

TEST_F(ChainState, InvalidBlockDeepInAForkMarksItsChainAndKeepsTheTip)
{
    CTestNode node(dir / "node", {"-addrindex"});
    ASSERT_TRUE(builder.Extend(102));
    CBlockIndex* pindexFork = Tip();
    // Three blocks on the main side match fork1 to fork3 below, so the bad spend in fork2 is
    // stored without being connected; fork4 then tips the balance and exposes it.
    ASSERT_TRUE(builder.Extend(3));
    CBlockIndex* pindexOldTip = Tip();
    const uint256 hashCoinsBefore = CTestNode::FlushedCoinSetHash();

    CTransaction phantom; // never confirmed anywhere
    phantom.vout.emplace_back(5 * COIN, builder.CoinbaseAt(1).vout[0].scriptPubKey);
    const CTransaction spendsNothing = builder.Spend(phantom, 0);
    const CTransaction goodSpend = builder.Spend(builder.CoinbaseAt(2), 0, 1, 1000);
    const CScript& payee = goodSpend.vout[0].scriptPubKey;
    const size_t nPositionsBefore = pAddressIndexDb->GetAddressPositions(ScriptIndexHash(payee)).size();

    const CBlock fork1 = MineAndProcess(pindexFork, {goodSpend});
    const CBlock fork2 = MineAndProcess(Entry(fork1), {spendsNothing});
    const CBlock fork3 = MineAndProcess(Entry(fork2));
    CBlock fork4 = builder.Mine(Entry(fork3));
    CValidationState state;
    // fork4 itself is well formed. It is refused with score 100 because connecting its chain
    // reaches fork2, and the failure is reported through the block that triggered the attempt.
    EXPECT_FALSE(CChainBuilder::Process(fork4, nullptr, &state));
    EXPECT_TRUE(state.IsInvalid());
    EXPECT_EQ(state.GetScore(), 100);

    EXPECT_EQ(Tip(), pindexOldTip);
    // fork1 is valid and comes before the failure, so its effects must be undone as well: coin
    // set, wallet notices and address positions are compared with the state before.
    EXPECT_EQ(CTestNode::FlushedCoinSetHash(), hashCoinsBefore);
    EXPECT_NE(Entry(fork2)->nStatusFlags & STATUS_FAILED, 0u);
    EXPECT_FALSE(wallet.Heard(goodSpend.GetHash(), fork1.GetHash())) << "no notice of a reorganisation that failed";
    EXPECT_EQ(pAddressIndexDb->GetAddressPositions(ScriptIndexHash(payee)).size(), nPositionsBefore);
    EXPECT_NE(LogText().find("InvalidChainFound: invalid block=" + fork2.GetHash().ToHex()), std::string::npos);

    // A child of the failed chain marks every block above the failure.
    const CBlock fork5 = MineAndProcess(Entry(fork4));
    EXPECT_EQ(Tip(), pindexOldTip);
    SCOPED_LOCK(cs_main);
    for (const CBlock* pblock : std::vector<const CBlock*>{&fork3, &fork4, &fork5}) {
        EXPECT_NE(Entry(*pblock)->nStatusFlags & STATUS_FAILED_PARENT, 0u);
        EXPECT_EQ(setTipCandidates.count(Entry(*pblock)), 0u);
    }
    EXPECT_EQ(nInvalidChainWork, Entry(fork5)->nCumulativeWork);
}

TEST_F(ChainState, RefusedBlocksCarryTheirScore)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(3));
    // `fault` damages a block that was mined correctly on the tip. `fReseal` asks for a new seal
    // afterwards, so that the proof of work is valid again and the intended check is reached; the
    // broken miner signature must stay as it is, for resealing would replace it.
    struct Case {
        const char* message;
        int nScore;
        std::function<void(CBlock&)> fault;
        bool fReseal;
    } cases[] = {
        {"hashMerkleRoot mismatch", 100, [](CBlock& b) { b.hashMerkleRoot = uint256(1); }, true},
        {"incorrect height", 100, [](CBlock& b) { b.nHeight += 1; }, true},
        {"incorrect proof of work", 100, [](CBlock& b) { b.nBits = 0x2000ffff; }, true},
        {"block's timestamp is too early", 0, [](CBlock& b) { b.nTime = Tip()->MedianPastTime(); }, true},
        {"more than one coinbase", 100, [](CBlock& b) { b.vtx.push_back(b.vtx[0]); }, true},
        {"duplicate transaction", 100,
         [](CBlock& b) {
             CTransaction tx;
             tx.vin.emplace_back(COutPoint(uint256(1), 0));
             tx.vout.emplace_back(1, CScript());
             b.vtx.insert(b.vtx.end(), {tx, tx});
         },
         true},
        {"coinbase pays too much", 100, [](CBlock& b) { b.vtx[0].vout[0].nValue += 1; }, true},
        {"proof of work failed", 5, [](CBlock& b) { b.MinerSignature[40] ^= 1; }, false},
        {"block timestamp too far in the future", 0, [](CBlock& b) { b.nTime = GetNetworkTime() + 7201; }, true},
    };
    // The time limits are tested at their edges: a timestamp equal to the median of the past is
    // too early, and 7201 seconds ahead is one beyond two hours.
    for (const Case& c : cases) {
        CBlock block = builder.Mine(Tip());
        c.fault(block);
        if (c.fReseal) {
            // A fault in the transactions needs a matching root, or the root check could be hit
            // first. The root case is left out because recomputing would repair its fault.
            if (std::string(c.message) != "hashMerkleRoot mismatch")
                block.hashMerkleRoot = block.ComputeMerkleTree();
            builder.Seal(block);
        }
        CValidationState state;
        EXPECT_FALSE(CChainBuilder::Process(block, nullptr, &state)) << c.message;
        EXPECT_TRUE(state.IsInvalid()) << c.message;
        EXPECT_EQ(state.GetScore(), c.nScore) << c.message;
        EXPECT_NE(LogText().find(c.message), std::string::npos) << c.message;
    }
    EXPECT_EQ(Tip()->nHeight, 3);

    const CBlock good = MineAndProcess(Tip());
    CBlock again = good;
    CValidationState state;
    EXPECT_FALSE(CChainBuilder::Process(again, nullptr, &state));
    EXPECT_TRUE(state.IsInvalid());
    // A block already held is refused as invalid but scores 0, so a resend costs the peer nothing.
    EXPECT_EQ(state.GetScore(), 0);
    EXPECT_NE(LogText().find("already have block 4 " + good.GetHash().ToHex()), std::string::npos);
}

TEST_F(ChainState, OrphansWaitForTheirParentAndThePeerIsAskedForIt)
{
    std::vector<CBlock> vBlocks;
    {
        // The source node is closed before the next one opens, since the chain state is global. It
        // leaves heights 1 to 5 in vBlocks[0] to vBlocks[4].
        CTestNode source(dir / "source");
        ASSERT_TRUE(builder.Extend(5, &vBlocks));
    }
    CTestNode node(dir / "node");
    CNode peer(-1, TestAddress("127.0.0.1:1"));
    // Heights 5 down to 2 arrive newest first, so each one lacks its parent. Process still returns
    // true: an orphan is kept, not refused.
    for (int i = 4; i >= 1; --i)
        EXPECT_TRUE(CChainBuilder::Process(vBlocks[i], &peer));
    EXPECT_EQ(Tip()->nHeight, 0);
    {
        SCOPED_LOCK(cs_main);
        EXPECT_EQ(mapOrphanBlocksByHash.size(), 4u);
        EXPECT_EQ(GetOrphanChainRoot(mapOrphanBlocksByHash[vBlocks[4].GetHash()]), vBlocks[1].GetHash());
    }
    EXPECT_EQ(CountQueued(peer, "getblocks"), 4u);
    CValidationState state;
    EXPECT_FALSE(CChainBuilder::Process(vBlocks[3], &peer, &state));
    EXPECT_NE(LogText().find("already have block (orphan)"), std::string::npos);

    // A local orphan is not kept.
    CBlock localOrphan = vBlocks[2];
    {
        SCOPED_LOCK(cs_main);
        ClearOrphanBlocks();
    }
    EXPECT_TRUE(CChainBuilder::Process(localOrphan));
    SCOPED_LOCK(cs_main);
    EXPECT_TRUE(mapOrphanBlocksByHash.empty());
    for (int i = 4; i >= 1; --i)
        EXPECT_TRUE(CChainBuilder::Process(vBlocks[i], &peer));
    // Height 1 is the missing link: once it connects, the orphans follow in turn up to height 5,
    // and both maps and the byte count must come back to empty.
    EXPECT_TRUE(CChainBuilder::Process(vBlocks[0], &peer));
    EXPECT_EQ(nBestHeight, 5);
    EXPECT_TRUE(mapOrphanBlocksByHash.empty());
    EXPECT_TRUE(mapOrphanBlocksByParent.empty());
    EXPECT_EQ(OrphanBlockBytes(), 0u);
}

TEST_F(ChainState, OrphanStoreStaysWithinItsBounds)
{
    CTestNode node(dir / "node");
    CNode peer(-1, TestAddress("127.0.0.1:1"));
    // Orphans cost a peer no work: any parent id, a coinbase, a right merkle root.
    auto MakeOrphan = [](uint32_t n, size_t nPadOutputs) {
        CBlock block;
        block.hashPrevBlock = uint256(n + 1000);
        block.nHeight = 7;
        block.nTime = GENESIS_BLOCK_TIME;
        CTransaction coinbase;
        coinbase.vin.resize(1);
        // n is spread over two bytes to make the ids differ: n = 300 gives 44 and 1. The parent
        // ids differ as well, so a full store holds as many parents as orphans.
        coinbase.vin[0].scriptSig << valtype{1, 2, static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
        coinbase.vout.emplace_back(1, CScript());
        block.vtx.push_back(coinbase);
        if (nPadOutputs > 0) {
            CTransaction pad;
            pad.vin.emplace_back(COutPoint(uint256(n + 1), 0));
            CScript script;
            // Eighteen bytes behind a one-byte push, with the script length and the 8-byte value,
            // make 28 bytes per output, or 140,000 for the 5000 outputs used below.
            script << valtype(18, 0x51);
            pad.vout.assign(nPadOutputs, CTxOut(1, script));
            block.vtx.push_back(pad);
        }
        block.hashMerkleRoot = block.ComputeMerkleTree();
        return block;
    };
    const size_t nCount = MAX_ORPHAN_BLOCKS + 50;
    for (uint32_t n = 0; n < nCount; ++n) {
        CBlock orphan = MakeOrphan(n, 0);
        ASSERT_TRUE(CChainBuilder::Process(orphan, &peer));
    }
    {
        SCOPED_LOCK(cs_main);
        EXPECT_EQ(mapOrphanBlocksByHash.size(), MAX_ORPHAN_BLOCKS);
        EXPECT_EQ(mapOrphanBlocksByParent.size(), MAX_ORPHAN_BLOCKS);
        ClearOrphanBlocks();
    }
    const size_t nLarge = MAX_ORPHAN_BLOCK_BYTES / 150000 + 20;
    for (uint32_t n = 0; n < nLarge; ++n) {
        CBlock orphan = MakeOrphan(n, 5000);
        ASSERT_TRUE(CChainBuilder::Process(orphan, &peer));
        SCOPED_LOCK(cs_main);
        EXPECT_LE(OrphanBlockBytes(), MAX_ORPHAN_BLOCK_BYTES);
    }
    SCOPED_LOCK(cs_main);
    EXPECT_LT(mapOrphanBlocksByHash.size(), nLarge);
}

TEST_F(ChainState, FailingFlushLeavesTipCacheAndPoolAtTheOldTip)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(101));
    LeaveInitialSync();
    const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 1, 1000);
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(spend, state, true, false, nullptr));
    }
    CBlockIndex* pindexOldTip = Tip();
    CBlock block = builder.Mine(pindexOldTip, {spend});
    // A reserve of 2^62 bytes is more than a disk has free, so the space check fails on demand.
    SetDiskSpaceReserveForTesting(uint64_t(1) << 62);
    CValidationState state;
    EXPECT_FALSE(CChainBuilder::Process(block, nullptr, &state));
    // An error and not an invalid block: the fault lies with this machine, so the node asks for
    // shutdown and shows a message, while the block stays eligible for a later attempt.
    EXPECT_TRUE(state.IsError());
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_FALSE(vMessages.empty());
    {
        SCOPED_LOCK(cs_main);
        EXPECT_EQ(pindexTip, pindexOldTip);
        EXPECT_EQ(pCoinsCache->GetBestBlock(), pindexOldTip);
        EXPECT_TRUE(HasUnspent(builder.CoinbaseAt(1), 0));
        EXPECT_FALSE(HasUnspent(spend, 0));
    }
    EXPECT_TRUE(InPool(spend));
    EXPECT_FALSE(wallet.Heard(spend.GetHash(), block.GetHash()));

    // With room again the stored block becomes the tip.
    SetDiskSpaceReserveForTesting(MIN_DISK_SPACE);
    SCOPED_LOCK(cs_main);
    CValidationState retry;
    // No block is handed in again. The data was stored before the flush failed, so choosing the
    // best candidate once more is enough.
    EXPECT_TRUE(ActivateBestCandidate(retry));
    EXPECT_EQ(hashBestChain, block.GetHash());
    EXPECT_FALSE(InPool(spend));
    EXPECT_TRUE(wallet.Heard(spend.GetHash(), block.GetHash()));
}

TEST_F(ChainState, UnreadableCandidateIsMissingDataNotAFatalError)
{
    std::vector<CBlock> vFork;
    {
        CTestNode node(dir / "node");
        ASSERT_TRUE(builder.Extend(3));
        CBlockIndex* pindexFork = Tip();
        ASSERT_TRUE(builder.Extend(2));
        vFork = MineBranch(pindexFork, 2);
        // Cut the first fork block's record, as a power loss would.
        const CDiskBlockPos pos = Entry(vFork[0])->GetBlockPos();
        FILE* file = OpenBlockFile(pos);
        ASSERT_NE(file, nullptr);
        const std::vector<char> zeros(100, 0);
        ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), file), zeros.size());
        std::fclose(file);

        // This block lifts the fork to height 6 against 5, so the node tries to switch and finds
        // the first fork block unreadable. It keeps the old tip and clears STATUS_HAVE_DATA,
        // rather than treat the failure as fatal.
        vFork.push_back(MineAndProcess(Entry(vFork[1])));
        EXPECT_EQ(Tip()->nHeight, 5);
        EXPECT_FALSE(IsShutdownRequested());
        EXPECT_EQ(Entry(vFork[0])->nStatusFlags & STATUS_HAVE_DATA, 0u);
    }
    {
        CTestNode restarted(dir / "node");
        EXPECT_EQ(Tip()->nHeight, 5);
        EXPECT_FALSE(IsShutdownRequested());

        // The block arrives again and its chain wins.
        EXPECT_TRUE(CChainBuilder::Process(vFork[0]));
        // With its data gone the block is accepted a second time rather than refused as known. The
        // other two were already stored, so this one delivery brings the tip to height 6.
        EXPECT_EQ(Tip(), Entry(vFork[2]));
    }
}

TEST_F(ChainState, OutsideTheInitialSyncTheTipNotifiesCommandAndWallets)
{
    const boost::filesystem::path out = dir / "notify.txt";
    CTestNode node(dir / "node", {"-blocknotify=echo %s %s > " + out.string()});
    ASSERT_TRUE(builder.Extend(143));
    EXPECT_FALSE(boost::filesystem::exists(out)) << "not during the initial sync";
    EXPECT_EQ(wallet.nLocators, 1) << "the genesis block's, height 0 being a multiple of 20160";
    LeaveInitialSync();
    // This is block 144 and the first one after the initial sync, so it brings both the command
    // and a second locator.
    ASSERT_TRUE(builder.Extend(1));
    EXPECT_EQ(wallet.nLocators, 2) << "outside the initial sync every 144 blocks";
    const std::string hash = Tip()->GetBlockHash().ToHex();
    std::string text;
    // The command runs apart from block processing, so the file is polled up to 500 times at 10
    // ms, about 5 seconds. The wanted size is two hashes, a space and a newline.
    for (int i = 0; i < 500 && text.size() < 2 * hash.size() + 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = ReadWholeFile(out);
    }
    EXPECT_EQ(text, hash + " " + hash + "\n");
}

TEST_F(ChainState, ReadersSeeAWholeTipWhileBlocksConnect)
{
    CTestNode node(dir / "node");
    std::atomic<bool> fDone{false};
    std::atomic<int> nReads{0};
    std::atomic<int> nTorn{0};
    std::thread reader([&] {
        while (!fDone) {
            {
                SCOPED_LOCK(cs_main);
                // Under one hold of cs_main the height, hash, coin cache, index map and main-chain
                // links must describe the same tip. One that lags behind the others counts as
                // torn.
                const bool fWhole = pindexTip->nHeight == nBestHeight && pindexTip->GetBlockHash() == hashBestChain &&
                                    pCoinsCache->GetBestBlock() == pindexTip && mapBlockIndex.count(hashBestChain) &&
                                    GetBlockIndexAtHeight(nBestHeight / 2)->IsOnMainChain();
                nTorn += fWhole ? 0 : 1;
                ++nReads;
            }
            std::this_thread::yield();
        }
    });
    // The result is kept rather than asserted here: an early return would destroy a thread not yet
    // joined and end the program.
    const bool fExtended = builder.Extend(RunningSanitized() ? 10 : 60);
    fDone = true;
    reader.join();
    EXPECT_TRUE(fExtended);
    EXPECT_GT(nReads.load(), 0);
    EXPECT_EQ(nTorn.load(), 0);
}

TEST_F(ChainState, DisconnectThenConnectRestoresTheViewAndDamageIsReported)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(101));
    const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 2, 1000);
    const CBlock block = MineAndProcess(Tip(), {spend, builder.Spend(spend, 0)});
    SCOPED_LOCK(cs_main);
    const uint256 hashBefore = CTestNode::FlushedCoinSetHash();
    {
        // Disconnecting and connecting again on one view must cancel out. The flush pushes the
        // result down into pCoinsCache, where the hash can compare it.
        CCoinsViewCache view(pCoinsCache);
        CValidationState state;
        ASSERT_TRUE(block.DisconnectBlock(state, pindexTip, view));
        EXPECT_EQ(view.GetBestBlock(), pindexTip->pprev);
        CCoins coins;
        EXPECT_TRUE(view.GetCoins(builder.CoinbaseAt(1).GetHash(), coins) && coins.IsAvailable(0));
        ASSERT_TRUE(block.ConnectBlock(state, pindexTip, view));
        ASSERT_TRUE(view.Flush());
    }
    EXPECT_EQ(CTestNode::FlushedCoinSetHash(), hashBefore);

    CCoinsViewCache damaged(pCoinsCache);
    // The reference points into the damaged cache, so this changes the coin there and leaves
    // pCoinsCache as it was.
    damaged.GetCoins(spend.GetHash()).vout[1].nValue += 1; // an output the block created
    CValidationState state;
    bool fClean = true;
    {
        // Layered on top so that the failed attempt can't alter `damaged`, which the next call
        // needs.
        CCoinsViewCache strict(&damaged);
        EXPECT_FALSE(block.DisconnectBlock(state, pindexTip, strict));
    }
    // With fClean given, a mismatch is noted there and the disconnection goes on; without it, as
    // above, the mismatch is a failure.
    EXPECT_TRUE(block.DisconnectBlock(state, pindexTip, damaged, &fClean));
    EXPECT_FALSE(fClean);
    EXPECT_NE(LogText().find("DisconnectBlock() : added transaction mismatch? database corrupted"), std::string::npos);
}

TEST_F(ChainState, NewTipIsAnnouncedToPeersNotFarBehind)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(2));
    CNode unknown(-1, TestAddress("127.0.0.1:1")), close(-1, TestAddress("127.0.0.1:2")), far(-1, TestAddress("127.0.0.1:3"));
    unknown.nPeerStartHeight = -1;
    // The next tip has height 3: a peer that started at 2002, 1999 above it, is told, while one at
    // 2003, 2000 above, is not. A start height of -1 passes too.
    close.nPeerStartHeight = 3 + 1999;
    far.nPeerStartHeight = 3 + 2000;
    {
        SCOPED_LOCK(cs_vNodes);
        vNodes = {&unknown, &close, &far};
    }
    ASSERT_TRUE(builder.Extend(1));
    {
        SCOPED_LOCK(cs_vNodes);
        // The entries point to objects on this test's stack, so the list must be emptied before
        // they go away.
        vNodes.clear();
    }
    const CInv inv(INV_BLOCK, Tip()->GetBlockHash());
    for (CNode* pnode : {&unknown, &close, &far}) {
        SCOPED_LOCK(pnode->cs_inventory);
        EXPECT_EQ(pnode->vPendingInventory == std::vector<CInv>{inv}, pnode != &far) << pnode->strPeerName;
    }
}
