#include "txmempool.h"

#include "chain.h"
#include "leveldbwrapper.h"
#include "policy.h"
#include "test/testutil.h"
#include "test/txbuilder.h"
#include "timedata.h"
#include "txdb.h"
#include "ui_interface.h"
#include "walletregistry.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr int64_t NOW = 1700000000;
constexpr int64_t RELAY_FEE = 100000;

bool Sanitized() { return std::getenv("TOVALINE_SANITIZED") != nullptr; }

// Records the transactions handed to the wallets.
class CRecordingWallet : public CWalletInterface
{
public:
    bool AddIfRelevant(const uint256& txid, const CTransaction&, const CBlock* pblock, bool fUpdate,
                       bool fFindBlock) override
    {
        SCOPED_LOCK(cs_wallet);
        vNotified.push_back(txid);
        fAllWithoutBlock = fAllWithoutBlock && pblock == nullptr && fUpdate && !fFindBlock;
        return true;
    }
    void StoreBestBlockLocator(const CBlockLocator&) override {}
    void NotifyTxUpdated(const uint256&) override {}
    void ResendWalletTransactions() override {}
    bool FindWalletTx(const uint256&, CWalletTx&) const override { return false; }
    void LogBlockCredit(const CBlock&) override {}

    std::vector<uint256> vNotified;
    bool fAllWithoutBlock = true;
};

void ResetPool()
{
    SCOPED_LOCK(mempool.cs);
    mempool.mapTransactions.clear();
    mempool.mapSpentBy.clear();
    mempool.dFreeCount = 0;
    mempool.nFreeCountTime = 0;
}

// Every input of every pool transaction has its entry, pointing back at it,
// and there is no other entry; so no output has two spenders.
void ExpectPoolInvariants()
{
    SCOPED_LOCK(mempool.cs);
    size_t nInputs = 0;
    for (const auto& [txid, tx] : mempool.mapTransactions) {
        ASSERT_EQ(tx.GetHash(), txid);
        for (uint32_t i = 0; i < tx.vin.size(); i++) {
            const auto it = mempool.mapSpentBy.find(tx.vin[i].prevout);
            ASSERT_NE(it, mempool.mapSpentBy.end());
            EXPECT_EQ(it->second.ptx, &tx);
            EXPECT_EQ(it->second.n, i);
        }
        nInputs += tx.vin.size();
    }
    EXPECT_EQ(mempool.mapSpentBy.size(), nInputs);
}

class MemPoolTest : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        nBestHeight = 1000;
        pCoinsCache = &builder.view;
        SetTimeOverride(NOW);
        ResetPool();
        AttachWallet(&wallet);
    }
    void TearDown() override
    {
        DetachWallet(&wallet);
        ResetPool();
        SetTimeOverride(0);
        pCoinsCache = nullptr;
        nBestHeight = -1;
        fTestNetwork = false;
        TestDataDir::TearDown();
    }

    bool Accept(const CTransaction& tx, bool fLimitFree = true, bool fCheckInputs = true)
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        return AcceptToMemoryPool(tx, state, fCheckInputs, fLimitFree, nullptr);
    }

    CTxBuilder builder;
    CRecordingWallet wallet;
};

TEST_F(MemPoolTest, AcceptsAChainAndIndexesEverySpend)
{
    SCOPED_LOCK(cs_main);
    const std::vector<CTransaction> vChain = builder.Chain(builder.Fund(COIN), 3, RELAY_FEE);
    const uint32_t nCountBefore = nPoolUpdateCount;
    for (const CTransaction& tx : vChain) {
        CValidationState state;
        bool fMissing = true;
        EXPECT_TRUE(AcceptToMemoryPool(tx, state, true, true, &fMissing));
        EXPECT_FALSE(fMissing);
        EXPECT_TRUE(state.IsValid());
    }
    EXPECT_EQ(nPoolUpdateCount - nCountBefore, 3u);
    EXPECT_EQ(mempool.size(), 3u);
    ExpectPoolInvariants();
    EXPECT_EQ(wallet.vNotified, (std::vector<uint256>{vChain[0].GetHash(), vChain[1].GetHash(), vChain[2].GetHash()}));
    EXPECT_TRUE(wallet.fAllWithoutBlock);
}

