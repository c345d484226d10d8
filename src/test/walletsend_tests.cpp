// Spending from real wallet files on a real test chain: listing spendable
// outputs, creating, committing and sending payments, the amounts each side
// sees, address groupings, and the undo of a commit the pool refuses.
#include "wallet.h"

#include "clientversion.h"
#include "interpreter.h"
#include "policy.h"
#include "protocol.h"
#include "random.h"
#include "sign.h"
#include "test/chainfixture.h"
#include "test/walletfixture.h"
#include "txrelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace {

CScript PayToKey(const CPubKey& pubkey)
{
    CScript script;
    script.PayTo(pubkey.ComputeKeyId());
    return script;
}

// A reservation that never has a key, as a wallet with an empty pool and
// no default key gives.
class CNoKeyReservation : public CReserveKey
{
public:
    bool GetReservedKey(CPubKey&) override { return false; }
    void KeepReserved() override {}
    void ReturnReserved() override { ++nReturned; }
    int nReturned = 0;
};

// A script of n OP_NOP bytes: a payee that makes a payment as large as needed.
CScript DataScript(size_t n)
{
    CScript script;
    script.resize(n, 0x61);
    return script;
}

std::vector<int64_t> OutputValues(const CTransaction& tx)
{
    std::vector<int64_t> v;
    for (const CTxOut& txout : tx.vout)
        v.push_back(txout.nValue);
    return v;
}

int64_t InputValue(const CWallet& wallet, const CTransaction& tx)
{
    int64_t n = 0;
    for (const CTxIn& txin : tx.vin)
        n += wallet.mapWallet.at(txin.prevout.hash).vout[txin.prevout.n].nValue;
    return n;
}

} // namespace

// A test chain with mature coinbases, two wallet files attached to the
// registry, and helpers that pay chosen amounts to a wallet's keys.
class WalletSend : public ChainStateTest
{
protected:
    void SetUp() override
    {
        ChainStateTest::SetUp();
        node = std::make_unique<CTestNode>(dir);
        ASSERT_TRUE(builder.Extend(COINBASE_MATURITY_DEPTH + 20));
        ASSERT_TRUE(minerStore.AddKey(builder.MinerKey()));
        walletA = OpenWallet("a.dat");
        walletB = OpenWallet("b.dat");
        AttachWallet(walletA.get());
        AttachWallet(walletB.get());
        nSavedTransactionFee = nTransactionFee;
    }

    void TearDown() override
    {
        nTransactionFee = nSavedTransactionFee;
        DetachWallet(walletA.get());
        DetachWallet(walletB.get());
        walletA.reset();
        walletB.reset();
        ShutDownWalletEnvironment();
        node.reset();
        ChainStateTest::TearDown();
    }

    static std::unique_ptr<CWallet> OpenWallet(const std::string& strFile)
    {
        auto pwallet = std::make_unique<CWallet>(strFile);
        bool fFirstRun = false;
        EXPECT_EQ(pwallet->LoadWalletFile(fFirstRun), LOAD_OK);
        SCOPED_LOCK(pwallet->cs_wallet);
        if (pwallet->setKeyPool.empty()) {
            EXPECT_TRUE(pwallet->NewKeyPool());
        }
        return pwallet;
    }

    // A transaction from the next unused mature coinbases paying each value
    // to a new key of wallet (the rest goes back to the miner), signed.
    CTransaction FundingTx(CWallet& wallet, const std::vector<int64_t>& vValues)
    {
        int64_t nTotal = 0;
        for (int64_t nValue : vValues)
            nTotal += nValue;
        CTransaction tx;
        std::vector<CTransaction> vSpent;
        int64_t nRest = 0;
        while (nRest < nTotal) {
            vSpent.push_back(builder.CoinbaseAt(nNextCoinbase++));
            tx.vin.emplace_back(COutPoint(vSpent.back().GetHash(), 0));
            nRest += vSpent.back().vout[0].nValue;
        }
        for (int64_t nValue : vValues) {
            SCOPED_LOCK(wallet.cs_wallet);
            tx.vout.emplace_back(nValue, PayToKey(wallet.GenerateNewKey()));
        }
        nRest -= nTotal;
        if (nRest > 0)
            tx.vout.emplace_back(nRest, PayToKey(builder.MinerKey().GetPubKey()));
        for (size_t i = 0; i < vSpent.size(); ++i)
            EXPECT_TRUE(SignSignature(minerStore, vSpent[i], tx, static_cast<unsigned int>(i), HASHTYPE_ALL));
        return tx;
    }

