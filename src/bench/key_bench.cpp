/*
 * Compares the project's compact signing and public key recovery with direct libsecp256k1 calls,
 * and the miner's signer with ordinary signing. Both recovery benchmarks cycle through one shared
 * set of signatures, so they do the same work. The signing benchmarks each use one random key and
 * change the hash after every signature. Keys, contexts and parsed signatures are prepared before
 * the timed loops.
 */
#include "key.h"

#include <cstring>
#include <vector>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <benchmark/benchmark.h>

#include "minersign.h"
#include "random.h"

namespace {

// sig holds a header byte carrying the recovery id, followed by the 64 signature bytes.
struct SignedHash {
    uint256 hash;
    std::vector<unsigned char> sig;
};

// Signatures of random hashes by random keys, shared by the recovery pair.
const std::vector<SignedHash>& Signatures()
{
    // Built on the first call and then kept, so both recovery benchmarks see identical hashes and
    // signatures whichever runs first.
    static const std::vector<SignedHash> sigs = [] {
        std::vector<SignedHash> out(64);
        for (SignedHash& s : out) {
            CKey key;
            key.GenerateNew();
            s.hash = RandomHash256();
            if (!key.SignCompact(s.hash, s.sig))
                std::abort();
        }
        return out;
    }();
    return sigs;
}

// A context of the bench's own for the raw library calls.
secp256k1_context* RawContext()
{
    // Created once and kept until the process ends, since creating a context per call would
    // distort the timings.
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

} // namespace

static void BM_RecoverCompact(benchmark::State& state)
{
    const auto& sigs = Signatures();
    size_t i = 0;
    for (auto _ : state) {
        const SignedHash& s = sigs[i++ % sigs.size()];
        CPubKey pub;
        benchmark::DoNotOptimize(pub.RecoverFromCompact(s.hash, s.sig));
        benchmark::DoNotOptimize(pub);
    }
}
BENCHMARK(BM_RecoverCompact);

// Reference: the library's recovery of the same signatures, parsed beforehand.
static void BM_Secp256k1RawRecover(benchmark::State& state)
{
    const auto& sigs = Signatures();
    std::vector<secp256k1_ecdsa_recoverable_signature> parsed(sigs.size());
    // The header byte minus 27 is the recovery id: 28 gives 1. The library accepts only ids 0 to
    // 3, so headers must lie between 27 and 30. Parsing here leaves only the recovery itself in
    // the timed loop.
    for (size_t i = 0; i < sigs.size(); ++i)
        if (!secp256k1_ecdsa_recoverable_signature_parse_compact(RawContext(), &parsed[i], &sigs[i].sig[1],
                                                                 sigs[i].sig[0] - 27))
            std::abort();
    size_t i = 0;
    for (auto _ : state) {
        size_t n = i++ % sigs.size();
        secp256k1_pubkey pub;
        benchmark::DoNotOptimize(secp256k1_ecdsa_recover(RawContext(), &pub, &parsed[n], sigs[n].hash.begin()));
        benchmark::DoNotOptimize(pub);
    }
}
BENCHMARK(BM_Secp256k1RawRecover);

static void BM_SignCompact(benchmark::State& state)
{
    CKey key;
    key.GenerateNew();
    uint256 hash = RandomHash256();
    std::vector<unsigned char> sig;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key.SignCompact(hash, sig));
        // A new hash each round keeps the signer from repeating one identical signature.
        hash.pn[0]++;
    }
}
BENCHMARK(BM_SignCompact);

// Reference: the library's recoverable signing with its default nonce.
static void BM_Secp256k1RawSign(benchmark::State& state)
{
    CKey key;
    key.GenerateNew();
    uint256 hash = RandomHash256();
    for (auto _ : state) {
        secp256k1_ecdsa_recoverable_signature sig;
        benchmark::DoNotOptimize(
            secp256k1_ecdsa_sign_recoverable(RawContext(), &sig, hash.begin(), key.begin(), nullptr, nullptr));
        benchmark::DoNotOptimize(sig);
        hash.pn[0]++;
    }
}
BENCHMARK(BM_Secp256k1RawSign);

// The miner's re-signing every 64 nonces, against BM_SignCompact.
static void BM_MinerSign(benchmark::State& state)
{
    CKey key;
    key.GenerateNew();
    CMinerSigner signer;
    unsigned char sig[COMPACT_SIGNATURE_SIZE];
    // Sign takes no key, so Prepare has to hand it over first. It runs outside the loop, and its
    // cost is not part of the figure.
    signer.Prepare(key.begin(), sig);
    uint256 hash = RandomHash256();
    for (auto _ : state) {
        signer.Sign(hash, sig);
        benchmark::DoNotOptimize(sig);
        hash.pn[0]++;
    }
}
BENCHMARK(BM_MinerSign);
