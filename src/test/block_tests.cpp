/*
 * Checks the byte layouts of CBlock and CBlockHeader, their hashes, the merkle tree, the miner's
 * signature and the log text against a second encoder written here. The Reference functions build
 * the expected bytes field by field, while StoredForm and BufferBytes turn what the block code
 * produced into the same Bytes type, so a test compares two plain vectors. The Sample functions
 * supply fixed input that needs no valid chain. The whole-block tests follow one path: fill a
 * 200000-byte buffer with SerializeWholeBlock, then hash it with HashWholeBlockBuffer. The last
 * test also fills the global block index and empties it at its end.
 */
#include "block.h"

#include "chain.h"
#include "chainparams.h"
#include "clientversion.h"
#include "hash.h"
#include "key.h"
#include "serialize.h"
#include "strencodings.h"
#include "testutil.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <ios>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Shifts the value instead of copying its memory, so the result does not depend on the byte order
// of the host. nBytes may be at most 8, the width of the value: 0x1e0fffff in 4 bytes gives ff ff
// 0f 1e.
void AppendLittleEndian(Bytes& out, uint64_t value, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void AppendBytes(Bytes& out, const unsigned char* begin, const unsigned char* end)
{
    out.insert(out.end(), begin, end);
}

// The header bytes written out field by field from the layout table.
Bytes ReferenceHeaderBytes(const CBlockHeader& h, bool fFull, uint32_t nNonceMask = 0xFFFFFFFF)
{
    Bytes out;
    AppendLittleEndian(out, static_cast<uint32_t>(h.nVersion), 4);
    AppendBytes(out, h.hashPrevBlock.begin(), h.hashPrevBlock.end());
    AppendBytes(out, h.hashMerkleRoot.begin(), h.hashMerkleRoot.end());
    AppendLittleEndian(out, static_cast<uint64_t>(h.nTime), 8);
    AppendLittleEndian(out, h.nBits, 4);
    AppendLittleEndian(out, h.nHeight, 4);
    // The mask touches the nonce alone, so one function yields both the plain header and the
    // signing input. Up to here the header takes 4 + 32 + 32 + 8 + 4 + 4 + 4 = 88 bytes.
    AppendLittleEndian(out, h.nNonce & nNonceMask, 4);
    // The 32-byte whole-block hash and the 65-byte signature bring the full form to 185 bytes.
    if (fFull) {
        AppendBytes(out, h.hashWholeBlock.begin(), h.hashWholeBlock.end());
        AppendBytes(out, h.MinerSignature.data(), h.MinerSignature.data() + h.MinerSignature.size());
    }
    return out;
}

// Gives consecutive byte values that wrap past 0xff. Such a run exposes swapped, shifted or
// reversed bytes, which a constant fill would hide.
uint256 Counting(unsigned char first)
{
    uint256 value;
    for (unsigned int i = 0; i < value.size(); ++i)
        value.begin()[i] = static_cast<unsigned char>(first + i);
    return value;
}

// A header whose every field is distinguishable, with a time above 2^32.
CBlockHeader SampleHeader(uint32_t nHeight)
{
    CBlockHeader h;
    h.nVersion = 2;
    // The three hashes take 0x20 to 0x3f, 0x40 to 0x5f and 0x60 to 0x7f, and the signature 0x80 to
    // 0xc0. No byte value is shared between these fields, so mixing them up cannot go unnoticed.
    h.hashPrevBlock = Counting(0x20);
    h.hashMerkleRoot = Counting(0x40);
    h.nTime = 0x123456789LL;
    h.nBits = 0x1e0fffff;
    h.nHeight = nHeight;
    h.nNonce = 0x89abcdef;
    h.hashWholeBlock = Counting(0x60);
    for (unsigned int i = 0; i < h.MinerSignature.size(); ++i)
        h.MinerSignature[i] = static_cast<unsigned char>(0x80 + i);
    return h;
}

// Derives the fields from n, so different n give different transactions. The script length runs
// from 1 to 7 and then repeats: n = 6 gives seven bytes, n = 7 one byte again. BlockEndingAt
// relies on the one-byte script of n = 0.
CTransaction SampleTransaction(uint32_t n)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(Counting(static_cast<unsigned char>(n)), n), CScript(), n);
    Bytes script(n % 7 + 1, static_cast<unsigned char>(n));
    tx.vout.emplace_back(static_cast<int64_t>(n) * 1000, CScript(script.data(), script.data() + script.size()));
    return tx;
}

