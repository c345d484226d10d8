// The process-wide cache of verified signatures.
//
// A signature verified when its transaction entered the memory pool is
// remembered here, so that the same check is not repeated (key recovery and
// HASH160) when its block arrives. Entries are (signature hash, 65-byte
// compact signature, key id), ordered by the hash as a 256-bit number, then
// the signature bytes, then the key id as a 160-bit number. Nothing is
// persisted.
//
// "-maxsigcachesize" (default 50000), read on every insertion, caps the
// entries: above it, random entries are evicted before an insertion, so the
// cache holds at most the limit plus one. A limit of 0 or less stops
// insertion.
//
// Thread safety: lookups share a reader lock and run in parallel; insertion
// and eviction take it exclusively. The lock guards the entry set.
#ifndef TOVALINE_SIGCACHE_H
#define TOVALINE_SIGCACHE_H

#include "key.h"
#include "uint256.h"

#include <cstddef>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <vector>

class CVerifiedSigCache {
public:
    // True when (hash, sig, keyId) was added and not evicted since.
    [[nodiscard]] bool Contains(const uint256& hash, const std::vector<unsigned char>& sig,
                                const CKeyID& keyId) const;

    // Adds the entry (no change if present), evicting random entries first
    // while more than "-maxsigcachesize" are held.
    void Add(const uint256& hash, const std::vector<unsigned char>& sig, const CKeyID& keyId);

    [[nodiscard]] size_t size() const;

    // Removes every entry.
    void Clear();

private:
    typedef std::tuple<uint256, std::vector<unsigned char>, CKeyID> Entry;

    // Orders entries (and looks them up by a tuple of references); a lone
    // hash stands for the first entry with that hash.
    struct EntryOrder {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return a < b;
        }
        bool operator()(const Entry& a, const uint256& hash) const { return std::get<0>(a) < hash; }
        bool operator()(const uint256& hash, const Entry& b) const { return hash < std::get<0>(b); }
    };

    mutable std::shared_mutex mutex;
    std::set<Entry, EntryOrder> setValid; // guarded by mutex
};

extern CVerifiedSigCache sigCache;

#endif
