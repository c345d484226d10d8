// The wallet following its transactions on a real test chain: blocks and
// pool acceptance reach it through the registry, balances follow maturity
// and reorganisations, rescans rebuild the same records, and the stored
// records reload.
#include "wallet.h"

#include "chainparams.h"
#include "main.h"
#include "sign.h"
#include "timedata.h"
#include "txdb.h"
#include "txrelay.h"
#include "txmempool.h"
#include "walletregistry.h"

#include "test/chainbuilder.h"
#include "test/testutil.h"
#include "test/walletfixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

namespace {

// Spends in these tests leave at least this much of their input out of their outputs, so expected
// balances subtract it once per spend in a chain.
constexpr int64_t FEE = COIN / 100;

// Pays to the hash of the key, so a wallet recognises the output by looking up the key id.
CScript PayToKey(const CPubKey& pubkey)
{
    CScript script;
    script.PayTo(pubkey.ComputeKeyId());
    return script;
}

CKey FreshKey()
{
    CKey key;
    key.GenerateNew();
    return key;
}

// Takes the wallet's lock itself. Callers that also need cs_main must take that first, to keep the
// lock order used throughout.
std::set<uint256> TxIdsOf(const CWallet& wallet)
{
    SCOPED_LOCK(wallet.cs_wallet);
    std::set<uint256> ids;
    for (const auto& [txid, wtx] : wallet.mapWallet)
        ids.insert(txid);
    return ids;
}

// A chain state with a wallet on "wallet.dat" holding one key, registered
// with the registry as start-up does.
class WalletChain : public TestDataDir
{
protected:
    // The order matters: the directory must exist before the node and the wallet file are put in
    // it, and the wallet is registered last, once it holds the key, so that the first block a test
    // mines is already checked against that key.
    void SetUp() override
    {
        TestDataDir::SetUp();
        node = std::make_unique<CTestNode>(dir / "node");
        wallet = OpenWallet("wallet.dat");
        AttachWallet(wallet.get());
    }

    // Undoes SetUp in reverse. The registry has to let go of the raw pointer before the wallet is
    // freed, and the wallet and node are closed before the environment under them is shut down.
    void TearDown() override
    {
        DetachWallet(wallet.get());
        wallet.reset();
        node.reset();
        ShutDownWalletEnvironment();
        TestDataDir::TearDown();
    }

    // Opens a wallet without registering it, so it learns of the chain through a rescan unless the
    // caller attaches it. Every wallet opened here holds the same key and therefore recognises the
    // same transactions.
    std::unique_ptr<CWallet> OpenWallet(const std::string& strFile)
    {
        auto pwallet = std::make_unique<CWallet>(strFile);
        bool fFirstRun = false;
        EXPECT_EQ(pwallet->LoadWalletFile(fFirstRun), LOAD_OK);
        // A file opened a second time already holds the key, as in the reload test; it is added
        // just once, on the first opening.
        if (!pwallet->HasKey(key.GetPubKey().ComputeKeyId())) {
            EXPECT_TRUE(pwallet->AddKeyPair(key, key.GetPubKey()));
        }
        return pwallet;
    }

    // Mines one block paying its coinbase to the wallet and returns it.
    CBlock MineToWallet()
    {
        builder.UseMinerKey(key);
        std::vector<CBlock> vBlocks;
        const bool fMined = builder.Extend(1, &vBlocks);
        // Put back before the result is looked at, so that a refused block does not leave later
        // blocks paying the wallet.
        builder.UseMinerKey(foreignMinerKey);
        if (!fMined)
            throw std::runtime_error("the block is refused");
        return vBlocks.back();
    }

    // Mines vtx into a block on the tip, its coinbase paying the wallet when
    // fPayWallet, and processes it.
    CBlock MineBlock(const std::vector<CTransaction>& vtx, bool fPayWallet = false)
    {
        if (fPayWallet)
            builder.UseMinerKey(key);
        CBlock block;
        {
            // The tip is read and built on under one hold of cs_main, so it cannot move in
            // between. The scope ends before the block is processed.
            SCOPED_LOCK(cs_main);
            block = builder.Mine(pindexTip, vtx);
        }
        builder.UseMinerKey(foreignMinerKey);
        EXPECT_TRUE(CChainBuilder::Process(block));
        return block;
    }

    // The reason for a refusal stays in the local state; the caller learns just whether the
    // transaction was accepted.
    static bool AcceptToPool(const CTransaction& tx)
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        return AcceptToMemoryPool(tx, state, true, false, nullptr);
    }

    // The transaction must be in the wallet: at() throws for an unknown id, which fails the test
    // instead of passing for depth 0.
    static int Depth(const CWallet& w, const uint256& txid)
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(w.cs_wallet);
        return w.mapWallet.at(txid).ConfirmationDepth();
    }

    // The expectations fill this by position: confirmed, pending, immature. Reordering the fields
    // would silently change what they mean.
    struct Balances {
        int64_t nConfirmed, nPending, nImmature;
        bool operator==(const Balances&) const = default;
    };
    // Holds cs_main over the three reads so that no block lands between them and the figures
    // describe one chain state. Don't call it with just the wallet's lock held, as that would
    // reverse the lock order.
    static Balances BalancesOf(const CWallet& w)
    {
        SCOPED_LOCK(cs_main);
        return {w.ConfirmedBalance(), w.PendingBalance(), w.ImmatureBalance()};
    }

    CKey key = FreshKey();
    CChainBuilder builder;
    // Must be declared after builder, because members are initialised in declaration order. It
    // keeps the key the builder started with, which the mining helpers put back after paying a
    // block to the wallet.
    const CKey foreignMinerKey = builder.MinerKey();
    std::unique_ptr<CTestNode> node;
    std::unique_ptr<CWallet> wallet;
};

} // namespace