struct RefusalCase {
    const char* name;
    std::function<CTransaction(CTxBuilder&, const CTransaction& txInPool)> make;
    int nScore;
    CValidationState::Mode mode;
    const char* message; // "" for a silent refusal
    bool fMissingInputs;
};

TEST_F(MemPoolTest, RefusalsInTheirOrderWithTheirScores)
{
    SCOPED_LOCK(cs_main);
    const COutPoint coinInPool = builder.Fund(COIN);
    const CTransaction txInPool = builder.Spend({coinInPool}, 1, RELAY_FEE);
    ASSERT_TRUE(Accept(txInPool));

    const auto resign = [](CTxBuilder& b, CTransaction tx) {
        b.Sign(tx);
        return tx;
    };
    const std::vector<RefusalCase> cases = {
        {"no outputs",
         [&](CTxBuilder& b, const CTransaction&) {
             CTransaction tx = b.Spend({b.Fund(COIN)}, 1, 0);
             tx.vout.clear();
             return tx;
         },
         10, CValidationState::MODE_INVALID, "CTxMemPool::accept() : CheckTransaction failed", false},
        {"coinbase",
         [&](CTxBuilder& b, const CTransaction&) {
             CTransaction tx;
             tx.vin.emplace_back(COutPoint(), CScript() << valtype(2, 1));
             tx.vout.emplace_back(COIN, b.scriptPubKey);
             return tx;
         },
         100, CValidationState::MODE_INVALID, "CTxMemPool::accept() : coinbase as individual tx", false},
        {"lock time beyond 2038",
         [&](CTxBuilder& b, const CTransaction&) {
             CTransaction tx = b.Spend({b.Fund(COIN)}, 1, RELAY_FEE);
             tx.nLockTime = 2147483648u;
             return resign(b, tx);
         },
         0, CValidationState::MODE_VALID, "CTxMemPool::accept() : not accepting nLockTime beyond 2038 yet", false},
        {"version 2",
         [&](CTxBuilder& b, const CTransaction&) {
             CTransaction tx = b.Spend({b.Fund(COIN)}, 1, RELAY_FEE);
             tx.nVersion = 2;
             return resign(b, tx);
         },
         0, CValidationState::MODE_VALID, "CTxMemPool::accept() : nonstandard transaction (version)", false},
        {"already in the pool", [&](CTxBuilder&, const CTransaction& txPool) { return txPool; }, 0,
         CValidationState::MODE_VALID, "", false},
        {"spends what a pool transaction spends, paying more",
         [&](CTxBuilder& b, const CTransaction&) { return b.Spend({coinInPool}, 1, 2 * RELAY_FEE); }, 0,
         CValidationState::MODE_VALID, "", false},
        {"already confirmed",
         [&](CTxBuilder& b, const CTransaction&) {
             const CTransaction tx = b.Spend({b.Fund(COIN)}, 1, RELAY_FEE);
             EXPECT_TRUE(b.view.SetCoins(tx.GetHash(), CCoins(tx, 5)));
             return tx;
         },
         0, CValidationState::MODE_VALID, "", false},
        {"unknown parent",
         [&](CTxBuilder& b, const CTransaction&) {
             CTransaction tx = b.Spend({b.Fund(COIN)}, 1, RELAY_FEE);
             tx.vin[0].prevout.hash = uint256(987654321);
             return resign(b, tx);
         },
         0, CValidationState::MODE_VALID, "", true},
        {"spent output",
         [&](CTxBuilder& b, const CTransaction&) {
             CTransaction tx = b.Spend({b.Fund(COIN)}, 1, RELAY_FEE);
             tx.vin[0].prevout.n = 3;
             return resign(b, tx);
         },
         0, CValidationState::MODE_INVALID, "CTxMemPool::accept() : inputs already spent", false},
        {"extra push in the input",
         [&](CTxBuilder& b, const CTransaction&) {
             CTransaction tx = b.Spend({b.Fund(COIN)}, 1, RELAY_FEE);
             CScript scriptSig;
             scriptSig << valtype{};
             scriptSig.insert(scriptSig.end(), tx.vin[0].scriptSig.begin(), tx.vin[0].scriptSig.end());
             tx.vin[0].scriptSig = scriptSig;
             return tx;
         },
         0, CValidationState::MODE_VALID, "CTxMemPool::accept() : nonstandard transaction input", false},
        {"free with a small output",
         [&](CTxBuilder& b, const CTransaction&) {
             CTransaction tx = b.Spend({b.Fund(COIN)}, 1, 0);
             tx.vout[0].nValue -= 99999;
             tx.vout.emplace_back(99999, b.scriptPubKey);
             return resign(b, tx);
         },
         0, CValidationState::MODE_VALID, "CTxMemPool::accept() : not enough fees", false},
        {"bad signature",
         [&](CTxBuilder& b, const CTransaction&) {
             CTransaction tx = b.Spend({b.Fund(COIN)}, 1, RELAY_FEE);
             tx.vin[0].scriptSig[10] ^= 1;
             return tx;
         },
         100, CValidationState::MODE_INVALID, "CTxMemPool::accept() : ConnectInputs failed", false},
    };
    for (const RefusalCase& c : cases) {
        const CTransaction tx = c.make(builder, txInPool);
        const size_t nLogBefore = LogText().size();
        const uint32_t nCountBefore = nPoolUpdateCount;
        CValidationState state;
        bool fMissing = !c.fMissingInputs;
        EXPECT_FALSE(AcceptToMemoryPool(tx, state, true, true, &fMissing)) << c.name;
        EXPECT_EQ(state.GetScore(), c.nScore) << c.name;
        EXPECT_EQ(state.GetMode(), c.mode) << c.name;
        EXPECT_EQ(fMissing, c.fMissingInputs) << c.name;
        const std::string strLog = LogText().substr(nLogBefore);
        if (*c.message)
            EXPECT_NE(strLog.find(std::string("ERROR: ") + c.message), std::string::npos) << c.name << ": " << strLog;
        else
            EXPECT_EQ(strLog, "") << c.name;
        EXPECT_EQ(nPoolUpdateCount, nCountBefore) << c.name;
        EXPECT_EQ(mempool.size(), 1u) << c.name;
    }
    ExpectPoolInvariants();
    EXPECT_EQ(wallet.vNotified.size(), 1u);
}

