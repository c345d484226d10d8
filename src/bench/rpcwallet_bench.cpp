#include "rpcwallet.h"

#include "base58.h"
#include "json.h"
#include "key.h"
#include "wallet.h"
#include "walletinterface.h"

#include <cstdlib>

#include <benchmark/benchmark.h>

namespace {

// A scratch wallet with one key, loaded as the node's wallet for the run.
struct CLoadedWallet {
    CWallet wallet;
    CKey key;
    std::string strAddress;

    CLoadedWallet()
    {
        key.GenerateNew();
        if (!wallet.AddKey(key))
            std::abort();
        strAddress = CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString();
        pwalletMain = &wallet;
    }
    ~CLoadedWallet() { pwalletMain = nullptr; }
};

const char* const MESSAGE = "A message of the length people sign: a statement, a date and a name.";

} // namespace

// The "signmessage" handler: lookup, hash, compact signature, base64.
// Reference: BM_SignCompact.
static void BM_SignMessage(benchmark::State& state)
{
    CLoadedWallet loaded;
    const JSONArray params = {JSONValue(loaded.strAddress), JSONValue(MESSAGE)};
    for (auto _ : state)
        benchmark::DoNotOptimize(signmessage(params, false));
}
BENCHMARK(BM_SignMessage);

// The "verifymessage" handler: decode, hash, recovery, key-id compare.
// Reference: BM_RecoverCompact.
static void BM_VerifyMessage(benchmark::State& state)
{
    CLoadedWallet loaded;
    const JSONValue sig = signmessage({JSONValue(loaded.strAddress), JSONValue(MESSAGE)}, false);
    const JSONArray params = {JSONValue(loaded.strAddress), sig, JSONValue(MESSAGE)};
    for (auto _ : state) {
        const JSONValue result = verifymessage(params, false);
        if (!result.getBool())
            state.SkipWithError("not verified");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_VerifyMessage);