// Walks one coinbase across the maturity boundary: at 119 confirmations the whole reward is still
// immature, at 120 the whole of it is confirmed, and it is at no point pending.
TEST_F(WalletChain, CoinbaseBalancesFollowMaturity)
{
    const CBlock block = MineToWallet();
    const CTransaction& coinbase = block.vtx[0];
    const int64_t nReward = coinbase.vout[0].nValue;
    ASSERT_EQ(TxIdsOf(*wallet), std::set<uint256>{coinbase.GetHash()});

    struct Case {
        int nConfirmations;
        Balances expected;
    };
    for (const Case& c : {Case{1, {0, 0, nReward}}, Case{119, {0, 0, nReward}}, Case{120, {nReward, 0, 0}}}) {
        SCOPED_TRACE(c.nConfirmations);
        // Mines just the missing blocks: 0 for the first case, then 118, then 1. The cases must
        // stay in ascending order, or the difference turns negative.
        ASSERT_TRUE(builder.Extend(c.nConfirmations - Depth(*wallet, coinbase.GetHash())));
        EXPECT_EQ(Depth(*wallet, coinbase.GetHash()), c.nConfirmations);
        EXPECT_EQ(BalancesOf(*wallet), c.expected);
    }
}

TEST_F(WalletChain, PoolAcceptanceAndBlocksReachTheWalletAndMoveItsBalances)
{
    const CBlock block = MineToWallet();
    // The wallet's block is at height 1 and the first foreign one at height 2. With the tip at 121
    // they have 121 and 120 confirmations, so both coinbases are mature and can be spent below.
    ASSERT_TRUE(builder.Extend(120));
    const CTransaction ours = block.vtx[0];
    const int64_t nReward = ours.vout[0].nValue;

    // A payment from someone else, unconfirmed: pending only.
    const CTransaction foreignCoinbase = builder.CoinbaseAt(2);
    const CTransaction payment = builder.SpendTo(
        foreignCoinbase, 0, {CTxOut(COIN, PayToKey(key.GetPubKey())), CTxOut(foreignCoinbase.vout[0].nValue - COIN - FEE, PayToKey(foreignMinerKey.GetPubKey()))},
        builder.MinerKeyStore());
    ASSERT_TRUE(AcceptToPool(payment));
    EXPECT_EQ(BalancesOf(*wallet), (Balances{nReward, COIN, 0}));

    // Our own spend with change: settled at once, the coin flagged spent.
    const CKey stranger = FreshKey();
    // The spend consumes the whole reward, so whatever is neither paid nor left as fee must come
    // back as change. That is also why its debit is nReward and not 5 coins.
    const int64_t nChange = nReward - 5 * COIN - FEE;
    const CTransaction spend = builder.SpendTo(
        ours, 0, {CTxOut(5 * COIN, PayToKey(stranger.GetPubKey())), CTxOut(nChange, PayToKey(key.GetPubKey()))},
        *wallet);
    ASSERT_TRUE(AcceptToPool(spend));
    {
        SCOPED_LOCK(wallet->cs_wallet);
        EXPECT_TRUE(wallet->mapWallet.at(ours.GetHash()).IsSpent(0));
        EXPECT_EQ(wallet->mapWallet.at(spend.GetHash()).DebitAmount(), nReward);
    }
    // Seen in the pool it carries no ancestors, so it is not settled yet.
    EXPECT_EQ(BalancesOf(*wallet), (Balances{0, nChange + COIN, 0}));

    // Both mined: the block merges its hash and branch into the records.
    (void)MineBlock({payment, spend});
    EXPECT_EQ(Depth(*wallet, payment.GetHash()), 1);
    EXPECT_EQ(Depth(*wallet, spend.GetHash()), 1);
    // Neither output comes from a coinbase, so one confirmation moves both from pending to
    // confirmed. The new block's own coinbase pays the foreign miner and leaves the immature
    // balance at 0.
    EXPECT_EQ(BalancesOf(*wallet), (Balances{nChange + COIN, 0, 0}));
}

TEST_F(WalletChain, APaidDefaultKeyGivesWayToAPoolKeyLabelledEmpty)
{
    {
        // Scoped so that the wallet's lock is released before mining: taking cs_main while holding
        // it would reverse the lock order.
        SCOPED_LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->ChangeDefaultKey(key.GetPubKey()));
        // The replacement default key is drawn from the pool, so the pool is filled before the
        // payment arrives.
        ASSERT_TRUE(wallet->NewKeyPool());
    }
    (void)MineToWallet();
    SCOPED_LOCK(cs_main); // before the wallet's lock, as everywhere
    SCOPED_LOCK(wallet->cs_wallet);
    const CPubKey pubkeyNew = wallet->pubkeyDefault;
    EXPECT_NE(pubkeyNew, key.GetPubKey());
    EXPECT_TRUE(wallet->HasKey(pubkeyNew.ComputeKeyId()));
    EXPECT_EQ(wallet->mapAddressBook.at(pubkeyNew.ComputeKeyId()), "");

    // Without the replacement a payment to the default key leaves it.
    wallet->fReplacePaidDefaultKey = false;
    // The first half moved the default to another key. It is set back so that the next coinbase,
    // which pays this key, is again a payment to the default.
    ASSERT_TRUE(wallet->ChangeDefaultKey(key.GetPubKey()));
    (void)MineToWallet();
    EXPECT_EQ(wallet->pubkeyDefault, key.GetPubKey());
}