// The merkle root stays the fixed pattern of SampleHeader and does not match the transactions, nor
// is the signature a real one. Layout tests need no more; a test that wants a true value sets it
// afterwards.
CBlock SampleBlock(uint32_t nHeight, uint32_t nTransactions)
{
    CBlock block;
    // The cast assigns the header part only and leaves the transactions and merkle tree of the
    // block alone.
    static_cast<CBlockHeader&>(block) = SampleHeader(nHeight);
    for (uint32_t i = 0; i < nTransactions; ++i)
        block.vtx.push_back(SampleTransaction(i));
    return block;
}

template <typename T>
Bytes StoredForm(const T& value)
{
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ss << value;
    return Bytes(ss.begin(), ss.end());
}

template <unsigned int N>
Bytes BufferBytes(const CBufferStream<N>& buffer)
{
    return Bytes(buffer.begin(), buffer.end());
}

uint256 Sha256dOf(const Bytes& bytes)
{
    return Sha256d(bytes.begin(), bytes.end());
}

// Hashes one level into the next and recurses until a single hash is left, which is the root. The
// level must not be empty, because it would then never shrink to one entry.
uint256 ReferenceMerkleNode(const std::vector<uint256>& level)
{
    if (level.size() == 1)
        return level[0];
    std::vector<uint256> above;
    for (size_t i = 0; i < level.size(); i += 2) {
        const uint256& left = level[i];
        // An odd level pairs its last hash with itself: a, b, c becomes H(ab), H(cc).
        const uint256& right = i + 1 < level.size() ? level[i + 1] : level[i];
        Bytes joined(left.begin(), left.end());
        joined.insert(joined.end(), right.begin(), right.end());
        above.push_back(Sha256dOf(joined));
    }
    return ReferenceMerkleNode(above);
}

} // namespace

TEST(Block, NullBlockAndReset)
{
    // The block is filled and its tree computed first, so that Reset has something to clear.
    CBlock block = SampleBlock(5, 2);
    block.ComputeMerkleTree();
    block.Reset();
    EXPECT_EQ(block.nVersion, 2);
    EXPECT_TRUE(block.vtx.empty());
    EXPECT_TRUE(block.vMerkleTree.empty());
    // A null header is zero except for the version: 2 in little-endian order puts its one nonzero
    // byte first.
    Bytes nullHeader(185, 0);
    nullHeader[0] = 2;
    EXPECT_EQ(BufferBytes(block.SerializeFullHeader()), nullHeader);
    EXPECT_EQ(BufferBytes(CBlock().SerializeFullHeader()), nullHeader);
}

TEST(Block, HeaderFormsFollowTheLayout)
{
    // The height selects the stored form: 0 keeps the 88-byte header, and 1 is the lowest height
    // with the trailing hash and signature. The two Serialize methods do not look at the height to
    // choose their fields, so their expectations are the same at 0.
    for (uint32_t nHeight : {0u, 1u, 300000u}) {
        SCOPED_TRACE(nHeight);
        const CBlockHeader h = SampleHeader(nHeight);
        EXPECT_EQ(BufferBytes(h.SerializeHeaderForHash1()), ReferenceHeaderBytes(h, false));
        EXPECT_EQ(BufferBytes(h.SerializeFullHeader()), ReferenceHeaderBytes(h, true));
        EXPECT_EQ(StoredForm(h), ReferenceHeaderBytes(h, nHeight > 0));
    }
}

