/*
 * Keeps the network addresses the node has heard of and picks which to try next. Entries live in
 * one map by id and are reached through an address index, a shuffled id vector and the hashed
 * buckets of two tables. An address enters the new table, where it may fill several buckets, moves
 * to a single tried bucket once it proves good, and returns to new if displaced. Public methods
 * take cs and hand over to inner ones that expect it held. Bucket slots point straight at map
 * entries, so an entry must leave its buckets before it is erased.
 */
#include "addrman.h"

#include "allocators.h"
#include "hash.h"
#include "random.h"
#include "util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

CAddrMan peerAddresses;

void MarkAddressConnected(const CService& addr)
{
    peerAddresses.MarkConnected(addr);
}

namespace {

// The bucket hashes' H: the first 8 bytes, little-endian, of the Sha256d of
// the values' serialized forms (byte vectors with their compact size).
template <typename... Args>
uint64_t BucketHash(const Args&... values)
{
    CSha256dWriter writer(SERIAL_HASH, 0);
    (writer << ... << values);
    const uint256 hash = writer.GetHash();
    uint64_t nResult;
    std::memcpy(&nResult, hash.begin(), sizeof(nResult));
    return nResult;
}

using NewBucket = std::vector<CNewSlot>;

NewBucket::const_iterator BucketFind(const NewBucket& bucket, int nId)
{
    // Buckets are sorted by id, so this yields either the slot of nId or the place where it would
    // go. Callers have to compare the id to tell which.
    return std::lower_bound(bucket.begin(), bucket.end(), nId,
                            [](const CNewSlot& slot, int n) { return slot.nId < n; });
}

bool BucketHolds(const NewBucket& bucket, int nId)
{
    const auto it = BucketFind(bucket, nId);
    return it != bucket.end() && it->nId == nId;
}

void BucketInsert(NewBucket& bucket, int nId, CAddrInfo& info)
{
    // Keeps the order BucketFind depends on. The size limit, the duplicate check and the reference
    // count are left to the caller.
    bucket.insert(BucketFind(bucket, nId), CNewSlot{nId, &info});
}

bool BucketErase(NewBucket& bucket, int nId)
{
    const auto it = BucketFind(bucket, nId);
    if (it == bucket.end() || it->nId != nId)
        return false;
    bucket.erase(it);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// One entry

bool CAddrInfo::IsStale(int64_t nNow) const
{
    const int64_t nSeen = nTime;
    // An address tried within the last minute is spared whatever the rules below say, as its
    // outcome may still be open.
    if (nLastTry != 0 && nLastTry >= nNow - 60)
        return false;
    // A time of zero means unknown. A time slightly ahead is tolerated, since clocks differ, but
    // one beyond the slack is not believed.
    if (nSeen == 0 || nSeen > nNow + ADDRMAN_FUTURE_SLACK)
        return true;
    if (nNow - nSeen > ADDRMAN_HORIZON)
        return true;
    // An address that never worked is given up after ADDRMAN_RETRIES tries; the next test covers
    // those that did work, and wants both a long time since the last success and many failures.
    if (nLastGood == 0 && nTries >= ADDRMAN_RETRIES)
        return true;
    if (nNow - nLastGood > ADDRMAN_MIN_FAIL && nTries >= ADDRMAN_MAX_FAILURES)
        return true;
    return false;
}

double CAddrInfo::SelectionChance(int64_t nNow) const
{
    // Seen 600 seconds ago gives 600 / 1200 = 0.5, and an hour ago 600 / 4200, about 0.14. A time
    // in the future counts as seen just now.
    const int64_t nSinceLastSeen = std::max<int64_t>(0, nNow - static_cast<int64_t>(nTime));
    double fChance = 600.0 / (600.0 + static_cast<double>(nSinceLastSeen));
    // A recent try makes the entry a hundred times less likely instead of ruling it out, so
    // selection can still end when the book holds nothing else.
    if (nNow - nLastTry < 600)
        fChance *= 0.01;
    // Past a few failures more of them say little, and an unbounded power
    // would reach 0 and make selection draw forever.
    const int nCountedTries = std::clamp(nTries, 0, ADDRMAN_MAX_COUNTED_TRIES);
    // Three failures divide the chance by 1.5 cubed, 3.375, and leave about 30 percent of it.
    return fChance / std::pow(1.5, nCountedTries);
}

int CAddrInfo::TriedBucketIndex(const std::vector<unsigned char>& vchKey) const
{
    // The first hash covers the entry's own key bytes but is reduced to a small number, and the
    // second sees just that number and the group. A network group therefore reaches at most
    // ADDRMAN_TRIED_BUCKETS_PER_GROUP buckets, however many addresses it has.
    const uint64_t nHash1 = BucketHash(vchKey, KeyBytes());
    const uint64_t nHash2 = BucketHash(vchKey, GroupKey(), nHash1 % ADDRMAN_TRIED_BUCKETS_PER_GROUP);
    return static_cast<int>(nHash2 % ADDRMAN_TRIED_BUCKET_COUNT);
}

int CAddrInfo::NewBucketIndex(const std::vector<unsigned char>& vchKey, const CNetAddr& source) const
{
    const std::vector<unsigned char> vchSourceGroup = source.GroupKey();
    // The final bucket depends on the source group and a number below
    // ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP, so one source group can reach no more buckets than
    // that. Addresses of one group announced by one source group share a bucket.
    const uint64_t nHash1 = BucketHash(vchKey, GroupKey(), vchSourceGroup);
    const uint64_t nHash2 = BucketHash(vchKey, vchSourceGroup, nHash1 % ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP);
    return static_cast<int>(nHash2 % ADDRMAN_NEW_BUCKET_COUNT);
}

// ---------------------------------------------------------------------------
// The book: public operations

CAddrMan::CAddrMan()
{
    Clear();
}

void CAddrMan::Clear()
{
    SCOPED_LOCK(cs);
    Clear_();
    // The key changes under the same lock that emptied the tables, so no entry is left in a bucket
    // computed from the old key.
    vchBucketKey.resize(32);
    RandomBytes(vchBucketKey.data(), vchBucketKey.size());
}

bool CAddrMan::Insert(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty)
{
    bool fNew;
    int nTried, nNew;
    {
        SCOPED_LOCK(cs);
        fNew = Insert_(addr, source, nTimePenalty);
        // The counts are copied under the lock so that the log line can be written after its
        // release without touching shared fields.
        nTried = nTriedCount;
        nNew = nNewCount;
    }
    if (fNew)
        WriteLog("Added %s from %s: %i tried, %i new\n", addr.AddressPortText().c_str(), source.AsString().c_str(),
                 nTried, nNew);
    return fNew;
}

bool CAddrMan::Insert(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty)
{
    int nAdded = 0;
    int nTried, nNew;
    {
        SCOPED_LOCK(cs);
        // The whole batch goes in under one lock. The result tells whether at least one address
        // was new, not whether all were.
        for (const CAddress& addr : vAddr)
            nAdded += Insert_(addr, source, nTimePenalty) ? 1 : 0;
        nTried = nTriedCount;
        nNew = nNewCount;
    }
    if (nAdded > 0)
        WriteLog("Added %i addresses from %s: %i tried, %i new\n", nAdded, source.AsString().c_str(), nTried, nNew);
    return nAdded > 0;
}

void CAddrMan::MarkGood(const CService& addr, int64_t nTime)
{
    SCOPED_LOCK(cs);
    MarkGood_(addr, nTime);
}

void CAddrMan::MarkAttempt(const CService& addr, int64_t nTime)
{
    SCOPED_LOCK(cs);
    MarkAttempt_(addr, nTime);
}

void CAddrMan::MarkConnected(const CService& addr, int64_t nTime)
{
    SCOPED_LOCK(cs);
    MarkConnected_(addr, nTime);
}

CAddress CAddrMan::PickAddress(int nUnkBias)
{
    SCOPED_LOCK(cs);
    return Select_(nUnkBias);
}

std::vector<CAddress> CAddrMan::SampleAddresses()
{
    SCOPED_LOCK(cs);
    std::vector<CAddress> vAddr;
    GetAddr_(vAddr);
    return vAddr;
}

bool CAddrMan::Find(const CNetAddr& addr, CAddrInfo& infoOut) const
{
    SCOPED_LOCK(cs);
    const auto it = mapAddr.find(addr);
    if (it == mapAddr.end())
        return false;
    // The entry is copied out, since a reference could be changed or erased as soon as the lock is
    // released.
    infoOut = mapInfo.at(it->second);
    return true;
}

int CAddrMan::NewCount() const
{
    SCOPED_LOCK(cs);
    return nNewCount;
}

int CAddrMan::TriedCount() const
{
    SCOPED_LOCK(cs);
    return nTriedCount;
}

std::vector<unsigned char> CAddrMan::BucketKey() const
{
    SCOPED_LOCK(cs);
    return vchBucketKey;
}

// ---------------------------------------------------------------------------
// The book: inner operations, called with cs held

std::vector<int> CAddrMan::SortedIds() const
{
    std::vector<int> vIds;
    vIds.reserve(mapInfo.size());
    for (const auto& entry : mapInfo)
        vIds.push_back(entry.first);
    // Ids are handed out in rising order, so this is the order of creation, whatever order the map
    // iterates in.
    std::sort(vIds.begin(), vIds.end());
    return vIds;
}

void CAddrMan::Clear_()
{
    // The bucket key is left alone here: Clear draws a fresh one, while Build takes the one from
    // the file.
    nNextId = 0;
    mapInfo.clear();
    mapAddr.clear();
    vRandom.clear();
    nTriedCount = 0;
    nNewCount = 0;
    vvTried.assign(ADDRMAN_TRIED_BUCKET_COUNT, {});
    vvNew.assign(ADDRMAN_NEW_BUCKET_COUNT, {});
    UpdateSize();
}

CAddrInfo* CAddrMan::FindEntry(const CNetAddr& addr, int* pnId)
{
    // The lookup ignores the port, which is why the Mark methods compare it themselves. On a miss
    // *pnId is not written.
    const auto it = mapAddr.find(addr);
    if (it == mapAddr.end())
        return nullptr;
    if (pnId)
        *pnId = it->second;
    const auto itInfo = mapInfo.find(it->second);
    ALWAYS_ASSERT(itInfo != mapInfo.end());
    return &itInfo->second;
}

CAddrInfo* CAddrMan::CreateEntry(const CAddress& addr, const CNetAddr& source, int* pnId)
{
    // Registers the entry in both maps and at the end of vRandom. It is in no bucket yet and
    // nNewCount is unchanged: Insert_ does both.
    const int nId = nNextId++;
    CAddrInfo& info = mapInfo[nId] = CAddrInfo(addr, source);
    mapAddr[addr] = nId;
    info.nShufflePos = static_cast<int>(vRandom.size());
    vRandom.push_back(nId);
    UpdateSize();
    if (pnId)
        *pnId = nId;
    return &info;
}

void CAddrMan::SwapRandom(int nPos1, int nPos2)
{
    if (nPos1 == nPos2)
        return;
    ALWAYS_ASSERT(nPos1 >= 0 && nPos2 >= 0);
    ALWAYS_ASSERT(static_cast<size_t>(nPos1) < vRandom.size() && static_cast<size_t>(nPos2) < vRandom.size());
    const int nId1 = vRandom[nPos1];
    const int nId2 = vRandom[nPos2];
    ALWAYS_ASSERT(mapInfo.count(nId1) == 1 && mapInfo.count(nId2) == 1);
    // Each entry stores its own place in vRandom, so both back references must change together
    // with the two slots.
    mapInfo[nId1].nShufflePos = nPos2;
    mapInfo[nId2].nShufflePos = nPos1;
    vRandom[nPos1] = nId2;
    vRandom[nPos2] = nId1;
}

void CAddrMan::DeleteEntry(int nId)
{
    // Meant for a new entry whose last bucket slot is gone: it lowers nNewCount and does not look
    // into the buckets.
    const auto it = mapInfo.find(nId);
    ALWAYS_ASSERT(it != mapInfo.end());
    // Swapping the id to the end makes removal constant in time: deleting 5 from [5, 8, 9] gives
    // [9, 8, 5] and then [9, 8].
    SwapRandom(it->second.nShufflePos, static_cast<int>(vRandom.size()) - 1);
    vRandom.pop_back();
    // The entry itself is the key for this erase, so it must still exist; mapInfo comes second.
    mapAddr.erase(it->second);
    mapInfo.erase(it);
    --nNewCount;
    UpdateSize();
}

void CAddrMan::ShrinkNew(int nBucket)
{
    ALWAYS_ASSERT(nBucket >= 0 && nBucket < ADDRMAN_NEW_BUCKET_COUNT);
    NewBucket& bucket = vvNew[nBucket];
    const int64_t nNow = GetNetworkTime();
    // The entries lie scattered in memory: ask for all of them at once
    // rather than wait for each in turn.
    for (const CNewSlot& slot : bucket) {
        __builtin_prefetch(slot.pInfo);
        // The last byte is prefetched too, because an entry may span more than one cache line.
        __builtin_prefetch(reinterpret_cast<const char*>(slot.pInfo) + sizeof(CAddrInfo) - 1);
    }
    // The first stale entry in id order is taken at once; the random choice is made just when none
    // is stale.
    int nChosen = -1;
    for (size_t i = 0; i < bucket.size(); ++i) {
        if (bucket[i].pInfo->IsStale(nNow)) {
            nChosen = static_cast<int>(i);
            break;
        }
    }
    if (nChosen < 0) {
        // The four positions come from one uniform draw over size^4
        // outcomes: the same distribution as four draws, for one call.
        const uint64_t nSize = bucket.size();
        // The draw is read as digits in base nSize: with size 10, 4727 marks positions 7, 2, 7 and
        // 4, so a repeat leaves three candidates. The four factors must match
        // ADDRMAN_REPLACEMENT_DRAWS, and nSize must be above zero and below 65536 for the product
        // to fit.
        uint64_t nDraw = draws.Below(nSize * nSize * nSize * nSize);
        bool fDrawn[ADDRMAN_NEW_BUCKET_SIZE] = {};
        for (int n = 0; n < ADDRMAN_REPLACEMENT_DRAWS; ++n) {
            fDrawn[nDraw % nSize] = true;
            nDraw /= nSize;
        }
        for (size_t i = 0; i < bucket.size(); ++i) {
            // Among the marked entries the one seen longest ago loses; on a tie the lower position
            // does.
            if (fDrawn[i] && (nChosen < 0 || bucket[i].pInfo->nTime < bucket[nChosen].pInfo->nTime))
                nChosen = static_cast<int>(i);
        }
    }
    // Copied because the erase below would invalidate a reference to the slot. The entry itself is
    // deleted just when this was its last bucket.
    const CNewSlot chosen = bucket[nChosen];
    bucket.erase(bucket.begin() + nChosen);
    if (--chosen.pInfo->nRefCount == 0)
        DeleteEntry(chosen.nId);
}

int CAddrMan::SelectTried(int nBucket)
{
    std::vector<int>& bucket = vvTried[nBucket];
    const int nSize = static_cast<int>(bucket.size());
    int nOldest = -1;
    for (int i = 0; i < ADDRMAN_REPLACEMENT_DRAWS && i < nSize; ++i) {
        // A partial shuffle: position i receives a random entry from those not yet drawn, so the
        // candidates are distinct. Later swaps touch higher positions, so nOldest stays correct.
        // The bucket ends up reordered, which is harmless as its order carries no meaning. An
        // empty bucket returns -1.
        const int nPos = i + draws.IntBelow(nSize - i);
        std::swap(bucket[i], bucket[nPos]);
        if (nOldest < 0 || mapInfo.at(bucket[i]).nLastGood < mapInfo.at(bucket[nOldest]).nLastGood)
            nOldest = i;
    }
    return nOldest;
}

void CAddrMan::MakeTried(CAddrInfo& info, int nId, int nOrigin)
{
    ALWAYS_ASSERT(BucketHolds(vvNew[nOrigin], nId)); // vvNew[nOrigin].count(nId) == 1
    // The entry knows how many new buckets hold it but not which, so the whole table is searched.
    for (NewBucket& bucket : vvNew) {
        if (BucketErase(bucket, nId))
            --info.nRefCount;
    }
    // The entry counts once, however many slots it had.
    --nNewCount;
    ALWAYS_ASSERT(info.nRefCount == 0);

    std::vector<int>& vTried = vvTried[info.TriedBucketIndex(vchBucketKey)];
    if (vTried.size() < ADDRMAN_TRIED_BUCKET_SIZE) {
        vTried.push_back(nId);
        ++nTriedCount;
        info.fTried = true;
        return;
    }
    const int nPos = SelectTried(info.TriedBucketIndex(vchBucketKey));
    CAddrInfo& victim = mapInfo.at(vTried[nPos]);
    // The tried bucket is full, so the entry with the oldest success among those drawn goes back
    // to new with a single reference.
    victim.fTried = false;
    victim.nRefCount = 1;
    int nBucket = victim.NewBucketIndex(vchBucketKey, victim.sourceAddr);
    // If the victim's own bucket is full, nOrigin takes it. That one has room, as the promoted
    // entry has just left it, so nothing else needs evicting.
    if (vvNew[nBucket].size() >= ADDRMAN_NEW_BUCKET_SIZE)
        nBucket = nOrigin;
    BucketInsert(vvNew[nBucket], vTried[nPos], victim);
    ++nNewCount;
    // Overwritten after BucketInsert, which still reads the victim's id from this slot. One entry
    // leaves tried and one joins, so nTriedCount stays as it is.
    vTried[nPos] = nId;
    info.fTried = true;
}

bool CAddrMan::Insert_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty)
{
    if (!addr.IsPublic())
        return false;
    int nId;
    CAddrInfo* pinfo = FindEntry(addr, &nId);
    bool fNew = false;
    if (pinfo) {
        // Without a time the announcement can add service bits but no freshness.
        if (addr.nTime == 0) {
            pinfo->nServices |= addr.nServices;
            return false;
        }
        const int64_t nAnnounced = addr.nTime;
        // Small gains in time are ignored. For an address announced as seen within the last day,
        // with a penalty of 7200, the stored time must lie more than 3600 + 7200 = 10800 seconds
        // behind the announced one; it then becomes the announced time less 7200.
        const int64_t nInterval = GetNetworkTime() - nAnnounced < 24 * 60 * 60 ? 60 * 60 : 24 * 60 * 60;
        if (pinfo->nTime == 0 || static_cast<int64_t>(pinfo->nTime) < nAnnounced - nInterval - nTimePenalty)
            pinfo->nTime = static_cast<uint32_t>(std::max<int64_t>(0, nAnnounced - nTimePenalty));
        pinfo->nServices |= addr.nServices;
        // Checked after the update above: an announcement must still be newer than the stored time
        // to earn the entry another bucket.
        if (pinfo->nTime != 0 && nAnnounced <= static_cast<int64_t>(pinfo->nTime))
            return false;
        if (pinfo->fTried || pinfo->nRefCount >= ADDRMAN_NEW_BUCKETS_PER_ADDRESS)
            return false;
        // Each reference halves the chance of another: with three, the draw is below 8 and one in
        // eight passes. Frequent repetition thus spreads an address ever more slowly.
        if (pinfo->nRefCount > 0 && draws.IntBelow(1 << pinfo->nRefCount) != 0)
            return false;
    } else {
        pinfo = CreateEntry(addr, source, &nId);
        // The subtraction is done in signed 64 bits and clamped at 0, since the unsigned field
        // would wrap to a far future time.
        pinfo->nTime = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(pinfo->nTime) - nTimePenalty));
        ++nNewCount;
        fNew = true;
    }
    // Uses the source reporting now, not the one stored in the entry, so reports from different
    // source groups can put an address in several buckets.
    const int nBucket = pinfo->NewBucketIndex(vchBucketKey, source);
    if (BucketHolds(vvNew[nBucket], nId))
        return fNew;
    ++pinfo->nRefCount;
    // ShrinkNew frees one slot, so the insert below cannot push the bucket over its limit.
    if (vvNew[nBucket].size() >= ADDRMAN_NEW_BUCKET_SIZE)
        ShrinkNew(nBucket);
    BucketInsert(vvNew[nBucket], nId, *pinfo);
    return fNew;
}

