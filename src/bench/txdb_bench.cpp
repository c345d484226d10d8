// The storage paths against raw LevelDB doing the same work.
#include "addrindex.h"
#include "bench/benchutil.h"
#include "blockstore.h"
#include "chain.h"
#include "test/testdatabases.h"
#include "txdb.h"

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int COIN_RECORDS = 1000;

// Word 0 alone keeps the ids distinct. The product wraps modulo 2^32 and scatters word 7 for
// neighbouring n: n = 2 gives 5308871522 - 4294967296 = 1013904226.
uint256 NumberedId(uint32_t n)
{
    uint256 id;
    id.pn[0] = n;
    id.pn[7] = n * 2654435761u;
    return id;
}

// Builds COIN_RECORDS records of two outputs each. The script fill byte is i cut to 8 bits, so it
// repeats after 256 records; the ids and heights still differ.
std::map<uint256, CCoins> SampleCoinBatch()
{
    std::map<uint256, CCoins> batch;
    for (uint32_t i = 0; i < COIN_RECORDS; ++i) {
        CCoins coins;
        coins.nVersion = 1;
        coins.nHeight = static_cast<int>(i);
        std::vector<unsigned char> script(25, static_cast<unsigned char>(i));
        coins.vout = {CTxOut(5000 + i, CScript(script.data(), script.data() + script.size())),
                      CTxOut(100000000, CScript(script.data(), script.data() + script.size()))};
        batch.emplace(NumberedId(i), coins);
    }
    return batch;
}

void BM_CoinsApplyBatch(benchmark::State& state)
{
    // Declared before the database so that it is destroyed after it; the files must not go while
    // the database is open.
    BenchDataDir dir;
    CCoinsViewDB db(8 << 20, false, false);
    const std::map<uint256, CCoins> batch = SampleCoinBatch();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.ApplyBatch(batch, nullptr));
    state.SetItemsProcessed(state.iterations() * COIN_RECORDS);
}
BENCHMARK(BM_CoinsApplyBatch)->Unit(benchmark::kMicrosecond);

// The same records, serialized ahead of time, in one raw write batch.
void BM_LevelDBRawBatch(benchmark::State& state)
{
    BenchDataDir dir;
    leveldb::Options options;
    options.create_if_missing = true;
    options.compression = leveldb::kNoCompression;
    // 2 MiB, a quarter of the 8 MiB that BM_CoinsApplyBatch passes to CCoinsViewDB.
    options.write_buffer_size = (8 << 20) / 4;
    leveldb::DB* raw = nullptr;
    if (!leveldb::DB::Open(options, (dir.path / "raw").string(), &raw).ok()) {
        state.SkipWithError("cannot open LevelDB");
        return;
    }
    // Open hands ownership of the database to the caller. The unique_ptr closes it on return,
    // before dir is destroyed.
    std::unique_ptr<leveldb::DB> db(raw);
    std::vector<std::pair<std::string, std::string>> records;
    // Serializing here, outside the timed loop, leaves only the filling of the batch and the write
    // to be measured.
    for (const auto& [txid, coins] : SampleCoinBatch())
        records.emplace_back(SerializeForDatabase(std::make_pair('c', txid)).str(), SerializeForDatabase(coins).str());
    for (auto _ : state) {
        // A new batch per pass, because Put appends: a reused one would grow by 1000 records each
        // time.
        leveldb::WriteBatch batch;
        for (const auto& [key, value] : records)
            batch.Put(key, value);
        // Default WriteOptions have sync off, so the write does not wait for the disk.
        benchmark::DoNotOptimize(db->Write(leveldb::WriteOptions(), &batch).ok());
    }
    state.SetItemsProcessed(state.iterations() * COIN_RECORDS);
}
BENCHMARK(BM_LevelDBRawBatch)->Unit(benchmark::kMicrosecond);