TEST_F(MemPoolTest, PassedChecksDependOnTheCaller)
{
    // Fees and the limiter apply only to transactions from peers.
    CTransaction txSmallOutput = builder.Spend({builder.Fund(COIN)}, 1, 0);
    txSmallOutput.vout[0].nValue -= 99999;
    txSmallOutput.vout.emplace_back(99999, builder.scriptPubKey);
    builder.Sign(txSmallOutput);
    EXPECT_FALSE(Accept(txSmallOutput, true));
    EXPECT_TRUE(Accept(txSmallOutput, false));

    // Without input checks an unknown parent does not matter.
    CTransaction txOrphan = builder.Spend({builder.Fund(COIN)}, 1, 0);
    txOrphan.vin[0].prevout.hash = uint256(4242);
    EXPECT_TRUE(Accept(txOrphan, true, false));

    // The test network admits nonstandard transactions and inputs.
    CTransaction txNonstandard = builder.Spend({builder.Fund(COIN)}, 1, RELAY_FEE);
    txNonstandard.nVersion = 2;
    builder.Sign(txNonstandard);
    txNonstandard.vin[0].scriptSig.insert(txNonstandard.vin[0].scriptSig.begin(), OP_0);
    EXPECT_FALSE(Accept(txNonstandard));
    fTestNetwork = true;
    EXPECT_TRUE(Accept(txNonstandard));
    ExpectPoolInvariants();
}

