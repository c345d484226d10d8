/*
 * Builds block templates from the memory pool, searches their nonces on a group of threads and
 * submits what it finds to ProcessBlock. CreateNewBlock prices the pool's transactions, fills the
 * block from a heap and test-connects the result; IncrementExtraNonce then makes the coinbase
 * distinct and sets the merkle root. Each thread runs RunMinerLoop: obtain a key, build a template
 * for it, wrap it in a CMinerWork and scan nonces in batches until IsTemplateStale asks for a new
 * one. CMinerWork keeps the block, its serialized header and the whole-block buffer in step, so a
 * field changed in one has to be written to the others. StartMinerThreads joins the old threads
 * before it starts new ones, and the threads share the mining key, the extra nonce counter and the
 * hash meter.
 */
#include "miner.h"

#include "base58.h"
#include "chain.h"
#include "chainparams.h"
#include "checkqueue.h"
#include "coins.h"
#include "interpreter.h"
#include "keystore.h"
#include "main.h"
#include "net.h"
#include "policy.h"
#include "strencodings.h"
#include "timedata.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "util.h"
#include "validationstate.h"
#include "walletinterface.h"

#include <openssl/crypto.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

std::atomic<uint64_t> nLastTemplateTx{0};
std::atomic<uint64_t> nLastTemplateSize{0};
const CScript scriptCoinbaseFlags;

// ---------------------------------------------------------------------------
// Block templates

namespace {

constexpr uint32_t MIN_BLOCK_SIZE_LIMIT = 1000;
// Stays 1000 bytes below MAX_BLOCK_SIZE, whatever -blockmaxsize asks for.
constexpr uint32_t MAX_BLOCK_SIZE_LIMIT = 199000;
// Room kept for the header and the coinbase, and the sigops charged for them.
constexpr uint64_t TEMPLATE_BASE_SIZE = 1000;
constexpr unsigned int TEMPLATE_BASE_SIGOPS = 100;

// A transaction ready for the heap, priced once.
struct CCandidateTx {
    double dPriority;
    double dFeePerKB;
    // Points into the pool's map, so the pool must stay locked and unchanged while candidates are
    // in use.
    const CTransaction* ptx;
    uint256 txid;
};

// A transaction that spends outputs of pool transactions not yet in the block.
struct CWaitingTx {
    CCandidateTx candidate;
    std::set<uint256> setMissingParents;
};

// Heap order: the greatest candidate first. By priority, ties by fee rate;
// with fByFeeRate, by fee rate, ties by priority.
class CCandidateOrder
{
public:
    explicit CCandidateOrder(bool fByFeeRateIn) : fByFeeRate(fByFeeRateIn) {}

    // Works as "less than" for the standard heap functions, which therefore put the greatest
    // candidate at the front.
    bool operator()(const CCandidateTx& a, const CCandidateTx& b) const
    {
        if (fByFeeRate) {
            if (a.dFeePerKB != b.dFeePerKB)
                return a.dFeePerKB < b.dFeePerKB;
            return a.dPriority < b.dPriority;
        }
        if (a.dPriority != b.dPriority)
            return a.dPriority < b.dPriority;
        return a.dFeePerKB < b.dFeePerKB;
    }

private:
    bool fByFeeRate;
};

uint32_t ClampedOption(const char* pszName, int64_t nDefault, uint32_t nMin, uint32_t nMax)
{
    const uint32_t n = static_cast<uint32_t>(GetIntOption(pszName, nDefault));
    return std::clamp(n, nMin, nMax);
}

// The pricing of every pool transaction before selection.
class CTemplatePricer
{
public:
    CTemplatePricer(const CTxMemPool& poolIn, CCoinsViewCache& viewIn, int nParentHeightIn)
        : pool(poolIn), view(viewIn), nParentHeight(nParentHeightIn)
    {
    }

    // Prices every final non-coinbase pool transaction: ready ones become
    // candidates, children of pool transactions wait for their parents.
    void PriceAll()
    {
        const int64_t nNow = GetNetworkTime();
        for (const auto& [txid, tx] : pool.mapTransactions) {
            if (tx.IsCoinbaseTx() || !tx.IsLockTimeFinal(nBestHeight, nNow))
                continue;
            Price(txid, tx);
        }
    }

