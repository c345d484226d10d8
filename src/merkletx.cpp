/*
 * Builds and checks the proof that a transaction lies in a main-chain block, and offers wallet
 * transactions to the memory pool again. SetMerkleBranch fills hashContainingBlock, nTxIndex and
 * vBranch together; ConfirmationDepth later climbs from the transaction's id through that branch
 * and counts blocks only if it arrives at the root in the block index. Both find the block through
 * MainChainEntry, so a block that left the main chain gives depth 0 while the stored proof stays
 * as it is.
 */
#include "merkletx.h"

#include "block.h"
#include "chain.h"
#include "hash.h"
#include "txdb.h"
#include "txmempool.h"
#include "util.h"

#include <algorithm>

namespace {

// The main-chain block that holds the unspent outputs of txid, read from
// disk; false when there is none or it does not read.
bool ReadBlockOfCoins(const uint256& txid, CBlock& block, bool& fReadFailed)
{
    fReadFailed = false;
    CCoins coins;
    // A height outside 0 to nBestHeight has no main-chain block to read, so it counts as not found
    // rather than as a failed read.
    if (pCoinsCache == nullptr || !pCoinsCache->GetCoins(txid, coins) || coins.IsPruned() || pindexTip == nullptr ||
        coins.nHeight < 0 || coins.nHeight > nBestHeight)
        return false;
    const CBlockIndex* pindex = GetBlockIndexAtHeight(coins.nHeight);
    fReadFailed = !block.ReadFromDisk(pindex);
    return !fReadFailed;
}

// The main-chain entry of hashContainingBlock, or null.
CBlockIndex* MainChainEntry(const uint256& hash)
{
    const auto mi = mapBlockIndex.find(hash);
    if (mi == mapBlockIndex.end() || !mi->second->IsOnMainChain())
        return nullptr;
    return mi->second;
}

} // namespace

std::vector<uint256> GetMerkleBranch(const CBlock& block, int nIndex)
{
    if (block.vMerkleTree.empty())
        block.ComputeMerkleTree();
    std::vector<uint256> vBranch;
    size_t nLevelOffset = 0;
    for (size_t nSize = block.vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        // The last node of an odd level is its own sibling. For index 2 of 3 transactions the
        // branch is entry 2 itself, then entry 3 of vMerkleTree, the parent of the first two.
        const size_t nSibling = std::min(static_cast<size_t>(nIndex ^ 1), nSize - 1);
        vBranch.push_back(block.vMerkleTree[nLevelOffset + nSibling]);
        nIndex >>= 1;
        nLevelOffset += nSize;
    }
    return vBranch;
}

uint256 ComputeBranchRoot(uint256 hash, const std::vector<uint256>& vBranch, int nIndex)
{
    for (const uint256& branch : vBranch) {
        // The low bit tells whether the hash is a right child at this level. An empty branch
        // returns the id itself, the root of a one-transaction block.
        if (nIndex & 1)
            hash = Sha256d(branch.begin(), branch.end(), hash.begin(), hash.end());
        else
            hash = Sha256d(hash.begin(), hash.end(), branch.begin(), branch.end());
        nIndex >>= 1;
    }
    return hash;
}

int CMerkleBranchTx::SetMerkleBranch(const CBlock* pblock)
{
    CBlock blockOfCoins;
    if (pblock == nullptr) {
        bool fReadFailed = false;
        if (ReadBlockOfCoins(GetHash(), blockOfCoins, fReadFailed))
            pblock = &blockOfCoins;
        else if (fReadFailed)
            return 0;
    }
    // With neither a block nor unspent outputs to go by, the stored hashContainingBlock is kept
    // and the depth is counted from it.
    if (pblock != nullptr) {
        hashContainingBlock = pblock->GetHash();
        const auto it = std::find(pblock->vtx.begin(), pblock->vtx.end(), static_cast<const CTransaction&>(*this));
        if (it == pblock->vtx.end()) {
            vBranch.clear();
            nTxIndex = -1;
            WriteLog("ERROR: SetMerkleBranch() : couldn't find tx in block\n");
            return 0;
        }
        nTxIndex = static_cast<int32_t>(it - pblock->vtx.begin());
        vBranch = GetMerkleBranch(*pblock, nTxIndex);
    }
    const CBlockIndex* pindex = MainChainEntry(hashContainingBlock);
    return pindex != nullptr ? pindexTip->nHeight - pindex->nHeight + 1 : 0;
}

int CMerkleBranchTx::ConfirmationDepth(CBlockIndex*& pindexRet) const
{
    if (hashContainingBlock == 0 || nTxIndex == -1)
        return 0;
    CBlockIndex* pindex = MainChainEntry(hashContainingBlock);
    if (pindex == nullptr)
        return 0;
    // A passed check is remembered so that later calls skip the hashing; a failed one is repeated
    // on the next call.
    if (!fBranchChecked) {
        if (ComputeBranchRoot(GetHash(), vBranch, nTxIndex) != pindex->hashMerkleRoot)
            return 0;
        fBranchChecked = true;
    }
    pindexRet = pindex;
    return pindexTip->nHeight - pindex->nHeight + 1;
}

int CMerkleBranchTx::ConfirmationDepth() const
{
    CBlockIndex* pindex = nullptr;
    return ConfirmationDepth(pindex);
}

int CMerkleBranchTx::BlocksUntilMature() const
{
    if (!IsCoinbaseTx())
        return 0;
    return std::max(0, COINBASE_MATURITY_DEPTH - ConfirmationDepth());
}

bool CMerkleBranchTx::AcceptToMemoryPool(bool fCheckInputs, bool fLimitFree) const
{
    AssertLockHeld(cs_main);
    CValidationState state;
    // The leading :: is needed, since the member of the same name hides the global function.
    return ::AcceptToMemoryPool(*this, state, fCheckInputs, fLimitFree, nullptr);
}

bool ResubmitToMemoryPool(const CMerkleBranchTx& wtx, const std::vector<CMerkleBranchTx>& vSupportTxs,
                          bool fCheckInputs)
{
    AssertLockHeld(cs_main);
    SCOPED_LOCK(mempool.cs);
    // Supporting transactions go first because the wallet transaction may spend their outputs;
    // their results are ignored.
    for (const CMerkleBranchTx& tx : vSupportTxs) {
        if (tx.IsCoinbaseTx())
            continue;
        const uint256 txid = tx.GetHash();
        if (!mempool.exists(txid) && !pCoinsCache->HasUnspentCoins(txid))
            (void)tx.AcceptToMemoryPool(fCheckInputs, false);
    }
    return wtx.AcceptToMemoryPool(fCheckInputs, false);
}
