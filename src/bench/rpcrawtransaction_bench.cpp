#include "rpcrawtransaction.h"

#include "base58.h"
#include "json.h"
#include "test/txbuilder.h"
#include "txdb.h"
#include "txmempool.h"

#include <cstdlib>

#include <benchmark/benchmark.h>

// signrawtransaction over n key-hash inputs whose coins are in the tip cache,
// with the key passed in: each input is signed once and verified twice, the
// second time from the signature cache. Its reference is n times
// BM_SignCompact plus BM_RecoverCompact.
static void BM_SignRawTransaction(benchmark::State& state)
{
    const int nInputs = static_cast<int>(state.range(0));
    CTxBuilder builder;
    pCoinsCache = &builder.view;
    const COutPoint coin = builder.Fund(COIN, nInputs);
    CTransaction tx;
    for (int n = 0; n < nInputs; n++)
        tx.vin.emplace_back(COutPoint(coin.hash, static_cast<uint32_t>(n)));
    tx.vout.emplace_back(static_cast<int64_t>(nInputs) * COIN - COIN / 100, builder.scriptPubKey);

    const JSONArray params = {JSONValue(EncodeRawTransaction(tx)), JSONValue(),
                              JSONValue(JSONArray{JSONValue(CSarvexSecret(builder.key).ToString())})};
    for (auto _ : state) {
        const JSONValue result = signrawtransaction(params, false);
        if (!result["complete"].getBool())
            state.SkipWithError("incomplete");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * nInputs);
    pCoinsCache = nullptr;
}
BENCHMARK(BM_SignRawTransaction)->Arg(100)->Unit(benchmark::kMillisecond);