TEST_F(WalletChain, AReorganisationDropsTheDepth)
{
    // Puts the wallet's block at height 3, so the fork can start from an ordinary block at height
    // 2.
    ASSERT_TRUE(builder.Extend(2));
    const CBlock block = MineToWallet();
    const uint256 txid = block.vtx[0].GetHash();
    EXPECT_EQ(Depth(*wallet, txid), 1);
    const int64_t nReward = block.vtx[0].vout[0].nValue;
    EXPECT_EQ(BalancesOf(*wallet), (Balances{0, 0, nReward}));

    CBlockIndex* pindexFork = nullptr;
    {
        SCOPED_LOCK(cs_main);
        pindexFork = pindexTip->pprev;
    }
    // The first fork block, at height 3, only draws level with the wallet's block; the second, at
    // height 4, makes the fork longer and forces the switch.
    for (int i = 0; i < 2; ++i) {
        CBlock forkBlock;
        {
            SCOPED_LOCK(cs_main);
            forkBlock = builder.Mine(pindexFork);
        }
        ASSERT_TRUE(CChainBuilder::Process(forkBlock));
        SCOPED_LOCK(cs_main);
        // The next round builds on the block just processed. at() throws if processing did not
        // index it.
        pindexFork = mapBlockIndex.at(forkBlock.GetHash());
    }
    // The record itself stays in the wallet, since Depth would throw without it, but a coinbase
    // that has left the active chain counts towards none of the three balances.
    EXPECT_EQ(Depth(*wallet, txid), 0);
    EXPECT_EQ(BalancesOf(*wallet), (Balances{0, 0, 0}));
}

TEST_F(WalletChain, AFreshWalletRescansToTheSameTransactionsAndAReloadKeepsThem)
{
    const CBlock first = MineToWallet();
    ASSERT_TRUE(builder.Extend(120));
    // Pays a key the wallet does not hold and has no change, so a rescan can recognise this
    // transaction only by its input, after it has found the coin being spent.
    const CTransaction spend = builder.SpendTo(
        first.vtx[0], 0, {CTxOut(first.vtx[0].vout[0].nValue - FEE, PayToKey(FreshKey().GetPubKey()))}, *wallet);
    ASSERT_TRUE(AcceptToPool(spend));
    (void)MineBlock({spend}, true);
    const std::set<uint256> expected = TxIdsOf(*wallet);
    // The three are the first coinbase, its spend, and the coinbase of the block that confirmed
    // the spend, which pays the wallet too.
    ASSERT_EQ(expected.size(), 3u);
    const Balances balances = BalancesOf(*wallet);

    // Holds the same key but has heard of no blocks, so whatever it knows afterwards comes from
    // the rescan.
    std::unique_ptr<CWallet> fresh = OpenWallet("fresh.dat");
    {
        SCOPED_LOCK(cs_main);
        // The return value counts the transactions found, not the blocks read: 3 out of more than
        // 120 blocks.
        EXPECT_EQ(fresh->RescanBlocks(pindexGenesisEntry, true), 3);
        EXPECT_EQ(fresh->nRescanUnreadableBlocks, 0);
    }
    EXPECT_EQ(TxIdsOf(*fresh), expected);
    EXPECT_EQ(BalancesOf(*fresh), balances);
    {
        SCOPED_LOCK(fresh->cs_wallet);
        // The flag is not in any block; the rescan rebuilds it when it reaches the spend of this
        // coin.
        EXPECT_TRUE(fresh->mapWallet.at(first.vtx[0].GetHash()).IsSpent(0));
    }

    // The first wallet on this file is closed before the file is opened again, so the checks below
    // see what was stored and not what was in memory.
    fresh.reset();
    std::unique_ptr<CWallet> reloaded = OpenWallet("fresh.dat");
    EXPECT_EQ(TxIdsOf(*reloaded), expected);
    EXPECT_EQ(BalancesOf(*reloaded), balances);
    // Taken after the last BalancesOf call, which needs cs_main first.
    SCOPED_LOCK(reloaded->cs_wallet);
    for (const uint256& txid : expected) {
        const CWalletTx& wtx = reloaded->mapWallet.at(txid);
        // Both fields have to survive the reload: the containing block, from which the depth
        // follows, and the position in the history.
        EXPECT_FALSE(wtx.hashContainingBlock == 0);
        EXPECT_GE(wtx.nHistoryPos, 0);
    }
}

