#include "miner.h"

#include "base58.h"
#include "chain.h"
#include "chainparams.h"
#include "coins.h"
#include "keystore.h"
#include "main.h"
#include "net.h"
#include "policy.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "util.h"
#include "walletinterface.h"

#include "chainbuilder.h"
#include "testutil.h"
#include "testwallet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace {

CScript TrueScript()
{
    CScript script;
    script << OP_1;
    return script;
}

// A transaction spending the given outputs with empty input scripts (the
// outputs are OP_1, which any input script spends) into one OP_1 output.
CTransaction Spend(const std::vector<COutPoint>& prevouts, int64_t nValueOut, size_t nExtraOutputs = 0,
                   const CScript& extraScript = CScript())
{
    CTransaction tx;
    for (const COutPoint& prevout : prevouts)
        tx.vin.emplace_back(prevout);
    tx.vout.emplace_back(nValueOut, TrueScript());
    for (size_t i = 0; i < nExtraOutputs; ++i)
        tx.vout.emplace_back(0, extraScript);
    return tx;
}

// A crafted chain position and pool: confirmed OP_1 coins at chosen heights
// in a scratch view whose best block is the parent at height 1000, and a
// private pool.
class TemplateSelection : public TestDataDir
{
protected:
    static constexpr int PARENT_HEIGHT = 1000;

    void SetUp() override
    {
        TestDataDir::SetUp();
        parent.nHeight = PARENT_HEIGHT;
        ASSERT_TRUE(view.SetBestBlock(&parent));
        options.nBlockMaxSize = 199000;
        options.nBlockPrioritySize = 17000;
        options.nBlockMinSize = 0;
    }

    // A confirmed coin of nValue at nHeight.
    COutPoint Coin(int64_t nValue, int nHeight)
    {
        CTransaction funding;
        funding.vin.emplace_back(COutPoint(uint256(++nFundingCount), 0));
        funding.vout.emplace_back(nValue, TrueScript());
        const uint256 txid = funding.GetHash();
        EXPECT_TRUE(view.SetCoins(txid, CCoins(funding, nHeight)));
        return COutPoint(txid, 0);
    }

    uint256 AddToPool(const CTransaction& tx)
    {
        const uint256 txid = tx.GetHash();
        SCOPED_LOCK(pool.cs);
        pool.InsertUnchecked(txid, tx);
        return txid;
    }

    // The txids the template took, in block order (coinbase left out).
    std::vector<uint256> Select()
    {
        tmpl.block.vtx.assign(1, CTransaction());
        tmpl.vFeePaid.assign(1, -1);
        tmpl.vSigOpCount.assign(1, -1);
        nBlockSize = 1000;
        CCoinsViewCache scratch(&view);
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(pool.cs);
        nFees = AddPoolTransactions(tmpl, pool, scratch, PARENT_HEIGHT, options, nBlockSize);
        std::vector<uint256> taken;
        for (size_t i = 1; i < tmpl.block.vtx.size(); ++i)
            taken.push_back(tmpl.block.vtx[i].GetHash());
        return taken;
    }

    CBlockIndex parent;
    CCoinsView base;
    CCoinsViewCache view{&base};
    CTxMemPool pool;
    CTemplateOptions options;
    CBlockTemplate tmpl;
    uint64_t nBlockSize = 0;
    int64_t nFees = 0;
    uint32_t nFundingCount = 0;
};

constexpr int64_t COIN_VALUE = 100000000;

} // namespace

