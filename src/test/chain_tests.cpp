/*
 * Checks the chain globals through small invented block trees: height lookup, locators, median
 * time, candidate order, the initial-sync test, clearing, orphan roots and the stored record. The
 * fixture holds cs_main from SetUp to TearDown, because these globals are shared by the whole
 * process. Tests that need a chain call BuildMainChain, which links entries both ways and only
 * then points the tip and genesis globals at them. Results are compared with the fixture's own
 * vector, where the position of an entry equals its height.
 */
#include "chain.h"

#include "clientversion.h"
#include "serialize.h"
#include "timedata.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Makes a repeatable id for a number. The word pn[7] is n + 1, so different numbers give different
// ids and small numbers cannot give the zero id, for which GetOrCreateIndexEntry returns null.
uint256 IdOf(uint32_t n)
{
    uint256 id;
    id.pn[0] = n * 2654435761u + 1; // ids unordered with respect to height
    id.pn[7] = n + 1;
    return id;
}

// A main chain of entries 0..n-1 in mapBlockIndex, with the chain globals
// pointing at it; every test starts from and leaves an empty index.
class ChainTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Locked by hand rather than by a scoped lock, because the lock must outlive this function
        // and cover the test body until TearDown releases it.
        cs_main.lock();
        ClearBlockIndex();
    }
    void TearDown() override
    {
        ClearBlockIndex();
        // ClearBlockIndex leaves the orphans alone, so they are dropped here. The maps point at
        // blocks local to a test body, which are gone by now; clearing discards the pointers
        // without following them.
        mapOrphanBlocksByHash.clear();
        mapOrphanBlocksByParent.clear();
        fImporting = fReindexing = false;
        SetTimeOverride(0);
        cs_main.unlock();
    }

    // Puts an entry into the index one above its parent, or at height 0 without one. It does not
    // touch pNextOnMain or the tip, so an entry added this way is a side branch until the caller
    // links it.
    CBlockIndex* AddEntry(const uint256& id, CBlockIndex* pprev, int64_t nTime)
    {
        CBlockIndex* pindex = GetOrCreateIndexEntry(id);
        pindex->pprev = pprev;
        pindex->nHeight = pprev == nullptr ? 0 : pprev->nHeight + 1;
        pindex->nTime = nTime;
        return pindex;
    }

    // Needs n of at least 1, since front() and back() are read after the loop. Times rise by 60
    // seconds per entry: with the default start, height 2 gets 1120.
    void BuildMainChain(int n, int64_t nFirstTime = 1000)
    {
        chain.clear();
        for (int i = 0; i < n; ++i) {
            chain.push_back(AddEntry(IdOf(i), chain.empty() ? nullptr : chain.back(), nFirstTime + 60 * i));
            if (i > 0)
                chain[i - 1]->pNextOnMain = chain[i];
        }
        pindexGenesisEntry = chain.front();
        hashGenesisBlock = chain.front()->GetBlockHash();
        pindexTip = chain.back();
        nBestHeight = pindexTip->nHeight;
        hashBestChain = pindexTip->GetBlockHash();
    }

    std::vector<CBlockIndex*> chain;
};

} // namespace

TEST_F(ChainTest, EntryAtHeightWalksTheMainChain)
{
    BuildMainChain(50);
    // The heights jump between both ends and the middle, so each lookup starts with the cache left
    // by the one before. The last one asks for height 1, which is the entry the cache must then
    // hold.
    for (int nHeight : {0, 49, 25, 26, 24, 3, 47, 0, 12, 49, 1})
        EXPECT_EQ(GetBlockIndexAtHeight(nHeight), chain[nHeight]) << nHeight;
    EXPECT_EQ(nAtHeightCacheEntry, chain[1]);

    // The cache is placed by hand so that the wanted entry lies nearer to an end of the chain than
    // to the cached entry; the answer must not depend on where the cache stands.
    nAtHeightCacheEntry = chain[30];
    EXPECT_EQ(GetBlockIndexAtHeight(0), chain[0]);
    nAtHeightCacheEntry = chain[1];
    EXPECT_EQ(GetBlockIndexAtHeight(49), chain[49]);
}

