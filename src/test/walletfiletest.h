// Test fixture: the node's wallet in a real "wallet.dat" of a test data
// directory, loaded with a key pool of KEYPOOL keys as pwalletMain; at
// tear-down the wallet's threads stop, the file closes and a shutdown the
// test asked for is forgotten.
#ifndef TOVALINE_TEST_WALLETFILETEST_H
#define TOVALINE_TEST_WALLETFILETEST_H

#include "rpcwallet.h"
#include "ui_interface.h"
#include "wallet.h"

#include "test/walletfixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

template <int KEYPOOL>
class WalletFileTest : public WalletDirTest
{
protected:
    void SetUp() override
    {
        WalletDirTest::SetUp();
        UseOptions({"-keypool=" + std::to_string(KEYPOOL)});
        pwallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun = false;
        ASSERT_EQ(pwallet->LoadWalletFile(fFirstRun), LOAD_OK);
        pwalletMain = pwallet.get();
    }
    void TearDown() override
    {
        StopWalletThreads();
        pwalletMain = nullptr;
        pwallet.reset();
        fShutdownRequested = false;
        WalletDirTest::TearDown();
    }

    std::unique_ptr<CWallet> pwallet;
};

#endif
