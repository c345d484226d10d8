/*
 * Lays headers and blocks out as fixed byte sequences and hashes them into the block id, the hash
 * the miner's key signs, the merkle root and the whole-block hash. One private writer produces the
 * 88 signing bytes for both the id and the signature, so the two differ only in the nonce passed
 * in and the trailing fields. The merkle tree is cached in the block: ComputeMerkleTree() must run
 * before GetTxHash(). CheckWholeBlockHash() refills a buffer from the block and compares its
 * digest with the header.
 */
#include "block.h"

#include "hash.h"
#include "pow.h"
#include "strencodings.h"
#include "util.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

uint32_t GetExtendedHeaderHeight()
{
    return 0;
}

void CBlockHeader::Reset()
{
    nVersion = 2;
    hashPrevBlock = uint256();
    hashMerkleRoot = uint256();
    nTime = 0;
    nBits = 0;
    nHeight = 0;
    nNonce = 0;
    hashWholeBlock = uint256();
    MinerSignature.fill(0);
}

// Takes the nonce as an argument so that callers can write a masked one without changing the
// header. The fields add up to 4 + 32 + 32 + 8 + 4 + 4 + 4 = 88 bytes.
template <typename Stream>
void CBlockHeader::WriteSigningForm(Stream& s, uint32_t nNonceWritten) const
{
    SerializeMany(s, nVersion, hashPrevBlock, hashMerkleRoot, nTime, nBits, nHeight, nNonceWritten);
}

CBufferStream<SIGNING_HEADER_SIZE> CBlockHeader::SerializeHeaderForHash1() const
{
    CBufferStream<SIGNING_HEADER_SIZE> Header;
    WriteSigningForm(Header, nNonce);
    ALWAYS_ASSERT(Header.end() - Header.begin() == 88);
    return Header;
}

CBufferStream<FULL_HEADER_SIZE> CBlockHeader::SerializeFullHeader() const
{
    CBufferStream<FULL_HEADER_SIZE> Header;
    WriteSigningForm(Header, nNonce);
    SerializeMany(Header, hashWholeBlock, MinerSignature);
    ALWAYS_ASSERT(Header.size() == FULL_HEADER_SIZE);
    return Header;
}

void CBlockHeader::ReadFromStream(CDataStream& s)
{
    Unserialize(s);
}

uint256 CBlockHeader::GetHash() const
{
    if (nHeight == 0) {
        CBufferStream<SIGNING_HEADER_SIZE> Header = SerializeHeaderForHash1();
        return Sha256d(Header.begin(), Header.end());
    }
    CBufferStream<FULL_HEADER_SIZE> Header = SerializeFullHeader();
    return Sha256d(Header.begin(), Header.end());
}

uint256 CBlockHeader::GetHashForSignature() const
{
    CBufferStream<SIGNING_HEADER_SIZE> Header;
    // Nonces 64 to 127 all become 64 here, so one signature stays valid while a miner tries them.
    WriteSigningForm(Header, nNonce & SIGNED_NONCE_MASK);
    ALWAYS_ASSERT(Header.end() - Header.begin() == 88);
    return Sha256d(Header.begin(), Header.end());
}

CPubKey CBlockHeader::RecoverMinerKey() const
{
    CPubKey key;
    if (nHeight == 0)
        return key;
    std::vector<unsigned char> vchSig(MinerSignature.begin(), MinerSignature.end());
    // A failed recovery returns a fresh key, not whatever the attempt left in the local one.
    if (!key.RecoverFromCompact(GetHashForSignature(), vchSig))
        return CPubKey();
    return key;
}

// The cached tree goes together with the transactions, so GetTxHash() asserts on a reset block
// instead of returning old ids.
void CBlock::Reset()
{
    CBlockHeader::Reset();
    vtx.clear();
    vMerkleTree.clear();
}

