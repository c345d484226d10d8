/*
 * Takes blocks from arrival to the tip of the main chain: checks them, sets aside those whose
 * parent is unknown, stores the rest and applies them to the coins. ProcessBlock leads through
 * CheckBlock and AcceptBlock to AddToBlockIndex, which calls ActivateBestCandidate; that walks
 * back from the best entry of setTipCandidates and runs SetBestChainStep for the blocks on the
 * way. A step works in its own coin view and moves the tip globals, memory pool and wallets once
 * that view is committed. The status flags of the index entries decide which blocks may compete
 * for the tip.
 */
#include "main.h"

#include "addrindex.h"
#include "blockstore.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "checkqueue.h"
#include "interpreter.h"
#include "net.h"
#include "pow.h"
#include "random.h"
#include "sync.h"
#include "timedata.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "util.h"
#include "walletregistry.h"

#include <boost/algorithm/string/replace.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Orphan blocks

size_t nOrphanBlockBytes = 0;

// AddOrphanBlock adds this size to the running total and EraseOrphanBlock computes it again to
// subtract it, so a stored orphan must not change size in between or the total drifts.
size_t OrphanSize(const CBlock& block)
{
    return StoredHeaderSize(block) + GetSerializeSize(block.vtx);
}

// Removes pblock from both maps and releases it.
void EraseOrphanBlock(CBlock* pblock)
{
    const uint256 hash = pblock->GetHash();
    auto range = mapOrphanBlocksByParent.equal_range(pblock->hashPrevBlock);
    // Several orphans can wait for the same parent, so the pointer comparison finds this block's
    // own entry among its siblings.
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == pblock) {
            mapOrphanBlocksByParent.erase(it);
            break;
        }
    }
    mapOrphanBlocksByHash.erase(hash);
    nOrphanBlockBytes -= OrphanSize(*pblock);
    delete pblock;
}

// Evicts random orphans until one of nNewBytes more fits within the bounds.
void MakeRoomForOrphan(size_t nNewBytes)
{
    // The count test uses >= because one more orphan is about to be added. An empty map ends the
    // loop even when nNewBytes alone is above the byte bound.
    while (!mapOrphanBlocksByHash.empty() && (mapOrphanBlocksByHash.size() >= MAX_ORPHAN_BLOCKS ||
                                              nOrphanBlockBytes + nNewBytes > MAX_ORPHAN_BLOCK_BYTES)) {
        // Picks the first orphan at or above a random hash and wraps to the start when the draw
        // lies beyond the last key. The loop condition guarantees an entry to fall back on.
        auto it = mapOrphanBlocksByHash.lower_bound(RandomHash256());
        if (it == mapOrphanBlocksByHash.end())
            it = mapOrphanBlocksByHash.begin();
        EraseOrphanBlock(it->second);
    }
}

// Stores a copy of block in both maps and returns it.
CBlock* AddOrphanBlock(const CBlock& block)
{
    const size_t nBytes = OrphanSize(block);
    MakeRoomForOrphan(nBytes);
    CBlock* pcopy = new CBlock(block);
    // emplace keeps an entry that is already there, so the caller must have ruled out this hash,
    // as ProcessBlockWith does. Otherwise the new copy would be reachable through the parent map
    // alone.
    mapOrphanBlocksByHash.emplace(pcopy->GetHash(), pcopy);
    mapOrphanBlocksByParent.emplace(pcopy->hashPrevBlock, pcopy);
    nOrphanBlockBytes += nBytes;
    return pcopy;
}

// Accepts the orphans waiting for hash, then those waiting for them, and so
// on. Their failures are reported to nobody.
void AcceptWaitingOrphans(const uint256& hash)
{
    std::vector<uint256> vWorkQueue{hash};
    // The queue grows while it is read, hence the index instead of an iterator. With B waiting for
    // A and C waiting for B, it goes from A to A, B and then A, B, C.
    for (size_t i = 0; i < vWorkQueue.size(); ++i) {
        std::vector<CBlock*> vChildren;
        // The children are collected before they are handled, because EraseOrphanBlock removes
        // entries from the very range this would otherwise be iterating over.
        auto range = mapOrphanBlocksByParent.equal_range(vWorkQueue[i]);
        for (auto it = range.first; it != range.second; ++it)
            vChildren.push_back(it->second);
        for (CBlock* pchild : vChildren) {
            CValidationState stateChild;
            if (AcceptBlock(*pchild, stateChild, nullptr))
                vWorkQueue.push_back(pchild->GetHash());
            // The orphan is released whether it was accepted or not. Its hash is queued first,
            // since pchild is gone after this call.
            EraseOrphanBlock(pchild);
        }
    }
}

// ---------------------------------------------------------------------------
// Acceptance

// The id of the previous best block's coinbase, for the wallets' update note.
uint256 hashPrevBestCoinBase;

// Puts the entry and its descendants that have their data and no failure
// back among the tip candidates.
void ReadmitCandidates(CBlockIndex* pindexRoot)
{
    for (const auto& [hash, pindex] : mapBlockIndex) {
        if (!(pindex->nStatusFlags & STATUS_HAVE_DATA) || (pindex->nStatusFlags & (STATUS_FAILED | STATUS_FAILED_PARENT)))
            continue;
        // Walks back to the root's height and compares. With the root at 100, an entry at 103
        // takes three steps and belongs if it lands on the root; an entry below 100 takes none and
        // cannot match.
        const CBlockIndex* pwalk = pindex;
        while (pwalk != nullptr && pwalk->nHeight > pindexRoot->nHeight)
            pwalk = pwalk->pprev;
        if (pwalk == pindexRoot)
            setTipCandidates.insert(pindex);
    }
}

// Stores the data of a known block whose data was lost, then lets it compete
// for the tip again.
bool RestoreBlockData(CBlock& block, CValidationState& state, CBlockIndex* pindex, CDiskBlockPos* dbp)
{
    try {
        CDiskBlockPos pos = dbp != nullptr ? *dbp : CDiskBlockPos();
        const uint32_t nSize = StoredHeaderSize(block) + GetSerializeSize(block.vtx);
        if (!FindBlockPos(state, pos, nSize + 8, pindex->nHeight, block.nTime, dbp != nullptr))
            return LogFailure("AcceptBlock() : FindBlockPos failed");
        if (dbp == nullptr && !block.WriteToDisk(pos))
            return state.Abort(Localize("Failed to write block"));
        // One file number in the entry serves both the block and its undo data. When the block
        // lands in another file, the old undo offset no longer leads to its undo data, so the flag
        // has to go.
        if (pos.nFileNumber != pindex->nFileNumber)
            pindex->nStatusFlags &= ~STATUS_HAVE_UNDO;
        pindex->nFileNumber = pos.nFileNumber;
        pindex->nDataOffset = pos.nOffset;
        pindex->nStatusFlags |= STATUS_HAVE_DATA;
        if (!pBlockTreeDb->PutBlockIndex(CStoredBlockIndex(pindex)))
            return state.Abort(Localize("Failed to write block index"));
    } catch (const std::exception& e) {
        return state.Abort(Localize("System error: ") + e.what());
    }
    WriteLog("ProcessBlock: restored the data of block %s\n", pindex->GetBlockHash().ToHex().c_str());
    // ActivateBestCandidate dropped candidates whose path ran through this gap. They have to be
    // put back before the next search, or a longer branch built on this block would be overlooked.
    ReadmitCandidates(pindex);
    return ActivateBestCandidate(state);
}