    // FundingTx mined in a block on the tip.
    CTransaction Fund(CWallet& wallet, const std::vector<int64_t>& vValues)
    {
        const CTransaction tx = FundingTx(wallet, vValues);
        MineAndProcess(Tip(), {tx});
        return tx;
    }

    void MineBlocks(int n) { ASSERT_TRUE(builder.Extend(n)); }

    static int64_t Balance(const CWallet& wallet)
    {
        SCOPED_LOCK(cs_main);
        return wallet.ConfirmedBalance();
    }

    // Creates, without committing, a payment of nValue to a key of B.
    bool Create(CWallet& wallet, const std::vector<std::pair<CScript, int64_t>>& vecSend, CWalletTx& wtx,
                int64_t& nFee, std::string& strReason, const CCoinControl* coinControl = nullptr)
    {
        CWalletReserveKey reservekey(&wallet);
        return wallet.CreateTransaction(vecSend, wtx, reservekey, nFee, strReason, coinControl);
    }

    CScript NewScriptOf(CWallet& wallet)
    {
        SCOPED_LOCK(wallet.cs_wallet);
        return PayToKey(wallet.GenerateNewKey());
    }

    std::unique_ptr<CTestNode> node;
    std::unique_ptr<CWallet> walletA, walletB;
    CBasicKeyStore minerStore;
    int nNextCoinbase = 1;
    int64_t nSavedTransactionFee = 0;
};

TEST_F(WalletSend, SpendableOutputsLeaveOutWhatMayNotBeSpent)
{
    const CTransaction txFunds = Fund(*walletA, {999, 1000, 5 * COIN, 7 * COIN});
    const uint256 txid = txFunds.GetHash();
    MineBlocks(6);
    // Others' unconfirmed payment, as the pool hands it on.
    const CTransaction txPending = FundingTx(*walletA, {3 * COIN});
    ASSERT_TRUE(walletA->AddIfRelevant(txPending.GetHash(), txPending, nullptr, true, false));

    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(walletA->cs_wallet);
    walletA->LockOutput(COutPoint(txid, 3));
    const auto listed = [&](bool fOnlyConfirmed, const CCoinControl* control) {
        std::vector<CSpendableOutput> vOut;
        walletA->ListSpendableOutputs(vOut, fOnlyConfirmed, control);
        std::vector<std::pair<uint256, int>> v;
        for (const CSpendableOutput& out : vOut) {
            v.emplace_back(out.pWalletTx->GetHash(), out.nOutIndex);
            EXPECT_EQ(out.nConfirmations, out.pWalletTx->ConfirmationDepth());
        }
        std::sort(v.begin(), v.end());
        return v;
    };
    using Outs = std::vector<std::pair<uint256, int>>;
    // 999 is below the minimum input value, output 3 is locked.
    EXPECT_EQ(listed(true, nullptr), (Outs{{txid, 1}, {txid, 2}}));
    Outs withPending{{txid, 1}, {txid, 2}, {txPending.GetHash(), 0}};
    std::sort(withPending.begin(), withPending.end());
    EXPECT_EQ(listed(false, nullptr), withPending);

    CCoinControl control;
    control.Choose(COutPoint(txid, 2));
    control.Choose(COutPoint(txid, 3)); // locked: never listed
    EXPECT_EQ(listed(true, &control), (Outs{{txid, 2}}));

    // Coin control: below the target fails, above it takes all chosen.
    CoinSet set;
    int64_t nValue = 0;
    EXPECT_FALSE(walletA->SelectCoinsWithFallback(6 * COIN, set, nValue, &control));
    control.Choose(COutPoint(txid, 1));
    set.clear();
    nValue = 0;
    ASSERT_TRUE(walletA->SelectCoinsWithFallback(1000, set, nValue, &control));
    EXPECT_EQ(nValue, 5 * COIN + 1000);
    EXPECT_EQ(set.size(), 2u);
}

TEST_F(WalletSend, ImmatureCoinbasesAreNeverListed)
{
    // A wallet that holds the miner key owns every coinbase of the chain.
    auto walletMiner = OpenWallet("miner.dat");
    {
        SCOPED_LOCK(walletMiner->cs_wallet);
        ASSERT_TRUE(walletMiner->AddKeyPair(builder.MinerKey(), builder.MinerKey().GetPubKey()));
    }
    AttachWallet(walletMiner.get());
    MineBlocks(3);
    {
        SCOPED_LOCK(cs_main);
        (void)walletMiner->RescanBlocks(GetBlockIndexAtHeight(0), true);
        SCOPED_LOCK(walletMiner->cs_wallet);
        std::vector<CSpendableOutput> vOut;
        walletMiner->ListSpendableOutputs(vOut, false, nullptr);
        int nCoinbases = 0;
        for (const CSpendableOutput& out : vOut) {
            ASSERT_TRUE(out.pWalletTx->IsCoinbaseTx());
            EXPECT_GE(out.nConfirmations, COINBASE_MATURITY_DEPTH);
            ++nCoinbases;
        }
        EXPECT_EQ(nCoinbases, nBestHeight - COINBASE_MATURITY_DEPTH + 1);
    }
    DetachWallet(walletMiner.get());
}