    std::vector<CCandidateTx> vCandidates;
    std::map<uint256, CWaitingTx> mapWaiting;                  // by txid
    std::multimap<uint256, uint256> mapWaitingByParent;         // parent txid -> waiting txid

private:
    void Price(const uint256& txid, const CTransaction& tx)
    {
        double dPrioritySum = 0;
        int64_t nValueIn = 0;
        std::set<uint256> setMissingParents;
        for (const CTxIn& txin : tx.vin) {
            const COutPoint& prevout = txin.prevout;
            // HasCoins comes first so that GetCoins is asked only for coins the view has. An
            // output that is missing or spent here may still come from a pool transaction, which
            // is tried below.
            if (view.HasCoins(prevout.hash) && view.GetCoins(prevout.hash).IsAvailable(prevout.n)) {
                const CCoins& coins = view.GetCoins(prevout.hash);
                const int64_t nValue = coins.vout[prevout.n].nValue;
                nValueIn += nValue;
                // The factor is the number of confirmations at the parent block: a coin from
                // height 95 under parent height 100 counts 6 times its value. Inputs from pool
                // transactions add value below but no priority.
                dPrioritySum += static_cast<double>(nValue) * (nParentHeight - coins.nHeight + 1);
                continue;
            }
            const auto itParent = pool.mapTransactions.find(prevout.hash);
            if (itParent == pool.mapTransactions.end() || prevout.n >= itParent->second.vout.size()) {
                WriteLog("ERROR: mempool transaction missing input %s\n", prevout.hash.ToHex().c_str());
                // The transaction is left out of the template. Its own children still wait for it,
                // and since it is never taken they are never released.
                return;
            }
            // A set, so two inputs from the same parent wait for it once.
            setMissingParents.insert(prevout.hash);
            nValueIn += itParent->second.vout[prevout.n].nValue;
        }
        const uint32_t nSize = tx.GetSerializeSize();
        const double dFee = static_cast<double>(nValueIn - tx.GetValueOut());
        // A coin of 1000000 with 6 confirmations spent by a 250-byte transaction gives priority
        // 24000; a fee of 5000 at that size gives 20000 per 1000 bytes.
        const CCandidateTx candidate{dPrioritySum / nSize, dFee / (nSize / 1000.0), &tx, txid};
        if (setMissingParents.empty()) {
            vCandidates.push_back(candidate);
            return;
        }
        // The parent index has to be filled before the next statement moves the set away.
        for (const uint256& parent : setMissingParents)
            mapWaitingByParent.emplace(parent, txid);
        mapWaiting.emplace(txid, CWaitingTx{candidate, std::move(setMissingParents)});
    }

    const CTxMemPool& pool;
    CCoinsViewCache& view;
    const int nParentHeight;
};

// The selection pass over the heap.
class CTemplateFiller
{
public:
    // With a priority size of 0 there is no priority area, and the pass orders by fee rate from
    // the start.
    CTemplateFiller(CBlockTemplate& tmplIn, CCoinsViewCache& viewIn, int nParentHeightIn,
                    const CTemplateOptions& optionsIn, CTemplatePricer& pricerIn, uint64_t nBlockSizeIn)
        : nBlockSize(nBlockSizeIn), tmpl(tmplIn), view(viewIn), nParentHeight(nParentHeightIn), options(optionsIn),
          pricer(pricerIn), fByFeeRate(optionsIn.nBlockPrioritySize == 0)
    {
    }

    void Fill()
    {
        std::vector<CCandidateTx>& heap = pricer.vCandidates;
        std::make_heap(heap.begin(), heap.end(), CCandidateOrder(fByFeeRate));
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), CCandidateOrder(fByFeeRate));
            // Copied out because pop_back destroys the entry, and TryTake and ReleaseChildren go
            // on to reorder and grow the same vector. A candidate that TryTake refuses is gone for
            // this template.
            const CCandidateTx candidate = heap.back();
            heap.pop_back();
            if (TryTake(candidate, heap))
                ReleaseChildren(candidate.txid, heap);
        }
    }

    uint64_t nBlockSize;
    unsigned int nSigOps = TEMPLATE_BASE_SIGOPS;
    int64_t nFees = 0;

private:
    // The limits, the input and script checks; on success the transaction
    // is in the block and its spends in the view.
    bool TryTake(const CCandidateTx& candidate, std::vector<CCandidateTx>& heap)
    {
        const CTransaction& tx = *candidate.ptx;
        const uint32_t nTxSize = tx.GetSerializeSize();
        // The limit itself is not reached: with a maximum of 199000 and 198800 bytes used, a
        // 200-byte transaction is refused and a 199-byte one fits. Smaller candidates later in the
        // heap still get their turn.
        if (nBlockSize + nTxSize >= options.nBlockMaxSize)
            return false;
        // Legacy signature operations can be counted without the inputs, so this cheap test runs
        // first; the pay-to-script-hash count is added once the inputs are known to be available.
        unsigned int nTxSigOps = CountLegacySigOps(tx);
        if (nSigOps + nTxSigOps >= MAX_TEMPLATE_SIGOPS)
            return false;
        // Below nBlockMinSize even transactions under the minimum fee rate may fill the block;
        // beyond it they are skipped.
        if (fByFeeRate && candidate.dFeePerKB < static_cast<double>(nMinFeePerKB) &&
            nBlockSize + nTxSize >= options.nBlockMinSize)
            return false;
        // The priority area ends when it is full or when the best priority left is too low: with
        // 17000 bytes of it and 16900 used, a 200-byte candidate ends it. The switch happens once
        // and is not taken back.
        if (!fByFeeRate && (nBlockSize + nTxSize >= options.nBlockPrioritySize ||
                            candidate.dPriority < FREE_PRIORITY_MIN)) {
            fByFeeRate = true;
            // The remaining entries were heaped by priority, and popping or pushing with another
            // order needs a heap rebuilt in that order. The current candidate is already out of
            // the heap and goes on through the checks below.
            std::make_heap(heap.begin(), heap.end(), CCandidateOrder(fByFeeRate));
        }
        // A transaction taken earlier may have spent the same outputs since this one was priced.
        if (!tx.InputsAvailable(view))
            return false;
        const int64_t nTxFees = tx.SumInputValues(view) - tx.GetValueOut();
        nTxSigOps += CountP2SHSigOps(tx, view);
        if (nSigOps + nTxSigOps >= MAX_TEMPLATE_SIGOPS)
            return false;
        CValidationState state;
        if (!CheckInputs(tx, state, view, true, SCRIPT_P2SH, nullptr))
            return false;
        CTxUndo undo;
        // Nothing below can refuse the transaction, which matters because its spends are not
        // undone. Its outputs enter the view at the new block's height, where its released
        // children find them. The undo data is dropped, as the view is a scratch layer.
        tx.UpdateCoins(state, view, undo, nParentHeight + 1, candidate.txid);

        // These three lists grow together, so entry i of vFeePaid and vSigOpCount belongs to
        // vtx[i]; the coinbase holds entry 0.
        tmpl.block.vtx.push_back(tx);
        tmpl.vFeePaid.push_back(nTxFees);
        tmpl.vSigOpCount.push_back(nTxSigOps);
        nBlockSize += nTxSize;
        nSigOps += nTxSigOps;
        nFees += nTxFees;
        if (options.fPrintPriority)
            WriteLog("priority %.1f feeperkb %.1f txid %s\n", candidate.dPriority, candidate.dFeePerKB,
                     candidate.txid.ToHex().c_str());
        return true;
    }

    // Children waiting for txid enter the heap once their last pool parent is in.
    void ReleaseChildren(const uint256& txid, std::vector<CCandidateTx>& heap)
    {
        const auto range = pricer.mapWaitingByParent.equal_range(txid);
        for (auto it = range.first; it != range.second; ++it) {
            CWaitingTx& waiting = pricer.mapWaiting.at(it->second);
            // A child of two pool parents stays out after the first is taken and enters with the
            // second. Skipping a child from which nothing was erased keeps it from being pushed
            // twice.
            if (waiting.setMissingParents.erase(txid) == 0 || !waiting.setMissingParents.empty())
                continue;
            heap.push_back(waiting.candidate);
            // Uses the order in force now, which must be the one the heap was last built with.
            std::push_heap(heap.begin(), heap.end(), CCandidateOrder(fByFeeRate));
        }
    }

    CBlockTemplate& tmpl;
    CCoinsViewCache& view;
    const int nParentHeight;
    const CTemplateOptions& options;
    CTemplatePricer& pricer;
    bool fByFeeRate;
};

