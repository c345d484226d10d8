/*
 * Keeps the in-memory block tree and answers questions about it: which entry sits at a height,
 * where another node's chain meets this one, and whether the node is still syncing. Entries link
 * down to their parents through pprev on every branch, but up only along the main chain through
 * pNextOnMain. An entry does not hold its own id; pBlockId points at its key in mapBlockIndex, so
 * an entry must be in the map before its hash is asked for. The lookups trust the tip, the best
 * height and the successor links to agree with each other.
 */
#include "chain.h"

#include "checkpoints.h"

#include <algorithm>
#include <cstdlib>

CRecursiveMutex cs_main;

std::map<uint256, CBlockIndex*> mapBlockIndex;
std::set<CBlockIndex*, CBlockIndexWorkOrder> setTipCandidates;
CBlockIndex* pindexTip = nullptr;
uint256 hashBestChain;
int32_t nBestHeight = -1;
uint256 nTipChainWork;
uint256 nInvalidChainWork;
CBlockIndex* pindexGenesisEntry = nullptr;
uint256 hashGenesisBlock;
std::atomic<bool> fReindexing{false};
std::atomic<bool> fImporting{false};
std::map<uint256, CBlock*> mapOrphanBlocksByHash;
std::multimap<uint256, CBlock*> mapOrphanBlocksByParent;
int64_t nTipReceivedTime = 0;
std::atomic<uint32_t> nPoolUpdateCount{0};
CMedianFilter<int> peerStartHeights(8, 0);
CBlockIndex* nAtHeightCacheEntry = nullptr;

namespace {

// The header the entry's fields describe, below the parent hashPrev.
CBlockHeader HeaderWithParent(const CBlockIndex& index, const uint256& hashPrev)
{
    CBlockHeader header;
    header.nVersion = index.nVersion;
    header.hashPrevBlock = hashPrev;
    header.hashMerkleRoot = index.hashMerkleRoot;
    header.nTime = index.nTime;
    header.nBits = index.nBits;
    header.nHeight = static_cast<uint32_t>(index.nHeight);
    header.nNonce = index.nNonce;
    header.hashWholeBlock = index.hashWholeBlock;
    header.MinerSignature = index.MinerSignature;
    return header;
}

} // namespace

CBlockIndex::CBlockIndex(const CBlockHeader& header)
    : nVersion(header.nVersion), hashMerkleRoot(header.hashMerkleRoot), nTime(header.nTime), nBits(header.nBits),
      nNonce(header.nNonce), hashWholeBlock(header.hashWholeBlock), MinerSignature(header.MinerSignature)
{
}

CBlockHeader CBlockIndex::GetBlockHeader() const
{
    return HeaderWithParent(*this, pprev != nullptr ? pprev->GetBlockHash() : uint256());
}

CDiskBlockPos CBlockIndex::GetBlockPos() const
{
    if (!(nStatusFlags & STATUS_HAVE_DATA))
        return CDiskBlockPos();
    return CDiskBlockPos(nFileNumber, nDataOffset);
}

CDiskBlockPos CBlockIndex::GetUndoPos() const
{
    // File -1 would read as null anyway, but returning the default also zeroes the offset, so the
    // result compares equal to CDiskBlockPos().
    if (!(nStatusFlags & STATUS_HAVE_UNDO) || nFileNumber == -1)
        return CDiskBlockPos();
    return CDiskBlockPos(nFileNumber, nUndoOffset);
}

bool CBlockIndex::IsOnMainChain() const
{
    // The tip has no successor and needs its own test. An entry that leaves the main chain must
    // have pNextOnMain cleared, or it would still count as on it.
    return pNextOnMain != nullptr || this == pindexTip;
}

int64_t CBlockIndex::MedianPastTime() const
{
    constexpr int MEDIAN_SPAN = 11;
    int64_t times[MEDIAN_SPAN];
    int nCount = 0;
    for (const CBlockIndex* pindex = this; pindex != nullptr && nCount < MEDIAN_SPAN; pindex = pindex->pprev)
        times[nCount++] = pindex->nTime;
    // Near the genesis block fewer than 11 times are collected. With four of them the result is
    // index 2, the later of the two middle times; nCount is at least 1 because the walk starts at
    // this entry.
    std::sort(times, times + nCount);
    return times[nCount / 2];
}

CStoredBlockIndex::CStoredBlockIndex(const CBlockIndex* pindex) : CBlockIndex(*pindex)
{
    if (pprev != nullptr)
        hashPrev = pprev->GetBlockHash();
}

uint256 CStoredBlockIndex::ComputeBlockHash() const
{
    // Takes the parent id from hashPrev, not pprev, because a record read from disk has no pprev.
    // The id can therefore be computed before the entry is linked.
    return HeaderWithParent(*this, hashPrev).GetHash();
}

bool CBlockIndexWorkOrder::operator()(const CBlockIndex* a, const CBlockIndex* b) const
{
    if (a->nCumulativeWork != b->nCumulativeWork)
        return a->nCumulativeWork < b->nCumulativeWork;
    // The tie-break keeps blocks of equal work apart; without it the set would treat them as
    // duplicates and drop one. Work and id must not change while an entry is in the set.
    return a->GetBlockHash() > b->GetBlockHash();
}

