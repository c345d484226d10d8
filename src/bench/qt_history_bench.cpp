// The history's filter proxy re-filtering a table of records for a search
// text, next to its reference: a plain QSortFilterProxyModel with a
// fixed-string filter on the address over the same table.
#include "qt/transactionfilterproxy.h"
#include "qt/transactiontablemodel.h"

#include "bench/benchutil.h"
#include "key.h"
#include "wallet.h"

#include <QSortFilterProxyModel>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Key generation dominates the set-up: the keys are made once per run.
const std::vector<CKey>& Keys(size_t nKeys)
{
    static std::vector<CKey> vKeys;
    while (vKeys.size() < nKeys) {
        CKey key;
        key.GenerateNew();
        vKeys.push_back(key);
    }
    return vKeys;
}

// A wallet of nTx records, each received with an address of its own, and
// the transaction table over it.
class CHistoryFixture
{
public:
    explicit CHistoryFixture(int nTx)
    {
        const std::vector<CKey>& vKeys = Keys(static_cast<size_t>(nTx));
        SCOPED_LOCK(wallet.cs_wallet);
        for (int i = 0; i < nTx; ++i) {
            const CPubKey pubkey = vKeys[i].GetPubKey();
            (void)wallet.AddKeyPair(vKeys[i], pubkey);
            CScript script;
            script.PayTo(pubkey.ComputeKeyId());
            CTransaction tx;
            tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(i) + 1), 0));
            tx.vout = {CTxOut(1000 + (static_cast<int64_t>(i) * 7919) % 100000000, script)};
            CWalletTx wtx(tx);
            wtx.nReceivedTime = 1700000000 + static_cast<int64_t>(i) * 600;
            wtx.AttachToWallet(&wallet);
            wallet.mapWallet.emplace(wtx.GetHash(), wtx);
        }
        table = std::make_unique<TransactionTableModel>(&wallet, nullptr);
    }

    BenchDataDir dir;
    CWallet wallet;
    std::unique_ptr<TransactionTableModel> table;
};

// Alternates two search texts, so every step tests every row again.
void RunSearches(benchmark::State& state, const QAbstractItemModel& proxy,
                 const std::function<void(const QString&)>& setText)
{
    const QString texts[] = {QStringLiteral("k7"), QStringLiteral("Mx")};
    size_t nStep = 0;
    for (auto _ : state) {
        setText(texts[nStep++ % 2]);
        benchmark::DoNotOptimize(proxy.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FilterProxy(benchmark::State& state)
{
    CHistoryFixture fixture(static_cast<int>(state.range(0)));
    TransactionFilterProxy proxy;
    proxy.setSourceModel(fixture.table.get());
    proxy.setDynamicSortFilter(true);
    RunSearches(state, proxy, [&](const QString& text) { proxy.setSearchText(text); });
}

// The reference: Qt's own fixed-string filter on the address text.
void BM_QSortFilterFixedString(benchmark::State& state)
{
    CHistoryFixture fixture(static_cast<int>(state.range(0)));
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(fixture.table.get());
    proxy.setDynamicSortFilter(true);
    proxy.setFilterRole(TransactionTableModel::AddressTextRole);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    RunSearches(state, proxy, [&](const QString& text) { proxy.setFilterFixedString(text); });
}

} // namespace

BENCHMARK(BM_FilterProxy)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QSortFilterFixedString)->Arg(10000)->Unit(benchmark::kMillisecond);