CTransaction NewCoinbase(const CScript& scriptPayee)
{
    CTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    coinbase.vout.resize(1);
    coinbase.vout[0].scriptPubKey = scriptPayee;
    return coinbase;
}

// Header fields of a block on pindexParent (merkle root, whole-block hash
// and signature left unset).
void FillHeader(CBlock& block, const CBlockIndex* pindexParent)
{
    block.hashPrevBlock = pindexParent->GetBlockHash();
    UpdateBlockTime(block, pindexParent);
    block.nBits = ComputeNextTarget(pindexParent->pprev, pindexParent->nHeight);
    // Starting at 0, a multiple of NONCES_PER_SIGNATURE, makes the first pass of ScanBatch sign
    // the block.
    block.nNonce = 0;
    block.nHeight = static_cast<uint32_t>(pindexParent->nHeight + 1);
}

// The finished block connects to the tip (nothing written).
bool TestConnect(CBlock& block, CBlockIndex* pindexParent)
{
    CBlockIndex index(block);
    const uint256 id = block.GetHash();
    // The entry points at the local id, so both have to live until ConnectBlock returns. The index
    // entry and the view on top of the coin cache are then discarded.
    index.pBlockId = &id;
    index.pprev = pindexParent;
    index.nHeight = pindexParent->nHeight + 1;
    CCoinsViewCache view(pCoinsCache);
    CValidationState state;
    return block.ConnectBlock(state, &index, view, true);
}

// Guards the two values below, which the miner threads share.
std::mutex csExtraNonce;
uint256 hashExtraNonceParent;
uint32_t nExtraNonceCounter = 0;

} // namespace

CTemplateOptions ReadTemplateOptions()
{
    CTemplateOptions options;
    // The default of 200000 lies above the upper bound, so without the option the limit is 199000.
    options.nBlockMaxSize = ClampedOption("-blockmaxsize", 200000, MIN_BLOCK_SIZE_LIMIT, MAX_BLOCK_SIZE_LIMIT);
    // The two sizes below are capped by the maximum just read, so that one has to be read first:
    // with -blockmaxsize=10000 the default priority size of 17000 becomes 10000.
    options.nBlockPrioritySize = ClampedOption("-blockprioritysize", 17000, 0, options.nBlockMaxSize);
    options.nBlockMinSize = ClampedOption("-blockminsize", 0, 0, options.nBlockMaxSize);
    options.fPrintPriority = GetBoolOption("-printpriority", false);
    return options;
}

int64_t AddPoolTransactions(CBlockTemplate& tmpl, const CTxMemPool& pool, CCoinsViewCache& view,
                            int nParentHeight, const CTemplateOptions& options, uint64_t& nBlockSize)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(pool.cs);
    // Pricing finishes before selection starts, so prices rest on the view as it was before any
    // pool transaction was added. The size is passed in with the reserved room included and comes
    // back as the running total.
    CTemplatePricer pricer(pool, view, nParentHeight);
    pricer.PriceAll();
    CTemplateFiller filler(tmpl, view, nParentHeight, options, pricer, nBlockSize);
    filler.Fill();
    nBlockSize = filler.nBlockSize;
    return filler.nFees;
}