TEST(Block, StoredHeaderReadsBack)
{
    for (uint32_t nHeight : {0u, 1u}) {
        SCOPED_TRACE(nHeight);
        const CBlockHeader h = SampleHeader(nHeight);
        const Bytes stored = StoredForm(h);
        ASSERT_EQ(stored.size(), nHeight == 0 ? 88u : 185u);

        CDataStream ss(stored, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        CBlockHeader read;
        read.ReadFromStream(ss);
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(read.nTime, h.nTime);
        // At height 0 the last two fields are not stored, so they read back as zeros. The
        // comparison uses the full form, because the stored form would not show them.
        CBlockHeader expected = h;
        if (nHeight == 0) {
            expected.hashWholeBlock = uint256();
            expected.MinerSignature.fill(0);
        }
        EXPECT_EQ(BufferBytes(read.SerializeFullHeader()), BufferBytes(expected.SerializeFullHeader()));

        // One missing byte must throw in both forms: at height 0 the cut falls in the nonce, above
        // it in the signature.
        CDataStream truncated(Bytes(stored.begin(), stored.end() - 1), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        EXPECT_THROW(truncated >> read, std::ios_base::failure);
    }
}

TEST(Block, BlockFormIsStoredHeaderThenTransactions)
{
    for (uint32_t nHeight : {0u, 1u}) {
        SCOPED_TRACE(nHeight);
        const CBlock block = SampleBlock(nHeight, 3);
        const Bytes stored = StoredForm(block);
        const Bytes vtxBytes = StoredForm(block.vtx);
        EXPECT_EQ(GetSerializeSize(block.vtx), vtxBytes.size());
        // 97 is the 32-byte hash plus the 65-byte signature that height 0 leaves out.
        EXPECT_EQ(stored.size(), GetSerializeSize(block.vtx) + 185 - (nHeight == 0 ? 97 : 0));
        Bytes expected = StoredForm(static_cast<const CBlockHeader&>(block));
        expected.insert(expected.end(), vtxBytes.begin(), vtxBytes.end());
        EXPECT_EQ(stored, expected);

        // The bytes were written with the network type and peer version but are read with the disk
        // type and client version, so the block format must not depend on either.
        CDataStream ss(stored, SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CBlock read;
        ss >> read;
        EXPECT_EQ(read.vtx, block.vtx);
        EXPECT_EQ(read.GetHash(), block.GetHash());
    }
}

TEST(Block, MerkleTreeMatchesReference)
{
    // The counts cover a lone leaf, full trees (2, 4, 8) and odd levels at different depths: 5
    // leaves shrink to 3, 2 and 1, while 7 shrink to 4, 2 and 1.
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 17u}) {
        SCOPED_TRACE(n);
        const CBlock block = SampleBlock(1, n);
        std::vector<uint256> ids;
        for (const CTransaction& tx : block.vtx)
            ids.push_back(tx.GetHash());
        EXPECT_EQ(block.ComputeMerkleTree(), ReferenceMerkleNode(ids));
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(block.GetTxHash(i), ids[i]);
    }
    // Without transactions the root is the zero hash. ReferenceMerkleNode cannot take an empty
    // level, so this case stands on its own.
    EXPECT_EQ(CBlock().ComputeMerkleTree(), uint256());

    const CBlock one = SampleBlock(1, 1);
    EXPECT_EQ(one.ComputeMerkleTree(), one.vtx[0].GetHash());
    EXPECT_EQ(one.vMerkleTree.size(), 1u);

    const CBlock three = SampleBlock(1, 3);
    three.ComputeMerkleTree();
    // The tree is stored level by level from the leaves: entries 0 to 2 are the ids, 3 and 4 the
    // middle level, 5 the root. Entry 4 is the third id hashed with itself. ComputeMerkleTree
    // fills vMerkleTree even though the block is const.
    ASSERT_EQ(three.vMerkleTree.size(), 3u + 2u + 1u);
    Bytes lastPaired(three.vMerkleTree[2].begin(), three.vMerkleTree[2].end());
    lastPaired.insert(lastPaired.end(), three.vMerkleTree[2].begin(), three.vMerkleTree[2].end());
    EXPECT_EQ(three.vMerkleTree[4], Sha256dOf(lastPaired));
}

TEST(Block, IdCoversTheTrailingFieldsAboveHeightZero)
{
    for (uint32_t nHeight : {0u, 1u}) {
        SCOPED_TRACE(nHeight);
        const CBlockHeader h = SampleHeader(nHeight);
        EXPECT_EQ(h.GetHash(), Sha256dOf(ReferenceHeaderBytes(h, nHeight > 0)));

        // Each flipped bit sits in the last byte of its field, so a hash that stopped one byte
        // early would be caught too.
        CBlockHeader otherWholeHash = h;
        otherWholeHash.hashWholeBlock.begin()[31] ^= 1;
        CBlockHeader otherSignature = h;
        otherSignature.MinerSignature[64] ^= 1;
        EXPECT_EQ(otherWholeHash.GetHash() == h.GetHash(), nHeight == 0);
        EXPECT_EQ(otherSignature.GetHash() == h.GetHash(), nHeight == 0);
    }
}

// The signing hash clears the low six nonce bits first, so one signature serves 64 nonces while
// each of them still gives the header its own id.
TEST(Block, SigningHashIgnoresTheLowSixNonceBits)
{
    CBlockHeader h = SampleHeader(1);
    h.nNonce = 0;
    const uint256 batchHash = h.GetHashForSignature();
    const uint256 firstId = h.GetHash();
    // With nonce 0 the masked and the unmasked header are equal, so the plain reference fits here.
    EXPECT_EQ(batchHash, Sha256dOf(ReferenceHeaderBytes(h, false)));

    h.nNonce = 0x3F;
    EXPECT_EQ(h.GetHashForSignature(), batchHash);
    EXPECT_NE(h.GetHash(), firstId);

    // 0x40 is the lowest bit that survives the mask.
    h.nNonce = 0x40;
    EXPECT_NE(h.GetHashForSignature(), batchHash);

    // Now bits are set on both sides of the mask: 0x89abcdef is hashed as 0x89abcdc0.
    h.nNonce = 0x89abcdef;
    EXPECT_EQ(h.GetHashForSignature(), Sha256dOf(ReferenceHeaderBytes(h, false, SIGNED_NONCE_MASK)));
}

TEST(Block, MinerKeyIsRecoveredForTheWholeNonceBatch)
{
    CKey key;
    key.GenerateNew();
    CBlockHeader h = SampleHeader(7);
    // The signature is made at nonce 0x1000 and not renewed, so it has to hold for 0x1000 to
    // 0x103f, which share one signing hash. It can be copied into the header after hashing because
    // the signing hash does not cover MinerSignature.
    h.nNonce = 0x1000;
    std::vector<unsigned char> sig;
    ASSERT_TRUE(key.SignCompact(h.GetHashForSignature(), sig));
    ASSERT_EQ(sig.size(), MINER_SIGNATURE_SIZE);
    std::copy(sig.begin(), sig.end(), h.MinerSignature.begin());

    for (uint32_t nLow : {0u, 1u, 0x20u, 0x3Fu}) {
        h.nNonce = 0x1000 | nLow;
        EXPECT_EQ(h.RecoverMinerKey(), key.GetPubKey());
    }
    // The first nonce of the next batch has another signing hash. Recovery then gives a different
    // key or none, and either way not the signer's.
    h.nNonce = 0x1040;
    EXPECT_NE(h.RecoverMinerKey(), key.GetPubKey());

    CBlockHeader badHeaderByte = h;
    // Byte 0 of a compact signature is its header, which holds the recovery id. The value 0 is
    // outside its range, so no key can be derived.
    badHeaderByte.MinerSignature[0] = 0;
    EXPECT_FALSE(badHeaderByte.RecoverMinerKey().IsValid());

    // The signature is intact and the nonce is back in the signed batch, so only the height
    // differs from the case that succeeded. Height 0 must yield no key at all.
    CBlockHeader genesis = h;
    genesis.nHeight = 0;
    genesis.nNonce = 0x1000;
    EXPECT_FALSE(genesis.RecoverMinerKey().IsValid());
}

namespace {

// The whole-block buffer built straight from its layout table, as words.
Bytes ReferenceWholeBlockBuffer(const CBlock& block, unsigned char nPad)
{
    Bytes buffer;
    // The fixed fields take 4 + 8 + 65 + 4 + 32 + 32 + 4 + 4 = 153 bytes, the offset BlockEndingAt
    // counts from. hashWholeBlock is left out, since it is the hash of this very buffer.
    AppendLittleEndian(buffer, block.nNonce & 0xFFFFFFC0, 4);
    AppendLittleEndian(buffer, static_cast<uint64_t>(block.nTime), 8);
    AppendBytes(buffer, block.MinerSignature.data(), block.MinerSignature.data() + block.MinerSignature.size());
    AppendLittleEndian(buffer, static_cast<uint32_t>(block.nVersion), 4);
    AppendBytes(buffer, block.hashPrevBlock.begin(), block.hashPrevBlock.end());
    AppendBytes(buffer, block.hashMerkleRoot.begin(), block.hashMerkleRoot.end());
    AppendLittleEndian(buffer, block.nBits, 4);
    AppendLittleEndian(buffer, block.nHeight, 4);
    const Bytes vtx = StoredForm(block.vtx);
    buffer.insert(buffer.end(), vtx.begin(), vtx.end());
    // The fill works on 32-bit words, so the transactions are padded to a multiple of 4: an end at
    // 289 takes three pad bytes, one at 288 none.
    while (buffer.size() % 4 != 0)
        buffer.push_back(nPad);
    const size_t nFill = buffer.size();
    // The tail is the last 32 bytes, or fewer when the transactions reach into it: with nFill =
    // 199980 only the first 20 bytes of the parent's id fit.
    const size_t nTail = std::max<size_t>(nFill, 199968);
    buffer.resize(200000);
    for (size_t k = 0; nTail + k < 200000; ++k)
        buffer[nTail + k] = block.hashPrevBlock.begin()[k];

    std::vector<uint32_t> words(50000);
    // The top byte is widened before its shift, because a byte of 0x80 or more shifted by 24 does
    // not fit a signed int.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = buffer[4 * i] | buffer[4 * i + 1] << 8 | buffer[4 * i + 2] << 16 |
                   static_cast<uint32_t>(buffer[4 * i + 3]) << 24;
    // This makes the tail words odd. Products of odd numbers stay odd, even modulo 2^32, so the
    // fill derived from them cannot collapse to zero.
    for (size_t i = nTail / 4; i < words.size(); ++i)
        words[i] |= 1;
    // Runs downwards because each word is the product of the words 3 and 7 places above it. The
    // first one, 49991, uses 49994 and 49998, both in the tail. When the transactions reach the
    // tail there is no gap and the loop does not run.
    for (size_t i = nTail / 4; i > nFill / 4; --i)
        words[i - 1] = words[i + 2] * words[i + 6];
    buffer.resize(nFill);
    for (size_t i = nFill / 4; i < words.size(); ++i)
        AppendLittleEndian(buffer, words[i], 4);
    return buffer;
}

// SHA-256 of the 400000-byte message: the buffer twice, byte 0 masked.
uint256 ReferenceWholeBlockHash(const Bytes& buffer)
{
    Bytes message = buffer;
    // Byte 0 is the low byte of the little-endian nonce, so 0xC0 clears the six bits that do not
    // count.
    message[0] &= 0xC0;
    message.insert(message.end(), message.begin(), message.end());
    uint256 digest;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.begin(), nullptr, EVP_sha256(), nullptr), 1);
    return digest;
}

