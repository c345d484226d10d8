/*
 * Tests the address book: entries start in "new" buckets, move to "tried" after a success and fall
 * back to "new" when a full tried bucket needs room. The first tests check bucket numbers, address
 * order, staleness and selection chance on single values; the rest drive a whole CAddrMan through
 * Insert, MarkGood, MarkAttempt, MarkConnected and PickAddress. The fixture freezes the clock at
 * NOW, so the ages in the tests are exact. CheckConsistency returns an empty string for a sound
 * book and is called after most larger changes.
 */
#include "addrman.h"

#include "netbase.h"
#include "protocol.h"
#include "random.h"
#include "timedata.h"

#include "testutil.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Times in these tests are offsets from this moment, which fits the 32-bit nTime field with room
// for the future times used below.
constexpr int64_t NOW = 1800000000;

// By default an address was last seen an hour ago, recent enough not to be stale.
CAddress Addr(const std::string& strIP, uint16_t nPort = 51339, int64_t nTime = NOW - 3600)
{
    CAddress addr(CService(strIP, nPort, false), NODE_NETWORK);
    addr.nTime = static_cast<uint32_t>(nTime);
    return addr;
}

CNetAddr Source(const std::string& strIP)
{
    return CNetAddr(strIP, false);
}

// A public IPv4 address in group a.b (both below 256).
std::string GroupAddress(int a, int b, int n)
{
    // The last two bytes count n in base 256, so n = 300 in group 1.2 gives 1.2.1.44. Addresses
    // within a group stay distinct until n reaches 65536.
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// A fixed key makes bucket numbers repeatable; a CAddrMan has a key of its own that differs from
// book to book.
std::vector<unsigned char> CountingKey()
{
    std::vector<unsigned char> vchKey(32);
    for (int i = 0; i < 32; ++i)
        vchKey[i] = static_cast<unsigned char>(i);
    return vchKey;
}

// Bucket key 00 01 .. 1f; computed independently from the hash definition.
TEST(AddrManBuckets, KnownAnswers)
{
    struct Case {
        const char* ip;
        uint16_t port;
        const char* source;
        int nTried;
        int nNew;
    };
    const Case cases[] = {
        {"1.2.3.4", 51339, "5.6.7.8", 14, 170},
        {"203.0.113.7", 61339, "198.51.100.1", 27, 224},
        {"2001:470:1:2::1", 51339, "2a00:1450:4001::1", 33, 200},
        {"2a00:1450:4001::1", 8333, "1.2.3.4", 53, 152},
    };
    for (const Case& c : cases) {
        const CAddrInfo info(Addr(c.ip, c.port), Source(c.source));
        // The key and the entry settle the tried bucket, while the new bucket is asked for with a
        // source as well.
        EXPECT_EQ(info.TriedBucketIndex(CountingKey()), c.nTried) << c.ip;
        EXPECT_EQ(info.NewBucketIndex(CountingKey(), Source(c.source)), c.nNew) << c.ip;
    }
}

// The index's order must be CNetAddr's own: pairs differing in one byte at
// each position, both ways round, and random pairs.
TEST(AddrManIndex, OrderIsTheAddressOrder)
{
    std::vector<std::pair<CNetAddr, CNetAddr>> vPairs;
    for (int nByte = 0; nByte < 16; ++nByte) {
        unsigned char low[16] = {}, high[16] = {};
        // 0x7f and 0x80 lie on either side of the sign bit. Comparing the bytes as signed chars
        // would make 0x80 the smaller and turn the order round.
        low[nByte] = 0x7f;
        high[nByte] = 0x80;
        CNetAddr a, b;
        a.CopyBytesFrom(low);
        b.CopyBytesFrom(high);
        vPairs.emplace_back(a, b);
    }
    for (int n = 0; n < 1000; ++n) {
        unsigned char bytes[32];
        RandomBytes(bytes, sizeof(bytes));
        // With n = 18 the two addresses share their first 2 bytes, so the random pairs also make
        // the order look past equal leading bytes at varying depths.
        std::memcpy(bytes + 16, bytes, n % 16); // equal up to byte n % 16
        CNetAddr a, b;
        a.CopyBytesFrom(bytes);
        b.CopyBytesFrom(bytes + 16);
        vPairs.emplace_back(a, b);
        // An address paired with itself must not be less than itself in either direction, or a
        // sorted container using the order would break.
        vPairs.emplace_back(a, a);
    }
    const CNetAddrOrder order;
    for (const auto& [a, b] : vPairs) {
        EXPECT_EQ(order(a, b), a < b) << a.AsString() << " " << b.AsString();
        EXPECT_EQ(order(b, a), b < a) << a.AsString() << " " << b.AsString();
    }
}

TEST(AddrInfo, StalenessAndSelectionChance)
{
    CAddrInfo info(Addr("1.2.3.4", 51339, NOW - 100), CNetAddr());
    EXPECT_FALSE(info.IsStale(NOW));
    // With nLastGood still zero, three failed attempts are enough; an entry that has succeeded
    // before is allowed more, as the second entry shows.
    info.nTries = 3; // three attempts, never a success
    EXPECT_TRUE(info.IsStale(NOW));
    info.nLastTry = NOW - 60; // tried within the last minute
    EXPECT_FALSE(info.IsStale(NOW));
    info.nLastTry = NOW - 61;
    EXPECT_TRUE(info.IsStale(NOW));

    CAddrInfo seen(Addr("1.2.3.4", 51339, NOW - 100), CNetAddr());
    seen.nLastGood = NOW - 1000;
    seen.nTries = 9;
    EXPECT_FALSE(seen.IsStale(NOW));
    // One second more than seven days since the last success. That alone is not enough with nine
    // attempts; the tenth makes the entry stale.
    seen.nLastGood = NOW - 604801;
    EXPECT_FALSE(seen.IsStale(NOW));
    seen.nTries = 10;
    EXPECT_TRUE(seen.IsStale(NOW));
    // Clearing the attempts leaves nTime as the only possible cause of staleness in the checks
    // that follow.
    seen.nTries = 0;
    seen.nTime = static_cast<uint32_t>(NOW - 2592001); // older than 30 days
    EXPECT_TRUE(seen.IsStale(NOW));
    seen.nTime = static_cast<uint32_t>(NOW + 601); // far in the future
    EXPECT_TRUE(seen.IsStale(NOW));
    seen.nTime = 0;
    EXPECT_TRUE(seen.IsStale(NOW));

    CAddrInfo fresh(Addr("1.2.3.4", 51339, NOW - 600), CNetAddr());
    // The chance starts as 600 / (600 + age in seconds), so an age of 600 gives one half.
    EXPECT_DOUBLE_EQ(fresh.SelectionChance(NOW), 0.5);
    fresh.nTries = 2;
    // Each failed attempt divides the chance by 1.5, so two divide it by 2.25.
    EXPECT_DOUBLE_EQ(fresh.SelectionChance(NOW), 0.5 / 2.25);
    fresh.nLastTry = NOW - 599; // tried within ten minutes: a hundredfold less
    EXPECT_DOUBLE_EQ(fresh.SelectionChance(NOW), 0.005 / 2.25);
    fresh.nLastTry = NOW + 5; // a try in the future counts as recent too
    EXPECT_DOUBLE_EQ(fresh.SelectionChance(NOW), 0.005 / 2.25);

    // However many attempts failed, the chance stays above zero.
    CAddrInfo failing(Addr("1.2.3.4", 51339, 0), CNetAddr());
    failing.nLastTry = NOW;
    for (int nTries : {8, 1800, 5000, INT32_MAX}) {
        failing.nTries = nTries;
        EXPECT_GT(failing.SelectionChance(NOW), 1e-12) << nTries;
        // The attempts stop counting at 8: all four values give the same chance, about 1.3e-10.
        // Without that limit the power of 1.5 would overflow for large counts and the chance would
        // drop to zero.
        EXPECT_DOUBLE_EQ(failing.SelectionChance(NOW), 600.0 / (600.0 + NOW) * 0.01 / std::pow(1.5, 8));
    }
}

class AddrManTest : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        // The clock is frozen before a test touches the book, since staleness, penalties and
        // selection all compare against the current time.
        SetTimeOverride(NOW);
    }
    void TearDown() override
    {
        // The override is shared by the process, so it must end here or later tests would run with
        // the frozen clock.
        SetTimeOverride(0);
        TestDataDir::TearDown();
    }
    // GoogleTest builds a new fixture for each test, so every test begins with an empty book and a
    // new bucket key.
    CAddrMan book;
};