std::unique_ptr<CBlockTemplate> CreateNewBlock(const CScript& scriptPayee)
{
    auto tmpl = std::make_unique<CBlockTemplate>();
    CBlock& block = tmpl->block;
    block.vtx.push_back(NewCoinbase(scriptPayee));
    WriteLog("%d\n", scriptPayee.empty() ? 0 : static_cast<int>(scriptPayee[0]));

    // Both locks are held until the test connect is done, so the tip, the coin cache and the pool
    // cannot change under the template. They are taken in the order cs_main, then the pool's lock.
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(mempool.cs);
    CBlockIndex* pindexParent = pindexTip;
    CCoinsViewCache view(pCoinsCache);
    // Placeholders for the coinbase keep the lists aligned with vtx. The real values can be set
    // only after the selection, when the fees are known.
    tmpl->vFeePaid.push_back(-1);
    tmpl->vSigOpCount.push_back(-1);
    const CTemplateOptions options = ReadTemplateOptions();

    uint64_t nBlockSize = TEMPLATE_BASE_SIZE;
    const int64_t nFees = AddPoolTransactions(*tmpl, mempool, view, pindexParent->nHeight, options, nBlockSize);
    nLastTemplateTx = block.vtx.size() - 1;
    nLastTemplateSize = nBlockSize;
    WriteLog("CreateNewBlock(): total size %llu\n", static_cast<unsigned long long>(nBlockSize));

    // This reference may be taken only now: adding pool transactions grows vtx and can move its
    // elements.
    CTransaction& coinbase = block.vtx[0];
    coinbase.vout[0].nValue = GetBlockReward(pindexParent->nHeight, nFees);
    // Minus the sum of the other entries: fees of 300 and 200 give -500 here, and the whole list
    // adds up to 0.
    tmpl->vFeePaid[0] = -nFees;
    FillHeader(block, pindexParent);
    // A provisional script that serves the sigop count and the test connect; IncrementExtraNonce
    // replaces it.
    coinbase.vin[0].scriptSig = CScript() << OP_0 << OP_0;
    tmpl->vSigOpCount[0] = CountLegacySigOps(coinbase);

    if (!TestConnect(block, pindexParent))
        throw std::runtime_error("CreateNewBlock() : ConnectBlock failed");
    return tmpl;
}

// Gives templates on the same parent different coinbases, and so different merkle roots, so that
// threads do not search identical headers. The first three calls for a parent yield 1, 2 and 3,
// and a new parent starts again at 1. It has to run before a CMinerWork is made, because that
// copies and serializes the block.
void IncrementExtraNonce(CBlock& block, uint32_t& nExtraNonce)
{
    {
        std::lock_guard<std::mutex> lock(csExtraNonce);
        if (block.hashPrevBlock != hashExtraNonceParent) {
            hashExtraNonceParent = block.hashPrevBlock;
            nExtraNonceCounter = 1;
        } else {
            ++nExtraNonceCounter;
        }
        nExtraNonce = nExtraNonceCounter;
    }
    CScript scriptSig;
    scriptSig << CBigNum(nExtraNonce).ToByteVector();
    scriptSig.insert(scriptSig.end(), scriptCoinbaseFlags.begin(), scriptCoinbaseFlags.end());
    block.vtx[0].vin[0].scriptSig = scriptSig;
    // The new script changes the coinbase's id, so the root has to be computed again after it.
    block.hashMerkleRoot = block.ComputeMerkleTree();
}

// A failed test connect reaches the caller as an exception from CreateNewBlock, not as null.
std::unique_ptr<CBlockTemplate> CreateBlockForKeyHash(const CKeyID& keyId)
{
    CScript scriptPayee;
    scriptPayee.PayTo(keyId);
    std::unique_ptr<CBlockTemplate> tmpl = CreateNewBlock(scriptPayee);
    if (!tmpl)
        return nullptr;
    uint32_t nExtraNonce = 0;
    IncrementExtraNonce(tmpl->block, nExtraNonce);
    return tmpl;
}

// ---------------------------------------------------------------------------
// The nonce loop

namespace {

// Offsets of the fields a miner rewrites, in the full header form and in the
// whole-block buffer.
constexpr size_t HEADER_TIME_OFFSET = 68;
constexpr size_t HEADER_BITS_OFFSET = 76;
constexpr size_t HEADER_NONCE_OFFSET = 84;
constexpr size_t HEADER_WHOLE_BLOCK_HASH_OFFSET = 88;
constexpr size_t HEADER_SIGNATURE_OFFSET = 120;
// The buffer has its own field order, so these offsets differ from the header's. Both sets must
// follow what SerializeFullHeader and SerializeWholeBlock write.
constexpr size_t BUFFER_NONCE_OFFSET = 0;
constexpr size_t BUFFER_TIME_OFFSET = 4;
constexpr size_t BUFFER_SIGNATURE_OFFSET = 12;
constexpr size_t BUFFER_BITS_OFFSET = 145;

// Writes as many bytes as the type of value has, lowest first: a 32-bit 0x01020304 becomes 04 03
// 02 01. Changing a field's type therefore changes how many bytes of the buffer are overwritten.
template <typename T>
void WriteLE(unsigned char* p, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
}

uint256 TargetOf(uint32_t nBits)
{
    CBigNum target;
    target.SetFromCompact(nBits);
    return target.ToUint256();
}

} // namespace

