/*
 * Checks the block tree database in two directions: which bytes its records take when stored, and
 * what in-memory index a load rebuilds from them. The tests share one fixture, which starts every
 * test with new databases and an empty global index. Loading tests store records first, clear the
 * index so that nothing left in memory can stand in for a stored value, then load and inspect
 * mapBlockIndex and the tip globals. Raw writes through the underlying CLevelDB create records
 * under keys or with values the typed methods would not use, and a simple record-by-record loader
 * is the yardstick for the real one.
 */
#include "txdb.h"

#include "addrindex.h"
#include "chain.h"
#include "chainparams.h"
#include "test/testdatabases.h"
#include "test/testutil.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

namespace {

// In-memory databases and tip cache, with an empty block index.
class BlockTree : public TestDataDir
{
protected:
    // The index and fReindexing are globals that outlive a test. A load can leave fReindexing
    // true, so it is reset here along with the index.
    void SetUp() override
    {
        TestDataDir::SetUp();
        databases = std::make_unique<TestChainDatabases>();
        SCOPED_LOCK(cs_main);
        ClearBlockIndex();
        fReindexing = false;
    }
    void TearDown() override
    {
        // Released before the base class tears down, the reverse of the order in SetUp.
        databases.reset();
        TestDataDir::TearDown();
    }

    std::unique_ptr<TestChainDatabases> databases;

    // The stored form of a child of `parent` (null: the genesis block).
    static CStoredBlockIndex Entry(const CBlockIndex* parent, uint32_t nNonce, uint32_t nStatus)
    {
        CBlock genesis;
        CreateGenesisBlock(genesis);
        CStoredBlockIndex stored;
        stored.nVersion = genesis.nVersion;
        stored.hashMerkleRoot = genesis.hashMerkleRoot;
        // Blocks are spaced 180 seconds apart by height: the child of genesis gets genesis.nTime +
        // 180, and genesis itself gets no offset.
        stored.nTime = genesis.nTime + (parent ? parent->nHeight + 1 : 0) * 180;
        stored.nBits = genesis.nBits;
        // Genesis keeps its own nonce, because another one would change its hash. The nNonce
        // argument is therefore ignored when parent is null.
        stored.nNonce = parent ? nNonce : genesis.nNonce;
        stored.nHeight = parent ? parent->nHeight + 1 : 0;
        stored.hashPrev = parent ? parent->GetBlockHash() : uint256();
        stored.nStatusFlags = nStatus;
        stored.nTxCount = 1;
        // A position is filled in only for entries that claim to have data. Offsets differ by
        // height, so a mixed-up record shows: height 1 gives 308, height 2 gives 608.
        if (nStatus & STATUS_HAVE_DATA) {
            stored.nFileNumber = 0;
            stored.nDataOffset = 8 + 300 * stored.nHeight;
        }
        return stored;
    }

    // Stores a chain of n blocks above genesis and returns their ids.
    std::vector<uint256> StoreChain(int n)
    {
        std::vector<uint256> ids;
        CBlockIndex* parent = nullptr;
        // The bound is inclusive, so n = 5 stores six records and ids[h] is the block at height h.
        for (int i = 0; i <= n; ++i) {
            const CStoredBlockIndex stored = Entry(parent, 1000 + i, STATUS_VALID_TRANSACTIONS | STATUS_HAVE_DATA);
            EXPECT_TRUE(pBlockTreeDb->PutBlockIndex(stored));
            ids.push_back(stored.ComputeBlockHash());
            // Entry reads just the hash and the height of its parent, so this temporary index
            // entry needs nothing more than its id and nHeight.
            parent = GetOrCreateIndexEntry(ids.back());
            parent->nHeight = stored.nHeight;
        }
        // Drops the temporary parents. Otherwise a later load would find entries that did not come
        // from the database.
        ClearBlockIndex();
        return ids;
    }
};

} // namespace

