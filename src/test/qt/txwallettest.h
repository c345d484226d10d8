// A wallet without a file on a real test chain, for the tests of the
// transaction records, the transaction table and the details page: blocks
// reach the wallet through the registry, and records can be put in by hand.
#ifndef TOVALINE_TEST_QT_TXWALLETTEST_H
#define TOVALINE_TEST_QT_TXWALLETTEST_H

#include "base58.h"
#include "chain.h"
#include "timedata.h"
#include "wallet.h"
#include "walletregistry.h"

#include "test/chainbuilder.h"
#include "test/testutil.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class TxWalletChain : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        node = std::make_unique<CTestNode>(dir / "node");
        wallet = std::make_unique<CWallet>();
        {
            SCOPED_LOCK(wallet->cs_wallet);
            EXPECT_TRUE(wallet->AddKeyPair(minerKey, minerKey.GetPubKey()));
        }
        AttachWallet(wallet.get());
    }

    void TearDown() override
    {
        SetTimeOverride(0);
        DetachWallet(wallet.get());
        wallet.reset();
        node.reset();
        TestDataDir::TearDown();
    }

    static CScript PayTo(const TxDestination& dest)
    {
        CScript script;
        script.PayTo(dest);
        return script;
    }

    CKeyID NewKey()
    {
        SCOPED_LOCK(wallet->cs_wallet);
        return wallet->GenerateNewKey().ComputeKeyId();
    }

    void SetLabel(const TxDestination& dest, const std::string& strLabel)
    {
        SCOPED_LOCK(wallet->cs_wallet);
        (void)wallet->SetAddressLabel(dest, strLabel);
    }

    // Mines n blocks on the tip whose coinbases pay the wallet; the last one.
    CBlock MineToWallet(int n = 1)
    {
        builder.UseMinerKey(minerKey);
        std::vector<CBlock> vBlocks;
        EXPECT_TRUE(builder.Extend(n, &vBlocks));
        builder.UseMinerKey(foreignMinerKey);
        return vBlocks.back();
    }

    // A record spending vPrevouts and paying vout, put into the wallet by
    // hand with the receive time and notes given.
    const CWalletTx& AddTx(const std::vector<COutPoint>& vPrevouts, const std::vector<CTxOut>& vout,
                           const std::map<std::string, std::string>& mapNotes = {},
                           int64_t nReceivedTime = 1600000000, uint32_t nLockTime = 0, uint32_t nSequence = 0xFFFFFFFF)
    {
        CTransaction tx;
        for (const COutPoint& prevout : vPrevouts)
            tx.vin.emplace_back(prevout, CScript(), nSequence);
        tx.vout = vout;
        tx.nLockTime = nLockTime;
        SCOPED_LOCK(wallet->cs_wallet);
        CWalletTx& wtx = wallet->mapWallet[tx.GetHash()];
        wtx = CWalletTx(tx);
        wtx.AttachToWallet(wallet.get());
        wtx.mapNotes = mapNotes;
        wtx.nReceivedTime = nReceivedTime;
        return wtx;
    }

    const CWalletTx& WalletTx(const uint256& txid)
    {
        SCOPED_LOCK(wallet->cs_wallet);
        return wallet->mapWallet.at(txid);
    }

    const CKey minerKey = [] {
        CKey key;
        key.GenerateNew();
        return key;
    }();
    const CKeyID foreign{uint160(12345)};
    CChainBuilder builder;
    const CKey foreignMinerKey = builder.MinerKey();
    std::unique_ptr<CTestNode> node;
    std::unique_ptr<CWallet> wallet;
};

#endif
