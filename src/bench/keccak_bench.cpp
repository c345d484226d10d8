/*
 * Times the project's Keccak-512 beside OpenSSL's SHA3-512 at the same message sizes, and the bare
 * permutation alone. Only speed is compared; the digests are never checked against each other.
 */
#include "keccak.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace {

std::vector<unsigned char> Message(size_t n)
{
    std::vector<unsigned char> msg(n);
    // The factor is odd, so the low byte repeats only after 256 positions: 7, 138, 13 and so on.
    for (size_t i = 0; i < n; ++i)
        msg[i] = static_cast<unsigned char>(i * 131 + 7);
    return msg;
}

// Fetched once: a fetch per call would dominate short messages.
EVP_MD* Sha3_512()
{
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
    return md;
}

} // namespace

static void BM_Keccak512(benchmark::State& state)
{
    const auto msg = Message(static_cast<size_t>(state.range(0)));
    unsigned char out[KECCAK512_DIGEST_SIZE];
    Keccak512Context ctx;
    // Called once only: the loop relies on Keccak512Final leaving ctx ready for the next message.
    Keccak512Init(ctx);
    for (auto _ : state) {
        Keccak512Update(ctx, msg.data(), msg.size());
        Keccak512Final(ctx, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Keccak512)->Arg(72)->Arg(185)->Arg(4096);

static void BM_OpenSSL_SHA3_512(benchmark::State& state)
{
    const auto msg = Message(static_cast<size_t>(state.range(0)));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        // OpenSSL needs a new init after each final; reusing ctx keeps its allocation out of the
        // time.
        EVP_DigestInit_ex(ctx, Sha3_512(), nullptr);
        EVP_DigestUpdate(ctx, msg.data(), msg.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// SHA3-512 absorbs 72 bytes per permutation and always pads, so these sizes take 2, 3 and 57
// permutations.
BENCHMARK(BM_OpenSSL_SHA3_512)->Arg(72)->Arg(185)->Arg(4096);

static void BM_KeccakF1600(benchmark::State& state)
{
    uint64_t lanes[25] = {};
    for (auto _ : state) {
        KeccakF1600(lanes);
        benchmark::DoNotOptimize(lanes);
    }
}
BENCHMARK(BM_KeccakF1600);