// Our own unconfirmed change is settled and listed, but only the last depth
// rule (0, 1) may spend it.
TEST_F(WalletSend, OwnUnconfirmedChangeIsSpentOnlyByTheLastRound)
{
    Fund(*walletA, {20 * COIN / 10});
    MineBlocks(6);
    CWalletTx wtx;
    ASSERT_EQ(walletA->SendToDestination(CKeyID(uint160(77)), 1 * COIN, wtx, false), "");
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(walletA->cs_wallet);
    std::vector<CSpendableOutput> vOut;
    walletA->ListSpendableOutputs(vOut, true, nullptr);
    ASSERT_EQ(vOut.size(), 1u); // the change
    EXPECT_EQ(vOut[0].nConfirmations, 0);
    CoinSet set;
    int64_t nValue = 0;
    EXPECT_FALSE(walletA->SelectCoins(COIN / 2, 1, 6, vOut, set, nValue));
    EXPECT_FALSE(walletA->SelectCoins(COIN / 2, 1, 1, vOut, set, nValue));
    EXPECT_TRUE(walletA->SelectCoins(COIN / 2, 0, 1, vOut, set, nValue));
    nValue = 0;
    EXPECT_TRUE(walletA->SelectCoinsWithFallback(COIN / 2, set, nValue, nullptr));
}

TEST_F(WalletSend, AmountChecksRefuseEveryNegativeAmount)
{
    Fund(*walletA, {5 * COIN});
    MineBlocks(1);
    const CScript payee = NewScriptOf(*walletB);
    struct AmountCase {
        std::vector<int64_t> vAmounts;
        bool fPasses;
    };
    const std::vector<AmountCase> cases = {
        {{}, false}, {{5, -10, 10}, false}, {{10, -5}, false}, {{-1}, false}, {{0}, true}, {{10, 0, 20}, true},
    };
    for (const AmountCase& c : cases) {
        std::vector<std::pair<CScript, int64_t>> vecSend;
        for (int64_t n : c.vAmounts)
            vecSend.emplace_back(payee, n);
        CWalletTx wtx;
        int64_t nFee = 0;
        std::string strReason;
        EXPECT_EQ(Create(*walletA, vecSend, wtx, nFee, strReason), c.fPasses) << c.vAmounts.size();
        if (!c.fPasses) {
            EXPECT_EQ(strReason, "Transaction amounts must be positive");
        }
    }
    // Totals no wallet can hold are refused before any arithmetic overflows.
    CWalletTx wtx;
    int64_t nFee = 0;
    std::string strReason;
    EXPECT_FALSE(Create(*walletA, {{payee, MAX_AMOUNT}, {payee, MAX_AMOUNT}}, wtx, nFee, strReason));
    EXPECT_EQ(strReason, "Invalid amount");
    CWalletTx wtx2;
    EXPECT_EQ(walletA->SendToDestination(CKeyID(uint160(1)), INT64_MAX, wtx2, false), "Insufficient funds");
}

