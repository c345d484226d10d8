/*
 * Measures how long AcceptToMemoryPool takes for unrelated transactions and for chains of them,
 * with a bare CheckInputs run as the reference. PoolBench points the global coins cache at a view
 * inside its builder and empties the pool maps. Transactions are built before timing starts, then
 * the signature cache is cleared so that their signatures are not found there. Each transaction is
 * submitted once, which is why the iteration counts are fixed.
 */
#include "txmempool.h"

#include "chain.h"
#include "checkqueue.h"
#include "interpreter.h"
#include "sigcache.h"
#include "test/txbuilder.h"
#include "txdb.h"

#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int64_t RELAY_FEE = 100000;
constexpr int INDEPENDENT = 2000;
// 20 chains of 100 give 2000 transactions, as many as in the independent case.
constexpr int CHAINS = 20;
constexpr int CHAIN_LENGTH = 100;

// Funded coins in the tip cache and an empty pool over them.
class PoolBench
{
public:
    PoolBench()
    {
        nBestHeight = builder.tip.nHeight;
        // Borrowed, not owned: the view lives in builder, so the destructor resets the pointer
        // before builder is destroyed.
        pCoinsCache = &builder.view;
        SCOPED_LOCK(mempool.cs);
        mempool.mapTransactions.clear();
        mempool.mapSpentBy.clear();
    }
    ~PoolBench() { pCoinsCache = nullptr; }

    // Each transaction spends a coin funded for it alone, so none depends on another.
    std::vector<CTransaction> Independent(int count)
    {
        std::vector<CTransaction> vTx;
        for (int i = 0; i < count; i++)
            vTx.push_back(builder.Spend({builder.Fund(COIN)}, 1, RELAY_FEE));
        return vTx;
    }

    CTxBuilder builder;
};

// Signing verified (and cached) every signature; start without them.
void AcceptEach(benchmark::State& state, const std::vector<CTransaction>& vTx, size_t nPerIteration)
{
    sigCache.Clear();
    size_t nNext = 0;
    for (auto _ : state) {
        // nNext runs on across iterations without a bounds check, so the registered iterations
        // times nPerIteration must not exceed vTx.size(): 2000 x 1 and 20 x 100 use it up exactly.
        for (size_t i = 0; i < nPerIteration; i++) {
            CValidationState validation;
            if (!AcceptToMemoryPool(vTx[nNext++], validation, true, true, nullptr))
                state.SkipWithError("refused");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(nNext));
}

void BM_AcceptToMemoryPool_Independent(benchmark::State& state)
{
    PoolBench bench;
    AcceptEach(state, bench.Independent(INDEPENDENT), 1);
}
BENCHMARK(BM_AcceptToMemoryPool_Independent)->Name("BM_AcceptToMemoryPool/independent")->Iterations(INDEPENDENT)->Unit(benchmark::kMicrosecond);

void BM_AcceptToMemoryPool_Chain100(benchmark::State& state)
{
    PoolBench bench;
    std::vector<CTransaction> vTx;
    for (int c = 0; c < CHAINS; c++) {
        const std::vector<CTransaction> vChain = bench.builder.Chain(bench.builder.Fund(COIN), CHAIN_LENGTH, RELAY_FEE);
        vTx.insert(vTx.end(), vChain.begin(), vChain.end());
    }
    // One iteration takes a whole chain, so the reported time is for 100 acceptances, while the
    // item rate stays per transaction.
    AcceptEach(state, vTx, CHAIN_LENGTH);
}
BENCHMARK(BM_AcceptToMemoryPool_Chain100)->Name("BM_AcceptToMemoryPool/chain100")->Iterations(CHAINS)->Unit(benchmark::kMicrosecond);

// Reference: the bare input check of the same kind of transactions, on a
// scratch view over the same coins.
void BM_MempoolBareCheckInputs(benchmark::State& state)
{
    PoolBench bench;
    const std::vector<CTransaction> vTx = bench.Independent(INDEPENDENT);
    sigCache.Clear();
    size_t nNext = 0;
    for (auto _ : state) {
        // A new view per transaction, built on the clock, so its cost counts in the reference.
        CCoinsViewCache view(&bench.builder.view);
        CValidationState validation;
        if (!CheckInputs(vTx[nNext++], validation, view, true, SCRIPT_P2SH | SCRIPT_STRICT_ENCODING, nullptr))
            state.SkipWithError("refused");
    }
    state.SetItemsProcessed(static_cast<int64_t>(nNext));
}
BENCHMARK(BM_MempoolBareCheckInputs)->Name("BM_AcceptToMemoryPool/bare_check_inputs")->Iterations(INDEPENDENT)->Unit(benchmark::kMicrosecond);

} // namespace
