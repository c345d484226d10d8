/*
 * Serves miners over RPC: it hands out work, takes back solved blocks, controls the built-in miner
 * and reports rates. getwork chooses a key, lets the shared CGetWork keep or rebuild a block
 * paying that key, and returns the header with its signing and proof-of-work inputs; a solved
 * header is later joined to that same block. getblocktemplate keeps a separate cached block that
 * is tied to no key. Both caches are guarded by cs_main and rebuilt when the tip moves or a
 * changed pool has aged. ReleaseRPCMiningKey must run while the wallet behind the reserve key
 * still exists.
 */
#include "rpcmining.h"

#include "bignum.h"
#include "chain.h"
#include "clientversion.h"
#include "keystore.h"
#include "main.h"
#include "merkletx.h"
#include "net.h"
#include "rpcblockchain.h"
#include "sarvexrpc.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "walletregistry.h"
#include "warnings.h"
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
#include <mutex>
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

// Writes the bytes as they lie in memory, first byte first. For a uint256 this is the reverse of
// ToHex, which prints the most significant byte first, so the two forms must not be mixed in one
// field.
template <typename Bytes>
std::string MemoryOrderHex(const Bytes& value)
{
    return BytesToHex(value.begin(), value.end());
}

std::string BigNumHex64(const CBigNum& bn)
{
    return PadHex64(bn.ToString(16));
}

// Expands the compact form: the top byte is a length in bytes, the rest the leading digits. For
// 0x1d00ffff the target is 0xffff shifted left by 8 * (29 - 3) = 208 bits.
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
    // Tested first because a block under construction or a replaced coinbase may have no outputs.
    // One matching output is enough, and the script must be equal byte for byte.
    if (block.vtx.empty() || block.vtx[0].vout.empty())
        return false;
    const CScript script = KeyIdScript(keyId);
    return std::any_of(block.vtx[0].vout.begin(), block.vtx[0].vout.end(),
                       [&](const CTxOut& out) { return out.scriptPubKey == script; });
}

// Lowest byte first, whatever the byte order of the machine: 258, which is 0x0102, gives
// "02010000".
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
    // The context depends on the previous block's hash and the height, not on nonce or time, so it
    // can be handed out before mining starts.
    if (!PreparePoWContext(block.hashPrevBlock, block.nHeight, ctx))
        throw std::runtime_error("getwork : the work block has no defined proof-of-work hash");
    // Each input is added only from its own activation height on. Below that height the optional
    // stays unset and WorkReplyToJSON leaves the member out.
    if (block.nHeight >= POW_PRIME_GRADE_A_BEEF_HEIGHT) {
        reply.strA = BytesToHex(&ctx.b0, &ctx.b0 + 1);
        reply.strB = BytesToHex(&ctx.b1, &ctx.b1 + 1);
    }
    if (block.nHeight >= POW_SENORITA_BONITA_PEPITA_HEIGHT)
        reply.strPrevHashBlock = MemoryOrderHex(ctx.point);
    if (block.nHeight >= POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT) {
        const uint32_t nStrength = AceLightStrength(block.nHeight);
        SCOPED_LOCK(cs_main);
        // Must come before the copy below, which would otherwise run past the end of the vector.
        // cs_main stays held from this test to the copy, so the size cannot change in between.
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
    // The branch is for position 0, so the miner can change the coinbase and still find the merkle
    // root: it hashes its coinbase id with each entry in turn, the entry always on the right. With
    // only a coinbase in the block the branch is empty and the id is the root.
    for (const uint256& node : GetMerkleBranch(block, 0)) {
        WriteLog("%s\n", node.ToHex().c_str());
        vEntries.push_back(MemoryOrderHex(node));
    }
    return vEntries;
}