// The fee and change rules, one row per rule; every row's wallet holds its
// coins at depth 63.
TEST_F(WalletSend, CreateTransactionTable)
{
    // The size of a one-input, two-output payment, measured on a probe.
    Fund(*walletB, {5 * COIN});
    CWalletTx probe;
    int64_t nFee = 0;
    std::string strReason;
    ASSERT_TRUE(Create(*walletB, {{NewScriptOf(*walletA), 1 * COIN}}, probe, nFee, strReason)) << strReason;
    ASSERT_EQ(probe.vin.size(), 1u);
    ASSERT_EQ(probe.vout.size(), 2u);
    const int64_t nPairBytes = probe.GetSerializeSize();
    constexpr int DEPTH = 63;
    // Priority per byte exactly 230400000 for that size at that depth.
    const int64_t nThresholdValue = 3600000 * nPairBytes;

    struct Row {
        const char* name;
        int64_t nCoin;
        int64_t nPay;
        int64_t nPayFee;       // nTransactionFee
        int nTotalBytes;       // 0: the payee is a key of B; else grow its script to this size
        const char* reason;    // empty: succeeds
        int64_t nExpectFee;    // -1: only the lower bound is checked
        int nExpectOutputs;
        int64_t nExpectChange; // -1: not checked
    };
    const std::vector<Row> rows = {
        {"change 50000 goes to the fee", 9 * COIN, 9 * COIN - 50000, 0, 0, "", 50000, 1, -1},
        {"change 999999 gives the fee 100000", 9 * COIN, 9 * COIN - 999999, 0, 0, "", 100000, 2, 899999},
        {"change 1000000 stays whole", 9 * COIN, 9 * COIN - 1000000, 0, 0, "", 0, 2, 1000000},
        {"priority exactly at the free limit pays", nThresholdValue, COIN, 0, 0, "", 100000, 2, -1},
        {"priority above the free limit is free", nThresholdValue + 1, COIN, 0, 0, "", 0, 2, -1},
        {"pay fee per started 1000 bytes", 3 * COIN, COIN, 300000, 0, "", 300000, 2, -1},
        {"99999 bytes are accepted", 3 * COIN, COIN, 0, 99999, "", -1, 2, -1},
        {"100000 bytes are too large", 3 * COIN, COIN, 0, 100000, "Transaction too large", -1, 0, -1},
        {"insufficient funds", 1 * COIN, 2 * COIN, 0, 0, "Insufficient funds", -1, 0, -1},
    };
    std::vector<std::unique_ptr<CWallet>> vWallets;
    std::vector<CTransaction> vFunding;
    for (size_t i = 0; i < rows.size(); ++i) {
        vWallets.push_back(OpenWallet("row-" + std::to_string(i) + ".dat"));
        AttachWallet(vWallets.back().get());
        vFunding.push_back(FundingTx(*vWallets.back(), {rows[i].nCoin}));
    }
    MineAndProcess(Tip(), vFunding);
    MineBlocks(DEPTH - 1);

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        CWallet& wallet = *vWallets[i];
        nTransactionFee = row.nPayFee;
        CScript payee = NewScriptOf(*walletB);
        if (row.nTotalBytes > 0) {
            // A long data script whose length makes the whole payment that size.
            constexpr size_t GUESS = 70000;
            CWalletTx wtxGuess;
            ASSERT_TRUE(Create(wallet, {{DataScript(GUESS), row.nPay}}, wtxGuess, nFee, strReason)) << strReason;
            payee = DataScript(GUESS + (row.nTotalBytes - static_cast<int64_t>(wtxGuess.GetSerializeSize())));
        }
        CWalletTx wtx;
        nFee = -1;
        strReason.clear();
        const bool fOk = Create(wallet, {{payee, row.nPay}}, wtx, nFee, strReason);
        ASSERT_EQ(fOk, *row.reason == 0) << row.name << ": " << strReason;
        if (!fOk) {
            EXPECT_EQ(strReason, row.reason) << row.name;
            continue;
        }
        SCOPED_LOCK(cs_main);
        const int64_t nBytes = wtx.GetSerializeSize();
        if (row.nTotalBytes > 0) {
            EXPECT_EQ(nBytes, row.nTotalBytes) << row.name;
        }
        const int64_t nIn = InputValue(wallet, wtx);
        EXPECT_EQ(nIn - wtx.GetValueOut(), nFee) << row.name;
        const bool fFree = static_cast<double>(nIn) * (DEPTH + 1) / nBytes > FREE_PRIORITY_MIN;
        EXPECT_GE(nFee, std::max(row.nPayFee * (nBytes / 1000 + 1), ComputeMinimumFee(wtx, 1, fFree, FEE_FOR_SEND)))
            << row.name;
        if (row.nExpectFee >= 0) {
            EXPECT_EQ(nFee, row.nExpectFee) << row.name;
        }
        EXPECT_EQ(static_cast<int>(wtx.vout.size()), row.nExpectOutputs) << row.name;
        if (row.nExpectChange >= 0) {
            const std::vector<int64_t> vValues = OutputValues(wtx);
            EXPECT_NE(std::find(vValues.begin(), vValues.end(), row.nExpectChange), vValues.end()) << row.name;
        }
        EXPECT_EQ(wtx.fSentByUs, 1);
        EXPECT_EQ(wtx.fReceivedTimeFromTx, 1u);
    }
    for (auto& pwallet : vWallets)
        DetachWallet(pwallet.get());
}