// A block tree holding a chain of n stored entries above a fake genesis.
struct StoredChain {
    // Members are built in declaration order, so the directory and the databases are there before
    // this body writes through the global pBlockTreeDb.
    explicit StoredChain(int n) : databases(false, 32 << 20)
    {
        CStoredBlockIndex stored;
        stored.nBits = 0x1e0fffff;
        stored.nTxCount = 1;
        stored.nStatusFlags = STATUS_VALID_TRANSACTIONS | STATUS_HAVE_DATA;
        for (int i = 0; i < n; ++i) {
            stored.nHeight = i;
            // Offsets step by 400 from 8: 8, 408, 808. Even for n = 100000 the last is 39999608,
            // so the int arithmetic does not overflow.
            stored.nDataOffset = 8 + 400 * i;
            stored.nTime = 1592173894 + 180 * i;
            (void)pBlockTreeDb->PutBlockIndex(stored);
            // Links the chain: the hash of the entry just stored becomes the parent of the next
            // one. It must follow the put, which still needs the old hashPrev.
            stored.hashPrev = stored.ComputeBlockHash();
        }
    }
    BenchDataDir dir;
    TestChainDatabases databases;
};

void BM_LoadBlockIndex(benchmark::State& state)
{
    StoredChain chain(static_cast<int>(state.range(0)));
    // Taken once, ahead of the loop, so that this acquisition is not in the measured time.
    SCOPED_LOCK(cs_main);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadBlockIndexDB());
        // The index is emptied off the clock, so the next pass loads from the database into an
        // empty index again.
        state.PauseTiming();
        ClearBlockIndex();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadBlockIndex)->Arg(150)->Arg(100000)->Unit(benchmark::kMillisecond);

// A bare cursor walk over the same records, touching every byte.
void BM_LevelDBRawScan(benchmark::State& state)
{
    StoredChain chain(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<leveldb::Iterator> cursor = pBlockTreeDb->Database().OpenCursor();
        uint64_t nSum = 0;
        for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) {
            const leveldb::Slice value = cursor->value();
            for (size_t i = 0; i < value.size(); ++i)
                nSum += static_cast<unsigned char>(value[i]);
        }
        // Consuming the sum keeps the byte loop from being optimized away.
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LevelDBRawScan)->Arg(100000)->Unit(benchmark::kMillisecond);

// A block of about 200 kB.
CBlock LargeBlock()
{
    CBlock block;
    block.nHeight = 1000;
    // 400 scripts of 450 bytes make 180000 bytes; the output scripts add 10000, and the remaining
    // fields the rest.
    for (int i = 0; i < 400; ++i) {
        CTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].prevout.hash = NumberedId(i);
        tx.vin[0].prevout.n = 0;
        std::vector<unsigned char> script(450, static_cast<unsigned char>(i));
        tx.vin[0].scriptSig = CScript(script.data(), script.data() + script.size());
        tx.vout = {CTxOut(1000, CScript(script.data(), script.data() + 25))};
        block.vtx.push_back(tx);
    }
    return block;
}

// Appends the block record and reads it back (without the proof-of-work
// check of ReadFromDisk, which a synthetic block cannot pass).
void BM_WriteReadBlock(benchmark::State& state)
{
    BenchDataDir dir;
    pBlockTreeDb = new CBlockTreeDB(1 << 20, true, false);
    // These globals outlive a run, and the library may call this function several times while
    // settling the iteration count, so each call sets them afresh to match its new directory.
    nCurrentBlockFile = 0;
    infoCurrentBlockFile.SetNull();
    const CBlock block = LargeBlock();
    const uint32_t nSize = 8 + GetSerializeSize(block, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    fImporting = true; // no sync per record, as during the initial sync
    for (auto _ : state) {
        SCOPED_LOCK(cs_main);
        CValidationState validation;
        CDiskBlockPos pos;
        // Copied inside the timed loop, so the cost of the copy is part of the result.
        CBlock copy = block;
        if (!FindBlockPos(validation, pos, nSize, block.nHeight, 0) || !copy.WriteToDisk(pos)) {
            // SkipWithError does not leave the loop by itself. A break, not a return, still
            // reaches the code below that resets fImporting and frees the global database.
            state.SkipWithError("write failed");
            break;
        }
        CAutoFile file(OpenBlockFile(pos, true), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CBlock read;
        file >> read;
        benchmark::DoNotOptimize(read.vtx.size());
    }
    fImporting = false;
    state.SetBytesProcessed(state.iterations() * nSize);
    delete pBlockTreeDb;
    pBlockTreeDb = nullptr;
}
BENCHMARK(BM_WriteReadBlock)->Unit(benchmark::kMicrosecond);

} // namespace