TEST_F(AddrManTest, EmptyBook)
{
    EXPECT_EQ(book.Size(), 0);
    // Picking from an empty book gives back an unusable address, so callers must check IsUsable
    // before connecting.
    EXPECT_FALSE(book.PickAddress(50).IsUsable());
    EXPECT_TRUE(book.SampleAddresses().empty());
    EXPECT_EQ(book.CheckConsistency(), "");
    EXPECT_EQ(book.BucketKey().size(), 32u);
    CAddrMan other;
    // Bucket keys differ between books, so the tests below may rely only on results that hold for
    // any key, not on particular bucket numbers.
    EXPECT_NE(book.BucketKey(), other.BucketKey());
}

TEST_F(AddrManTest, InsertKeepsPublicAddressesOnceEach)
{
    // Private, loopback, link-local, unique local and documentation ranges: none can be reached on
    // the public Internet.
    for (const char* ip : {"10.0.0.1", "127.0.0.1", "192.168.1.1", "169.254.1.1", "fc00::1", "2001:db8::1"})
        EXPECT_FALSE(book.Insert(Addr(ip), Source("5.6.7.8"))) << ip;
    EXPECT_EQ(book.Size(), 0);

    EXPECT_TRUE(book.Insert(Addr("1.2.3.4"), Source("5.6.7.8")));
    // The return value means "newly added"; a known address gives false even where the call
    // updates the stored entry.
    EXPECT_FALSE(book.Insert(Addr("1.2.3.4"), Source("5.6.7.8")));
    EXPECT_FALSE(book.Insert(Addr("1.2.3.4", 9999), Source("5.6.7.8"))); // another port finds the entry
    EXPECT_EQ(book.Size(), 1);
    EXPECT_EQ(book.NewCount(), 1);
    EXPECT_EQ(book.CheckConsistency(), "");
    const CAddress picked = book.PickAddress(50);
    EXPECT_EQ(static_cast<const CService&>(picked), CService("1.2.3.4", 51339, false));
    EXPECT_NE(LogText().find("Added 1.2.3.4:51339 from 5.6.7.8: 0 tried, 1 new\n"), std::string::npos);

    // The penalty ages the entry; service bits are merged.
    EXPECT_TRUE(book.Insert(Addr("1.2.3.5", 51339, NOW - 100), Source("5.6.7.8"), 7200));
    // A repeat with nTime zero must not lower the stored time, which stays at NOW - 100 - 7200 =
    // NOW - 7300, while its service bits are added.
    CAddress bloom = Addr("1.2.3.5", 51339, 0);
    bloom.nServices = NODE_BLOOM;
    EXPECT_FALSE(book.Insert(bloom, Source("5.6.7.8")));
    CAddrInfo info;
    ASSERT_TRUE(book.Find(Source("1.2.3.5"), info));
    EXPECT_EQ(info.nTime, static_cast<uint32_t>(NOW - 7300));
    EXPECT_EQ(info.nServices, NODE_NETWORK | NODE_BLOOM);
    EXPECT_EQ(info.sourceAddr, Source("5.6.7.8"));
    // The second insert came from the same source and so maps to the same bucket; it must not
    // count as another reference.
    EXPECT_EQ(info.nRefCount, 1);
    EXPECT_FALSE(book.Find(Source("1.2.3.7"), info));

    EXPECT_TRUE(book.Insert(std::vector<CAddress>{Addr("1.2.3.6"), Addr("1.2.3.4"), Addr("10.1.1.1")},
                            Source("5.6.7.8")));
    EXPECT_NE(LogText().find("Added 1 addresses from 5.6.7.8: 0 tried, 3 new\n"), std::string::npos);
    EXPECT_EQ(book.CheckConsistency(), "");
}