// The first attempt takes the exact coin with no fee; the fee it then owes
// makes the next attempt choose the other coin.
TEST_F(WalletSend, TheFeeLoopChoosesCoinsAgain)
{
    const CTransaction tx = Fund(*walletA, {5000000, 7000000});
    MineBlocks(1);
    CWalletTx wtx;
    int64_t nFee = 0;
    std::string strReason;
    ASSERT_TRUE(Create(*walletA, {{NewScriptOf(*walletB), 5000000}}, wtx, nFee, strReason)) << strReason;
    EXPECT_EQ(nFee, 100000);
    ASSERT_EQ(wtx.vin.size(), 1u);
    EXPECT_EQ(wtx.vin[0].prevout, COutPoint(tx.GetHash(), 1));
    EXPECT_EQ(wtx.GetValueOut(), 6900000);
}

TEST_F(WalletSend, InputsFollowCoinSetOrderAndNoChangeKeyIsAClearFailure)
{
    const CTransaction tx1 = Fund(*walletA, {2 * COIN, 3 * COIN});
    const CTransaction tx2 = Fund(*walletA, {4 * COIN});
    MineBlocks(1);
    CCoinControl control;
    for (const auto& [tx, n] : {std::pair{tx1, 0}, std::pair{tx1, 1}, std::pair{tx2, 0}})
        control.Choose(COutPoint(tx.GetHash(), n));
    CWalletTx wtx;
    int64_t nFee = 0;
    std::string strReason;
    ASSERT_TRUE(Create(*walletA, {{NewScriptOf(*walletB), 1 * COIN}}, wtx, nFee, strReason, &control));
    ASSERT_EQ(wtx.vin.size(), 3u);
    {
        SCOPED_LOCK(walletA->cs_wallet);
        CoinSet expected;
        for (const CTxIn& txin : wtx.vin)
            expected.insert({&walletA->mapWallet.at(txin.prevout.hash), txin.prevout.n});
        auto it = expected.begin();
        for (const CTxIn& txin : wtx.vin) {
            EXPECT_EQ(it->first->GetHash(), txin.prevout.hash);
            EXPECT_EQ(it->second, txin.prevout.n);
            ++it;
        }
    }
    // A custom change address takes the change.
    control.destCustomChange = CKeyID(uint160(42));
    ASSERT_TRUE(Create(*walletA, {{NewScriptOf(*walletB), 1 * COIN}}, wtx, nFee, strReason, &control));
    CScript scriptCustom;
    scriptCustom.PayTo(control.destCustomChange);
    EXPECT_TRUE(std::any_of(wtx.vout.begin(), wtx.vout.end(),
                            [&](const CTxOut& o) { return o.scriptPubKey == scriptCustom; }));

    // No key for the change: a reason, not an end of the process.
    CNoKeyReservation nokey;
    EXPECT_FALSE(walletA->CreateTransaction(NewScriptOf(*walletB), 1 * COIN, wtx, nokey, nFee, strReason, nullptr));
    EXPECT_EQ(strReason, "Keypool ran out, please call keypoolrefill first");
    // Without change no key is needed, and a reservation is given back:
    // the 100000 left over goes to the fee.
    control.destCustomChange = CNoDestination();
    EXPECT_TRUE(walletA->CreateTransaction(NewScriptOf(*walletB), 9 * COIN - 100000, wtx, nokey, nFee, strReason,
                                           &control))
        << strReason;
    EXPECT_EQ(wtx.vout.size(), 1u);
    EXPECT_EQ(nFee, 100000);
    EXPECT_GE(nokey.nReturned, 1);
}