// Uses a fresh heap buffer per call, so nothing left from an earlier block can make a comparison
// pass.
Bytes FilledBuffer(const CBlock& block)
{
    auto buffer = std::make_unique<CWholeBlockBuffer>();
    block.SerializeWholeBlock(*buffer);
    EXPECT_EQ(buffer->size(), 200000u);
    return BufferBytes(*buffer);
}

uint256 WholeBlockHash(const CBlock& block)
{
    auto buffer = std::make_unique<CWholeBlockBuffer>();
    block.SerializeWholeBlock(*buffer);
    return HashWholeBlockBuffer(*buffer);
}

// A block whose transactions end at offset nEnd of the whole-block buffer
// (one transaction with an output script of the needed length).
CBlock BlockEndingAt(uint32_t nHeight, size_t nEnd)
{
    CBlock block = SampleBlock(nHeight, 1);
    // The size of everything but the new script and its length prefix. The first 1 is the
    // transaction count; the last one removes the old prefix, a single byte because the sample
    // script is one byte long.
    size_t nBase = 153 + 1 + block.vtx[0].GetSerializeSize() - block.vtx[0].vout[0].scriptPubKey.size() - 1;
    size_t nScript = nEnd - nBase - 1;
    // The length prefix grows with the script, so the script shrinks until both fit. With 1000
    // bytes left it starts at 999, whose prefix takes 3 bytes, and stops at 997.
    while (CompactSizeWidth(nScript) + nScript > nEnd - nBase)
        --nScript;
    const Bytes script(nScript, 0x5A);
    block.vtx[0].vout[0].scriptPubKey = CScript(script.data(), script.data() + script.size());
    // Near a change of prefix width some ends cannot be hit exactly; this reports such a choice of
    // nEnd.
    EXPECT_EQ(153 + GetSerializeSize(block.vtx), nEnd);
    return block;
}

} // namespace