// High priorities first; the first candidate below the free priority switches
// the heap to fee-rate order and is itself taken first; the rest by fee rate.
TEST_F(TemplateSelection, PriorityThenFeeRateOrder)
{
    // About 60-byte transactions: priority = value * age / size.
    const uint256 a = AddToPool(Spend({Coin(10 * COIN_VALUE, 1)}, 10 * COIN_VALUE - 1000));  // high, fee 1000
    const uint256 b = AddToPool(Spend({Coin(20 * COIN_VALUE, 1)}, 20 * COIN_VALUE));         // higher, free
    const uint256 c = AddToPool(Spend({Coin(COIN_VALUE / 10, 900)}, COIN_VALUE / 10 - 7000)); // low, rate ~0.1M
    const uint256 d = AddToPool(Spend({Coin(COIN_VALUE / 100, 900)}, COIN_VALUE / 100 - 9000));
    const uint256 e = AddToPool(Spend({Coin(COIN_VALUE / 1000, 999)}, COIN_VALUE / 1000 - 12000));

    EXPECT_EQ(Select(), (std::vector<uint256>{b, a, c, e, d}));
    EXPECT_EQ(nFees, 1000 + 7000 + 9000 + 12000);
    EXPECT_EQ(tmpl.vFeePaid, (std::vector<int64_t>{-1, 0, 1000, 7000, 12000, 9000}));
    uint64_t nSize = 1000;
    for (size_t i = 1; i < tmpl.block.vtx.size(); ++i) {
        nSize += tmpl.block.vtx[i].GetSerializeSize();
        EXPECT_EQ(tmpl.vSigOpCount[i], 0);
    }
    EXPECT_EQ(nBlockSize, nSize);
}

TEST_F(TemplateSelection, ZeroPriorityAreaStartsInFeeRateOrder)
{
    options.nBlockPrioritySize = 0;
    const uint256 rich = AddToPool(Spend({Coin(20 * COIN_VALUE, 1)}, 20 * COIN_VALUE - 20000));
    const uint256 payer = AddToPool(Spend({Coin(COIN_VALUE, 999)}, COIN_VALUE - 30000));
    EXPECT_EQ(Select(), (std::vector<uint256>{payer, rich}));
}

// A child waits until its pool parent is in; the child of a parent that was
// skipped never enters; a transaction with an unknown input is left out.
TEST_F(TemplateSelection, ChildrenWaitForTheirPoolParents)
{
    const CTransaction parentTx = Spend({Coin(10 * COIN_VALUE, 1)}, 10 * COIN_VALUE - 10000);
    const uint256 p = AddToPool(parentTx);
    const uint256 k = AddToPool(Spend({COutPoint(p, 0)}, 10 * COIN_VALUE - 40000));

    // Too many signature operations in its outputs: skipped, and so its child.
    CScript manySigOps;
    for (unsigned int i = 0; i < MAX_TEMPLATE_SIGOPS; ++i)
        manySigOps << OP_CHECKSIG;
    const CTransaction heavy = Spend({Coin(10 * COIN_VALUE, 1)}, 10 * COIN_VALUE - 10000, 1, manySigOps);
    const uint256 h = AddToPool(heavy);
    AddToPool(Spend({COutPoint(h, 0)}, 10 * COIN_VALUE - 50000));

    AddToPool(Spend({COutPoint(uint256(0xDEAD), 0)}, 1000)); // input nowhere

    EXPECT_EQ(Select(), (std::vector<uint256>{p, k}));
    EXPECT_EQ(tmpl.vFeePaid[2], 30000);
    EXPECT_NE(LogText().find("ERROR: mempool transaction missing input " + uint256(0xDEAD).ToHex()),
              std::string::npos);
}

