// Loading the wallet file against a raw cursor pass over the same file.
#include "bench/benchutil.h"
#include "db.h"
#include "strencodings.h"
#include "timedata.h"
#include "wallet.h"
#include "walletdb.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The fill byte is the low 8 bits of n, so scripts repeat: PayScript(256) equals PayScript(0).
CScript PayScript(uint32_t n)
{
    std::vector<unsigned char> script(25, static_cast<unsigned char>(n));
    return CScript(script.data(), script.data() + script.size());
}

// A wallet file of nTx two-output "tx" records, 100 keys and 100 pool
// entries, made once per size.
class WalletFileFixture
{
public:
    explicit WalletFileFixture(int nTx)
    {
        CWallet wallet("wallet.dat");
        bool fFirstRun;
        (void)wallet.LoadWalletFile(fFirstRun);
        // A second handle on the file the wallet has just loaded; it writes the pool and
        // transaction records directly, while the keys come from the wallet.
        CWalletDB db("wallet.dat");
        for (int i = 0; i < 100; i++) {
            const CPubKey pubkey = wallet.GenerateNewKey();
            (void)db.PutPoolEntry(i, CKeyPool{i, pubkey});
        }
        (void)db.BeginTxn();
        // These puts run between BeginTxn and CommitTxn, so they are committed together and not
        // one by one.
        for (int i = 0; i < nTx; i++) {
            CTransaction tx;
            uint256 prev;
            // A different input for each record gives each transaction its own hash. With repeated
            // hashes, records would overwrite each other and BM_LoadWallet would find fewer than
            // nTx.
            prev.pn[0] = static_cast<uint32_t>(i) + 1;
            tx.vin.push_back(CTxIn(COutPoint(prev, 0)));
            tx.vout = {CTxOut(5000 + i, PayScript(i)), CTxOut(100000000, PayScript(i + 1))};
            CWalletTx wtx(tx);
            wtx.nReceivedTime = 1700000000 + i;
            wtx.nHistoryPos = i;
            wtx.vfOutputSpent = {0, 1};
            (void)db.PutWalletTx(wtx.GetHash(), wtx);
        }
        (void)db.CommitTxn();
    }

    BenchDataDir dir;
};

// Looking up a new size inserts a null pointer, which is then filled, so the slow build happens
// only on the first call for that size. Being static, the fixtures keep their directories until
// the program ends, and both benchmarks below read the same file.
WalletFileFixture& FixtureFor(int nTx)
{
    static std::map<int, std::unique_ptr<WalletFileFixture>> fixtures;
    std::unique_ptr<WalletFileFixture>& fixture = fixtures[nTx];
    if (!fixture)
        fixture = std::make_unique<WalletFileFixture>(nTx);
    return *fixture;
}

void BM_LoadWallet(benchmark::State& state)
{
    // Called only for its effect: the file must exist before the clock starts.
    FixtureFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto pwallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun;
        // The count check keeps a partial load from passing as a fast one.
        if (pwallet->LoadWalletFile(fFirstRun) != LOAD_OK || pwallet->mapWallet.size() != size_t(state.range(0)))
            state.SkipWithError("load failed");
        state.PauseTiming(); // freeing the wallet is not part of loading it
        pwallet.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadWallet)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BerkeleyDbRawScan(benchmark::State& state)
{
    FixtureFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CDB db("wallet.dat", "r");
        Dbc* pcursor = db.OpenCursor();
        size_t nBytes = 0;
        while (true) {
            // Fresh streams for each record, so the sizes added below belong to that record alone.
            CDataStream ssKey(SERIAL_DISK, CLIENT_RELEASE_VERSION);
            CDataStream ssValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
            // Any nonzero result ends the scan, an error as well as the end of the file.
            if (db.ReadNext(pcursor, ssKey, ssValue) != 0)
                break;
            nBytes += ssKey.size() + ssValue.size();
        }
        // Berkeley DB wants cursors closed before their database handle, and db closes at the end
        // of this iteration.
        pcursor->close();
        benchmark::DoNotOptimize(nBytes);
    }
}
BENCHMARK(BM_BerkeleyDbRawScan)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

// A key-pool refill of state.range(0) keys against the same work done raw:
// as many key generations and their "key" and "pool" records put in one
// transaction through one handle.
namespace {

// A fresh wallet file per iteration, so every refill starts empty.
std::string NextPoolFile()
{
    // Both statics last for the whole process: the directory is made on the first call, and the
    // counter runs on across benchmarks, so no file name comes twice.
    static BenchDataDir dir;
    static int nFile = 0;
    return FormatString("pool%d.dat", nFile++);
}

void BM_TopUpKeyPool(benchmark::State& state)
{
    const int64_t nKeys = state.range(0);
    (void)NextPoolFile(); // the data directory first: it resets the options
    // The option is one less than the number of keys expected: for 1000 keys it is 999, and the
    // check after TopUpKeyPool demands a pool of 1000.
    SetOption("-keypool", FormatString("%lld", static_cast<long long>(nKeys - 1)));
    for (auto _ : state) {
        // Creating, loading and later freeing the wallet are off the clock; only the refill and
        // its check are timed.
        state.PauseTiming();
        auto pwallet = std::make_unique<CWallet>(NextPoolFile());
        bool fFirstRun;
        (void)pwallet->LoadWalletFile(fFirstRun);
        state.ResumeTiming();
        if (!pwallet->TopUpKeyPool() || pwallet->setKeyPool.size() != static_cast<size_t>(nKeys))
            state.SkipWithError("refill failed");
        state.PauseTiming();
        pwallet.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TopUpKeyPool)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_KeyGenAndRawDbPuts(benchmark::State& state)
{
    const int64_t nKeys = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string strFile = NextPoolFile();
        {
            // The inner scope closes the creating handle before timing resumes. Opening the file
            // again below is timed.
            CWalletDB create(strFile, "cr+");
        }
        state.ResumeTiming();
        CWalletDB walletdb(strFile);
        bool fWritten = walletdb.BeginTxn();
        for (int64_t i = 1; i <= nKeys; i++) {
            CKey key;
            key.GenerateNew();
            const CPubKey pubkey = key.GetPubKey();
            // The && stops further puts after the first failure, though keys are still generated.
            // Both records of a key carry the same public key.
            fWritten = fWritten && walletdb.Write(std::make_pair(std::string("key"), pubkey), key.GetPrivKey(), false);
            fWritten = fWritten && walletdb.Write(std::make_pair(std::string("pool"), i), CKeyPool{CurrentTime(), pubkey});
        }
        // CommitTxn stands first in the condition, so it is called even when a put has failed.
        if (!walletdb.CommitTxn() || !fWritten)
            state.SkipWithError("raw puts failed");
    }
}
BENCHMARK(BM_KeyGenAndRawDbPuts)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