TEST_F(ChainTest, LocatorIsDenseNearThePosition)
{
    BuildMainChain(21);
    CBlockLocator locator(chain[20]);
    std::vector<uint256> expected;
    // Heights 20 down to 9 come one apart, then the gaps double: 9 to 7, 7 to 3. The next gap of 8
    // would pass below height 0, so the walk ends and the genesis id is appended.
    for (int h : {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 7, 3})
        expected.push_back(IdOf(h));
    expected.push_back(hashGenesisBlock);
    EXPECT_EQ(locator.vHave, expected);

    // From genesis the walk itself yields the genesis id and the closing append adds it again. A
    // null position has no walk and leaves just the appended id.
    locator.BuildFrom(chain[0]);
    EXPECT_EQ(locator.vHave, (std::vector<uint256>{hashGenesisBlock, hashGenesisBlock}));
    locator.BuildFrom(nullptr);
    EXPECT_EQ(locator.vHave, std::vector<uint256>{hashGenesisBlock});
}

TEST_F(ChainTest, LocatorFindsTheFirstMainChainEntry)
{
    CBlockLocator empty;
    EXPECT_EQ(empty.FindFirstKnown(), nullptr);

    BuildMainChain(10);
    // The fork is in the index but has no successor and is not the tip, so being known is not
    // enough for a locator to match it.
    CBlockIndex* fork = AddEntry(IdOf(1000), chain[5], 0);
    EXPECT_EQ(empty.FindFirstKnown(), chain[0]);

    CBlockLocator locator;
    locator.vHave = {IdOf(999), fork->GetBlockHash()};
    EXPECT_EQ(locator.FindFirstKnown(), chain[0]);
    // The order of the list decides, not the height: 9 stands before 4 here and wins, while below
    // 4 stands first and wins.
    locator.vHave.push_back(IdOf(9)); // the tip has no successor
    locator.vHave.push_back(IdOf(4));
    EXPECT_EQ(locator.FindFirstKnown(), chain[9]);
    locator.vHave = {fork->GetBlockHash(), IdOf(4), IdOf(9)};
    EXPECT_EQ(locator.FindFirstKnown(), chain[4]);
}