TEST_F(BlockTree, EntryRecordsHaveTheirStoredLayout)
{
    SCOPED_LOCK(cs_main);
    CStoredBlockIndex genesis = Entry(nullptr, 0, 0);
    CDataStream stream(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    stream << genesis;
    // Version 92002, height 0, status 0, one transaction, then 84 header bytes.
    ASSERT_EQ(stream.size(), 6u + 84u);
    // The version is base 128 with one subtracted at each continuation: 92002 gives low digit
    // 0x62, then 718 - 1 = 717 gives 0xcd, then 5 - 1 = 4 gives 0x84. The explicit length 6 is
    // needed because the literal contains zero bytes.
    EXPECT_EQ(stream.str().substr(0, 6), std::string("\x84\xcd\x62\x00\x00\x01", 6));

    // The new entry has height 0, which makes the child below height 1 with its data at offset
    // 308, a value that takes two bytes.
    CBlockIndex* pgenesis = GetOrCreateIndexEntry(genesis.ComputeBlockHash());
    CStoredBlockIndex child = Entry(pgenesis, 5, STATUS_VALID_TRANSACTIONS | STATUS_HAVE_DATA);
    CDataStream childStream(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    childStream << child;
    // Height 1, status 0x0b, file and offset, then 84 + 97 header bytes.
    EXPECT_EQ(childStream.size(), 3u + 3u + 1u + 2u + 84u + 97u);
}

TEST_F(BlockTree, EveryRecordKeepsItsStoredBytes)
{
    SCOPED_LOCK(cs_main);
    CStoredBlockIndex genesis;
    genesis.nVersion = 2;
    genesis.hashMerkleRoot.FromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    // Every byte of the time is different, so a wrong byte order or a cut-off field would show in
    // the stored text.
    genesis.nTime = 0x0102030405060708;
    genesis.nBits = 0x1d00ffff;
    genesis.nNonce = 0x11223344;
    genesis.nTxCount = 1;
    // Copied before the child's own fields are set, so both headers share merkle root, time, bits
    // and nonce and can be checked against the same tail below.
    CStoredBlockIndex child = genesis;
    child.nHeight = 1;
    child.hashPrev = genesis.ComputeBlockHash();
    child.nStatusFlags = STATUS_VALID_TRANSACTIONS | STATUS_HAVE_DATA | STATUS_HAVE_UNDO;
    child.nTxCount = 2;
    child.nFileNumber = 2;
    child.nDataOffset = 300;
    child.nUndoOffset = 128;
    std::fill(child.hashWholeBlock.begin(), child.hashWholeBlock.end(), 0xab);
    child.MinerSignature.fill(0xcd);
    CBlockFileInfo info;
    // The numbers exercise the variable-length form: 127 is the last value in one byte (7f), 128
    // is the first in two (80 00), 300 becomes 81 2c and 16384 becomes ff 00.
    info.nBlockCount = 2;
    info.nDataSize = 300;
    info.nUndoDataSize = 128;
    info.nLowestHeight = 10;
    info.nHighestHeight = 12;
    info.nEarliestTime = 127;
    info.nLatestTime = 16384;
    uint256 txid;
    // The text form puts the most significant byte first, so the final ff is the first byte of the
    // id in the stored key.
    txid.FromHex("00000000000000000000000000000000000000000000000000000000000000ff");
    {
        // This database is separate from the fixture's and lives only in this scope, so it is
        // closed before its directory is read at the end of the test.
        CBlockTreeDB disk(1 << 20, false, false);
        ASSERT_TRUE(disk.PutBlockIndex(genesis));
        ASSERT_TRUE(disk.PutBlockIndex(child));
        ASSERT_TRUE(disk.PutFileInfo(3, info));
        ASSERT_TRUE(disk.PutLastFile(3));
        ASSERT_TRUE(disk.SetReindexFlag(true));
        ASSERT_TRUE(disk.PutNamedFlag("txindex", false));
        ASSERT_TRUE(disk.PutTxPositions({{txid, CDiskTxPos(CDiskBlockPos(2, 300), 81)}}));
        ASSERT_TRUE(disk.PutBestInvalidWork(CBigNum(123456)));
    }

    // Header fields as stored: version, parent, merkle root (stored byte
    // order), time, bits, nonce.
    const std::string merkle = "201f1e1d1c1b1a191817161514131211100f0e0d0c0b0a090807060504030201";
    // Integers are stored low byte first: bits 0x1d00ffff appear as ffff001d and the nonce
    // 0x11223344 as 44332211.
    const std::string tail = merkle + "0807060504030201" "ffff001d" "44332211";
    const std::string genesisId = BytesToHex(child.hashPrev);
    const auto Repeated = [](const std::string& hex, int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += hex;
        return text;
    };
    // Keys begin with the record's type letter in hex, such as 62 for 'b' or 46 for 'F'. File
    // number 3 has a fixed four-byte form, flags are the characters '1' (31) and '0' (30), and the
    // work 123456 is a length byte 03 followed by 40e201.
    const std::map<std::string, std::string> expected = {
        // Client version 92002, height 0, status 0, one transaction; no
        // positions, no whole-block hash or signature.
        {"62" + genesisId, "84cd62" "00" "00" "01" "02000000" + Repeated("00", 32) + tail},
        // Height 1, status 0x1b, two transactions, file 2, data at 300, undo
        // at 128, then the header with the whole-block hash and signature.
        {"62" + BytesToHex(child.ComputeBlockHash()),
         "84cd62" "01" "1b" "02" "02" "812c" "8000" "02000000" + genesisId + tail + Repeated("ab", 32) +
             Repeated("cd", 65)},
        {"6603000000", "02" "812c" "8000" "0a" "0c" "7f" "ff00"},
        {"6c", "03000000"},
        {"52", "31"},
        {"46" "07" "7478696e646578", "30"},
        {"74" "ff" + Repeated("00", 31), "02" "812c" "51"},
        {"49", "03" "40e201"},
    };
    // Comparing whole maps means that an additional record fails the test just as a missing or
    // altered one does.
    EXPECT_EQ(StoredRecordsInHex(GetDataDirectory(true) / "blocks" / "index"), expected);
}

TEST_F(BlockTree, FlagsAndSmallRecords)
{
    // Starting from true shows that a missing named flag returns false and leaves the output
    // argument untouched.
    bool fValue = true;
    EXPECT_FALSE(pBlockTreeDb->GetNamedFlag("txindex", fValue));
    EXPECT_TRUE(fValue);
    ASSERT_TRUE(pBlockTreeDb->PutNamedFlag("txindex", false));
    ASSERT_TRUE(pBlockTreeDb->GetNamedFlag("txindex", fValue));
    EXPECT_FALSE(fValue);

    // The reindex flag differs from a named flag when nothing is stored: the read succeeds and
    // sets the output to false.
    bool fReindex = true;
    ASSERT_TRUE(pBlockTreeDb->GetReindexFlag(fReindex));
    EXPECT_FALSE(fReindex);
    ASSERT_TRUE(pBlockTreeDb->SetReindexFlag(true));
    ASSERT_TRUE(pBlockTreeDb->GetReindexFlag(fReindex));
    EXPECT_TRUE(fReindex);
    ASSERT_TRUE(pBlockTreeDb->SetReindexFlag(false));
    ASSERT_TRUE(pBlockTreeDb->GetReindexFlag(fReindex));
    EXPECT_FALSE(fReindex);

    ASSERT_TRUE(pAddressIndexDb->PutAddrIndexFlag(true));
    ASSERT_TRUE(pAddressIndexDb->GetAddrIndexFlag(fValue));
    EXPECT_TRUE(fValue);

    const CDiskTxPos pos(CDiskBlockPos(2, 300), 81);
    uint256 txid;
    txid.pn[0] = 9;
    ASSERT_TRUE(pBlockTreeDb->PutTxPositions({{txid, pos}}));
    CDiskTxPos read;
    ASSERT_TRUE(pBlockTreeDb->GetTxPos(txid, read));
    EXPECT_EQ(read, pos);

    ASSERT_TRUE(pBlockTreeDb->PutBestInvalidWork(CBigNum(123456)));
    CBigNum work;
    ASSERT_TRUE(pBlockTreeDb->GetBestInvalidWork(work));
    EXPECT_EQ(work.ToUint256(), CBigNum(123456).ToUint256());
}

TEST_F(BlockTree, FlagByteOtherThanOneReadsAsOff)
{
    // Database() gives const access, so the cast is what allows a raw write. PutNamedFlag takes a
    // bool and could not store a byte such as 'x'.
    CLevelDB& db = const_cast<CLevelDB&>(pBlockTreeDb->Database());
    ASSERT_TRUE(db.Store(std::make_pair('F', std::string("txindex")), 'x'));
    bool fValue = true;
    ASSERT_TRUE(pBlockTreeDb->GetNamedFlag("txindex", fValue));
    EXPECT_FALSE(fValue);
}

TEST_F(BlockTree, LoadingRebuildsLinksWorkAndTip)
{
    SCOPED_LOCK(cs_main);
    const std::vector<uint256> ids = StoreChain(5);
    ASSERT_TRUE(pBlockTreeDb->PutLastFile(0));
    {
        SCOPED_LOCK(cs_main);
        // The best block is set to height 4, one below the highest stored block, so the checks can
        // tell the recorded tip from the entry with the most work. The entry exists just to be
        // passed to SetBestBlock and is cleared again.
        CBlockIndex* pbest = GetOrCreateIndexEntry(ids[4]);
        ASSERT_TRUE(pCoinsDb->SetBestBlock(pbest));
        ClearBlockIndex();
    }

    ASSERT_TRUE(LoadBlockIndexDB());
    ASSERT_EQ(mapBlockIndex.size(), 6u);
    ASSERT_NE(pindexGenesisEntry, nullptr);
    EXPECT_EQ(pindexGenesisEntry->GetBlockHash(), hashGenesisBlock);
    ASSERT_NE(pindexTip, nullptr);
    EXPECT_EQ(pindexTip->GetBlockHash(), ids[4]);
    EXPECT_EQ(nBestHeight, 4);
    EXPECT_EQ(hashBestChain, ids[4]);
    // Forward links run from genesis up to the tip and stop there. Block 5 is loaded but lies
    // above the tip, so it has no forward link and block 4 does not point to it.
    EXPECT_EQ(pindexTip->pNextOnMain, nullptr);
    EXPECT_EQ(pindexGenesisEntry->pNextOnMain->GetBlockHash(), ids[1]);
    EXPECT_EQ(mapBlockIndex[ids[5]]->pNextOnMain, nullptr);
    // Six blocks, heights 0 to 5, with one transaction each.
    EXPECT_EQ(mapBlockIndex[ids[5]]->nChainTxCount, 6u);
    EXPECT_EQ(setTipCandidates.size(), 6u);
    // The set is ordered with the best candidate last, and block 5 has one block more work than
    // the current tip.
    EXPECT_EQ(*setTipCandidates.rbegin(), mapBlockIndex[ids[5]]);
    const uint256 oneBlock = pindexGenesisEntry->GetProofWork().ToUint256();
    uint256 fiveBlocks;
    // All blocks share the same nBits, so the work at height 4 is five times that of genesis,
    // counting genesis itself.
    for (int i = 0; i < 5; ++i)
        fiveBlocks = fiveBlocks + oneBlock;
    EXPECT_EQ(pindexTip->nCumulativeWork, fiveBlocks);
    EXPECT_EQ(nTipChainWork, fiveBlocks);
    EXPECT_NE(LogText().find("LoadBlockIndexDB(): hashBestChain=" + ids[4].ToHex() + "  height=4 date="),
              std::string::npos);
    EXPECT_NE(LogText().find("LoadBlockIndexDB(): transaction index disabled\n"), std::string::npos);
}

TEST_F(BlockTree, LoadingTakesRecordsAsStored)
{
    SCOPED_LOCK(cs_main);
    // A record whose parent has no record of its own, filed under a wrong key.
    CBlockIndex orphanParent;
    uint256 parentId;
    parentId.pn[3] = 77;
    // Entry asks the parent for its hash, which comes through this pointer, so parentId has to
    // outlive its use. With height 40 here the child is stored at height 41.
    orphanParent.pBlockId = &parentId;
    orphanParent.nHeight = 40;
    const CStoredBlockIndex stored = Entry(&orphanParent, 1, STATUS_VALID_TRANSACTIONS);
    CLevelDB& db = const_cast<CLevelDB&>(pBlockTreeDb->Database());
    uint256 wrongKey;
    wrongKey.pn[0] = 5;
    ASSERT_TRUE(db.Store(std::make_pair('b', wrongKey), stored));
    ASSERT_TRUE(pBlockTreeDb->SetReindexFlag(true));

    ASSERT_TRUE(LoadBlockIndexDB());
    // The id is computed from the record's header, and the key it was filed under plays no part.
    EXPECT_EQ(mapBlockIndex.count(wrongKey), 0u);
    ASSERT_EQ(mapBlockIndex.count(stored.ComputeBlockHash()), 1u);
    // The missing parent becomes a bare placeholder. It has height 0, not the 40 used to build the
    // child, no status flags, and no place among the tip candidates.
    CBlockIndex* pparent = mapBlockIndex.at(parentId);
    EXPECT_EQ(pparent->nHeight, 0);
    EXPECT_EQ(pparent->nStatusFlags, 0u);
    EXPECT_EQ(setTipCandidates.count(pparent), 0u);
    // No best block was recorded, so there is no tip, yet the load succeeds and still picks up the
    // stored reindex flag.
    EXPECT_EQ(pindexTip, nullptr);
    EXPECT_TRUE(fReindexing);
}

TEST_F(BlockTree, UnreadableEntryFailsTheLoad)
{
    SCOPED_LOCK(cs_main);
    CLevelDB& db = const_cast<CLevelDB&>(pBlockTreeDb->Database());
    // The key is well formed but the value is far too short for an index record, so reading it
    // runs out of bytes. One such record makes the whole load fail.
    ASSERT_TRUE(db.Store(std::make_pair('b', uint256()), std::string("xy")));
    EXPECT_FALSE(LoadBlockIndexDB());
    EXPECT_NE(LogText().find("ERROR: bool CBlockTreeDB::LoadBlockIndexGuts()() : deserialize error"),
              std::string::npos);
}

namespace {

// What loading leaves in one entry, with the parent by id.
using EntrySnapshot = std::tuple<uint256, int32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t, int64_t, uint32_t>;

// Parents are kept as hashes because a second load creates new entries, whose pointers could not
// be compared. A null parent becomes the zero hash.
std::map<uint256, EntrySnapshot> SnapshotIndex()
{
    std::map<uint256, EntrySnapshot> snapshot;
    for (const auto& [id, p] : mapBlockIndex)
        snapshot[id] = {p->pprev ? p->pprev->GetBlockHash() : uint256(), p->nHeight, p->nStatusFlags, p->nTxCount,
                        p->nFileNumber, p->nDataOffset, p->nUndoOffset, p->nTime, p->nNonce};
    return snapshot;
}

// The plain walk: each record and its parent through GetOrCreateIndexEntry.
void ReferenceLoad(const CLevelDB& db)
{
    std::unique_ptr<leveldb::Iterator> cursor = db.OpenCursor();
    // Seek lands on the first key at or after "b", and the walk stops at the first key with
    // another type letter.
    for (cursor->Seek("b"); cursor->Valid() && cursor->key()[0] == 'b'; cursor->Next()) {
        const leveldb::Slice value = cursor->value();
        CDataStream stream(value.data(), value.data() + value.size(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CStoredBlockIndex stored;
        stream >> stored;
        const uint256 id = stored.ComputeBlockHash();
        // A second record with the same header finds the same entry and overwrites its fields,
        // which is why the last key in the walk decides.
        CBlockIndex* pindex = GetOrCreateIndexEntry(id);
        pindex->pprev = GetOrCreateIndexEntry(stored.hashPrev);
        pindex->nHeight = stored.nHeight;
        pindex->nStatusFlags = stored.nStatusFlags;
        pindex->nTxCount = stored.nTxCount;
        pindex->nFileNumber = stored.nFileNumber;
        pindex->nDataOffset = stored.nDataOffset;
        pindex->nUndoOffset = stored.nUndoOffset;
        pindex->nTime = stored.nTime;
        pindex->nNonce = stored.nNonce;
        if (!pindexGenesisEntry && id == hashGenesisBlock)
            pindexGenesisEntry = pindex;
    }
}

} // namespace

TEST_F(BlockTree, LoadingMatchesThePlainWalk)
{
    SCOPED_LOCK(cs_main);
    CBlock genesis;
    CreateGenesisBlock(genesis);
    // Set explicitly because the loaders recognise the genesis entry by comparing ids with this
    // global.
    hashGenesisBlock = genesis.GetHash();
    // A fixed seed gives the same records on every run, so a mismatch can be reproduced.
    std::mt19937 random(7);
    std::vector<uint256> ids;
    CStoredBlockIndex genesisEntry = Entry(nullptr, 0, STATUS_VALID_TRANSACTIONS);
    ASSERT_TRUE(pBlockTreeDb->PutBlockIndex(genesisEntry));
    ids.push_back(genesisEntry.ComputeBlockHash());
    CLevelDB& db = const_cast<CLevelDB&>(pBlockTreeDb->Database());
    for (uint32_t i = 0; i < 600; ++i) {
        CStoredBlockIndex stored;
        // The counter goes into the header, so the 600 records have distinct hashes even where the
        // other fields agree.
        stored.nNonce = i;
        stored.nHeight = static_cast<int32_t>(random() % 50) + 1;
        stored.nStatusFlags = random() % 0x80;
        stored.nTxCount = random() % 9;
        stored.nFileNumber = static_cast<int32_t>(random() % 3);
        stored.nDataOffset = random();
        stored.nUndoOffset = random();
        // Forks on known entries, parents without records, and a few roots.
        switch (random() % 4) {
        // A quarter of the records get a random parent id. In case 1 a quarter break with hashPrev
        // still zero, making 1/16 roots, and the remaining 11/16 attach to an id already in the
        // list.
        case 0: stored.hashPrev.pn[0] = random(); stored.hashPrev.pn[7] = random(); break;
        case 1: if (random() % 4 == 0) break; [[fallthrough]];
        default: stored.hashPrev = ids[random() % ids.size()];
        }
        ASSERT_TRUE(pBlockTreeDb->PutBlockIndex(stored));
        ids.push_back(stored.ComputeBlockHash());
        // The same header filed again under other keys, with other status: the
        // last key in the walk wins.
        if (i % 10 == 0) {
            // Status and transaction count are not part of the header, so the computed id stays
            // the same. The random key may sort before or after the real one, so either record can
            // come last.
            for (uint32_t nCopy = 0; nCopy < 2; ++nCopy) {
                stored.nStatusFlags = random() % 0x80;
                stored.nTxCount = random() % 9;
                uint256 otherKey;
                otherKey.pn[0] = random();
                ASSERT_TRUE(db.Store(std::make_pair('b', otherKey), stored));
            }
        }
    }

    ReferenceLoad(db);
    const std::map<uint256, EntrySnapshot> expected = SnapshotIndex();
    const CBlockIndex* pexpectedGenesis = pindexGenesisEntry;
    ASSERT_NE(pexpectedGenesis, nullptr);
    // The snapshot holds copies, so it survives the clear. The real loader then starts from the
    // same empty index as the reference did.
    ClearBlockIndex();
    ASSERT_TRUE(pBlockTreeDb->LoadBlockIndexGuts());
    EXPECT_EQ(SnapshotIndex(), expected);
    ASSERT_NE(pindexGenesisEntry, nullptr);
    EXPECT_EQ(pindexGenesisEntry->GetBlockHash(), hashGenesisBlock);
    // Compares addresses, not values: pBlockId has to point at the key inside the map itself, not
    // at an equal id held elsewhere.
    for (const auto& [id, pindex] : mapBlockIndex)
        ASSERT_EQ(pindex->pBlockId, &id);
}
