// Chain benchmarks: connecting a block of 1000 key-hash spends against the
// signature-recovery floor, and importing a block file of 2000 blocks.
//
// The chains are built with the tests' chain builder, compiled in here.
#include "test/chainbuilder.cpp"

#include "bench/benchutil.h"
#include "blockimport.h"
#include "blockstore.h"
#include "checkqueue.h"
#include "init.h"
#include "main.h"
#include "random.h"
#include "sigcache.h"
#include "sign.h"
#include "txdb.h"

#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

namespace {

using BenchClock = std::chrono::steady_clock;

double SecondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// A block of nTx one-input key-hash spends over a view that holds the spent
// coins, with a parent entry as the view's best block.
struct CConnectFixture {
    CBlockIndex parent;
    CBlockIndex index;
    CCoinsView empty;
    CCoinsViewCache coins{&empty};
    CBlock block;
    CBasicKeyStore keystore;
    std::vector<std::pair<uint256, std::vector<unsigned char>>> vSignatures; // hash and compact signature

    explicit CConnectFixture(int nTx)
    {
        CKey key;
        key.GenerateNew();
        if (!keystore.AddKey(key))
            std::abort();
        CScript payee;
        payee.PayTo(key.GetPubKey().ComputeKeyId());
        parent.nHeight = 1000;
        index.pprev = &parent;
        index.nHeight = 1001;
        if (!coins.SetBestBlock(&parent))
            std::abort();

        CTransaction coinbase;
        coinbase.vin.resize(1);
        coinbase.vin[0].scriptSig << valtype{1, 2, 3};
        coinbase.vout.emplace_back(GetBlockReward(parent.nHeight, 0), payee);
        block.vtx.push_back(coinbase);
        block.nTime = 1600000000;
        block.nHeight = 1001;
        for (int i = 0; i < nTx; ++i) {
            CTransaction funding;
            funding.nLockTime = static_cast<uint32_t>(i);
            funding.vout.emplace_back(COIN, payee);
            if (!coins.SetCoins(funding.GetHash(), CCoins(funding, 1)))
                std::abort();
            CTransaction spend;
            spend.vin.emplace_back(COutPoint(funding.GetHash(), 0));
            spend.vout.emplace_back(COIN, payee);
            if (!SignSignature(keystore, funding, spend, 0, HASHTYPE_ALL))
                std::abort();
            block.vtx.push_back(spend);
        }
        block.hashMerkleRoot = block.ComputeMerkleTree();
        sigCache.Clear(); // signing verified and cached every signature
    }
};

// Fresh signatures, parsed for the library, and a context to recover them.
class CRawRecoveries
{
public:
    CRawRecoveries() : ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE)), vSigs(64)
    {
        CKey key;
        key.GenerateNew();
        for (auto& [hash, sig] : vSigs) {
            hash = RandomHash256();
            std::vector<unsigned char> vch;
            if (!key.SignCompact(hash, vch) ||
                !secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, &vch[1], vch[0] - 27))
                std::abort();
        }
    }
    ~CRawRecoveries() { secp256k1_context_destroy(ctx); }
    CRawRecoveries(const CRawRecoveries&) = delete;
    CRawRecoveries& operator=(const CRawRecoveries&) = delete;

    // Recovers signatures nBegin to nEnd (cycling through the set).
    void Run(int nBegin, int nEnd) const
    {
        for (int i = nBegin; i < nEnd; ++i) {
            secp256k1_pubkey pub;
            const auto& [hash, sig] = vSigs[static_cast<size_t>(i) % vSigs.size()];
            benchmark::DoNotOptimize(secp256k1_ecdsa_recover(ctx, &pub, &sig, hash.begin()));
        }
    }

private:
    secp256k1_context* const ctx;
    std::vector<std::pair<uint256, secp256k1_ecdsa_recoverable_signature>> vSigs;
};

// Seconds of nCount raw library recoveries on one thread, the best of five
// runs, so that a run the machine interrupted does not raise the floor.
double RawRecoverySeconds(int nCount)
{
    const CRawRecoveries recoveries;
    double dBest = 0;
    for (int nRun = 0; nRun < 5; ++nRun) {
        const BenchClock::time_point start = BenchClock::now();
        recoveries.Run(0, nCount);
        const double dSeconds = SecondsSince(start);
        dBest = nRun == 0 ? dSeconds : std::min(dBest, dSeconds);
    }
    return dBest;
}