TEST_F(ChainTest, LocatorWireFormCarriesTheVersionExceptWhenHashed)
{
    BuildMainChain(3);
    const CBlockLocator locator(chain[2]);
    CDataStream wire(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    wire << locator;
    // Three entries give four ids, as genesis is listed twice. The network form is 4 version
    // bytes, 1 count byte and 128 id bytes, 133 in all; the hashed form lacks the version and has
    // 129.
    EXPECT_EQ(wire.size(), 4u + 1u + 4u * 32u);
    CDataStream hashed(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    hashed << locator;
    EXPECT_EQ(hashed.size(), 1u + 4u * 32u);

    CBlockLocator read;
    wire >> read;
    EXPECT_EQ(read.vHave, locator.vHave);
}

TEST_F(ChainTest, MedianPastTimeOfUpToElevenEntries)
{
    BuildMainChain(30);
    const int64_t times[] = {50, 10, 90, 30, 70, 20, 80, 40, 60, 5, 95, 15, 85, 25, 75, 35, 65,
                             45, 55, 1, 99, 11, 89, 31, 71, 21, 81, 41, 61, 6};
    for (int i = 0; i < 30; ++i)
        chain[i]->nTime = times[i];
    for (int i = 0; i < 30; ++i) {
        // The window is the entry and up to ten ancestors, so it is short near genesis. With an
        // even count the upper middle value is taken: entry 1 sees 10 and 50 and yields 50.
        std::vector<int64_t> window(times + std::max(0, i - 10), times + i + 1);
        std::sort(window.begin(), window.end());
        EXPECT_EQ(chain[i]->MedianPastTime(), window[window.size() / 2]) << i;
    }
}

TEST_F(ChainTest, CandidateOrderPrefersWorkThenTheSmallerId)
{
    CBlockIndex* small = AddEntry(IdOf(1), nullptr, 0);
    CBlockIndex* large = AddEntry(IdOf(2), nullptr, 0);
    ASSERT_LT(small->GetBlockHash(), large->GetBlockHash());
    CBlockIndexWorkOrder order;
    // The comparison is true when its first argument ranks lower. At equal work the larger id
    // ranks lower, which puts the best candidate at the end of an ordered set.
    EXPECT_TRUE(order(large, small));
    EXPECT_FALSE(order(small, large));
    EXPECT_FALSE(order(small, small));

    // Work is set before the inserts because a set does not reorder an element whose key changes
    // while it is inside.
    large->nCumulativeWork = 5;
    EXPECT_TRUE(order(small, large));
    setTipCandidates.insert(small);
    setTipCandidates.insert(large);
    EXPECT_EQ(*setTipCandidates.rbegin(), large);
}

TEST_F(ChainTest, InitialSyncFollowsTheTipAge)
{
    EXPECT_TRUE(IsInitialSync());
    const int64_t nNow = 1700000000;
    SetTimeOverride(nNow);
    // The tip is two steps of 60 seconds after the first entry, so it is 80 seconds old: recent
    // enough to end the initial sync until one of the flags is raised.
    BuildMainChain(3, nNow - 200);
    EXPECT_FALSE(IsInitialSync());
    fImporting = true;
    EXPECT_TRUE(IsInitialSync());
    fImporting = false;
    fReindexing = true;
    EXPECT_TRUE(IsInitialSync());
    fReindexing = false;

    // This tip is one second more than a day old. It counts as initial sync while it is newly
    // seen, but after staying the tip for 10 seconds it no longer does, even though it has grown
    // older.
    CBlockIndex* old = AddEntry(IdOf(77), chain.back(), nNow - 86401);
    pindexTip = old;
    EXPECT_TRUE(IsInitialSync());
    SetTimeOverride(nNow + 9);
    EXPECT_TRUE(IsInitialSync());
    SetTimeOverride(nNow + 10);
    EXPECT_FALSE(IsInitialSync());
}

TEST_F(ChainTest, ClearForgetsTheIndexButNotOrphansOrGenesisId)
{
    BuildMainChain(5);
    CBlock orphan;
    mapOrphanBlocksByHash[IdOf(500)] = &orphan;
    nAtHeightCacheEntry = chain[2];
    const uint256 genesisId = hashGenesisBlock;
    ClearBlockIndex();
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_EQ(pindexTip, nullptr);
    EXPECT_EQ(pindexGenesisEntry, nullptr);
    EXPECT_EQ(nAtHeightCacheEntry, nullptr);
    EXPECT_EQ(nBestHeight, 0);
    EXPECT_EQ(hashBestChain, uint256());
    EXPECT_EQ(hashGenesisBlock, genesisId);
    EXPECT_EQ(mapOrphanBlocksByHash.size(), 1u);
}

TEST_F(ChainTest, EntriesAreCreatedOncePerId)
{
    // The zero id yields null and adds nothing, which the count of one entry at the end confirms.
    EXPECT_EQ(GetOrCreateIndexEntry(uint256()), nullptr);
    CBlockIndex* pindex = GetOrCreateIndexEntry(IdOf(3));
    ASSERT_NE(pindex, nullptr);
    EXPECT_EQ(pindex->GetBlockHash(), IdOf(3));
    EXPECT_EQ(pindex->nHeight, 0);
    EXPECT_EQ(pindex->nStatusFlags, 0u);
    EXPECT_EQ(GetOrCreateIndexEntry(IdOf(3)), pindex);
    EXPECT_EQ(mapBlockIndex.size(), 1u);
}

TEST_F(ChainTest, OrphanChainRootIsTheEarliestOrphan)
{
    CBlock first, second, third;
    // Each block is completed before its hash is taken as the next one's parent, since a later
    // change to a header field would break the link.
    first.nHeight = 11;
    first.hashPrevBlock = IdOf(10);
    second.nHeight = 12;
    second.hashPrevBlock = first.GetHash();
    third.nHeight = 13;
    third.hashPrevBlock = second.GetHash();
    for (CBlock* pblock : {&first, &second, &third}) {
        mapOrphanBlocksByHash[pblock->GetHash()] = pblock;
        mapOrphanBlocksByParent.emplace(pblock->hashPrevBlock, pblock);
    }
    // The walk goes from third to second to first and stops there, because the parent of first is
    // not among the orphans.
    EXPECT_EQ(GetOrphanChainRoot(&third), first.GetHash());
    EXPECT_EQ(GetOrphanChainRoot(&first), first.GetHash());
}

TEST_F(ChainTest, PeerMedianHeight)
{
    EXPECT_EQ(GetPeerMedianHeight(), 0);
    // The filter is a global that the fixture does not reset, so the test puts the old contents
    // back itself.
    CMedianFilter<int> saved = peerStartHeights;
    for (int h : {100, 300, 200})
        peerStartHeights.input(h);
    EXPECT_EQ(GetPeerMedianHeight(), 150); // 0, 100, 200, 300
    peerStartHeights = saved;
}

TEST_F(ChainTest, PositionsFollowTheStatusFlags)
{
    CBlockIndex entry;
    entry.nFileNumber = 4;
    entry.nDataOffset = 1000;
    entry.nUndoOffset = 2000;
    // Offsets alone do not make a position: without the status flags both read as null. Further
    // down, a negative file number makes the undo position null even with its flag set.
    EXPECT_TRUE(entry.GetBlockPos().IsNull());
    EXPECT_TRUE(entry.GetUndoPos().IsNull());
    entry.nStatusFlags = STATUS_VALID_TRANSACTIONS | STATUS_HAVE_DATA | STATUS_HAVE_UNDO;
    EXPECT_EQ(entry.GetBlockPos(), CDiskBlockPos(4, 1000));
    EXPECT_EQ(entry.GetUndoPos(), CDiskBlockPos(4, 2000));
    entry.nFileNumber = -1;
    EXPECT_TRUE(entry.GetUndoPos().IsNull());
}

TEST_F(ChainTest, StoredEntryRecord)
{
    BuildMainChain(2);
    CBlockIndex* pindex = chain[1];
    pindex->nVersion = 2;
    pindex->nBits = 0x1e0fffff;
    pindex->nNonce = 77;
    pindex->hashMerkleRoot = IdOf(40);
    pindex->hashWholeBlock = IdOf(41);
    pindex->MinerSignature.fill(0x33);
    pindex->nTxCount = 3;

    struct Case {
        uint32_t nStatusFlags;
        int nHeight;
        size_t nSize; // 3 version bytes, 3 one-byte var-lengths, then the position fields
    };
    // The file number is stored when either data or undo is present, and each offset only with its
    // own flag. The sizes come to 187, 190, 192 and 93; the last lacks the 97-byte tail because
    // its height is 0.
    const Case cases[] = {
        {STATUS_VALID_TRANSACTIONS, 1, 3 + 3 + 84 + 97},
        {STATUS_VALID_TRANSACTIONS | STATUS_HAVE_DATA, 1, 3 + 3 + 1 + 2 + 84 + 97},
        {STATUS_VALID_SCRIPTS | STATUS_HAVE_DATA | STATUS_HAVE_UNDO, 1, 3 + 3 + 1 + 2 + 2 + 84 + 97},
        {STATUS_VALID_SCRIPTS | STATUS_HAVE_UNDO, 0, 3 + 3 + 1 + 2 + 84},
    };
    pindex->nFileNumber = 5;
    pindex->nDataOffset = 300; // two var-length bytes
    pindex->nUndoOffset = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nStatusFlags);
        pindex->nStatusFlags = c.nStatusFlags;
        pindex->nHeight = c.nHeight;
        const CStoredBlockIndex stored(pindex);
        EXPECT_EQ(stored.hashPrev, chain[0]->GetBlockHash());

        CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ss << stored;
        ASSERT_EQ(ss.size(), c.nSize);
        EXPECT_EQ(static_cast<unsigned char>(ss[0]), 0x84);
        EXPECT_EQ(static_cast<unsigned char>(ss[1]), 0xCD);
        EXPECT_EQ(static_cast<unsigned char>(ss[2]), 0x62);

        CStoredBlockIndex read;
        ss >> read;
        EXPECT_TRUE(ss.empty());
        // Compared with the hash of the rebuilt header, not with GetBlockHash(), because the
        // entry's id was invented by IdOf and does not match its fields.
        EXPECT_EQ(read.ComputeBlockHash(), pindex->GetBlockHeader().GetHash());
        EXPECT_EQ(read.nStatusFlags, c.nStatusFlags);
        EXPECT_EQ(read.nTxCount, 3u);
        EXPECT_EQ(read.GetBlockPos(), pindex->GetBlockPos());
        EXPECT_EQ(read.GetUndoPos(), pindex->GetUndoPos());
    }
}
