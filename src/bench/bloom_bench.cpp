#include "bloom.h"
#include "merkleblock.h"
#include "random.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int BLOCK_TX_COUNT = 1000;

uint160 RandomKeyId()
{
    uint160 id;
    RandomBytes(id.begin(), id.size());
    return id;
}

// A block of typical payments: one input with a 66-byte signature push, two
// key-hash outputs.
CBlock PaymentBlock()
{
    CBlock block;
    for (int i = 0; i < BLOCK_TX_COUNT; ++i) {
        CTransaction tx;
        valtype signature(66);
        RandomBytes(signature.data(), signature.size());
        tx.vin.emplace_back(COutPoint(RandomHash256(), 0), CScript() << signature);
        for (int j = 0; j < 2; ++j) {
            CScript out;
            out.PayTo(CKeyID(RandomKeyId()));
            tx.vout.emplace_back(COIN, out);
        }
        block.vtx.push_back(tx);
    }
    block.hashMerkleRoot = block.ComputeMerkleTree();
    return block;
}

// The largest filter a peer may load, holding 2000 unrelated key ids and the
// key ids of every hundredth transaction's first output.
CPeerBloomFilter LargestFilter(uint32_t nHashCount, const CBlock& block)
{
    CPeerBloomFilter filter(MAX_BLOOM_FILTER_SIZE, nHashCount, 0x1234, UPDATE_EVERY_MATCH);
    for (int i = 0; i < 2000; ++i) {
        const uint160 id = RandomKeyId();
        filter.Add(std::span<const unsigned char>(id.begin(), id.size()));
    }
    for (size_t i = 0; i < block.vtx.size(); i += 100) {
        const CScript& script = block.vtx[i].vout[0].scriptPubKey;
        filter.Add(std::span<const unsigned char>(script.data() + 1, 20));
    }
    return filter;
}

std::vector<uint256> TxIds(const CBlock& block)
{
    std::vector<uint256> ids;
    for (const CTransaction& tx : block.vtx)
        ids.push_back(tx.GetHash());
    return ids;
}

} // namespace

// Every transaction of a 1000-transaction block against the largest filter.
static void BM_BloomMatch(benchmark::State& state)
{
    const CBlock block = PaymentBlock();
    const std::vector<uint256> ids = TxIds(block);
    CPeerBloomFilter filter = LargestFilter(static_cast<uint32_t>(state.range(0)), block);
    int nMatched = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < block.vtx.size(); ++i)
            nMatched += filter.MatchAndUpdate(block.vtx[i], ids[i]) ? 1 : 0;
    }
    benchmark::DoNotOptimize(nMatched);
    state.SetItemsProcessed(state.iterations() * BLOCK_TX_COUNT);
}
BENCHMARK(BM_BloomMatch)->Arg(10)->Arg(50);

// Reference: the ids of the same block's transactions, which a filtered
// block computes in any case.
static void BM_BloomBlockTxIds(benchmark::State& state)
{
    const CBlock block = PaymentBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(TxIds(block));
    state.SetItemsProcessed(state.iterations() * BLOCK_TX_COUNT);
}
BENCHMARK(BM_BloomBlockTxIds);

// The whole "merkleblock" answer: ids, matching and the partial tree.
static void BM_FilteredBlock(benchmark::State& state)
{
    const CBlock block = PaymentBlock();
    CPeerBloomFilter filter = LargestFilter(static_cast<uint32_t>(state.range(0)), block);
    for (auto _ : state)
        benchmark::DoNotOptimize(CFilteredBlock(block, filter));
    state.SetItemsProcessed(state.iterations() * BLOCK_TX_COUNT);
}
BENCHMARK(BM_FilteredBlock)->Arg(10);

static void BM_Murmur3Hash(benchmark::State& state)
{
    const uint256 data = RandomHash256();
    uint32_t nSeed = 0;
    for (auto _ : state)
        nSeed = Murmur3Hash(nSeed, {data.begin(), data.size()});
    benchmark::DoNotOptimize(nSeed);
}
BENCHMARK(BM_Murmur3Hash);
