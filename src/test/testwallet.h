// A wallet for tests of the miner and the mining commands: a key pool in a
// plain key store, a lock that hides the secrets, and counts of what
// happened to reservations.
#ifndef TOVALINE_TEST_TESTWALLET_H
#define TOVALINE_TEST_TESTWALLET_H

#include "key.h"
#include "keystore.h"
#include "walletinterface.h"

#include "test/testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A fresh random key.
inline CKey NewTestKey()
{
    CKey key;
    key.GenerateNew();
    return key;
}

// A wallet as the miner sees it: a key pool in a plain key store, a lock
// that hides the secrets, and counts of what happened to reservations.
class CTestWallet : public CWalletInterface
{
public:
    class CTestReserveKey : public CReserveKey
    {
    public:
        explicit CTestReserveKey(CTestWallet& walletIn) : wallet(walletIn) {}
        ~CTestReserveKey() override { ReturnReserved(); }

        bool GetReservedKey(CPubKey& pubkey) override
        {
            std::lock_guard<std::mutex> lock(wallet.csPool);
            if (!fReserved) {
                if (wallet.vPool.empty())
                    return false;
                reserved = wallet.vPool.back();
                wallet.vPool.pop_back();
                fReserved = true;
            }
            pubkey = reserved;
            return true;
        }
        void KeepReserved() override
        {
            std::lock_guard<std::mutex> lock(wallet.csPool);
            if (fReserved) {
                wallet.vKept.push_back(reserved);
                if (wallet.onKeep)
                    wallet.onKeep();
            }
            fReserved = false;
        }
        void ReturnReserved() override
        {
            std::lock_guard<std::mutex> lock(wallet.csPool);
            if (fReserved) {
                wallet.vPool.push_back(reserved);
                ++wallet.nReturned;
            }
            fReserved = false;
        }

    private:
        CTestWallet& wallet;
        CPubKey reserved;
        bool fReserved = false;
    };

    // A wallet whose store hides its secrets, as a locked encrypted one does.
    class CLockedStore : public CBasicKeyStore
    {
    public:
        bool LookupKey(const CKeyID&, CKey&) const override { return false; }
    };

    explicit CTestWallet(size_t nKeys, bool fLockedIn = false) : fLocked(fLockedIn)
    {
        for (size_t i = 0; i < nKeys; ++i) {
            const CKey key = NewTestKey();
            EXPECT_TRUE(store.AddKey(key));
            vPool.push_back(key.GetPubKey());
        }
    }

    bool AddIfRelevant(const uint256&, const CTransaction&, const CBlock*, bool, bool) override { return false; }
    void StoreBestBlockLocator(const CBlockLocator&) override {}
    void NotifyTxUpdated(const uint256&) override {}
    void ResendWalletTransactions() override {}
    bool FindWalletTx(const uint256&, CWalletTx&) const override { return false; }
    void LogBlockCredit(const CBlock&) override {}

    std::unique_ptr<CReserveKey> NewReserveKey() override { return std::make_unique<CTestReserveKey>(*this); }
    CKeyStore* GetKeyStore() override { return fLocked ? static_cast<CKeyStore*>(&locked) : &store; }

    std::mutex csPool;
    std::vector<CPubKey> vPool;  // guarded by csPool
    std::vector<CPubKey> vKept;  // guarded by csPool
    int nReturned = 0;           // guarded by csPool
    std::function<void()> onKeep; // run when a key is kept, just before the block is processed

private:
    const bool fLocked;
    CBasicKeyStore store;
    CLockedStore locked;
};

#endif
