// Test fixture of the wallet's RPC commands: a test chain with mature
// coinbases and the node's wallet in a real "wallet.dat", with helpers that
// pay it chosen amounts to new, optionally labelled keys.
#ifndef TOVALINE_TEST_WALLETRPCFIXTURE_H
#define TOVALINE_TEST_WALLETRPCFIXTURE_H

#include "base58.h"
#include "interpreter.h"
#include "json.h"
#include "key.h"
#include "keystore.h"
#include "merkletx.h"
#include "script.h"
#include "sign.h"
#include "sync.h"
#include "wallet.h"

#include "test/chainfixture.h"
#include "test/rpctestutil.h"
#include "test/walletfixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The text as a JSON string literal.
inline std::string Quoted(const std::string& text) { return WriteJSON(JSONValue(text)); }

inline CScript PayToKey(const CPubKey& pubkey)
{
    CScript script;
    script.PayTo(pubkey.ComputeKeyId());
    return script;
}

// A test chain with mature coinbases and the node's wallet in "wallet.dat",
// with helpers that pay it chosen amounts to new, optionally labelled keys.
class WalletRPCTest : public ChainStateTest
{
protected:
    void SetUp() override
    {
        ChainStateTest::SetUp();
        node = std::make_unique<CTestNode>(dir);
        ASSERT_TRUE(builder.Extend(COINBASE_MATURITY_DEPTH + 20));
        ASSERT_TRUE(minerStore.AddKey(builder.MinerKey()));
        pwallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun = false;
        ASSERT_EQ(pwallet->LoadWalletFile(fFirstRun), LOAD_OK);
        {
            SCOPED_LOCK(pwallet->cs_wallet);
            if (pwallet->setKeyPool.empty()) {
                ASSERT_TRUE(pwallet->NewKeyPool());
            }
        }
        AttachWallet(pwallet.get());
        pwalletMain = pwallet.get();
        nSavedMinCoinValue = nMinCoinValue;
    }

    void TearDown() override
    {
        nMinCoinValue = nSavedMinCoinValue;
        pwalletMain = nullptr;
        DetachWallet(pwallet.get());
        pwallet.reset();
        fShutdownRequested = false;
        ShutDownWalletEnvironment();
        node.reset();
        ChainStateTest::TearDown();
    }

    // A signed transaction from the next unused mature coinbases paying vout;
    // the rest goes to the miner. A lock time other than 0 comes with open
    // input sequences, so the transaction is not final before it.
    CTransaction FundingTxTo(const std::vector<CTxOut>& vout, uint32_t nLockTime = 0)
    {
        int64_t nTotal = 0;
        for (const CTxOut& txout : vout)
            nTotal += txout.nValue;
        CTransaction tx;
        std::vector<CTransaction> vSpent;
        int64_t nRest = 0;
        while (nRest < nTotal) {
            vSpent.push_back(builder.CoinbaseAt(nNextCoinbase++));
            tx.vin.emplace_back(COutPoint(vSpent.back().GetHash(), 0), CScript(), nLockTime != 0 ? 0 : SEQUENCE_FINAL);
            nRest += vSpent.back().vout[0].nValue;
        }
        tx.vout = vout;
        tx.nLockTime = nLockTime;
        if (nRest > nTotal)
            tx.vout.emplace_back(nRest - nTotal, PayToKey(builder.MinerKey().GetPubKey()));
        for (size_t i = 0; i < vSpent.size(); ++i)
            EXPECT_TRUE(SignSignature(minerStore, vSpent[i], tx, static_cast<unsigned int>(i), HASHTYPE_ALL));
        return tx;
    }

    // FundingTxTo paying each (value, label) to a new key of the wallet; an
    // empty label leaves the key without an address-book entry.
    CTransaction FundingTx(const std::vector<std::pair<int64_t, std::string>>& vPayments)
    {
        std::vector<CTxOut> vout;
        for (const auto& [nValue, strLabel] : vPayments) {
            SCOPED_LOCK(pwallet->cs_wallet);
            const CPubKey pubkey = pwallet->GenerateNewKey();
            if (!strLabel.empty()) {
                EXPECT_TRUE(pwallet->SetAddressLabel(pubkey.ComputeKeyId(), strLabel));
            }
            vout.emplace_back(nValue, PayToKey(pubkey));
        }
        return FundingTxTo(vout);
    }

    // FundingTx mined on the tip, then buried n blocks deeper.
    CTransaction Fund(const std::vector<std::pair<int64_t, std::string>>& vPayments, int nMoreBlocks = 0)
    {
        const CTransaction tx = FundingTx(vPayments);
        MineAndProcess(Tip(), {tx});
        EXPECT_TRUE(builder.Extend(nMoreBlocks));
        return tx;
    }

    // A fresh address that is not the wallet's.
    static std::string ForeignAddress()
    {
        CKey key;
        key.GenerateNew();
        return CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString();
    }

    std::string NewAddress(const std::string& strLabel)
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        const CKeyID keyid = pwallet->GenerateNewKey().ComputeKeyId();
        EXPECT_TRUE(pwallet->SetAddressLabel(keyid, strLabel));
        return CSarvexAddress(keyid).ToString();
    }

    static double Balance(const std::string& strParams) { return CallRPC("getbalance", Params(strParams)).getReal(); }

    const CWalletTx& WalletTx(const JSONValue& txid)
    {
        uint256 hash;
        hash.FromHex(txid.getStr());
        return pwallet->mapWallet.at(hash);
    }

    std::unique_ptr<CTestNode> node;
    std::unique_ptr<CWallet> pwallet;
    CBasicKeyStore minerStore;
    int nNextCoinbase = 1;
    int64_t nSavedMinCoinValue = 0;
};

#endif