TEST_F(MemPoolTest, FreeTransactionsAreLimitedByDecayedSize)
{
    UseOptions({"-limitfreerelay=1"}); // 10000 bytes
    const CTransaction txPaid = builder.Spend({builder.Fund(COIN)}, 1, RELAY_FEE);
    ASSERT_TRUE(Accept(txPaid));
    EXPECT_EQ(mempool.dFreeCount, 0.0); // paying transactions are not counted

    double dBefore = 0;
    int nAdmitted = 0;
    while (true) {
        const CTransaction tx = builder.Spend({builder.Fund(COIN)}, 1, 0);
        dBefore = mempool.dFreeCount;
        if (!Accept(tx))
            break;
        EXPECT_EQ(mempool.dFreeCount, dBefore + tx.GetSerializeSize());
        nAdmitted++;
        ASSERT_LT(nAdmitted, 1000);
    }
    EXPECT_LT(mempool.dFreeCount - 200, 10000.0); // the last one admitted started below the ceiling
    EXPECT_GE(dBefore, 10000.0);
    EXPECT_EQ(mempool.dFreeCount, dBefore); // a refusal adds nothing
    EXPECT_NE(LogText().find("ERROR: CTxMemPool::accept() : free transaction rejected by rate limiter"),
              std::string::npos);

    // 600 seconds later about 37 percent is left.
    SetTimeOverride(NOW + 600);
    const CTransaction tx = builder.Spend({builder.Fund(COIN)}, 1, 0);
    ASSERT_TRUE(Accept(tx));
    const double dDecayed = dBefore * std::pow(1 - 1.0 / 600, 600);
    EXPECT_NEAR(dDecayed / dBefore, 0.3676, 0.0001);
    EXPECT_DOUBLE_EQ(mempool.dFreeCount, dDecayed + tx.GetSerializeSize());
    EXPECT_EQ(mempool.nFreeCountTime, NOW + 600);
}

// A chain of unsigned transactions straight into the pool, each spending
// output 0 of the one before; the root spends a made-up coin.
std::vector<CTransaction> InsertChain(size_t nLength, int nOutputs, bool fSpendAllOutputs)
{
    std::vector<CTransaction> vChain;
    COutPoint prevout(uint256(77), 0);
    SCOPED_LOCK(mempool.cs);
    for (size_t i = 0; i < nLength; i++) {
        CTransaction tx;
        const int nInputs = (fSpendAllOutputs && i > 0) ? nOutputs : 1;
        for (int n = 0; n < nInputs; n++)
            tx.vin.emplace_back(COutPoint(prevout.hash, n));
        tx.vout.assign(nOutputs, CTxOut(1, CScript()));
        mempool.InsertUnchecked(tx.GetHash(), tx);
        prevout = COutPoint(tx.GetHash(), 0);
        vChain.push_back(tx);
    }
    return vChain;
}

TEST_F(MemPoolTest, RemovalTakesEveryDescendantOnce)
{
    const std::vector<CTransaction> vChain = InsertChain(5, 1, false);
    uint32_t nCountBefore = nPoolUpdateCount;
    EXPECT_TRUE(mempool.RemoveTx(vChain[3], false));
    EXPECT_EQ(nPoolUpdateCount - nCountBefore, 1u);
    EXPECT_TRUE(mempool.exists(vChain[4].GetHash())); // left without its parent
    EXPECT_TRUE(mempool.RemoveTx(vChain[3], false));  // not in the pool: nothing
    EXPECT_EQ(nPoolUpdateCount - nCountBefore, 1u);

    nCountBefore = nPoolUpdateCount;
    EXPECT_TRUE(mempool.RemoveTx(vChain[1], true));
    EXPECT_EQ(nPoolUpdateCount - nCountBefore, 2u);
    EXPECT_EQ(mempool.size(), 2u);
    EXPECT_TRUE(mempool.exists(vChain[0].GetHash()));
    ExpectPoolInvariants();

    // The descendants of a transaction that is not in the pool go as well.
    ResetPool();
    const std::vector<CTransaction> vOther = InsertChain(3, 1, false);
    EXPECT_TRUE(mempool.RemoveTx(vOther[0], false));
    EXPECT_TRUE(mempool.RemoveTx(vOther[0], true));
    EXPECT_EQ(mempool.size(), 0u);
    EXPECT_TRUE(mempool.mapSpentBy.empty());
}

