/*
 * Compares the project's hash helpers with OpenSSL on equal input. The one-shot and incremental
 * benchmarks on raw bytes put part of each result back into their input, so every round depends on
 * the one before it and cannot be reused or moved out of the loop. The last two hash one fixed
 * transaction, once field by field and once as ready bytes, which isolates the cost of many small
 * writes.
 */
#include "hash.h"

#include "script.h"
#include "transaction.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <vector>

static void BM_Sha256d(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        uint256 h = Sha256d(data.begin(), data.end());
        data[0] = h.begin()[0];
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256d)->Arg(32)->Arg(64);

// Reference: the same hash through two one-shot OpenSSL calls.
static void BM_OpenSSL_SHA256d(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        unsigned char first[32], second[32];
        SHA256(data.data(), data.size(), first);
        // The second pass hashes the 32-byte digest, not the message, so its cost stays the same
        // for every message size.
        SHA256(first, sizeof(first), second);
        data[0] = second[0];
        benchmark::DoNotOptimize(second);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSL_SHA256d)->Arg(32)->Arg(64)->Arg(1000000);

static void BM_Hash160(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x02);
    for (auto _ : state) {
        uint160 h = Ripemd160Sha256(data.begin(), data.end());
        // Byte 1 changes instead of byte 0, so the 33-byte input keeps the leading 0x02 of a
        // compressed public key. The size argument must therefore be at least 2.
        data[1] = h.begin()[0];
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_Hash160)->Arg(33);

static void BM_Sha256dWriter(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        // Constructed inside the loop, so the writer's set-up counts in the time.
        CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
        writer.write(reinterpret_cast<const char*>(data.data()), data.size());
        uint256 h = writer.GetHash();
        data[0] = h.begin()[0];
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_Sha256dWriter)->Arg(250);

namespace {

// A transaction as a signature hash sees it: 100 inputs with empty scripts
// and one output, written field by field.
CTransaction WideTransaction()
{
    CTransaction tx;
    // Each input spends a different outpoint: the first is output 0 of hash 1, the last output 99
    // of hash 100.
    for (uint32_t n = 0; n < 100; ++n)
        tx.vin.emplace_back(COutPoint(uint256(n + 1), n));
    tx.vout.emplace_back(COIN, CScript() << OP_1);
    return tx;
}

} // namespace

static void BM_Sha256dWriterTransaction(benchmark::State& state)
{
    const CTransaction tx = WideTransaction();
    for (auto _ : state) {
        CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
        writer << tx;
        benchmark::DoNotOptimize(writer.GetHash());
    }
}
BENCHMARK(BM_Sha256dWriterTransaction);

// Reference: one Sha256d over the same bytes, serialized beforehand.
static void BM_Sha256dSerializedTransaction(benchmark::State& state)
{
    // Type and version must match those of the writer above, or the two benchmarks would hash
    // different bytes.
    CDataStream ss(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    ss << WideTransaction();
    for (auto _ : state)
        benchmark::DoNotOptimize(Sha256d(ss.begin(), ss.end()));
}
BENCHMARK(BM_Sha256dSerializedTransaction);
