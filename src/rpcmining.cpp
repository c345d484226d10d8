#include "rpcmining.h"

#include "bignum.h"
#include "chain.h"
#include "clientversion.h"
#include "keystore.h"
#include "main.h"
#include "merkletx.h"
#include "minersign.h"
#include "pow.h"
#include "script.h"
#include "serialize.h"
#include "strencodings.h"
#include "sync.h"
#include "timedata.h"
#include "util.h"
#include "walletinterface.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <stdexcept>

CReserveKey* pMiningReserveKey = nullptr;

namespace {

// Seconds a changed pool waits before getwork builds a new block, so that
// callers share one block while transactions trickle in.
constexpr int64_t WORK_POOL_REBUILD_SECONDS = 20;
// The same for getblocktemplate.
constexpr int64_t TEMPLATE_POOL_REBUILD_SECONDS = 5;
// A hash meter older than this means no miner is running.
constexpr int64_t HASH_METER_STALE_MS = 8000;

std::unique_ptr<CReserveKey> ownedMiningReserveKey; // owns pMiningReserveKey

template <typename Bytes>
std::string MemoryOrderHex(const Bytes& value)
{
    return BytesToHex(value.begin(), value.end());
}

std::string BigNumHex64(const CBigNum& bn)
{
    return PadHex64(bn.ToString(16));
}

uint256 TargetOfBits(uint32_t nBits)
{
    CBigNum bnTarget;
    bnTarget.SetFromCompact(nBits);
    return bnTarget.ToUint256();
}

// The output script a getwork block pays keyId with.
CScript KeyIdScript(const CKeyID& keyId)
{
    CScript script;
    script.PayTo(keyId);
    return script;
}

bool CoinbasePays(const CBlock& block, const CKeyID& keyId)
{
    if (block.vtx.empty() || block.vtx[0].vout.empty())
        return false;
    const CScript script = KeyIdScript(keyId);
    return std::any_of(block.vtx[0].vout.begin(), block.vtx[0].vout.end(),
                       [&](const CTxOut& out) { return out.scriptPubKey == script; });
}

std::string Uint32LittleEndianHex(uint32_t n)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    return BytesToHex(bytes, bytes + 4);
}

// The proof-of-work inputs a miner needs beyond the header.
void AddPoWInputs(const CBlock& block, CWorkReply& reply)
{
    CPoWContext ctx;
    if (!PreparePoWContext(block.hashPrevBlock, block.nHeight, ctx))
        throw std::runtime_error("getwork : the work block has no defined proof-of-work hash");
    if (block.nHeight >= POW_PRIME_GRADE_A_BEEF_HEIGHT) {
        reply.strA = BytesToHex(&ctx.b0, &ctx.b0 + 1);
        reply.strB = BytesToHex(&ctx.b1, &ctx.b1 + 1);
    }
    if (block.nHeight >= POW_SENORITA_BONITA_PEPITA_HEIGHT)
        reply.strPrevHashBlock = MemoryOrderHex(ctx.point);
    if (block.nHeight >= POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT) {
        const uint32_t nStrength = AceLightStrength(block.nHeight);
        SCOPED_LOCK(cs_main);
        if (vAceLightInstructions.size() < nStrength)
            throw std::runtime_error("getwork : instruction words of the work block are missing");
        const std::vector<uint32_t> vWords(vAceLightInstructions.begin(), vAceLightInstructions.begin() + nStrength);
        reply.strRidIraziInstructions = LowBytesToHex(vWords);
        reply.strRidIraziStrength = Uint32LittleEndianHex(nStrength);
    }
}

std::vector<std::string> CoinbaseBranchHex(const CBlock& block)
{
    std::vector<std::string> vEntries;
    if (block.vtx.empty())
        return vEntries;
    for (const uint256& node : GetMerkleBranch(block, 0)) {
        WriteLog("%s\n", node.ToHex().c_str());
        vEntries.push_back(MemoryOrderHex(node));
    }
    return vEntries;
}

uint32_t Word32At(const uint256& value, unsigned int i)
{
    uint32_t nWord = 0;
    for (unsigned int b = 0; b < 4; ++b)
        nWord |= static_cast<uint32_t>(value.begin()[4 * i + b]) << (8 * b);
    return nWord;
}