void CAddrMan::MarkGood_(const CService& addr, int64_t nTime)
{
    int nId;
    CAddrInfo* pinfo = FindEntry(addr, &nId);
    // The book keeps one port per address, so a report about another port says nothing about this
    // entry.
    if (!pinfo || pinfo->PortNumber() != addr.PortNumber())
        return;
    pinfo->nLastGood = nTime;
    pinfo->nLastTry = nTime;
    pinfo->nTime = static_cast<uint32_t>(nTime);
    pinfo->nTries = 0;
    // For an entry already in tried the refreshed times and the cleared failures are all there is
    // to do.
    if (pinfo->fTried)
        return;
    // The search starts at a random bucket because the one found becomes the fallback for a
    // displaced entry; a fixed start would favour low-numbered buckets.
    const int nStart = draws.IntBelow(ADDRMAN_NEW_BUCKET_COUNT);
    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; ++n) {
        const int nBucket = (nStart + n) % ADDRMAN_NEW_BUCKET_COUNT;
        if (BucketHolds(vvNew[nBucket], nId)) {
            WriteLog("Moving %s to tried\n", addr.AsString().c_str());
            MakeTried(*pinfo, nId, nBucket);
            return;
        }
    }
}

void CAddrMan::MarkAttempt_(const CService& addr, int64_t nTime)
{
    CAddrInfo* pinfo = FindEntry(addr);
    if (!pinfo || pinfo->PortNumber() != addr.PortNumber())
        return;
    pinfo->nLastTry = nTime;
    // Counted before the outcome is known: an attempt stands as a failure until MarkGood_ resets
    // the count.
    ++pinfo->nTries;
}