TEST_F(AddrManTest, SampleGivesTwentyThreePercentUpTo2500)
{
    // Varying both the address and the source group spreads the entries over many buckets, so that
    // none is evicted and exactly 100 remain.
    for (int i = 0; i < 100; ++i)
        book.Insert(Addr(GroupAddress(20 + i % 50, i, i)), Source(GroupAddress(60, i, 1)));
    ASSERT_EQ(book.Size(), 100);
    std::vector<CAddress> vSample = book.SampleAddresses();
    EXPECT_EQ(vSample.size(), 23u);
    // The set drops repeats, so an equal size proves that no address was drawn twice.
    std::set<CService> distinct(vSample.begin(), vSample.end());
    EXPECT_EQ(distinct.size(), 23u);

    for (int i = 0; i < 20000; ++i)
        book.Insert(Addr(GroupAddress(1 + i % 200, i / 200 % 256, i)), Source(GroupAddress(100 + i % 97, i % 13, 1)));
    // Above 10869 entries, 23 percent reaches 2500 and the cap decides. The size is checked
    // because many of the 20000 inserts don't last: 10.x and 127.x are refused and full buckets
    // evict.
    ASSERT_GT(book.Size(), 2500 * 100 / 23);
    EXPECT_EQ(book.SampleAddresses().size(), 2500u);
    EXPECT_EQ(book.CheckConsistency(), "");
}