TEST_F(WalletChain, AnUnreadableBlockIsLoggedCountedAndSkipped)
{
    ASSERT_TRUE(builder.Extend(1));
    const CBlock unreadable = MineToWallet();
    (void)MineToWallet();
    std::unique_ptr<CWallet> fresh = OpenWallet("fresh.dat");
    // Held from the change of the index entry until it is restored, so that other code taking this
    // lock does not see the false offset.
    SCOPED_LOCK(cs_main);
    CBlockIndex* pindex = mapBlockIndex.at(unreadable.GetHash());
    const uint32_t nSavedOffset = pindex->nDataOffset;
    // Points the index entry at the wrong place in the block file, so reading this block fails
    // while the file stays untouched.
    pindex->nDataOffset = 1;
    // Two blocks pay the wallet, at heights 2 and 3. The result of 1 shows that the scan went on
    // past the failure and found the later one.
    EXPECT_EQ(fresh->RescanBlocks(pindexGenesisEntry, true), 1);
    // Put back before the remaining checks. The comparison above is an EXPECT, so a mismatch does
    // not return early and skip this.
    pindex->nDataOffset = nSavedOffset;
    EXPECT_EQ(fresh->nRescanUnreadableBlocks, 1);
    EXPECT_EQ(TxIdsOf(*fresh).count(unreadable.vtx[0].GetHash()), 0u);
    EXPECT_NE(LogText().find("RescanBlocks() : block " + unreadable.GetHash().ToHex() + " at height 2 cannot be read"),
              std::string::npos);
}

TEST_F(WalletChain, ReacceptMarksCoinsSpentElsewhereAndKeepsDoubleSpendsOutOfThePool)
{
    const CTransaction coinA = MineToWallet().vtx[0];
    const CTransaction coinB = MineToWallet().vtx[0];
    const CTransaction coinC = MineToWallet().vtx[0];
    ASSERT_TRUE(builder.Extend(120));
    const int64_t nValue = coinA.vout[0].nValue - FEE;
    // Each spend pays a new key the wallet does not hold, so it concerns the wallet through its
    // input alone.
    auto spendTo = [&](const CTransaction& coin, int64_t nOut) {
        return builder.SpendTo(coin, 0, {CTxOut(nOut, PayToKey(FreshKey().GetPubKey()))}, *wallet);
    };

    // A copy of the wallet elsewhere spends coins A and B; this wallet does
    // not hear of it. It holds its own spend of B, which never got out, and
    // an unconfirmed spend of C.
    DetachWallet(wallet.get());
    const CTransaction spentA = spendTo(coinA, nValue);
    const CTransaction spentB = spendTo(coinB, nValue);
    (void)MineBlock({spentA, spentB});
    // Takes the same output as spentB, which is already in a block, so this transaction can no
    // longer become valid on this chain.
    const CTransaction doubleSpendB = spendTo(coinB, nValue - FEE);
    const CTransaction pendingC = spendTo(coinC, nValue);
    {
        SCOPED_LOCK(cs_main);
        // Added straight to the wallet, past the pool, so that ReacceptWalletTransactions is what
        // first offers these two to it.
        ASSERT_TRUE(wallet->AddToWallet(CWalletTx(doubleSpendB)));
        ASSERT_TRUE(wallet->AddToWallet(CWalletTx(pendingC)));
    }
    // Registered again before the reaccept, which leaves the fixture in the state that TearDown
    // expects to undo.
    AttachWallet(wallet.get());

    {
        SCOPED_LOCK(cs_main);
        wallet->ReacceptWalletTransactions();
    }
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(wallet->cs_wallet);
    // Coin A had no spending record in this wallet, so the flag must come from comparing the coin
    // with the chain.
    EXPECT_TRUE(wallet->mapWallet.at(coinA.GetHash()).IsSpent(0));
    EXPECT_EQ(wallet->mapWallet.count(spentA.GetHash()), 1u) << "the rescan after the repair found it";
    EXPECT_FALSE(mempool.exists(doubleSpendB.GetHash())) << "offered with its inputs checked";
    EXPECT_TRUE(mempool.exists(pendingC.GetHash()));
    EXPECT_NE(LogText().find("ReacceptWalletTransactions found spent coin"), std::string::npos);
}

// RequestCount has three kinds of answer: -1 when nothing is being counted, the number of requests
// once an entry exists, and 1 for a transaction whose entry is still 0 but which is already in a
// block.
TEST_F(WalletChain, RequestCountsFollowCommitsRequestsAndBlocks)
{
    const CBlock mined = MineToWallet();
    ASSERT_TRUE(builder.Extend(120));
    const CTransaction coinbase = mined.vtx[0];
    const CTransaction spend =
        builder.SpendTo(coinbase, 0, {CTxOut(coinbase.vout[0].nValue - FEE, PayToKey(key.GetPubKey()))}, *wallet);
    const CTransaction received = builder.SpendTo(builder.CoinbaseAt(2), 0,
                                                  {CTxOut(COIN, PayToKey(key.GetPubKey()))}, builder.MinerKeyStore());
    ASSERT_TRUE(AcceptToPool(received));
    {
        SCOPED_LOCK(wallet->cs_wallet);
        // The presence of the entry matters, not just its value: with 0 stored the count starts at
        // 0, while received, which has no entry, reports -1.
        wallet->mapRelayRequests[spend.GetHash()] = 0; // as a commit does
    }
    ASSERT_TRUE(AcceptToPool(spend));
    // Locks on every call and releases on return, so the blocks and requests between the checks
    // are handled without the wallet's lock held here.
    auto count = [this](const uint256& txid) {
        SCOPED_LOCK(wallet->cs_wallet);
        return wallet->mapWallet.at(txid).RequestCount();
    };
    EXPECT_EQ(count(received.GetHash()), -1);
    EXPECT_EQ(count(spend.GetHash()), 0);
    EXPECT_EQ(count(coinbase.GetHash()), -1);

    (void)MineBlock({received, spend}); // without a request counted
    // The stored count is still 0, but a transaction that reached a block must have been fetched
    // by someone, so 1 is reported.
    EXPECT_EQ(count(spend.GetHash()), 1);
    NoteWalletTxRequest(spend.GetHash());
    NoteWalletTxRequest(spend.GetHash());
    // The 1 reported above was derived and not stored: two requests on top of the stored 0 give 2,
    // not 3.
    EXPECT_EQ(count(spend.GetHash()), 2);

    {
        SCOPED_LOCK(wallet->cs_wallet);
        // A coinbase is not relayed on its own, so its requests are counted under the hash of its
        // block. Creating that entry turns its -1 into 0.
        wallet->mapRelayRequests[mined.GetHash()] = 0; // as the miner does
    }
    EXPECT_EQ(count(coinbase.GetHash()), 0);
    NoteWalletTxRequest(mined.GetHash());
    EXPECT_EQ(count(coinbase.GetHash()), 1);
}

