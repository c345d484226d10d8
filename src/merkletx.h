// Transactions kept with the proof of where they were confirmed: the id of
// the containing block, the transaction's position in it and the merkle
// branch from its id to the block's merkle root. The wallet's transactions
// derive from CMerkleBranchTx.
//
//   CMerkleBranchTx mtx(tx);
//   mtx.SetMerkleBranch(&block);
//   int nDepth = mtx.ConfirmationDepth();   // 1 in the tip block, 0 off the main chain
//
// Stored form: the transaction, hashContainingBlock, vBranch (compact-size
// count and hashes), nTxIndex (int32). fBranchChecked is memory only.
//
// Locking: the depth and branch operations read the block index, the tip and
// the tip coin cache: callers hold cs_main.
#ifndef TOVALINE_MERKLETX_H
#define TOVALINE_MERKLETX_H

#include "serialize.h"
#include "transaction.h"
#include "uint256.h"

#include <cstdint>
#include <vector>

class CBlock;
class CBlockIndex;

class CMerkleBranchTx : public CTransaction
{
public:
    uint256 hashContainingBlock;
    std::vector<uint256> vBranch;
    int32_t nTxIndex = -1;
    mutable bool fBranchChecked = false;

    CMerkleBranchTx() = default;
    explicit CMerkleBranchTx(const CTransaction& tx) : CTransaction(tx) {}

    // Finds the transaction in pblock (or, without a block, in the block of
    // its unspent outputs) and fills the branch; returns the depth of the
    // containing block on the main chain, 0 when not on it or not found.
    int SetMerkleBranch(const CBlock* pblock = nullptr);

    // Depth of the containing block on the main chain (1 for the tip), 0 when
    // unknown, off the main chain, or when the branch does not lead to the
    // block's merkle root. Sets pindexRet to the containing entry.
    [[nodiscard]] int ConfirmationDepth(CBlockIndex*& pindexRet) const;
    [[nodiscard]] int ConfirmationDepth() const;

    // Blocks until a coinbase may be spent; 0 for other transactions.
    [[nodiscard]] int BlocksUntilMature() const;

    // Offers the transaction to the memory pool; the refusal reason is dropped.
    // REQUIRES: cs_main held.
    bool AcceptToMemoryPool(bool fCheckInputs = true, bool fLimitFree = true) const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, static_cast<const CTransaction&>(*this));
        SerializeMany(s, hashContainingBlock, vBranch, nTxIndex);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ::Unserialize(s, static_cast<CTransaction&>(*this));
        UnserializeMany(s, hashContainingBlock, vBranch, nTxIndex);
    }
};

// The merkle branch of transaction nIndex of block (building its tree when
// the block has none). REQUIRES: 0 <= nIndex < block.vtx.size().
[[nodiscard]] std::vector<uint256> GetMerkleBranch(const CBlock& block, int nIndex);

// The merkle root that hash reaches through vBranch at position nIndex.
[[nodiscard]] uint256 ComputeBranchRoot(uint256 hash, const std::vector<uint256>& vBranch, int nIndex);

// Offers a wallet transaction's supporting transactions that neither the pool
// nor the tip coins hold (coinbases skipped), then the transaction itself,
// under "mempool.cs"; returns the transaction's own result. REQUIRES: cs_main.
bool ResubmitToMemoryPool(const CMerkleBranchTx& wtx, const std::vector<CMerkleBranchTx>& vSupportTxs,
                          bool fCheckInputs);

#endif