// The size limit and the minimum fee rate of the fee-rate phase, which
// "-blockminsize" waives for the first bytes.
TEST_F(TemplateSelection, SizeAndMinimumFeeLimits)
{
    const CTransaction big = Spend({Coin(20 * COIN_VALUE, 1)}, 20 * COIN_VALUE - 200000, 40, TrueScript());
    const CTransaction cheap = Spend({Coin(COIN_VALUE, 999)}, COIN_VALUE - 1); // far below nMinFeePerKB
    const uint256 bigId = AddToPool(big);
    const uint256 cheapId = AddToPool(cheap);
    const uint32_t nBig = big.GetSerializeSize();
    const uint32_t nCheap = cheap.GetSerializeSize();

    struct Case {
        uint32_t nMaxSize;
        uint32_t nMinSize;
        std::vector<uint256> expected;
    };
    const Case cases[] = {
        {199000, 0, {bigId}},
        {1000 + nBig, 0, {}},                                        // size + tx reaching the limit
        {1000 + nBig + 1, 0, {bigId}},
        {199000, 1000 + nBig + nCheap, {bigId}},                     // min size reached exactly
        {199000, 1000 + nBig + nCheap + 1, {bigId, cheapId}},
    };
    for (const Case& test : cases) {
        options.nBlockMaxSize = test.nMaxSize;
        options.nBlockPrioritySize = 0;
        options.nBlockMinSize = test.nMinSize;
        EXPECT_EQ(Select(), test.expected) << test.nMaxSize << " " << test.nMinSize;
    }
}

// A free transaction of high priority is taken in the priority phase.
TEST_F(TemplateSelection, FreeHighPriorityTransactionIsTaken)
{
    const uint256 free = AddToPool(Spend({Coin(20 * COIN_VALUE, 1)}, 20 * COIN_VALUE));
    EXPECT_EQ(Select(), (std::vector<uint256>{free}));
    EXPECT_EQ(nFees, 0);
}

// Spends of earlier candidates are seen by later ones: two pool transactions
// spending one coin (which the pool itself never holds) give one.
TEST_F(TemplateSelection, LaterCandidatesSeeEarlierSpends)
{
    const COutPoint coin = Coin(10 * COIN_VALUE, 1);
    AddToPool(Spend({coin}, 10 * COIN_VALUE - 1000));
    AddToPool(Spend({coin}, 10 * COIN_VALUE - 2000));
    EXPECT_EQ(Select().size(), 1u);
}

class TemplateOptions : public TestDataDir
{
};

TEST_F(TemplateOptions, ClampedToTheBlockSizeLimit)
{
    struct Case {
        std::vector<std::string> args;
        uint32_t nMax, nPriority, nMin;
    };
    const Case cases[] = {
        {{}, 199000, 17000, 0},
        {{"-blockmaxsize=0"}, 1000, 1000, 0},
        {{"-blockmaxsize=500"}, 1000, 1000, 0},
        {{"-blockmaxsize=250000"}, 199000, 17000, 0},
        {{"-blockmaxsize=-1"}, 199000, 17000, 0},
        {{"-blockmaxsize=50000", "-blockprioritysize=60000", "-blockminsize=70000"}, 50000, 50000, 50000},
        {{"-blockprioritysize=0", "-blockminsize=3000"}, 199000, 0, 3000},
    };
    for (const Case& test : cases) {
        UseOptions(test.args);
        const CTemplateOptions options = ReadTemplateOptions();
        EXPECT_EQ(options.nBlockMaxSize, test.nMax);
        EXPECT_EQ(options.nBlockPrioritySize, test.nPriority);
        EXPECT_EQ(options.nBlockMinSize, test.nMin);
    }
}

TEST(Miner, ExtraNonceCountsPerParent)
{
    CBlock block;
    block.vtx.resize(1);
    block.vtx[0].vin.resize(1);
    block.hashPrevBlock = uint256(0x1234567);
    uint32_t n = 0;
    IncrementExtraNonce(block, n);
    EXPECT_EQ(n, 1u);
    auto bytes = [&block] {
        const CScript& script = block.vtx[0].vin[0].scriptSig;
        return std::vector<unsigned char>(script.begin(), script.end());
    };
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0x01, 0x01}));
    EXPECT_EQ(block.hashMerkleRoot, block.vtx[0].GetHash());
    IncrementExtraNonce(block, n);
    EXPECT_EQ(n, 2u);
    for (int i = 0; i < 200; ++i)
        IncrementExtraNonce(block, n);
    EXPECT_EQ(n, 202u);
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0x02, 0xCA, 0x00})); // 202 needs a sign byte
    block.hashPrevBlock = uint256(0x7654321);
    IncrementExtraNonce(block, n);
    EXPECT_EQ(n, 1u);
}