// Rounds of nCount raw recoveries on nThreads threads (the caller one of
// them), each taking the next recovery as it gets free: what the machine
// gives for parallel recovery, start and join included.
class CParallelRecovery
{
public:
    CParallelRecovery(int nCountIn, int nThreads) : nCount(nCountIn), start(nThreads), done(nThreads)
    {
        for (int t = 1; t < nThreads; ++t)
            vHelpers.emplace_back([this] {
                while (true) {
                    start.arrive_and_wait();
                    if (fStop)
                        return;
                    Share();
                    done.arrive_and_wait();
                }
            });
    }
    ~CParallelRecovery()
    {
        fStop = true;
        start.arrive_and_wait();
        for (std::thread& helper : vHelpers)
            helper.join();
    }
    CParallelRecovery(const CParallelRecovery&) = delete;
    CParallelRecovery& operator=(const CParallelRecovery&) = delete;

    // Wall seconds of one round.
    double Round()
    {
        nNext = 0;
        const BenchClock::time_point begin = BenchClock::now();
        start.arrive_and_wait();
        Share();
        done.arrive_and_wait();
        return SecondsSince(begin);
    }

private:
    void Share()
    {
        for (int i = nNext++; i < nCount; i = nNext++)
            recoveries.Run(i, i + 1);
    }

    const int nCount;
    const CRawRecoveries recoveries;
    std::barrier<> start, done;
    std::atomic<int> nNext{0};
    std::atomic<bool> fStop{false};
    std::vector<std::thread> vHelpers;
};

// The script-check workers of the node: T - 1 threads serving the queue.
class CScriptWorkers
{
public:
    explicit CScriptWorkers(int nThreads)
    {
        nScriptCheckThreads = nThreads > 1 ? nThreads : 0;
        for (int i = 1; i < nThreads; ++i)
            workers.create_thread(&ScriptCheckThread);
    }
    ~CScriptWorkers()
    {
        workers.interrupt_all();
        workers.join_all();
        nScriptCheckThreads = 0;
    }

private:
    boost::thread_group workers;
};

} // namespace

// Connecting (fJustCheck: no files written) a block of 1000 key-hash spends
// with range(1) script threads. "floor_ms" is 1000 raw recoveries divided by
// the thread count; "x_floor" the connect time over it (goal: at most 1.5).
// "par_recover_ms" is 1000 raw recoveries measured on that many threads,
// taken in turn with the connections, and "x_par_recover" the connect time
// over it: where the two floors part, the machine does not give recovery a
// linear speed-up.
static void BM_ConnectBlock(benchmark::State& state)
{
    const int nTx = static_cast<int>(state.range(0));
    const int nThreads = static_cast<int>(state.range(1));
    CConnectFixture fixture(nTx);
    CScriptWorkers workers(nThreads);
    CParallelRecovery parallel(nTx, nThreads);
    double dTotal = 0, dParallelTotal = 0;
    for (auto _ : state) {
        CCoinsViewCache view(&fixture.coins);
        CValidationState validation;
        const BenchClock::time_point start = BenchClock::now();
        {
            SCOPED_LOCK(cs_main);
            if (!fixture.block.ConnectBlock(validation, &fixture.index, view, true))
                state.SkipWithError("the block does not connect");
        }
        dTotal += SecondsSince(start);
        state.PauseTiming();
        dParallelTotal += parallel.Round(); // in step with the connections, under the same load
        state.ResumeTiming();
    }
    const double dFloor = RawRecoverySeconds(nTx) / nThreads;
    const double dParallel = dParallelTotal / static_cast<double>(state.iterations());
    const double dConnect = dTotal / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = dFloor * 1000;
    state.counters["x_floor"] = dConnect / dFloor;
    state.counters["par_recover_ms"] = dParallel * 1000;
    state.counters["x_par_recover"] = dConnect / dParallel;
}
BENCHMARK(BM_ConnectBlock)
    ->Args({1000, 1})
    ->Args({1000, static_cast<long>(std::min(16U, std::max(1U, std::thread::hardware_concurrency())))})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