uint256 BuildMerkleTree(std::vector<uint256>& vTree)
{
    // Start of the current level within vTree. With three leaves, nodes 0 to 2 give parents 3 and
    // 4 (node 2 paired with itself), then j = 3 and those two give the root at 5.
    size_t j = 0;
    for (size_t n = vTree.size(); n > 1; n = (n + 1) / 2) {
        for (size_t i = 0; i < n; i += 2) {
            const uint256& left = vTree[j + i];
            const uint256& right = vTree[j + std::min(i + 1, n - 1)];
            // Hashed into a local first: push_back may reallocate vTree, after which left and
            // right would dangle.
            uint256 parent = Sha256d(left.begin(), left.end(), right.begin(), right.end());
            vTree.push_back(parent);
        }
        j += n;
    }
    return vTree.empty() ? uint256() : vTree.back();
}

uint256 CBlock::ComputeMerkleTree() const
{
    vMerkleTree.clear();
    vMerkleTree.reserve(vtx.size() * 2 + 16);
    for (const CTransaction& tx : vtx)
        vMerkleTree.push_back(tx.GetHash());
    return BuildMerkleTree(vMerkleTree);
}

const uint256& CBlock::GetTxHash(unsigned int nIndex) const
{
    ALWAYS_ASSERT(vMerkleTree.size() > 0);
    ALWAYS_ASSERT(nIndex < vtx.size());
    // The ids form the first level, so a transaction's index is also its place in the tree. The
    // reference lasts until the tree is rebuilt or cleared.
    return vMerkleTree[nIndex];
}

uint32_t GetSerializeSize(const std::vector<CTransaction>& vtx)
{
    uint32_t nSize = CompactSizeWidth(vtx.size());
    for (const CTransaction& tx : vtx)
        nSize += tx.GetSerializeSize();
    return nSize;
}

namespace {

constexpr uint32_t WHOLE_BLOCK_WORDS = WHOLE_BLOCK_BUFFER_SIZE / 4;
// The last 32 bytes of the buffer hold the parent id for any block within the
// size limit.
constexpr uint32_t PARENT_ID_OFFSET = WHOLE_BLOCK_BUFFER_SIZE - 32;
// Bytes before the transactions in the whole-block buffer.
constexpr uint32_t WHOLE_BLOCK_FIELDS_SIZE = 153;
constexpr uint32_t FIRST_ANCESTOR_PAD_HEIGHT = 100000;

// Copying through memcpy avoids alignment and aliasing trouble; the word has the machine's byte
// order.
uint32_t ReadWord(const unsigned char* p, uint32_t nIndex)
{
    uint32_t word;
    std::memcpy(&word, p + 4 * nIndex, 4);
    return word;
}

void WriteWord(unsigned char* p, uint32_t nIndex, uint32_t word)
{
    std::memcpy(p + 4 * nIndex, &word, 4);
}

// Below height 100000 the pad byte is 7; from there on byte b2 of the
// ancestor bytes, so the buffer depends on the chain the block extends.
unsigned char WholeBlockPadByte(const CBlock& block)
{
    if (block.nHeight < FIRST_ANCESTOR_PAD_HEIGHT)
        return 7;
    return static_cast<unsigned char>(GetPowAncestorBytes(block.hashPrevBlock) >> 16);
}

} // namespace

void CBlock::SerializeWholeBlock(CWholeBlockBuffer& buffer) const
{
    // hashWholeBlock is left out because it is the result of hashing this buffer. The nonce comes
    // first, which puts its low bits in byte 0, where HashWholeBlockBuffer() masks them.
    SerializeMany(buffer, nNonce & SIGNED_NONCE_MASK, nTime, MinerSignature, nVersion, hashPrevBlock, hashMerkleRoot,
                  nBits, nHeight);
    ::Serialize(buffer, vtx);

    const unsigned char nPad = WholeBlockPadByte(*this);
    while (buffer.size() % 4 != 0)
        buffer.write(reinterpret_cast<const char*>(&nPad), 1);
    const uint32_t nFillStart = buffer.size();

    // If the transactions reach into the last 32 bytes, only as much of the parent id as still
    // fits is copied and the multiplying loop below does not run.
    const uint32_t nTailStart = std::max(nFillStart, PARENT_ID_OFFSET);
    unsigned char* p = buffer.begin();
    std::memcpy(p + nTailStart, hashPrevBlock.begin(), WHOLE_BLOCK_BUFFER_SIZE - nTailStart);
    // Odd factors keep every product odd, so the fill can never collapse to zero.
    for (uint32_t i = nTailStart / 4; i < WHOLE_BLOCK_WORDS; ++i)
        WriteWord(p, i, ReadWord(p, i) | 1);
    // Runs downwards because each word is the product, modulo 2^32, of words 3 and 7 places
    // further on. The first one, word 49991, reads 49994 and 49998, both in the parent id.
    for (uint32_t i = nTailStart / 4; i-- > nFillStart / 4;)
        WriteWord(p, i, ReadWord(p, i + 3) * ReadWord(p, i + 7));
    // The fill went through a raw pointer, so the write position must be moved to the end for the
    // size assertion in HashWholeBlockBuffer() to hold.
    buffer.SetWritePos(WHOLE_BLOCK_BUFFER_SIZE);
}