void CAddrMan::MarkConnected_(const CService& addr, int64_t nTime)
{
    CAddrInfo* pinfo = FindEntry(addr);
    if (!pinfo || pinfo->PortNumber() != addr.PortNumber())
        return;
    // The time moves just when it lags by more than 20 minutes, so repeated calls during a
    // connection change little. Failures and the last success are left to MarkGood_.
    if (nTime - static_cast<int64_t>(pinfo->nTime) > 20 * 60)
        pinfo->nTime = static_cast<uint32_t>(nTime);
}

CAddress CAddrMan::Select_(int nUnkBias)
{
    // A non-empty vRandom means at least one table has an entry, which the drawing loops need in
    // order to end.
    if (vRandom.empty())
        return CAddress();
    nUnkBias = std::clamp(nUnkBias, 0, 100);
    constexpr int ONE = 1 << 30;
    // Square roots dampen the larger table. With 100 tried, 2500 new and a bias of 50 the weights
    // are 10 * 50 = 500 and 50 * 50 = 2500, so tried is used one time in six.
    const double fTriedWeight = std::sqrt(static_cast<double>(nTriedCount)) * (100 - nUnkBias);
    const double fNewWeight = std::sqrt(static_cast<double>(nNewCount)) * nUnkBias;
    bool fUseTried = (fTriedWeight + fNewWeight) * draws.IntBelow(ONE) / ONE < fTriedWeight;
    // A table without entries is never drawn from, whatever the bias says.
    if (nTriedCount == 0)
        fUseTried = false;
    else if (nNewCount == 0)
        fUseTried = true;
    const int64_t nNow = GetNetworkTime();
    double fFactor = 1.0;
    while (true) {
        const CAddrInfo& info = fUseTried ? DrawTried() : DrawNew();
        // A drawn entry is accepted with its chance times fFactor, and each refusal raises the
        // factor. After 30 refusals it is about 237, so even an entry with chance 0.005 is taken
        // for certain.
        if (draws.IntBelow(ONE) < fFactor * info.SelectionChance(nNow) * ONE)
            return info;
        fFactor *= 1.2;
    }
}