uint32_t Word32At(const uint256& value, unsigned int i)
{
    uint32_t nWord = 0;
    // Word 0 holds the least significant bytes. The word is built by shifts, so the result does
    // not depend on the machine's byte order.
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
        // Subtraction is done word by word in 64 bits. If the word of a is 0 and that of b is 1,
        // the difference wraps to all ones: its low 32 bits are the right digit, and bit 63 is
        // set, which becomes the borrow for the next word.
        const uint64_t nDiff = uint64_t{Word32At(a, i)} - Word32At(b, i) - nBorrow;
        nBorrow = (nDiff >> 63) & 1;
        // A double keeps about 53 significant bits, so large differences lose their low digits,
        // which is enough for an estimate.
        dWork += static_cast<double>(static_cast<uint32_t>(nDiff)) * dScale;
    }
    return dWork;
}

} // namespace

// ---------------------------------------------------------------------------
// The RPC mining key and hex forms

void CreateRPCMiningKey(CWalletInterface* pwallet)
{
    // A second call keeps the existing key, and without a wallet the pointer stays null, which the
    // users of pMiningReserveKey test for.
    if (pwallet == nullptr || ownedMiningReserveKey)
        return;
    ownedMiningReserveKey = pwallet->NewReserveKey();
    pMiningReserveKey = ownedMiningReserveKey.get();
}

void ReleaseRPCMiningKey()
{
    // The cached work goes first, since its coinbase may pay the key that is about to be returned.
    // Both caches are cleared even when there is no reserve key.
    GetWorkState().Reset();
    GetTemplateCache().Reset();
    if (!ownedMiningReserveKey)
        return;
    // The reserved key is handed back before its owner is destroyed, and the plain pointer is
    // cleared before the object it points to is freed. A second call finds no owner and stops
    // above.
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
    // Goes to the log and to standard error, so that it is seen even when nobody reads the log.
    WriteLog("%s", pszWarning);
    std::fputs(pszWarning, stderr);
}

std::string PadHex64(const std::string& text)
{
    // Pads on the left to the width of 32 bytes: "ff" becomes 62 zeros and "ff". Longer text is
    // returned unchanged, never cut.
    return text.size() >= 64 ? text : std::string(64 - text.size(), '0') + text;
}

std::string LowBytesToHex(const std::vector<uint32_t>& vWords)
{
    std::vector<unsigned char> vBytes;
    vBytes.reserve(vWords.size() * 3);
    // Only the low three bytes of each word are written, lowest first, and the top byte is
    // dropped: 0x00123456 gives "563412". Each word therefore takes six digits.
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
    // A negative height, or one at or above the best height, means the tip.
    if (nHeight >= 0 && nHeight < nBestHeight)
        pindexEnd = GetBlockIndexAtHeight(nHeight);
    if (pindexEnd == nullptr || pindexEnd->nHeight == 0)
        return 0;
    // Counts the blocks since the last multiple of 2016, including that one: at height 5000 this
    // is 5000 % 2016 + 1 = 969. The limit below keeps the walk from going past the genesis block.
    if (nBlocks <= 0)
        nBlocks = pindexEnd->nHeight % 2016 + 1;
    nBlocks = std::min(nBlocks, pindexEnd->nHeight);

    const CBlockIndex* pindexStart = pindexEnd;
    int64_t nMinTime = pindexEnd->nTime;
    int64_t nMaxTime = pindexEnd->nTime;
    // Block times need not rise with height, so the span is taken from the smallest and largest
    // time seen rather than from the two end blocks. The starting block's time counts too,
    // although its work does not.
    for (int i = 0; i < nBlocks && pindexStart->pprev != nullptr; ++i) {
        pindexStart = pindexStart->pprev;
        nMinTime = std::min(nMinTime, pindexStart->nTime);
        nMaxTime = std::max(nMaxTime, pindexStart->nTime);
    }
    // Prevents a division by zero when all the times are equal.
    if (nMinTime == nMaxTime)
        return 0;
    const double dWork = WorkDifferenceAsDouble(pindexEnd->nCumulativeWork, pindexStart->nCumulativeWork);
    return static_cast<int64_t>(dWork / static_cast<double>(nMaxTime - nMinTime));
}

// ---------------------------------------------------------------------------
// Miner control

