#include "block.h"

#include "hash.h"
#include "strencodings.h"
#include "util.h"

#include <algorithm>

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
    if (!key.RecoverFromCompact(GetHashForSignature(), vchSig))
        return CPubKey();
    return key;
}

void CBlock::Reset()
{
    CBlockHeader::Reset();
    vtx.clear();
    vMerkleTree.clear();
}

uint256 CBlock::ComputeMerkleTree() const
{
    vMerkleTree.clear();
    vMerkleTree.reserve(vtx.size() * 2 + 16);
    for (const CTransaction& tx : vtx)
        vMerkleTree.push_back(tx.GetHash());
    size_t j = 0;
    for (size_t n = vtx.size(); n > 1; n = (n + 1) / 2) {
        for (size_t i = 0; i < n; i += 2) {
            const uint256& left = vMerkleTree[j + i];
            const uint256& right = vMerkleTree[j + std::min(i + 1, n - 1)];
            uint256 parent = Sha256d(left.begin(), left.end(), right.begin(), right.end());
            vMerkleTree.push_back(parent);
        }
        j += n;
    }
    return vMerkleTree.empty() ? uint256() : vMerkleTree.back();
}

const uint256& CBlock::GetTxHash(unsigned int nIndex) const
{
    ALWAYS_ASSERT(vMerkleTree.size() > 0);
    ALWAYS_ASSERT(nIndex < vtx.size());
    return vMerkleTree[nIndex];
}

uint32_t GetSerializeSize(const std::vector<CTransaction>& vtx)
{
    uint32_t nSize = CompactSizeWidth(vtx.size());
    for (const CTransaction& tx : vtx)
        nSize += tx.GetSerializeSize();
    return nSize;
}
