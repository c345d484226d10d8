// Test support for the chain code: a node's chain state opened on a
// directory, and a miner that builds real, signed blocks on it under the
// lowered test proof-of-work limit, so chains of hundreds of blocks with
// transactions, forks and reorganisations take seconds.
//
//   CTestNode node(dir);                 // databases, index, genesis block
//   CChainBuilder builder;
//   ASSERT_TRUE(builder.Extend(130));    // mined, signed, processed
//   CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 2, 1000);
//   CBlock block = builder.Mine(pindexTip, {spend});
//
// Only one CTestNode may be open at a time: the chain state is global. The
// clock is fixed by CTestNode (SetTimeOverride) a year after the genesis
// block, so the node stays in its initial sync unless a test moves it.
#ifndef TOVALINE_TEST_CHAINBUILDER_H
#define TOVALINE_TEST_CHAINBUILDER_H

#include "block.h"
#include "blockstore.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "walletregistry.h"
#include "test/testutil.h"
#include "chain.h"
#include "key.h"
#include "keystore.h"
#include "transaction.h"
#include "uint256.h"
#include "validationstate.h"

#include <boost/filesystem/path.hpp>
#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CNode;

// Seconds between the blocks the builder mines.
constexpr int64_t TEST_BLOCK_SPACING = 60;

// Whether the tests run under the sanitizers (loops shrink there).
[[nodiscard]] bool RunningSanitized();

// The chain state of one data directory: options "-datadir=dir" plus
// extraOptions, the block tree, coin and address-index databases on disk,
// the tip cache, the loaded index and the genesis block.
class CTestNode
{
public:
    explicit CTestNode(const boost::filesystem::path& dir, const std::vector<std::string>& extraOptions = {});
    // Flushes the coin cache, closes the databases and forgets the index.
    ~CTestNode();
    CTestNode(const CTestNode&) = delete;
    CTestNode& operator=(const CTestNode&) = delete;

    // The canonical hash of the unspent set as the coin database holds it
    // after a flush of the cache.
    [[nodiscard]] static uint256 FlushedCoinSetHash();
};

class CChainBuilder
{
public:
    CChainBuilder();

    [[nodiscard]] const CKey& MinerKey() const { return minerKey; }

    // A block on pindexParent holding vtx after a coinbase that pays the
    // reward and the fees to the miner key, timed TEST_BLOCK_SPACING after
    // its parent, signed and mined. REQUIRES: cs_main is free or held;
    // pindexParent is in the index.
    [[nodiscard]] CBlock Mine(const CBlockIndex* pindexParent, const std::vector<CTransaction>& vtx = {});

    // Signs the block with the miner key and finds a nonce that meets its
    // nBits, with the whole-block hash filled in. Fields set before stay.
    void Seal(CBlock& block) const;

    // Mines n blocks on the tip and processes each; false at a refusal.
    // The blocks are appended to *pvBlocks when given.
    [[nodiscard]] bool Extend(int n, std::vector<CBlock>* pvBlocks = nullptr);

    // Output n of txFrom (which pays the miner key) split into nOutputs equal
    // outputs to the miner key, leaving nFee, and signed.
    [[nodiscard]] CTransaction Spend(const CTransaction& txFrom, uint32_t n, int nOutputs = 1, int64_t nFee = 0);

    // The coinbase of the main-chain block at nHeight (mined by this builder).
    [[nodiscard]] CTransaction CoinbaseAt(int nHeight) const;

    // ProcessBlock under cs_main, as sent by pfrom (null: local).
    static bool Process(CBlock& block, CNode* pfrom = nullptr, CValidationState* pstate = nullptr);

private:
    [[nodiscard]] int64_t FeesOf(const std::vector<CTransaction>& vtx) const;

    CKey minerKey;
    CBasicKeyStore keystore;
    std::map<uint256, CTransaction> mapKnownTx; // every transaction this builder made
    std::map<uint256, CTransaction> mapCoinbaseByBlock;
};