// Builds a chain of two unconfirmed spends on a mature coinbase. The child spends our own
// unconfirmed output, so whether it is settled depends on its parent being carried in vSupportTxs.
TEST_F(WalletChain, UnconfirmedAncestorsAreCarriedAndDecideWhetherASpendIsSettled)
{
    const CBlock mined = MineToWallet();
    ASSERT_TRUE(builder.Extend(120));
    const CTransaction& coinbase = mined.vtx[0];
    const CTransaction parent =
        builder.SpendTo(coinbase, 0, {CTxOut(coinbase.vout[0].nValue - FEE, PayToKey(key.GetPubKey()))}, *wallet);
    ASSERT_TRUE(AcceptToPool(parent));
    const CTransaction child =
        builder.SpendTo(parent, 0, {CTxOut(parent.vout[0].nValue - FEE, PayToKey(key.GetPubKey()))}, *wallet);
    ASSERT_TRUE(AcceptToPool(child));

    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(wallet->cs_wallet);
    // A reference into the wallet's map, so that attaching the ancestors changes the stored record
    // and ConfirmedBalance sees the result.
    CWalletTx& wtxChild = wallet->mapWallet.at(child.GetHash());
    EXPECT_FALSE(wtxChild.IsSettled()) << "the parent is not carried yet";
    wtxChild.AttachPrevTxs();
    // The parent, and its confirmed parent, but nothing beyond that.
    ASSERT_EQ(wtxChild.vSupportTxs.size(), 2u);
    // Ancestors come oldest first, each before the transaction that spends it.
    EXPECT_EQ(wtxChild.vSupportTxs[0].GetHash(), coinbase.GetHash());
    EXPECT_EQ(wtxChild.vSupportTxs[1].GetHash(), parent.GetHash());
    EXPECT_TRUE(wtxChild.IsSettled());
    // The coinbase is spent by the parent and the parent by the child, so the child's output alone
    // counts: the reward less two fees.
    EXPECT_EQ(wallet->ConfirmedBalance(), child.vout[0].nValue);

    // A copy, so that the wallet's own record is left as it is.
    CWalletTx confirmedCoinbase = wallet->mapWallet.at(coinbase.GetHash());
    confirmedCoinbase.AttachPrevTxs();
    EXPECT_TRUE(confirmedCoinbase.vSupportTxs.empty());
}

// ---------------------------------------------------------------------------
// Without a chain

namespace {

// A default-constructed wallet with one key, neither loaded from a file nor registered. Tests feed
// it unsigned transactions directly.
class ScratchWallet : public TestDataDir
{
protected:
    void TearDown() override
    {
        SetTimeOverride(0);
        TestDataDir::TearDown();
    }

    CTransaction PayingTx(int64_t nValue, uint64_t nSeed, int nOutputs = 1) const
    {
        CTransaction tx;
        // The input names a made-up transaction. The seed sets its hash, so transactions with
        // equal amounts and scripts still get different ids.
        tx.vin.emplace_back(COutPoint(uint256(nSeed + 1), 0));
        for (int i = 0; i < nOutputs; ++i)
            tx.vout.emplace_back(nValue, PayToKey(key.GetPubKey()));
        return tx;
    }

    void SetUp() override
    {
        TestDataDir::SetUp();
        ASSERT_TRUE(wallet.AddKeyPair(key, key.GetPubKey()));
    }

    CKey key = FreshKey();
    CWallet wallet;
};

} // namespace