// Works on its own copy of the template's block, so nonce, time and signature changes do not reach
// the template. When the proof-of-work context cannot be prepared, fUsable is false and the caller
// must not scan.
CMinerWork::CMinerWork(const CBlockTemplate& tmpl, const CKey& keyIn)
    : block(tmpl.block), key(keyIn), pubkey(keyIn.GetPubKey()), wholeBlock(std::make_unique<CWholeBlockBuffer>())
{
    block.SerializeWholeBlock(*wholeBlock);
    signer.Prepare(key.begin(), block.MinerSignature.data());
    header = block.SerializeFullHeader();
    target = TargetOf(block.nBits);
    fUsable = PreparePoWContext(block.hashPrevBlock, block.nHeight, powContext);
}

// Tests nonces until one is found or the nonce reaches a multiple of MINER_BATCH_NONCES. A find
// returns with the winning nonce still in the block, ready for GetBlock, so the caller has to call
// StepPastNonce before scanning again. The winning attempt is not included in nHashes.
CMinerBatch CMinerWork::ScanBatch()
{
    CMinerBatch batch;
    do {
        // One signature serves a run of NONCES_PER_SIGNATURE nonces; a change of time or target
        // inside the run forces a new one at once.
        if (fSignatureStale || block.nNonce % NONCES_PER_SIGNATURE == 0)
            Sign();
        // The key is recovered only for a hash that meets the target, which keeps that extra work
        // out of nearly every pass.
        if (ComputePoWHash(powContext, header.begin()) <= target && block.RecoverMinerKey() == pubkey) {
            batch.fFound = true;
            return batch;
        }
        ++block.nNonce;
        ++batch.nHashes;
        WriteNonce();
    } while (block.nNonce % MINER_BATCH_NONCES != 0);
    return batch;
}

void CMinerWork::StepPastNonce()
{
    ++block.nNonce;
    WriteNonce();
}

void CMinerWork::UpdateTime(const CBlockIndex* pindexParent)
{
    const int64_t nOldTime = block.nTime;
    const uint32_t nOldBits = block.nBits;
    UpdateBlockTime(block, pindexParent);
    // With nothing changed, the signature and the target stay valid and signing again is avoided.
    if (block.nTime == nOldTime && block.nBits == nOldBits)
        return;
    WriteTimeAndBits();
    target = TargetOf(block.nBits);
    fSignatureStale = true;
}

void CMinerWork::SetNonceForTesting(uint32_t nNonce)
{
    block.nNonce = nNonce;
    WriteNonce();
    // The nonce may land in the middle of a signature run, where ScanBatch would otherwise go on
    // with the old signature.
    fSignatureStale = true;
}

void CMinerWork::WriteNonce()
{
    WriteLE(header.begin() + HEADER_NONCE_OFFSET, block.nNonce);
    WriteLE(wholeBlock->begin() + BUFFER_NONCE_OFFSET, block.nNonce);
}

void CMinerWork::WriteTimeAndBits()
{
    WriteLE(header.begin() + HEADER_TIME_OFFSET, block.nTime);
    WriteLE(header.begin() + HEADER_BITS_OFFSET, block.nBits);
    WriteLE(wholeBlock->begin() + BUFFER_TIME_OFFSET, block.nTime);
    WriteLE(wholeBlock->begin() + BUFFER_BITS_OFFSET, block.nBits);
}

// The order matters: the signature goes into the buffer first, because the whole-block hash is
// taken over the buffer with the signature in it. The header then receives both, so that the next
// proof-of-work hash sees them.
void CMinerWork::Sign()
{
    signer.Sign(block.GetHashForSignature(), block.MinerSignature.data());
    std::memcpy(wholeBlock->begin() + BUFFER_SIGNATURE_OFFSET, block.MinerSignature.data(), MINER_SIGNATURE_SIZE);
    block.hashWholeBlock = HashWholeBlockBuffer(*wholeBlock);
    std::memcpy(header.begin() + HEADER_WHOLE_BLOCK_HASH_OFFSET, block.hashWholeBlock.begin(), 32);
    std::memcpy(header.begin() + HEADER_SIGNATURE_OFFSET, block.MinerSignature.data(), MINER_SIGNATURE_SIZE);
    fSignatureStale = false;
}

// ---------------------------------------------------------------------------
// Hash meter

std::atomic<int64_t> nHashMeterStart{0};
std::atomic<int64_t> nHashMeterCount{0};
std::atomic<double> dMinerHashRate{0};
std::atomic<int64_t> nHashMeterLogTime{0};

namespace {

constexpr int64_t HASH_METER_INTERVAL_MS = 4000;
constexpr int64_t HASH_METER_LOG_INTERVAL = 1800;

CRecursiveMutex csHashMeter;

} // namespace

void UpdateHashMeter(uint32_t nHashes)
{
    int64_t nStart = 0;
    // The first caller finds 0 and starts the clock; its hashes are not counted. Of several
    // threads arriving together, one wins the exchange and the others go on to add theirs.
    if (nHashMeterStart.compare_exchange_strong(nStart, CurrentTimeMillis())) {
        nHashMeterCount = 0;
        return;
    }
    nHashMeterCount += nHashes;
    // A check without the lock, so that most calls stay cheap. It is repeated under the lock,
    // since another thread may have closed the interval in the meantime.
    if (CurrentTimeMillis() - nHashMeterStart <= HASH_METER_INTERVAL_MS)
        return;
    SCOPED_LOCK(csHashMeter);
    const int64_t nNow = CurrentTimeMillis();
    const int64_t nElapsed = nNow - nHashMeterStart;
    if (nElapsed <= HASH_METER_INTERVAL_MS)
        return;
    // Taking the count and clearing it is one atomic step, so hashes added at the same moment go
    // to the next interval. With 4000000 hashes in 5000 ms the rate is 800000 per second, logged
    // as 800 khash/s.
    dMinerHashRate = 1000.0 * static_cast<double>(nHashMeterCount.exchange(0)) / static_cast<double>(nElapsed);
    nHashMeterStart = nNow;
    if (CurrentTime() - nHashMeterLogTime > HASH_METER_LOG_INTERVAL) {
        nHashMeterLogTime = CurrentTime();
        WriteLog("hashmeter %6.0f khash/s\n", dMinerHashRate / 1000.0);
    }
}