// Writes the blocks as block-file records ("blk" form) to path.
void WriteBlockFile(const boost::filesystem::path& path, const std::vector<CBlock>& vBlocks);

// The wallet as the chain sees it, recording what it is told.
class CRecordingWallet : public CWalletInterface
{
public:
    bool AddIfRelevant(const uint256& txid, const CTransaction&, const CBlock* pblock, bool, bool) override
    {
        vNotified.emplace_back(txid, pblock != nullptr ? pblock->GetHash() : uint256());
        return true;
    }
    void StoreBestBlockLocator(const CBlockLocator&) override { ++nLocators; }
    void NotifyTxUpdated(const uint256& txid) override { vUpdated.push_back(txid); }
    void ResendWalletTransactions() override {}
    bool FindWalletTx(const uint256&, CWalletTx&) const override { return false; }
    void LogBlockCredit(const CBlock&) override { WriteLog("\n"); }

    // Whether the wallet heard of txid as confirmed in the block hashBlock.
    [[nodiscard]] bool Heard(const uint256& txid, const uint256& hashBlock) const
    {
        return std::find(vNotified.begin(), vNotified.end(), std::make_pair(txid, hashBlock)) != vNotified.end();
    }

    std::vector<std::pair<uint256, uint256>> vNotified;
    std::vector<uint256> vUpdated;
    int nLocators = 0;
};

// A test with a recording wallet registered, a handler for modal messages and
// the disk reserve and shutdown flag restored afterwards.
class ChainStateTest : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        messages = uiSignals.ShowMessage.connect([this](const std::string& message, const std::string&, unsigned int) {
            vMessages.push_back(message);
            return false;
        });
        AttachWallet(&wallet);
    }

    void TearDown() override
    {
        DetachWallet(&wallet);
        messages.disconnect();
        fShutdownRequested = false;
        SetDiskSpaceReserveForTesting(MIN_DISK_SPACE);
        TestDataDir::TearDown();
    }

    static CBlockIndex* Entry(const CBlock& block)
    {
        SCOPED_LOCK(cs_main);
        const auto it = mapBlockIndex.find(block.GetHash());
        return it != mapBlockIndex.end() ? it->second : nullptr;
    }

    static CBlockIndex* Tip()
    {
        SCOPED_LOCK(cs_main);
        return pindexTip;
    }

    static bool InPool(const CTransaction& tx) { return mempool.exists(tx.GetHash()); }

    static bool HasUnspent(const CTransaction& tx, uint32_t n)
    {
        SCOPED_LOCK(cs_main);
        CCoins coins;
        return pCoinsCache->GetCoins(tx.GetHash(), coins) && coins.IsAvailable(n);
    }

    // Mines a block on pindexParent and processes it.
    CBlock MineAndProcess(const CBlockIndex* pindexParent, const std::vector<CTransaction>& vtx = {},
                          bool fExpectAccepted = true)
    {
        CBlock block = builder.Mine(pindexParent, vtx);
        EXPECT_EQ(CChainBuilder::Process(block), fExpectAccepted);
        return block;
    }

    // Mines n blocks on pindexParent, one on the other.
    std::vector<CBlock> MineBranch(const CBlockIndex* pindexParent, int n)
    {
        std::vector<CBlock> vBlocks;
        for (int i = 0; i < n; ++i) {
            vBlocks.push_back(MineAndProcess(pindexParent));
            pindexParent = Entry(vBlocks.back());
        }
        return vBlocks;
    }

    // Moves the clock next to the tip, so the node leaves its initial sync.
    static void LeaveInitialSync()
    {
        SCOPED_LOCK(cs_main);
        SetTimeOverride(pindexTip->nTime + 600);
    }

    CChainBuilder builder;
    CRecordingWallet wallet;
    boost::signals2::connection messages;
    std::vector<std::string> vMessages;
};


class ChainState : public ChainStateTest
{
};
class BlockImport : public ChainStateTest
{
};
class StartupChecks : public ChainStateTest
{
};
class MerkleBranchTx : public ChainStateTest
{
};

#endif