TEST_F(ScratchWallet, AmountsOutOfRangeThrowTheOperationsMessage)
{
    SCOPED_LOCK(wallet.cs_wallet);
    ASSERT_TRUE(wallet.AddToWallet(CWalletTx(PayingTx(MAX_AMOUNT, 1))));
    ASSERT_TRUE(wallet.AddToWallet(CWalletTx(PayingTx(MAX_AMOUNT, 2))));
    // Each of the two coins is within range; just their sum, twice the maximum, is not.
    CTransaction spendsBoth;
    for (const auto& [txid, wtx] : wallet.mapWallet)
        spendsBoth.vin.emplace_back(COutPoint(txid, 0));

    // Two outputs of exactly the maximum: each passes the check on a single output, and the
    // running total fails at the second.
    CWalletTx twoMax(PayingTx(MAX_AMOUNT, 3, 2));
    // Attached but not added: the amounts need a wallet to tell which outputs are ours, while the
    // record stays out of mapWallet.
    twoMax.AttachToWallet(&wallet);
    CWalletTx negative(PayingTx(-1, 4));
    negative.AttachToWallet(&wallet);
    CWalletTx tooLarge(PayingTx(MAX_AMOUNT + 1, 5));
    tooLarge.AttachToWallet(&wallet);

    struct Case {
        const char* pszName;
        std::function<void()> call;
        const char* pszMessage;
    };
    // The message tells which check failed. A single bad output is reported by GetCredit even when
    // reached through GetAvailableCredit, while a total that grows too large is reported by the
    // function doing the sum. For the spent flags, twoMax has outputs 0 and 1, so 2 is the first
    // index out of range.
    const Case cases[] = {
        {"debit sum", [&] { (void)wallet.GetDebit(spendsBoth); }, "CWallet::GetDebit() : value out of range"},
        {"credit sum", [&] { (void)wallet.GetCredit(twoMax); }, "CWallet::GetCredit() : value out of range"},
        {"negative output", [&] { (void)wallet.GetCredit(negative); }, "CWallet::GetCredit() : value out of range"},
        {"output above the maximum", [&] { (void)tooLarge.CreditAmount(); }, "CWallet::GetCredit() : value out of range"},
        {"available output", [&] { (void)negative.GetAvailableCredit(); }, "CWallet::GetCredit() : value out of range"},
        {"available sum", [&] { (void)twoMax.GetAvailableCredit(); },
         "CWalletTx::GetAvailableCredit() : value out of range"},
        {"spent flag read", [&] { (void)twoMax.IsSpent(2); }, "CWalletTx::IsSpent() : nOut out of range"},
        {"spent flag set", [&] { twoMax.MarkSpent(2); }, "CWalletTx::MarkSpent() : nOut out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        try {
            c.call();
            // Reached only when the call returns normally; without it a missing check would pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.pszMessage);
        }
    }
}

TEST_F(ScratchWallet, RelevanceNeedsAnOutputOfAtLeastTheMinimumOrASpendOfOurs)
{
    // A global setting, so it is saved here and put back at the end. The checks between are
    // EXPECTs, so a failed comparison still reaches the restore.
    const int64_t nSavedMin = nMinCoinValue;
    nMinCoinValue = 5000;
    SCOPED_LOCK(wallet.cs_wallet);
    // One unit below the minimum is refused, and exactly 5000 is accepted below: the limit is
    // inclusive.
    const CTransaction dust = PayingTx(4999, 1);
    EXPECT_FALSE(wallet.AddIfRelevant(dust.GetHash(), dust, nullptr, true, false));
    const CTransaction enough = PayingTx(5000, 2);
    EXPECT_TRUE(wallet.AddIfRelevant(enough.GetHash(), enough, nullptr, true, false));
    EXPECT_FALSE(wallet.AddIfRelevant(enough.GetHash(), enough, nullptr, false, false)) << "known, no update asked";

    CTransaction spendsOurs;
    spendsOurs.vin.emplace_back(COutPoint(enough.GetHash(), 0));
    // An output of 10 is far below the minimum, so the transaction is kept for spending our coin
    // and not for what it pays.
    spendsOurs.vout.emplace_back(10, PayToKey(key.GetPubKey()));
    EXPECT_TRUE(wallet.AddIfRelevant(spendsOurs.GetHash(), spendsOurs, nullptr, true, false));
    EXPECT_TRUE(wallet.mapWallet.at(enough.GetHash()).IsSpent(0));
    EXPECT_EQ(wallet.mapWallet.count(dust.GetHash()), 0u);
    nMinCoinValue = nSavedMin;
}

TEST_F(ScratchWallet, MergesOnlyMoveForwardAndSpentFlagsLowerTheAvailableCredit)
{
    SCOPED_LOCK(wallet.cs_wallet);
    const CTransaction tx = PayingTx(1000, 1, 3);
    std::vector<ChangeType> vChanges;
    auto connection = wallet.TransactionChanged.connect(
        [&](CWallet*, const uint256&, ChangeType status) { vChanges.push_back(status); });
    ASSERT_TRUE(wallet.AddToWallet(CWalletTx(tx)));
    // A reference to the stored record, so the checks below see what each later merge does to it.
    CWalletTx& record = wallet.mapWallet.at(tx.GetHash());
    EXPECT_EQ(record.GetAvailableCredit(), 3000);

    CWalletTx incoming(tx);
    incoming.hashContainingBlock = uint256(7);
    incoming.fSentByUs = 1;
    // Deliberately shorter than the three outputs: a flag list may cover just the first ones.
    incoming.vfOutputSpent = {0, 1};
    ASSERT_TRUE(wallet.AddToWallet(incoming));
    EXPECT_EQ(record.hashContainingBlock, uint256(7));
    EXPECT_EQ(record.fSentByUs, 1);
    EXPECT_TRUE(record.vfOutputSpent.empty()) << "flags merge only into a record that has some";

    record.MarkSpent(0);
    EXPECT_EQ(record.GetAvailableCredit(), 2000);
    ASSERT_TRUE(wallet.AddToWallet(incoming));
    // Flags combine so that a set one stays set: output 0 keeps its mark although incoming has 0
    // there, output 1 takes incoming's mark, and output 2, which incoming does not cover, stays
    // unspent. That leaves 1000 of 3000 available.
    EXPECT_EQ(record.vfOutputSpent, (std::vector<char>{1, 1, 0}));
    EXPECT_EQ(record.GetAvailableCredit(), 1000);
    // The credit counts all our outputs whether spent or not; just the available credit drops.
    EXPECT_EQ(record.CreditAmount(), 3000);

    CWalletTx older(tx); // no block, no flags: changes nothing
    ASSERT_TRUE(wallet.AddToWallet(older));
    EXPECT_EQ(record.hashContainingBlock, uint256(7));
    EXPECT_EQ(record.vfOutputSpent, (std::vector<char>{1, 1, 0}));
    // One entry per AddToWallet call, so the merge that changed nothing is announced too, while
    // MarkSpent adds no entry.
    EXPECT_EQ(vChanges, (std::vector<ChangeType>{CT_NEW, CT_UPDATED, CT_UPDATED, CT_UPDATED}));
    // The handler writes to the local vChanges, which is destroyed before the fixture's wallet, so
    // it must not stay connected.
    connection.disconnect();

    EXPECT_TRUE(wallet.IsSentByUs(tx.GetHash()));
    EXPECT_FALSE(wallet.IsSentByUs(uint256(99)));
    CWalletTx copy;
    ASSERT_TRUE(wallet.FindWalletTx(tx.GetHash(), copy));
    EXPECT_EQ(copy.vfOutputSpent, record.vfOutputSpent);
    EXPECT_FALSE(wallet.FindWalletTx(uint256(99), copy));
}

