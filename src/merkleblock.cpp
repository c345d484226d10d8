/*
 * Builds a partial merkle tree over a block's transaction ids and checks such a tree on the
 * receiving side. BuildNode and ExtractNode make the same depth-first walk from RootHeight, one
 * appending flags and hashes and the other consuming them, so a change to the order or the
 * stopping rule of one must be made in the other. LevelWidth gives both of them the tree's shape
 * from nTxCount alone. CFilteredBlock feeds the building side with a bloom filter's matches.
 */
#include "merkleblock.h"

#include "hash.h"

#include <algorithm>

namespace {

uint256 HashPair(const uint256& left, const uint256& right)
{
    return Sha256d(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

CPartialTxTree::CPartialTxTree() : nTxCount(0), fInvalid(true) {}

CPartialTxTree::CPartialTxTree(const std::vector<uint256>& vTxIds, const std::vector<bool>& vMatch)
    : nTxCount(static_cast<uint32_t>(vTxIds.size())), fInvalid(false)
{
    if (nTxCount > 0)
        BuildNode(RootHeight(), 0, vTxIds, vMatch);
}

uint64_t CPartialTxTree::LevelWidth(unsigned int nHeight) const
{
    // Rounds up in 64 bits, so a count near 2^32 read from a stream does not wrap. With 5
    // transactions the widths are 5, 3, 2 and 1 for heights 0 to 3, which makes RootHeight 3.
    return (uint64_t{nTxCount} + (uint64_t{1} << nHeight) - 1) >> nHeight;
}

unsigned int CPartialTxTree::RootHeight() const
{
    unsigned int nHeight = 0;
    while (LevelWidth(nHeight) > 1)
        ++nHeight;
    return nHeight;
}

uint256 CPartialTxTree::NodeHash(unsigned int nHeight, uint64_t nPos, const std::vector<uint256>& vTxIds) const
{
    if (nHeight == 0)
        return vTxIds[nPos];
    const uint256 left = NodeHash(nHeight - 1, 2 * nPos, vTxIds);
    if (2 * nPos + 1 < LevelWidth(nHeight - 1))
        return HashPair(left, NodeHash(nHeight - 1, 2 * nPos + 1, vTxIds));
    return HashPair(left, left);
}

bool CPartialTxTree::AnyMatchBelow(unsigned int nHeight, uint64_t nPos, const std::vector<bool>& vMatch) const
{
    // The last node of a level may reach past the last leaf: with 5 transactions, node (1, 2)
    // spans positions 4 and 5 and is cut to 4.
    const uint64_t nEnd = std::min<uint64_t>((nPos + 1) << nHeight, nTxCount);
    for (uint64_t i = nPos << nHeight; i < nEnd; ++i)
        if (vMatch[i])
            return true;
    return false;
}

void CPartialTxTree::BuildNode(unsigned int nHeight, uint64_t nPos, const std::vector<uint256>& vTxIds,
                               const std::vector<bool>& vMatch)
{
    // Three ids with the last one matched give the flags 1, 0, 1, 1 and two hashes: node (1, 0),
    // where the walk stops, and leaf 2.
    const bool fParentOfMatch = AnyMatchBelow(nHeight, nPos, vMatch);
    vNodeFlags.push_back(fParentOfMatch);
    if (nHeight == 0 || !fParentOfMatch) {
        vNodeHashes.push_back(NodeHash(nHeight, nPos, vTxIds));
        return;
    }
    BuildNode(nHeight - 1, 2 * nPos, vTxIds, vMatch);
    if (2 * nPos + 1 < LevelWidth(nHeight - 1))
        BuildNode(nHeight - 1, 2 * nPos + 1, vTxIds, vMatch);
}

uint256 CPartialTxTree::ExtractNode(unsigned int nHeight, uint64_t nPos, size_t& nFlagsUsed, size_t& nHashesUsed,
                                    std::vector<uint256>& vMatchedIds)
{
    if (fInvalid || nFlagsUsed >= vNodeFlags.size()) {
        fInvalid = true;
        return uint256();
    }
    const bool fParentOfMatch = vNodeFlags[nFlagsUsed++];
    if (nHeight == 0 || !fParentOfMatch) {
        if (nHashesUsed >= vNodeHashes.size()) {
            fInvalid = true;
            return uint256();
        }
        const uint256& hash = vNodeHashes[nHashesUsed++];
        if (nHeight == 0 && fParentOfMatch)
            vMatchedIds.push_back(hash);
        return hash;
    }
    // The left subtree has to be extracted in its own statement before the right one, because both
    // advance the same counters.
    const uint256 left = ExtractNode(nHeight - 1, 2 * nPos, nFlagsUsed, nHashesUsed, vMatchedIds);
    if (2 * nPos + 1 < LevelWidth(nHeight - 1))
        return HashPair(left, ExtractNode(nHeight - 1, 2 * nPos + 1, nFlagsUsed, nHashesUsed, vMatchedIds));
    return HashPair(left, left);
}

bool CPartialTxTree::HasPlausibleCounts() const
{
    // A visited node consumes one flag and at most one hash, so a tree with fewer flags than
    // hashes cannot be right.
    return nTxCount > 0 && nTxCount <= MAX_PARTIAL_TREE_TX_COUNT && vNodeHashes.size() <= nTxCount &&
           vNodeFlags.size() >= vNodeHashes.size();
}

uint256 CPartialTxTree::ExtractMatchedIds(std::vector<uint256>& vMatchedIds)
{
    vMatchedIds.clear();
    fInvalid = !HasPlausibleCounts();
    if (fInvalid)
        return uint256();

    size_t nFlagsUsed = 0;
    size_t nHashesUsed = 0;
    const uint256 root = ExtractNode(RootHeight(), 0, nFlagsUsed, nHashesUsed, vMatchedIds);
    // Unpacked flags come in multiples of 8, so whole bytes are compared: 4 used flags out of 8
    // pass, 4 out of 16 do not.
    const bool fAllFlagBytesUsed = (nFlagsUsed + 7) / 8 == (vNodeFlags.size() + 7) / 8;
    if (fInvalid || !fAllFlagBytesUsed || nHashesUsed != vNodeHashes.size()) {
        fInvalid = true;
        vMatchedIds.clear();
        return uint256();
    }
    return root;
}

std::vector<unsigned char> CPartialTxTree::PackFlags() const
{
    std::vector<unsigned char> vFlagBytes((vNodeFlags.size() + 7) / 8, 0);
    for (size_t i = 0; i < vNodeFlags.size(); ++i)
        if (vNodeFlags[i])
            vFlagBytes[i / 8] |= static_cast<unsigned char>(1 << (i % 8));
    return vFlagBytes;
}

void CPartialTxTree::UnpackFlags(const std::vector<unsigned char>& vFlagBytes)
{
    vNodeFlags.assign(vFlagBytes.size() * 8, false);
    for (size_t i = 0; i < vNodeFlags.size(); ++i)
        vNodeFlags[i] = (vFlagBytes[i / 8] >> (i % 8)) & 1;
}

CFilteredBlock::CFilteredBlock(const CBlock& block, CPeerBloomFilter& filter)
    : header(static_cast<const CBlockHeader&>(block))
{
    std::vector<uint256> vTxIds;
    std::vector<bool> vMatch;
    vTxIds.reserve(block.vtx.size());
    vMatch.reserve(block.vtx.size());
    for (uint32_t i = 0; i < block.vtx.size(); ++i) {
        const uint256 txid = block.vtx[i].GetHash();
        // A match may extend the filter, so a later transaction can match because of an earlier
        // one.
        const bool fMatch = filter.MatchAndUpdate(block.vtx[i], txid);
        if (fMatch)
            vMatched.emplace_back(i, txid);
        vTxIds.push_back(txid);
        vMatch.push_back(fMatch);
    }
    txTree = CPartialTxTree(vTxIds, vMatch);
}