// 200 random payments from a wallet with locked outputs: none spends a
// locked one, and the change lands before and after the payee about equally.
TEST_F(WalletSend, RandomPaymentsNeverSpendLockedOutputs)
{
    const CTransaction tx = Fund(*walletA, {1 * COIN, 2 * COIN, 3 * COIN, 4 * COIN, 5 * COIN, 6 * COIN});
    MineBlocks(1);
    {
        SCOPED_LOCK(walletA->cs_wallet);
        walletA->LockOutput(COutPoint(tx.GetHash(), 1));
        walletA->LockOutput(COutPoint(tx.GetHash(), 4));
    }
    const int nRuns = RunningSanitized() ? 60 : 200;
    int nChangeFirst = 0, nChangeLast = 0;
    const CScript payee = NewScriptOf(*walletB);
    for (int i = 0; i < nRuns; ++i) {
        const int64_t nPay = 1 + static_cast<int64_t>(RandomBelow(13 * COIN));
        CWalletTx wtx;
        int64_t nFee = 0;
        std::string strReason;
        ASSERT_TRUE(Create(*walletA, {{payee, nPay}}, wtx, nFee, strReason)) << nPay << " " << strReason;
        for (const CTxIn& txin : wtx.vin)
            ASSERT_FALSE(txin.prevout.hash == tx.GetHash() && (txin.prevout.n == 1 || txin.prevout.n == 4));
        if (wtx.vout.size() == 2)
            ++(wtx.vout[0].scriptPubKey == payee ? nChangeLast : nChangeFirst);
    }
    // The change's place is a fair coin per payment: the two counts stay
    // within four standard deviations (a false alarm once in 15000 runs).
    const int nWithChange = nChangeFirst + nChangeLast;
    EXPECT_GT(nWithChange, nRuns / 2);
    EXPECT_NEAR(nChangeFirst, nChangeLast, 4 * std::sqrt(static_cast<double>(nWithChange)));
    // The locked coins count in the balance but cannot pay.
    CWalletTx wtx;
    EXPECT_EQ(walletA->SendToDestination(CKeyID(uint160(5)), 14 * COIN + 1, wtx, false), "Insufficient funds");
}

namespace {

TxDestination DestinationOf(const CScript& script)
{
    TxDestination dest;
    EXPECT_TRUE(GetScriptDestination(script, dest));
    return dest;
}

} // namespace