// The checks of AcceptBlock that need the parent entry.
bool CheckAgainstParent(const CBlock& block, CValidationState& state, int& nHeight)
{
    const auto mi = mapBlockIndex.find(block.hashPrevBlock);
    if (mi == mapBlockIndex.end())
        return state.Invalid(LogFailure("AcceptBlock() : prev block not found"), 10);
    const CBlockIndex* pindexPrev = mi->second;
    nHeight = pindexPrev->nHeight + 1;
    // The header states its own height, which must be exactly one above the parent's: on a parent
    // at 500 nothing but 501 passes.
    if (block.nHeight != static_cast<uint32_t>(nHeight))
        return state.Invalid(LogFailure("AcceptBlock() : incorrect height"), 100);
    if (block.nBits != ComputeNextTarget(pindexPrev->pprev, pindexPrev->nHeight))
        return state.Invalid(LogFailure("AcceptBlock() : incorrect proof of work"), 100);
    // This test takes no target from outside, so it is the comparison of nBits just before that
    // ties the proof to the difficulty the chain requires. Keep the two together.
    if (!block.CheckProofOfWork())
        return state.Invalid(LogFailure("AcceptBlock() : proof of work failed"), 5);
    if (block.nTime > GetNetworkTime() + 900)
        LogFailure("AcceptBlock() : block's timestamp too far in the future");
    if (block.nTime < pindexPrev->nTime - 899)
        LogFailure("AcceptBlock() : block's timestamp is too early compare to last block");
    // The time must be strictly later than the parent's median; an equal time is refused.
    if (block.nTime <= pindexPrev->MedianPastTime())
        return state.Invalid(LogFailure("AcceptBlock() : block's timestamp is too early"));
    for (const CTransaction& tx : block.vtx) {
        if (!tx.IsLockTimeFinal(nHeight, block.nTime))
            return state.Invalid(LogFailure("AcceptBlock() : contains a non-final transaction"), 10);
    }
    const uint256 hash = block.GetHash();
    if (!CheckAgainstCheckpoint(nHeight, hash))
        return state.Invalid(LogFailure("AcceptBlock() : rejected by checkpoint lock-in at %d", nHeight), 100);
    const CBlockIndex* pcheckpoint = FindLastCheckpointIndex(mapBlockIndex);
    // With the last checkpoint at 1000, a new block at 999 is refused because it would branch off
    // below it. A block at 1000 passes this test and depends on CheckAgainstCheckpoint above.
    if (pcheckpoint != nullptr && nHeight < pcheckpoint->nHeight)
        return state.Invalid(LogFailure("AcceptBlock() : forked chain older than last checkpoint (height %d)", nHeight),
                             100);
    return true;
}

// Queues the new tip's inventory for every peer that is not far behind.
void AnnounceNewTip(const uint256& hash)
{
    SCOPED_LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        // A peer that reported height 10000 gets a limit of 8000 and hears of new tips from 8001
        // on. A start height of -1 means none is known, and the checkpoint estimate is used
        // instead.
        const int nLimit = pnode->nPeerStartHeight == -1 ? CheckpointHeightEstimate() : pnode->nPeerStartHeight - 2000;
        if (nLimit < nBestHeight)
            pnode->QueueInventory(CInv(INV_BLOCK, hash));
    }
}

// After a fatal storage error the node is going down: blocks still queued
// must not meet the same failing storage again. (Start-up may take the
// shutdown request back to rebuild the databases.)
bool RefusedAfterFatalError(CValidationState& state, const char* pszWhere)
{
    if (!FatalErrorSeen() || !IsShutdownRequested())
        return false;
    WriteLog("%s : a storage error stopped block processing\n", pszWhere);
    state.Error();
    return true;
}

bool ProcessBlockWith(CValidationState& state, CNode* pfrom, CBlock* pblock, CDiskBlockPos* dbp, bool fKeepOrphan)
{
    if (RefusedAfterFatalError(state, "ProcessBlock()"))
        return false;
    const uint256 hash = pblock->GetHash();
    const auto mi = mapBlockIndex.find(hash);
    // A known block counts as lost when its entry has neither data nor a failure mark. A block
    // that failed, or descends from a failed one, is still answered with "already have".
    const bool fDataLost = mi != mapBlockIndex.end() && !(mi->second->nStatusFlags & STATUS_HAVE_DATA) &&
                           !(mi->second->nStatusFlags & (STATUS_FAILED | STATUS_FAILED_PARENT));
    if (mi != mapBlockIndex.end() && !fDataLost)
        return state.Invalid(
            LogFailure("ProcessBlock() : already have block %d %s", mi->second->nHeight, hash.ToHex().c_str()));
    if (mapOrphanBlocksByHash.count(hash))
        return state.Invalid(LogFailure("ProcessBlock() : already have block (orphan) %s", hash.ToHex().c_str()));

    if (!CheckBlock(*pblock, state, false, true))
        return LogFailure("ProcessBlock() : CheckBlock FAILED");

    const CBlockIndex* pcheckpoint = FindLastCheckpointIndex(mapBlockIndex);
    // This runs before the parent is looked up, so it compares times and not heights: a block
    // whose parent is unknown has no derived height yet. Blocks that extend the current tip are
    // exempt.
    if (pcheckpoint != nullptr && pblock->hashPrevBlock != hashBestChain && pblock->nTime < pcheckpoint->nTime) {
        if (pfrom != nullptr)
            pfrom->Misbehaving(100);
        return LogFailure("ProcessBlock() : block has a time stamp of %lld before the last checkpoint of %lld",
                          static_cast<long long>(pblock->nTime), static_cast<long long>(pcheckpoint->nTime));
    }

    // The branch has to come before AcceptBlock, which refuses a hash that is already in
    // mapBlockIndex.
    if (fDataLost) // same id, so the same header that passed its checks before
        return RestoreBlockData(*pblock, state, mi->second, dbp);

    // A zero parent hash is let through to AcceptBlock, since it names no block that could still
    // arrive.
    if (pblock->hashPrevBlock != 0 && !mapBlockIndex.count(pblock->hashPrevBlock)) {
        WriteLog("ProcessBlock: ORPHAN BLOCK, prev=%s\n", pblock->hashPrevBlock.ToHex().c_str());
        if (fKeepOrphan) {
            const CBlock* pcopy = AddOrphanBlock(*pblock);
            if (pfrom != nullptr && pfrom->SendGetBlocks(pindexTip, GetOrphanChainRoot(pcopy)))
                WriteLog("send fill-in getblocks for %s peer=%d\n", hash.ToHex().c_str(), pfrom->nPeerId);
        }
        // An orphan yields true although nothing was accepted, and it does so even when
        // fKeepOrphan is off and the block is dropped. Callers must not read true as "in the
        // chain".
        return true;
    }

    if (!AcceptBlock(*pblock, state, dbp))
        return LogFailure("ProcessBlock() : AcceptBlock FAILED");
    // Needs the block in mapBlockIndex, because its children look up their parent there. What
    // happens to them does not change the result for this block.
    AcceptWaitingOrphans(hash);
    WriteLog("ProcessBlock: ACCEPTED\n");
    return true;
}

} // namespace

