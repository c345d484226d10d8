#include "rpcrawtransaction.h"

#include "base58.h"
#include "json.h"
#include "test/txbuilder.h"
#include "txdb.h"
#include "txmempool.h"
#include "wallet.h"
#include "walletinterface.h"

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

namespace {

// A wallet holding n unconfirmed key-hash outputs of its own key, 100 to a
// record, for listunspent with minconf 0.
struct CUnspentWallet {
    explicit CUnspentWallet(int nOutputs)
    {
        CKey key;
        key.GenerateNew();
        if (!wallet.AddKey(key))
            std::abort();
        CScript script;
        script.PayTo(key.GetPubKey().ComputeKeyId());
        SCOPED_LOCK(wallet.cs_wallet);
        for (int nRecord = 0; nRecord * 100 < nOutputs; ++nRecord) {
            CTransaction tx;
            tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(nRecord + 1)), 0));
            for (int n = 0; n < 100 && nRecord * 100 + n < nOutputs; ++n)
                tx.vout.emplace_back(COIN + n, script);
            if (!wallet.AddIfRelevant(tx.GetHash(), tx, nullptr, false, false))
                std::abort();
        }
    }
    CWallet wallet;
};

JSONValue ListAllUnspent(CWallet& wallet)
{
    pwalletMain = &wallet;
    JSONValue result;
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet.cs_wallet);
        result = listunspent(JSONArray{JSONValue(0)}, false);
    }
    pwalletMain = nullptr;
    return result;
}

} // namespace

// listunspent over n outputs, its reply written as JSON text as the server
// would; its reference is BM_ListUnspentWrite, the writer alone.
static void BM_ListUnspent(benchmark::State& state)
{
    CUnspentWallet holder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const std::string strReply = WriteJSON(ListAllUnspent(holder.wallet));
        benchmark::DoNotOptimize(strReply.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListUnspent)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_ListUnspentWrite(benchmark::State& state)
{
    CUnspentWallet holder(static_cast<int>(state.range(0)));
    const JSONValue result = ListAllUnspent(holder.wallet);
    if (result.getArray().size() != static_cast<size_t>(state.range(0)))
        state.SkipWithError("not every output listed");
    for (auto _ : state) {
        const std::string strReply = WriteJSON(result);
        benchmark::DoNotOptimize(strReply.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListUnspentWrite)->Arg(10000)->Unit(benchmark::kMillisecond);
