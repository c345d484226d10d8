#include "rpcrawtransaction.h"

#include "base58.h"
#include "chain.h"
#include "clientversion.h"
#include "interpreter.h"
#include "serialize.h"
#include "sign.h"
#include "strencodings.h"
#include "txdb.h"
#include "txmempool.h"

#include <exception>
#include <utility>

void DescribeScriptPubKey(const CScript& script, JSONValue& out)
{
    out.push_back("asm", script.ToAsmString());
    out.push_back("hex", BytesToHex(script.begin(), script.end()));
    TxOutType type = OUT_NONSTANDARD;
    std::vector<TxDestination> vDestinations;
    int nRequired = 0;
    if (!GetScriptDestinations(script, type, vDestinations, nRequired)) {
        out.push_back("type", TxOutTypeName(OUT_NONSTANDARD));
        return;
    }
    out.push_back("reqSigs", nRequired);
    out.push_back("type", TxOutTypeName(type));
    JSONArray addresses;
    for (const TxDestination& destination : vDestinations)
        addresses.emplace_back(CSarvexAddress(destination).ToString());
    out.push_back("addresses", std::move(addresses));
}

std::string EncodeRawTransaction(const CTransaction& tx)
{
    CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    stream << tx;
    return BytesToHex(stream.begin(), stream.end());
}

bool DecodeRawTransaction(const std::vector<unsigned char>& bytes, CTransaction& tx)
{
    CDataStream stream(bytes, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    try {
        stream >> tx;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool DecodeRawTransactionVariants(const std::vector<unsigned char>& bytes, std::vector<CTransaction>& vVariants)
{
    CDataStream stream(bytes, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    vVariants.clear();
    try {
        while (!stream.empty()) {
            CTransaction tx;
            stream >> tx;
            vVariants.push_back(std::move(tx));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool SigHashTypeFromName(const std::string& name, int& nHashType)
{
    static const std::pair<const char*, int> HASH_TYPES[] = {
        {"ALL", HASHTYPE_ALL},
        {"ALL|ANYONECANPAY", HASHTYPE_ALL | HASHTYPE_ANYONECANPAY},
        {"NONE", HASHTYPE_NONE},
        {"NONE|ANYONECANPAY", HASHTYPE_NONE | HASHTYPE_ANYONECANPAY},
        {"SINGLE", HASHTYPE_SINGLE},
        {"SINGLE|ANYONECANPAY", HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY},
    };
    for (const auto& [pszName, nType] : HASH_TYPES) {
        if (name == pszName) {
            nHashType = nType;
            return true;
        }
    }
    return false;
}

void CRawTxPrevouts::LoadFromChainAndPool(const CTransaction& tx)
{
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(mempool.cs);
    CCoinsViewMemPool viewChainAndPool(pCoinsCache != nullptr ? static_cast<CCoinsView*>(pCoinsCache) : &emptyBase,
                                       mempool);
    view.SetBacking(&viewChainAndPool);
    for (const CTxIn& txin : tx.vin)
        (void)view.HasCoins(txin.prevout.hash); // a miss is no error
    view.SetBacking(&emptyBase);
}

bool CRawTxPrevouts::AddGivenOutput(const COutPoint& prevout, const CScript& script, CScript& knownScript)
{
    const CScript* pKnown = FindScript(prevout);
    if (pKnown != nullptr && *pKnown != script) {
        knownScript = *pKnown;
        return false;
    }
    mapGiven[prevout] = script;
    return true;
}

const CScript* CRawTxPrevouts::FindScript(const COutPoint& prevout)
{
    const auto it = mapGiven.find(prevout);
    if (it != mapGiven.end())
        return &it->second;
    if (!view.HasCoins(prevout.hash))
        return nullptr;
    const CCoins& coins = view.GetCoins(prevout.hash);
    return coins.IsAvailable(prevout.n) ? &coins.vout[prevout.n].scriptPubKey : nullptr;
}

bool SignRawTransactionInputs(const CKeyStore& keystore, CRawTxPrevouts& prevouts, CTransaction& merged,
                              const std::vector<CTransaction>& vVariants, int nHashType)
{
    const bool fHashSingle = (nHashType & ~HASHTYPE_ANYONECANPAY) == HASHTYPE_SINGLE;
    bool fComplete = true;
    for (unsigned int i = 0; i < merged.vin.size(); i++) {
        const CScript* pPrevScript = prevouts.FindScript(merged.vin[i].prevout);
        if (pPrevScript == nullptr) {
            fComplete = false;
            continue;
        }
        const CScript prevScript = *pPrevScript;
        merged.vin[i].scriptSig.clear();
        if (!fHashSingle || i < merged.vout.size())
            (void)SignSignature(keystore, prevScript, merged, i, nHashType); // partial signing is fine
        CScript scriptSig = merged.vin[i].scriptSig;
        for (const CTransaction& variant : vVariants) {
            if (i < variant.vin.size())
                scriptSig = MergeScriptSigs(prevScript, merged, i, scriptSig, variant.vin[i].scriptSig);
        }
        merged.vin[i].scriptSig = scriptSig;
        if (!VerifyScript(scriptSig, prevScript, merged, i, SCRIPT_P2SH | SCRIPT_STRICT_ENCODING, 0))
            fComplete = false;
    }
    return fComplete;
}
