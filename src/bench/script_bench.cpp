#include "chain.h"
#include "checkqueue.h"
#include "interpreter.h"
#include "key.h"
#include "sigcache.h"

#include <benchmark/benchmark.h>
#include <boost/thread/thread.hpp>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr size_t BLOCK_INPUTS = 1000;

// One signed key-hash spend: a one-input transaction and the output it spends.
struct SignedSpend {
    CTransaction tx;
    CScript scriptPubKey;
    valtype sig;   // compact signature and hash-type byte, as pushed
    valtype keyId; // the 20-byte operand
    uint256 hash;  // the signature hash
};

SignedSpend MakeSpend(uint32_t n)
{
    CKey key;
    key.GenerateNew();
    const CKeyID id = key.GetPubKey().ComputeKeyId();
    SignedSpend s;
    s.scriptPubKey.PayTo(id);
    s.keyId.assign(id.begin(), id.end());
    s.tx.vin.emplace_back(COutPoint(uint256(n + 1), 0));
    s.tx.vout.emplace_back(1000, s.scriptPubKey);
    s.hash = SignatureHash(s.scriptPubKey, s.tx, 0, HASHTYPE_ALL);
    if (!key.SignCompact(s.hash, s.sig))
        std::abort();
    s.sig.push_back(HASHTYPE_ALL);
    s.tx.vin[0].scriptSig = CScript() << s.sig;
    return s;
}

// A block's worth of spends, made once.
const std::vector<SignedSpend>& Spends()
{
    static const std::vector<SignedSpend> spends = [] {
        std::vector<SignedSpend> out;
        for (uint32_t n = 0; n < BLOCK_INPUTS; ++n)
            out.push_back(MakeSpend(n));
        return out;
    }();
    return spends;
}

const SignedSpend& SpendAt(size_t i)
{
    return Spends()[i % 64];
}

secp256k1_context* RawContext()
{
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

// A coin view holding every spent output, as block connection sees it.
struct BlockCoins {
    BlockCoins() : view(&base)
    {
        tip.nHeight = 1000;
        if (!view.SetBestBlock(&tip))
            std::abort();
        for (const SignedSpend& s : Spends()) {
            CCoins coins;
            coins.nHeight = 1;
            coins.vout.emplace_back(2000, s.scriptPubKey);
            if (!view.SetCoins(s.tx.vin[0].prevout.hash, coins))
                std::abort();
        }
    }
    CCoinsView base;
    CCoinsViewCache view;
    CBlockIndex tip;
};

} // namespace

// The whole signature check without the cache: signature hash, recovery,
// HASH160 and the comparison.
static void BM_CheckSignatureOp(benchmark::State& state)
{
    sigCache.Clear();
    size_t i = 0;
    for (auto _ : state) {
        const SignedSpend& s = SpendAt(i++);
        benchmark::DoNotOptimize(CheckSignatureOp(s.sig, s.keyId, s.scriptPubKey, s.tx, 0, 0, SCRIPT_NO_CACHE));
    }
}
BENCHMARK(BM_CheckSignatureOp);

// Reference: the library's bare recovery of the same signatures and hashes,
// parsed beforehand.
static void BM_Secp256k1RawRecoverScriptSigs(benchmark::State& state)
{
    std::vector<secp256k1_ecdsa_recoverable_signature> parsed(64);
    for (size_t n = 0; n < parsed.size(); ++n) {
        const valtype& sig = SpendAt(n).sig;
        if (!secp256k1_ecdsa_recoverable_signature_parse_compact(RawContext(), &parsed[n], &sig[1], sig[0] - 27))
            std::abort();
    }
    size_t i = 0;
    for (auto _ : state) {
        const size_t n = i++ % parsed.size();
        secp256k1_pubkey pub;
        benchmark::DoNotOptimize(secp256k1_ecdsa_recover(RawContext(), &pub, &parsed[n], SpendAt(n).hash.begin()));
        benchmark::DoNotOptimize(pub);
    }
}
BENCHMARK(BM_Secp256k1RawRecoverScriptSigs);

static void BM_VerifyScriptKeyHash(benchmark::State& state)
{
    sigCache.Clear();
    size_t i = 0;
    for (auto _ : state) {
        const SignedSpend& s = SpendAt(i++);
        benchmark::DoNotOptimize(VerifyScript(s.tx.vin[0].scriptSig, s.scriptPubKey, s.tx, 0,
                                              SCRIPT_P2SH | SCRIPT_STRICT_ENCODING | SCRIPT_NO_CACHE, 0));
    }
}
BENCHMARK(BM_VerifyScriptKeyHash);

// Block connection's input checks of 1000 key-hash inputs with T script
// threads: the caller and T - 1 workers.
static void BM_CheckInputsQueue(benchmark::State& state)
{
    sigCache.Clear();
    BlockCoins coins;
    CCheckQueue<CScriptCheck> queue(128);
    boost::thread_group workers;
    for (int64_t t = 1; t < state.range(0); ++t)
        workers.create_thread([&queue] { (void)queue.RunWorker(false); });

    for (auto _ : state) {
        CCheckQueueControl<CScriptCheck> control(&queue);
        for (const SignedSpend& s : Spends()) {
            CValidationState validationState;
            std::vector<CScriptCheck> vChecks;
            if (!CheckInputs(s.tx, validationState, coins.view, true, SCRIPT_P2SH | SCRIPT_NO_CACHE, &vChecks))
                std::abort();
            control.Add(vChecks);
        }
        if (!control.Finish())
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(BLOCK_INPUTS));
    workers.interrupt_all();
    workers.join_all();
}
BENCHMARK(BM_CheckInputsQueue)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// A check answered by the cache: the signature hash and one shared lookup.
static void BM_SigCacheHit(benchmark::State& state)
{
    sigCache.Clear();
    for (size_t n = 0; n < 64; ++n) {
        const SignedSpend& s = SpendAt(n);
        if (!CheckSignatureOp(s.sig, s.keyId, s.scriptPubKey, s.tx, 0, 0, 0))
            std::abort();
    }
    size_t i = 0;
    for (auto _ : state) {
        const SignedSpend& s = SpendAt(i++);
        benchmark::DoNotOptimize(CheckSignatureOp(s.sig, s.keyId, s.scriptPubKey, s.tx, 0, 0, 0));
    }
    sigCache.Clear();
}
BENCHMARK(BM_SigCacheHit);
