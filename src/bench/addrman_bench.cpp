/*
 * Times inserting into, picking from and bucket hashing for a CAddrMan address book. OfferedBook
 * builds a filled book once per size and keeps it serialised; the insert and select benchmarks
 * each load their own book from that, so inserts in one run do not alter the start of another.
 * Loading and address building stay outside the timed loops.
 */
#include "addrman.h"

#include "netbase.h"
#include "protocol.h"
#include "timedata.h"
#include "util.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int SOURCE_GROUPS = 500;
constexpr int INSERTS_PER_RUN = 2000;

// The i-th public IPv4 address of a scattered sequence (distinct /16 groups).
CAddress OfferedAddress(uint32_t i)
{
    const uint32_t x = i * 2654435761u;
    const std::string strIP = std::to_string(11 + (x >> 24) % 116) + "." + std::to_string((x >> 16) & 255) + "." +
                              std::to_string((x >> 8) & 255) + "." + std::to_string(x & 255);
    CAddress addr(CService(strIP, 51339, false), NODE_NETWORK);
    // Spreads the ages from one hour to just under 25 hours before now.
    addr.nTime = static_cast<uint32_t>(GetNetworkTime() - 3600 - i % 86400);
    return addr;
}

CNetAddr SourceOf(uint32_t i)
{
    // Each group gets its own first two numbers: i = 251 gives 131.1.1.1.
    const int nGroup = static_cast<int>(i % SOURCE_GROUPS);
    return CNetAddr(std::to_string(130 + nGroup / 250) + "." + std::to_string(nGroup % 250) + ".1.1", false);
}

// The file form of a book offered nOffers addresses from 500 source groups,
// every fourth accepted one moved to tried; built once per size.
const CDataStream& OfferedBook(int nOffers)
{
    // Map elements do not move when others are added, so the reference to a slot stays valid.
    static std::map<int, std::unique_ptr<CDataStream>> mapBooks;
    std::unique_ptr<CDataStream>& pBook = mapBooks[nOffers];
    if (!pBook) {
        fLogToDebugger = true; // measure the book, not the debug log
        CAddrMan book;
        int nAccepted = 0;
        for (int i = 0; i < nOffers; ++i) {
            const CAddress addr = OfferedAddress(static_cast<uint32_t>(i));
            if (book.Insert(addr, SourceOf(static_cast<uint32_t>(i))) && ++nAccepted % 4 == 0)
                book.MarkGood(addr);
        }
        pBook = std::make_unique<CDataStream>(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        *pBook << book;
    }
    return *pBook;
}

void LoadBook(CAddrMan& book, int nOffers)
{
    // Reading consumes a stream, so a copy is read and the cached one stays whole.
    CDataStream ss = OfferedBook(nOffers);
    ss >> book;
}

// Addresses never offered before, one per insert.
uint32_t nNextFresh = 100000000;

void BM_AddrManInsert(benchmark::State& state)
{
    CAddrMan book;
    LoadBook(book, static_cast<int>(state.range(0)));
    std::vector<std::pair<CAddress, CNetAddr>> vFresh;
    // The counter runs on across calls, so a repeated run gets new addresses too; it starts far
    // above the indices used to fill the books.
    for (int n = 0; n < INSERTS_PER_RUN; ++n, ++nNextFresh)
        vFresh.emplace_back(OfferedAddress(nNextFresh), SourceOf(nNextFresh));
    size_t nNext = 0;
    for (auto _ : state) {
        const auto& [addr, source] = vFresh[nNext++ % vFresh.size()];
        benchmark::DoNotOptimize(book.Insert(addr, source));
    }
    state.counters["entries"] = book.Size();
}
// The iteration count equals the number of fresh addresses, so none is inserted twice in a run and
// the book grows by at most 2000 entries while it is measured.
BENCHMARK(BM_AddrManInsert)->Arg(10000)->Arg(100000)->Iterations(INSERTS_PER_RUN);

void BM_AddrManSelect(benchmark::State& state)
{
    CAddrMan book;
    LoadBook(book, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(book.PickAddress(50));
    state.counters["entries"] = book.Size();
    state.counters["tried"] = book.TriedCount();
}
BENCHMARK(BM_AddrManSelect)->Arg(10000)->Arg(100000);

// The two bucket hashes of an insert's new bucket.
void BM_AddrManBucketHash(benchmark::State& state)
{
    CAddrMan book;
    const std::vector<unsigned char> vchKey = book.BucketKey();
    const CAddrInfo info(OfferedAddress(7), SourceOf(7));
    const CNetAddr source = SourceOf(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(info.NewBucketIndex(vchKey, source));
}
BENCHMARK(BM_AddrManBucketHash);

} // namespace