void SetGenerate(bool fGenerate, std::optional<int64_t> nLimit, CWalletInterface* pwallet)
{
    // StartMinerThreads may wait for miner threads that themselves need these locks, so holding
    // one here could block forever.
    AssertLockNotHeld(cs_main);
    AssertLockNotHeld(mempool.cs);
    if (nLimit) {
        // Only positive limits go through LimitMinerThreadCount. Zero and negative values are
        // stored as given, as -1 stands for unlimited. Without a limit the stored option is left
        // alone.
        const int64_t nStored = *nLimit > 0 ? LimitMinerThreadCount(*nLimit) : *nLimit;
        SetOption("-genproclimit", std::to_string(nStored));
    }
    // Both options are set before the threads are started, so that a start that reads them sees
    // the new values.
    SetOption("-gen", fGenerate ? "1" : "0");
    StartMinerThreads(fGenerate, pwallet);
}

int64_t GetMinerHashesPerSec()
{
    // A stopped miner leaves its last rate behind; after eight seconds without a new measurement 0
    // is reported instead.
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
        // Decoding touches no shared state and is done before cs_main is taken. A truncated block
        // makes the stream throw, which is turned into DECODE_FAILED here.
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
    // Without a wallet only the dedicated key can be used, and no lock is required.
    if (pwallet != nullptr) {
        AssertLockHeld(cs_main);
        AssertLockHeld(pwallet->cs_wallet);
    }
    out = CWorkKey();
    const CKey miningKey = GetMiningKey();
    // The dedicated key wins over the wallet. It leaves fReserveKey false, as nothing is taken
    // from the key pool.
    if (miningKey.IsValid()) {
        out.key = miningKey;
        out.pubkey = miningKey.GetPubKey();
        return WorkKeyStatus::OK;
    }
    // The public key can be had from the reserve even when the private one cannot be read, which
    // is why this failure and the locked wallet below have separate results.
    if (pMiningReserveKey == nullptr || !pMiningReserveKey->GetReservedKey(out.pubkey) || !out.pubkey.IsValid())
        return WorkKeyStatus::NO_PUBLIC_KEY;
    CKeyStore* pKeyStore = pwallet != nullptr ? pwallet->GetKeyStore() : nullptr;
    // The block signature needs the private key, so a key id alone is not enough to hand out work.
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
    // Both conditions must hold. If the pool changes right after a build at second 1000, callers
    // share the old block up to second 1020 and the next request rebuilds it. A pool that has not
    // changed never ages the block.
    const bool fPoolAged = nPoolUpdateCount != nWorkPoolCount &&
                           CurrentTime() - nWorkBuildTime > WORK_POOL_REBUILD_SECONDS;
    // The key is compared too: once the reserve key or the dedicated key changes, a block paying
    // the old one must not be handed out with the new key's signature values.
    if (pWorkBlock && pindexTip == pindexWorkPrev && !fPoolAged && PaysKey(keyId))
        return;
    // Tip and pool count are read before the block is built. A transaction arriving during the
    // build then shows up as a change at a later call instead of being missed.
    const CBlockIndex* pindexParent = pindexTip;
    const uint32_t nPoolCount = nPoolUpdateCount;
    // Clears the old work first, so that a failed build leaves no block rather than a stale one.
    // Reset takes cs_main again, which works because the lock is recursive.
    Reset();
    std::unique_ptr<CBlockTemplate> tmpl = CreateBlockForKeyHash(keyId);
    if (!tmpl)
        throw std::runtime_error("getwork : no block template");
    pWorkBlock = std::move(tmpl);
    // The id is fixed at build time. PrepareReply later changes the time and the nonce in the same
    // block, yet callers keep seeing this id until the block is replaced.
    hashWorkBlock = pWorkBlock->block.GetHash();
    pindexWorkPrev = pindexParent;
    nWorkPoolCount = nPoolCount;
    nWorkBuildTime = CurrentTime();
}