TEST(WholeBlockHash, ReferenceValue)
{
    CBlock genesis;
    CreateGenesisBlock(genesis);
    CBlock block;
    block.nVersion = 2;
    block.hashPrevBlock = Counting(0xA0);
    block.vtx = genesis.vtx;
    block.hashMerkleRoot = genesis.vtx[0].GetHash();
    block.nTime = 0x5ababd60;
    block.nBits = 0x1e0fffff;
    block.nHeight = 1;
    block.nNonce = 0x12345678;
    block.MinerSignature.fill(0x11);

    const Bytes buffer = FilledBuffer(block);
    EXPECT_EQ(153 + GetSerializeSize(block.vtx), 288u);
    // The nonce leads the buffer with its low six bits cleared: 0x12345678 becomes 0x12345640.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0x40, 0x56, 0x34, 0x12}));
    Bytes tail;
    // The tail is the parent's id with bit 0 of each word set. In little-endian order that bit
    // lies in the word's first byte, so a0 turns into a1 and a4 into a5.
    for (unsigned int i = 0; i < 32; ++i)
        tail.push_back(static_cast<unsigned char>((0xA0 + i) | (i % 4 == 0 ? 1 : 0)));
    EXPECT_EQ(Bytes(buffer.end() - 32, buffer.end()), tail);
    EXPECT_EQ(buffer, ReferenceWholeBlockBuffer(block, 7));
    // A fixed digest also catches an error that the block code and the reference would share.
    EXPECT_EQ(WholeBlockHash(block).ToHex(), "10da2151d52cd40c1e195186581ae73fe472f006ba900b92471a75c6d38d14cc");
}

