// Peer bloom filters: a lightweight peer loads one into its connection so
// that the node relays only the transactions that may concern it and answers
// its block requests with filtered blocks (merkleblock.h).
//
// A filter is a bit array probed by nHashCount MurmurHash3 functions, each
// with its own seed. Bit k of the filter is bit (k mod 8) of byte k / 8.
// Serialized (the "filterload" payload) as:
//
//   filter bytes (compact-size length, then the bytes) | nHashCount (uint32) |
//   nSeedTweak (uint32) | nUpdateFlags (1 byte)
//
//   CPeerBloomFilter filter;
//   stream >> filter;                        // from "filterload"
//   if (!filter.FitsLimits()) ...            // refuse: misbehaviour 100
//   if (filter.MatchAndUpdate(tx, txid)) ... // relay tx to the peer
//
// Invariant: a filter without bytes matches everything (an empty filter
// never computes a bit index). Filters from peers must pass FitsLimits before
// use; that bounds the work of every lookup.
//
// A filter belongs to one peer connection and is used under that peer's
// cs_filter; it has no lock of its own.
#ifndef TOVALINE_BLOOM_H
#define TOVALINE_BLOOM_H

#include "serialize.h"
#include "transaction.h"
#include "uint256.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Limits of a filter from a peer, and of the data one "filteradd" may carry.
constexpr unsigned int MAX_BLOOM_FILTER_SIZE = 36000; // bytes
constexpr unsigned int MAX_BLOOM_HASH_FUNCS = 50;
constexpr unsigned int MAX_BLOOM_ADD_SIZE = 520; // bytes

// Which outpoints of matching outputs MatchAndUpdate adds to the filter,
// selected by the low two bits of nUpdateFlags (3 behaves as UPDATE_NOTHING).
enum BloomUpdateMode : unsigned char {
    UPDATE_NOTHING = 0,
    UPDATE_EVERY_MATCH = 1,
    UPDATE_KEYHASH_MULTISIG = 2,
    UPDATE_MASK = 3,
};

// The MurmurHash3 x86 32-bit function of data with the given seed.
[[nodiscard]] uint32_t Murmur3Hash(uint32_t nSeed, std::span<const unsigned char> data);

class CPeerBloomFilter
{
public:
    // The cleared filter: no bytes, matches every transaction.
    CPeerBloomFilter();

    // A filter of nFilterBytes zero bytes, matching nothing until data is
    // added (no bytes: matches everything).
    CPeerBloomFilter(unsigned int nFilterBytes, uint32_t nHashCountIn, uint32_t nSeedTweakIn,
                     unsigned char nUpdateFlagsIn);

    // Sets the bit of every hash function for data; nothing when the filter
    // matches everything. A hash counts as its 32 raw bytes, an outpoint as
    // its 36-byte serialized form.
    void Add(std::span<const unsigned char> data);
    void Add(const uint256& hash);
    void Add(const COutPoint& outpoint);

    // Whether data may have been added: true when the filter matches
    // everything, false when it matches nothing, else whether the bit of every
    // hash function is set.
    [[nodiscard]] bool MayContain(std::span<const unsigned char> data) const;
    [[nodiscard]] bool MayContain(const uint256& hash) const;
    [[nodiscard]] bool MayContain(const COutPoint& outpoint) const;

    // At most MAX_BLOOM_FILTER_SIZE bytes and MAX_BLOOM_HASH_FUNCS functions.
    [[nodiscard]] bool FitsLimits() const;

    // Recomputes the match-everything and match-nothing flags from the bytes
    // (all 0xFF, all zero; no bytes counts as both).
    void RefreshFullEmpty();

    // Whether tx (with id txid) concerns the filter's owner: its id, a
    // non-empty push of an output script, a spent outpoint or a non-empty
    // push of an input script is in the filter. Adds the outpoints of
    // matching outputs as the update mode asks.
    [[nodiscard]] bool MatchAndUpdate(const CTransaction& tx, const uint256& txid);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeMany(s, vFilterBytes, nHashCount, nSeedTweak, nUpdateFlags);
    }
    // Reads a filter and refreshes its flags; the limits are the caller's to check.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        UnserializeMany(s, vFilterBytes, nHashCount, nSeedTweak, nUpdateFlags);
        RefreshFullEmpty();
    }

private:
    [[nodiscard]] bool MatchesEverything() const { return fAllSet || vFilterBytes.empty(); }
    [[nodiscard]] size_t BitIndex(uint32_t nHashNum, std::span<const unsigned char> data) const;
    // Whether a non-empty push of script is in the filter.
    [[nodiscard]] bool AnyPushMayBeContained(const CScript& script, valtype& scratch) const;
    void AddOutpointOfMatch(const CScript& scriptPubKey, const uint256& txid, uint32_t nOut);

    std::vector<unsigned char> vFilterBytes;
    uint32_t nHashCount;
    uint32_t nSeedTweak;
    unsigned char nUpdateFlags;
    // In memory only: every byte is 0xFF (matches everything) / every byte is 0.
    bool fAllSet;
    bool fAllClear;
};

#endif
