#include "block.h"

#include "chainparams.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A block of height 1 with a few ordinary transactions, as a miner holds it.
CBlock BenchmarkBlock()
{
    CBlock genesis;
    CreateGenesisBlock(genesis);
    CBlock block;
    block.nHeight = 1;
    block.nTime = 0x5ababd60;
    block.nBits = POW_LIMIT_BITS;
    for (int i = 0; i < 8; ++i)
        block.vtx.push_back(genesis.vtx[0]);
    block.hashMerkleRoot = block.ComputeMerkleTree();
    return block;
}

} // namespace

// The mining loop's step: a new nonce written in place, then the hash.
static void BM_WholeBlockHash(benchmark::State& state)
{
    const CBlock block = BenchmarkBlock();
    auto buffer = std::make_unique<CWholeBlockBuffer>();
    block.SerializeWholeBlock(*buffer);
    uint32_t nNonce = 0;
    for (auto _ : state) {
        nNonce += 64;
        std::memcpy(buffer->begin(), &nNonce, sizeof(nNonce));
        benchmark::DoNotOptimize(HashWholeBlockBuffer(*buffer));
    }
    state.SetBytesProcessed(state.iterations() * 2 * WHOLE_BLOCK_BUFFER_SIZE);
}
BENCHMARK(BM_WholeBlockHash);

// Reference: one raw SHA-256 over as many bytes as the whole-block hash reads.
static void BM_OpenSSL_SHA256(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5a);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    for (auto _ : state) {
        SHA256(data.data(), data.size(), digest);
        data[0] = digest[0];
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSL_SHA256)->Arg(400000);

// Filling the whole-block buffer (done when the transactions change); each
// round starts from a freshly constructed, zeroed buffer.
static void BM_SerializeWholeBlock(benchmark::State& state)
{
    const CBlock block = BenchmarkBlock();
    auto buffer = std::make_unique<CWholeBlockBuffer>();
    for (auto _ : state) {
        std::destroy_at(buffer.get());
        std::construct_at(buffer.get());
        block.SerializeWholeBlock(*buffer);
        benchmark::DoNotOptimize(buffer->begin());
    }
}
BENCHMARK(BM_SerializeWholeBlock);