const CAddrInfo& CAddrMan::DrawTried() const
{
    while (true) {
        // The bucket is drawn before the slot, so an entry alone in its bucket comes up more often
        // than one in a full bucket. The caller must know that tried is not empty, or this would
        // not return.
        const std::vector<int>& bucket = vvTried[draws.IntBelow(ADDRMAN_TRIED_BUCKET_COUNT)];
        if (bucket.empty())
            continue;
        const auto it = mapInfo.find(bucket[draws.IntBelow(static_cast<int>(bucket.size()))]);
        ALWAYS_ASSERT(it != mapInfo.end()); // mapInfo.count(vTried[nPos]) == 1
        return it->second;
    }
}

const CAddrInfo& CAddrMan::DrawNew() const
{
    while (true) {
        // An entry held by several buckets has several chances of being drawn. As in DrawTried, an
        // empty table would loop forever.
        const NewBucket& bucket = vvNew[draws.IntBelow(ADDRMAN_NEW_BUCKET_COUNT)];
        if (!bucket.empty())
            return *bucket[draws.IntBelow(static_cast<int>(bucket.size()))].pInfo;
    }
}

void CAddrMan::GetAddr_(std::vector<CAddress>& vAddr)
{
    const int nSize = static_cast<int>(vRandom.size());
    const int nCount = std::min(ADDRMAN_GETADDR_PERCENT * nSize / 100, ADDRMAN_GETADDR_MAX);
    for (int i = 0; i < nCount; ++i) {
        // Shuffles just the first nCount positions, which gives distinct random entries at a cost
        // set by the sample. Going through SwapRandom keeps nShufflePos right.
        SwapRandom(i, i + draws.IntBelow(nSize - i));
        vAddr.push_back(mapInfo.at(vRandom[i]));
    }
}

