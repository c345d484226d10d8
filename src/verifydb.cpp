/*
 * Sets up the block index of an empty database, checks the stored chain backwards from the tip,
 * looks transactions up, and logs the block tree. Initialisation records the index flags and,
 * unless a reindex is running, stores the genesis block. Verification carries one coin cache and
 * one walk record from block to block; higher levels undo blocks in that cache and then connect
 * them again up to the tip. Transaction lookup tries the memory pool, then the transaction index,
 * then a block found through the coin database.
 */
#include "verifydb.h"

#include "addrindex.h"
#include "blockstore.h"
#include "chain.h"
#include "chainparams.h"
#include "main.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "util.h"
#include "walletregistry.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>
#include <vector>

namespace {

// Passed to the log calls of the helper below, so its messages carry the name of the public
// function that callers know.
const char* const GET_TRANSACTION_NAME = "bool GetTransaction(const uint256&, CTransaction&, uint256&, bool)";

// Reads the transaction at an indexed position: the block header, then the
// transaction nOffsetInBlock bytes after it.
bool ReadIndexedTransaction(const uint256& txid, const CDiskTxPos& pos, CTransaction& txOut, uint256& hashBlock)
{
    try {
        CAutoFile file(OpenBlockFile(pos, true), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CBlockHeader header;
        file >> header;
        // The offset counts from the end of the header, so the seek is relative to where reading
        // the header left the stream.
        if (std::fseek(file.Get(), static_cast<long>(pos.nOffsetInBlock), SEEK_CUR) != 0)
            return LogFailure("%s() : deserialize or I/O error", GET_TRANSACTION_NAME);
        file >> txOut;
        hashBlock = header.GetHash();
    } catch (const std::exception&) {
        return LogFailure("%s() : deserialize or I/O error", GET_TRANSACTION_NAME);
    }
    // Both outputs are already filled here, so after a mismatch they hold the wrong transaction;
    // callers must go by the return value.
    if (txOut.GetHash() != txid)
        return LogFailure("%s() : txid mismatch", GET_TRANSACTION_NAME);
    return true;
}

bool StoreAndConnectGenesisBlock()
{
    CBlock block;
    CreateGenesisBlock(block);
    const uint256 hash = block.GetHash();
    // Logged ahead of the assertion, so that a mismatch leaves the computed and the expected hash
    // in the log.
    WriteLog("%s\n", hash.ToHex().c_str());
    WriteLog("%s\n", hashGenesisBlock.ToHex().c_str());
    WriteLog("%s\n", block.hashMerkleRoot.ToHex().c_str());
    block.PrintToLog();
    ALWAYS_ASSERT(hash == hashGenesisBlock);

    CValidationState state;
    CDiskBlockPos pos;
    const uint32_t nSize = StoredHeaderSize(block) + GetSerializeSize(block.vtx);
    // The order matters: a position is reserved, the block is written there, and only then does
    // the index get an entry, so a failed write adds none.
    if (!FindBlockPos(state, pos, nSize + 8, 0, block.nTime, false))
        return LogFailure("LoadBlockIndex() : FindBlockPos failed");
    if (!block.WriteToDisk(pos))
        return LogFailure("LoadBlockIndex() : writing genesis block to disk failed");
    if (!AddToBlockIndex(block, state, pos))
        return LogFailure("LoadBlockIndex() : genesis block not accepted");
    return true;
}

// Reads the block of a verified entry; strHash is its id as the log shows it.
bool ReadCheckedBlock(const CBlockIndex* pindex, const std::string& strHash, CBlock& block)
{
    if (!block.ReadFromDisk(pindex))
        return LogFailure("VerifyDB() : *** block.ReadFromDisk failed at %d, hash=%s", pindex->nHeight,
                          strHash.c_str());
    return true;
}

// Level 3 and 4 work: the blocks disconnected so far, and what they showed.
struct CDisconnectWalk {
    // Moves to the parent after each disconnect. Level 4 starts reconnecting from here.
    CBlockIndex* pindexState = nullptr; // the view is at this entry
    // The lowest block whose disconnect was not clean; null while there is none.
    CBlockIndex* pindexFailure = nullptr;
    // Transactions in blocks disconnected cleanly since the last unclean one, or since the tip.
    int nGoodTransactions = 0;
};

// The levels add up: 0 only reads the block, 1 also runs CheckBlock, 2 reads the undo data, 3
// disconnects the block from coins. The entry must have a parent, which the loop in VerifyDB
// ensures.
bool CheckOneBlock(CBlockIndex* pindex, int nCheckLevel, CCoinsViewCache& coins, CDisconnectWalk& walk)
{
    const std::string strHash = pindex->GetBlockHash().ToHex();
    CBlock block;
    if (!ReadCheckedBlock(pindex, strHash, block))
        return false;
    CValidationState state;
    if (nCheckLevel >= 1 && !CheckBlock(block, state, true, true))
        return LogFailure("VerifyDB() : *** found bad block at %d, hash=%s\n", pindex->nHeight, strHash.c_str());
    if (nCheckLevel >= 2) {
        const CDiskBlockPos pos = pindex->GetUndoPos();
        CBlockUndo undo;
        // An entry without an undo position passes; otherwise the parent's hash is needed to read
        // the record.
        if (!pos.IsNull() && !undo.ReadFromDisk(pos, pindex->pprev->GetBlockHash()))
            return LogFailure("VerifyDB() : *** found bad undo data at %d, hash=%s\n", pindex->nHeight,
                              strHash.c_str());
    }
    // Disconnecting stops once both caches together exceed the bound, for example 42000 entries
    // with a limit of 5000. pindexState then stays behind while the walk goes down, so the first
    // test keeps it from resuming with a gap; lower blocks still get levels 0 to 2.
    if (nCheckLevel >= 3 && pindex == walk.pindexState &&
        coins.CacheEntryCount() + pCoinsCache->CacheEntryCount() <= 2 * nCoinCacheLimit + 32000) {
        bool fClean = true;
        if (!block.DisconnectBlock(state, pindex, coins, &fClean))
            return LogFailure("VerifyDB() : *** irrecoverable inconsistency in block data at %d, hash=%s",
                              pindex->nHeight, strHash.c_str());
        walk.pindexState = pindex->pprev;
        // An unclean disconnect is not fatal: the walk goes on and VerifyDB reports it at the end.
        if (!fClean) {
            walk.nGoodTransactions = 0;
            walk.pindexFailure = pindex;
        } else {
            walk.nGoodTransactions += static_cast<int>(block.vtx.size());
        }
    }
    return true;
}

// Follows the main chain upwards from the entry the view stands at, which is itself not connected.
// With pindexFrom equal to the tip, nothing is done.
bool ReconnectBlocks(CCoinsViewCache& coins, CBlockIndex* pindexFrom)
{
    for (CBlockIndex* pindex = pindexFrom; pindex != pindexTip;) {
        boost::this_thread::interruption_point();
        pindex = pindex->pNextOnMain;
        const std::string strHash = pindex->GetBlockHash().ToHex();
        CBlock block;
        if (!ReadCheckedBlock(pindex, strHash, block))
            return false;
        CValidationState state;
        if (!block.ConnectBlock(state, pindex, coins, false))
            return LogFailure("VerifyDB() : *** found unconnectable block at %d, hash=%s", pindex->nHeight,
                              strHash.c_str());
    }
    return true;
}

} // namespace

bool InitBlockIndex()
{
    // An index that already has its genesis block is left alone, and the two options below are not
    // read.
    if (pindexGenesisEntry != nullptr)
        return true;
    fKeepTxIndex = GetBoolOption("-txindex", false);
    // A flag that cannot be written is logged but does not stop initialisation.
    if (!pBlockTreeDb->PutNamedFlag("txindex", fKeepTxIndex))
        LogFailure("InitBlockIndex() : writing the txindex flag failed");
    fKeepAddrIndex = GetBoolOption("-addrindex", false);
    if (!pAddressIndexDb->PutAddrIndexFlag(fKeepAddrIndex))
        LogFailure("InitBlockIndex() : writing the addrindex flag failed");
    WriteLog("Initializing databases...\n");
    if (fReindexing)
        return true;
    try {
        return StoreAndConnectGenesisBlock();
    } catch (const std::exception& e) {
        return LogFailure("LoadBlockIndex() : failed to initialize block database: %s", e.what());
    }
}

bool VerifyDB(int nCheckLevel, int nCheckDepth)
{
    if (pindexTip == nullptr || pindexTip->pprev == nullptr)
        return true;
    // Zero or a negative depth means the whole chain, as the next step cuts the value to the best
    // height.
    if (nCheckDepth <= 0)
        nCheckDepth = 1000000000;
    nCheckDepth = std::min(nCheckDepth, nBestHeight);
    nCheckLevel = std::clamp(nCheckLevel, 0, 4);
    WriteLog("Verifying last %i blocks at level %i\n", nCheckDepth, nCheckLevel);

    // A layer over the global coin cache, so that the trial disconnects and reconnects work on
    // this view.
    CCoinsViewCache coins(pCoinsCache);
    CDisconnectWalk walk;
    walk.pindexState = pindexTip;
    // Stops before the genesis block, which has no parent. With best height 100 and depth 10,
    // heights 100 down to 90 are visited.
    for (CBlockIndex* pindex = pindexTip; pindex->pprev != nullptr; pindex = pindex->pprev) {
        boost::this_thread::interruption_point();
        if (pindex->nHeight < nBestHeight - nCheckDepth)
            break;
        if (!CheckOneBlock(pindex, nCheckLevel, coins, walk))
            return false;
    }
    // With the tip at 100 and the lowest unclean block at 98, this reports the last 3 blocks.
    if (walk.pindexFailure != nullptr)
        return LogFailure("VerifyDB() : *** coin database inconsistencies found (last %i blocks, %i good transactions "
                          "before that)\n",
                          pindexTip->nHeight - walk.pindexFailure->nHeight + 1, walk.nGoodTransactions);
    if (nCheckLevel >= 4 && !ReconnectBlocks(coins, walk.pindexState))
        return false;
    // Counts disconnected blocks, so below level 3 it reports 0 blocks and 0 transactions.
    WriteLog("No coin database inconsistencies in last %i blocks (%i transactions)\n",
             pindexTip->nHeight - walk.pindexState->nHeight, walk.nGoodTransactions);
    return true;
}

bool GetTransaction(const uint256& txid, CTransaction& txOut, uint256& hashBlock, bool fAllowSlow)
{
    CBlockIndex* pindexSlow = nullptr;
    {
        SCOPED_LOCK(cs_main);
        {
            // Taken while cs_main is held; keep this order. A hit here leaves hashBlock untouched.
            SCOPED_LOCK(mempool.cs);
            const auto it = mempool.mapTransactions.find(txid);
            if (it != mempool.mapTransactions.end()) {
                txOut = it->second;
                return true;
            }
        }
        CDiskTxPos pos;
        // With an index entry, this result is final: a failed read does not fall through to the
        // slow search.
        if (fKeepTxIndex && pBlockTreeDb->GetTxPos(txid, pos))
            return ReadIndexedTransaction(txid, pos, txOut, hashBlock);
        CCoins coins;
        // The coin record only supplies the height of the block to scan, so a transaction whose
        // record is gone or pruned is not found this way.
        if (fAllowSlow && pCoinsCache->GetCoins(txid, coins) && !coins.IsPruned() && coins.nHeight > 0 &&
            coins.nHeight <= nBestHeight)
            pindexSlow = GetBlockIndexAtHeight(coins.nHeight);
    }
    if (pindexSlow == nullptr)
        return false;
    // The block is read and scanned after cs_main is released, so the disk access does not hold up
    // other users of the lock.
    CBlock block;
    if (!block.ReadFromDisk(pindexSlow))
        return false;
    for (const CTransaction& tx : block.vtx) {
        if (tx.GetHash() == txid) {
            txOut = tx;
            hashBlock = pindexSlow->GetBlockHash();
            return true;
        }
    }
    return false;
}

void LogBlockTree()
{
    if (pindexGenesisEntry == nullptr)
        return;
    // Children by parent; the genesis entry is filed under the null key.
    std::map<const CBlockIndex*, std::vector<CBlockIndex*>> mapChildren;
    for (const auto& [hash, pindex] : mapBlockIndex)
        mapChildren[pindex->pprev].push_back(pindex);

    // Pairs of column and entry still to print. An explicit stack keeps a long chain from
    // deepening the call stack.
    std::vector<std::pair<int, CBlockIndex*>> vStack{{0, pindexGenesisEntry}};
    int nPrevCol = 0;
    while (!vStack.empty()) {
        const auto [nCol, pindex] = vStack.back();
        vStack.pop_back();
        // A move to the right draws a fork, one to the left closes it. From column 0 to 1 this
        // prints "|\"; back at 0, the other case prints "|".
        if (nCol > nPrevCol) {
            for (int i = 0; i < nCol - 1; ++i)
                WriteLog("| ");
            WriteLog("|\\\n");
        } else if (nCol < nPrevCol) {
            for (int i = 0; i < nCol; ++i)
                WriteLog("| ");
            WriteLog("|\n");
        }
        nPrevCol = nCol;

        for (int i = 0; i < nCol; ++i)
            WriteLog("| ");
        CBlock block;
        (void)block.ReadFromDisk(pindex);
        const CDiskBlockPos pos = pindex->GetBlockPos();
        WriteLog("%d (blk%05u.dat:0x%x)  %s  tx %zu", pindex->nHeight, static_cast<unsigned int>(pos.nFileNumber),
                 pos.nOffset, FormatUtcTime(pindex->nTime).c_str(), block.vtx.size());
        if (setRegisteredWallets.empty())
            WriteLog("\n");
        else
            LogWalletsBlockCredit(block);

        std::vector<CBlockIndex*>& vChildren = mapChildren[pindex];
        // Puts the main-chain child first, so that it keeps its parent's column.
        for (size_t i = 0; i < vChildren.size(); ++i) {
            if (vChildren[i]->IsOnMainChain()) {
                std::swap(vChildren[0], vChildren[i]);
                break;
            }
        }
        // The last child pushed is printed first: with two children at column 0, the side branch
        // at column 1 comes out whole before the main chain continues at column 0.
        for (size_t i = 0; i < vChildren.size(); ++i)
            vStack.emplace_back(nCol + static_cast<int>(i), vChildren[i]);
    }
}
