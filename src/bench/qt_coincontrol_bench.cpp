// Coin control on a real wallet file, each beside what it wraps:
//   BM_SelectionSummary/N    the summary of N chosen outputs, labels written
//   BM_OutputsFor/N          WalletModel::outputsFor of the same N outputs
//   BM_CoinControlRebuild/N  the dialog's list of N outputs in tree mode
//   BM_QTreeWidgetFill/N     the same rows and texts put into a plain QTreeWidget
#include "test/chainbuilder.h"

#include "qt/coincontroldialog.h"
#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"

#include "bench/benchwallet.h"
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

constexpr int OUTPUTS_PER_ADDRESS = 5;

// A wallet file holding nCoins confirmed coins, five to an address (each in
// the address book, one in three labelled), and a wallet model over it.
class CCoinFixture : public CBenchWallet
{
public:
    explicit CCoinFixture(int nCoins) : CBenchWallet(12)
    {
        QStandardPaths::setTestModeEnabled(true);
        CScript script;
        vOutpoints = AddCoins(RandomCoinValues(static_cast<size_t>(nCoins)), [&](size_t i) {
            if (i % OUTPUTS_PER_ADDRESS == 0) {
                const CKeyID keyId = wallet->GenerateNewKey().ComputeKeyId();
                script = CScript();
                script.PayTo(keyId);
                // Receiving addresses have book entries; one in three a label.
                const bool fLabelled = i % (3 * OUTPUTS_PER_ADDRESS) == 0;
                BenchRequire(wallet->SetAddressLabel(keyId, fLabelled ? "label " + std::to_string(i) : ""));
            }
            return script;
        });
        Attach();
        options = std::make_unique<OptionsModel>();
        model = std::make_unique<WalletModel>(wallet.get(), options.get());
    }

    ~CCoinFixture()
    {
        CoinControlDialog::sharedSelection->Reset();
        CoinControlDialog::recipientAmounts.clear();
        model.reset();
        options.reset();
    }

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
    BenchRequire(CoinControlDialog::sharedSelection->setChosen.size() == fixture.vOutpoints.size());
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
    BenchRequire(tree->topLevelItemCount() == state.range(0) / OUTPUTS_PER_ADDRESS);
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
    BenchRequire(tree.topLevelItemCount() == state.range(0) / OUTPUTS_PER_ADDRESS);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QTreeWidgetFill)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