namespace {

// A template of one coinbase paying key at height nHeight, on an unknown
// parent (so the ancestor bytes are 0xFF), with target nBits.
CBlockTemplate KeyTemplate(const CKey& key, uint32_t nHeight, uint32_t nBits)
{
    CBlockTemplate tmpl;
    CBlock& block = tmpl.block;
    CTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    coinbase.vin[0].scriptSig << std::vector<unsigned char>{0x01};
    CScript payee;
    payee.PayTo(key.GetPubKey().ComputeKeyId());
    coinbase.vout.emplace_back(GetBlockReward(static_cast<int>(nHeight) - 1, 0), payee);
    block.vtx.push_back(coinbase);
    block.hashPrevBlock = uint256(0xC0FFEE + nHeight);
    block.hashMerkleRoot = block.ComputeMerkleTree();
    block.nTime = GENESIS_BLOCK_TIME + 1000;
    block.nBits = nBits;
    block.nHeight = nHeight;
    tmpl.vFeePaid = {0};
    tmpl.vSigOpCount = {0};
    return tmpl;
}

CKey NewKey()
{
    CKey key;
    key.GenerateNew();
    return key;
}

// Every hash meets about half of these targets.
constexpr uint32_t EASY_BITS = 0x207fffff;
// No hash meets this one.
constexpr uint32_t UNREACHABLE_BITS = 0x03000001;

// Lets the easy targets pass the header check.
class EasyPowLimit : public testing::Test
{
protected:
    void SetUp() override
    {
        saved = bnPowLimit;
        SetPowLimitForTesting((CBigNum(1) << 256) - CBigNum(1));
    }
    void TearDown() override { SetPowLimitForTesting(saved); }

    CBigNum saved;
};

// The found block is exactly what a verifier sees: its signature recovers
// the key, its whole-block hash and its proof-of-work hash check.
void ExpectValidFind(const CMinerWork& work, const CKey& key)
{
    const CBlock& block = work.GetBlock();
    EXPECT_EQ(block.RecoverMinerKey(), key.GetPubKey());
    EXPECT_TRUE(block.CheckWholeBlockHash());
    EXPECT_LE(block.GetPoWHash(), work.GetTarget());
    EXPECT_TRUE(CheckSignature(block));
}

} // namespace

class MinerWork : public EasyPowLimit
{
};

TEST_F(MinerWork, FindsValidBlocksInEveryLocalBand)
{
    const CKey key = NewKey();
    for (uint32_t nHeight : {1u, 150000u, 250000u, 350000u, 450000u}) {
        const CBlockTemplate tmpl = KeyTemplate(key, nHeight, EASY_BITS);
        CMinerWork work(tmpl, key);
        ASSERT_TRUE(work.IsUsable());
        const CMinerBatch batch = work.ScanBatch();
        ASSERT_TRUE(batch.fFound) << nHeight;
        EXPECT_EQ(batch.nHashes, work.GetNonce());
        ExpectValidFind(work, key);
    }
}

// The last band needs main-chain blocks that an empty chain lacks.
TEST_F(MinerWork, UndefinedHashMakesTemplateUnusable)
{
    const CKey key = NewKey();
    CMinerWork work(KeyTemplate(key, 600000, EASY_BITS), key);
    EXPECT_FALSE(work.IsUsable());
}