TEST_F(MemPoolTest, RemovingALongChainNeitherRecursesNorRepeats)
{
    // On a small stack, deep enough to overflow it with one call per
    // generation.
    constexpr size_t LENGTH = 20000;
    const std::vector<CTransaction> vChain = InsertChain(LENGTH, 1, false);
    const uint32_t nCountBefore = nPoolUpdateCount;
    boost::thread::attributes attributes;
    attributes.set_stack_size(512 * 1024);
    boost::thread remover(attributes, [&] { EXPECT_TRUE(mempool.RemoveTx(vChain[0], true)); });
    remover.join();
    EXPECT_EQ(mempool.size(), 0u);
    EXPECT_TRUE(mempool.mapSpentBy.empty());
    EXPECT_EQ(nPoolUpdateCount - nCountBefore, LENGTH);

    // Each spends both outputs of the one before: 2^80 paths, 80 transactions.
    const std::vector<CTransaction> vLattice = InsertChain(80, 2, true);
    EXPECT_TRUE(mempool.RemoveTx(vLattice[0], true));
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(MemPoolTest, ConflictsOfABlockTransactionLeaveWithTheirDescendants)
{
    const COutPoint coin = builder.Fund(COIN);
    const std::vector<CTransaction> vChain = builder.Chain(coin, 2, RELAY_FEE);
    const CTransaction txOther = builder.Spend({builder.Fund(COIN)}, 1, RELAY_FEE);
    for (const CTransaction& tx : {vChain[0], vChain[1], txOther})
        ASSERT_TRUE(Accept(tx));

    EXPECT_TRUE(mempool.RemoveConflictsOf(vChain[0])); // the same transaction is no conflict
    EXPECT_EQ(mempool.size(), 3u);

    const CTransaction txBlock = builder.Spend({coin}, 2, 3 * RELAY_FEE);
    EXPECT_TRUE(mempool.RemoveConflictsOf(txBlock));
    std::vector<uint256> vLeft;
    mempool.ListTxIds(vLeft);
    EXPECT_EQ(vLeft, std::vector<uint256>{txOther.GetHash()});
    ExpectPoolInvariants();
}

TEST_F(MemPoolTest, ListsAndMarksWhatThePoolSpends)
{
    std::vector<uint256> vTxIds{uint256(1)};
    mempool.ListTxIds(vTxIds);
    EXPECT_TRUE(vTxIds.empty());

    const COutPoint coin = builder.Fund(COIN, 3);
    const CTransaction txLast = builder.Spend({COutPoint(coin.hash, 2)}, 1, RELAY_FEE);
    const CTransaction txFirst = builder.Spend({coin}, 1, RELAY_FEE);
    ASSERT_TRUE(Accept(txLast));
    ASSERT_TRUE(Accept(txFirst));
    mempool.ListTxIds(vTxIds);
    ASSERT_EQ(vTxIds.size(), 2u);
    EXPECT_LT(vTxIds[0], vTxIds[1]);

    CCoins coins;
    ASSERT_TRUE(builder.view.GetCoins(coin.hash, coins));
    mempool.MarkSpentByPool(coin.hash, coins);
    ASSERT_EQ(coins.vout.size(), 2u); // the spent last output is trimmed
    EXPECT_TRUE(coins.vout[0].IsNull());
    EXPECT_TRUE(coins.IsAvailable(1));
}

// A coin view whose reads fail with the given exception.
template <typename Exception>
class CFailingView : public CCoinsView
{
public:
    bool GetCoins(const uint256&, CCoins&) override { throw Exception("Database I/O error"); }
    bool HasCoins(const uint256&) override { throw Exception("Database I/O error"); }
};

TEST_F(MemPoolTest, OnlyStorageFailuresAreFatal)
{
    SCOPED_LOCK(cs_main);
    const CTransaction tx = builder.Spend({builder.Fund(COIN)}, 1, RELAY_FEE);

    CFailingView<std::runtime_error> viewBroken;
    CCoinsViewCache cacheBroken(&viewBroken);
    pCoinsCache = &cacheBroken;
    CValidationState state;
    EXPECT_FALSE(AcceptToMemoryPool(tx, state, true, true, nullptr));
    EXPECT_TRUE(state.IsInvalid());
    EXPECT_EQ(state.GetScore(), 0);
    EXPECT_FALSE(IsShutdownRequested());

    CFailingView<leveldb_error> viewFailing;
    CCoinsViewCache cacheFailing(&viewFailing);
    pCoinsCache = &cacheFailing;
    CValidationState stateFatal;
    EXPECT_FALSE(AcceptToMemoryPool(tx, stateFatal, true, true, nullptr));
    EXPECT_TRUE(stateFatal.IsError());
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_EQ(strStatusWarning.get(), "System error: Database I/O error");
    fShutdownRequested = false;
    strStatusWarning = "";
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(MemPoolTest, ConcurrentAcceptanceAndRemovalKeepTheInvariants)
{
    const int nCoins = Sanitized() ? 40 : 200;
    struct Candidates {
        CTransaction txA, txB, txChild; // A and B spend the same coin
    };
    std::vector<Candidates> vCandidates;
    for (int i = 0; i < nCoins; i++) {
        const COutPoint coin = builder.Fund(COIN);
        Candidates c;
        c.txA = builder.Spend({coin}, 1, RELAY_FEE);
        c.txB = builder.Spend({coin}, 2, 2 * RELAY_FEE);
        c.txChild = builder.Spend({COutPoint(c.txA.GetHash(), 0)}, 1, RELAY_FEE);
        vCandidates.push_back(c);
    }

    std::atomic<int> nAccepters{4};
    std::atomic<int> nAccepted{0};
    const auto accepter = [&](int nThread) {
        std::mt19937 rng(nThread);
        std::vector<const CTransaction*> vOrder;
        for (const Candidates& c : vCandidates)
            vOrder.insert(vOrder.end(), {&c.txA, &c.txB, &c.txChild});
        std::shuffle(vOrder.begin(), vOrder.end(), rng);
        for (const CTransaction* ptx : vOrder) {
            SCOPED_LOCK(cs_main);
            CValidationState state;
            if (AcceptToMemoryPool(*ptx, state, true, false, nullptr))
                nAccepted++;
            EXPECT_EQ(state.GetScore(), 0);
        }
        nAccepters--;
    };
    const auto remover = [&] {
        std::mt19937 rng(99);
        while (nAccepters > 0) {
            std::vector<uint256> vTxIds;
            mempool.ListTxIds(vTxIds);
            if (vTxIds.empty())
                continue;
            CTransaction tx;
            {
                SCOPED_LOCK(mempool.cs);
                const auto it = mempool.mapTransactions.find(vTxIds[rng() % vTxIds.size()]);
                if (it == mempool.mapTransactions.end())
                    continue;
                tx = it->second;
            }
            if (rng() % 2)
                EXPECT_TRUE(mempool.RemoveTx(tx, true));
            else
                EXPECT_TRUE(mempool.RemoveConflictsOf(builder.Spend({tx.vin[0].prevout}, 1, 0)));
        }
    };
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; t++)
        vThreads.emplace_back(accepter, t);
    vThreads.emplace_back(remover);
    for (std::thread& thread : vThreads)
        thread.join();

    EXPECT_GT(nAccepted.load(), nCoins);
    ExpectPoolInvariants();
    for (const Candidates& c : vCandidates)
        EXPECT_FALSE(mempool.exists(c.txA.GetHash()) && mempool.exists(c.txB.GetHash()));
}

} // namespace
