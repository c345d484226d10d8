// The transaction table: filling it, splicing a transaction's rows in and
// out, and a screenful of rows right after a new block, each next to its
// reference (the wallet's own amounts, a plain sorted vector, the status
// refresh alone).
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"

#include "bench/benchutil.h"
#include "chain.h"
#include "ui_interface.h"
#include "wallet.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

void EnsureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char arg0[] = "tovaline-bench";
        static char* argv[] = {arg0, nullptr};
        static QCoreApplication app(argc, argv);
    }
}

// A wallet of nTx records, each paying one output to the wallet and one
// elsewhere from a foreign input, and a three-record transaction kept out
// of the wallet's map until a benchmark adds it.
class CTableFixture
{
public:
    explicit CTableFixture(int nTx)
    {
        EnsureApplication();
        CKey key;
        key.GenerateNew();
        (void)wallet.AddKeyPair(key, key.GetPubKey());
        scriptOurs.PayTo(key.GetPubKey().ComputeKeyId());
        scriptTheirs.PayTo(CKeyID(uint160(777)));
        SCOPED_LOCK(wallet.cs_wallet);
        for (int i = 0; i < nTx; ++i) {
            CTransaction tx;
            tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(i) + 1), 0));
            tx.vout = {CTxOut(5000 + i, scriptOurs), CTxOut(100000000, scriptTheirs)};
            CWalletTx wtx(tx);
            wtx.nReceivedTime = 1700000000 + i;
            wtx.AttachToWallet(&wallet);
            wallet.mapWallet.emplace(wtx.GetHash(), wtx);
        }
        CTransaction three;
        three.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(nTx) + 100), 0));
        three.vout = {CTxOut(1, scriptOurs), CTxOut(2, scriptOurs), CTxOut(3, scriptOurs)};
        threeTx = CWalletTx(three);
        threeTx.AttachToWallet(&wallet);
    }

    BenchDataDir dir;
    CWallet wallet;
    CScript scriptOurs, scriptTheirs;
    CWalletTx threeTx;
};

void BM_TxTableRefresh(benchmark::State& state)
{
    CTableFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fixture.wallet.ClearCachedAmounts();
        state.ResumeTiming();
        TransactionTableModel table(&fixture.wallet, nullptr);
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The reference: the credit, debit and change of every record, cold.
void BM_WalletTxAmounts(benchmark::State& state)
{
    CTableFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fixture.wallet.ClearCachedAmounts();
        state.ResumeTiming();
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(fixture.wallet.cs_wallet);
        int64_t nSum = 0;
        for (const auto& [txid, wtx] : fixture.wallet.mapWallet)
            nSum += wtx.CreditAmount() + wtx.DebitAmount() + wtx.ChangeAmount();
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TxTableInsert(benchmark::State& state)
{
    CTableFixture fixture(static_cast<int>(state.range(0)));
    TransactionTableModel table(&fixture.wallet, nullptr);
    const uint256 txid = fixture.threeTx.GetHash();
    const QString hex = QString::fromStdString(txid.ToHex());
    for (auto _ : state) {
        {
            SCOPED_LOCK(fixture.wallet.cs_wallet);
            fixture.wallet.mapWallet.emplace(txid, fixture.threeTx);
        }
        table.updateTransaction(hex, CT_NEW);
        {
            SCOPED_LOCK(fixture.wallet.cs_wallet);
            fixture.wallet.mapWallet.erase(txid);
        }
        table.updateTransaction(hex, CT_DELETED);
    }
    if (table.rowCount() != state.range(0))
        state.SkipWithError("rows left behind");
}

// The reference: the same three records spliced into and out of a sorted vector.
void BM_SortedVectorSplice(benchmark::State& state)
{
    CTableFixture fixture(static_cast<int>(state.range(0)));
    std::vector<TxRecord> vRecords;
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(fixture.wallet.cs_wallet);
        for (const auto& [txid, wtx] : fixture.wallet.mapWallet) {
            for (TxRecord& rec : TxRecord::fromWalletTx(fixture.wallet, wtx))
                vRecords.push_back(std::move(rec));
        }
    }
    const uint256 txid = fixture.threeTx.GetHash();
    auto byId = [](const TxRecord& rec, const uint256& id) { return rec.txHash < id; };
    for (auto _ : state) {
        std::vector<TxRecord> vNew;
        {
            SCOPED_LOCK(cs_main);
            SCOPED_LOCK(fixture.wallet.cs_wallet);
            vNew = TxRecord::fromWalletTx(fixture.wallet, fixture.threeTx);
        }
        const auto it = std::lower_bound(vRecords.begin(), vRecords.end(), txid, byId);
        const auto at = vRecords.insert(it, std::make_move_iterator(vNew.begin()), std::make_move_iterator(vNew.end()));
        vRecords.erase(at, at + 3);
    }
}

// Thirty rows of five columns, four roles each, right after a new block.
void BM_TxTableScreen(benchmark::State& state)
{
    CTableFixture fixture(1000);
    TransactionTableModel table(&fixture.wallet, nullptr);
    const int roles[] = {Qt::DisplayRole, Qt::DecorationRole, Qt::ForegroundRole, Qt::ToolTipRole};
    const int32_t nHeight = nBestHeight;
    for (auto _ : state) {
        state.PauseTiming();
        {
            SCOPED_LOCK(cs_main);
            nBestHeight = nBestHeight == nHeight ? nHeight + 1 : nHeight; // a new height, no new chain
        }
        table.updateConfirmations();
        state.ResumeTiming();
        for (int row = 0; row < 30; ++row) {
            for (int column = 0; column < 5; ++column) {
                for (int role : roles)
                    benchmark::DoNotOptimize(table.index(row + 100, column).data(role));
            }
        }
    }
    SCOPED_LOCK(cs_main);
    nBestHeight = nHeight;
}

// The reference: the status refresh of one record (times 30 for a screen).
void BM_TxRecordRefreshStatus(benchmark::State& state)
{
    CTableFixture fixture(1);
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(fixture.wallet.cs_wallet);
    const CWalletTx& wtx = fixture.wallet.mapWallet.begin()->second;
    TxRecord rec = TxRecord::fromWalletTx(fixture.wallet, wtx).at(0);
    for (auto _ : state) {
        rec.refreshStatus(wtx);
        benchmark::DoNotOptimize(rec.txStatus.state);
    }
}

} // namespace

BENCHMARK(BM_TxTableRefresh)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalletTxAmounts)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TxTableInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortedVectorSplice)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TxTableScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TxRecordRefreshStatus)->Unit(benchmark::kMicrosecond);