void CBlockLocator::BuildFrom(const CBlockIndex* pindex)
{
    vHave.clear();
    int nStep = 1;
    while (pindex != nullptr) {
        vHave.push_back(pindex->GetBlockHash());
        // The step doubles only after the move, so a long chain yields the distances 0 to 11, then
        // 13, 17, 25, 41 and so on. The inner loop stops at null when a step reaches past the
        // genesis block.
        for (int i = 0; pindex != nullptr && i < nStep; ++i)
            pindex = pindex->pprev;
        if (vHave.size() > 10)
            nStep *= 2;
    }
    // On a short chain the walk has already added this id, so it can appear twice; the lookup is
    // unaffected.
    vHave.push_back(hashGenesisBlock);
}

CBlockIndex* CBlockLocator::FindFirstKnown() const
{
    for (const uint256& id : vHave) {
        auto it = mapBlockIndex.find(id);
        // BuildFrom lists ids from the newest down, so for such a list the first hit is the
        // highest listed block on the main chain. Known entries on side branches are passed over.
        if (it != mapBlockIndex.end() && it->second->IsOnMainChain())
            return it->second;
    }
    return pindexGenesisEntry;
}

CBlockIndex* GetBlockIndexAtHeight(int nHeight)
{
    CBlockIndex* pindex = nBestHeight / 2 <= nHeight ? pindexTip : pindexGenesisEntry;
    // With a best height of 1000, height 310 would start from the genesis entry, 310 steps away; a
    // cached entry at height 300 cuts that to 10. A cached entry that has left the main chain
    // would lead to a wrong branch or a null successor.
    if (nAtHeightCacheEntry != nullptr &&
        std::abs(nHeight - nAtHeightCacheEntry->nHeight) < std::abs(nHeight - pindex->nHeight))
        pindex = nAtHeightCacheEntry;
    while (nHeight < pindex->nHeight)
        pindex = pindex->pprev;
    while (nHeight > pindex->nHeight)
        pindex = pindex->pNextOnMain;
    nAtHeightCacheEntry = pindex;
    return pindex;
}

bool IsInitialSync()
{
    if (pindexTip == nullptr || fImporting || fReindexing || CheckpointHeightEstimate() > nBestHeight)
        return true;
    static const CBlockIndex* pindexLastSeen = nullptr;
    static int64_t nLastSeenTime = 0;
    int64_t nNow = CurrentTime();
    // Each new tip restarts the timer. A tip unchanged for 10 seconds ends the sync state whatever
    // its age; before that, the tip must be no more than 86400 seconds old.
    if (pindexTip != pindexLastSeen) {
        pindexLastSeen = pindexTip;
        nLastSeenTime = nNow;
    }
    if (nNow - nLastSeenTime >= 10)
        return false;
    return pindexTip->nTime < nNow - 86400;
}

bool IsFinalAtTip(const CTransaction& tx)
{
    AssertLockHeld(cs_main);
    return tx.IsLockTimeFinal(nBestHeight, GetNetworkTime());
}

int GetPeerMedianHeight()
{
    return std::max(CheckpointHeightEstimate(), peerStartHeights.median());
}

namespace {

// Leaves pindexTip, the candidates and other pointers to entries dangling, so a caller that goes
// on running must reset them too.
void ReleaseBlockIndex()
{
    for (auto& [id, pindex] : mapBlockIndex)
        delete pindex;
    mapBlockIndex.clear();
}

// Releases the index and the orphan blocks at process exit.
class CChainStateCleanup
{
public:
    ~CChainStateCleanup()
    {
        ReleaseBlockIndex();
        // The by-parent map holds pointers to the same blocks, so deleting through this map alone
        // frees each block once.
        for (auto& [id, pblock] : mapOrphanBlocksByHash)
            delete pblock;
        mapOrphanBlocksByHash.clear();
        mapOrphanBlocksByParent.clear();
    }
};

// Must stay defined after the maps above: statics of one source file are destroyed in reverse
// order, so this destructor runs while the maps still exist.
CChainStateCleanup instanceOfChainStateCleanup;

} // namespace

void ClearBlockIndex()
{
    // Emptied before the entries are freed, because the set's ordering reads their work and ids.
    setTipCandidates.clear();
    ReleaseBlockIndex();
    pindexGenesisEntry = nullptr;
    pindexTip = nullptr;
    nBestHeight = 0;
    nTipChainWork = uint256();
    nInvalidChainWork = uint256();
    hashBestChain = uint256();
    nAtHeightCacheEntry = nullptr;
}

CBlockIndex* GetOrCreateIndexEntry(const uint256& id)
{
    return GetOrCreateIndexEntry(id, mapBlockIndex.lower_bound(id));
}

CBlockIndex* GetOrCreateIndexEntry(const uint256& id, std::map<uint256, CBlockIndex*>::const_iterator hint)
{
    if (id == 0)
        return nullptr;
    // Inserts a null value for a new id and leaves a known entry alone, so null below means new.
    // Map keys never move, which keeps pBlockId valid as the map grows.
    auto it = mapBlockIndex.try_emplace(hint, id, nullptr);
    if (!it->second) {
        it->second = new CBlockIndex();
        it->second->pBlockId = &it->first;
    }
    return it->second;
}

uint256 GetOrphanChainRoot(const CBlock* pblock)
{
    // Climbs from child to parent until a parent is not an orphan. The given block need not be in
    // the map itself; if its parent is not there, its own id is returned.
    for (auto it = mapOrphanBlocksByHash.find(pblock->hashPrevBlock); it != mapOrphanBlocksByHash.end();
         it = mapOrphanBlocksByHash.find(pblock->hashPrevBlock))
        pblock = it->second;
    return pblock->GetHash();
}