// ---------------------------------------------------------------------------
// Miner threads

namespace {

constexpr int MINER_NICE = 19; // the lowest scheduling priority
constexpr int SUBMIT_NICE = 0;
constexpr int64_t POOL_CHANGE_GRACE_SECONDS = 60;
constexpr int64_t PEER_WAIT_MS = 1000;

std::mutex csMiningKey;
bool fMiningKeyRead = false; // guarded by csMiningKey
CKey miningKey;              // guarded by csMiningKey

// Overwrites every stored value of the option, in both its spellings (the
// command line keeps "--name" beside "-name"), before forgetting it.
void WipeOption(const std::string& strName)
{
    auto wipe = [](std::string& value) {
        // Clearing a string only resets its length, so the bytes are overwritten first, with a
        // function that the optimiser does not drop.
        OPENSSL_cleanse(value.data(), value.size());
        value.clear();
    };
    std::lock_guard<std::mutex> lock(csOptions);
    for (const std::string& strSpelling : {strName, "-" + strName}) {
        if (auto it = mapOptions.find(strSpelling); it != mapOptions.end())
            wipe(it->second);
        if (auto it = mapMultiOptions.find(strSpelling); it != mapMultiOptions.end()) {
            for (std::string& value : it->second)
                wipe(value);
        }
    }
}

} // namespace

// Can deliver the key once, since it empties the option after reading it; GetMiningKey keeps the
// result for later callers. An absent or empty option returns an invalid key without a warning.
CKey ReadMiningKeyOption()
{
    CKey key;
    {
        std::lock_guard<std::mutex> lock(csOptions);
        const auto it = mapOptions.find("-miningprivkey");
        if (it == mapOptions.end() || it->second.empty())
            return CKey();
        CSarvexSecret secret;
        if (secret.ParseString(it->second) && secret.IsWellFormed())
            key = secret.ToKey();
    }
    // WipeOption locks csOptions itself, and a std::mutex cannot be locked twice by one thread, so
    // the lock above has to be released by the end of its block.
    WipeOption("-miningprivkey");
    WriteLog("Warning: -miningprivkey given on the command line can be read by other local users; "
             "prefer the configuration file\n");
    if (!key.IsValid())
        WriteLog("-miningprivkey is not a valid private key of this network; mining to wallet keys instead\n");
    return key;
}

namespace {

// On Linux a thread id given to setpriority changes that thread alone. The result is ignored:
// where the system refuses a change, the thread goes on at its old priority.
void SetThreadNice(int nNice)
{
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nNice);
}

// Counts the miner threads that are running.
std::atomic<size_t> nMinerThreadsRunning{0};

// Counts through construction and destruction, so a thread that ends by an interruption or another
// exception is subtracted too.
class CRunningMinerThread
{
public:
    CRunningMinerThread() { ++nMinerThreadsRunning; }
    ~CRunningMinerThread() { --nMinerThreadsRunning; }
};

// Returns the reserved key, if still reserved, however the thread ends.
class CReservationGuard
{
public:
    explicit CReservationGuard(CReserveKey* pReserveKeyIn) : pReserveKey(pReserveKeyIn) {}
    ~CReservationGuard()
    {
        if (pReserveKey)
            pReserveKey->ReturnReserved();
    }

private:
    CReserveKey* pReserveKey;
};

bool NoPeers()
{
    SCOPED_LOCK(cs_vNodes);
    return vNodes.empty();
}

// True only when the peer list could be read and is empty.
bool NoPeersHint()
{
    SCOPED_TRY_LOCK(cs_vNodes, lock);
    return lock.OwnsLock() && vNodes.empty();
}

// The sleep is also where an interruption ends the wait. The test network mines without peers.
void WaitForPeers()
{
    while (!fTestNetwork && NoPeers())
        InterruptibleSleep(PEER_WAIT_MS);
}

// What a template was built on.
struct CTemplateOrigin {
    uint32_t nPoolUpdateCount = 0;
    const CBlockIndex* pindexTip = nullptr;
    int64_t nStartTime = 0;
};

// Must be taken before the template is built. If the tip moves in between, the template looks
// stale and is replaced; taken afterwards, the new tip would hide that the template stands on the
// old one.
CTemplateOrigin CaptureTemplateOrigin()
{
    SCOPED_LOCK(cs_main);
    CTemplateOrigin origin;
    origin.nPoolUpdateCount = nPoolUpdateCount;
    origin.pindexTip = pindexTip;
    return origin;
}

