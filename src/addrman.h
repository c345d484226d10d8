// The address manager: the node's book of peer addresses it might connect to.
//
// Addresses heard from peers and seeds go into 256 "new" buckets; addresses
// the node has connected to move into 64 "tried" buckets. Where an address
// lands is a keyed hash of its network group (and, for new buckets, of the
// group of the peer that told it), so that no single operator can fill the
// book; full buckets evict old, failing and unlucky entries at random.
//
//   peerAddresses.Insert(addr, pfrom->addrPeer);       // heard from a peer
//   CAddress next = peerAddresses.PickAddress(50);     // whom to try next
//   if (next.IsUsable()) ...
//
// Invariants (CheckConsistency tests them): every id in a bucket and in
// vRandom names an entry; an entry is in 1 to 4 new buckets (nRefCount of
// them) or in exactly one tried bucket; a bucket holds each id once and at
// most 64; one entry per IP address (the port is not part of the key);
// vRandom lists every entry once and each entry knows its position there;
// nNewCount and nTriedCount count the entries of each table.
//
// Locking: every public operation takes cs for its whole run; cs is taken
// innermost (cs_main may be held) and no other lock is taken under it.
#ifndef TOVALINE_ADDRMAN_H
#define TOVALINE_ADDRMAN_H

#include "netbase.h"
#include "protocol.h"
#include "random.h"
#include "serialize.h"
#include "sync.h"
#include "timedata.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// One entry of the book: an address with what the book knows about it.
class CAddrInfo : public CAddress
{
public:
    CNetAddr sourceAddr;    // the peer or seed that first told us this address
    int64_t nLastGood = 0;  // last successful connection, 0 for never
    int32_t nTries = 0;     // connection attempts since the last success
    int nRefCount = 0;      // new buckets holding the entry (0 when tried)
    bool fTried = false;    // the entry is in a tried bucket
    int nShufflePos = -1;   // position in vRandom

    CAddrInfo() = default;
    CAddrInfo(const CAddress& addr, const CNetAddr& source) : CAddress(addr), sourceAddr(source) {}

    // Not worth keeping: never seen, seen long ago or in the future, or
    // failing, unless tried within the last minute.
    [[nodiscard]] bool IsStale(int64_t nNow) const;

    // The relative chance of being chosen when drawn: falls with the time
    // since last seen, a hundredfold for a try within ten minutes, and with
    // each failed attempt (the first eight count), but never reaches 0.
    [[nodiscard]] double SelectionChance(int64_t nNow) const;

    // The tried bucket (0 to 63) of this address under the key.
    [[nodiscard]] int TriedBucketIndex(const std::vector<unsigned char>& vchKey) const;

    // The new bucket (0 to 255) of this address when told by `source`.
    [[nodiscard]] int NewBucketIndex(const std::vector<unsigned char>& vchKey, const CNetAddr& source) const;

    // Disk record (62 bytes): int32 0, uint32 nTime, uint64 services,
    // address and port, source address, int64 nLastGood, int32 nTries.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeMany(s, int32_t{0}, nTime, nServices, static_cast<const CService&>(*this), sourceAddr, nLastGood,
                      nTries);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int32_t nRecordVersion;
        UnserializeMany(s, nRecordVersion, nTime, nServices, static_cast<CService&>(*this), sourceAddr, nLastGood,
                        nTries);
    }
};

// The book's capacities and the ages that make an entry stale.
constexpr int ADDRMAN_TRIED_BUCKET_COUNT = 64;
constexpr int ADDRMAN_TRIED_BUCKET_SIZE = 64;
constexpr int ADDRMAN_TRIED_BUCKETS_PER_GROUP = 4;
constexpr int ADDRMAN_NEW_BUCKET_COUNT = 256;
constexpr int ADDRMAN_NEW_BUCKET_SIZE = 64;
constexpr int ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP = 32;
constexpr int ADDRMAN_NEW_BUCKETS_PER_ADDRESS = 4;
constexpr int ADDRMAN_REPLACEMENT_DRAWS = 4;
constexpr int ADDRMAN_GETADDR_PERCENT = 23;
constexpr int ADDRMAN_GETADDR_MAX = 2500;
constexpr int64_t ADDRMAN_HORIZON = 30 * 24 * 60 * 60;
constexpr int64_t ADDRMAN_FUTURE_SLACK = 10 * 60;
constexpr int ADDRMAN_RETRIES = 3;
constexpr int64_t ADDRMAN_MIN_FAIL = 7 * 24 * 60 * 60;
constexpr int ADDRMAN_MAX_FAILURES = 10;
constexpr int ADDRMAN_MAX_COUNTED_TRIES = 8;

// A place in a new bucket: an entry's id and the entry itself (entries do
// not move while they are in a bucket).
struct CNewSlot {
    int nId;
    CAddrInfo* pInfo;
};

// CNetAddr's own order (its bytes compared in turn), as two comparisons of
// 64-bit words instead of a call to memcmp: every lookup of the book takes
// a dozen of them.
struct CNetAddrOrder {
    static uint64_t Word(const CNetAddr& addr, size_t nOffset)
    {
        uint64_t n;
        std::memcpy(&n, addr.GetBytes().data() + nOffset, sizeof(n));
        if constexpr (std::endian::native == std::endian::little)
            n = __builtin_bswap64(n);
        return n;
    }
    bool operator()(const CNetAddr& a, const CNetAddr& b) const
    {
        const uint64_t nHighA = Word(a, 0), nHighB = Word(b, 0);
        return nHighA < nHighB || (nHighA == nHighB && Word(a, 8) < Word(b, 8));
    }
};

