// Signed test transactions over funded coins: a key, a coin view holding
// coins paid to it, and one-input spends signed with that key.
//
//   CTxBuilder builder;                             // view at best height 1000
//   const COutPoint coin = builder.Fund(COIN);      // a confirmed coin
//   CTransaction tx = builder.Spend({coin}, 1, 0);  // signed, fee 0
//   std::vector<CTransaction> chain = builder.Chain(coin, 100, 0);
#ifndef TOVALINE_TEST_TXBUILDER_H
#define TOVALINE_TEST_TXBUILDER_H

#include "chain.h"
#include "coins.h"
#include "interpreter.h"
#include "key.h"
#include "keystore.h"
#include "sign.h"
#include "transaction.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

class CTxBuilder
{
public:
    explicit CTxBuilder(int nBestHeight = 1000) : view(&base)
    {
        tip.nHeight = nBestHeight;
        (void)view.SetBestBlock(&tip);
        key.GenerateNew();
        Require(keystore.AddKey(key), "AddKey");
        scriptPubKey.PayTo(key.GetPubKey().ComputeKeyId());
    }

    CTxBuilder(const CTxBuilder&) = delete;
    CTxBuilder& operator=(const CTxBuilder&) = delete;

    // A confirmed, mature record of nOutputs outputs of nValue each, paid to
    // the key; returns its first output.
    COutPoint Fund(int64_t nValue, int nOutputs = 1) { return FundTo(scriptPubKey, nValue, nOutputs); }

    // Fund, paying to script instead.
    COutPoint FundTo(const CScript& script, int64_t nValue, int nOutputs = 1)
    {
        CCoins coins;
        coins.nHeight = 1;
        coins.nVersion = 1;
        coins.vout.assign(nOutputs, CTxOut(nValue, script));
        const uint256 txid(++nFunded);
        Require(view.SetCoins(txid, coins), "SetCoins");
        for (int n = 0; n < nOutputs; n++)
            mapValues[COutPoint(txid, n)] = nValue;
        return COutPoint(txid, 0);
    }

    // The value of a funded coin or of an output of a transaction built here.
    int64_t ValueOf(const COutPoint& prevout) const { return mapValues.at(prevout); }

    // Spends prevouts into nOutputs equal outputs to the key (the remainder
    // in the first), leaving nFee as fee; every input signed.
    CTransaction Spend(const std::vector<COutPoint>& prevouts, int nOutputs, int64_t nFee)
    {
        CTransaction tx;
        int64_t nIn = 0;
        for (const COutPoint& prevout : prevouts) {
            tx.vin.emplace_back(prevout);
            nIn += ValueOf(prevout);
        }
        const int64_t nOut = nIn - nFee;
        for (int i = 0; i < nOutputs; i++)
            tx.vout.emplace_back(nOut / nOutputs, scriptPubKey);
        tx.vout[0].nValue += nOut % nOutputs;
        Sign(tx);
        return tx;
    }

    // count transactions, each spending output 0 of the one before, the
    // first spending prevout, each paying nFee.
    std::vector<CTransaction> Chain(COutPoint prevout, int count, int64_t nFee)
    {
        std::vector<CTransaction> vChain;
        for (int i = 0; i < count; i++) {
            vChain.push_back(Spend({prevout}, 1, nFee));
            prevout = COutPoint(vChain.back().GetHash(), 0);
        }
        return vChain;
    }

    // Signs every input of tx again (after a change) and records its outputs.
    void Sign(CTransaction& tx)
    {
        for (unsigned int i = 0; i < tx.vin.size(); i++)
            Require(SignSignature(keystore, scriptPubKey, tx, i, HASHTYPE_ALL), "SignSignature");
        const uint256 txid = tx.GetHash();
        for (uint32_t n = 0; n < tx.vout.size(); n++)
            mapValues[COutPoint(txid, n)] = tx.vout[n].nValue;
    }

    CBlockIndex tip;
    CCoinsView base;
    CCoinsViewCache view;
    CKey key;
    CBasicKeyStore keystore;
    CScript scriptPubKey;

private:
    // Usable from tests and benchmarks alike: a failed step throws.
    static void Require(bool fOk, const char* pszStep)
    {
        if (!fOk)
            throw std::runtime_error(std::string("CTxBuilder: ") + pszStep + " failed");
    }

    uint64_t nFunded = 0;
    std::map<COutPoint, int64_t> mapValues;
};

#endif
