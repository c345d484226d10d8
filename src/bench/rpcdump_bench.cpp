// "importprivkey" in process with its rescan of a 2000-block chain, next to
// the same blocks only read from disk.
//
// The chain is built once with the tests' chain builder (compiled into
// main_bench.cpp): every block from 101 on spends the coinbase 100 blocks
// below it, to another key and, in every tenth block, to the imported key
// as well. Each benchmark run loads the chain.
#include "test/chainbuilder.h"

#include "base58.h"
#include "bench/benchutil.h"
#include "chain.h"
#include "json.h"
#include "rpcdump.h"
#include "wallet.h"
#include "walletinterface.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int RESCAN_BLOCKS = 2000;
constexpr int IMPORTED_KEY_EVERY = 10;

struct CRescanChain {
    boost::filesystem::path path;
    std::string strSecret; // the imported key, as "dumpprivkey" shows it
    int nPaymentsToKey = 0;
};

CScript PayToNewKey(CKey& key)
{
    key.GenerateNew();
    CScript script;
    script.PayTo(key.GetPubKey().ComputeKeyId());
    return script;
}

const CRescanChain& RescanChain()
{
    static BenchDataDir dir;
    static const CRescanChain chain = [] {
        CRescanChain built;
        built.path = dir.path / "node";
        CKey imported;
        CKey other;
        const CScript scriptImported = PayToNewKey(imported);
        const CScript scriptOther = PayToNewKey(other);
        built.strSecret = CSarvexSecret(imported).ToString();

        CTestNode node(built.path);
        CChainBuilder builder;
        std::vector<CBlock> vBlocks;
        if (!builder.Extend(100, &vBlocks))
            std::abort();
        while (static_cast<int>(vBlocks.size()) < RESCAN_BLOCKS) {
            const CTransaction& coinbase = vBlocks[vBlocks.size() - 100].vtx[0];
            const int64_t nValue = coinbase.vout[0].nValue - 1000;
            std::vector<CTxOut> vout = {CTxOut(nValue, scriptOther)};
            if (vBlocks.size() % IMPORTED_KEY_EVERY == 0) {
                vout = {CTxOut(nValue / 4, scriptImported), CTxOut(nValue - nValue / 4, scriptOther)};
                ++built.nPaymentsToKey;
            }
            const CTransaction spend = builder.SpendTo(coinbase, 0, vout, builder.MinerKeyStore());
            SCOPED_LOCK(cs_main);
            vBlocks.push_back(builder.Mine(pindexTip, {spend}));
            if (!CChainBuilder::Process(vBlocks.back()))
                std::abort();
        }
        return built;
    }();
    return chain;
}

} // namespace

// The handler: key decoding, the key added to a fresh wallet, the rescan of
// every main-chain block and the re-acceptance of the records it found.
// Reference: BM_ReadBlocks.
static void BM_ImportPrivKeyRescan(benchmark::State& state)
{
    const CRescanChain& chain = RescanChain();
    CTestNode node(chain.path);
    const JSONArray params = {JSONValue(chain.strSecret)};
    std::unique_ptr<CWallet> pwallet;
    for (auto _ : state) {
        state.PauseTiming();
        pwallet = std::make_unique<CWallet>();
        pwalletMain = pwallet.get();
        state.ResumeTiming();
        benchmark::DoNotOptimize(importprivkey(params, false));
        state.PauseTiming();
        if (static_cast<int>(pwallet->mapWallet.size()) != chain.nPaymentsToKey)
            state.SkipWithError("the rescan missed payments to the key");
        pwalletMain = nullptr;
        pwallet.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * RESCAN_BLOCKS);
}
BENCHMARK(BM_ImportPrivKeyRescan)->Arg(RESCAN_BLOCKS)->Unit(benchmark::kMillisecond);

// Reference: every main-chain block read from disk, as the rescan reads it.
static void BM_ReadBlocks(benchmark::State& state)
{
    const CRescanChain& chain = RescanChain();
    CTestNode node(chain.path);
    SCOPED_LOCK(cs_main);
    for (auto _ : state) {
        for (const CBlockIndex* pindex = pindexGenesisEntry; pindex != nullptr; pindex = pindex->pNextOnMain) {
            CBlock block;
            if (!block.ReadFromDisk(pindex))
                state.SkipWithError("a block does not read");
            benchmark::DoNotOptimize(block);
        }
    }
    state.SetItemsProcessed(state.iterations() * RESCAN_BLOCKS);
}
BENCHMARK(BM_ReadBlocks)->Arg(RESCAN_BLOCKS)->Unit(benchmark::kMillisecond);
