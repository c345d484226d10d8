// Partial merkle trees and filtered blocks: the proof, sent as "merkleblock",
// of which transactions of a block matched a peer's bloom filter.
//
// A partial tree is the block's merkle tree (block.h) walked depth first from
// the root, node before its left and right subtrees. Height 0 is the leaf
// level; level h has LevelWidth(h) = (nTxCount + 2^h - 1) >> h nodes. Each
// visited node has one flag bit: whether a matched transaction lies below
// it. The walk descends only below flagged nodes; a node where it stops
// (unflagged, or a leaf) contributes its hash. Serialized as:
//
//   nTxCount (uint32) | hash count | hashes (32 bytes each) |
//   flag byte count | flag bytes (bit i in byte i / 8, bit i mod 8, LSB first)
//
//   CFilteredBlock filtered(block, filter);       // the sender
//   std::vector<uint256> vMatched;                // the receiver
//   uint256 root = tree.ExtractMatchedIds(vMatched);
//   if (root == 0 || root != header.hashMerkleRoot) ...  // refuse
//
// Trees from peers are checked before and during extraction: at most
// MAX_PARTIAL_TREE_TX_COUNT transactions (so the walk is at most 12 levels
// deep), no more hashes than transactions, every flag byte and hash used.
//
// Plain values; whoever owns one guards it. A filtered block is built under
// the peer's cs_filter, since building it may add to the filter.
#ifndef TOVALINE_MERKLEBLOCK_H
#define TOVALINE_MERKLEBLOCK_H

#include "block.h"
#include "bloom.h"
#include "serialize.h"
#include "uint256.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// More transactions than the largest block (200000 bytes) holds at 60 bytes each.
constexpr uint32_t MAX_PARTIAL_TREE_TX_COUNT = 3333;

class CPartialTxTree
{
public:
    // The empty tree; invalid.
    CPartialTxTree();

    // The tree of a block with ids vTxIds (in block order) proving the
    // transactions flagged in vMatch. No ids give the empty tree.
    // REQUIRES: vMatch.size() == vTxIds.size().
    CPartialTxTree(const std::vector<uint256>& vTxIds, const std::vector<bool>& vMatch);

    // The merkle root the tree proves, appending the matched ids to
    // vMatchedIds (cleared first) in block order; zero, and the tree marked
    // invalid, when the tree is malformed. The caller compares the root with
    // the header's merkle root.
    [[nodiscard]] uint256 ExtractMatchedIds(std::vector<uint256>& vMatchedIds);

    [[nodiscard]] uint32_t GetTxCount() const { return nTxCount; }

    // Number of nodes at height nHeight.
    [[nodiscard]] uint64_t LevelWidth(unsigned int nHeight) const;

    // Hash of node (nHeight, nPos) of the full tree over vTxIds.
    // REQUIRES: vTxIds.size() == nTxCount; nPos < LevelWidth(nHeight).
    [[nodiscard]] uint256 NodeHash(unsigned int nHeight, uint64_t nPos, const std::vector<uint256>& vTxIds) const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeMany(s, nTxCount, vNodeHashes, PackFlags());
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::vector<unsigned char> vFlagBytes;
        UnserializeMany(s, nTxCount, vNodeHashes, vFlagBytes);
        UnpackFlags(vFlagBytes);
        fInvalid = false;
    }

private:
    // Smallest height whose level has at most one node.
    [[nodiscard]] unsigned int RootHeight() const;
    // Whether a transaction below node (nHeight, nPos) is flagged.
    [[nodiscard]] bool AnyMatchBelow(unsigned int nHeight, uint64_t nPos, const std::vector<bool>& vMatch) const;
    void BuildNode(unsigned int nHeight, uint64_t nPos, const std::vector<uint256>& vTxIds,
                   const std::vector<bool>& vMatch);
    // Visits node (nHeight, nPos), consuming flags and hashes from the
    // counters; zero with fInvalid set when either runs out.
    uint256 ExtractNode(unsigned int nHeight, uint64_t nPos, size_t& nFlagsUsed, size_t& nHashesUsed,
                        std::vector<uint256>& vMatchedIds);
    [[nodiscard]] bool HasPlausibleCounts() const;
    [[nodiscard]] std::vector<unsigned char> PackFlags() const;
    void UnpackFlags(const std::vector<unsigned char>& vFlagBytes);

    uint32_t nTxCount;
    std::vector<bool> vNodeFlags;
    std::vector<uint256> vNodeHashes;
    bool fInvalid;
};

// A block's header with the partial tree of the transactions that matched a
// filter. Serialized as the header's stored form, then the tree; vMatched is
// not serialized.
class CFilteredBlock
{
public:
    CBlockHeader header;
    CPartialTxTree txTree;
    // (position in the block, id) of every matched transaction, in block order.
    std::vector<std::pair<uint32_t, uint256>> vMatched;

    CFilteredBlock() = default;

    // Offers every transaction of block, in order, to filter.MatchAndUpdate,
    // which may add to the filter.
    CFilteredBlock(const CBlock& block, CPeerBloomFilter& filter);

    SERIALIZE_FIELDS(header, txTree)
};

#endif
