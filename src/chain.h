// The block index and the chain globals.
//
// Every block the node has stored has one CBlockIndex entry in mapBlockIndex,
// linked to its parent. The main chain runs from pindexGenesisEntry to
// pindexTip; every main-chain entry but the tip points to its successor
// through pNextOnMain. Blocks whose parent is unknown wait in the two orphan
// maps.
//
//   SCOPED_LOCK(cs_main);
//   const CBlockIndex* pindex = GetBlockIndexAtHeight(nBestHeight / 2);
//
// Locking: cs_main guards every global of this header, the entries and the
// orphan blocks. The operations below require it held by the caller; none
// takes it. Entries are never released while the node runs, so a pointer to
// one stays valid; of an entry only nStatusFlags, nUndoOffset, nFileNumber
// and pNextOnMain change after it is linked in.
#ifndef TOVALINE_CHAIN_H
#define TOVALINE_CHAIN_H

#include "bignum.h"
#include "block.h"
#include "serialize.h"
#include "sync.h"
#include "timedata.h"
#include "uint256.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

extern CRecursiveMutex cs_main;

// Position of a record's payload in a block or undo file; file -1 is null.
// Stored as two var-length integers (never null when stored).
struct CDiskBlockPos {
    int32_t nFileNumber = -1;
    uint32_t nOffset = 0;

    CDiskBlockPos() = default;
    CDiskBlockPos(int32_t nFileNumberIn, uint32_t nOffsetIn) : nFileNumber(nFileNumberIn), nOffset(nOffsetIn) {}

    void SetNull() { *this = CDiskBlockPos(); }
    [[nodiscard]] bool IsNull() const { return nFileNumber == -1; }

    friend bool operator==(const CDiskBlockPos& a, const CDiskBlockPos& b) = default;

    SERIALIZE_FIELDS(VarLen(nFileNumber), VarLen(nOffset))
};

// nStatusFlags: a validity level in bits 0-2 and status bits.
constexpr uint32_t STATUS_VALID_MASK = 7;
constexpr uint32_t STATUS_VALID_TRANSACTIONS = 3; // stored, transactions checked
constexpr uint32_t STATUS_VALID_SCRIPTS = 5;      // connected once with its scripts
constexpr uint32_t STATUS_HAVE_DATA = 0x08;       // block in a blk file
constexpr uint32_t STATUS_HAVE_UNDO = 0x10;       // undo data in a rev file
constexpr uint32_t STATUS_FAILED = 0x20;          // failed to connect as invalid
constexpr uint32_t STATUS_FAILED_PARENT = 0x40;   // descends from a failed entry

// One known block: its header fields (except nHeight, which is always the
// parent's plus one), its place in the files, the work up to it and its
// status. All fields are zero on creation.
class CBlockIndex
{
public:
    const uint256* pBlockId = nullptr; // the key of this entry in mapBlockIndex
    CBlockIndex* pprev = nullptr;
    CBlockIndex* pNextOnMain = nullptr;
    int32_t nHeight = 0;
    int32_t nFileNumber = 0;
    uint32_t nDataOffset = 0;
    uint32_t nUndoOffset = 0;
    uint256 nCumulativeWork;
    uint32_t nTxCount = 0;
    uint32_t nChainTxCount = 0;
    uint32_t nStatusFlags = 0;
    int32_t nVersion = 0;
    uint256 hashMerkleRoot;
    int64_t nTime = 0;
    uint32_t nBits = 0;
    uint32_t nNonce = 0;
    uint256 hashWholeBlock;
    CMinerSignature MinerSignature{};

    CBlockIndex() = default;
    // An entry with the header's fields copied (its nHeight is left 0).
    explicit CBlockIndex(const CBlockHeader& header);

    // REQUIRES: the entry is in mapBlockIndex.
    [[nodiscard]] const uint256& GetBlockHash() const { return *pBlockId; }

    // The header rebuilt from the entry, with the parent's id (zero without
    // parent) as hashPrevBlock. REQUIRES: pprev, if set, is in mapBlockIndex.
    [[nodiscard]] CBlockHeader GetBlockHeader() const;

    // (nFileNumber, nDataOffset) with STATUS_HAVE_DATA, else null.
    [[nodiscard]] CDiskBlockPos GetBlockPos() const;
    // (nFileNumber, nUndoOffset) with STATUS_HAVE_UNDO and a file, else null.
    [[nodiscard]] CDiskBlockPos GetUndoPos() const;

    // On the main chain: has a successor there, or is the tip.
    [[nodiscard]] bool IsOnMainChain() const;

    // The median nTime of this entry and up to 10 ancestors: the element at
    // index count / 2 of the sorted times.
    [[nodiscard]] int64_t MedianPastTime() const;

    // The work of this one block: 2^256 / (target + 1), 0 for a target that
    // is not positive (pow.h).
    [[nodiscard]] CBigNum GetProofWork() const;
};

// An entry as the block tree stores it: the entry plus its parent's id.
// Record: stream version (var-length, left out when hashing), nHeight,
// nStatusFlags, nTxCount, then nFileNumber with data or undo, nDataOffset
// with data, nUndoOffset with undo (all var-length), then nVersion, hashPrev,
// hashMerkleRoot, nTime, nBits, nNonce and, above GetExtendedHeaderHeight(),
// hashWholeBlock and MinerSignature. pBlockId, pprev, pNextOnMain,
// nCumulativeWork and nChainTxCount are not stored.
class CStoredBlockIndex : public CBlockIndex
{
public:
    uint256 hashPrev;

