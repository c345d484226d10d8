// A wallet in a real "wallet.dat" with a key pool, one own address
// labelled "own" and one payee labelled "payee", its wallet model and
// address table: the fixture of the address book's, the editor's and the
// signing dialog's tests.
#ifndef TOVALINE_TEST_QT_ADDRESSBOOKWALLET_H
#define TOVALINE_TEST_QT_ADDRESSBOOKWALLET_H

#include "qt/addresstablemodel.h"
#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"

#include "test/walletfixture.h"

#include "base58.h"
#include "key.h"
#include "wallet.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

// A valid address of a key the wallet does not hold.
inline QString ForeignAddress()
{
    CKey key;
    key.GenerateNew();
    return QString::fromStdString(CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString());
}

class AddressBookWalletTest : public WalletDirTest
{
protected:
    void SetUp() override
    {
        WalletDirTest::SetUp();
        wallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun = false;
        ASSERT_EQ(wallet->LoadWalletFile(fFirstRun), LOAD_OK);
        {
            SCOPED_LOCK(wallet->cs_wallet);
            if (wallet->setKeyPool.empty()) {
                ASSERT_TRUE(wallet->NewKeyPool());
            }
        }
        strOwn = AddOwn("own");
        strPayee = AddPayee("payee");
        model = std::make_unique<WalletModel>(wallet.get(), &options);
        table = model->addressTable();
    }
    void TearDown() override
    {
        model.reset();
        wallet.reset();
        WalletDirTest::TearDown();
    }

    // A new key of the wallet in the address book under `label`.
    QString AddOwn(const std::string& label)
    {
        SCOPED_LOCK(wallet->cs_wallet);
        const CPubKey own = wallet->GenerateNewKey();
        EXPECT_TRUE(wallet->SetAddressLabel(own.ComputeKeyId(), label));
        return QString::fromStdString(CSarvexAddress(own.ComputeKeyId()).ToString());
    }
    QString AddPayee(const std::string& label)
    {
        const QString address = ForeignAddress();
        SCOPED_LOCK(wallet->cs_wallet);
        EXPECT_TRUE(wallet->SetAddressLabel(CSarvexAddress(address.toStdString()).GetDestination(), label));
        return address;
    }
    // The wallet's label of the address; "<none>" when it is not in the book.
    QString BookLabel(const QString& address) const
    {
        SCOPED_LOCK(wallet->cs_wallet);
        const auto it = wallet->mapAddressBook.find(CSarvexAddress(address.toStdString()).GetDestination());
        return it == wallet->mapAddressBook.end() ? QString("<none>") : QString::fromStdString(it->second);
    }

    OptionsModel options;
    std::unique_ptr<CWallet> wallet;
    std::unique_ptr<WalletModel> model;
    AddressTableModel* table = nullptr;
    QString strOwn;
    QString strPayee;
};

#endif
