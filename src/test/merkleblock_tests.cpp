/*
 * Builds partial Merkle trees and filtered blocks from small numbered blocks, turns them into
 * bytes and checks what can be proved from those bytes. The usual path is ids and match flags into
 * a tree, Serialized to bytes, TreeFromBytes back to a tree, and Extract to a root with the
 * matched ids. ReferenceTree works out the expected bytes a second way, by hashing whole levels
 * and then walking them. A zero root with no ids stands for a refused tree. The filtered-block
 * tests put a bloom filter in front of this path, and the filter can itself change during a build.
 */
#include "merkleblock.h"

#include "block.h"
#include "bloom.h"
#include "clientversion.h"
#include "hash.h"
#include "random.h"
#include "serialize.h"
#include "strencodings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Only the presence of the variable counts, so setting it to an empty value also selects the
// smaller workloads.
bool Sanitized()
{
    return std::getenv("TOVALINE_SANITIZED") != nullptr;
}

// Distinct n give distinct ids, and distinct output keys as well, which lets a filter single out
// one transaction by its key.
CTransaction NumberedTx(uint32_t n)
{
    CTransaction tx;
    uint160 keyId;
    // The four bytes of n repeat, lowest first, through the key id: n = 258 gives 2, 1, 0, 0, 2, 1
    // and so on.
    for (unsigned int i = 0; i < keyId.size(); ++i)
        keyId.begin()[i] = static_cast<unsigned char>(n >> (8 * (i % 4)));
    CScript out;
    out.PayTo(CKeyID(keyId));
    tx.vout.emplace_back(COIN, out);
    tx.nLockTime = n;
    return tx;
}

CBlock BlockOf(uint32_t nTx)
{
    CBlock block;
    block.nHeight = 5;
    for (uint32_t i = 0; i < nTx; ++i)
        block.vtx.push_back(NumberedTx(i));
    // The root covers the transactions present now; a test that edits vtx afterwards has to
    // compute it again.
    block.hashMerkleRoot = block.ComputeMerkleTree();
    return block;
}

std::vector<uint256> IdsOf(const CBlock& block)
{
    std::vector<uint256> ids;
    for (const CTransaction& tx : block.vtx)
        ids.push_back(tx.GetHash());
    return ids;
}

template <typename T>
Bytes Serialized(const T& value)
{
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ss << value;
    return Bytes(ss.begin(), ss.end());
}

// A read that runs out of bytes throws out of this function. Bytes left over after the tree go
// unnoticed here.
CPartialTxTree TreeFromBytes(const Bytes& bytes)
{
    CDataStream ss(bytes, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    CPartialTxTree tree;
    ss >> tree;
    return tree;
}

// The serialized form written field by field.
Bytes TreeBytes(uint32_t nTxCount, const std::vector<uint256>& hashes, const Bytes& flagBytes)
{
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    // The order is the wire order, and the values are written unchecked, so the malformed cases
    // can combine counts, hashes and flags that do not fit together.
    ss << nTxCount << hashes << flagBytes;
    return Bytes(ss.begin(), ss.end());
}

uint256 HashPair(const uint256& a, const uint256& b)
{
    // The order of the arguments matters: swapping left and right gives a different parent.
    return Sha256d(a.begin(), a.end(), b.begin(), b.end());
}

// Reference: the whole tree as a table of levels (as the block builds it),
// then the depth-first walk over the table.
struct ReferenceTree {
    // One flag for each node visited, parent before children and left before right.
    std::vector<bool> flags;
    // Hashes only of the nodes where the walk stops, in the order it reaches them.
    std::vector<uint256> hashes;

    // Needs at least one id and one mark per id; with no ids the walk would index an empty level.
    ReferenceTree(const std::vector<uint256>& ids, const std::vector<bool>& vMatch)
    {
        std::vector<std::vector<uint256>> levels = {ids};
        std::vector<std::vector<bool>> marks = {vMatch};
        while (levels.back().size() > 1) {
            // These references point into the outer vectors, which may reallocate when they grow.
            // The new level is therefore completed in locals before it is appended.
            const std::vector<uint256>& below = levels.back();
            const std::vector<bool>& belowMarks = marks.back();
            std::vector<uint256> level;
            std::vector<bool> levelMarks;
            for (size_t i = 0; i < below.size(); i += 2) {
                // The last node of an odd level is paired with itself: with three nodes, i = 2
                // gives j = min(3, 2) = 2.
                const size_t j = std::min(i + 1, below.size() - 1);
                level.push_back(HashPair(below[i], below[j]));
                // A mark rises to the root, so an unmarked node has no match anywhere below it and
                // its subtree can be cut off.
                levelMarks.push_back(belowMarks[i] || belowMarks[j]);
            }
            levels.push_back(level);
            marks.push_back(levelMarks);
        }
        Walk(levels, marks, levels.size() - 1, 0);
    }

    void Walk(const std::vector<std::vector<uint256>>& levels, const std::vector<std::vector<bool>>& marks,
              size_t h, size_t p)
    {
        flags.push_back(marks[h][p]);
        // A leaf gives its hash whether matched or not; above the leaves, only an unmarked node
        // does, standing for its whole subtree.
        if (h == 0 || !marks[h][p]) {
            hashes.push_back(levels[h][p]);
            return;
        }
        Walk(levels, marks, h - 1, 2 * p);
        // A self-paired node has no right child to visit. With three leaves, node 1 of level 1
        // would need leaf 3, so only leaf 2 is walked.
        if (2 * p + 1 < levels[h - 1].size())
            Walk(levels, marks, h - 1, 2 * p + 1);
    }

    ::Bytes Bytes(uint32_t nTxCount) const
    {
        ::Bytes flagBytes((flags.size() + 7) / 8, 0);
        // Flags fill a byte from its lowest bit: flag 9 becomes bit 1 of byte 1. Unused high bits
        // stay zero, which the byte comparisons rely on.
        for (size_t i = 0; i < flags.size(); ++i)
            flagBytes[i / 8] |= static_cast<unsigned char>(flags[i] << (i % 8));
        return TreeBytes(nTxCount, hashes, flagBytes);
    }
};

struct Extracted {
    uint256 root;
    std::vector<uint256> matched;
};

// Takes the tree by value, so extraction works on a copy and the caller's tree is left as it was.
Extracted Extract(CPartialTxTree tree)
{
    Extracted result;
    result.root = tree.ExtractMatchedIds(result.matched);
    return result;
}

// A block of three transactions where only the third matches.
struct ThreeTxFixture {
    // The members initialize in this order, and each later one reads an earlier one, so they
    // cannot be rearranged.
    CBlock block = BlockOf(3);
    std::vector<uint256> ids = IdsOf(block);
    uint256 left = HashPair(ids[0], ids[1]);
};

} // namespace