// ---------------------------------------------------------------------------
// File form

void CAddrMan::Serialize(CDataStream& s) const
{
    SCOPED_LOCK(cs);
    // The bucket count is stored so that Build can tell whether the bucket lists fit its own
    // table.
    s << static_cast<unsigned char>(0) << vchBucketKey << int32_t{nNewCount} << int32_t{nTriedCount}
      << int32_t{ADDRMAN_NEW_BUCKET_COUNT};
    const std::vector<int> vIds = SortedIds();
    std::unordered_map<int, int32_t> mapIndex;
    int32_t nWritten = 0;
    for (int nId : vIds) {
        const CAddrInfo& info = mapInfo.at(nId);
        if (nWritten == nNewCount)
            break;
        // Bucket lists name entries by record number, not id. With ids 3, 7 and 9 of which 7 is
        // tried, 3 gets 0 and 9 gets 1; the number noted for 7 is not used, as no new bucket holds
        // it.
        mapIndex[nId] = nWritten;
        if (info.nRefCount > 0) {
            s << info;
            ++nWritten;
        }
    }
    nWritten = 0;
    for (int nId : vIds) {
        const CAddrInfo& info = mapInfo.at(nId);
        if (nWritten == nTriedCount)
            break;
        // Tried entries need no bucket list, because their bucket follows from the address and the
        // key.
        if (info.fTried) {
            s << info;
            ++nWritten;
        }
    }
    for (const NewBucket& bucket : vvNew) {
        s << static_cast<int32_t>(bucket.size());
        for (const CNewSlot& slot : bucket)
            s << mapIndex.at(slot.nId);
    }
}