    CStoredBlockIndex() = default;
    // REQUIRES: pindex->pprev, if set, is in mapBlockIndex.
    explicit CStoredBlockIndex(const CBlockIndex* pindex);

    // The id of the header that the record's own fields describe.
    [[nodiscard]] uint256 ComputeBlockHash() const;

    SERIALIZE_METHODS()
    template <typename Stream, typename Self, typename Dir>
    static void SerialFields(Stream& s, Self& self, Dir dir)
    {
        if (!(s.GetType() & SERIAL_HASH)) {
            int nStreamVersion = s.GetVersion();
            dir(s, VarLen(nStreamVersion));
        }
        dir(s, VarLen(self.nHeight), VarLen(self.nStatusFlags), VarLen(self.nTxCount));
        if (self.nStatusFlags & (STATUS_HAVE_DATA | STATUS_HAVE_UNDO))
            dir(s, VarLen(self.nFileNumber));
        if (self.nStatusFlags & STATUS_HAVE_DATA)
            dir(s, VarLen(self.nDataOffset));
        if (self.nStatusFlags & STATUS_HAVE_UNDO)
            dir(s, VarLen(self.nUndoOffset));
        dir(s, self.nVersion, self.hashPrev, self.hashMerkleRoot, self.nTime, self.nBits, self.nNonce);
        if (static_cast<uint32_t>(self.nHeight) > GetExtendedHeaderHeight())
            dir(s, self.hashWholeBlock, self.MinerSignature);
    }
};

// The order of the tip candidates: less work first; with equal work the
// greater id first. The last element is the best candidate.
struct CBlockIndexWorkOrder {
    bool operator()(const CBlockIndex* a, const CBlockIndex* b) const;
};

// Block ids from a chain position back to the genesis block, denser near
// the position. Wire form: int32 stream version (left out when hashing),
// then the ids as a vector.
class CBlockLocator
{
public:
    std::vector<uint256> vHave;

    CBlockLocator() = default;
    explicit CBlockLocator(const CBlockIndex* pindex) { BuildFrom(pindex); }

    // The ids of pindex and its ancestors, every one for the first ten, then
    // with doubling steps, and last hashGenesisBlock. A null pindex gives
    // hashGenesisBlock alone.
    void BuildFrom(const CBlockIndex* pindex);

    // The entry of the first id that is known and on the main chain, else
    // pindexGenesisEntry.
    [[nodiscard]] CBlockIndex* FindFirstKnown() const;

    SERIALIZE_METHODS()
    template <typename Stream, typename Self, typename Dir>
    static void SerialFields(Stream& s, Self& self, Dir dir)
    {
        SerialStreamVersion(s, dir);
        dir(s, self.vHave);
    }
};

// Chain globals, guarded by cs_main.
extern std::map<uint256, CBlockIndex*> mapBlockIndex; // owns its entries
extern std::set<CBlockIndex*, CBlockIndexWorkOrder> setTipCandidates;
extern CBlockIndex* pindexTip;
extern uint256 hashBestChain;
extern int32_t nBestHeight; // -1 until a chain is loaded
extern uint256 nTipChainWork;
extern uint256 nInvalidChainWork;
extern CBlockIndex* pindexGenesisEntry;
extern uint256 hashGenesisBlock; // set once by CreateGenesisBlock
// Written by start-up and the import thread, read by every thread.
extern std::atomic<bool> fReindexing;
extern std::atomic<bool> fImporting;
extern std::map<uint256, CBlock*> mapOrphanBlocksByHash; // owns the blocks
extern std::multimap<uint256, CBlock*> mapOrphanBlocksByParent;
extern int64_t nTipReceivedTime;
// Raised on every change of the memory pool and by chain activation, network
// stop and shutdown; read without a lock by block-template users.
extern std::atomic<uint32_t> nPoolUpdateCount;
extern CMedianFilter<int> peerStartHeights;
extern CBlockIndex* nAtHeightCacheEntry; // last GetBlockIndexAtHeight result; tip changes reset it

// The main-chain entry at nHeight, walking from the nearest of the tip, the
// genesis entry and the previous result.
// REQUIRES: a tip exists and 0 <= nHeight <= nBestHeight.
[[nodiscard]] CBlockIndex* GetBlockIndexAtHeight(int nHeight);

// Whether the node is still catching up with the network.
[[nodiscard]] bool IsInitialSync();

// Whether tx's lock time is final at the best height and the
// network-adjusted time. REQUIRES: cs_main.
[[nodiscard]] bool IsFinalAtTip(const CTransaction& tx);

// The larger of the checkpoint estimate and the median start height of peers.
[[nodiscard]] int GetPeerMedianHeight();

// Forgets the block index: releases the entries, empties the candidates,
// nulls tip and genesis entry, nBestHeight 0, works and best id zero. The
// orphan blocks, hashGenesisBlock and the flags stay.
void ClearBlockIndex();

// The entry of id, created all-zero (with pBlockId set) when unknown; null
// for the zero id.
CBlockIndex* GetOrCreateIndexEntry(const uint256& id);
// The same with a position hint for callers that visit ids in ascending
// order: the first entry not below id (or end) makes the call constant
// time; a wrong hint only costs a search.
CBlockIndex* GetOrCreateIndexEntry(const uint256& id, std::map<uint256, CBlockIndex*>::const_iterator hint);

// The id of the earliest orphan of the orphan chain that pblock belongs to.
[[nodiscard]] uint256 GetOrphanChainRoot(const CBlock* pblock);

#endif
