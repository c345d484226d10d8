/*
 * Tests transactions against a Bloom filter and adds to the filter as matches are found. Items are
 * reduced to bytes and hashed with Murmur3 once per hash function, each time with another seed,
 * and every hash picks one bit. Adding sets those bits; a lookup fails at the first clear one, so
 * a hit may be false but an added item is still found. MatchAndUpdate runs these lookups over a
 * transaction and may insert outpoints of matching outputs, so a later spend matches too. The
 * flags fAllSet and fAllClear summarise the bytes and must agree with them for the shortcuts to
 * hold.
 */
#include "bloom.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t MURMUR_C1 = 0xcc9e2d51;
constexpr uint32_t MURMUR_C2 = 0x1b873593;

// The seed of hash function nHashNum, in wrapping 32-bit arithmetic.
constexpr uint32_t HASH_SEED_STEP = 0xFBA4C795;

uint32_t MurmurScrambleBlock(uint32_t k)
{
    k *= MURMUR_C1;
    k = std::rotl(k, 15);
    return k * MURMUR_C2;
}

uint32_t MurmurFinalMix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    return h ^ (h >> 16);
}

// Lays out the 32 hash bytes followed by the index, low byte first, whatever the host's byte
// order: n = 258 gives 02 01 00 00.
std::array<unsigned char, 36> OutPointBytes(const COutPoint& outpoint)
{
    std::array<unsigned char, 36> bytes;
    std::copy(outpoint.hash.begin(), outpoint.hash.end(), bytes.begin());
    for (int i = 0; i < 4; ++i)
        bytes[32 + i] = static_cast<unsigned char>(outpoint.n >> (8 * i));
    return bytes;
}

// A view, not a copy: the hash must outlive the span.
std::span<const unsigned char> HashBytes(const uint256& hash)
{
    return {hash.begin(), hash.size()};
}

} // namespace

uint32_t Murmur3Hash(uint32_t nSeed, std::span<const unsigned char> data)
{
    uint32_t h = nSeed;
    const size_t nBlocks = data.size() / 4;
    for (size_t i = 0; i < nBlocks; ++i) {
        uint32_t k;
        std::memcpy(&k, data.data() + 4 * i, 4); // little-endian host
        h ^= MurmurScrambleBlock(k);
        h = std::rotl(h, 13);
        h = h * 5 + 0xe6546b64;
    }
    const unsigned char* tail = data.data() + 4 * nBlocks;
    uint32_t k = 0;
    // One to three bytes are left over: 7 bytes make one block and a tail of three, gathered low
    // byte first. A length divisible by 4 skips the switch.
    switch (data.size() & 3) {
    case 3:
        k ^= static_cast<uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= static_cast<uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        h ^= MurmurScrambleBlock(k);
    }
    // Separates inputs that differ only in trailing zeros: the tails 00 and 00 00 both leave k at
    // 0.
    h ^= static_cast<uint32_t>(data.size());
    return MurmurFinalMix(h);
}

CPeerBloomFilter::CPeerBloomFilter() : CPeerBloomFilter(0, 0, 0, UPDATE_NOTHING) {}

CPeerBloomFilter::CPeerBloomFilter(unsigned int nFilterBytes, uint32_t nHashCountIn, uint32_t nSeedTweakIn,
                                   unsigned char nUpdateFlagsIn)
    : vFilterBytes(nFilterBytes, 0), nHashCount(nHashCountIn), nSeedTweak(nSeedTweakIn),
      nUpdateFlags(nUpdateFlagsIn)
{
    RefreshFullEmpty();
}

// The filter must have at least one byte, or the remainder divides by zero. The seed wraps:
// nHashNum 2 with tweak 0 gives 0xF7498F2A.
size_t CPeerBloomFilter::BitIndex(uint32_t nHashNum, std::span<const unsigned char> data) const
{
    const uint32_t nSeed = nHashNum * HASH_SEED_STEP + nSeedTweak;
    return Murmur3Hash(nSeed, data) % (vFilterBytes.size() * 8);
}