TEST(PartialTxTree, SingleTransactionShapes)
{
    const CBlock block = BlockOf(1);
    const uint256 id = IdsOf(block)[0];
    for (bool fMatch : {true, false}) {
        const CPartialTxTree tree({id}, {fMatch});
        // With one transaction the root is the leaf. Its id is sent even when unmatched, and only
        // the flag differs.
        EXPECT_EQ(Serialized(tree), TreeBytes(1, {id}, {static_cast<unsigned char>(fMatch ? 1 : 0)}));
        const Extracted result = Extract(TreeFromBytes(Serialized(tree)));
        EXPECT_EQ(result.root, block.hashMerkleRoot);
        EXPECT_EQ(result.matched, fMatch ? std::vector<uint256>{id} : std::vector<uint256>{});
    }
}

TEST(PartialTxTree, ThirdOfThreeMatched)
{
    const ThreeTxFixture f;
    const CPartialTxTree tree(f.ids, {false, false, true});
    // Flags 1 (root), 0 (left pair), 1 (right node), 1 (leaf 2): 0b1101.
    EXPECT_EQ(Serialized(tree), TreeBytes(3, {f.left, f.ids[2]}, {0x0D}));
    const Extracted result = Extract(TreeFromBytes(Serialized(tree)));
    // Leaf 2 has no sibling, so it is hashed with itself before joining the left pair.
    EXPECT_EQ(result.root, HashPair(f.left, HashPair(f.ids[2], f.ids[2])));
    EXPECT_EQ(result.root, f.block.hashMerkleRoot);
    EXPECT_EQ(result.matched, std::vector<uint256>{f.ids[2]});
}

