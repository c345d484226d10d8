// Coin control on a real wallet file, each beside what it wraps:
//   BM_SelectionSummary/N    the summary of N chosen outputs, labels written
//   BM_OutputsFor/N          WalletModel::outputsFor of the same N outputs
//   BM_CoinControlRebuild/N  the dialog's list of N outputs in tree mode
//   BM_QTreeWidgetFill/N     the same rows and texts put into a plain QTreeWidget
#include "test/chainbuilder.h"

#include "qt/coincontroldialog.h"
#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"

#include "bench/benchutil.h"
#include "chain.h"
#include "coincontrol.h"
#include "db.h"
#include "txdb.h"
#include "wallet.h"
#include "walletregistry.h"

#include <QStandardPaths>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int OUTPUTS_PER_RECORD = 100;
constexpr int OUTPUTS_PER_ADDRESS = 5;

void Require(bool fOk)
{
    if (!fOk)
        std::abort();
}

// A wallet file holding nCoins confirmed coins, five to an address (each
// in the address book, one in three labelled), in records of 100 outputs, and a wallet model over it.
class CCoinFixture
{
public:
    explicit CCoinFixture(int nCoins) : node(dir.path / "node")
    {
        QStandardPaths::setTestModeEnabled(true);
        CChainBuilder builder;
        Require(builder.Extend(12));
        wallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun = false;
        Require(wallet->LoadWalletFile(fFirstRun) == LOAD_OK);
        {
            SCOPED_LOCK(cs_main);
            SCOPED_LOCK(wallet->cs_wallet);
            if (wallet->setKeyPool.empty())
                Require(wallet->NewKeyPool());
            const std::vector<int64_t> vValues = RandomCoinValues(static_cast<size_t>(nCoins));
            const CBlockIndex* pindexFunds = pindexTip->pprev;
            CScript script;
            for (size_t nFirst = 0; nFirst < vValues.size(); nFirst += OUTPUTS_PER_RECORD) {
                CTransaction tx;
                tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(nFirst) + 1), 0));
                for (size_t i = nFirst; i < vValues.size() && i < nFirst + OUTPUTS_PER_RECORD; ++i) {
                    if (i % OUTPUTS_PER_ADDRESS == 0) {
                        const CKeyID keyId = wallet->GenerateNewKey().ComputeKeyId();
                        script = CScript();
                        script.PayTo(keyId);
                        // Receiving addresses have book entries; one in three a label.
                        const bool fLabelled = i % (3 * OUTPUTS_PER_ADDRESS) == 0;
                        Require(wallet->SetAddressLabel(keyId, fLabelled ? "label " + std::to_string(i) : ""));
                    }
                    tx.vout.emplace_back(vValues[i], script);
                }
                Require(pCoinsCache->SetCoins(tx.GetHash(), CCoins(tx, pindexFunds->nHeight)));
                CWalletTx wtx(tx);
                wtx.AttachToWallet(wallet.get());
                wtx.hashContainingBlock = pindexFunds->GetBlockHash();
                wtx.nTxIndex = 1;
                wtx.fBranchChecked = true;
                Require(wallet->AddToWallet(wtx));
                for (uint32_t n = 0; n < tx.vout.size(); ++n)
                    vOutpoints.emplace_back(tx.GetHash(), n);
            }
        }
        AttachWallet(wallet.get());
        pwalletMain = wallet.get();
        options = std::make_unique<OptionsModel>();
        model = std::make_unique<WalletModel>(wallet.get(), options.get());
    }

    ~CCoinFixture()
    {
        CoinControlDialog::sharedSelection->Reset();
        CoinControlDialog::recipientAmounts.clear();
        model.reset();
        options.reset();
        pwalletMain = nullptr;
        DetachWallet(wallet.get());
        wallet.reset();
        dbEnvMain.Flush(true);
        dbEnvMain.EnvShutdown();
        dbEnvMain.mapFileUseCount.clear();
        dbEnvMain.mapOpenDbs.clear();
    }

    BenchDataDir dir;
    CTestNode node;
    std::unique_ptr<CWallet> wallet;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;
    std::vector<COutPoint> vOutpoints;
};

void BM_SelectionSummary(benchmark::State& state)
{
    CCoinFixture fixture(static_cast<int>(state.range(0)));
    CoinControlDialog dialog;
    for (const COutPoint& outpoint : fixture.vOutpoints)
        CoinControlDialog::sharedSelection->Choose(outpoint);
    CoinControlDialog::recipientAmounts = {COIN, 2 * COIN};
    for (auto _ : state)
        CoinControlDialog::refreshSelectionSummary(fixture.model.get(), &dialog);
    Require(CoinControlDialog::sharedSelection->setChosen.size() == fixture.vOutpoints.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectionSummary)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_OutputsFor(benchmark::State& state)
{
    CCoinFixture fixture(static_cast<int>(state.range(0)));
    std::vector<COutPoint> vChosen = fixture.vOutpoints;
    std::sort(vChosen.begin(), vChosen.end());
    for (auto _ : state) {
        std::vector<CSpendableOutput> vOutputs;
        fixture.model->outputsFor(vChosen, vOutputs);
        benchmark::DoNotOptimize(vOutputs.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OutputsFor)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CoinControlRebuild(benchmark::State& state)
{
    CCoinFixture fixture(static_cast<int>(state.range(0)));
    CoinControlDialog dialog; // tree mode
    for (auto _ : state)
        dialog.attachWalletModel(fixture.model.get());
    QTreeWidget* tree = dialog.findChild<QTreeWidget*>("treeWidget");
    Require(tree->topLevelItemCount() == state.range(0) / OUTPUTS_PER_ADDRESS);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CoinControlRebuild)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The rows of a built coin-control list: texts of every column, flags and
// check state, address rows with their output rows.
struct CRowCopy {
    QStringList texts;
    Qt::ItemFlags flags;
    Qt::CheckState check;
    std::vector<CRowCopy> children;
};

CRowCopy CopyRow(const QTreeWidgetItem* item)
{
    CRowCopy row;
    for (int column = 0; column < item->columnCount(); ++column)
        row.texts << item->text(column);
    row.flags = item->flags();
    row.check = item->checkState(0);
    for (int i = 0; i < item->childCount(); ++i)
        row.children.push_back(CopyRow(item->child(i)));
    return row;
}

QTreeWidgetItem* MakeRow(const CRowCopy& copy)
{
    auto* item = new QTreeWidgetItem(copy.texts);
    item->setFlags(copy.flags);
    item->setCheckState(0, copy.check);
    QList<QTreeWidgetItem*> children;
    for (const CRowCopy& child : copy.children)
        children.append(MakeRow(child));
    item->addChildren(children);
    return item;
}

void BM_QTreeWidgetFill(benchmark::State& state)
{
    CCoinFixture fixture(static_cast<int>(state.range(0)));
    std::vector<CRowCopy> vRows;
    {
        CoinControlDialog dialog;
        dialog.attachWalletModel(fixture.model.get());
        QTreeWidget* built = dialog.findChild<QTreeWidget*>("treeWidget");
        for (int i = 0; i < built->topLevelItemCount(); ++i)
            vRows.push_back(CopyRow(built->topLevelItem(i)));
    }
    QTreeWidget tree;
    tree.setColumnCount(11);
    for (auto _ : state) {
        tree.clear();
        QList<QTreeWidgetItem*> items;
        for (const CRowCopy& row : vRows)
            items.append(MakeRow(row));
        tree.addTopLevelItems(items);
    }
    Require(tree.topLevelItemCount() == state.range(0) / OUTPUTS_PER_ADDRESS);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QTreeWidgetFill)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