// (a - b) modulo 2^256, as the sum of its 32-bit words times 2^(32 i).
double WorkDifferenceAsDouble(const uint256& a, const uint256& b)
{
    double dWork = 0;
    double dScale = 1;
    uint64_t nBorrow = 0;
    for (unsigned int i = 0; i < uint256::size() / 4; ++i, dScale *= 4294967296.0) {
        const uint64_t nDiff = uint64_t{Word32At(a, i)} - Word32At(b, i) - nBorrow;
        nBorrow = (nDiff >> 63) & 1;
        dWork += static_cast<double>(static_cast<uint32_t>(nDiff)) * dScale;
    }
    return dWork;
}

} // namespace

// ---------------------------------------------------------------------------
// The RPC mining key and hex forms

void CreateRPCMiningKey(CWalletInterface* pwallet)
{
    if (pwallet == nullptr || ownedMiningReserveKey)
        return;
    ownedMiningReserveKey = pwallet->NewReserveKey();
    pMiningReserveKey = ownedMiningReserveKey.get();
}

void ReleaseRPCMiningKey()
{
    if (!ownedMiningReserveKey)
        return;
    ownedMiningReserveKey->ReturnReserved();
    pMiningReserveKey = nullptr;
    ownedMiningReserveKey.reset();
}

void LogSimpleMiningMode(bool fSimpleMode)
{
    if (!fSimpleMode)
        return;
    if (!GetMiningKey().IsValid()) {
        WriteLog("RPC simple mining mode: getwork is off, as no -miningprivkey is set\n");
        return;
    }
    const char* pszWarning =
        "Warning: RPC simple mining mode serves getwork without a password: every local caller can sign blocks "
        "with the -miningprivkey key and spend what pays it, so that key must hold nothing else\n";
    WriteLog("%s", pszWarning);
    std::fputs(pszWarning, stderr);
}

std::string PadHex64(const std::string& text)
{
    return text.size() >= 64 ? text : std::string(64 - text.size(), '0') + text;
}

std::string LowBytesToHex(const std::vector<uint32_t>& vWords)
{
    std::vector<unsigned char> vBytes;
    vBytes.reserve(vWords.size() * 3);
    for (uint32_t nWord : vWords) {
        vBytes.push_back(static_cast<unsigned char>(nWord));
        vBytes.push_back(static_cast<unsigned char>(nWord >> 8));
        vBytes.push_back(static_cast<unsigned char>(nWord >> 16));
    }
    return BytesToHex(vBytes.begin(), vBytes.end());
}

int64_t EstimateNetworkHashRate(int nBlocks, int nHeight)
{
    SCOPED_LOCK(cs_main);
    const CBlockIndex* pindexEnd = pindexTip;
    if (nHeight >= 0 && nHeight < nBestHeight)
        pindexEnd = GetBlockIndexAtHeight(nHeight);
    if (pindexEnd == nullptr || pindexEnd->nHeight == 0)
        return 0;
    if (nBlocks <= 0)
        nBlocks = pindexEnd->nHeight % 2016 + 1;
    nBlocks = std::min(nBlocks, pindexEnd->nHeight);

    const CBlockIndex* pindexStart = pindexEnd;
    int64_t nMinTime = pindexEnd->nTime;
    int64_t nMaxTime = pindexEnd->nTime;
    for (int i = 0; i < nBlocks && pindexStart->pprev != nullptr; ++i) {
        pindexStart = pindexStart->pprev;
        nMinTime = std::min(nMinTime, pindexStart->nTime);
        nMaxTime = std::max(nMaxTime, pindexStart->nTime);
    }
    if (nMinTime == nMaxTime)
        return 0;
    const double dWork = WorkDifferenceAsDouble(pindexEnd->nCumulativeWork, pindexStart->nCumulativeWork);
    return static_cast<int64_t>(dWork / static_cast<double>(nMaxTime - nMinTime));
}

// ---------------------------------------------------------------------------
// Miner control

void SetGenerate(bool fGenerate, std::optional<int64_t> nLimit, CWalletInterface* pwallet)
{
    if (nLimit) {
        const int64_t nStored = *nLimit > 0 ? LimitMinerThreadCount(*nLimit) : *nLimit;
        SetOption("-genproclimit", std::to_string(nStored));
    }
    SetOption("-gen", fGenerate ? "1" : "0");
    StartMinerThreads(fGenerate, pwallet);
}

int64_t GetMinerHashesPerSec()
{
    if (CurrentTimeMillis() - nHashMeterStart > HASH_METER_STALE_MS)
        return 0;
    return static_cast<int64_t>(dMinerHashRate.load());
}