// The template is to be replaced. A busy cs_main leaves the answer to the
// next batch end.
bool IsTemplateStale(const CTemplateOrigin& origin, uint32_t nNonce)
{
    if (!fTestNetwork && NoPeersHint())
        return true;
    // The nonce range of this template is used up.
    if (nNonce > MAX_TEMPLATE_NONCE)
        return true;
    SCOPED_TRY_LOCK(cs_main, lock);
    if (!lock.OwnsLock())
        return false;
    // A changed pool alone replaces the template only after the grace period: 30 seconds in,
    // mining goes on; at 61 seconds, a new template picks up the new transactions.
    if (nPoolUpdateCount != origin.nPoolUpdateCount && CurrentTime() - origin.nStartTime > POOL_CHANGE_GRACE_SECONDS)
        return true;
    return pindexTip != origin.pindexTip;
}

// The key that receives and signs the next template: the mining key, else
// the reserved wallet key with its secret.
enum class MinerKeyOutcome { Obtained, WalletLocked, Unavailable };

MinerKeyOutcome ObtainMinerKey(const CKey& miningKey, CWalletInterface* pwallet, CReserveKey* pReserveKey,
                               CKey& keyOut)
{
    if (miningKey.IsValid()) {
        keyOut = miningKey;
        return MinerKeyOutcome::Obtained;
    }
    CPubKey pubkey;
    // RunMinerLoop waits and retries on WalletLocked but ends the thread on Unavailable. A reserve
    // key exists only when there is a wallet, so pwallet can be used once this test has passed.
    if (pReserveKey == nullptr || !pReserveKey->GetReservedKey(pubkey))
        return MinerKeyOutcome::Unavailable;
    CKeyStore* pKeyStore = pwallet->GetKeyStore();
    if (pKeyStore == nullptr)
        return MinerKeyOutcome::Unavailable;
    if (pKeyStore->LookupKey(pubkey.ComputeKeyId(), keyOut) && keyOut.IsValid())
        return MinerKeyOutcome::Obtained;
    return pKeyStore->SecretsUnavailable() ? MinerKeyOutcome::WalletLocked : MinerKeyOutcome::Unavailable;
}

// Whether the miner threads of the current start wait for a locked wallet:
// the first thread to find it locked says why, the first to get a key again
// says so, and the others keep quiet.
std::atomic<bool> fMinersAwaitUnlock{false};

void NoteMinerKeyOutcome(MinerKeyOutcome outcome)
{
    if (outcome == MinerKeyOutcome::WalletLocked) {
        if (!fMinersAwaitUnlock.exchange(true))
            WriteLog("TovalineMiner waiting: no key while the wallet is locked (walletpassphrase unlocks it)\n");
    } else if (outcome == MinerKeyOutcome::Obtained) {
        if (fMinersAwaitUnlock.exchange(false))
            WriteLog("TovalineMiner resumes: the wallet is unlocked\n");
    }
}

// Mines one template until a batch end finds it stale.
// pReserveKey is null when a mining key is used.
void MineTemplate(CMinerWork& work, const CTemplateOrigin& origin, CWalletInterface* pwallet,
                  CReserveKey* pReserveKey)
{
    while (true) {
        const CMinerBatch batch = work.ScanBatch();
        if (batch.fFound) {
            SetThreadNice(SUBMIT_NICE);
            // The result is not needed: an accepted block moves the tip, which the staleness test
            // below notices, and after a refusal the search goes on with the next nonce.
            SubmitMinedBlock(work.GetBlock(), pwallet, pReserveKey);
            SetThreadNice(MINER_NICE);
            // Without this step the next batch would find the same nonce again.
            work.StepPastNonce();
        }
        UpdateHashMeter(batch.nHashes);
        // Gives StartMinerThreads a point at which to stop a thread that is busy hashing.
        boost::this_thread::interruption_point();
        if (IsTemplateStale(origin, work.GetNonce()))
            return;
        // The time is renewed between batches, on the parent the template was captured with; a
        // change makes the next batch sign again.
        work.UpdateTime(origin.pindexTip);
    }
}

// Ends by returning when no key can be had, or by an exception; a stale template merely starts the
// next round. The key is obtained anew for each template, so a wallet that is locked or unlocked
// meanwhile is noticed.
void RunMinerLoop(const CKey& miningKey, CWalletInterface* pwallet, CReserveKey* pReserveKey)
{
    while (true) {
        WaitForPeers();
        CTemplateOrigin origin = CaptureTemplateOrigin();
        CKey key;
        const MinerKeyOutcome outcome = ObtainMinerKey(miningKey, pwallet, pReserveKey, key);
        NoteMinerKeyOutcome(outcome);
        if (outcome == MinerKeyOutcome::WalletLocked) {
            InterruptibleSleep(PEER_WAIT_MS);
            continue;
        }
        if (outcome == MinerKeyOutcome::Unavailable)
            return;
        const std::unique_ptr<CBlockTemplate> tmpl = CreateBlockForKeyHash(key.GetPubKey().ComputeKeyId());
        if (!tmpl)
            return;
        const CBlock& block = tmpl->block;
        WriteLog("Running TovalineMiner with %zu transactions in block (%u bytes)\n", block.vtx.size(),
                 GetSerializeSize(block.vtx) + FULL_HEADER_SIZE);
        CMinerWork work(*tmpl, key);
        // The grace period for pool changes runs from here, after the template was built.
        origin.nStartTime = CurrentTime();
        if (!work.IsUsable()) {
            InterruptibleSleep(PEER_WAIT_MS);
            continue;
        }
        // With a mining key the block does not pay the reserved wallet key, so that key is not
        // passed on and cannot be marked as used.
        MineTemplate(work, origin, pwallet, miningKey.IsValid() ? nullptr : pReserveKey);
    }
}

