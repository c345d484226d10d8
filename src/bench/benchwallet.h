// Benchmarks on a real wallet file: "wallet.dat" in a fresh data directory
// of a test node on a chain of a few blocks, with confirmed coins written in
// records of 100 outputs. The wallet becomes the node's once Attach() runs.
//
//   CBenchWallet bench(2);
//   bench.AddCoins(RandomCoinValues(1000), [&](size_t) { return script; });
//   bench.Attach();
#ifndef TOVALINE_BENCH_BENCHWALLET_H
#define TOVALINE_BENCH_BENCHWALLET_H

#include "bench/benchutil.h"
#include "chain.h"
#include "db.h"
#include "test/chainbuilder.h"
#include "txdb.h"
#include "txmempool.h"
#include "wallet.h"
#include "walletregistry.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

// Stops the benchmark at once when its set-up fails.
inline void BenchRequire(bool fOk)
{
    if (!fOk)
        std::abort();
}

class CBenchWallet
{
public:
    static constexpr size_t OUTPUTS_PER_RECORD = 100;

    explicit CBenchWallet(int nChainHeight) : node(dir.path / "node")
    {
        CChainBuilder builder;
        BenchRequire(builder.Extend(nChainHeight));
        wallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun = false;
        BenchRequire(wallet->LoadWalletFile(fFirstRun) == LOAD_OK);
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        if (wallet->setKeyPool.empty())
            BenchRequire(wallet->NewKeyPool());
    }
    CBenchWallet(const CBenchWallet&) = delete;
    CBenchWallet& operator=(const CBenchWallet&) = delete;

    ~CBenchWallet()
    {
        if (fAttached) {
            pwalletMain = nullptr;
            DetachWallet(wallet.get());
        }
        wallet.reset();
        dbEnvMain.Flush(true);
        dbEnvMain.EnvShutdown();
        dbEnvMain.mapFileUseCount.clear();
        dbEnvMain.mapOpenDbs.clear();
    }

    // Writes the values as coins confirmed in the block below the tip, their
    // outputs in the coin cache; value i pays scriptFor(i), called in order.
    // Returns the coins' outpoints in that order.
    std::vector<COutPoint> AddCoins(const std::vector<int64_t>& vValues, const std::function<CScript(size_t)>& scriptFor)
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        std::vector<COutPoint> vOutpoints;
        const CBlockIndex* pindexFunds = pindexTip->pprev;
        for (size_t nFirst = 0; nFirst < vValues.size(); nFirst += OUTPUTS_PER_RECORD) {
            CTransaction tx;
            tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(nFirst) + 1), 0));
            for (size_t i = nFirst; i < vValues.size() && i < nFirst + OUTPUTS_PER_RECORD; ++i)
                tx.vout.emplace_back(vValues[i], scriptFor(i));
            BenchRequire(pCoinsCache->SetCoins(tx.GetHash(), CCoins(tx, pindexFunds->nHeight)));
            CWalletTx wtx(tx);
            wtx.AttachToWallet(wallet.get());
            wtx.hashContainingBlock = pindexFunds->GetBlockHash();
            wtx.nTxIndex = 1;
            wtx.fBranchChecked = true;
            BenchRequire(wallet->AddToWallet(wtx));
            for (uint32_t n = 0; n < tx.vout.size(); ++n)
                vOutpoints.emplace_back(tx.GetHash(), n);
        }
        return vOutpoints;
    }

    // Makes the wallet the node's: it hears the chain and the pool, and the
    // commands use it.
    void Attach()
    {
        AttachWallet(wallet.get());
        pwalletMain = wallet.get();
        fAttached = true;
    }

    // Takes a payment back: out of the pool and the wallet, its coins
    // unspent again. Returns its input count.
    size_t TakeBack(const uint256& txid)
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        const CTransaction tx = wallet->mapWallet.at(txid);
        BenchRequire(mempool.RemoveTx(tx, true));
        BenchRequire(wallet->RemoveWalletTx(txid));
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

private:
    bool fAttached = false;
};

#endif