TEST_F(ScratchWallet, WalletNotifyRunsInOrderOnOneThreadAndStopsWithTheWallet)
{
    const auto path = dir / "notified";
    // The command appends to the file, so the order of its lines is the order in which the
    // commands ran.
    UseOptions({"-walletnotify=echo %s >> '" + path.string() + "'"});
    std::vector<uint256> vTxIds;
    {
        SCOPED_LOCK(wallet.cs_wallet);
        for (uint64_t i = 0; i < 3; ++i) {
            const CTransaction tx = PayingTx(1000, 10 + i);
            vTxIds.push_back(tx.GetHash());
            ASSERT_TRUE(wallet.AddToWallet(CWalletTx(tx)));
        }
    }
    // The commands run on another thread, so the file is complete only once the queue is idle.
    wallet.notifyQueue.WaitIdle();
    std::string strExpected;
    for (const uint256& txid : vTxIds)
        strExpected += txid.ToHex() + "\n";
    EXPECT_EQ(ReadWholeFile(path), strExpected);

    // A slow command: closing the wallet waits for the running one and drops
    // the rest, so nothing runs after the wallet is gone.
    const auto slowPath = dir / "slow";
    UseOptions({"-walletnotify=sleep 0.3; echo %s >> '" + slowPath.string() + "'"});
    const auto start = std::chrono::steady_clock::now();
    {
        CWallet closing;
        ASSERT_TRUE(closing.AddKeyPair(key, key.GetPubKey()));
        // Declared after closing, so at the end of the block the lock is released before the
        // wallet it belongs to is destroyed.
        SCOPED_LOCK(closing.cs_wallet);
        for (uint64_t i = 0; i < 5; ++i)
            ASSERT_TRUE(closing.AddToWallet(CWalletTx(PayingTx(1000, 20 + i))));
    }
    // All five commands would take about 1.5 seconds in a row, so this limit guards against a
    // hang; the line count below is what shows that the rest were dropped.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const std::string strAtClose = ReadWholeFile(slowPath);
    // One line if the first command was already running at the close, none if it had not started.
    EXPECT_LE(std::count(strAtClose.begin(), strAtClose.end(), '\n'), 1);
    // Longer than the command's own 0.3 seconds, so one still running would have written its line
    // by the time the file is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(ReadWholeFile(slowPath), strAtClose);
    EXPECT_NE(LogText().find("pending commands dropped at wallet close"), std::string::npos);
}

TEST_F(WalletChain, SmartTimeKeepsTheBlockTimeBetweenTheLatestItemAndTheReceiveTime)
{
    std::vector<CBlock> vBlocks;
    ASSERT_TRUE(builder.Extend(1, &vBlocks));
    const uint256 hashBlock = vBlocks[0].GetHash();
    const int64_t B = vBlocks[0].nTime;
    struct Case {
        const char* pszName;
        int64_t nPrior, nReceived, nExpected;
        uint256 hashIn;
    };
    // The expected time is the earlier of block and receive time, raised to the latest item's time
    // if that is later. First case: min(B, B + 50) is B, raised to B + 100. An item too far ahead
    // of the receive time is ignored: B + 1000 against B + 50 is, B + 100 is not. Without a known
    // block the receive time stands.
    const Case cases[] = {
        {"block before the latest item", B + 100, B + 50, B + 100, hashBlock},
        {"block between the item and the receive time", B - 100, B + 50, B, hashBlock},
        {"block after both", B - 200, B - 100, B - 100, hashBlock},
        {"item too late, block earlier", B + 1000, B + 50, B, hashBlock},
        {"item too late, block later", B + 1000, B - 10, B - 10, hashBlock},
        {"block not in the index", B - 100, B + 50, B + 50, uint256(12345)},
    };
    uint64_t nSeed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new wallet for each case, so that records from earlier cases cannot count as the
        // latest item.
        CWallet scratch;
        CTransaction prior, later;
        // These transactions have no inputs or outputs; the lock time is what gives each its own
        // id.
        prior.nLockTime = static_cast<uint32_t>(++nSeed);
        later.nLockTime = static_cast<uint32_t>(++nSeed);
        CWalletTx inBlock(later);
        inBlock.hashContainingBlock = c.hashIn;
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(scratch.cs_wallet);
        // The receive time is taken from the clock when a record is added, so the clock is set
        // before each of the two additions.
        SetTimeOverride(c.nPrior);
        ASSERT_TRUE(scratch.AddToWallet(CWalletTx(prior)));
        SetTimeOverride(c.nReceived);
        ASSERT_TRUE(scratch.AddToWallet(inBlock));
        const CWalletTx& wtx = scratch.mapWallet.at(later.GetHash());
        EXPECT_EQ(wtx.nReceivedTime, c.nReceived);
        EXPECT_EQ(wtx.nSmartTime, c.nExpected);
        EXPECT_EQ(wtx.GetDisplayTime(), c.nExpected);
    }
    // The last case leaves the clock near the block's time; this moves it to one year after
    // genesis.
    SetTimeOverride(GENESIS_BLOCK_TIME + 365 * 86400);
    EXPECT_NE(LogText().find("in block " + uint256(12345).ToHex() + " not in index"), std::string::npos);
}