TEST(WholeBlockHash, BufferAndHashMatchTheReference)
{
    struct Case {
        uint32_t nHeight;
        size_t nEnd;          // where the transactions end
        unsigned char nPad;   // 0xFF: an unknown parent gives b2 = 0xFF
    };
    // Ends 288 to 291 need 0, 3, 2 and 1 pad bytes. From height 100000 the pad byte depends on
    // ancestors. An end at 199968 leaves no gap before the tail, 199965 reaches the same place by
    // padding, 199980 shortens the tail to five words, and 199999 pads to 200000 and leaves no
    // tail.
    const Case cases[] = {
        {1, 288, 7},        {1, 289, 7},        {1, 290, 7},        {1, 291, 7},
        {99999, 1001, 7},   {100000, 1001, 0xFF}, {100000, 1002, 0xFF}, {5, 199968, 7},
        {5, 199965, 7},     {5, 199980, 7},     {5, 199999, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nHeight << " " << c.nEnd);
        CBlock block = BlockEndingAt(c.nHeight, c.nEnd);
        // The first byte of each word is even in this pattern (f0, 84, 18 and so on), so setting
        // bit 0 alters every tail word.
        for (unsigned int i = 0; i < 32; ++i)
            block.hashPrevBlock.begin()[i] = static_cast<unsigned char>(0xF0 + 37 * i);
        const Bytes reference = ReferenceWholeBlockBuffer(block, c.nPad);
        const Bytes buffer = FilledBuffer(block);
        ASSERT_EQ(buffer, reference);
        EXPECT_EQ(WholeBlockHash(block), ReferenceWholeBlockHash(reference));
    }
}

TEST(WholeBlockHash, LowNonceBitsDoNotCount)
{
    CBlock block = SampleBlock(3, 2);
    block.nNonce = 0x1000;
    const Bytes buffer = FilledBuffer(block);
    const uint256 hash = WholeBlockHash(block);
    block.nNonce = 0x103F;
    EXPECT_EQ(FilledBuffer(block), buffer);
    EXPECT_EQ(WholeBlockHash(block), hash);

    // A miner that writes the full nonce in place gets the same hash.
    auto inPlace = std::make_unique<CWholeBlockBuffer>();
    block.SerializeWholeBlock(*inPlace);
    // The nonce is the first field, and on a little-endian host its memory already has the right
    // order. Byte 0 becomes 3f instead of 00, so the hash function itself has to mask it.
    std::memcpy(inPlace->begin(), &block.nNonce, 4);
    EXPECT_EQ(HashWholeBlockBuffer(*inPlace), hash);

    block.nNonce = 0x1040;
    EXPECT_NE(WholeBlockHash(block), hash);
}

