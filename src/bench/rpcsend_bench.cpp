// "sendtoaddress" in process from a wallet of 10000 confirmed coins in a real
// wallet file: listing and selecting the coins, signing the inputs, writing
// the records, topping up the key pool and the pool's acceptance with its
// script checks. References in the same run: BM_SelectCoins/10000 (the
// selection alone) and BM_SignCompact (one input's signature).
//
// The coins are 100 records of 100 outputs each, confirmed in a block of a
// two-block chain, with their outputs in the tip's coin cache. After every
// send the payment is taken back out of the pool and the wallet (untimed),
// so each iteration pays from the same coins.
#include "test/chainbuilder.h"

#include "base58.h"
#include "bench/benchwallet.h"
#include "chain.h"
#include "db.h"
#include "json.h"
#include "rpcsend.h"
#include "txdb.h"
#include "txmempool.h"
#include "wallet.h"
#include "walletregistry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

class CSendFixture : public CBenchWallet
{
public:
    explicit CSendFixture(int nCoins) : CBenchWallet(2)
    {
        CScript script;
        {
            SCOPED_LOCK(wallet->cs_wallet);
            script.PayTo(wallet->GenerateNewKey().ComputeKeyId());
        }
        AddCoins(RandomCoinValues(static_cast<size_t>(nCoins)), [&](size_t) { return script; });
        CKey payee;
        payee.GenerateNew();
        params = {JSONValue(CSarvexAddress(payee.GetPubKey().ComputeKeyId()).ToString()), JSONValue(25.0)};
        Attach();
    }

    JSONArray params;
};

void BM_SendToAddress(benchmark::State& state)
{
    CSendFixture fixture(static_cast<int>(state.range(0)));
    size_t nInputs = 0;
    for (auto _ : state) {
        uint256 txid;
        {
            SCOPED_LOCK(cs_main);
            SCOPED_LOCK(fixture.wallet->cs_wallet);
            txid.FromHex(sendtoaddress(fixture.params, false).getStr());
        }
        state.PauseTiming();
        nInputs += fixture.TakeBack(txid);
        state.ResumeTiming();
    }
    state.counters["inputs"] = benchmark::Counter(static_cast<double>(nInputs) / state.iterations());
}
BENCHMARK(BM_SendToAddress)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