// A pays B; both sides agree at 1 and 6 confirmations and after reloading.
TEST_F(WalletSend, TwoWalletsAgreeOnAPaymentEndToEnd)
{
    const CTransaction txFunds = Fund(*walletA, {4 * COIN, 3 * COIN});
    MineBlocks(1);
    const int64_t nStartA = Balance(*walletA);
    ASSERT_EQ(nStartA, 7 * COIN);
    std::set<CKeyID> setPoolBefore;
    walletA->GetAllReserveKeys(setPoolBefore);

    CPubKey pubkeyB;
    {
        CWalletReserveKey key(walletB.get());
        ASSERT_TRUE(key.GetReservedKey(pubkeyB));
        key.KeepReserved();
        SCOPED_LOCK(walletB->cs_wallet);
        ASSERT_TRUE(walletB->SetAddressLabel(pubkeyB.ComputeKeyId(), "from A"));
    }
    const TxDestination destB = pubkeyB.ComputeKeyId();
    const int64_t nPay = 5 * COIN;
    CWalletTx wtx;
    ASSERT_EQ(walletA->SendToDestination(destB, nPay, wtx, false), "");
    const uint256 txid = wtx.GetHash();
    EXPECT_TRUE(InPool(wtx));
    CDataStream ssRelayed(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    EXPECT_TRUE(FindRelayedData(CInv(INV_TX, txid), ssRelayed));
    EXPECT_EQ(walletA->mapWallet.at(txid).RequestCount(), 0);
    ASSERT_EQ(walletB->mapWallet.count(txid), 1u); // heard from the pool

    // The change goes to a key that was in A's pool and is not sent.
    CScript scriptB;
    scriptB.PayTo(destB);
    int nChange = 0;
    for (const CTxOut& txout : wtx.vout) {
        if (txout.scriptPubKey == scriptB)
            continue;
        const TxDestination dest = DestinationOf(txout.scriptPubKey);
        EXPECT_TRUE(setPoolBefore.count(std::get<CKeyID>(dest)));
        EXPECT_TRUE(walletA->IsChangeOutput(txout));
        ++nChange;
    }
    EXPECT_EQ(nChange, 1);

    MineAndProcess(Tip(), {wtx});
    EXPECT_FALSE(InPool(wtx));
    const int64_t nFee = InputValue(*walletA, wtx) - wtx.GetValueOut();
    EXPECT_GE(nFee, 100000);
    const auto checkBothSides = [&](int nDepth) {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(walletA->cs_wallet);
        SCOPED_LOCK(walletB->cs_wallet);
        const CWalletTx& wtxA = walletA->mapWallet.at(txid);
        const CWalletTx& wtxB = walletB->mapWallet.at(txid);
        EXPECT_EQ(wtxA.ConfirmationDepth(), nDepth);
        EXPECT_EQ(walletA->ConfirmedBalance(), nStartA - nPay - nFee);
        EXPECT_EQ(walletB->ConfirmedBalance(), nPay);

        DestinationAmounts received, sent;
        int64_t nTxFee = -1;
        std::string strAccount;
        wtxA.GetAmounts(received, sent, nTxFee, strAccount);
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(sent, (DestinationAmounts{{destB, nPay}}));
        EXPECT_EQ(nTxFee, nFee);
        wtxB.GetAmounts(received, sent, nTxFee, strAccount);
        EXPECT_EQ(received, (DestinationAmounts{{destB, nPay}}));
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(nTxFee, 0);

        int64_t nReceived = -1, nSent = -1;
        wtxA.GetAccountTotals("", nReceived, nSent, nTxFee);
        EXPECT_EQ(std::make_tuple(nReceived, nSent, nTxFee), std::make_tuple(int64_t(0), nPay, nFee));
        wtxB.GetAccountTotals("from A", nReceived, nSent, nTxFee);
        EXPECT_EQ(std::make_tuple(nReceived, nSent, nTxFee), std::make_tuple(nPay, int64_t(0), int64_t(0)));
        wtxB.GetAccountTotals("", nReceived, nSent, nTxFee);
        EXPECT_EQ(nReceived, 0);

        for (CWallet* pwallet : {walletA.get(), walletB.get()}) {
            std::list<CAccountingEntry> entries;
            const HistoryItems history = pwallet->BuildOrderedHistory(entries, "*");
            EXPECT_TRUE(std::any_of(history.begin(), history.end(), [&](const auto& item) {
                return item.second.first && item.second.first->GetHash() == txid;
            }));
        }
    };
    checkBothSides(1);
    EXPECT_EQ(walletA->mapWallet.at(txid).RequestCount(), 1);
    MineBlocks(5);
    checkBothSides(6);

    // A's spent address and its change address are one group.
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(walletA->cs_wallet);
        const auto groups = walletA->GroupLinkedAddresses();
        std::set<TxDestination> spentAndChange;
        for (const CTxIn& txin : wtx.vin)
            spentAndChange.insert(DestinationOf(txFunds.vout[txin.prevout.n].scriptPubKey));
        for (const CTxOut& txout : wtx.vout) {
            if (walletA->IsChangeOutput(txout))
                spentAndChange.insert(DestinationOf(txout.scriptPubKey));
        }
        EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [&](const std::set<TxDestination>& g) {
            return std::includes(g.begin(), g.end(), spentAndChange.begin(), spentAndChange.end());
        }));
    }

    // Reloaded, both wallets see the same.
    const int64_t nBalanceA = Balance(*walletA), nBalanceB = Balance(*walletB);
    DetachWallet(walletA.get());
    DetachWallet(walletB.get());
    walletA.reset();
    walletB.reset();
    walletA = OpenWallet("a.dat");
    walletB = OpenWallet("b.dat");
    AttachWallet(walletA.get());
    AttachWallet(walletB.get());
    EXPECT_EQ(Balance(*walletA), nBalanceA);
    EXPECT_EQ(Balance(*walletB), nBalanceB);
    checkBothSides(6);

    // A locked wallet refuses before it writes anything.
    {
        SCOPED_LOCK(walletA->cs_wallet);
        ASSERT_TRUE(walletA->EncryptWithPassphrase("a passphrase"));
    }
    const auto recordsBefore = RawRecords("a.dat");
    const size_t nPoolBefore = walletA->setKeyPool.size();
    EXPECT_EQ(walletA->SendToDestination(destB, 1 * COIN, wtx, false),
              "Error: Wallet locked, unable to create transaction!");
    EXPECT_EQ(RawRecords("a.dat"), recordsBefore);
    EXPECT_EQ(walletA->setKeyPool.size(), nPoolBefore);
}

