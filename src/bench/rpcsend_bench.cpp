// "sendtoaddress" in process from a wallet of 10000 confirmed coins in a real
// wallet file: listing and selecting the coins, signing the inputs, writing
// the records, topping up the key pool and the pool's acceptance with its
// script checks. References in the same run: BM_SelectCoins/10000 (the
// selection alone) and BM_SignCompact (one input's signature).
//
// The coins are 100 records of 100 outputs each, confirmed in a block of a
// two-block chain, with their outputs in the tip's coin cache. After every
// send the payment is taken back out of the pool and the wallet (untimed),
// so each iteration pays from the same coins.
#include "test/chainbuilder.h"

#include "base58.h"
#include "bench/benchutil.h"
#include "chain.h"
#include "db.h"
#include "json.h"
#include "rpcsend.h"
#include "txdb.h"
#include "txmempool.h"
#include "wallet.h"
#include "walletregistry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int OUTPUTS_PER_RECORD = 100;

void Require(bool fOk)
{
    if (!fOk)
        std::abort();
}

class CSendFixture
{
public:
    explicit CSendFixture(int nCoins) : node(dir.path / "node")
    {
        CChainBuilder builder;
        Require(builder.Extend(2));
        wallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun = false;
        Require(wallet->LoadWalletFile(fFirstRun) == LOAD_OK);
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        if (wallet->setKeyPool.empty())
            Require(wallet->NewKeyPool());
        CScript script;
        script.PayTo(wallet->GenerateNewKey().ComputeKeyId());
        const std::vector<int64_t> vValues = RandomCoinValues(static_cast<size_t>(nCoins));
        const CBlockIndex* pindexFunds = pindexTip->pprev;
        for (size_t nFirst = 0; nFirst < vValues.size(); nFirst += OUTPUTS_PER_RECORD) {
            CTransaction tx;
            tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(nFirst) + 1), 0));
            for (size_t i = nFirst; i < vValues.size() && i < nFirst + OUTPUTS_PER_RECORD; ++i)
                tx.vout.emplace_back(vValues[i], script);
            Require(pCoinsCache->SetCoins(tx.GetHash(), CCoins(tx, pindexFunds->nHeight)));
            CWalletTx wtx(tx);
            wtx.AttachToWallet(wallet.get());
            wtx.hashContainingBlock = pindexFunds->GetBlockHash();
            wtx.nTxIndex = 1;
            wtx.fBranchChecked = true;
            Require(wallet->AddToWallet(wtx));
        }
        CKey payee;
        payee.GenerateNew();
        params = {JSONValue(CSarvexAddress(payee.GetPubKey().ComputeKeyId()).ToString()), JSONValue(25.0)};
        AttachWallet(wallet.get());
        pwalletMain = wallet.get();
    }

    ~CSendFixture()
    {
        pwalletMain = nullptr;
        DetachWallet(wallet.get());
        wallet.reset();
        dbEnvMain.Flush(true);
        dbEnvMain.EnvShutdown();
        dbEnvMain.mapFileUseCount.clear();
        dbEnvMain.mapOpenDbs.clear();
    }

    // Takes the payment back: out of the pool and the wallet, its coins
    // unspent again. Returns its input count.
    size_t TakeBack(const uint256& txid)
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        const CTransaction tx = wallet->mapWallet.at(txid);
        Require(mempool.RemoveTx(tx, true));
        Require(wallet->RemoveWalletTx(txid));
        wallet->mapRelayRequests.erase(txid);
        for (const CTxIn& txin : tx.vin) {
            CWalletTx& coin = wallet->mapWallet.at(txin.prevout.hash);
            coin.vfOutputSpent[txin.prevout.n] = 0;
            coin.ForgetAmounts();
        }
        return tx.vin.size();
    }

    BenchDataDir dir;
    CTestNode node;
    std::unique_ptr<CWallet> wallet;
    JSONArray params;
};

void BM_SendToAddress(benchmark::State& state)
{
    CSendFixture fixture(static_cast<int>(state.range(0)));
    size_t nInputs = 0;
    for (auto _ : state) {
        uint256 txid;
        {
            SCOPED_LOCK(cs_main);
            SCOPED_LOCK(fixture.wallet->cs_wallet);
            txid.FromHex(sendtoaddress(fixture.params, false).getStr());
        }
        state.PauseTiming();
        nInputs += fixture.TakeBack(txid);
        state.ResumeTiming();
    }
    state.counters["inputs"] = benchmark::Counter(static_cast<double>(nInputs) / state.iterations());
}
BENCHMARK(BM_SendToAddress)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