TEST(WholeBlockHash, CheckComparesWithAFreshBuffer)
{
    CBlock block = SampleBlock(2, 3);
    block.hashWholeBlock = WholeBlockHash(block);
    EXPECT_TRUE(block.CheckWholeBlockHash());

    block.MinerSignature[10] ^= 0x80; // signed after the hash was taken
    EXPECT_FALSE(block.CheckWholeBlockHash());

    // The two extra bytes move the end from 199999 to 200001, just past the 200000-byte buffer.
    // The check has to answer false instead of throwing.
    CBlock oversized = BlockEndingAt(2, 199999);
    oversized.vtx[0].vout[0].scriptPubKey.push_back(0);
    oversized.vtx[0].vout[0].scriptPubKey.push_back(0);
    EXPECT_FALSE(oversized.CheckWholeBlockHash());
}

class BlockLog : public TestDataDir
{
};

TEST_F(BlockLog, PrintToLogWritesTheHeaderTransactionsAndTree)
{
    CBlock block = SampleBlock(9, 2);
    block.ComputeMerkleTree();
    block.PrintToLog();
    const std::string log = LogText();

    // The input field shows only the first 80 of the 88 header bytes: it ends after nBits, before
    // the height and nonce.
    const CBufferStream<SIGNING_HEADER_SIZE> header = block.SerializeHeaderForHash1();
    const std::string line = FormatString(
        "CBlock(hash=%s, input=%s, PoW=%s, ver=2, hashPrevBlock=%s, hashMerkleRoot=%s, hashWholeBlock=%s, "
        "nTime=4886718345, nBits=1e0fffff, nNonce=2309737967, nHeight=9, MinerSignature=%s, vtx=2)\n",
        block.GetHash().ToHex().c_str(), BytesToHex(header.begin(), header.begin() + 80).c_str(),
        block.GetPoWHash().ToHex().c_str(), block.hashPrevBlock.ToHex().c_str(), block.hashMerkleRoot.ToHex().c_str(),
        block.hashWholeBlock.ToHex().c_str(), BytesToHex(block.MinerSignature).c_str());
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("  " + block.vtx[1].ToString()), std::string::npos);
    // Two transactions give three hashes: both ids and the root.
    const std::string tree = "  vMerkleTree: " + block.vMerkleTree[0].ToHex() + " " + block.vMerkleTree[1].ToHex() +
                             " " + block.vMerkleTree[2].ToHex() + " \n";
    EXPECT_NE(log.find(tree), std::string::npos);
}

TEST(WholeBlockHash, PadByteFromHeight100000IsTheThirdAncestorByte)
{
    SCOPED_LOCK(cs_main);
    // Genesis and ten blocks above it, ids with chosen low bytes.
    std::vector<uint256> ids;
    CBlockIndex* pprev = nullptr;
    for (uint32_t i = 0; i <= 10; ++i) {
        uint256 id = Counting(static_cast<unsigned char>(0x10 * i + 3));
        CBlockIndex* pindex = GetOrCreateIndexEntry(id);
        pindex->pprev = pprev;
        pprev = pindex;
        ids.push_back(id);
    }
    hashGenesisBlock = ids[0];

    // The block extends block 10: a1..a6 are blocks 9 down to 4.
    auto low = [&](int n) { return static_cast<unsigned int>(ids[n].begin()[0]); };
    // The sum is cut to one byte: 0x93 + 0x83 + 0x63 + 0x43 = 0x1bc gives 0xbc. The checks below
    // keep it apart from 7 and 0xff, the pad bytes of lower heights and of an unknown parent.
    const unsigned char b2 = static_cast<unsigned char>(low(9) + low(8) + low(6) + low(4));
    ASSERT_NE(b2, 0xFF);
    ASSERT_NE(b2, 7);
    // An end at 1001 leaves three pad bytes to compare. At 99999 the pad must still be 7 although
    // the ancestors are known.
    for (uint32_t nHeight : {99999u, 100000u}) {
        CBlock block = BlockEndingAt(nHeight, 1001);
        block.hashPrevBlock = ids[10];
        EXPECT_EQ(FilledBuffer(block), ReferenceWholeBlockBuffer(block, nHeight == 99999 ? 7 : b2)) << nHeight;
    }
    ClearBlockIndex();
}