// A copy of the wallet (the same keys and coins in another file) that does
// not hear of a spend the pool holds: its commit is refused and undone.
TEST_F(WalletSend, ACommitThePoolRefusesIsUndone)
{
    auto copy = OpenWallet("copy.dat");
    const CTransaction txFunds = FundingTx(*walletA, {4 * COIN, 3 * COIN});
    {
        SCOPED_LOCK(walletA->cs_wallet);
        SCOPED_LOCK(copy->cs_wallet);
        for (const CTxOut& txout : txFunds.vout) {
            CKey key;
            if (walletA->LookupKey(std::get<CKeyID>(DestinationOf(txout.scriptPubKey)), key)) {
                ASSERT_TRUE(copy->AddKeyPair(key, key.GetPubKey()));
            }
        }
    }
    AttachWallet(copy.get());
    MineAndProcess(Tip(), {txFunds});
    MineBlocks(1);
    DetachWallet(copy.get()); // from now on it hears of nothing
    ASSERT_EQ(Balance(*copy), 7 * COIN);

    CCoinControl onlyFirst;
    onlyFirst.Choose(COutPoint(txFunds.GetHash(), 0));
    {
        CWalletReserveKey key(walletA.get());
        CWalletTx wtx;
        int64_t nFee = 0;
        std::string strReason;
        ASSERT_TRUE(walletA->CreateTransaction(NewScriptOf(*walletB), 1 * COIN, wtx, key, nFee, strReason,
                                               &onlyFirst));
        ASSERT_TRUE(walletA->CommitTransaction(wtx, key));
    }

    std::vector<std::pair<uint256, ChangeType>> vChanges;
    copy->TransactionChanged.connect(
        [&](CWallet*, const uint256& txid, ChangeType status) { vChanges.emplace_back(txid, status); });
    CCoinControl both;
    both.Choose(COutPoint(txFunds.GetHash(), 0));
    both.Choose(COutPoint(txFunds.GetHash(), 1));
    CWalletTx wtx;
    CKeyID changeKey;
    const CScript payee = NewScriptOf(*walletB);
    {
        CWalletReserveKey key(copy.get());
        int64_t nFee = 0;
        std::string strReason;
        ASSERT_TRUE(copy->CreateTransaction(payee, 5 * COIN, wtx, key, nFee, strReason, &both));
        for (const CTxOut& txout : wtx.vout) {
            if (txout.scriptPubKey != payee)
                changeKey = std::get<CKeyID>(DestinationOf(txout.scriptPubKey));
        }
        std::set<CKeyID> setPool;
        copy->GetAllReserveKeys(setPool);
        ASSERT_EQ(setPool.count(changeKey), 0u); // reserved
        EXPECT_FALSE(copy->CommitTransaction(wtx, key));
    }
    const uint256 txid = wtx.GetHash();
    const auto changeKeyInPool = [&] {
        std::set<CKeyID> setPool;
        copy->GetAllReserveKeys(setPool);
        return setPool.count(changeKey) == 1;
    };
    EXPECT_TRUE(changeKeyInPool());
    {
        SCOPED_LOCK(copy->cs_wallet);
        EXPECT_EQ(copy->mapWallet.count(txid), 0u);
        EXPECT_EQ(copy->mapRelayRequests.count(txid), 0u);
        const CWalletTx& funds = copy->mapWallet.at(txFunds.GetHash());
        EXPECT_TRUE(funds.IsSpent(0));  // the pool holds A's spend of it
        EXPECT_FALSE(funds.IsSpent(1)); // given back
    }
    EXPECT_NE(std::find(vChanges.begin(), vChanges.end(), std::make_pair(txid, CT_DELETED)), vChanges.end());
    EXPECT_NE(std::find(vChanges.begin(), vChanges.end(), std::make_pair(txFunds.GetHash(), CT_UPDATED)),
              vChanges.end());
    EXPECT_FALSE(InPool(wtx));

    // Nothing of it comes back from the file.
    copy.reset();
    copy = OpenWallet("copy.dat");
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(copy->cs_wallet);
    EXPECT_EQ(copy->mapWallet.count(txid), 0u);
    EXPECT_FALSE(copy->mapWallet.at(txFunds.GetHash()).IsSpent(1));
    EXPECT_TRUE(copy->mapWallet.at(txFunds.GetHash()).IsSpent(0));
    EXPECT_TRUE(changeKeyInPool());
}

// Payments created and committed while another thread reads balances under
// the same locks, in the same order.
TEST_F(WalletSend, SendingWhileBalancesAreRead)
{
    Fund(*walletA, {1 * COIN, 1 * COIN, 1 * COIN, 1 * COIN, 1 * COIN, 1 * COIN, 1 * COIN, 1 * COIN});
    MineBlocks(1);
    std::atomic<bool> fStop{false};
    std::atomic<int> nReads{0};
    std::thread reader([&] {
        while (!fStop) {
            SCOPED_LOCK(cs_main);
            SCOPED_LOCK(walletA->cs_wallet);
            EXPECT_GE(walletA->ConfirmedBalance() + walletA->PendingBalance(), 0);
            ++nReads;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const int nPayments = RunningSanitized() ? 4 : 10;
    for (int i = 0; i < nPayments; ++i) {
        CWalletTx wtx;
        EXPECT_EQ(walletA->SendToDestination(CKeyID(uint160(100 + i)), COIN / 2, wtx, false), "");
    }
    fStop = true;
    reader.join();
    EXPECT_GT(nReads, 0);
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(walletA->cs_wallet);
    EXPECT_EQ(walletA->mapWallet.size(), static_cast<size_t>(1 + nPayments));
}
