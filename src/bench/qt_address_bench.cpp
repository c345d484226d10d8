// The message signing dialog, each beside the key operation it wraps
// (key_bench.cpp: BM_SignCompact, BM_RecoverCompact):
//   BM_SignMessageDialog    the sign tab's button: address, key, digest,
//                           signature, Base64, status
//   BM_VerifyMessageDialog  the verify tab's button on a good signature:
//                           address, Base64, digest, recovery, status
#include "qt/optionsmodel.h"
#include "qt/signverifymessagedialog.h"
#include "qt/walletmodel.h"

#include "base58.h"
#include "key.h"
#include "rpcwallet.h"
#include "strencodings.h"
#include "wallet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

const char* const kMessage = "I, the holder of this address, agree to the terms of the contract of 28 December.\n"
                             "Signed in Zurich.";

void Require(bool fOk)
{
    if (!fOk)
        std::abort();
}

// A wallet without a file holding one key, its model and a dialog on it.
struct SigningFixture {
    SigningFixture()
    {
        key.GenerateNew();
        {
            SCOPED_LOCK(wallet.cs_wallet);
            Require(wallet.AddKeyPair(key, key.GetPubKey()));
        }
        address = QString::fromStdString(CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString());
        dialog.attachWalletModel(&model);
        dialog.findChild<QLineEdit*>("addressIn_SM")->setText(address);
        dialog.findChild<QPlainTextEdit*>("messageIn_SM")->setPlainText(kMessage);
        hash = SignedMessageHash(kMessage);
    }

    OptionsModel options;
    CWallet wallet;
    WalletModel model{&wallet, &options};
    SignVerifyMessageDialog dialog;
    CKey key;
    QString address;
    uint256 hash;
};

void BM_SignMessageDialog(benchmark::State& state)
{
    SigningFixture fixture;
    QPushButton* sign = fixture.dialog.findChild<QPushButton*>("signMessageButton_SM");
    QLineEdit* out = fixture.dialog.findChild<QLineEdit*>("signatureOut_SM");
    for (auto _ : state) {
        sign->click();
        benchmark::DoNotOptimize(out->text().size());
    }
    Require(out->text().size() == 88);
}
BENCHMARK(BM_SignMessageDialog);

void BM_VerifyMessageDialog(benchmark::State& state)
{
    SigningFixture fixture;
    std::vector<unsigned char> vchSig;
    Require(fixture.key.SignCompact(fixture.hash, vchSig));
    SignVerifyMessageDialog& dialog = fixture.dialog;
    dialog.findChild<QLineEdit*>("addressIn_VM")->setText(fixture.address);
    dialog.findChild<QPlainTextEdit*>("messageIn_VM")->setPlainText(kMessage);
    dialog.findChild<QLineEdit*>("signatureIn_VM")->setText(QString::fromStdString(ToBase64(vchSig.data(), 65)));
    QPushButton* verify = dialog.findChild<QPushButton*>("verifyMessageButton_VM");
    QLabel* status = dialog.findChild<QLabel*>("statusLabel_VM");
    for (auto _ : state) {
        verify->click();
        benchmark::DoNotOptimize(status);
    }
    Require(status->text().contains(QStringLiteral("verified.")));
}
BENCHMARK(BM_VerifyMessageDialog);

} // namespace