TEST_F(AddrManTest, FullNewBucketEvictsStaleThenOldestDrawn)
{
    // One address group told by one source lands in one new bucket.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(book.Insert(Addr(GroupAddress(1, 2, i), 51339, NOW - 1000 - i), Source("5.6.7.8")));
    ASSERT_EQ(book.Size(), 64);
    // Forty days is past the 30-day limit, so this entry is stale from the start.
    CAddress stale = Addr(GroupAddress(1, 2, 64), 51339, NOW - 40 * 24 * 3600);
    // A stale newcomer joins, and at the next arrival it is the one that leaves.
    ASSERT_TRUE(book.Insert(stale, Source("5.6.7.8")));
    EXPECT_EQ(book.Size(), 64);
    CAddrInfo info;
    // The newcomer is in the book although it is stale: its own arrival pushed out one of the
    // older entries, not itself.
    ASSERT_TRUE(book.Find(stale, info));
    ASSERT_TRUE(book.Insert(Addr(GroupAddress(1, 2, 65)), Source("5.6.7.8")));
    EXPECT_EQ(book.Size(), 64);
    EXPECT_FALSE(book.Find(stale, info));
    EXPECT_TRUE(book.Find(Source(GroupAddress(1, 2, 65)), info));

    // Without a stale entry, the oldest of four drawn ones goes: never the newest.
    for (int n = 66; n < 100; ++n) {
        // Each newcomer is a second older than the one before and must still be found, so the
        // entry that leaves has to come from those already in the bucket.
        ASSERT_TRUE(book.Insert(Addr(GroupAddress(1, 2, n), 51339, NOW - n), Source("5.6.7.8")));
        EXPECT_EQ(book.Size(), 64);
        EXPECT_TRUE(book.Find(Source(GroupAddress(1, 2, n)), info));
    }
    EXPECT_EQ(book.CheckConsistency(), "");
}

TEST_F(AddrManTest, MarkGoodMovesToTriedOnlyForTheSamePort)
{
    book.Insert(Addr("1.2.3.4"), Source("5.6.7.8"));
    // The book finds the entry by IP alone, but a success on another port says nothing about the
    // stored one, so it must not promote it.
    book.MarkGood(CService("1.2.3.4", 9999, false), NOW);
    EXPECT_EQ(book.TriedCount(), 0);
    book.MarkAttempt(CService("1.2.3.4", 9999, false), NOW);
    // An address the book has never seen is ignored, not added.
    book.MarkGood(CService("9.9.9.9", 51339, false), NOW);
    EXPECT_EQ(book.TriedCount(), 0);

    book.MarkGood(CService("1.2.3.4", 51339, false), NOW);
    EXPECT_EQ(book.TriedCount(), 1);
    EXPECT_EQ(book.NewCount(), 0);
    EXPECT_EQ(book.CheckConsistency(), "");
    EXPECT_NE(LogText().find("Moving 1.2.3.4:51339 to tried\n"), std::string::npos);
    EXPECT_FALSE(book.Insert(Addr("1.2.3.4", 51339, NOW + 10), Source("9.9.9.9"))); // tried stays tried
    EXPECT_EQ(book.TriedCount(), 1);

    const CAddress picked = book.PickAddress(10);
    // MarkGood set the time to NOW; the repeated Insert with NOW + 10 left the tried entry's time
    // alone. The book holds one entry, so the pick can only return that one.
    EXPECT_EQ(picked.nTime, static_cast<uint32_t>(NOW));
    // The time moves only when the stored one is more than 1200 seconds old, so exactly 1200
    // changes nothing and 1201 does.
    book.MarkConnected(CService("1.2.3.4", 51339, false), NOW + 1200);
    EXPECT_EQ(book.PickAddress(10).nTime, static_cast<uint32_t>(NOW));
    book.MarkConnected(CService("1.2.3.4", 51339, false), NOW + 1201);
    EXPECT_EQ(book.PickAddress(10).nTime, static_cast<uint32_t>(NOW + 1201));
}

