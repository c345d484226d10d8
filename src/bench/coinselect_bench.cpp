// Coin selection over many confirmed coins of random value, half the balance
// as target, against a plain sort of the same values (its n log n growth is
// the yardstick).
#include "bench/benchutil.h"
#include "wallet.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace {

void BM_SelectCoins(benchmark::State& state)
{
    const std::vector<int64_t> vValues = RandomCoinValues(static_cast<size_t>(state.range(0)));
    std::deque<CWalletTx> records(vValues.size());
    std::vector<CSelectableCoin> vCoins;
    int64_t nBalance = 0;
    for (size_t i = 0; i < vValues.size(); ++i) {
        vCoins.push_back({vValues[i], &records[i], 0, 6, false});
        nBalance += vValues[i];
    }
    CWallet wallet;
    SCOPED_LOCK(wallet.cs_wallet);
    for (auto _ : state) {
        CoinSet set;
        int64_t nValue = 0;
        benchmark::DoNotOptimize(SelectCoinsFromList(nBalance / 2, 1, 6, vCoins, set, nValue));
    }
}
BENCHMARK(BM_SelectCoins)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SortCoinValues(benchmark::State& state)
{
    const std::vector<int64_t> vValues = RandomCoinValues(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<int64_t> vSorted = vValues;
        std::sort(vSorted.begin(), vSorted.end(), std::greater<int64_t>());
        benchmark::DoNotOptimize(vSorted.data());
    }
}
BENCHMARK(BM_SortCoinValues)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
