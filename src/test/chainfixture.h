// Test fixtures of the chain code: a recording wallet registered with the
// registry, a handler for modal messages, and the disk reserve and shutdown
// flag restored after each test.
#ifndef TOVALINE_TEST_CHAINFIXTURE_H
#define TOVALINE_TEST_CHAINFIXTURE_H

#include "blockstore.h"
#include "test/chainbuilder.h"
#include "test/testutil.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "walletregistry.h"

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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
// GCC 12 reports a false maybe-uninitialized inside signals2's slot groups
// when it is built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    void SetUp() override
    {
        TestDataDir::SetUp();
        messages = uiSignals.ShowMessage.connect([this](const std::string& message, const std::string&, unsigned int) {
            vMessages.push_back(message);
            return false;
        });
        AttachWallet(&wallet);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
