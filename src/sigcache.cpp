/*
 * Keeps one ordered set behind a reader-writer lock; its ordering by hash serves both exact lookup
 * and the picking of random entries to evict.
 */
#include "sigcache.h"

#include "random.h"
#include "util.h"

#include <mutex>

CVerifiedSigCache sigCache;

namespace {

constexpr int64_t DEFAULT_MAX_SIG_CACHE_SIZE = 50000;

} // namespace

bool CVerifiedSigCache::Contains(const uint256& hash, const std::vector<unsigned char>& sig,
                                 const CKeyID& keyId) const
{
    std::shared_lock lock(mutex);
    // std::tie makes a tuple of references, so the transparent comparison finds the entry without
    // copying the signature.
    return setValid.find(std::tie(hash, sig, keyId)) != setValid.end();
}

void CVerifiedSigCache::Add(const uint256& hash, const std::vector<unsigned char>& sig, const CKeyID& keyId)
{
    const int64_t nMaxSize = GetIntOption("-maxsigcachesize", DEFAULT_MAX_SIG_CACHE_SIZE);
    if (nMaxSize <= 0)
        return;

    std::unique_lock lock(mutex);
    while (static_cast<int64_t>(setValid.size()) > nMaxSize) {
        // The first entry not below (random hash, empty signature, zero key id).
        auto it = setValid.lower_bound(RandomHash256());
        // A random hash above the largest stored one has no successor, so the pick wraps round to
        // the first entry.
        if (it == setValid.end())
            it = setValid.begin();
        setValid.erase(it);
    }
    setValid.emplace(hash, sig, keyId);
}

size_t CVerifiedSigCache::size() const
{
    std::shared_lock lock(mutex);
    return setValid.size();
}

void CVerifiedSigCache::Clear()
{
    std::unique_lock lock(mutex);
    setValid.clear();
}