void CAddrMan::Unserialize(CDataStream& s)
{
    SCOPED_LOCK(cs);
    // Everything is parsed into raw first, so Build starts from a complete set of records.
    RawBook raw;
    try {
        ReadRaw(s, raw);
    } catch (...) {
        Clear_();
        throw;
    }
    Build(raw);
}

void CAddrMan::ReadRaw(CDataStream& s, RawBook& raw)
{
    unsigned char nFormat;
    int32_t nNew, nTried, nBuckets;
    s >> nFormat >> raw.vchKey >> nNew >> nTried >> nBuckets;
    // Counts come from the file: nothing is reserved ahead of the bytes.
    for (int32_t n = 0; n < nNew; ++n)
        s >> raw.vNew.emplace_back();
    for (int32_t n = 0; n < nTried; ++n)
        s >> raw.vTried.emplace_back();
    raw.nBuckets = nBuckets;
    for (int32_t nBucket = 0; nBucket < nBuckets; ++nBucket) {
        int32_t nSize;
        s >> nSize;
        // A list is added even for an empty bucket, so that list n belongs to bucket n when Build
        // indexes them.
        std::vector<int32_t>& vIndices = raw.vBucketLists.emplace_back();
        for (int32_t n = 0; n < nSize; ++n)
            s >> vIndices.emplace_back();
    }
}