std::mutex csMinerThreads;
std::unique_ptr<boost::thread_group> minerThreadGroup; // guarded by csMinerThreads

} // namespace

CKey GetMiningKey()
{
    // Held during the read as well: threads starting together would otherwise race for an option
    // that the first reader empties.
    std::lock_guard<std::mutex> lock(csMiningKey);
    if (!fMiningKeyRead) {
        miningKey = ReadMiningKeyOption();
        fMiningKeyRead = true;
    }
    return miningKey;
}

// The next GetMiningKey reads the option again; since the first read emptied it, a test has to set
// it anew.
void ForgetMiningKeyForTesting()
{
    std::lock_guard<std::mutex> lock(csMiningKey);
    fMiningKeyRead = false;
    miningKey = CKey();
}

bool SubmitMinedBlock(const CBlock& block, CWalletInterface* pwallet, CReserveKey* pReserveKey)
{
    if (!block.CheckProofOfWork())
        return false;
    const uint256 id = block.GetHash();
    WriteLog("TovalineMiner:\n");
    WriteLog("proof-of-work found  \n  hash: %s  \ntarget: %s\n", id.ToHex().c_str(),
             TargetOf(block.nBits).ToHex().c_str());
    block.PrintToLog();
    WriteLog("generated %s\n", FormatAmount(block.vtx[0].vout[0].nValue).c_str());

    // Held from the stale check through ProcessBlock, so the tip cannot move between the two.
    SCOPED_LOCK(cs_main);
    if (block.hashPrevBlock != hashBestChain)
        return LogFailure("TovalineMiner : generated block is stale");
    if (pReserveKey)
        pReserveKey->KeepReserved();
    if (pwallet) {
        SCOPED_LOCK(pwallet->cs_wallet);
        // Entered before ProcessBlock, so the entry exists by the time peers can hear of the
        // block.
        pwallet->mapRelayRequests[id] = 0;
    }
    CValidationState state;
    // ProcessBlock takes a block it may change, while the caller's is const and belongs to the
    // running CMinerWork.
    CBlock submitted = block;
    if (!ProcessBlock(state, nullptr, &submitted, nullptr))
        return LogFailure("TovalineMiner : ProcessBlock, block not accepted");
    return true;
}

void TovalineMiner(CWalletInterface* pwallet)
{
    CRunningMinerThread running;
    WriteLog("TovalineMiner started\n");
    SetThreadNice(MINER_NICE);
    SetThreadName("Tovaline-miner");
    const CKey miningKey = GetMiningKey();
    std::unique_ptr<CReserveKey> reserveKey = pwallet ? pwallet->NewReserveKey() : nullptr;
    // Declared after reserveKey, so it is destroyed first, while the key object still exists.
    CReservationGuard guard(reserveKey.get());
    try {
        RunMinerLoop(miningKey, pwallet, reserveKey.get());
    } catch (const boost::thread_interrupted&) {
        WriteLog("TovalineMiner terminated\n");
        // Passed on so that Boost ends the thread as interrupted. Other exceptions, such as the
        // failed test connect of CreateNewBlock, are reported below instead.
        throw;
    } catch (const std::exception& e) {
        ReportException(&e, "TovalineMiner");
    }
}

int64_t LimitMinerThreadCount(int64_t nRequested)
{
    // hardware_concurrency may return 0 when the number is unknown, so at least 1 is assumed. On 4
    // cores a request of 8 gives 4, a negative one gives 4 and 0 stays 0.
    const int64_t nHardware = std::max<int64_t>(1, boost::thread::hardware_concurrency());
    return nRequested < 0 ? nHardware : std::min(nRequested, nHardware);
}

// Also stops mining: with fGenerate false or a count of 0 the old threads are joined and none are
// started. The threads keep the wallet pointer, so the wallet must outlive them, until another
// call has joined them.
void StartMinerThreads(bool fGenerate, CWalletInterface* pwallet)
{
    // Joining waits for miner threads that may themselves be waiting for one of these locks, so a
    // caller holding either could wait forever.
    AssertLockNotHeld(cs_main);
    AssertLockNotHeld(mempool.cs);
    const int64_t nThreads = LimitMinerThreadCount(GetIntOption("-genproclimit", -1));
    std::lock_guard<std::mutex> lock(csMinerThreads);
    if (minerThreadGroup) {
        minerThreadGroup->interrupt_all();
        minerThreadGroup->join_all();
        minerThreadGroup.reset();
    }
    if (!fGenerate || nThreads == 0)
        return;
    // Reset after the old threads have ended and before new ones run, so that this start reports a
    // locked wallet again.
    fMinersAwaitUnlock = false;
    minerThreadGroup = std::make_unique<boost::thread_group>();
    try {
        for (int64_t i = 0; i < nThreads; ++i)
            minerThreadGroup->create_thread([pwallet] { TovalineMiner(pwallet); });
    } catch (const boost::thread_resource_error& e) {
        WriteLog("Error creating miner thread: %s\n", e.what());
    }
}

// May be lower than the number started, since a thread that finds no usable key ends by itself.
size_t MinerThreadCount()
{
    return nMinerThreadsRunning;
}