namespace {

constexpr int IMPORT_BLOCKS = 2000;

// A block file of IMPORT_BLOCKS blocks, every block from 101 on spending the
// coinbase 100 blocks below it into two outputs, built once.
const boost::filesystem::path& ImportFile()
{
    static BenchDataDir dir;
    static const boost::filesystem::path path = [] {
        const boost::filesystem::path file = dir.path / "bootstrap.dat";
        CTestNode node(dir.path / "source");
        CChainBuilder builder;
        std::vector<CBlock> vBlocks;
        if (!builder.Extend(100, &vBlocks))
            std::abort();
        while (static_cast<int>(vBlocks.size()) < IMPORT_BLOCKS) {
            const CTransaction spend = builder.Spend(vBlocks[vBlocks.size() - 100].vtx[0], 0, 2, 1000);
            SCOPED_LOCK(cs_main);
            vBlocks.push_back(builder.Mine(pindexTip, {spend}));
            if (!CChainBuilder::Process(vBlocks.back()))
                std::abort();
        }
        WriteBlockFile(file, vBlocks);
        return file;
    }();
    return path;
}

// Seconds of the proof-of-work checks that one import makes: per block the
// header hash, the miner-key recovery and the whole-block hash, three times
// (acceptance, the read back, connection).
void MeasureCheckCosts(const std::vector<CBlock>& vBlocks, double& dPoW, double& dRecover, double& dWhole)
{
    BenchClock::time_point start = BenchClock::now();
    for (const CBlock& block : vBlocks)
        benchmark::DoNotOptimize(block.GetPoWHash());
    dPoW = 3 * SecondsSince(start);
    start = BenchClock::now();
    for (const CBlock& block : vBlocks)
        benchmark::DoNotOptimize(block.RecoverMinerKey());
    dRecover = 3 * SecondsSince(start);
    start = BenchClock::now();
    for (const CBlock& block : vBlocks)
        benchmark::DoNotOptimize(block.CheckWholeBlockHash());
    dWhole = 3 * SecondsSince(start);
}

std::vector<CBlock> ReadBlockFile(const boost::filesystem::path& path)
{
    std::vector<CBlock> vBlocks;
    CAutoFile file(std::fopen(path.string().c_str(), "rb"), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    for (int i = 0; i < IMPORT_BLOCKS; ++i) {
        unsigned char prefix[8];
        file.read(reinterpret_cast<char*>(prefix), 8);
        CBlock block;
        file >> block;
        vBlocks.push_back(block);
    }
    return vBlocks;
}

// The undo data that connecting each block writes, made as the node makes it.
std::vector<CBlockUndo> UndoOfBlocks(const std::vector<CBlock>& vBlocks)
{
    std::map<uint256, CCoins> mapCoins;
    std::vector<CBlockUndo> vUndo(vBlocks.size());
    for (size_t i = 0; i < vBlocks.size(); ++i) {
        for (const CTransaction& tx : vBlocks[i].vtx) {
            if (!tx.IsCoinbaseTx()) {
                CTxUndo txundo;
                for (const CTxIn& txin : tx.vin) {
                    CSpentCoinUndo undo;
                    if (!mapCoins[txin.prevout.hash].Spend(txin.prevout, undo))
                        std::abort();
                    txundo.vprevout.push_back(undo);
                }
                vUndo[i].vtxundo.push_back(txundo);
            }
            mapCoins[tx.GetHash()] = CCoins(tx, static_cast<int>(vBlocks[i].nHeight));
        }
    }
    return vUndo;
}

// Seconds of the disk work of one import, done again on the fresh node of
// the current data directory: reading the block file, and per block its
// record written and read back, its undo record written and its index entry
// stored when accepted and when connected (with the file statistics that
// reserving space stores). The checks the node makes on the way are left out.
double MeasureDiskCosts(const boost::filesystem::path& path, std::vector<CBlock>& vBlocks)
{
    const std::vector<CBlockUndo> vUndo = UndoOfBlocks(vBlocks);
    BenchClock::time_point start = BenchClock::now();
    benchmark::DoNotOptimize(ReadBlockFile(path));
    double dSeconds = SecondsSince(start);

    SCOPED_LOCK(cs_main);
    fImporting = true; // records are written as during an import
    CValidationState state;
    start = BenchClock::now();
    for (size_t i = 0; i < vBlocks.size(); ++i) {
        CBlock& block = vBlocks[i];
        const uint256 hash = block.GetHash();
        CBlockIndex index(block);
        index.pBlockId = &hash;
        CDiskBlockPos pos;
        const uint32_t nSize = StoredHeaderSize(block) + GetSerializeSize(block.vtx);
        if (!FindBlockPos(state, pos, nSize + 8, block.nHeight, block.nTime) || !block.WriteToDisk(pos))
            std::abort();
        index.nFileNumber = pos.nFileNumber;
        index.nDataOffset = pos.nOffset;
        if (!pBlockTreeDb->PutBlockIndex(CStoredBlockIndex(&index)))
            std::abort();

        CBlock readBack;
        CAutoFile file(OpenBlockFile(pos, true), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        file >> readBack;

        CDiskBlockPos posUndo;
        const uint32_t nUndoSize =
            static_cast<uint32_t>(GetSerializeSize(vUndo[i], SERIAL_DISK, CLIENT_RELEASE_VERSION));
        if (!FindUndoPos(state, pos.nFileNumber, posUndo, nUndoSize + 40) ||
            !vUndo[i].WriteToDisk(posUndo, block.hashPrevBlock))
            std::abort();
        index.nUndoOffset = posUndo.nOffset;
        if (!pBlockTreeDb->PutBlockIndex(CStoredBlockIndex(&index)))
            std::abort();
    }
    dSeconds += SecondsSince(start);
    fImporting = false;
    return dSeconds;
}

} // namespace

// Importing the 2000-block file into a fresh node, with the shares of the
// import spent in proof-of-work hashing, signature recovery (miner keys and
// the spends' input signatures), the whole-block hash and disk (block, undo
// and index records); the rest is the other checks and the coin views.
static void BM_ImportChain(benchmark::State& state)
{
    const boost::filesystem::path& file = ImportFile();
    BenchDataDir dir;
    double dTotal = 0;
    int nRun = 0;
    for (auto _ : state) {
        CTestNode node(dir.path / ("import-" + std::to_string(nRun++)));
        sigCache.Clear(); // building the file verified and cached every signature
        const BenchClock::time_point start = BenchClock::now();
        if (!LoadExternalBlockFile(std::fopen(file.string().c_str(), "rb"), nullptr))
            state.SkipWithError("nothing imported");
        dTotal += SecondsSince(start);
        SCOPED_LOCK(cs_main);
        if (nBestHeight != IMPORT_BLOCKS)
            state.SkipWithError("the import fell short");
    }
    const double dImport = dTotal / static_cast<double>(state.iterations());
    std::vector<CBlock> vBlocks = ReadBlockFile(file);
    double dPoW = 0, dRecover = 0, dWhole = 0, dDisk = 0;
    {
        CTestNode node(dir.path / "measure");
        MeasureCheckCosts(vBlocks, dPoW, dRecover, dWhole);
        dDisk = MeasureDiskCosts(file, vBlocks);
    }
    const double dInputs = RawRecoverySeconds(IMPORT_BLOCKS - 100);
    state.counters["blocks_per_s"] = IMPORT_BLOCKS / dImport;
    state.counters["pow_share"] = dPoW / dImport;
    state.counters["recover_share"] = (dRecover + dInputs) / dImport;
    state.counters["wholeblock_share"] = dWhole / dImport;
    state.counters["disk_share"] = dDisk / dImport;
    state.counters["rest_share"] = 1 - (dPoW + dRecover + dInputs + dWhole + dDisk) / dImport;
}
BENCHMARK(BM_ImportChain)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

namespace {

// Seconds of one ImportBlocksThread run on the node of the current
// directory; false when the chain fell short.
bool TimeImportThread(std::vector<boost::filesystem::path> vFiles, double& dSeconds)
{
    sigCache.Clear();
    const BenchClock::time_point start = BenchClock::now();
    ImportBlocksThread(std::move(vFiles));
    dSeconds = SecondsSince(start);
    SCOPED_LOCK(cs_main);
    return nBestHeight == IMPORT_BLOCKS;
}

// Wipes the chain databases of the open node and marks a rebuild, as
// "-reindex" does at start-up.
void PrepareReindex()
{
    SCOPED_LOCK(cs_main);
    ClearBlockIndex();
    fReindexing = true;
    OpenChainDatabases(ComputeChainCacheSizes(25, false), false, true);
    (void)pBlockTreeDb->SetReindexFlag(true);
    (void)pAddressIndexDb->SetReindexFlag(true);
    if (!LoadBlockIndexDB())
        std::abort();
}

} // namespace

// The import thread on the BM_ImportChain file ("-loadblock"): the same work
// as BM_ImportChain plus the thread's own steps.
static void BM_ImportThread(benchmark::State& state)
{
    const boost::filesystem::path& file = ImportFile();
    BenchDataDir dir;
    double dTotal = 0;
    int nRun = 0;
    for (auto _ : state) {
        CTestNode node(dir.path / ("thread-" + std::to_string(nRun++)));
        double dSeconds = 0;
        if (!TimeImportThread({file}, dSeconds))
            state.SkipWithError("the import fell short");
        dTotal += dSeconds;
    }
    state.counters["blocks_per_s"] = IMPORT_BLOCKS * static_cast<double>(state.iterations()) / dTotal;
}
BENCHMARK(BM_ImportThread)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Re-indexing the block files that an import wrote: every block is read
// where it lies, checked and connected again.
static void BM_Reindex(benchmark::State& state)
{
    const boost::filesystem::path& file = ImportFile();
    BenchDataDir dir;
    CTestNode node(dir.path / "reindex");
    double dSeconds = 0;
    if (!TimeImportThread({file}, dSeconds))
        state.SkipWithError("the import fell short");
    double dTotal = 0;
    for (auto _ : state) {
        PrepareReindex();
        if (!TimeImportThread({}, dSeconds) || fReindexing)
            state.SkipWithError("the re-index fell short");
        dTotal += dSeconds;
    }
    state.counters["blocks_per_s"] = IMPORT_BLOCKS * static_cast<double>(state.iterations()) / dTotal;
}
BENCHMARK(BM_Reindex)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