// ---------------------------------------------------------------------------
// Block submission

SubmitBlockResult SubmitBlockBytes(const std::vector<unsigned char>& vBytes)
{
    CBlock block;
    try {
        CDataStream stream(vBytes, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        stream >> block;
    } catch (const std::exception&) {
        return SubmitBlockResult::DECODE_FAILED;
    }
    SCOPED_LOCK(cs_main);
    CValidationState state;
    if (!ProcessBlock(state, nullptr, &block, nullptr))
        return SubmitBlockResult::REJECTED;
    // A block without a known parent is dropped, not stored.
    return mapBlockIndex.count(block.GetHash()) != 0 ? SubmitBlockResult::ACCEPTED : SubmitBlockResult::REJECTED;
}

// ---------------------------------------------------------------------------
// Work hand-out

WorkKeyStatus ChooseWorkKey(CWalletInterface* pwallet, CWorkKey& out)
{
    out = CWorkKey();
    const CKey miningKey = GetMiningKey();
    if (miningKey.IsValid()) {
        out.key = miningKey;
        out.pubkey = miningKey.GetPubKey();
        return WorkKeyStatus::OK;
    }
    if (pMiningReserveKey == nullptr || !pMiningReserveKey->GetReservedKey(out.pubkey) || !out.pubkey.IsValid())
        return WorkKeyStatus::NO_ADDRESS;
    CKeyStore* pKeyStore = pwallet != nullptr ? pwallet->GetKeyStore() : nullptr;
    if (pKeyStore == nullptr || !pKeyStore->LookupKey(out.pubkey.ComputeKeyId(), out.key) || !out.key.IsValid())
        return WorkKeyStatus::LOCKED;
    out.fReserveKey = true;
    return WorkKeyStatus::OK;
}

bool CGetWork::PaysKey(const CKeyID& keyId) const
{
    return pWorkBlock && CoinbasePays(pWorkBlock->block, keyId);
}

void CGetWork::Refresh(const CKeyID& keyId)
{
    SCOPED_LOCK(cs_main);
    const bool fPoolAged = nPoolUpdateCount != nWorkPoolCount &&
                           CurrentTime() - nWorkBuildTime > WORK_POOL_REBUILD_SECONDS;
    if (pWorkBlock && pindexTip == pindexWorkPrev && !fPoolAged && PaysKey(keyId))
        return;
    const CBlockIndex* pindexParent = pindexTip;
    const uint32_t nPoolCount = nPoolUpdateCount;
    Reset();
    std::unique_ptr<CBlockTemplate> tmpl = CreateBlockForKeyHash(keyId);
    if (!tmpl)
        throw std::runtime_error("getwork : no block template");
    pWorkBlock = std::move(tmpl);
    hashWorkBlock = pWorkBlock->block.GetHash();
    pindexWorkPrev = pindexParent;
    nWorkPoolCount = nPoolCount;
    nWorkBuildTime = CurrentTime();
}

bool CGetWork::IsCurrentHash(const std::vector<unsigned char>& hash) const
{
    SCOPED_LOCK(cs_main);
    return pWorkBlock && hash.size() == uint256::size() &&
           std::equal(hash.begin(), hash.end(), hashWorkBlock.begin());
}

CWorkReply CGetWork::PrepareReply(const CKey& key)
{
    SCOPED_LOCK(cs_main);
    if (!pWorkBlock || pindexWorkPrev == nullptr)
        throw std::runtime_error("getwork : no work block");
    CBlock& block = pWorkBlock->block;
    CMinerSigner signer;
    signer.Prepare(key.begin(), block.MinerSignature.data());
    UpdateBlockTime(block, pindexWorkPrev);
    block.nNonce = 0;

    CWorkReply reply;
    reply.strData = MemoryOrderHex(block.SerializeFullHeader());
    reply.strTarget = MemoryOrderHex(TargetOfBits(block.nBits));
    reply.strHash = MemoryOrderHex(hashWorkBlock);
    reply.strKInv = BigNumHex64(signer.GetKInv());
    reply.strPmr = BigNumHex64(signer.GetPmr());
    reply.strPrk = BigNumHex64(signer.GetPrk());
    CDataStream txs(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    txs << block.vtx;
    reply.strTx = BytesToHex(txs.begin(), txs.end());
    reply.strTruePrivKey = BytesToHex(key.begin(), key.begin() + 32);
    AddPoWInputs(block, reply);
    reply.vMerkle = CoinbaseBranchHex(block);
    return reply;
}

bool CGetWork::Submit(const std::vector<unsigned char>& vHeader, const std::vector<unsigned char>* pvCoinbase,
                      CWalletInterface* pwallet)
{
    CDataStream headerStream(vHeader, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    CBlockHeader header;
    header.ReadFromStream(headerStream);

    SCOPED_LOCK(cs_main);
    if (!pWorkBlock || header.hashPrevBlock != pWorkBlock->block.hashPrevBlock)
        return false;
    CBlock block = pWorkBlock->block;
    static_cast<CBlockHeader&>(block) = header;
    if (pvCoinbase != nullptr) {
        CDataStream coinbaseStream(*pvCoinbase, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        CTransaction coinbase;
        coinbaseStream >> coinbase;
        block.vtx[0] = coinbase;
    }
    block.ComputeMerkleTree();

    CReserveKey* pReserveKey = nullptr;
    CPubKey reserved;
    if (pMiningReserveKey != nullptr && pMiningReserveKey->GetReservedKey(reserved) &&
        CoinbasePays(block, reserved.ComputeKeyId()))
        pReserveKey = pMiningReserveKey;
    return SubmitMinedBlock(block, pwallet, pReserveKey);
}

void CGetWork::Reset()
{
    SCOPED_LOCK(cs_main);
    pWorkBlock.reset();
    hashWorkBlock = uint256();
    pindexWorkPrev = nullptr;
    nWorkPoolCount = 0;
    nWorkBuildTime = 0;
}

CGetWork& GetWorkState()
{
    static CGetWork work;
    return work;
}

// ---------------------------------------------------------------------------
// Block templates

void CTemplateCache::Refresh()
{
    SCOPED_LOCK(cs_main);
    const bool fPoolAged = nPoolUpdateCount != nTemplatePoolCount &&
                           CurrentTime() - nTemplateBuildTime > TEMPLATE_POOL_REBUILD_SECONDS;
    if (!pTemplateBlock || pindexTip != pindexTemplatePrev || fPoolAged) {
        const CBlockIndex* pindexParent = pindexTip;
        pindexTemplatePrev = nullptr;
        nTemplatePoolCount = nPoolUpdateCount;
        nTemplateBuildTime = CurrentTime();
        pTemplateBlock.reset();
        CScript scriptTrue;
        scriptTrue << OP_1;
        pTemplateBlock = CreateNewBlock(scriptTrue);
        if (!pTemplateBlock)
            throw std::runtime_error("getblocktemplate : no block template");
        pindexTemplatePrev = pindexParent;
    }
    UpdateBlockTime(pTemplateBlock->block, pindexTemplatePrev);
    pTemplateBlock->block.nNonce = 0;
}

void CTemplateCache::Reset()
{
    SCOPED_LOCK(cs_main);
    pTemplateBlock.reset();
    pindexTemplatePrev = nullptr;
    nTemplatePoolCount = 0;
    nTemplateBuildTime = 0;
}

std::vector<CTemplateTx> DescribeTemplateTransactions(const CBlockTemplate& tmpl)
{
    std::vector<CTemplateTx> vDescribed;
    std::map<uint256, int> mapPosition;
    const std::vector<CTransaction>& vtx = tmpl.block.vtx;
    for (size_t i = 0; i < vtx.size(); ++i) {
        const CTransaction& tx = vtx[i];
        const uint256 txid = tx.GetHash();
        mapPosition[txid] = static_cast<int>(i);
        if (tx.IsCoinbaseTx())
            continue;
        CTemplateTx described;
        CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        stream << tx;
        described.strData = BytesToHex(stream.begin(), stream.end());
        described.strHash = txid.ToHex();
        for (const CTxIn& in : tx.vin) {
            const auto it = mapPosition.find(in.prevout.hash);
            if (it != mapPosition.end())
                described.vDepends.push_back(it->second);
        }
        described.nFee = i < tmpl.vFeePaid.size() ? tmpl.vFeePaid[i] : 0;
        described.nSigOps = i < tmpl.vSigOpCount.size() ? tmpl.vSigOpCount[i] : 0;
        vDescribed.push_back(std::move(described));
    }
    return vDescribed;
}

CTemplateCache& GetTemplateCache()
{
    static CTemplateCache cache;
    return cache;
}
