// "listtransactions" in process on a wallet of 10000 confirmed records with
// warm amount caches, next to its two parts measured alone: the ordered
// history it builds first and the writer turning its result into text.
//
// Half the records pay the wallet (one output to one of its 100 labelled
// addresses, one elsewhere), the other half spend the output of the record
// before them (one output elsewhere, one unlabelled change output), so the
// listing holds receive and send entries alike; every record pays a
// different outside address. The wallet has a real file, from which the
// history reads the (absent) accounting entries.
#include "test/chainbuilder.h"

#include "bench/benchutil.h"
#include "chain.h"
#include "json.h"
#include "rpclistings.h"
#include "wallet.h"
#include "walletinterface.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <list>
#include <string>
#include <vector>

namespace {

constexpr int WALLET_RECORDS = 10000;

CScript PayTo(const CPubKey& pubkey)
{
    CScript script;
    script.PayTo(pubkey.ComputeKeyId());
    return script;
}

struct CListingFixture {
    BenchDataDir dir;
    boost::filesystem::path chainPath = dir.path / "node";
    CWallet* pwallet = nullptr; // lives as long as the process
};

void AddRecord(CWallet& wallet, const CTransaction& tx, const uint256& hashBlock, int nPos)
{
    CWalletTx wtx(tx);
    wtx.hashContainingBlock = hashBlock;
    wtx.nTxIndex = 1;
    wtx.fBranchChecked = true;
    wtx.nReceivedTime = 1700000000 + nPos;
    wtx.nHistoryPos = nPos;
    wtx.AttachToWallet(&wallet);
    wallet.mapWallet.emplace(wtx.GetHash(), wtx);
}

constexpr int RECEIVING_KEYS = 100;

// A script paying an id of nothing the wallet holds, distinct for each n.
CScript PayElsewhere(uint32_t n)
{
    uint160 id;
    id.pn[0] = n + 1;
    CScript script;
    script.PayTo(CKeyID(id));
    return script;
}

void FillWallet(CWallet& wallet, const uint256& hashBlock)
{
    std::vector<CScript> vReceiving;
    for (int i = 0; i < RECEIVING_KEYS; ++i) {
        const CPubKey pubkey = wallet.GenerateNewKey();
        if (!wallet.SetAddressLabel(pubkey.ComputeKeyId(), "account " + std::to_string(i % 10)))
            std::abort();
        vReceiving.push_back(PayTo(pubkey));
    }
    const CScript scriptChange = PayTo(wallet.GenerateNewKey());
    uint256 hashPrevReceive;
    for (int i = 0; i < WALLET_RECORDS; ++i) {
        CTransaction tx;
        if (i % 2 == 0) {
            tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(i) + 1), 0));
            tx.vout = {CTxOut(2 * COIN, vReceiving[(i / 2) % RECEIVING_KEYS]), CTxOut(COIN, PayElsewhere(i))};
            hashPrevReceive = tx.GetHash();
        } else {
            tx.vin.emplace_back(COutPoint(hashPrevReceive, 0));
            tx.vout = {CTxOut(14 * COIN / 10, PayElsewhere(i)), CTxOut(COIN / 2, scriptChange)};
        }
        AddRecord(wallet, tx, hashBlock, i);
    }
}

// The chain (two blocks) and the wallet, built once.
CListingFixture& Fixture()
{
    static CListingFixture* pfixture = [] {
        auto* fixture = new CListingFixture;
        CTestNode node(fixture->chainPath);
        CChainBuilder builder;
        if (!builder.Extend(2))
            std::abort();
        fixture->pwallet = new CWallet("listings-bench.dat");
        bool fFirstRun = false;
        if (fixture->pwallet->LoadWalletFile(fFirstRun) != LOAD_OK)
            std::abort();
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(fixture->pwallet->cs_wallet);
        FillWallet(*fixture->pwallet, pindexTip->pprev->GetBlockHash());
        return fixture;
    }();
    return *pfixture;
}

// The loaded chain and the fixture's wallet as the node's, with its caches
// warmed by one listing of everything, for one benchmark run.
class CLoadedListing
{
public:
    CLoadedListing() : fixture(Fixture()), node(fixture.chainPath), lockMain(cs_main, "cs_main", __FILE__, __LINE__),
          lockWallet(fixture.pwallet->cs_wallet, "cs_wallet", __FILE__, __LINE__)
    {
        pwalletMain = fixture.pwallet;
        (void)listtransactions(ParamsFor(WALLET_RECORDS), false);
    }
    ~CLoadedListing() { pwalletMain = nullptr; }

    static JSONArray ParamsFor(int nCount) { return {JSONValue("*"), JSONValue(nCount)}; }
    CWallet& wallet() { return *fixture.pwallet; }

private:
    CListingFixture& fixture;
    CTestNode node;
    CScopedLock lockMain;
    CScopedLock lockWallet;
};

} // namespace

// The handler: history, newest count entries with their fields, reversal.
static void BM_ListTransactions(benchmark::State& state)
{
    CLoadedListing loaded;
    const JSONArray params = CLoadedListing::ParamsFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const JSONValue result = listtransactions(params, false);
        if (static_cast<int64_t>(result.getArray().size()) != state.range(0))
            state.SkipWithError("wrong entry count");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListTransactions)->Arg(10)->Arg(WALLET_RECORDS)->Unit(benchmark::kMicrosecond);

// Reference: the writer alone on the result of the largest listing.
static void BM_ListTransactionsWrite(benchmark::State& state)
{
    CLoadedListing loaded;
    const JSONValue result = listtransactions(CLoadedListing::ParamsFor(static_cast<int>(state.range(0))), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteJSON(result));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListTransactionsWrite)->Arg(WALLET_RECORDS)->Unit(benchmark::kMicrosecond);

// Reference: the ordered history every listing builds first.
static void BM_BuildOrderedHistory(benchmark::State& state)
{
    CLoadedListing loaded;
    for (auto _ : state) {
        std::list<CAccountingEntry> entries;
        benchmark::DoNotOptimize(loaded.wallet().BuildOrderedHistory(entries, "*"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildOrderedHistory)->Arg(WALLET_RECORDS)->Unit(benchmark::kMicrosecond);