TEST_F(AddrManTest, PickFollowsTheOnlyFilledTable)
{
    for (int i = 0; i < 20; ++i)
        book.Insert(Addr(GroupAddress(30 + i, 1, 1)), Source("5.6.7.8"));
    // The bias only steers between the two tables. At 0 or 100 it can point at the empty one, and
    // the pick must still come from the table that has entries.
    for (const int nBias : {0, 10, 90, 100})
        EXPECT_TRUE(book.PickAddress(nBias).IsUsable());

    CAddrMan tried;
    tried.Insert(Addr("1.2.3.4"), Source("5.6.7.8"));
    tried.MarkGood(CService("1.2.3.4", 51339, false), NOW);
    for (const int nBias : {0, 10, 90, 100})
        EXPECT_EQ(tried.PickAddress(nBias).AddressPortText(), "1.2.3.4:51339") << nBias;
}

// An entry that failed thousands of times, tried this very second, is
// still picked: selection always ends.
TEST_F(AddrManTest, SelectionEndsForAnEntryFailingForever)
{
    const CService service("1.2.3.4", 51339, false);
    book.Insert(Addr("1.2.3.4", 51339, NOW - 40 * 24 * 3600), Source("5.6.7.8"));
    // Uncapped, 1.5 to the power 3000 exceeds a double and the chance would be zero, so a loop
    // waiting for a hit would never end. With the cap it stays near 7e-8.
    for (int i = 0; i < 3000; ++i)
        book.MarkAttempt(service, NOW);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(static_cast<CService>(book.PickAddress(50)), service);
    // The limit catches picks that do end, but only after a great many draws.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(AddrManTest, FullTriedBucketsSendVictimsBackToNew)
{
    // One address group reaches at most four tried buckets of 64 (fewer
    // when its four hashes share buckets): once they are full, each success
    // sends a victim back to a new bucket.
    int nGood = 0;
    for (int i = 0; i < 400; ++i) {
        // One address group keeps the tried buckets few, while 40 source groups spread the new
        // entries, so an address isn't crowded out before MarkGood reaches it.
        const CAddress addr = Addr(GroupAddress(1, 2, i));
        if (!book.Insert(addr, Source(GroupAddress(50 + i % 40, 1, 1))))
            continue;
        book.MarkGood(addr, NOW);
        ++nGood;
    }
    ASSERT_GT(nGood, 300);
    EXPECT_LE(book.TriedCount(), 4 * 64);
    // A whole multiple of 64 means that every tried bucket in use is full, whichever buckets the
    // random key chose.
    EXPECT_EQ(book.TriedCount() % 64, 0);
    EXPECT_GT(book.TriedCount(), 0);
    // Each address that succeeded is either still tried or back in new, so no victim was lost on
    // the way.
    EXPECT_EQ(book.NewCount(), nGood - book.TriedCount());
    EXPECT_EQ(book.CheckConsistency(), "");
}

TEST_F(AddrManTest, RandomOperationsKeepTheBookConsistent)
{
    std::vector<CAddress> vSeen;
    for (int nRound = 0; nRound < 3000; ++nRound) {
        const int nOp = RandomIntBelow(10);
        // Six operations in ten insert, and the first round must, since the other branch needs an
        // address to work on.
        if (nOp < 6 || vSeen.empty()) {
            // A small range of groups and sources fills buckets and forces evictions; ages up to
            // 50 days put some entries past the 30-day limit.
            const CAddress addr = Addr(GroupAddress(1 + RandomIntBelow(6), RandomIntBelow(3), RandomIntBelow(2000)),
                                       51339, NOW - RandomIntBelow(50 * 24 * 3600));
            book.Insert(addr, Source(GroupAddress(100 + RandomIntBelow(5), 1, 1)), RandomIntBelow(3) * 3600);
            vSeen.push_back(addr);
        } else {
            // The address may have been evicted since, so the marking calls are also tried on
            // entries the book no longer holds.
            const CAddress& addr = vSeen[RandomIntBelow(static_cast<int>(vSeen.size()))];
            if (nOp == 6)
                book.MarkGood(addr, NOW);
            else if (nOp == 7)
                book.MarkAttempt(addr, NOW);
            else if (nOp == 8)
                book.MarkConnected(addr, NOW + RandomIntBelow(5000));
            else
                (void)book.PickAddress(RandomIntBelow(100));
        }
        // Checking at intervals keeps the run short and still narrows a failure down to the last
        // 500 operations.
        if (nRound % 500 == 0) {
            ASSERT_EQ(book.CheckConsistency(), "") << nRound;
        }
    }
    EXPECT_EQ(book.CheckConsistency(), "");
    EXPECT_EQ(book.Size(), book.NewCount() + book.TriedCount());
}

} // namespace