// The book. Neither copied nor moved.
class CAddrMan
{
public:
    // An empty book with a fresh random bucket key.
    CAddrMan();
    CAddrMan(const CAddrMan&) = delete;
    CAddrMan& operator=(const CAddrMan&) = delete;

    // Adds a public address (nTimePenalty seconds older than announced) told
    // by `source`, or refreshes its entry. True when a new entry was made.
    bool Insert(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty = 0);
    // The same for each address; true when any new entry was made.
    bool Insert(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty = 0);

    // A successful connection: moves the entry into a tried bucket.
    void MarkGood(const CService& addr, int64_t nTime = GetNetworkTime());
    // A connection attempt.
    void MarkAttempt(const CService& addr, int64_t nTime = GetNetworkTime());
    // Still connected: refreshes the last-seen time after 20 minutes.
    void MarkConnected(const CService& addr, int64_t nTime = GetNetworkTime());

    // An address to try, preferring new entries by nUnkBias percent (0 to
    // 100); the default CAddress when the book is empty.
    [[nodiscard]] CAddress PickAddress(int nUnkBias);

    // 23 percent of the entries (at most 2500), drawn at random.
    [[nodiscard]] std::vector<CAddress> SampleAddresses();

    // The entry count; any thread, without the lock.
    [[nodiscard]] int Size() const { return nSize.load(std::memory_order_relaxed); }

    // Copies the entry of the address (any port) into infoOut; false when
    // the book has none.
    bool Find(const CNetAddr& addr, CAddrInfo& infoOut) const;

    // Empties the book and draws a new bucket key.
    void Clear();

    // An empty string when the invariants hold, else the first broken one.
    [[nodiscard]] std::string CheckConsistency() const;

    // Counts of each table (for logs and tests).
    [[nodiscard]] int NewCount() const;
    [[nodiscard]] int TriedCount() const;

    // The file form of the book, written under cs: format byte 0, the bucket
    // key, the new and tried counts, 256, the new-entry records, the tried
    // records, then each new bucket's size and record indices.
    void Serialize(CDataStream& s) const;

    // Replaces the book with one read from `s`. A record or index that would
    // break an invariant is dropped; when reading fails the book is left
    // empty and the stream's exception passes on.
    void Unserialize(CDataStream& s);

    // The book's bucket key (tests).
    [[nodiscard]] std::vector<unsigned char> BucketKey() const;

private:
    // The parsed content of a book file before it is checked.
    struct RawBook {
        std::vector<unsigned char> vchKey;
        std::vector<CAddrInfo> vNew;
        std::vector<CAddrInfo> vTried;
        int nBuckets = 0;
        std::vector<std::vector<int32_t>> vBucketLists;
    };

    CAddrInfo* FindEntry(const CNetAddr& addr, int* pnId = nullptr);
    CAddrInfo* CreateEntry(const CAddress& addr, const CNetAddr& source, int* pnId);
    void SwapRandom(int nPos1, int nPos2);
    void DeleteEntry(int nId);
    void ShrinkNew(int nBucket);
    int SelectTried(int nBucket);
    void MakeTried(CAddrInfo& info, int nId, int nOrigin);
    bool Insert_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty);
    void MarkGood_(const CService& addr, int64_t nTime);
    void MarkAttempt_(const CService& addr, int64_t nTime);
    void MarkConnected_(const CService& addr, int64_t nTime);
    CAddress Select_(int nUnkBias);
    const CAddrInfo& DrawTried() const;
    const CAddrInfo& DrawNew() const;
    void GetAddr_(std::vector<CAddress>& vAddr);
    void Clear_();
    std::vector<int> SortedIds() const;
    void Build(RawBook& raw);
    static void ReadRaw(CDataStream& s, RawBook& raw);
    void UpdateSize() { nSize.store(static_cast<int>(vRandom.size()), std::memory_order_relaxed); }

    mutable CRecursiveMutex cs;
    std::vector<unsigned char> vchBucketKey;        // secret of all bucket hashes
    int nNextId = 0;
    std::unordered_map<int, CAddrInfo> mapInfo;     // id -> entry
    std::map<CNetAddr, int, CNetAddrOrder> mapAddr; // address (no port) -> id
    std::vector<int> vRandom;                       // every id, shuffled by the random operations
    int nTriedCount = 0;
    std::vector<std::vector<int>> vvTried;          // 64 buckets of at most 64 ids
    int nNewCount = 0;
    std::vector<std::vector<CNewSlot>> vvNew;       // 256 buckets of at most 64 ids, ascending
    std::atomic<int> nSize{0};                      // vRandom.size(), for Size
    mutable CRandomDraws draws;                     // every random choice of the book
};

// The node's one book.
extern CAddrMan peerAddresses;

// Marks a connected peer's address as still connected in peerAddresses.
void MarkAddressConnected(const CService& addr);

#endif