TEST(PartialTxTree, MalformedTreesRefused)
{
    const ThreeTxFixture f;
    const std::vector<uint256> hashes = {f.left, f.ids[2]};
    struct Case {
        const char* name;
        Bytes bytes;
        bool fValid;
    };
    // The good tree uses four flags and two hashes. 0xFD keeps the low four bits of 0x0D, so it
    // still passes. In the last case the walk goes down to leaf 0 with five flags, then spends
    // three on leaf 1, the next pair and leaf 2; leaf 3 would need a ninth, but one byte holds
    // eight.
    const std::vector<Case> cases = {
        {"well formed", TreeBytes(3, hashes, {0x0D}), true},
        {"spare bits of the last byte set", TreeBytes(3, hashes, {0xFD}), true},
        {"no transactions", TreeBytes(0, {}, {0x00}), false},
        {"more transactions than a block holds", TreeBytes(3334, hashes, {0x0D}), false},
        {"largest count", TreeBytes(0xFFFFFFFF, hashes, {0x0D}), false},
        {"more hashes than transactions", TreeBytes(1, hashes, {0x01}), false},
        {"fewer flag bits than hashes", TreeBytes(3, hashes, {}), false},
        {"one flag byte too many", TreeBytes(3, hashes, {0x0D, 0x00}), false},
        {"hash missing", TreeBytes(3, {f.left}, {0x0D}), false},
        {"hash left over", TreeBytes(3, {f.left, f.ids[2], f.ids[0]}, {0x0D}), false},
        {"flags run out", TreeBytes(16, std::vector<uint256>(8, f.left), {0xFF}), false},
    };
    for (const Case& c : cases) {
        // All these byte strings read without an exception; the refusal comes from the extraction.
        const Extracted result = Extract(TreeFromBytes(c.bytes));
        if (c.fValid) {
            EXPECT_EQ(result.root, f.block.hashMerkleRoot) << c.name;
            EXPECT_EQ(result.matched, std::vector<uint256>{f.ids[2]}) << c.name;
        } else {
            EXPECT_EQ(result.root, uint256()) << c.name;
            // With a hash left over, the walk has already met the matched leaf before the surplus
            // can show, so a refusal must not hand out ids found on the way.
            EXPECT_TRUE(result.matched.empty()) << c.name;
        }
    }
    std::vector<uint256> matched;
    EXPECT_EQ(CPartialTxTree().ExtractMatchedIds(matched), uint256());
    EXPECT_EQ(CPartialTxTree({}, {}).ExtractMatchedIds(matched), uint256());
}

// Differential: every tree built from a random match set has the form of
// the reference walk, proves the root that the block computes and exactly
// the matched ids; any single flipped flag bit or hash bit changes what it
// proves.
TEST(PartialTxTree, RandomTreesMatchReference)
{
    // The largest size has to come last, because the pool is built from sizes.back() and the
    // smaller blocks are cut from it. Many sizes sit beside powers of two, where the number of
    // levels changes.
    const std::vector<uint32_t> sizes = Sanitized() ? std::vector<uint32_t>{1, 2, 3, 7, 16, 17, 100}
                                                    : std::vector<uint32_t>{1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17,
                                                                            31, 32, 33, 100, 257, 1000};
    const CBlock pool = BlockOf(sizes.back());
    const std::vector<uint256> poolIds = IdsOf(pool);
    for (uint32_t nTx : sizes) {
        CBlock block = pool;
        block.vtx.resize(nTx);
        // The copied block still carries the root of the whole pool, so the root of the shortened
        // list is computed afresh.
        const uint256 root = block.ComputeMerkleTree();
        const std::vector<uint256> ids(poolIds.begin(), poolIds.begin() + nTx);
        for (uint64_t nPerThousand : {0, 1, 100, 500, 1000}) {
            std::vector<bool> vMatch;
            std::vector<uint256> expected;
            for (uint32_t i = 0; i < nTx; ++i) {
                // 0 matches nothing and 1000 matches everything, which covers both extremes
                // without special cases.
                vMatch.push_back(RandomBelow(1000) < nPerThousand);
                if (vMatch.back())
                    expected.push_back(ids[i]);
            }
            const ReferenceTree reference(ids, vMatch);
            const Bytes bytes = Serialized(CPartialTxTree(ids, vMatch));
            ASSERT_EQ(bytes, reference.Bytes(nTx)) << nTx << " transactions, " << nPerThousand << "/1000 matched";
            const Extracted result = Extract(TreeFromBytes(bytes));
            ASSERT_EQ(result.root, root);
            ASSERT_EQ(result.matched, expected);

            ReferenceTree forgery = reference;
            // Numbers the flags first, then 256 bits per hash. With 4 flags and 2 hashes, bit 300
            // falls in hash (300 - 4) / 256 = 1, at byte 44 / 8 = 5, bit 4. Any 256 consecutive
            // numbers cover all remainders, so no hash bit is left out.
            const uint64_t nBit = RandomBelow(forgery.flags.size() + 256 * forgery.hashes.size());
            if (nBit < forgery.flags.size())
                forgery.flags[nBit] = !forgery.flags[nBit];
            else
                forgery.hashes[(nBit - forgery.flags.size()) / 256].begin()[(nBit % 256) / 8] ^= 1 << (nBit % 8);
            const Extracted forged = Extract(TreeFromBytes(forgery.Bytes(nTx)));
            // Either difference is enough: clearing a matched leaf's flag keeps the same hash and
            // root but drops the id.
            EXPECT_TRUE(forged.root != root || forged.matched != expected) << "bit " << nBit;
        }
    }
}

