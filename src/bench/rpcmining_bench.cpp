// Mining command benchmarks: getwork against the miner's own preparation of
// the same template (CMinerWork), and a getwork fetch that rebuilds the work
// block over a pool of 1000 transactions.
//
// The chain comes from the tests' chain builder (compiled into main_bench).
#include "rpcmining.h"

#include "bench/benchutil.h"
#include "chain.h"
#include "main.h"
#include "merkletx.h"
#include "miner.h"
#include "test/chainbuilder.h"
#include "txmempool.h"
#include "validationstate.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// A chain of mature blocks on a fresh data directory, mined by the builder's
// key, which is also the mining key.
class CMiningBench
{
public:
    explicit CMiningBench(int nBlocks) : node(dir.path / "node")
    {
        if (!builder.Extend(nBlocks))
            std::abort();
    }

    // Fills the pool with nTx transactions: a split coinbase and spends of
    // its outputs.
    void FillPool(int nTx)
    {
        const CTransaction split = builder.Spend(builder.CoinbaseAt(1), 0, nTx - 1, 100000);
        Accept(split);
        for (int i = 0; i < nTx - 1; ++i)
            Accept(builder.Spend(split, static_cast<uint32_t>(i), 1, 100000));
    }

    BenchDataDir dir;
    CTestNode node;
    CChainBuilder builder;

private:
    static void Accept(const CTransaction& tx)
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        if (!AcceptToMemoryPool(tx, state, true, false, nullptr))
            std::abort();
    }
};

// Reference: what a miner thread prepares once per template.
void BM_MinerWorkPrepare(benchmark::State& state)
{
    CMiningBench bench(3);
    const std::unique_ptr<CBlockTemplate> tmpl =
        CreateBlockForKeyHash(bench.builder.MinerKey().GetPubKey().ComputeKeyId());
    for (auto _ : state) {
        CMinerWork work(*tmpl, bench.builder.MinerKey());
        benchmark::DoNotOptimize(work.GetTarget());
    }
}
BENCHMARK(BM_MinerWorkPrepare)->Unit(benchmark::kMicrosecond);

// A getwork fetch that builds a new work block over 1000 pool transactions.
void BM_GetWorkRebuild1000(benchmark::State& state)
{
    CMiningBench bench(COINBASE_MATURITY_DEPTH + 2);
    bench.FillPool(1000);
    const CKey& key = bench.builder.MinerKey();
    const CKeyID keyId = key.GetPubKey().ComputeKeyId();
    for (auto _ : state) {
        SCOPED_LOCK(cs_main);
        GetWorkState().Reset();
        GetWorkState().Refresh(keyId);
        benchmark::DoNotOptimize(GetWorkState().PrepareReply(key));
    }
    state.counters["tx"] = static_cast<double>(GetWorkState().GetWorkBlock()->block.vtx.size());
    GetWorkState().Reset();
}
BENCHMARK(BM_GetWorkRebuild1000)->Unit(benchmark::kMillisecond);

} // namespace