std::string FormatUtcTime(int64_t nTime)
{
    const std::time_t t = static_cast<std::time_t>(nTime);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

uint32_t StoredHeaderSize(const CBlockHeader& header)
{
    // The longer form starts one above the threshold; a header exactly at that height still has
    // the shorter size.
    return header.nHeight > GetExtendedHeaderHeight() ? FULL_HEADER_SIZE : SIGNING_HEADER_SIZE;
}

bool ProcessBlock(CValidationState& state, CNode* pfrom, CBlock* pblock, CDiskBlockPos* dbp)
{
    // Keeping orphans depends on having a peer here. ProcessImportedBlock has no peer either but
    // keeps them, so blocks imported out of order can still join up.
    return ProcessBlockWith(state, pfrom, pblock, dbp, pfrom != nullptr);
}

bool ProcessImportedBlock(CValidationState& state, CBlock* pblock, CDiskBlockPos* dbp)
{
    return ProcessBlockWith(state, nullptr, pblock, dbp, true);
}

bool FlushCoinCache()
{
    // The coin database may only name a tip whose blocks are on disk.
    SyncBlockFiles(false);
    // The index goes before the coins: if the coins were written first and this failed, the coin
    // database could name a tip that the index on disk does not know. On failure the coins stay
    // unflushed.
    if (!pBlockTreeDb->SyncToDisk()) {
        WriteLog("FlushCoinCache: failed to write the block index\n");
        return false;
    }
    return pCoinsCache->Flush();
}

void ClearOrphanBlocks()
{
    while (!mapOrphanBlocksByHash.empty())
        EraseOrphanBlock(mapOrphanBlocksByHash.begin()->second);
}

size_t OrphanBlockBytes()
{
    return nOrphanBlockBytes;
}

bool CheckBlock(const CBlock& block, CValidationState& state, bool fCheckPOW, bool fCheckMerkleRoot)
{
    // A transaction takes at least one byte, so a count above MAX_BLOCK_SIZE is already too large
    // and the serialized size need not be computed.
    if (block.vtx.empty() || block.vtx.size() > MAX_BLOCK_SIZE ||
        StoredHeaderSize(block) + GetSerializeSize(block.vtx) > MAX_BLOCK_SIZE)
        return state.Invalid(LogFailure("CheckBlock() : size limits failed"), 100);
    if (fCheckPOW && !block.CheckProofOfWork())
        return state.Invalid(LogFailure("CheckBlock() : proof of work failed"), 5);
    // The allowance is two hours: a block stamped exactly 7200 seconds ahead of network time
    // passes, one second more fails.
    if (block.nTime > GetNetworkTime() + 7200)
        return state.Invalid(LogFailure("CheckBlock() : block timestamp too far in the future"));
    if (!block.vtx[0].IsCoinbaseTx())
        return state.Invalid(LogFailure("CheckBlock() : first tx is not coinbase"), 100);
    for (size_t i = 1; i < block.vtx.size(); ++i) {
        if (block.vtx[i].IsCoinbaseTx())
            return state.Invalid(LogFailure("CheckBlock() : more than one coinbase"), 100);
    }
    for (const CTransaction& tx : block.vtx) {
        if (!tx.CheckTransaction(state))
            return LogFailure("CheckBlock() : CheckTransaction failed");
    }
    const uint256 root = block.ComputeMerkleTree();
    std::vector<uint256> vIds(block.vtx.size());
    for (size_t i = 0; i < vIds.size(); ++i)
        vIds[i] = block.GetTxHash(static_cast<unsigned int>(i));
    // Sorting puts equal ids side by side, so a single pass over neighbours finds a repeated
    // transaction wherever the two copies stood in the block.
    std::sort(vIds.begin(), vIds.end());
    if (std::adjacent_find(vIds.begin(), vIds.end()) != vIds.end())
        return state.Invalid(LogFailure("CheckBlock() : duplicate transaction"), 100, true);
    unsigned int nSigOps = 0;
    // This covers the operations visible in the block itself. Those inside redeem scripts need the
    // coins being spent, so ConnectBlockWith counts again with both kinds.
    for (const CTransaction& tx : block.vtx)
        nSigOps += CountLegacySigOps(tx);
    if (nSigOps > MAX_BLOCK_SIGOPS)
        return state.Invalid(LogFailure("CheckBlock() : out-of-bounds SigOpCount"), 100);
    if (fCheckMerkleRoot && root != block.hashMerkleRoot)
        return state.Invalid(LogFailure("CheckBlock() : hashMerkleRoot mismatch"), 100);
    return true;
}

bool AcceptBlock(CBlock& block, CValidationState& state, CDiskBlockPos* dbp)
{
    if (RefusedAfterFatalError(state, "AcceptBlock()"))
        return false;
    const uint256 hash = block.GetHash();
    // AcceptWaitingOrphans calls this function directly, without the duplicate test of
    // ProcessBlockWith, so the test is needed here too.
    if (mapBlockIndex.count(hash))
        return state.Invalid(LogFailure("AcceptBlock() : block already in mapBlockIndex"));
    int nHeight = 0;
    // The genesis block has no parent to be checked against; it skips those checks and keeps
    // height 0.
    if (hash != hashGenesisBlock && !CheckAgainstParent(block, state, nHeight))
        return false;

    try {
        const uint32_t nSize = StoredHeaderSize(block) + GetSerializeSize(block.vtx);
        CDiskBlockPos pos = dbp != nullptr ? *dbp : CDiskBlockPos();
        if (!FindBlockPos(state, pos, nSize + 8, static_cast<uint32_t>(nHeight), block.nTime, dbp != nullptr))
            return LogFailure("AcceptBlock() : FindBlockPos failed");
        // A caller that passes dbp says the block already lies at that position, as when existing
        // files are read again. FindBlockPos is still called, but nothing is written a second
        // time.
        if (dbp == nullptr && !block.WriteToDisk(pos))
            return state.Abort(Localize("Failed to write block"));
        if (!AddToBlockIndex(block, state, pos))
            return LogFailure("AcceptBlock() : AddToBlockIndex failed");
    } catch (const std::exception& e) {
        return state.Abort(Localize("System error: ") + e.what());
    }

    // The hash differs when the block went to a side branch or lost to the current tip; it is then
    // stored without being announced.
    if (hashBestChain == hash)
        AnnounceNewTip(hash);
    return true;
}

bool AddToBlockIndex(CBlock& block, CValidationState& state, const CDiskBlockPos& pos)
{
    const uint256 hash = block.GetHash();
    if (mapBlockIndex.count(hash))
        return state.Invalid(LogFailure("AddToBlockIndex() : %s already exists", hash.ToHex().c_str()));

    CBlockIndex* pindexNew = new CBlockIndex(block);
    const auto mi = mapBlockIndex.emplace(hash, pindexNew).first;
    // The entry borrows its id from the map's key instead of holding a copy, so the map element
    // must stay in place for as long as the entry is in use.
    pindexNew->pBlockId = &mi->first;
    const auto miPrev = mapBlockIndex.find(block.hashPrevBlock);
    if (miPrev != mapBlockIndex.end()) {
        pindexNew->pprev = miPrev->second;
        pindexNew->nHeight = pindexNew->pprev->nHeight + 1;
    }
    // Work and transaction counts are running sums along the chain. On a parent with cumulative
    // work 1000, a block worth 10 gets 1010; without a parent the sums start with the block
    // itself.
    CBigNum bnWork = pindexNew->GetProofWork();
    if (pindexNew->pprev != nullptr)
        bnWork += CBigNum(pindexNew->pprev->nCumulativeWork);
    pindexNew->nCumulativeWork = bnWork.ToUint256();
    pindexNew->nTxCount = static_cast<uint32_t>(block.vtx.size());
    pindexNew->nChainTxCount = (pindexNew->pprev != nullptr ? pindexNew->pprev->nChainTxCount : 0) + pindexNew->nTxCount;
    pindexNew->nFileNumber = pos.nFileNumber;
    pindexNew->nDataOffset = pos.nOffset;
    pindexNew->nUndoOffset = 0;
    // Validity starts at the level CheckBlock has established. StoreConnectRecords raises it to
    // STATUS_VALID_SCRIPTS when the block is connected.
    pindexNew->nStatusFlags = STATUS_VALID_TRANSACTIONS | STATUS_HAVE_DATA;
    // The set is ordered and its last entry is taken as the best candidate, so the entry's work
    // must be final before it goes in.
    setTipCandidates.insert(pindexNew);

    if (!pBlockTreeDb->PutBlockIndex(CStoredBlockIndex(pindexNew)))
        return state.Abort(Localize("Failed to write block index"));
    if (!ActivateBestCandidate(state))
        return false;

    if (pindexNew == pindexTip) {
        // Reports the coinbase id kept from the previous tip, then replaces it with this block's.
        // Swapped, the two lines would report the new coinbase instead of the old one.
        walletHooks.TransactionUpdated(hashPrevBestCoinBase);
        hashPrevBestCoinBase = block.vtx[0].GetHash();
    }
    uiSignals.BlocksChanged();
    return true;
}

// ---------------------------------------------------------------------------
// Activation

namespace {

// What connecting a block leaves for after the commit of its reorganisation:
// the transaction positions and undo data the address index is built from.
struct CConnectedBlock {
    CBlock block;
    std::vector<std::pair<uint256, CDiskTxPos>> vPos;
    CBlockUndo undo;
};

// ActivateBestCandidate gives up on FAILED, while DATA_MISSING makes it choose again among the
// remaining candidates.
enum class StepResult { DONE, FAILED, DATA_MISSING };

// Script checks are handed to the queue in groups of at least this many, so
// the workers are woken per group rather than per transaction.
constexpr size_t SCRIPT_CHECK_HANDOVER = 16;

double Log2Work(const uint256& work)
{
    // Takes the 32-bit words from the highest down, multiplying by 2^32 between them. Words 1 and
    // 0 give 4294967296, hence a result of 32. A double keeps the leading digits, which is enough
    // for the log lines that use this.
    double dWork = 0;
    for (int i = uint256::WIDTH - 1; i >= 0; --i)
        dWork = dWork * 4294967296.0 + work.pn[i];
    return std::log(dWork) / std::log(2.0);
}

double ElapsedMs(int64_t nStartMicros)
{
    return static_cast<double>(CurrentTimeMicros() - nStartMicros) / 1000.0;
}

bool IsFailed(const CBlockIndex* pindex)
{
    return (pindex->nStatusFlags & (STATUS_FAILED | STATUS_FAILED_PARENT)) != 0;
}

// Writes an entry's changed status. A lost write only costs work: what the
// status records (a failed block, unreadable data) is found again when the
// entry is next used.
void StoreIndexEntry(CBlockIndex* pindex)
{
    if (!pBlockTreeDb->PutBlockIndex(CStoredBlockIndex(pindex)))
        LogFailure("SetBestChain() : writing the status of block %s failed", pindex->GetBlockHash().ToHex().c_str());
}

// Marks the entries from pindexCandidate down to (not including) pindexFailed
// as descending from a failed block.
void MarkFailedDescendants(CBlockIndex* pindexCandidate, const CBlockIndex* pindexFailed)
{
    // pindexFailed must be the candidate or one of its ancestors, or the walk runs off the chain.
    // With the failure at 100 and the candidate at 103, the entries 103, 102 and 101 are marked
    // and leave the candidate set.
    for (CBlockIndex* pindex = pindexCandidate; pindex != pindexFailed; pindex = pindex->pprev) {
        pindex->nStatusFlags |= STATUS_FAILED_PARENT;
        setTipCandidates.erase(pindex);
        StoreIndexEntry(pindex);
    }
    InvalidChainFound(pindexCandidate);
}

// A block whose data cannot be read (a file cut short by a power loss) is
// treated as never received: it can arrive again and win back its place.
void MarkBlockDataMissing(CBlockIndex* pindex)
{
    LogFailure("SetBestChain() : the data of block %s at height %d cannot be read; it is treated as missing",
               pindex->GetBlockHash().ToHex().c_str(), pindex->nHeight);
    pindex->nStatusFlags &= ~STATUS_HAVE_DATA;
    // Descendants that still have their own data stay in the set for now. ActivateBestCandidate
    // drops them one by one when its walk meets this gap.
    setTipCandidates.erase(pindex);
    StoreIndexEntry(pindex);
}

bool ConnectBlockWith(const CBlock& block, CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                      bool fJustCheck, CConnectedBlock* pDeferred);

void RunNotifyCommand(void* parg)
{
    const std::unique_ptr<std::string> pstrCommand(static_cast<std::string*>(parg));
    runCommand(*pstrCommand);
}

void StartBlockNotify(const uint256& hashTip)
{
    std::string strCommand = GetOption("-blocknotify", "");
    if (strCommand.empty())
        return;
    boost::replace_all(strCommand, "%s", hashTip.ToHex());
    auto* pstrCommand = new std::string(strCommand);
    // The new thread takes over the string, and RunNotifyCommand frees it. It is deleted here just
    // for the case that no thread was started.
    if (!SpawnThread(RunNotifyCommand, pstrCommand))
        delete pstrCommand;
}

void WarnOfNewVersions()
{
    int nUpgraded = 0;
    const CBlockIndex* pindex = pindexTip;
    // Looks at up to 100 blocks from the tip backwards. A single one with a version above 2 is
    // enough for the log line; the user's warning needs at least 51.
    for (int i = 0; i < 100 && pindex != nullptr; ++i, pindex = pindex->pprev) {
        if (pindex->nVersion > 2)
            ++nUpgraded;
    }
    if (nUpgraded > 0)
        WriteLog("SetBestChain: %d of last 100 blocks above version %d\n", nUpgraded, 2);
    if (nUpgraded > 50)
        strStatusWarning = Localize("Warning: This version is obsolete, upgrade required!");
}

// Writes the coin cache and then the reorganisation's view to the coin
// database, each in one atomic batch, after the checks that can fail. On
// failure the cache is still complete at the old tip.
// REQUIRES: pCoinsCache is backed by pCoinsDb.
bool WriteCoinsToDisk(CValidationState& state, CCoinsViewCache& view, CBlockIndex* pindexNew)
{
    // Counts the records of both layers, as both are about to be written. At 400 bytes a record,
    // 10000 records ask for 4000000 free bytes.
    const uint64_t nRecords = pCoinsCache->CacheEntryCount() + view.CacheEntryCount();
    if (!EnsureDiskSpace(nRecords * 400))
        return state.Error();
    if (!FlushCoinCache())
        return state.Abort(Localize("Failed to write to coin database"));
    // The cache has just been written at the old tip, so the view can now be pointed straight at
    // the database. Its flush then carries the whole step there in one batch, past the cache.
    view.SetBacking(pCoinsDb);
    if (!view.Flush())
        return state.Abort(Localize("Failed to write to coin database"));
    // Since the view went past the cache, the cache would still name the old tip. The next step
    // builds its view on the cache and reads the best block from it.
    ALWAYS_ASSERT(pCoinsCache->SetBestBlock(pindexNew));
    return true;
}

// Commits the reorganisation's view: into the cache, and through to the
// coin database outside the initial sync or when the cache is full.
bool CommitCoins(CValidationState& state, CCoinsViewCache& view, CBlockIndex* pindexNew, bool fInitial)
{
    const int64_t nStart = CurrentTimeMicros();
    const unsigned int nRecords = view.CacheEntryCount();
    // With a limit of 5000, a cache of 4990 and a view of 20 records make 5010, so the step goes
    // to disk even during the initial sync.
    const bool fToDisk = !fInitial || pCoinsCache->CacheEntryCount() + nRecords > nCoinCacheLimit;
    if (fToDisk) {
        if (!WriteCoinsToDisk(state, view, pindexNew))
            return false;
    } else {
        ALWAYS_ASSERT(view.Flush());
    }
    if (fBenchmarkLog) {
        const double dMs = ElapsedMs(nStart);
        WriteLog("- Flush %i transactions: %.2fms (%.4fms/tx)\n", nRecords, dMs, nRecords ? dMs / nRecords : 0.0);
    }
    return true;
}

void RelinkMainChain(const std::vector<CBlockIndex*>& vDisconnect, const std::vector<CBlockIndex*>& vConnect)
{
    // Unlinking comes first because the fork block appears in both loops: the first clears its
    // pNextOnMain, the second points it at the new branch. In the other order it would end up
    // without a successor.
    for (CBlockIndex* pindex : vDisconnect)
        if (pindex->pprev != nullptr)
            pindex->pprev->pNextOnMain = nullptr;
    for (CBlockIndex* pindex : vConnect)
        if (pindex->pprev != nullptr)
            pindex->pprev->pNextOnMain = pindex;
}

void UpdateMemoryPool(const std::vector<CTransaction>& vResurrect, const std::vector<CConnectedBlock>& vConnected)
{
    // Returned transactions go in before the connected ones come out, so a transaction found on
    // both branches does not stay in the pool after the new chain has confirmed it.
    for (const CTransaction& tx : vResurrect) {
        CValidationState stateDummy;
        if (!AcceptToMemoryPool(tx, stateDummy, true, false, nullptr))
            mempool.RemoveTx(tx, true);
    }
    for (const CConnectedBlock& connected : vConnected) {
        for (const CTransaction& tx : connected.block.vtx) {
            mempool.RemoveTx(tx, false);
            mempool.RemoveConflictsOf(tx);
        }
    }
}

void SetTipGlobals(CBlockIndex* pindexNew)
{
    nAtHeightCacheEntry = nullptr;
    pindexTip = pindexNew;
    nBestHeight = pindexNew->nHeight;
    hashBestChain = pindexNew->GetBlockHash();
    nTipChainWork = pindexNew->nCumulativeWork;
    nTipReceivedTime = CurrentTime();
    ++nPoolUpdateCount;
}

// The side effects of the connected blocks that must not outlive a failed
// reorganisation: address-index records and wallet notifications.
bool ApplyDeferredEffects(const std::vector<CConnectedBlock>& vConnected)
{
    bool fIndexOk = true;
    for (const CConnectedBlock& connected : vConnected) {
        if (connected.vPos.empty()) // the genesis block enters neither the coins nor the indexes
            continue;
        // After a failed write the later blocks are no longer indexed, but their transactions are
        // still reported to the wallets, because the coins already contain them.
        if (fKeepAddrIndex && fIndexOk)
            fIndexOk = WriteAddressIndex(*pAddressIndexDb, connected.block.vtx, connected.vPos, connected.undo);
        for (size_t i = 0; i < connected.vPos.size(); ++i)
            walletHooks.TransactionSeen(connected.vPos[i].first, connected.block.vtx[i], &connected.block, true);
    }
    return fIndexOk;
}

// The fork point of the view's chain and pindexNew's, and the two lists.
void FindReorganisation(CBlockIndex* pindexViewBest, CBlockIndex* pindexNew, std::vector<CBlockIndex*>& vDisconnect,
                        std::vector<CBlockIndex*>& vConnect, CBlockIndex*& pfork)
{
    // Steps whichever side is higher down until both meet. From a view at 105 and a new tip at 107
    // that split after 100, vDisconnect gets 105 down to 101 and vConnect 101 up to 107. A view
    // without a best block disconnects nothing and connects the whole chain.
    pfork = pindexViewBest;
    CBlockIndex* plonger = pindexNew;
    while (pfork != nullptr && pfork != plonger) {
        while (plonger->nHeight > pfork->nHeight) {
            plonger = plonger->pprev;
            ALWAYS_ASSERT(plonger != NULL);
        }
        if (pfork == plonger)
            break;
        pfork = pfork->pprev;
        ALWAYS_ASSERT(pfork != NULL);
    }
    for (CBlockIndex* pindex = pindexViewBest; pindex != pfork; pindex = pindex->pprev)
        vDisconnect.push_back(pindex);
    for (CBlockIndex* pindex = pindexNew; pindex != pfork; pindex = pindex->pprev)
        vConnect.push_back(pindex);
    // Blocks connect parent first, but the walk above collected them from the tip down.
    // vDisconnect keeps its order, since undoing starts at the tip.
    std::reverse(vConnect.begin(), vConnect.end());
}

// A block of the new chain failed to connect: mark it, unless the failure
// was local.
void HandleConnectFailure(CValidationState& state, CBlockIndex* pindexNew, CBlockIndex* pindex)
{
    if (!state.IsInvalid())
        return;
    InvalidChainFound(pindexNew);
    pindex->nStatusFlags |= STATUS_FAILED;
    StoreIndexEntry(pindex);
    setTipCandidates.erase(pindex);
    InvalidChainFound(pindex);
    if (pindex->pNextOnMain != nullptr) {
        // The retry gets a state of its own so that its outcome cannot overwrite the reason for
        // the present failure, which the caller still hands on.
        CValidationState stateRetry;
        (void)ActivateBestCandidate(stateRetry);
    }
}

StepResult SetBestChainStep(CValidationState& state, CBlockIndex* pindexNew)
{
    // Coin changes collect in this layer over the cache. A return before CommitCoins drops the
    // layer and leaves the cache at the old tip.
    CCoinsViewCache view(pCoinsCache);
    std::vector<CBlockIndex*> vDisconnect;
    std::vector<CBlockIndex*> vConnect;
    CBlockIndex* pfork = nullptr;
    FindReorganisation(view.GetBestBlock(), pindexNew, vDisconnect, vConnect, pfork);
    if (!vDisconnect.empty()) {
        WriteLog("REORGANIZE: Disconnect %zu blocks; %s..\n", vDisconnect.size(), pfork->GetBlockHash().ToHex().c_str());
        WriteLog("REORGANIZE: Connect %zu blocks; ..%s\n", vConnect.size(), pindexNew->GetBlockHash().ToHex().c_str());
    }

    std::vector<CTransaction> vResurrect;
    for (CBlockIndex* pindex : vDisconnect) {
        const int64_t nStart = CurrentTimeMicros();
        CBlock block;
        // An unreadable block is fatal here, unlike one on the new branch below: without it the
        // old tip cannot be undone, and no other candidate would help.
        if (!block.ReadFromDisk(pindex)) {
            state.Abort(Localize("Failed to read block"));
            return StepResult::FAILED;
        }
        if (!block.DisconnectBlock(state, pindex, view)) {
            LogFailure("SetBestBlock() : DisconnectBlock %s failed", pindex->GetBlockHash().ToHex().c_str());
            return StepResult::FAILED;
        }
        if (fBenchmarkLog)
            WriteLog("- Disconnect: %.2fms\n", ElapsedMs(nStart));
        // Index 0 is skipped because a coinbase is valid solely inside its own block. Transactions
        // at or below the checkpoint estimate are not offered to the pool again.
        if (pindex->nHeight > CheckpointHeightEstimate())
            for (size_t i = 1; i < block.vtx.size(); ++i)
                vResurrect.push_back(block.vtx[i]);
    }

    // The blocks are kept until after the commit, when the address index, the wallets and the pool
    // still need their transactions.
    std::vector<CConnectedBlock> vConnected(vConnect.size());
    for (size_t i = 0; i < vConnect.size(); ++i) {
        CBlockIndex* pindex = vConnect[i];
        const int64_t nStart = CurrentTimeMicros();
        CConnectedBlock& connected = vConnected[i];
        if (!connected.block.ReadFromDisk(pindex)) {
            // The state is left untouched, so ActivateBestCandidate can go on with another
            // candidate under the same state.
            MarkBlockDataMissing(pindex);
            return StepResult::DATA_MISSING;
        }
        if (!ConnectBlockWith(connected.block, state, pindex, view, false, &connected)) {
            HandleConnectFailure(state, pindexNew, pindex);
            LogFailure("SetBestBlock() : ConnectBlock %s failed", pindex->GetBlockHash().ToHex().c_str());
            return StepResult::FAILED;
        }
        if (fBenchmarkLog)
            WriteLog("- Connect: %.2fms\n", ElapsedMs(nStart));
    }

    // Read once, before the tip globals change, so the commit, the wallet locator and the
    // notifications below go by the same answer.
    const bool fInitial = IsInitialSync();
    if (!CommitCoins(state, view, pindexNew, fInitial))
        return StepResult::FAILED;

    RelinkMainChain(vDisconnect, vConnect);
    SetTipGlobals(pindexNew);
    // The coins are committed by now, so a failed index write must not return at once. The result
    // is kept until the pool and wallets match the new tip, and is reported at the end.
    const bool fIndexOk = ApplyDeferredEffects(vConnected);
    UpdateMemoryPool(vResurrect, vConnected);
    // During the initial sync the wallets store their position at 20160, 40320 and so on;
    // afterwards also at multiples of 144, such as 288.
    if (pindexNew->nHeight % 20160 == 0 || (!fInitial && pindexNew->nHeight % 144 == 0))
        walletHooks.BestChainStored(CBlockLocator(pindexNew));

    WriteLog("SetBestChain: new best=%s  height=%d  log2_work=%.8g  tx=%lu  date=%s progress=%f\n",
             hashBestChain.ToHex().c_str(), nBestHeight, Log2Work(nTipChainWork),
             static_cast<unsigned long>(pindexTip->nChainTxCount), FormatUtcTime(pindexTip->nTime).c_str(),
             EstimateSyncProgress(pindexTip));
    if (!fInitial) {
        WarnOfNewVersions();
        StartBlockNotify(hashBestChain);
    }
    if (!fIndexOk) {
        state.Abort(Localize("Failed to write address index"));
        return StepResult::FAILED;
    }
    return StepResult::DONE;
}

} // namespace

bool ActivateBestCandidate(CValidationState& state)
{
    while (true) {
        if (setTipCandidates.empty())
            return true;
        CBlockIndex* pindexCandidate = *setTipCandidates.rbegin();
        // Equal work does not displace the tip, so of two branches with the same work the one
        // already active stays.
        if (pindexCandidate == pindexTip ||
            (pindexTip != nullptr && pindexCandidate->nCumulativeWork == pindexTip->nCumulativeWork))
            return true;

        std::vector<CBlockIndex*> vPath;
        CBlockIndex* pindexFailed = nullptr;
        bool fDataMissing = false;
        // The walk ends at a failed entry, at one without data, at the main chain or at the
        // genesis block. The first two rule the candidate out before a coin is touched.
        for (CBlockIndex* pindex = pindexCandidate;; pindex = pindex->pprev) {
            if (IsFailed(pindex)) {
                pindexFailed = pindex;
                break;
            }
            if (!(pindex->nStatusFlags & STATUS_HAVE_DATA)) {
                fDataMissing = true;
                break;
            }
            // Entries with no more work than the tip are not made tips of their own. With the tip
            // at work 50 and a branch at 40, 48, 56 and 64, the path holds 64 and 56; the step to
            // 56 connects 40 and 48 along with it.
            if (pindexTip == nullptr || pindexTip->nCumulativeWork < pindex->nCumulativeWork)
                vPath.push_back(pindex);
            // The tip has no pNextOnMain itself, so a walk that reaches it goes on to its parent,
            // which has one. That adds nothing to the path, as neither has more work than the tip.
            if (pindex->pNextOnMain != nullptr || pindex->pprev == nullptr)
                break;
        }
        if (pindexFailed != nullptr) {
            MarkFailedDescendants(pindexCandidate, pindexFailed);
            continue;
        }
        if (fDataMissing) {
            setTipCandidates.erase(pindexCandidate);
            continue;
        }

        bool fRestart = false;
        // The path was collected from the candidate down, so it is run backwards to start with the
        // block of least work.
        for (auto it = vPath.rbegin(); it != vPath.rend() && !fRestart; ++it) {
            // An interruption is taken here between two steps, when the coins and the tip globals
            // agree.
            boost::this_thread::interruption_point();
            StepResult result;
            try {
                result = SetBestChainStep(state, *it);
            } catch (const std::exception& e) {
                return state.Abort(Localize("System error: ") + e.what());
            }
            if (result == StepResult::FAILED)
                return false;
            // Steps already completed stay in force. The outer loop starts again from the new tip
            // with the unreadable block out of the candidate set.
            fRestart = result == StepResult::DATA_MISSING;
        }
        if (!fRestart)
            return true;
    }
}

bool SetBestChain(CValidationState& state, CBlockIndex* pindexNew)
{
    // Missing data also gives false here, and no other candidate is tried; ActivateBestCandidate
    // is the one that searches on.
    return SetBestChainStep(state, pindexNew) == StepResult::DONE;
}

void InvalidChainFound(CBlockIndex* pindexNew)
{
    // The recorded work can only rise, so an invalid chain with equal or less work changes neither
    // the record nor the display.
    if (nInvalidChainWork < pindexNew->nCumulativeWork) {
        nInvalidChainWork = pindexNew->nCumulativeWork;
        // Only feeds the fork warning; the next invalid chain found writes it again.
        if (!pBlockTreeDb->PutBestInvalidWork(CBigNum(nInvalidChainWork)))
            LogFailure("InvalidChainFound() : writing the best invalid work failed");
        uiSignals.BlocksChanged();
    }
    WriteLog("InvalidChainFound: invalid block=%s  height=%d  log2_work=%.8g  date=%s\n",
             pindexNew->GetBlockHash().ToHex().c_str(), pindexNew->nHeight, Log2Work(pindexNew->nCumulativeWork),
             FormatUtcTime(pindexNew->nTime).c_str());
    WriteLog("InvalidChainFound:  current best=%s  height=%d  log2_work=%.8g  date=%s\n",
             hashBestChain.ToHex().c_str(), nBestHeight, Log2Work(nTipChainWork),
             FormatUtcTime(pindexTip != nullptr ? pindexTip->nTime : 0).c_str());
    // The margin is six blocks at the tip's own difficulty. With a tip work of 1000 and 10 per
    // block, the warning appears once the invalid work is above 1060.
    if (pindexTip != nullptr &&
        CBigNum(nTipChainWork) + CBigNum(6) * pindexTip->GetProofWork() < CBigNum(nInvalidChainWork))
        WriteLog("InvalidChainFound: Warning: Displayed transactions may not be correct! You may need to upgrade, "
                 "or other nodes may need to upgrade.\n");
}

namespace {

// Writes what a first connection of pindex leaves on disk: its undo data,
// its raised validity and its transaction positions.
bool StoreConnectRecords(CValidationState& state, CBlockIndex* pindex, const CBlockUndo& blockundo,
                         const std::vector<std::pair<uint256, CDiskTxPos>>& vPos)
{
    bool fIndexChanged = false;
    // A block that is connected again after a reorganisation already has its undo position and
    // keeps it.
    if (pindex->GetUndoPos().IsNull()) {
        CDiskBlockPos posUndo;
        const uint32_t nUndoSize =
            static_cast<uint32_t>(GetSerializeSize(blockundo, SERIAL_DISK, CLIENT_RELEASE_VERSION));
        if (!FindUndoPos(state, pindex->nFileNumber, posUndo, nUndoSize + 40))
            return LogFailure("ConnectBlock() : FindUndoPos failed");
        // DisconnectBlock passes the parent's hash again when it reads this record, so both sides
        // must use the same one. pprev is set here, because the genesis block returns from
        // ConnectBlockWith earlier.
        if (!blockundo.WriteToDisk(posUndo, pindex->pprev->GetBlockHash()))
            return state.Abort(Localize("Failed to write undo data"));
        pindex->nUndoOffset = posUndo.nOffset;
        pindex->nStatusFlags |= STATUS_HAVE_UNDO;
        fIndexChanged = true;
    }
    if (fIndexChanged || (pindex->nStatusFlags & STATUS_VALID_MASK) < STATUS_VALID_SCRIPTS) {
        // The validity is a level held in the masked bits, not a set of separate flags, so the old
        // level is cleared before the new one goes in.
        pindex->nStatusFlags = (pindex->nStatusFlags & ~STATUS_VALID_MASK) | STATUS_VALID_SCRIPTS;
        if (!pBlockTreeDb->PutBlockIndex(CStoredBlockIndex(pindex)))
            return state.Abort(Localize("Failed to write block index"));
    }
    // This is not tied to the first connection: a transaction may have been recorded at its place
    // on another branch, and connecting this block must point the index back here.
    if (fKeepTxIndex && !pBlockTreeDb->PutTxPositions(vPos))
        return state.Abort(Localize("Failed to write transaction index"));
    return true;
}

// Hands the script checks of every transaction whose inputs all spend coins
// from before the block to the queue at once, so the workers verify them
// while the block's other checks run here. They are the checks the
// connection would make itself: a coin unspent before the block keeps its
// script until an input spends it, and no transaction of a connecting block
// can replace it. Returns, per transaction, whether its checks went out.
std::vector<bool> QueueEarlyScriptChecks(const CBlock& block, CCoinsViewCache& view, unsigned int nFlags,
                                         CCheckQueueControl<CScriptCheck>& control)
{
    std::vector<bool> vQueued(block.vtx.size(), false);
    std::vector<CScriptCheck> vChecks;
    for (size_t i = 0; i < block.vtx.size(); ++i) {
        const CTransaction& tx = block.vtx[i];
        // Say transaction 1 spends older coins and transaction 2 spends an output of transaction
        // 1. Then 1 goes out now, while 2 has an input the view does not know yet and is left to
        // the main loop.
        if (tx.IsCoinbaseTx() || !tx.InputsAvailable(view))
            continue;
        for (unsigned int j = 0; j < tx.vin.size(); ++j)
            vChecks.emplace_back(tx.GetOutputFor(tx.vin[j], view).scriptPubKey, tx, j, nFlags, 0);
        vQueued[i] = true;
        if (vChecks.size() >= SCRIPT_CHECK_HANDOVER)
            control.Add(vChecks);
    }
    control.Add(vChecks);
    return vQueued;
}

bool ConnectBlockWith(const CBlock& block, CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                      bool fJustCheck, CConnectedBlock* pDeferred)
{
    // Below the checkpoint estimate scripts are not run at all; availability of inputs, amounts
    // and signature-operation limits are still checked.
    const bool fScriptChecks = pindex->nHeight >= CheckpointHeightEstimate();
    const bool fUseQueue = fScriptChecks && nScriptCheckThreads != 0;
    CCheckQueueControl<CScriptCheck> control(fUseQueue ? &queueScriptChecks : nullptr);
    const unsigned int nFlags = SCRIPT_NO_CACHE | (block.nTime > P2SH_SWITCH_TIME ? SCRIPT_P2SH : 0);
    const std::vector<bool> vQueued =
        fUseQueue ? QueueEarlyScriptChecks(block, view, nFlags, control) : std::vector<bool>(block.vtx.size());

    // With fJustCheck the proof of work and the merkle root are left out, so a block that has not
    // been mined yet can be tried.
    if (!CheckBlock(block, state, !fJustCheck, !fJustCheck))
        return false;
    // The view must stand exactly at the parent, since the block's inputs are looked up in it.
    ALWAYS_ASSERT(pindex->pprev == view.GetBestBlock());
    // The genesis block's outputs are not added to the coins. The early return also leaves
    // pDeferred without positions, which is how ApplyDeferredEffects recognises it.
    if (pindex->pprev == nullptr && block.GetHash() == hashGenesisBlock) {
        ALWAYS_ASSERT(view.SetBestBlock(pindex));
        pindexGenesisEntry = pindex;
        return true;
    }

    const size_t nTx = block.vtx.size();
    // Runs over the whole block before the first coin changes, so the ids are compared with the
    // state at the parent. Repeats within the block were already refused by CheckBlock.
    for (size_t i = 0; i < nTx; ++i) {
        const uint256& txid = block.GetTxHash(static_cast<unsigned int>(i));
        if (view.HasUnspentCoins(txid))
            return state.Invalid(LogFailure("ConnectBlock() : tried to overwrite transaction"), 100);
    }

    const int64_t nStart = CurrentTimeMicros();
    CDiskTxPos pos(pindex->GetBlockPos(), CompactSizeWidth(nTx));
    std::vector<std::pair<uint256, CDiskTxPos>> vPos;
    vPos.reserve(nTx);
    CBlockUndo blockundo;
    // CheckBlock has refused an empty block, so nTx is at least 1 and the subtraction cannot wrap.
    blockundo.vtxundo.reserve(nTx - 1);
    int64_t nFees = 0;
    unsigned int nInputs = 0;
    unsigned int nSigOps = 0;
    std::vector<CScriptCheck> vChecks;
    for (size_t i = 0; i < nTx; ++i) {
        const CTransaction& tx = block.vtx[i];
        const uint256& txid = block.GetTxHash(static_cast<unsigned int>(i));
        nInputs += static_cast<unsigned int>(tx.vin.size());
        nSigOps += CountLegacySigOps(tx);
        if (nSigOps > MAX_BLOCK_SIGOPS)
            return state.Invalid(LogFailure("ConnectBlock() : too many sigops"), 100);
        CTxUndo txundo;
        if (!tx.IsCoinbaseTx()) {
            // Must come before CountP2SHSigOps and SumInputValues, which look up the spent outputs
            // and need them to exist.
            if (!tx.InputsAvailable(view))
                return state.Invalid(LogFailure("ConnectBlock() : inputs missing/spent"), 100);
            if (block.nTime > P2SH_SWITCH_TIME) {
                nSigOps += CountP2SHSigOps(tx, view);
                if (nSigOps > MAX_BLOCK_SIGOPS)
                    return state.Invalid(LogFailure("ConnectBlock() : too many sigops"), 100);
            }
            nFees += tx.SumInputValues(view) - tx.GetValueOut();
            // Script checks that QueueEarlyScriptChecks already handed out are switched off here,
            // so they do not run twice; the other input checks still do.
            if (!CheckInputs(tx, state, view, fScriptChecks && !vQueued[i], nFlags, fUseQueue ? &vChecks : nullptr))
                return false;
            if (vChecks.size() >= SCRIPT_CHECK_HANDOVER)
                control.Add(vChecks);
        }
        // Coins are updated one transaction at a time, so a later transaction can spend what an
        // earlier one in the same block created, but not the reverse.
        tx.UpdateCoins(state, view, txundo, pindex->nHeight, txid);
        // The coinbase gets no undo entry, so the entry for transaction i sits at i - 1, which is
        // where DisconnectBlock looks for it.
        if (!tx.IsCoinbaseTx())
            blockundo.vtxundo.push_back(std::move(txundo));
        vPos.emplace_back(txid, pos);
        // Positions start behind the transaction count. With two transactions, the first 200 bytes
        // long, the count takes one byte and the offsets are 1 and 201.
        pos.nOffsetInBlock += tx.GetSerializeSize();
    }
    control.Add(vChecks);
    const unsigned int nMoreInputs = nInputs > 1 ? nInputs - 1 : 0;
    if (fBenchmarkLog) {
        const double dMs = ElapsedMs(nStart);
        WriteLog("- Connect %u transactions: %.2fms (%.3fms/tx, %.3fms/txin)\n", static_cast<unsigned int>(nTx), dMs,
                 dMs / nTx, nMoreInputs ? dMs / nMoreInputs : 0.0);
    }

    // nFees holds the inputs minus the outputs of the block's other transactions. The coinbase may
    // claim less than the resulting limit, but not more.
    const int64_t nLimit = GetBlockReward(pindex->pprev->nHeight, nFees);
    if (block.vtx[0].GetValueOut() > nLimit)
        return state.Invalid(LogFailure("ConnectBlock() : coinbase pays too much (actual=%lld vs limit=%lld)",
                                        static_cast<long long>(block.vtx[0].GetValueOut()),
                                        static_cast<long long>(nLimit)),
                             100);
    // A script that failed on a worker thread shows up here, so this has to come before anything
    // is stored or the view's best block is moved.
    if (!control.Finish())
        return state.Invalid(false, 100);
    if (fBenchmarkLog) {
        const double dMs = ElapsedMs(nStart);
        WriteLog("- Verify %u txins: %.2fms (%.3fms/txin)\n", nMoreInputs, dMs, nMoreInputs ? dMs / nMoreInputs : 0.0);
    }
    // A trial run writes no records and leaves the view's best block alone, but the view already
    // holds the block's coin changes, so the caller has to discard it.
    if (fJustCheck)
        return true;

    if (!StoreConnectRecords(state, pindex, blockundo, vPos))
        return false;
    ALWAYS_ASSERT(view.SetBestBlock(pindex));

    // Within a reorganisation later blocks can still fail, so index and wallet effects wait for
    // the commit. CBlock::ConnectBlock passes null and gets them at once. The moved vectors must
    // not be used after this branch.
    if (pDeferred != nullptr) {
        pDeferred->vPos = std::move(vPos);
        pDeferred->undo = std::move(blockundo);
        return true;
    }
    if (fKeepAddrIndex && !WriteAddressIndex(*pAddressIndexDb, block.vtx, vPos, blockundo))
        return state.Abort(Localize("Failed to write address index"));
    for (size_t i = 0; i < nTx; ++i)
        walletHooks.TransactionSeen(vPos[i].first, block.vtx[i], &block, true);
    return true;
}

// Disconnect damage is logged once, at the first finding.
class CDamageReport
{
public:
    void Found(const char* message)
    {
        if (fClean)
            LogFailure("%s", message);
        fClean = false;
    }
    [[nodiscard]] bool IsClean() const { return fClean; }

private:
    bool fClean = true;
};

// Puts back the outputs that the inputs of tx spent, last input first.
bool RestoreSpentOutputs(const CTransaction& tx, const CTxUndo& txundo, CCoinsViewCache& view, CDamageReport& damage)
{
    if (txundo.vprevout.size() != tx.vin.size())
        return LogFailure("DisconnectBlock() : transaction and undo data inconsistent");
    // Inputs are undone in reverse. If two inputs emptied the same earlier transaction, the undo
    // entry of the later one carries its height and version; it rebuilds the record, and the
    // earlier input then adds its output to it.
    for (size_t j = tx.vin.size(); j-- > 0;) {
        const COutPoint& out = tx.vin[j].prevout;
        const CSpentCoinUndo& undo = txundo.vprevout[j];
        CCoins coins;
        (void)view.GetCoins(out.hash, coins);
        // A nonzero height marks the spend that used up the transaction's last output, so the
        // record should be gone and is rebuilt from the undo entry. A zero height expects a record
        // that still has outputs.
        if (undo.nHeight != 0) {
            if (!coins.IsPruned())
                damage.Found("DisconnectBlock() : undo data overwriting existing transaction");
            coins = CCoins();
            coins.fIsCoinbase = undo.fIsCoinbase;
            coins.nHeight = undo.nHeight;
            coins.nVersion = undo.nVersion;
        } else if (coins.IsPruned()) {
            damage.Found("DisconnectBlock() : undo data adding output to missing transaction");
        }
        if (coins.IsAvailable(out.n))
            damage.Found("DisconnectBlock() : undo data overwriting existing output");
        // Grows the list just far enough: restoring output 3 into an empty record makes four
        // places, with 0 to 2 left as default outputs.
        if (coins.vout.size() < static_cast<size_t>(out.n) + 1)
            coins.vout.resize(static_cast<size_t>(out.n) + 1);
        coins.vout[out.n] = undo.txout;
        if (!view.SetCoins(out.hash, coins))
            return LogFailure("DisconnectBlock() : cannot restore coin inputs");
    }
    return true;
}

} // namespace

bool CBlock::ConnectBlock(CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view, bool fJustCheck) const
{
    return ConnectBlockWith(*this, state, pindex, view, fJustCheck, nullptr);
}

bool CBlock::DisconnectBlock(CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view, bool* pfClean) const
{
    (void)state;
    ALWAYS_ASSERT(pindex == view.GetBestBlock());
    // Set at the start, so the early returns below leave it false.
    if (pfClean != nullptr)
        *pfClean = false;
    const CDiskBlockPos posUndo = pindex->GetUndoPos();
    if (posUndo.IsNull())
        return LogFailure("DisconnectBlock() : no undo data available");
    CBlockUndo blockUndo;
    const uint256 hashParent = pindex->pprev != nullptr ? pindex->pprev->GetBlockHash() : uint256();
    if (!blockUndo.ReadFromDisk(posUndo, hashParent))
        return LogFailure("DisconnectBlock() : failure reading undo data");
    // The coinbase has no undo entry, hence one fewer than there are transactions.
    if (blockUndo.vtxundo.size() + 1 != vtx.size())
        return LogFailure("DisconnectBlock() : block and undo data inconsistent");

    CDamageReport damage;
    // Goes from the last transaction to the first. When transaction 2 spent an output of
    // transaction 1, undoing 2 puts that output back, and 1 can then be compared with its full set
    // of outputs.
    for (size_t i = vtx.size(); i-- > 0;) {
        const CTransaction& tx = vtx[i];
        const uint256 hash = tx.GetHash();
        // Outputs that are missing count as damage, but the work goes on: an empty record is put
        // in so that the reference taken next has something to refer to.
        if (!view.HasCoins(hash)) {
            damage.Found("DisconnectBlock() : outputs still spent? database corrupted");
            (void)view.SetCoins(hash, CCoins());
        }
        CCoins& outs = view.GetCoins(hash);
        const CCoins outsBlock(tx, pindex->nHeight);
        // Takes a negative version over from the block before comparing, so that this difference
        // alone does not count as damage.
        if (outsBlock.nVersion < 0)
            outs.nVersion = outsBlock.nVersion;
        if (!(outs == outsBlock))
            damage.Found("DisconnectBlock() : added transaction mismatch? database corrupted");
        // Emptying the record removes the transaction's own outputs; after that the outputs it had
        // spent are put back.
        outs = CCoins();
        if (i > 0 && !RestoreSpentOutputs(tx, blockUndo.vtxundo[i - 1], view, damage))
            return false;
    }
    ALWAYS_ASSERT(view.SetBestBlock(pindex->pprev));
    // A caller that passes pfClean learns of damage through it and still gets true. Without it
    // damage gives false, which makes SetBestChainStep stop and drop its view.
    if (pfClean != nullptr) {
        *pfClean = damage.IsClean();
        return true;
    }
    return damage.IsClean();
}