// Trees arrive from peers: any bytes either fail to read or extract to a
// root or zero, without crashing or allocating beyond what arrived.
TEST(PartialTxTree, HostileTrees)
{
    // The input is too short for a complete tree, so reading itself must throw, before any
    // extraction.
    EXPECT_THROW(TreeFromBytes(HexToBytes("01000000fe00000002")), std::ios_base::failure);
    const int nRounds = Sanitized() ? 300 : 3000;
    for (int i = 0; i < nRounds; ++i) {
        std::vector<uint256> hashes(RandomBelow(12));
        for (uint256& hash : hashes)
            hash = RandomHash256();
        Bytes flags(RandomBelow(6));
        RandomBytes(flags.data(), flags.size());
        // Mostly small counts, which can agree with up to 11 hashes and 5 flag bytes and so get
        // further into the walk; about a quarter range over all 32 bits.
        const uint32_t nTxCount = static_cast<uint32_t>(RandomBelow(4) == 0 ? RandomBelow(1ULL << 32) : RandomBelow(20));
        const Extracted result = Extract(TreeFromBytes(TreeBytes(nTxCount, hashes, flags)));
        // A matched leaf uses up one of the supplied hashes, so the matches cannot outnumber them.
        EXPECT_LE(result.matched.size(), hashes.size());
        if (result.root == uint256()) {
            EXPECT_TRUE(result.matched.empty());
        }
    }
}

TEST(FilteredBlock, ProvesTheMatchedTransactions)
{
    const CBlock block = BlockOf(10);
    const std::vector<uint256> ids = IdsOf(block);
    CPeerBloomFilter filter(1000, 10, 3, UPDATE_NOTHING);
    filter.Add(ids[2]);
    filter.Add(ids[7]);

    const CFilteredBlock filtered(block, filter);
    ASSERT_EQ(filtered.vMatched.size(), 2u);
    EXPECT_EQ(filtered.vMatched[0], std::make_pair(uint32_t{2}, ids[2]));
    EXPECT_EQ(filtered.vMatched[1], std::make_pair(uint32_t{7}, ids[7]));

    // The cast limits the output to the header fields. The wire form is header then tree; vMatched
    // is not sent, and the receiver regains the ids by extraction.
    Bytes expected = Serialized(static_cast<const CBlockHeader&>(block));
    const Bytes tree = Serialized(filtered.txTree);
    expected.insert(expected.end(), tree.begin(), tree.end());
    const Bytes bytes = Serialized(filtered);
    EXPECT_EQ(bytes, expected);

    CDataStream ss(bytes, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    CFilteredBlock received;
    ss >> received;
    EXPECT_EQ(received.header.GetHash(), block.GetHash());
    const Extracted result = Extract(received.txTree);
    // The extracted root proves something only when compared with the root in the header.
    EXPECT_EQ(result.root, received.header.hashMerkleRoot);
    EXPECT_EQ(result.matched, (std::vector<uint256>{ids[2], ids[7]}));
}

// Transaction 0 spends an output of transaction 1, which pays the filtered
// key: only a filter that adds matched outpoints catches 0, on the next build.
TEST(FilteredBlock, UpdatingFilterMatchesMoreTheSecondTime)
{
    CBlock block = BlockOf(2);
    block.vtx[0].vin.emplace_back(COutPoint(block.vtx[1].GetHash(), 0));
    // The new input changed the id of transaction 0, so the old root no longer fits.
    block.hashMerkleRoot = block.ComputeMerkleTree();
    TxDestination dest;
    ASSERT_TRUE(GetScriptDestination(block.vtx[1].vout[0].scriptPubKey, dest));
    const CKeyID keyId = std::get<CKeyID>(dest);

    for (unsigned char nUpdateFlags : {UPDATE_NOTHING, UPDATE_EVERY_MATCH}) {
        CPeerBloomFilter filter(1000, 10, 9, nUpdateFlags);
        filter.Add(std::span<const unsigned char>(keyId.begin(), keyId.size()));
        // Transaction 0 is tested before transaction 1 has matched, so the first build finds one
        // match under both settings.
        EXPECT_EQ(CFilteredBlock(block, filter).vMatched.size(), 1u);
        // The same filter object is used again: with updating on, it now holds the outpoint that
        // transaction 0 spends.
        EXPECT_EQ(CFilteredBlock(block, filter).vMatched.size(), nUpdateFlags == UPDATE_EVERY_MATCH ? 2u : 1u);
    }
}