// A batch ends at the next multiple of 256; the block then carries a
// signature and whole-block hash for its current nonce group.
TEST_F(MinerWork, BatchesEndAtMultiplesOf256WithFreshSignatures)
{
    const CKey key = NewKey();
    CMinerWork work(KeyTemplate(key, 1, UNREACHABLE_BITS), key);
    CMinerBatch batch = work.ScanBatch();
    EXPECT_FALSE(batch.fFound);
    EXPECT_EQ(batch.nHashes, 256u);
    EXPECT_EQ(work.GetNonce(), 256u);

    work.SetNonceForTesting(0xFFFEFF00);
    batch = work.ScanBatch();
    EXPECT_EQ(work.GetNonce(), 0xFFFF0000u);
    EXPECT_GT(work.GetNonce(), MAX_TEMPLATE_NONCE);

    // The group of the last nonce tried was signed and hashed in full.
    CBlock last = work.GetBlock();
    last.nNonce = 0xFFFEFFFF;
    EXPECT_EQ(last.RecoverMinerKey(), key.GetPubKey());
    EXPECT_TRUE(last.CheckWholeBlockHash());
}

// After a find the nonce is stepped past, and a time change in the middle of
// a nonce group re-signs at once: the next find in the same group is valid.
TEST_F(MinerWork, StepsPastFindsAndResignsAfterTimeChange)
{
    const CKey key = NewKey();
    CMinerWork work(KeyTemplate(key, 1, EASY_BITS), key);
    ASSERT_TRUE(work.ScanBatch().fFound);
    const uint32_t nFirst = work.GetNonce();
    ASSERT_TRUE(work.ScanBatch().fFound);
    EXPECT_EQ(work.GetNonce(), nFirst); // without stepping: the same find
    work.StepPastNonce();

    // A parent whose median time lies ahead moves the block time.
    CBlockIndex future;
    future.nTime = CurrentTime() + 100000;
    const int64_t nOldTime = work.GetBlock().nTime;
    work.UpdateTime(&future);
    EXPECT_EQ(work.GetBlock().nTime, future.nTime + 1);
    EXPECT_NE(work.GetBlock().nTime, nOldTime);

    ASSERT_TRUE(work.ScanBatch().fFound);
    EXPECT_GT(work.GetNonce(), nFirst);
    EXPECT_LT(work.GetNonce(), NONCES_PER_SIGNATURE); // about 2^-60 to fail
    ExpectValidFind(work, key);
}

class HashMeter : public TestDataDir
{
};

TEST_F(HashMeter, ReportsTheRateOfCountedNonces)
{
    nHashMeterStart = 0;
    dMinerHashRate = 0;
    UpdateHashMeter(12345); // first batch: starts the meter, not counted
    EXPECT_GT(nHashMeterStart.load(), 0);
    EXPECT_EQ(nHashMeterCount.load(), 0);
    UpdateHashMeter(1000);
    EXPECT_EQ(nHashMeterCount.load(), 1000);
    EXPECT_EQ(dMinerHashRate.load(), 0.0); // within the first 4 seconds

    nHashMeterStart = CurrentTimeMillis() - 5000;
    UpdateHashMeter(19000); // 20000 nonces in about 5 seconds
    EXPECT_NEAR(dMinerHashRate.load(), 4000.0, 100.0);
    EXPECT_EQ(nHashMeterCount.load(), 0);
    EXPECT_GE(nHashMeterStart.load(), CurrentTimeMillis() - 1000);
    EXPECT_NE(LogText().find("hashmeter "), std::string::npos);
}

class MiningKeyOption : public TestDataDir
{
};

// The key is decoded once and wiped from the option store, in whichever
// spelling the command line gave it; a bad value leaves a log line, every
// value a warning about command lines.
TEST_F(MiningKeyOption, DecodedOnceThenWiped)
{
    const CKey key = NewKey();
    const std::string text = CSarvexSecret(key).ToString();
    for (const std::string& name : {std::string("-miningprivkey"), std::string("--miningprivkey")}) {
        UseOptions({name + "=" + text});
        const CKey decoded = ReadMiningKeyOption();
        ASSERT_TRUE(decoded.IsValid()) << name;
        EXPECT_EQ(decoded.GetPubKey(), key.GetPubKey()) << name;
        for (const auto& [option, value] : mapOptions)
            EXPECT_EQ(value.find(text), std::string::npos) << name << " left in " << option;
        for (const auto& [option, values] : mapMultiOptions) {
            for (const std::string& value : values)
                EXPECT_EQ(value.find(text), std::string::npos) << name << " left in " << option;
        }
        EXPECT_NE(LogText().find("can be read by other local users"), std::string::npos) << name;
        EXPECT_FALSE(ReadMiningKeyOption().IsValid()) << name << ": nothing left to read";
    }
}