uint256 HashWholeBlockBuffer(const CWholeBlockBuffer& buffer)
{
    ALWAYS_ASSERT(buffer.size() == WHOLE_BLOCK_BUFFER_SIZE);
    const unsigned char nFirst = buffer.begin()[0] & 0xC0;
    hash_detail::PooledContext ctx = hash_detail::AcquireSha256Context();
    // Both passes feed the same context, giving one digest over 400000 bytes rather than a hash of
    // a hash.
    for (int nPass = 0; nPass < 2; ++nPass) {
        if (EVP_DigestUpdate(ctx.get(), &nFirst, 1) != 1 ||
            EVP_DigestUpdate(ctx.get(), buffer.begin() + 1, WHOLE_BLOCK_BUFFER_SIZE - 1) != 1)
            throw std::runtime_error("HashWholeBlockBuffer() : SHA-256 failed");
    }
    uint256 digest;
    if (EVP_DigestFinal_ex(ctx.get(), digest.begin(), nullptr) != 1)
        throw std::runtime_error("HashWholeBlockBuffer() : SHA-256 failed");
    return digest;
}

bool CBlock::CheckWholeBlockHash() const
{
    // Must come before filling, since the buffer has a fixed size; a block that fills it exactly
    // still passes.
    if (WHOLE_BLOCK_FIELDS_SIZE + GetSerializeSize(vtx) > WHOLE_BLOCK_BUFFER_SIZE)
        return LogFailure("CheckProofOfWork() : block too large for the whole block hash");
    auto buffer = std::make_unique<CWholeBlockBuffer>();
    SerializeWholeBlock(*buffer);
    if (HashWholeBlockBuffer(*buffer) != hashWholeBlock)
        return LogFailure("CheckProofOfWork() : whole block hash mismatch");
    return true;
}

void CBlock::PrintToLog() const
{
    const CBufferStream<SIGNING_HEADER_SIZE> Header = SerializeHeaderForHash1();
    // The "input" field shows the first 80 signing bytes, which end after nBits; height and nonce
    // are printed separately.
    WriteLog("CBlock(hash=%s, input=%s, PoW=%s, ver=%d, hashPrevBlock=%s, hashMerkleRoot=%s, hashWholeBlock=%s, "
             "nTime=%lld, nBits=%08x, nNonce=%u, nHeight=%u, MinerSignature=%s, vtx=%zu)\n",
             GetHash().ToHex().c_str(), BytesToHex(Header.begin(), Header.begin() + 80).c_str(),
             GetPoWHash().ToHex().c_str(), nVersion, hashPrevBlock.ToHex().c_str(), hashMerkleRoot.ToHex().c_str(),
             hashWholeBlock.ToHex().c_str(), static_cast<long long>(nTime), nBits, nNonce, nHeight,
             BytesToHex(MinerSignature).c_str(), vtx.size());
    for (const CTransaction& tx : vtx)
        WriteLog("  %s", tx.ToString().c_str());
    WriteLog("  vMerkleTree: ");
    for (const uint256& node : vMerkleTree)
        WriteLog("%s ", node.ToHex().c_str());
    WriteLog("\n");
}
