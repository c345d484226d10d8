// The mining page's refresh beside the core work it cannot avoid:
//   BM_MiningPageFigures/B   every text of one refresh with the tip in band B
//                            (1, 4, 5, 6), under cs_main, mining at 1 MH/s
//   BM_Secp256k1RawPubkey    one public key derived with raw libsecp256k1
//                            (the tip id's point, bands 5 and 6)
//   BM_Keccak512/185         (keccak_bench.cpp) one digest of a full header
//                            (the word salad, bands 4 to 6)
// From band 5 on a refresh should cost at most about the pubkey plus the digest.
#include "qt/miningpage.h"

#include "chain.h"
#include "sync.h"
#include "uint256.h"

#include "test/sparsechain.h"

#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A tip height in each band.
constexpr uint32_t BAND_TIPS[7] = {0, 50000, 150000, 250000, 350000, 450000, 555915};

uint256 EntryId(uint32_t nSeed)
{
    uint256 id;
    for (size_t i = 0; i < uint256::size(); ++i)
        id.begin()[i] = static_cast<unsigned char>(nSeed * 131 + i * 29 + 7);
    return id;
}

// Eight low entries, the two instruction entries and a tip whose index entry
// carries a whole header.
void BuildBandChain(CSparseChain& chain, uint32_t nTipHeight)
{
    chain.BuildChain({0x00, 0x91, 0x92, 0x13, 0x14, 0x05, 0xF6, 0x47});
    chain.Extend(EntryId(1), 554115);
    chain.Extend(EntryId(2), 554475);
    CBlockIndex* tip = chain.Extend(EntryId(3), static_cast<int>(nTipHeight));
    SCOPED_LOCK(cs_main);
    tip->nVersion = 2;
    tip->hashMerkleRoot = EntryId(4);
    tip->nTime = 1600000000;
    tip->nBits = 0x1d00ffff;
    tip->nNonce = 12345;
    tip->hashWholeBlock = EntryId(5);
    for (size_t i = 0; i < sizeof(tip->MinerSignature); ++i)
        reinterpret_cast<unsigned char*>(&tip->MinerSignature)[i] = static_cast<unsigned char>(i * 7 + 1);
}

} // namespace

static void BM_MiningPageFigures(benchmark::State& state)
{
    CSparseChain chain;
    BuildBandChain(chain, BAND_TIPS[state.range(0)]);
    SCOPED_LOCK(cs_main);
    for (auto _ : state) {
        MiningFigures figures = ComputeMiningFigures(1000000);
        benchmark::DoNotOptimize(figures);
    }
}
BENCHMARK(BM_MiningPageFigures)->Arg(1)->Arg(4)->Arg(5)->Arg(6);

static void BM_Secp256k1RawPubkey(benchmark::State& state)
{
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char scalar[32];
    for (size_t i = 0; i < sizeof(scalar); ++i)
        scalar[i] = static_cast<unsigned char>(i * 13 + 5);
    uint32_t nCounter = 0;
    for (auto _ : state) {
        ++nCounter;
        std::memcpy(scalar + 28, &nCounter, sizeof(nCounter));
        secp256k1_pubkey pubkey;
        if (!secp256k1_ec_pubkey_create(ctx, &pubkey, scalar))
            std::abort();
        unsigned char encoded[33];
        size_t nEncoded = sizeof(encoded);
        secp256k1_ec_pubkey_serialize(ctx, encoded, &nEncoded, &pubkey, SECP256K1_EC_COMPRESSED);
        benchmark::DoNotOptimize(encoded);
    }
    secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Secp256k1RawPubkey);