TEST_F(WalletChain, AddingManyTransactionsInKnownBlocksStaysFast)
{
    std::vector<CBlock> vBlocks;
    ASSERT_TRUE(builder.Extend(1, &vBlocks));
    // Sanitized builds run much slower, so they get fewer transactions under the same time limit.
    const int nCount = RunningSanitized() ? 2000 : 10000;
    CWallet scratch;
    const auto start = std::chrono::steady_clock::now();
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(scratch.cs_wallet);
    for (int i = 0; i < nCount; ++i) {
        CTransaction tx;
        tx.nLockTime = static_cast<uint32_t>(i);
        CWalletTx wtx(tx);
        // A known block makes each addition work out a smart time from the latest item. If that
        // went through all earlier records, 10000 additions would make about 50 million visits.
        wtx.hashContainingBlock = vBlocks[0].GetHash();
        ASSERT_TRUE(scratch.AddToWallet(wtx));
    }
    EXPECT_EQ(scratch.mapWallet.size(), static_cast<size_t>(nCount));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

namespace {

// Looks for the transaction among the data held for relay, which is how the next test sees whether
// a resend took place.
bool Relayed(const uint256& txid)
{
    SCOPED_LOCK(cs_mapRelay);
    return mapRelay.count(CInv(INV_TX, txid)) != 0;
}

} // namespace

TEST_F(WalletChain, ResendRelaysOnlyOldUnconfirmedTransactionsAfterANewTip)
{
    const CBlock mined = MineToWallet();
    // The tip's receive time is global and is overwritten below, so it is kept for the end of the
    // test.
    const int64_t nSavedTipTime = nTipReceivedTime;
    const int64_t T = GENESIS_BLOCK_TIME + 365 * 86400;
    ClearRelayedData();

    // Received 301 and 300 seconds before the tip arrived; a confirmed one.
    std::vector<CTransaction> vTx(2);
    vTx[0].nLockTime = 1;
    vTx[1].nLockTime = 2;
    CWallet resending;
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(resending.cs_wallet);
        SetTimeOverride(T - 301);
        ASSERT_TRUE(resending.AddToWallet(CWalletTx(vTx[0])));
        SetTimeOverride(T - 300);
        ASSERT_TRUE(resending.AddToWallet(CWalletTx(vTx[1])));
        CWalletTx confirmed(mined.vtx[0]);
        // Links the record to its block, giving it one confirmation, so it is no longer a
        // candidate for resending.
        ASSERT_EQ(confirmed.SetMerkleBranch(&mined), 1);
        ASSERT_TRUE(resending.AddToWallet(confirmed));
        // Age is measured against the tip's arrival, not the current time: 301 seconds before it
        // is old enough, exactly 300 is not.
        nTipReceivedTime = T;
    }

    SetTimeOverride(T);
    resending.ResendWalletTransactions();
    EXPECT_FALSE(Relayed(vTx[0].GetHash())) << "the first call only arms the timer";
    EXPECT_GT(resending.nNextResendTime, 0);

    // Far enough past the first call for the armed timer to be due. The tip's time T is later than
    // the last pass, of which there has been none, so this call does relay.
    SetTimeOverride(T + 1800);
    resending.ResendWalletTransactions();
    EXPECT_TRUE(Relayed(vTx[0].GetHash()));
    EXPECT_FALSE(Relayed(vTx[1].GetHash()));
    EXPECT_FALSE(Relayed(mined.vtx[0].GetHash()));

    // Due again, but no tip arrived since the last pass: nothing relayed.
    ClearRelayedData();
    // The last pass ran at T + 1800 and the tip's time is still T, so although the timer is due
    // there is no newer tip to resend for.
    SetTimeOverride(T + 4000);
    resending.ResendWalletTransactions();
    EXPECT_FALSE(Relayed(vTx[0].GetHash()));

    {
        SCOPED_LOCK(cs_main);
        // Restored under cs_main, as it was set, so that later tests do not see the made-up tip
        // time.
        nTipReceivedTime = nSavedTipTime;
    }
    SetTimeOverride(T);
    ClearRelayedData();
}
