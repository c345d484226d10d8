// Block headers and blocks.
//
// A block is a header followed by its transactions; the first transaction is
// the coinbase. The header carries a 64-bit time, its own height, a hash over
// the whole block and a 65-byte recoverable signature by the miner's key.
// It has two byte forms:
//
//   signing form (88 bytes):  nVersion | hashPrevBlock | hashMerkleRoot |
//                             nTime (int64) | nBits | nHeight | nNonce
//   full form (185 bytes):    signing form | hashWholeBlock | MinerSignature
//
// The stored form (block files, peer messages, mining work) is the signing
// form at height 0 (the genesis block) and the full form at every other
// height: the two trailing fields follow only when nHeight is above
// GetExtendedHeaderHeight(). A block is stored as its header's stored form
// followed by the transaction vector.
//
//   uint256 id = block.GetHash();               // the block id
//   block.hashMerkleRoot = block.ComputeMerkleTree();
//
// Headers and blocks are plain values, guarded by whatever guards their
// owner. The hashing members take no lock, except where noted.
#ifndef TOVALINE_BLOCK_H
#define TOVALINE_BLOCK_H

#include "key.h"
#include "serialize.h"
#include "transaction.h"
#include "uint256.h"

#include <array>
#include <cstdint>
#include <vector>

class CBlockIndex;
class CCoinsViewCache;
struct CDiskBlockPos;

constexpr unsigned int SIGNING_HEADER_SIZE = 88;
constexpr unsigned int FULL_HEADER_SIZE = 185;
constexpr unsigned int MINER_SIGNATURE_SIZE = 65;
// Size of the whole-block buffer, equal to the block size limit.
constexpr unsigned int WHOLE_BLOCK_BUFFER_SIZE = 200000;

// Masks the low six bits of the nonce off where one miner signature serves
// 64 consecutive nonces (the signing hash and the whole-block buffer).
constexpr uint32_t SIGNED_NONCE_MASK = 0xFFFFFFC0;

using CMinerSignature = std::array<unsigned char, MINER_SIGNATURE_SIZE>;
using CWholeBlockBuffer = CBufferStream<WHOLE_BLOCK_BUFFER_SIZE>;

// The height above which a header's stored form carries hashWholeBlock and
// MinerSignature: 0.
[[nodiscard]] uint32_t GetExtendedHeaderHeight();

class CBlockHeader
{
public:
    // In serial order.
    int32_t nVersion;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    int64_t nTime;
    uint32_t nBits;
    uint32_t nHeight;
    uint32_t nNonce;
    uint256 hashWholeBlock;
    CMinerSignature MinerSignature;

    CBlockHeader() { Reset(); }

    // The null header: nVersion 2, every other field zero.
    void Reset();

    // The 88-byte signing form with the full nonce.
    [[nodiscard]] CBufferStream<SIGNING_HEADER_SIZE> SerializeHeaderForHash1() const;
    // The 185-byte full form.
    [[nodiscard]] CBufferStream<FULL_HEADER_SIZE> SerializeFullHeader() const;

    // Reads the stored form (used for mining work submitted over RPC).
    // Throws the stream's failure when the data runs out.
    void ReadFromStream(CDataStream& s);

    // The block id: SHA-256d of the full form, or of the signing form at
    // height 0 (so the genesis id ignores the two trailing fields).
    [[nodiscard]] uint256 GetHash() const;

    // What the miner's key signs: SHA-256d of the signing form with the low
    // six bits of nNonce cleared.
    [[nodiscard]] uint256 GetHashForSignature() const;

    // The key that MinerSignature recovers over GetHashForSignature(); the
    // invalid key at height 0 or when nothing can be recovered.
    [[nodiscard]] CPubKey RecoverMinerKey() const;

