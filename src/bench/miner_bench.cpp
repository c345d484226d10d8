#include "miner.h"

#include "chain.h"
#include "chainparams.h"
#include "pow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A band-4 height: the word-salad stage.
constexpr uint32_t BENCH_HEIGHT = 350000;
// No hash meets this target, so the loop never stops at a find.
constexpr uint32_t UNREACHABLE_BITS = 0x03000001;
// Batches each thread runs per iteration.
constexpr int BATCHES_PER_ITERATION = 64;

CKey NewKey()
{
    CKey key;
    key.GenerateNew();
    return key;
}

// A fixed template: a coinbase paying the key and eight ordinary
// transactions, as a miner holds it.
CBlockTemplate BenchTemplate(const CKey& key)
{
    CBlock genesis;
    CreateGenesisBlock(genesis);
    CBlockTemplate tmpl;
    CBlock& block = tmpl.block;
    CTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    coinbase.vin[0].scriptSig << std::vector<unsigned char>{0x01};
    CScript payee;
    payee.PayTo(key.GetPubKey().ComputeKeyId());
    coinbase.vout.emplace_back(GetBlockReward(BENCH_HEIGHT - 1, 0), payee);
    block.vtx.push_back(coinbase);
    for (int i = 0; i < 8; ++i)
        block.vtx.push_back(genesis.vtx[0]);
    block.hashPrevBlock = uint256(0xB10C);
    block.hashMerkleRoot = block.ComputeMerkleTree();
    block.nTime = GENESIS_BLOCK_TIME + 1000;
    block.nBits = UNREACHABLE_BITS;
    block.nHeight = BENCH_HEIGHT;
    return tmpl;
}

// What one miner thread does between two template changes: batches, each
// followed by the hash meter and a fresh block time.
void RunMinerBatches(CMinerWork& work, const CBlockIndex& parent, int nBatches)
{
    for (int i = 0; i < nBatches; ++i) {
        const CMinerBatch batch = work.ScanBatch();
        UpdateHashMeter(batch.nHashes);
        work.UpdateTime(&parent);
    }
}

// Runs body(i) on nThreads threads at once and waits for all of them.
template <typename Body>
void RunOnThreads(int nThreads, Body body)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < nThreads; ++i)
        threads.emplace_back([&body, i] { body(i); });
    for (std::thread& thread : threads)
        thread.join();
}

void MinerThreadCounts(benchmark::internal::Benchmark* bench)
{
    const int nCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int n : {1, 2, 4})
        bench->Arg(n);
    if (nCores > 4)
        bench->Arg(nCores);
}

// The floor from the parts, as one thread would run them with nothing
// around: per 64 nonces one re-signing and one whole-block hash, per nonce
// one proof-of-work hash.
class CNonceFloor
{
public:
    explicit CNonceFloor(const CKey& key) : tmpl(BenchTemplate(key)), buffer(std::make_unique<CWholeBlockBuffer>())
    {
        const CBlock& block = tmpl.block;
        block.SerializeWholeBlock(*buffer);
        fReady = PreparePoWContext(block.hashPrevBlock, block.nHeight, ctx);
        signer.Prepare(key.begin(), sig);
        header = block.SerializeFullHeader();
        signingHash = block.GetHashForSignature();
    }

    [[nodiscard]] bool IsReady() const { return fReady; }

    void Run(int nSignatures)
    {
        for (int n = 0; n < nSignatures; ++n) {
            signer.Sign(signingHash, sig);
            benchmark::DoNotOptimize(HashWholeBlockBuffer(*buffer));
            for (uint32_t i = 0; i < NONCES_PER_SIGNATURE; ++i, ++nNonce) {
                std::memcpy(header.begin() + 84, &nNonce, sizeof(nNonce));
                benchmark::DoNotOptimize(ComputePoWHash(ctx, header.begin()));
            }
        }
    }

private:
    CBlockTemplate tmpl;
    std::unique_ptr<CWholeBlockBuffer> buffer;
    CPoWContext ctx;
    bool fReady = false;
    CMinerSigner signer;
    unsigned char sig[MINER_SIGNATURE_SIZE];
    CBufferStream<FULL_HEADER_SIZE> header;
    uint256 signingHash;
    uint32_t nNonce = 0;
};

} // namespace

// The miner loop over a fixed template on T threads (the argument);
// items_per_second is the nonces per second of all threads together.
static void BM_MinerNonces(benchmark::State& state)
{
    const int nThreads = static_cast<int>(state.range(0));
    const CKey key = NewKey();
    const CBlockTemplate tmpl = BenchTemplate(key);
    CBlockIndex parent;
    parent.nTime = tmpl.block.nTime;
    std::vector<std::unique_ptr<CMinerWork>> works;
    for (int i = 0; i < nThreads; ++i)
        works.push_back(std::make_unique<CMinerWork>(tmpl, key));
    for (auto _ : state)
        RunOnThreads(nThreads, [&](int i) { RunMinerBatches(*works[i], parent, BATCHES_PER_ITERATION); });
    state.SetItemsProcessed(state.iterations() * nThreads * BATCHES_PER_ITERATION * MINER_BATCH_NONCES);
}
BENCHMARK(BM_MinerNonces)->Apply(MinerThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reference: the floor from the parts (BM_PoWHash/4 per nonce, BM_WholeBlockHash
// and BM_MinerSign per 64), on as many threads, to tell the loop's own
// scaling from the machine's.
static void BM_MinerNonceFloor(benchmark::State& state)
{
    const int nThreads = static_cast<int>(state.range(0));
    const CKey key = NewKey();
    std::vector<std::unique_ptr<CNonceFloor>> floors;
    for (int i = 0; i < nThreads; ++i) {
        floors.push_back(std::make_unique<CNonceFloor>(key));
        if (!floors.back()->IsReady()) {
            state.SkipWithError("no proof-of-work context");
            return;
        }
    }
    constexpr int SIGNATURES_PER_ITERATION = BATCHES_PER_ITERATION * MINER_BATCH_NONCES / NONCES_PER_SIGNATURE;
    for (auto _ : state)
        RunOnThreads(nThreads, [&](int i) { floors[i]->Run(SIGNATURES_PER_ITERATION); });
    state.SetItemsProcessed(state.iterations() * nThreads * SIGNATURES_PER_ITERATION * NONCES_PER_SIGNATURE);
}
BENCHMARK(BM_MinerNonceFloor)->Apply(MinerThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