TEST_F(MiningKeyOption, RefusedValuesAreLogged)
{
    const CKey key = NewKey();
    fTestNetwork = true;
    const std::string otherNetwork = CSarvexSecret(key).ToString();
    fTestNetwork = false;
    for (const std::string& value : {otherNetwork, std::string("notbase58!"), std::string("1111111111")}) {
        UseOptions({"-miningprivkey=" + value});
        EXPECT_FALSE(ReadMiningKeyOption().IsValid()) << value;
        EXPECT_NE(LogText().find("-miningprivkey is not a valid private key"), std::string::npos) << value;
        EXPECT_EQ(GetOption("-miningprivkey", "absent"), "");
    }
}

class MinerThreads : public TestDataDir
{
};

// On the main network without peers the threads wait; stopping joins them,
// restarting replaces them, and "-genproclimit" sets their number.
TEST_F(MinerThreads, StopJoinsAndRestartReplaces)
{
    ASSERT_FALSE(fTestNetwork);
    auto waitForCount = [](size_t n) {
        for (int i = 0; i < 500 && MinerThreadCount() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return MinerThreadCount();
    };
    UseOptions({"-genproclimit=2"});
    StartMinerThreads(true, nullptr);
    EXPECT_EQ(waitForCount(2), 2u);
    StartMinerThreads(true, nullptr);
    EXPECT_EQ(waitForCount(2), 2u);
    StartMinerThreads(false, nullptr);
    EXPECT_EQ(MinerThreadCount(), 0u); // joined, not left to finish

    UseOptions({"-genproclimit=0"});
    StartMinerThreads(true, nullptr);
    EXPECT_EQ(MinerThreadCount(), 0u);

    UseOptions({"-genproclimit=-1"});
    StartMinerThreads(true, nullptr);
    EXPECT_EQ(waitForCount(boost::thread::hardware_concurrency()), boost::thread::hardware_concurrency());
    StartMinerThreads(false, nullptr);
    EXPECT_EQ(MinerThreadCount(), 0u);
}

namespace {

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

// Mines alone, without waiting for peers.
class MinerOnTestNetwork : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        fTestNetwork = true;
    }
    void TearDown() override
    {
        StartMinerThreads(false, nullptr);
        fTestNetwork = false;
        TestDataDir::TearDown();
    }

    // True once nStarted miner threads have started and none is running.
    bool WaitForThreadsToEnd(size_t nStarted)
    {
        for (int i = 0; i < 500; ++i) {
            if (CountOf(LogText(), "TovalineMiner started") >= nStarted && MinerThreadCount() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

} // namespace

// Without a key to mine to the thread ends, and a reserved key whose secret
// the wallet does not hand out goes back to the pool.
TEST_F(MinerOnTestNetwork, ThreadEndsWithoutUsableKey)
{
    UseOptions({"-genproclimit=1"});
    CTestWallet empty(0);
    StartMinerThreads(true, &empty);
    EXPECT_TRUE(WaitForThreadsToEnd(1));

    CTestWallet locked(1, true);
    StartMinerThreads(true, &locked);
    EXPECT_TRUE(WaitForThreadsToEnd(2));
    std::lock_guard<std::mutex> lock(locked.csPool);
    EXPECT_EQ(locked.vPool.size(), 1u);
    EXPECT_EQ(locked.nReturned, 1);
    EXPECT_TRUE(locked.vKept.empty());
}

namespace {

// A node's chain state with one (idle) peer, so the miner does not wait on
// the main network.
class MinerOnTestChain : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        SCOPED_LOCK(cs_vNodes);
        vNodes.push_back(&peer);
    }
    void TearDown() override
    {
        StartMinerThreads(false, nullptr);
        {
            SCOPED_LOCK(cs_vNodes);
            vNodes.clear();
        }
        TestDataDir::TearDown();
    }

    static int BestHeight()
    {
        SCOPED_LOCK(cs_main);
        return nBestHeight;
    }

    // The main-chain blocks above the genesis block, read back from disk.
    static std::vector<CBlock> MainChainBlocks()
    {
        SCOPED_LOCK(cs_main);
        std::vector<CBlock> vBlocks(nBestHeight);
        for (int h = 1; h <= nBestHeight; ++h)
            EXPECT_TRUE(vBlocks[h - 1].ReadFromDisk(GetBlockIndexAtHeight(h)));
        return vBlocks;
    }

    CNode peer{-1, CAddress()};
};

} // namespace

// With an empty pool the template is the coinbase alone, paying exactly the
// reward, on the tip with the next target.
TEST_F(MinerOnTestChain, EmptyPoolTemplate)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(3));
    const CKeyID keyId = NewKey().GetPubKey().ComputeKeyId();
    const std::unique_ptr<CBlockTemplate> tmpl = CreateBlockForKeyHash(keyId);
    ASSERT_TRUE(tmpl);
    const CBlock& block = tmpl->block;
    ASSERT_EQ(block.vtx.size(), 1u);
    EXPECT_EQ(nLastTemplateTx.load(), 0u);
    EXPECT_EQ(nLastTemplateSize.load(), 1000u);
    SCOPED_LOCK(cs_main);
    EXPECT_EQ(block.vtx[0].vout[0].nValue, GetBlockReward(nBestHeight, 0));
    EXPECT_EQ(block.hashPrevBlock, hashBestChain);
    EXPECT_EQ(block.nHeight, static_cast<uint32_t>(nBestHeight + 1));
    EXPECT_EQ(block.nBits, ComputeNextTarget(pindexTip->pprev, pindexTip->nHeight));
    EXPECT_EQ(block.hashMerkleRoot, block.vtx[0].GetHash());
    EXPECT_EQ(tmpl->vFeePaid, (std::vector<int64_t>{0}));
    EXPECT_EQ(tmpl->vSigOpCount, (std::vector<int64_t>{1})); // the payee's OP_CHECKSIG
}