    // The proof-of-work hash of the header's height band (pow.h). Takes
    // cs_main around its block-index lookups and caches.
    [[nodiscard]] uint256 GetPoWHash() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeMany(s, nVersion, hashPrevBlock, hashMerkleRoot, nTime, nBits, nHeight, nNonce);
        if (nHeight > GetExtendedHeaderHeight())
            SerializeMany(s, hashWholeBlock, MinerSignature);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        UnserializeMany(s, nVersion, hashPrevBlock, hashMerkleRoot, nTime, nBits, nHeight, nNonce);
        if (nHeight > GetExtendedHeaderHeight())
            UnserializeMany(s, hashWholeBlock, MinerSignature);
    }

private:
    template <typename Stream>
    void WriteSigningForm(Stream& s, uint32_t nNonceWritten) const;
};

// Appends to vTree, which holds the leaves, every level of their merkle tree
// and returns the root (zero without leaves). A level of odd length pairs its
// last node with itself.
uint256 BuildMerkleTree(std::vector<uint256>& vTree);

class CBlock : public CBlockHeader
{
public:
    std::vector<CTransaction> vtx;
    // Cache of the merkle tree over vtx (ComputeMerkleTree): the ids first,
    // then each level up to the root. Rebuilt freely, even from const blocks.
    mutable std::vector<uint256> vMerkleTree;

    // A null header with no transactions.
    CBlock() = default;

    // Back to the null block.
    void Reset();

    // Rebuilds vMerkleTree from vtx (BuildMerkleTree over the ids) and
    // returns its root.
    uint256 ComputeMerkleTree() const;

    // The id of transaction nIndex from the tree.
    // REQUIRES: ComputeMerkleTree() ran since vtx changed; nIndex < vtx.size().
    [[nodiscard]] const uint256& GetTxHash(unsigned int nIndex) const;

    // Fills an empty whole-block buffer: the header fields in mining order,
    // the transactions, pad bytes and the fill derived from hashPrevBlock.
    // At height 100000 and above it reads the block index under cs_main.
    // REQUIRES: buffer is empty; the block is within the block size limit.
    void SerializeWholeBlock(CWholeBlockBuffer& buffer) const;

    // hashWholeBlock equals the hash of a freshly filled buffer; logs
    // "CheckProofOfWork() : whole block hash mismatch" otherwise.
    [[nodiscard]] bool CheckWholeBlockHash() const;

    // Proof of work, miner signature and, near the tip, the whole-block hash
    // (pow.h). Logs the failure and returns false.
    [[nodiscard]] bool CheckProofOfWork() const;

    // Appends the block record at pos (blockstore.h).
    [[nodiscard]] bool WriteToDisk(CDiskBlockPos& pos);
    // Reads and checks the block stored for pindex (blockstore.h).
    [[nodiscard]] bool ReadFromDisk(const CBlockIndex* pindex);
    // Reads the block stored for pindex to serve it as it is: the id must be
    // the entry's and the transactions must give the merkle root, which
    // together pin every stored byte. The proof of work, signature and
    // whole-block hash checked when the block was accepted are not
    // recomputed; reads that feed validation use ReadFromDisk. A failed read
    // leaves the null block.
    [[nodiscard]] bool ReadStoredFromDisk(const CBlockIndex* pindex);

    // Applies the block to view, whose best block must be pindex's parent
    // (main.h). With fJustCheck it only tests the block and writes nothing.
    [[nodiscard]] bool ConnectBlock(CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                                    bool fJustCheck = false) const;
    // Reverts the block from view, whose best block must be pindex (main.h).
    // With pfClean, damaged coins are reported there and the result is true.
    [[nodiscard]] bool DisconnectBlock(CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                                       bool* pfClean = nullptr) const;

    // Writes the block's log form to the debug log.
    void PrintToLog() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        CBlockHeader::Serialize(s);
        ::Serialize(s, vtx);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        CBlockHeader::Unserialize(s);
        ::Unserialize(s, vtx);
    }
};

// Serialized size of a transaction vector: the count's compact size plus
// each transaction's size.
[[nodiscard]] uint32_t GetSerializeSize(const std::vector<CTransaction>& vtx);

// The whole-block hash of a filled buffer: one SHA-256 over the buffer fed
// twice, each time with the low six bits of byte 0 cleared.
[[nodiscard]] uint256 HashWholeBlockBuffer(const CWholeBlockBuffer& buffer);

#endif