void CPeerBloomFilter::Add(std::span<const unsigned char> data)
{
    if (MatchesEverything())
        return;
    for (uint32_t i = 0; i < nHashCount; ++i) {
        const size_t nBit = BitIndex(i, data);
        // The upper bits choose the byte, the low three the bit: nBit 19 sets 0x08 in byte 2.
        vFilterBytes[nBit >> 3] |= static_cast<unsigned char>(1 << (nBit & 7));
    }
    fAllClear = false;
}

void CPeerBloomFilter::Add(const uint256& hash)
{
    Add(HashBytes(hash));
}

void CPeerBloomFilter::Add(const COutPoint& outpoint)
{
    Add(OutPointBytes(outpoint));
}

bool CPeerBloomFilter::MayContain(std::span<const unsigned char> data) const
{
    if (MatchesEverything())
        return true;
    if (fAllClear)
        return false;
    for (uint32_t i = 0; i < nHashCount; ++i) {
        const size_t nBit = BitIndex(i, data);
        if (!(vFilterBytes[nBit >> 3] & (1 << (nBit & 7))))
            return false;
    }
    return true;
}

bool CPeerBloomFilter::MayContain(const uint256& hash) const
{
    return MayContain(HashBytes(hash));
}

bool CPeerBloomFilter::MayContain(const COutPoint& outpoint) const
{
    return MayContain(OutPointBytes(outpoint));
}

bool CPeerBloomFilter::FitsLimits() const
{
    return vFilterBytes.size() <= MAX_BLOOM_FILTER_SIZE && nHashCount <= MAX_BLOOM_HASH_FUNCS;
}

// Needed whenever the bytes change other than through Add. With no bytes both flags become true,
// so the order in which they are tested matters.
void CPeerBloomFilter::RefreshFullEmpty()
{
    fAllSet = std::all_of(vFilterBytes.begin(), vFilterBytes.end(), [](unsigned char b) { return b == 0xFF; });
    fAllClear = std::all_of(vFilterBytes.begin(), vFilterBytes.end(), [](unsigned char b) { return b == 0; });
}

bool CPeerBloomFilter::AnyPushMayBeContained(const CScript& script, valtype& scratch) const
{
    CScript::const_iterator pc = script.begin();
    opcodetype opcode;
    // Pushes read before ReadOp fails still count. Empty data is skipped and never looked up.
    while (script.ReadOp(pc, opcode, scratch))
        if (!scratch.empty() && MayContain(scratch))
            return true;
    return false;
}

void CPeerBloomFilter::AddOutpointOfMatch(const CScript& scriptPubKey, const uint256& txid, uint32_t nOut)
{
    // Bits outside UPDATE_MASK have no effect on the choice.
    switch (nUpdateFlags & UPDATE_MASK) {
    case UPDATE_EVERY_MATCH:
        Add(COutPoint(txid, nOut));
        break;
    case UPDATE_KEYHASH_MULTISIG: {
        TxOutType type;
        std::vector<valtype> solutions;
        if (MatchTemplate(scriptPubKey, type, solutions) && (type == OUT_KEYHASH || type == OUT_MULTISIG))
            Add(COutPoint(txid, nOut));
        break;
    }
    default:
        break;
    }
}

bool CPeerBloomFilter::MatchAndUpdate(const CTransaction& tx, const uint256& txid)
{
    if (MatchesEverything())
        return true;
    if (fAllClear)
        return false;

    valtype scratch;
    bool fFound = MayContain(txid);
    // No early return, even when the txid matched: each matching output must get the chance to add
    // its outpoint.
    for (uint32_t i = 0; i < tx.vout.size(); ++i) {
        const CScript& scriptPubKey = tx.vout[i].scriptPubKey;
        if (AnyPushMayBeContained(scriptPubKey, scratch)) {
            fFound = true;
            AddOutpointOfMatch(scriptPubKey, txid, i);
        }
    }
    if (fFound)
        return true;

    // Inputs only decide the result and add nothing, so the first hit ends the search.
    for (const CTxIn& txin : tx.vin)
        if (MayContain(txin.prevout) || AnyPushMayBeContained(txin.scriptSig, scratch))
            return true;
    return false;
}