bool CGetWork::IsCurrentHash(const std::vector<unsigned char>& hash) const
{
    SCOPED_LOCK(cs_main);
    // The lengths must match before the bytes are compared, or std::equal would read past the id.
    // The comparison is in memory order, the order in which "hash" was handed out, so a caller can
    // send that text back unchanged.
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
    // Runs before the header is serialized, as the signer is given the block's own signature
    // buffer and the header must go out with what that holds.
    signer.Prepare(key.begin(), block.MinerSignature.data());
    // The time is brought up to date on each request, also when the block itself is reused; the
    // nonce restarts at 0 because the miner searches it anew.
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
    // The whole transaction vector is written, with its count in front, so the coinbase is part of
    // the text.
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
    // The header is read before the lock is taken. It must be a full header; getwork checks the
    // length before it calls this.
    CDataStream headerStream(vHeader, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    CBlockHeader header;
    header.ReadFromStream(headerStream);

    SCOPED_LOCK(cs_main);
    // Only the parent is compared, as time, nonce and merkle root may differ from the stored
    // block. Work for an older tip fails here once the block has been replaced.
    if (!pWorkBlock || header.hashPrevBlock != pWorkBlock->block.hashPrevBlock)
        return false;
    // Works on a copy, so a rejected solution leaves the shared work block untouched for other
    // callers.
    CBlock block = pWorkBlock->block;
    // Assigns only the header part; the transactions remain those of the work block. They must
    // still match the merkle root the miner solved for, so a block rebuilt on the same parent with
    // other transactions does not fit an older solution.
    static_cast<CBlockHeader&>(block) = header;
    if (pvCoinbase != nullptr) {
        CDataStream coinbaseStream(*pvCoinbase, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        CTransaction coinbase;
        coinbaseStream >> coinbase;
        block.vtx[0] = coinbase;
    }
    // Follows the coinbase replacement, because the tree is built from the transactions that are
    // now in the block.
    block.ComputeMerkleTree();

    CReserveKey* pReserveKey = nullptr;
    CPubKey reserved;
    // Tested on the final block: with the dedicated key, or a coinbase of the caller's own, the
    // reserve key was not used and must not be passed on as spent.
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
    // Created at first use and shared by all callers, so one caller's refresh changes the work the
    // others see.
    static CGetWork work;
    return work;
}

// ---------------------------------------------------------------------------
// Block templates

void CTemplateCache::Refresh()
{
    SCOPED_LOCK(cs_main);
    // Same rule as for getwork but with the shorter wait: after a build at second 1000, a changed
    // pool causes a rebuild from second 1006 on.
    const bool fPoolAged = nPoolUpdateCount != nTemplatePoolCount &&
                           CurrentTime() - nTemplateBuildTime > TEMPLATE_POOL_REBUILD_SECONDS;
    if (!pTemplateBlock || pindexTip != pindexTemplatePrev || fPoolAged) {
        const CBlockIndex* pindexParent = pindexTip;
        // The parent stays null until the new block exists. If the build fails, the cache holds no
        // template and the next call tries again.
        pindexTemplatePrev = nullptr;
        nTemplatePoolCount = nPoolUpdateCount;
        nTemplateBuildTime = CurrentTime();
        pTemplateBlock.reset();
        CScript scriptTrue;
        // The coinbase needs some output script, but the miner replaces it with its own. This one
        // names no key, so the cached template suits every caller.
        scriptTrue << OP_1;
        pTemplateBlock = CreateNewBlock(scriptTrue);
        if (!pTemplateBlock)
            throw std::runtime_error("getblocktemplate : no block template");
        pindexTemplatePrev = pindexParent;
    }
    // Done on every call, also for a cached template, so that the current time sent to the miner
    // does not go stale.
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
        // Each transaction is entered before its inputs are looked up, and the coinbase is entered
        // too. The coinbase takes position 0 but is not listed, so the positions in vDepends count
        // the listed transactions from 1.
        mapPosition[txid] = static_cast<int>(i);
        if (tx.IsCoinbaseTx())
            continue;
        CTemplateTx described;
        CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        stream << tx;
        described.strData = BytesToHex(stream.begin(), stream.end());
        described.strHash = txid.ToHex();
        for (const CTxIn& in : tx.vin) {
            // Only parents earlier in the same block are found; inputs from older blocks add
            // nothing. If transaction 2 spends two outputs of transaction 1, its list is 1, 1, as
            // repeats are not removed.
            const auto it = mapPosition.find(in.prevout.hash);
            if (it != mapPosition.end())
                described.vDepends.push_back(it->second);
        }
        // Fees and sigop counts are indexed by block position, coinbase included, hence i and not
        // the position in the result. A list that is too short gives 0.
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

// ---------------------------------------------------------------------------
// Command handlers

namespace {

// Mining commands refused while the node cannot mine usefully.
void RequireConnectedAndSynced()
{
    bool fNoPeers = false;
    {
        // cs_vNodes is held just for this one read and is released before the checks below.
        SCOPED_LOCK(cs_vNodes);
        fNoPeers = vNodes.empty();
    }
    // A test network may be mined without peers, but the sync check applies there as well.
    if (fNoPeers && !fTestNetwork)
        throw MakeRPCError(RPCFAULT_NOT_CONNECTED, "Tovaline is not connected!");
    if (IsInitialSync())
        throw MakeRPCError(RPCFAULT_INITIAL_DOWNLOAD, "Tovaline is downloading blocks...");
}

// Mining needs a key: the dedicated one or a wallet's.
void RequireMiningKeySource()
{
    // Reported as an unknown method, so that to a client a node without a key looks like one
    // without the command.
    if (!GetMiningKey().IsValid() && MiningWallet() == nullptr)
        throw MakeRPCError(RPCFAULT_UNKNOWN_METHOD, "Method not found (disabled)");
}

JSONValue WorkReplyToJSON(const CWorkReply& reply)
{
    JSONValue result(JSONObject{});
    result.push_back("data", reply.strData);
    result.push_back("target", reply.strTarget);
    result.push_back("hash", reply.strHash);
    result.push_back("kinv", reply.strKInv);
    result.push_back("pmr", reply.strPmr);
    result.push_back("prk", reply.strPrk);
    result.push_back("tx", reply.strTx);
    result.push_back("true_privkey", reply.strTruePrivKey);
    result.push_back("privkey", reply.strPmr);
    if (reply.strA && reply.strB) {
        result.push_back("A", *reply.strA);
        result.push_back("B", *reply.strB);
    }
    if (reply.strPrevHashBlock)
        result.push_back("prevhashblock", *reply.strPrevHashBlock);
    JSONArray merkle;
    for (const std::string& entry : reply.vMerkle)
        merkle.emplace_back(entry);
    result.push_back("merkle", JSONValue(std::move(merkle)));
    if (reply.strRidIraziInstructions && reply.strRidIraziStrength) {
        result.push_back("rid_irazi_instructions", *reply.strRidIraziInstructions);
        result.push_back("rid_irazi_strength", *reply.strRidIraziStrength);
    }
    return result;
}

JSONValue SubmitWork(const JSONArray& params, const std::vector<unsigned char>& vHeader)
{
    std::vector<unsigned char> vCoinbase;
    // The presence of the parameter decides, not its length: an empty text still counts as a given
    // coinbase and is decoded as one.
    if (params.size() > 1)
        vCoinbase = HexToBytes(params[1].getStr());
    return GetWorkState().Submit(vHeader, params.size() > 1 ? &vCoinbase : nullptr, MiningWallet());
}

JSONValue HandOutWork(const std::vector<unsigned char>& vHash, bool fHashGiven)
{
    CWalletInterface* pwallet = MiningWallet();
    // The mining wallet need not be the one the dispatcher locked.
    std::unique_lock<CRecursiveMutex> lockWallet;
    if (pwallet != nullptr)
        lockWallet = std::unique_lock<CRecursiveMutex>(pwallet->cs_wallet);
    CWorkKey key;
    switch (ChooseWorkKey(pwallet, key)) {
    case WorkKeyStatus::OK:
        break;
    case WorkKeyStatus::NO_PUBLIC_KEY:
        throw MakeRPCError(RPCFAULT_WALLET, "Error: can't get new address");
    case WorkKeyStatus::LOCKED:
        throw MakeRPCError(RPCFAULT_WALLET_LOCKED, "Error: need to unlock the wallet");
    }
    CGetWork& work = GetWorkState();
    work.Refresh(key.pubkey.ComputeKeyId());
    // Asked after Refresh, so true means that the caller's block is still the one to work on. A
    // plain request without a hash always gets full data.
    if (fHashGiven && work.IsCurrentHash(vHash))
        return JSONValue(true);
    return WorkReplyToJSON(work.PrepareReply(key.key));
}

JSONValue TemplateTxToJSON(const CTemplateTx& tx)
{
    JSONValue entry(JSONObject{});
    entry.push_back("data", tx.strData);
    entry.push_back("hash", tx.strHash);
    JSONArray depends;
    for (int nPosition : tx.vDepends)
        depends.emplace_back(nPosition);
    entry.push_back("depends", JSONValue(std::move(depends)));
    entry.push_back("fee", tx.nFee);
    entry.push_back("sigops", tx.nSigOps);
    return entry;
}

std::string TemplateMode(const JSONArray& params)
{
    if (params.empty())
        return "template";
    (void)params[0].getObj();
    // A missing or null mode means "template", while a mode of another type is an error. The
    // object read just above is made for its type check alone.
    const JSONValue* pMode = params[0].find("mode");
    if (pMode == nullptr || pMode->isNull())
        return "template";
    if (pMode->type() != JSON_STR)
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid mode");
    return pMode->getStr();
}

JSONValue TemplateToJSON(const CBlockTemplate& tmpl, const CBlockIndex* pindexParent)
{
    const CBlock& block = tmpl.block;
    JSONArray transactions;
    for (const CTemplateTx& tx : DescribeTemplateTransactions(tmpl))
        transactions.push_back(TemplateTxToJSON(tx));
    JSONValue aux(JSONObject{});
    aux.push_back("flags", BytesToHex(scriptCoinbaseFlags.begin(), scriptCoinbaseFlags.end()));
    JSONArray mutableFields = {JSONValue("time"), JSONValue("transactions"), JSONValue("prevblock")};

    JSONValue result(JSONObject{});
    result.push_back("version", block.nVersion);
    result.push_back("previousblockhash", block.hashPrevBlock.ToHex());
    result.push_back("transactions", JSONValue(std::move(transactions)));
    result.push_back("coinbaseaux", std::move(aux));
    // The coinbase of the template already claims everything it may, so the sum of its outputs is
    // the limit for the miner's own.
    result.push_back("coinbasevalue", block.vtx[0].GetValueOut());
    // Most significant digit first here, unlike the "target" of getwork, which is in memory order.
    result.push_back("target", TargetOfBits(block.nBits).ToHex());
    // A block's time must be later than the median of its predecessors' times, so the smallest
    // allowed value is one second above it.
    result.push_back("mintime", pindexParent->MedianPastTime() + 1);
    result.push_back("mutable", JSONValue(std::move(mutableFields)));
    result.push_back("noncerange", "00000000ffffffff");
    result.push_back("sigoplimit", int64_t{MAX_BLOCK_SIGOPS});
    result.push_back("sizelimit", int64_t{MAX_BLOCK_SIZE});
    result.push_back("curtime", block.nTime);
    result.push_back("bits", CompactBitsToHex(block.nBits));
    result.push_back("height", int64_t{pindexParent->nHeight} + 1);
    result.push_back("payee", "");
    return result;
}

} // namespace

CWalletInterface* MiningWallet()
{
    SCOPED_LOCK(cs_main);
    // Takes the first wallet in the set's order, which need not be pwalletMain.
    return setRegisteredWallets.empty() ? nullptr : *setRegisteredWallets.begin();
}

bool IsGetworkServedWithoutCredentials()
{
    return GetMiningKey().IsValid();
}

JSONValue getwork(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error(
            "getwork [data, coinbase]\n"
            "If [data] is not specified, returns formatted hash data to work on:\n"
            "  \"data\" : block header (185 bytes, hex)\n"
            "  \"target\" : little endian hash target\n"
            "  \"hash\" : id of the work block, to ask for newer work\n"
            "  \"kinv\", \"pmr\", \"prk\" : values of the prepared block signature\n"
            "  \"tx\" : the block's transactions\n"
            "  \"merkle\" : merkle branch of the coinbase\n"
            "If [data] is a hash, returns new work data, or true if none is newer.\n"
            "If [data] is a solved header, tries to solve the block (with [coinbase] when given) and returns "
            "true if it was successful.");
    RequireMiningKeySource();
    RequireConnectedAndSynced();
    std::vector<unsigned char> vData;
    if (!params.empty())
        vData = HexToBytes(params[0].getStr());
    // The decoded length selects the action: a full header is a solution, 32 bytes are a work id,
    // nothing is a request for new work, and any other length is refused.
    if (vData.size() == FULL_HEADER_SIZE)
        return SubmitWork(params, vData);
    if (!vData.empty() && vData.size() != uint256::size())
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter");
    return HandOutWork(vData, vData.size() == uint256::size());
}

JSONValue getblocktemplate(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error(
            "getblocktemplate [params]\n"
            "Returns data needed to construct a block to work on:\n"
            "  \"version\" : block version\n"
            "  \"previousblockhash\" : hash of current highest block\n"
            "  \"transactions\" : contents of non-coinbase transactions that should be included in the next block\n"
            "  \"coinbaseaux\" : data that should be included in coinbase\n"
            "  \"coinbasevalue\" : maximum allowable input to coinbase transaction, including the generation "
            "award and transaction fees\n"
            "  \"target\" : hash target\n"
            "  \"mintime\" : minimum timestamp appropriate for next block\n"
            "  \"curtime\" : current timestamp\n"
            "  \"mutable\" : list of ways the block template may be changed\n"
            "  \"noncerange\" : range of valid nonces\n"
            "  \"sigoplimit\" : limit of sigops in blocks\n"
            "  \"sizelimit\" : limit of block size\n"
            "  \"bits\" : compressed target of next block\n"
            "  \"height\" : height of the next block\n"
            "  \"payee\" : required payee (empty)\n"
            "The miner builds its own coinbase paying its own key; nothing of this node's keys is handed out.");
    if (TemplateMode(params) != "template")
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid mode");
    RequireConnectedAndSynced();
    // Held until the reply is built: the template and its parent are read straight from the cache,
    // and another caller's refresh would free them.
    SCOPED_LOCK(cs_main);
    CTemplateCache& cache = GetTemplateCache();
    cache.Refresh();
    return TemplateToJSON(*cache.GetTemplate(), cache.GetParent());
}

JSONValue submitblock(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 2)
        throw std::runtime_error("submitblock <hex data> [optional-params-obj]\n"
                                 "[optional-params-obj] parameter is currently ignored.\n"
                                 "Attempts to submit new block to network.");
    switch (SubmitBlockBytes(HexToBytes(params[0].getStr()))) {
    case SubmitBlockResult::ACCEPTED:
        // Success is a null result and a rejection is a plain string; only bytes that cannot be
        // decoded lead to an error reply.
        return JSONValue();
    case SubmitBlockResult::REJECTED:
        return JSONValue("rejected");
    case SubmitBlockResult::DECODE_FAILED:
        break;
    }
    throw MakeRPCError(RPCFAULT_DECODE, "Block decode failed");
}

JSONValue getgenerate(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getgenerate\nReturns true or false.");
    // The option alone is not enough: without any key the answer is false even when "-gen" is set.
    const bool fHasKey = pMiningReserveKey != nullptr || GetMiningKey().IsValid();
    return JSONValue(fHasKey && GetBoolOption("-gen", false));
}

JSONValue setgenerate(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 2)
        throw std::runtime_error("setgenerate <generate> [genproclimit]\n"
                                 "<generate> is true or false to turn generation on or off.\n"
                                 "Generation is limited to [genproclimit] processors, -1 is unlimited.");
    const bool fGenerate = params[0].getBool();
    std::optional<int64_t> nLimit;
    if (params.size() > 1)
        nLimit = params[1].getInt();
    RequireMiningKeySource();
    // MiningWallet takes cs_main only for its own short read, so the lock is free again when
    // SetGenerate asserts that it is not held.
    SetGenerate(fGenerate, nLimit, MiningWallet());
    return JSONValue();
}

JSONValue gethashespersec(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("gethashespersec\n"
                                 "Returns a recent hashes per second performance measurement while generating.");
    return JSONValue(GetMinerHashesPerSec());
}

JSONValue getnetworkhashps(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error(
            "getnetworkhashps [blocks] [height]\n"
            "Returns the estimated network hashes per second based on the last 120 blocks.\n"
            "Pass in [blocks] to override # of blocks, -1 specifies since last difficulty change.\n"
            "Pass in [height] to estimate the network speed at the time when a certain block was found.");
    const int nHeight = params.size() > 1 ? params[1].getInt() : -1;
    const int nBlocks = !params.empty() ? params[0].getInt() : 120;
    return JSONValue(EstimateNetworkHashRate(nBlocks, nHeight));
}

JSONValue getmininginfo(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getmininginfo\nReturns an object containing mining-related information.");
    SCOPED_LOCK(cs_main);
    size_t nPooled = 0;
    {
        // Taken inside cs_main and released at once; the order is cs_main first, then the pool.
        SCOPED_LOCK(mempool.cs);
        nPooled = mempool.mapTransactions.size();
    }
    JSONValue result(JSONObject{});
    result.push_back("blocks", nBestHeight);
    result.push_back("currentblocksize", nLastTemplateSize.load());
    result.push_back("currentblocktx", nLastTemplateTx.load());
    result.push_back("difficulty", GetBlockDifficulty(nullptr));
    result.push_back("errors", GetWarnings("statusbar"));
    result.push_back("generate", GetBoolOption("-gen", false));
    result.push_back("genproclimit", static_cast<int>(GetIntOption("-genproclimit", -1)));
    // Calls the other handlers with an empty parameter list, so their defaults apply: the network
    // rate here covers the last 120 blocks.
    result.push_back("hashespersec", gethashespersec(JSONArray{}, false));
    result.push_back("networkhashps", getnetworkhashps(JSONArray{}, false));
    result.push_back("pooledtx", static_cast<uint64_t>(nPooled));
    result.push_back("testnet", fTestNetwork);
    return result;
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

// The initializers must keep the order in which CRPCMethod declares its members, and those left
// out take their defaults. No row asks for a wallet, since the handlers look for a key themselves.
const CRPCMethod kMiningCommands[] = {
    {.strName = "getnetworkhashps", .pfnHandler = &getnetworkhashps, .fAllowedInSafeMode = true},
    {.strName = "getgenerate", .pfnHandler = &getgenerate, .fAllowedInSafeMode = true},
    // Unlocked: it waits for miner threads, which take cs_main. Without a
    // wallet it still runs on the "-miningprivkey" key.
    {.strName = "setgenerate", .pfnHandler = &setgenerate, .fAllowedInSafeMode = true, .fRunsUnlocked = true},
    {.strName = "gethashespersec", .pfnHandler = &gethashespersec, .fAllowedInSafeMode = true},
    {.strName = "getmininginfo", .pfnHandler = &getmininginfo, .fAllowedInSafeMode = true},
    // Without a wallet it serves the "-miningprivkey" key alone.
    {.strName = "getwork", .pfnHandler = &getwork, .fAllowedInSafeMode = true},
    {.strName = "getblocktemplate", .pfnHandler = &getblocktemplate, .fAllowedInSafeMode = true},
    {.strName = "submitblock", .pfnHandler = &submitblock},
};

} // namespace

std::span<const CRPCMethod> MiningRPCCommands() { return kMiningCommands; }