// Rebuilds the book from what a file held. For a file this book wrote the
// result is the book as written; anything else is cut down to a book that
// keeps the invariants.
void CAddrMan::Build(RawBook& raw)
{
    Clear_();
    // Must be set before the first bucket index is computed below.
    vchBucketKey = raw.vchKey;

    // Maps a record's number in the file to its new id; -1 marks a duplicate that was dropped.
    std::vector<int> vRecordId(raw.vNew.size(), -1);
    for (size_t n = 0; n < raw.vNew.size(); ++n) {
        const CAddrInfo& record = raw.vNew[n];
        if (mapAddr.count(record))
            continue;
        const int nId = nNextId++;
        CAddrInfo& info = mapInfo[nId] = record;
        // The count restarts at zero and rises with each slot filled by placeInNew, so it matches
        // the buckets whatever the record said.
        info.nRefCount = 0;
        info.fTried = false;
        mapAddr[record] = nId;
        vRecordId[n] = nId;
    }
    for (const CAddrInfo& record : raw.vTried) {
        // New records were read in first, so an address listed in both tables stays in new.
        if (mapAddr.count(record))
            continue;
        std::vector<int>& vTried = vvTried[record.TriedBucketIndex(vchBucketKey)];
        // A tried record that finds its bucket full is dropped, not moved to new.
        if (vTried.size() >= ADDRMAN_TRIED_BUCKET_SIZE)
            continue;
        const int nId = nNextId++;
        CAddrInfo& info = mapInfo[nId] = record;
        info.nRefCount = 0;
        info.fTried = true;
        mapAddr[record] = nId;
        vTried.push_back(nId);
    }

    auto placeInNew = [this](int nBucket, int nId) {
        NewBucket& bucket = vvNew[nBucket];
        CAddrInfo& info = mapInfo.at(nId);
        // A full bucket, an entry at its reference limit or a repeated listing is passed over
        // silently; an entry left without a slot is removed further down.
        if (bucket.size() >= ADDRMAN_NEW_BUCKET_SIZE || info.nRefCount >= ADDRMAN_NEW_BUCKETS_PER_ADDRESS ||
            BucketHolds(bucket, nId))
            return;
        BucketInsert(bucket, nId, info);
        ++info.nRefCount;
    };
    // Stored lists make sense just for a table of the same size. Otherwise each new entry gets one
    // bucket, computed from its stored source.
    if (raw.nBuckets == ADDRMAN_NEW_BUCKET_COUNT) {
        for (int nBucket = 0; nBucket < ADDRMAN_NEW_BUCKET_COUNT; ++nBucket) {
            for (int32_t nIndex : raw.vBucketLists[nBucket]) {
                // Skips numbers outside the record list and those of dropped duplicates.
                if (nIndex >= 0 && static_cast<size_t>(nIndex) < vRecordId.size() && vRecordId[nIndex] >= 0)
                    placeInNew(nBucket, vRecordId[nIndex]);
            }
        }
    } else {
        for (int nId : vRecordId) {
            if (nId >= 0)
                placeInNew(mapInfo.at(nId).NewBucketIndex(vchBucketKey, mapInfo.at(nId).sourceAddr), nId);
        }
    }

    // SortedIds returns its own vector, so mapInfo can be erased from during the loop. Positions
    // and counts are given out here, once it is known which entries stay.
    for (int nId : SortedIds()) {
        CAddrInfo& info = mapInfo.at(nId);
        if (!info.fTried && info.nRefCount == 0) {
            mapAddr.erase(info);
            mapInfo.erase(nId);
            continue;
        }
        info.nShufflePos = static_cast<int>(vRandom.size());
        vRandom.push_back(nId);
        (info.fTried ? nTriedCount : nNewCount) += 1;
    }
    UpdateSize();
}

