/*
 * Measures reading coin records through a cache layered on a parent view, and writing and reading
 * one record as bytes. The parent is an in-memory map, so no disk access enters the numbers. The
 * cache benchmark and its reference read the same ids twice in the same order, which makes their
 * times comparable: the gap between them is what the cache layer costs over a bare map.
 */
#include "coins.h"

#include "clientversion.h"
#include "serialize.h"

#include <map>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int RECORDS = 10000;

// Spread-out ids, as real transaction hashes are.
uint256 TxIdOf(int i)
{
    uint256 hash;
    // The + 1 matters: x = 0 would stay 0 through every shift and multiplication below and give an
    // all-zero id. Both multipliers are odd, so distinct i keep distinct x.
    uint64_t x = (static_cast<uint64_t>(i) + 1) * 0x9E3779B97F4A7C15ull;
    for (size_t b = 0; b < hash.size(); b++) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        // The top byte is taken because the high bits of a product depend on all the lower bits.
        hash.begin()[b] = static_cast<unsigned char>(x >> 56);
    }
    return hash;
}

CCoins SampleCoins()
{
    std::vector<unsigned char> keyHash(22, 0x14);
    keyHash.back() = 0xac;
    CCoins coins;
    coins.vout.assign(2, CTxOut(5000000000, CScript(keyHash.data(), keyHash.data() + keyHash.size())));
    coins.nHeight = 100000;
    coins.nVersion = 1;
    return coins;
}

// A parent view holding RECORDS records, as the tip cache would.
class FilledView : public CCoinsView
{
public:
    FilledView()
    {
        for (int i = 0; i < RECORDS; i++)
            mapCoins[TxIdOf(i)] = SampleCoins();
    }
    bool GetCoins(const uint256& txid, CCoins& coins) override
    {
        const auto it = mapCoins.find(txid);
        if (it == mapCoins.end())
            return false;
        // The caller gets its own copy, and a miss leaves coins as it was.
        coins = it->second;
        return true;
    }
    std::map<uint256, CCoins> mapCoins;
};

// Reads every record through a fresh cache: the first fetch of each loads it
// from the parent, the second is served by the cache.
void BM_CoinsCacheFetch(benchmark::State& state)
{
    FilledView parent;
    for (auto _ : state) {
        // Built anew in each iteration so that the first pass misses again; a cache kept across
        // iterations would soon time hits alone.
        CCoinsViewCache cache(&parent);
        int64_t nSum = 0;
        for (int pass = 0; pass < 2; pass++) {
            for (int i = 0; i < RECORDS; i++)
                nSum += cache.GetCoins(TxIdOf(i)).vout[0].nValue;
        }
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS * 2);
}
BENCHMARK(BM_CoinsCacheFetch);

// Reference: the same reads copied straight out of one std::map.
void BM_CoinsCacheFetchReference(benchmark::State& state)
{
    FilledView parent;
    for (auto _ : state) {
        std::map<uint256, CCoins> mapCopy;
        int64_t nSum = 0;
        for (int pass = 0; pass < 2; pass++) {
            for (int i = 0; i < RECORDS; i++) {
                // Both loops run over the indexes the parent was filled with, so at() finds every
                // record and cannot throw.
                auto it = mapCopy.find(TxIdOf(i));
                if (it == mapCopy.end())
                    it = mapCopy.emplace(TxIdOf(i), parent.mapCoins.at(TxIdOf(i))).first;
                nSum += it->second.vout[0].nValue;
            }
        }
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS * 2);
}
BENCHMARK(BM_CoinsCacheFetchReference);

void BM_CoinsRecordRoundTrip(benchmark::State& state)
{
    const CCoins coins = SampleCoins();
    for (auto _ : state) {
        CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ss << coins;
        CCoins copy;
        ss >> copy;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CoinsRecordRoundTrip);

} // namespace