// A pool transaction enters the template with its fee, which the coinbase
// collects, and the template connects.
TEST_F(MinerOnTestChain, TemplateTakesPoolTransactionsAndPaysTheirFees)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(RunningSanitized() ? 102 : 110));
    const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 2, 50000);
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(spend, state, true, false, nullptr));
    }
    const std::unique_ptr<CBlockTemplate> tmpl = CreateBlockForKeyHash(NewKey().GetPubKey().ComputeKeyId());
    ASSERT_TRUE(tmpl);
    ASSERT_EQ(tmpl->block.vtx.size(), 2u);
    EXPECT_EQ(tmpl->block.vtx[1], spend);
    EXPECT_EQ(tmpl->vFeePaid, (std::vector<int64_t>{-50000, 50000}));
    EXPECT_EQ(nLastTemplateTx.load(), 1u);
    EXPECT_EQ(nLastTemplateSize.load(), 1000u + spend.GetSerializeSize());
    SCOPED_LOCK(cs_main);
    EXPECT_EQ(tmpl->block.vtx[0].vout[0].nValue, GetBlockReward(nBestHeight, 50000));
}

// Miner threads mine to wallet keys, keep each key that paid an accepted
// block, and a second, fresh chain state accepts every block they made.
TEST_F(MinerOnTestChain, MinedBlocksAreAcceptedByAnIndependentChainState)
{
    const int nTarget = RunningSanitized() ? 3 : 8;
    CTestWallet wallet(50);
    std::vector<CBlock> vBlocks;
    uint256 hashTip;
    {
        CTestNode node(dir / "miner", {"-genproclimit=2"});
        StartMinerThreads(true, &wallet);
        for (int i = 0; i < 6000 && BestHeight() < nTarget; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StartMinerThreads(false, nullptr);
        EXPECT_EQ(MinerThreadCount(), 0u) << "threads that take cs_main are joined too";
        ASSERT_GE(BestHeight(), nTarget);
        vBlocks = MainChainBlocks();
        SCOPED_LOCK(cs_main);
        hashTip = hashBestChain;
    }
    std::set<CKeyID> setKept;
    {
        std::lock_guard<std::mutex> lock(wallet.csPool);
        for (const CPubKey& pubkey : wallet.vKept)
            setKept.insert(pubkey.ComputeKeyId());
    }
    for (const CBlock& block : vBlocks) {
        TxDestination dest;
        ASSERT_TRUE(GetScriptDestination(block.vtx[0].vout[0].scriptPubKey, dest));
        EXPECT_TRUE(setKept.count(std::get<CKeyID>(dest)));
        SCOPED_LOCK(wallet.cs_wallet);
        EXPECT_EQ(wallet.mapRelayRequests.count(block.GetHash()), 1u);
    }

    CTestNode fresh(dir / "verifier");
    for (CBlock& block : vBlocks)
        ASSERT_TRUE(CChainBuilder::Process(block));
    SCOPED_LOCK(cs_main);
    EXPECT_EQ(hashBestChain, hashTip);
}

// Running miner threads feed the hash meter, which turns their count into a rate.
TEST_F(MinerOnTestChain, HashMeterGivesTheRateOfTheThreads)
{
    CTestNode node(dir / "node", {"-genproclimit=2"});
    SetPowLimitForTesting(CBigNum(1)); // no nonce meets it; the node restores the limit
    CTestWallet wallet(5);
    nHashMeterStart = 0;
    nHashMeterCount = 0;
    dMinerHashRate = 0;
    StartMinerThreads(true, &wallet);
    for (int i = 0; i < 3000 && nHashMeterCount.load() < 2000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    StartMinerThreads(false, nullptr);
    ASSERT_GE(nHashMeterCount.load(), 2000);
    EXPECT_EQ(BestHeight(), 0);

    // As if the meter's interval were over.
    nHashMeterStart = CurrentTimeMillis() - 5000;
    UpdateHashMeter(0);
    EXPECT_GT(dMinerHashRate.load(), 0.0);
}

// A find that block processing refuses (here: timed too far ahead of a clock
// set back between the template and the submission) is logged once and
// stepped past; the template stays in use.
TEST_F(MinerOnTestChain, RefusedFindIsSteppedPast)
{
    CTestNode node(dir / "node", {"-genproclimit=1"});
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(11));
    CTestWallet wallet(5);
    // Called inside SubmitMinedBlock, with cs_main held: from now on every
    // block time (at least the median past time + 1) is over 2 hours ahead.
    wallet.onKeep = [] { SetTimeOverride(pindexTip->MedianPastTime() - 3 * 3600); };
    StartMinerThreads(true, &wallet);
    const std::string refused = "TovalineMiner : ProcessBlock, block not accepted";
    for (int i = 0; i < 1000 && CountOf(LogText(), refused) < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    StartMinerThreads(false, nullptr);
    EXPECT_EQ(BestHeight(), 11);

    const std::string text = LogText();
    const std::string log = text.substr(text.find("TovalineMiner started")); // after the genesis block's
    ASSERT_GE(CountOf(log, refused), 5u);
    std::vector<unsigned long> vNonces;
    for (size_t pos = log.find("CBlock("); pos != std::string::npos; pos = log.find("CBlock(", pos + 1))
        vNonces.push_back(std::stoul(log.substr(log.find("nNonce=", pos) + 7)));
    ASSERT_GE(vNonces.size(), 5u);
    for (size_t i = 1; i < vNonces.size(); ++i)
        EXPECT_GT(vNonces[i], vNonces[i - 1]);
}