std::string CAddrMan::CheckConsistency() const
{
    SCOPED_LOCK(cs);
    if (vRandom.size() != mapInfo.size() || mapAddr.size() != mapInfo.size())
        return "table sizes differ";
    // With equal sizes and each entry pointing back at its own position, vRandom is proved to hold
    // each id exactly once.
    for (size_t i = 0; i < vRandom.size(); ++i) {
        const auto it = mapInfo.find(vRandom[i]);
        if (it == mapInfo.end() || it->second.nShufflePos != static_cast<int>(i))
            return FormatString("vRandom[%u] is out of place", static_cast<unsigned>(i));
    }
    for (const auto& [addr, nId] : mapAddr) {
        const auto it = mapInfo.find(nId);
        if (it == mapInfo.end() || static_cast<const CNetAddr&>(it->second) != addr)
            return "address index names the wrong entry";
    }
    std::map<int, int> mapNewHolders;
    for (const NewBucket& bucket : vvNew) {
        if (bucket.size() > ADDRMAN_NEW_BUCKET_SIZE)
            return "a new bucket is overfull";
        for (size_t i = 0; i < bucket.size(); ++i) {
            const int nId = bucket[i].nId;
            // Requiring a strict rise catches wrong order and duplicates in one test.
            if (i > 0 && bucket[i - 1].nId >= nId)
                return "a new bucket is unordered or holds an id twice";
            const auto it = mapInfo.find(nId);
            // The pointer is compared too, since ShrinkNew and DrawNew follow it without
            // consulting the map.
            if (it == mapInfo.end() || it->second.fTried || bucket[i].pInfo != &it->second)
                return "a new bucket names a missing or tried entry";
            ++mapNewHolders[nId];
        }
    }
    std::map<int, int> mapTriedHolders;
    for (size_t nBucket = 0; nBucket < vvTried.size(); ++nBucket) {
        if (vvTried[nBucket].size() > ADDRMAN_TRIED_BUCKET_SIZE)
            return "a tried bucket is overfull";
        for (int nId : vvTried[nBucket]) {
            const auto it = mapInfo.find(nId);
            // The tried bucket can be recomputed from the entry. New buckets are not checked this
            // way, because the source behind each slot is not kept.
            if (it == mapInfo.end() || !it->second.fTried ||
                it->second.TriedBucketIndex(vchBucketKey) != static_cast<int>(nBucket))
                return "a tried bucket names a wrong entry";
            ++mapTriedHolders[nId];
        }
    }
    int nNew = 0, nTried = 0;
    for (const auto& [nId, info] : mapInfo) {
        if (info.fTried) {
            ++nTried;
            // Looking up an absent id yields 0, so a tried entry missing from its table fails here
            // as well.
            if (info.nRefCount != 0 || mapTriedHolders[nId] != 1 || mapNewHolders.count(nId))
                return FormatString("tried entry %d is misplaced", nId);
        } else {
            ++nNew;
            if (info.nRefCount < 1 || info.nRefCount > ADDRMAN_NEW_BUCKETS_PER_ADDRESS ||
                mapNewHolders[nId] != info.nRefCount)
                return FormatString("new entry %d has a wrong reference count", nId);
        }
        if (nId >= nNextId)
            return "an id is not below the next id";
    }
    // The running counters are compared with a fresh count, since selection and Serialize both
    // rely on them.
    if (nNew != nNewCount || nTried != nTriedCount)
        return "table counts are wrong";
    return "";
}
