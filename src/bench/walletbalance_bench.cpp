// The confirmed balance over 10000 confirmed wallet records, with the
// cached amounts filled (warm) and forgotten before every pass (cold), next
// to a plain walk of mapWallet summing one field.
//
// The records name a block of the chain as theirs with the branch already
// checked, as every record is after its first depth query.
#include "test/chainbuilder.h"

#include "bench/benchutil.h"
#include "chain.h"
#include "wallet.h"

#include <benchmark/benchmark.h>


namespace {

// A chain of two blocks, built once; every run loads it.
const boost::filesystem::path& BenchChainPath()
{
    static BenchDataDir dir;
    static const boost::filesystem::path path = [] {
        const boost::filesystem::path built = dir.path / "node";
        CTestNode node(built);
        CChainBuilder builder;
        if (!builder.Extend(2))
            std::abort();
        return built;
    }();
    return path;
}

// The loaded chain and a wallet of nTx confirmed records, each paying one
// output to the wallet and one elsewhere, for one benchmark run.
class CBalanceFixture
{
public:
    explicit CBalanceFixture(int nTx) : node(BenchChainPath())
    {
        CKey key;
        key.GenerateNew();
        if (!wallet.AddKeyPair(key, key.GetPubKey()))
            std::abort();
        CKey other;
        other.GenerateNew();
        CScript scriptOurs;
        scriptOurs.PayTo(key.GetPubKey().ComputeKeyId());
        CScript scriptTheirs;
        scriptTheirs.PayTo(other.GetPubKey().ComputeKeyId());
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet.cs_wallet);
        const uint256 hashBlock = pindexTip->pprev->GetBlockHash();
        for (int i = 0; i < nTx; ++i) {
            CTransaction tx;
            tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(i) + 1), 0));
            tx.vout = {CTxOut(5000 + i, scriptOurs), CTxOut(100000000, scriptTheirs)};
            CWalletTx wtx(tx);
            wtx.hashContainingBlock = hashBlock;
            wtx.nTxIndex = 1;
            wtx.fBranchChecked = true;
            wtx.nReceivedTime = 1700000000 + i;
            wtx.AttachToWallet(&wallet);
            wallet.mapWallet.emplace(wtx.GetHash(), wtx);
        }
    }

    CTestNode node;
    CWallet wallet;
};

void BM_ConfirmedBalance(benchmark::State& state, bool fCold)
{
    CBalanceFixture fixture(static_cast<int>(state.range(0)));
    CWallet& wallet = fixture.wallet;
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(wallet.cs_wallet);
    for (auto _ : state) {
        if (fCold) {
            state.PauseTiming();
            wallet.ClearCachedAmounts();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(wallet.ConfirmedBalance());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}


// The reference: one field summed over the same map.
void BM_WalletMapFieldSum(benchmark::State& state)
{
    CBalanceFixture fixture(static_cast<int>(state.range(0)));
    CWallet& wallet = fixture.wallet;
    SCOPED_LOCK(wallet.cs_wallet);
    for (auto _ : state) {
        int64_t nSum = 0;
        for (const auto& [txid, wtx] : wallet.mapWallet)
            nSum += wtx.nReceivedTime;
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK_CAPTURE(BM_ConfirmedBalance, warm, false)->Arg(10000);
BENCHMARK_CAPTURE(BM_ConfirmedBalance, cold, true)->Arg(10000);
BENCHMARK(BM_WalletMapFieldSum)->Arg(10000);
