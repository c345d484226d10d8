// The desktop wallet's models on a real wallet file, each beside the core or
// container work it wraps:
//   BM_SendPayment             WalletModel::sendPayment of one payment
//   BM_CreateCommitTransaction the same payment through the wallet calls only
//   BM_AddressTableUpdate/N    one CT_NEW and one CT_DELETED on an N-row table
//   BM_SortedQStringInsert/N   the same insert and erase on a sorted QVector
//   BM_CoinsByAddress/N        coin control's listing of N coins by origin
//   BM_ListSpendableOutputs/N  the wallet's listing of the same coins
// Payments are taken back out of the pool and the wallet (untimed), so every
// iteration pays from the same coins.
#include "test/chainbuilder.h"

#include "qt/addresstablemodel.h"
#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"

#include "base58.h"
#include "bench/benchwallet.h"
#include "chain.h"
#include "db.h"
#include "txdb.h"
#include "txmempool.h"
#include "wallet.h"
#include "walletregistry.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QVector>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

std::string NewForeignAddress()
{
    CKey key;
    key.GenerateNew();
    return CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString();
}

// A wallet file holding nCoins confirmed coins of one key, and a wallet
// model over it.
class CModelFixture : public CBenchWallet
{
public:
    explicit CModelFixture(int nCoins) : CBenchWallet(2)
    {
        QStandardPaths::setTestModeEnabled(true);
        CScript script;
        {
            SCOPED_LOCK(wallet->cs_wallet);
            script.PayTo(wallet->GenerateNewKey().ComputeKeyId());
        }
        AddCoins(RandomCoinValues(static_cast<size_t>(nCoins)), [&](size_t) { return script; });
        payee = QString::fromStdString(NewForeignAddress());
        Attach();
        options = std::make_unique<OptionsModel>();
        model = std::make_unique<WalletModel>(wallet.get(), options.get());
    }

    ~CModelFixture()
    {
        model.reset();
        options.reset();
    }

    // Takes the payment back (CBenchWallet::TakeBack) and lets the model's
    // queued notifications run.
    void TakeBack(const uint256& txid)
    {
        CBenchWallet::TakeBack(txid);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;
    QString payee;
};

constexpr int64_t PAYMENT = 25 * COIN;
constexpr int SEND_COINS = 1000;

void BM_SendPayment(benchmark::State& state)
{
    CModelFixture fixture(SEND_COINS);
    const QList<PaymentRecipient> recipients{{fixture.payee, "payee", PAYMENT}};
    for (auto _ : state) {
        const SendResult result = fixture.model->sendPayment(recipients, nullptr);
        state.PauseTiming();
        BenchRequire(result.code == SendOk);
        uint256 txid;
        txid.FromHex(result.txIdHex.toStdString());
        fixture.TakeBack(txid);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SendPayment)->Unit(benchmark::kMillisecond);

void BM_CreateCommitTransaction(benchmark::State& state)
{
    CModelFixture fixture(SEND_COINS);
    CScript script;
    script.PayTo(CSarvexAddress(fixture.payee.toStdString()).GetDestination());
    const std::vector<std::pair<CScript, int64_t>> vecSend{{script, PAYMENT}};
    for (auto _ : state) {
        uint256 txid;
        {
            SCOPED_LOCK(cs_main);
            SCOPED_LOCK(fixture.wallet->cs_wallet);
            CWalletReserveKey reservekey(fixture.wallet.get());
            CWalletTx wtx;
            int64_t nFee = 0;
            std::string strFailReason;
            BenchRequire(fixture.wallet->CreateTransaction(vecSend, wtx, reservekey, nFee, strFailReason, nullptr));
            BenchRequire(fixture.wallet->CommitTransaction(wtx, reservekey));
            txid = wtx.GetHash();
        }
        state.PauseTiming();
        fixture.TakeBack(txid);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateCommitTransaction)->Unit(benchmark::kMillisecond);

// The i-th of the book's payees, the same in every run; the one that comes
// and goes is not among them.
TxDestination BookDestination(int64_t i) { return CKeyID(uint160(static_cast<uint64_t>(i) * 7919 + 1)); }
const QString UPDATED_ADDRESS = QString::fromStdString(AddressText(CKeyID(uint160(123456789))));

// N address-book entries of payees.
std::unique_ptr<CModelFixture> FixtureWithBook(int nEntries)
{
    auto fixture = std::make_unique<CModelFixture>(0);
    {
        SCOPED_LOCK(fixture->wallet->cs_wallet);
        for (int i = 0; i < nEntries; ++i)
            fixture->wallet->mapAddressBook[BookDestination(i)] = "label";
    }
    fixture->model = std::make_unique<WalletModel>(fixture->wallet.get(), fixture->options.get());
    return fixture;
}

void BM_AddressTableUpdate(benchmark::State& state)
{
    const auto fixture = FixtureWithBook(static_cast<int>(state.range(0)));
    AddressTableModel* table = fixture->model->addressTable();
    BenchRequire(table->rowCount() == state.range(0));
    for (auto _ : state) {
        table->updateEntry(UPDATED_ADDRESS, "new", false, CT_NEW);
        table->updateEntry(UPDATED_ADDRESS, "", false, CT_DELETED);
    }
    BenchRequire(table->rowCount() == state.range(0));
}
BENCHMARK(BM_AddressTableUpdate)->Arg(10000);

void BM_SortedQStringInsert(benchmark::State& state)
{
    QVector<QString> addresses;
    for (int64_t i = 0; i < state.range(0); ++i)
        addresses.push_back(QString::fromStdString(AddressText(BookDestination(i))));
    std::sort(addresses.begin(), addresses.end());
    for (auto _ : state) {
        const auto at = std::lower_bound(addresses.begin(), addresses.end(), UPDATED_ADDRESS);
        addresses.insert(static_cast<int>(at - addresses.begin()), UPDATED_ADDRESS);
        const auto found = std::lower_bound(addresses.begin(), addresses.end(), UPDATED_ADDRESS);
        addresses.erase(found);
    }
    BenchRequire(addresses.size() == state.range(0));
}
BENCHMARK(BM_SortedQStringInsert)->Arg(10000);

void BM_CoinsByAddress(benchmark::State& state)
{
    CModelFixture fixture(static_cast<int>(state.range(0)));
    size_t nCoins = 0;
    for (auto _ : state) {
        std::map<QString, std::vector<CSpendableOutput>> mapCoins;
        fixture.model->coinsByAddress(mapCoins);
        nCoins = mapCoins.begin()->second.size();
    }
    BenchRequire(nCoins == static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_CoinsByAddress)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ListSpendableOutputs(benchmark::State& state)
{
    CModelFixture fixture(static_cast<int>(state.range(0)));
    size_t nCoins = 0;
    for (auto _ : state) {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(fixture.wallet->cs_wallet);
        std::vector<CSpendableOutput> vCoins;
        fixture.wallet->ListSpendableOutputs(vCoins, true, nullptr);
        nCoins = vCoins.size();
    }
    BenchRequire(nCoins == static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_ListSpendableOutputs)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
