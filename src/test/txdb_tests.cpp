/*
 * Tests the coin database in a temporary data directory, then kills writer processes at work and
 * checks what a restart finds. The first group stores, erases and counts coin records and compares
 * hashes and stored bytes with values built by hand. In the crash test a forked child runs
 * ConnectNextBlock until SIGKILL, and the parent loads the same files through LoadStoredState.
 * CheckStoredState can then rebuild the expected contents from heights and parents alone, so the
 * processes share nothing but the files and one ready byte.
 */
#include "txdb.h"

#include "addrindex.h"
#include "chain.h"
#include "chainparams.h"
#include "hash.h"
#include "test/testdatabases.h"
#include "test/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

uint256 Id(unsigned char fill)
{
    uint256 id;
    std::fill(id.begin(), id.end(), fill);
    return id;
}

CTxOut Output(int64_t nValue, unsigned char scriptByte)
{
    const unsigned char script[] = {scriptByte, 0xac};
    return CTxOut(nValue, CScript(script, script + 2));
}

// A record with outputs 0 and 2 unspent and output 1 spent.
CCoins GappedCoins()
{
    CCoins coins;
    coins.nVersion = 1;
    coins.nHeight = 7;
    coins.fIsCoinbase = true;
    // The default CTxOut is the null output that stands for a spent one. It has to stay in the
    // list so that the last output keeps index 2.
    coins.vout = {Output(5000, 0x51), CTxOut(), Output(250, 0x52)};
    return coins;
}

class CoinDatabase : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        SCOPED_LOCK(cs_main);
        pindexBest = GetOrCreateIndexEntry(Id(0xbb));
        pindexBest->nHeight = 12;
    }
    void TearDown() override
    {
        {
            // The inner block releases cs_main before the base class cleans up.
            SCOPED_LOCK(cs_main);
            ClearBlockIndex();
        }
        TestDataDir::TearDown();
    }

    // The database stores a best block as an id only, so reading it back as a pointer needs this
    // entry in the block index.
    CBlockIndex* pindexBest = nullptr;
};

} // namespace

TEST_F(CoinDatabase, RecordsAndBestBlockRoundTrip)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    const uint256 txid = Id(0x11);
    EXPECT_FALSE(db.HasCoins(txid));
    EXPECT_EQ(db.GetBestBlock(), nullptr);

    ASSERT_TRUE(db.SetCoins(txid, GappedCoins()));
    CCoins read;
    ASSERT_TRUE(db.GetCoins(txid, read));
    EXPECT_EQ(read, GappedCoins());

    // Spending every output removes the record.
    CCoins spent = GappedCoins();
    spent.vout = {CTxOut(), CTxOut()};
    ASSERT_TRUE(db.SetCoins(txid, spent));
    EXPECT_FALSE(db.HasCoins(txid));

    ASSERT_TRUE(db.SetBestBlock(pindexBest));
    EXPECT_EQ(db.GetBestBlock(), pindexBest);
}

TEST_F(CoinDatabase, BatchWritesRecordsAndBestBlockTogether)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    ASSERT_TRUE(db.SetCoins(Id(0x22), GappedCoins()));

    CCoins spent;
    spent.vout = {CTxOut()};
    // The batch adds one record and erases the one stored just before. The count of 2 in the log
    // includes the erased one.
    const std::map<uint256, CCoins> batch = {{Id(0x11), GappedCoins()}, {Id(0x22), spent}};
    ASSERT_TRUE(db.ApplyBatch(batch, pindexBest));
    EXPECT_TRUE(db.HasCoins(Id(0x11)));
    EXPECT_FALSE(db.HasCoins(Id(0x22)));
    EXPECT_EQ(db.GetBestBlock(), pindexBest);

    // A null best block leaves the stored one in place, so records can be written without moving
    // the tip.
    ASSERT_TRUE(db.ApplyBatch({}, nullptr));
    EXPECT_EQ(db.GetBestBlock(), pindexBest);
    EXPECT_NE(LogText().find("Committing 2 changed transactions to coin database...\n"), std::string::npos);
    EXPECT_NE(LogText().find("Committing 0 changed transactions to coin database...\n"), std::string::npos);
}

TEST_F(CoinDatabase, BestBlockUnknownToTheIndexReadsAsNone)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    CBlockIndex* pindexOther = GetOrCreateIndexEntry(Id(0xcc));
    ASSERT_TRUE(db.SetBestBlock(pindexOther));
    // The id of the best block is still stored, but no entry is left to return for it. GetStats
    // fails as well, since it has to report the tip's height.
    ClearBlockIndex();
    EXPECT_EQ(db.GetBestBlock(), nullptr);
    CCoinsStats stats;
    EXPECT_FALSE(db.GetStats(stats));
}

TEST_F(CoinDatabase, StatsOfAnEmptySetHashTheBestBlockAlone)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    ASSERT_TRUE(db.SetBestBlock(pindexBest));
    CCoinsStats stats;
    ASSERT_TRUE(db.GetStats(stats));
    EXPECT_EQ(stats.nTipHeight, 12);
    EXPECT_EQ(stats.hashTip, Id(0xbb));
    EXPECT_EQ(stats.nCoinRecords, 0u);
    EXPECT_EQ(stats.nUnspentOutputs, 0u);
    EXPECT_EQ(stats.nStoredBytes, 0u);
    EXPECT_EQ(stats.nAmountTotal, 0);
    const uint256 best = Id(0xbb);
    // With no records the hash covers just the 32 bytes of the best block id, so empty sets at
    // different tips have different hashes.
    EXPECT_EQ(stats.hashCoinSet, Sha256d(best.begin(), best.end()));
}

TEST_F(CoinDatabase, StatsHashTheCanonicalFormOfEachRecord)
{
    SCOPED_LOCK(cs_main);
    CCoinsViewDB db(1 << 20, true, false);
    const uint256 txid = Id(0x11);
    ASSERT_TRUE(db.ApplyBatch({{txid, GappedCoins()}}, pindexBest));
    CCoinsStats stats;
    ASSERT_TRUE(db.GetStats(stats));

    // Written out by hand: best id, txid, version 1, 'c', height 7, then
    // position 1 with 5000 and its script, position 3 with 250, and a zero.
    std::vector<unsigned char> form;
    const uint256 best = Id(0xbb);
    form.insert(form.end(), best.begin(), best.end());
    form.insert(form.end(), txid.begin(), txid.end());
    // A position is the output index plus one, which leaves zero free as the end mark; the spent
    // output would be position 2 and is left out. 5000 is 0x1388, written as 88 13 and six zero
    // bytes. The 02 before each script is its length.
    const unsigned char record[] = {0x01, 'c', 0x07,
                                    0x01, 0x88, 0x13, 0, 0, 0, 0, 0, 0, 0x02, 0x51, 0xac,
                                    0x03, 0xfa, 0x00, 0, 0, 0, 0, 0, 0, 0x02, 0x52, 0xac,
                                    0x00};
    form.insert(form.end(), std::begin(record), std::end(record));
    EXPECT_EQ(stats.hashCoinSet, Sha256d(form.begin(), form.end()));
    EXPECT_EQ(stats.nCoinRecords, 1u);
    EXPECT_EQ(stats.nUnspentOutputs, 2u);
    EXPECT_EQ(stats.nAmountTotal, 5250);
    const size_t nStored = GetSerializeSize(GappedCoins(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    // The 32 bytes of the id are counted with the record, but not the prefix byte of its key.
    EXPECT_EQ(stats.nStoredBytes, 32 + nStored);
}

TEST_F(CoinDatabase, RecordsSurviveReopening)
{
    SCOPED_LOCK(cs_main);
    {
        // With false as the second argument the data goes to disk under chainstate. The scope
        // closes the database before the next one opens the same directory. True as the third
        // argument, used last, empties it on opening.
        CCoinsViewDB db(1 << 20, false, false);
        ASSERT_TRUE(db.ApplyBatch({{Id(0x11), GappedCoins()}}, pindexBest));
    }
    EXPECT_TRUE(boost::filesystem::exists(GetDataDirectory(true) / "chainstate"));
    {
        CCoinsViewDB db(1 << 20, false, false);
        EXPECT_TRUE(db.HasCoins(Id(0x11)));
        EXPECT_EQ(db.GetBestBlock(), pindexBest);
    }
    CCoinsViewDB wiped(1 << 20, false, true);
    EXPECT_FALSE(wiped.HasCoins(Id(0x11)));
}

TEST_F(CoinDatabase, RecordsKeepTheirStoredKeysAndBytes)
{
    SCOPED_LOCK(cs_main);
    uint256 txid;
    // No two bytes are equal, so a changed byte order in the key would show, which an id from Id
    // would hide.
    txid.FromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    {
        CCoinsViewDB db(1 << 20, false, false);
        ASSERT_TRUE(db.ApplyBatch({{txid, GappedCoins()}}, pindexBest));
    }
    // Ids are stored least significant byte first; the coin record's own
    // form is that of the coins themselves.
    const std::map<std::string, std::string> expected = {
        {"42", std::string(64, 'b')},
        {"63" "201f1e1d1c1b1a191817161514131211100f0e0d0c0b0a090807060504030201",
         BytesToHex(SerializeForDatabase(GappedCoins()).str())},
    };
    EXPECT_EQ(StoredRecordsInHex(GetDataDirectory(true) / "chainstate"), expected);
}

namespace {

// The block stored at height n above hashPrev: the genesis block, or above it
// a copy with its own height, parent and nonce and about 20 kB of padding, so
// that a kill may land inside its record.
CBlock StoredBlock(int nHeight, const uint256& hashPrev)
{
    static const CBlock genesis = [] {
        CBlock block;
        CreateGenesisBlock(block);
        return block;
    }();
    CBlock block = genesis;
    if (nHeight == 0)
        return block;
    // These fields give each height its own block hash. The merkle root keeps the genesis value,
    // so the hash does not cover the transactions added below, and CheckStoredState has to compare
    // vtx as well.
    block.nHeight = static_cast<uint32_t>(nHeight);
    block.hashPrevBlock = hashPrev;
    block.nNonce = static_cast<uint32_t>(nHeight);
    // All contents follow from the height and i, so the same height and parent give the same block
    // in any process. The fill byte wraps after 255.
    for (int i = 0; i < 5; ++i) {
        CTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].prevout = COutPoint(Id(static_cast<unsigned char>(i)), static_cast<uint32_t>(nHeight));
        const std::vector<unsigned char> padding(4000, static_cast<unsigned char>(nHeight + i));
        tx.vin[0].scriptSig = CScript(padding.data(), padding.data() + padding.size());
        tx.vout = {Output(nHeight, 0x51)};
        block.vtx.push_back(tx);
    }
    return block;
}

CBlockUndo StoredUndo(int nHeight)
{
    // Amount and height both come from nHeight, so the undo record of another height does not
    // compare equal.
    CSpentCoinUndo spent;
    spent.txout = Output(nHeight, 0x52);
    spent.nHeight = nHeight;
    CBlockUndo undo;
    undo.vtxundo.resize(1);
    undo.vtxundo[0].vprevout = {spent};
    return undo;
}

// The coinbase id of height n: each height adds its record and spends the
// record two heights below.
uint256 CoinId(int nHeight)
{
    uint256 id;
    id.pn[0] = static_cast<uint32_t>(nHeight);
    id.pn[7] = 0xc0c0c0c0;
    return id;
}

// The block index entry of a stored block at its positions.
CStoredBlockIndex EntryOf(const CBlock& block, const CDiskBlockPos& pos, const CDiskBlockPos& undoPos)
{
    // The header fields are needed because the block's id is computed from the entry. A null
    // undoPos, as for the genesis block, leaves the undo flag unset.
    CStoredBlockIndex entry;
    entry.nHeight = static_cast<int32_t>(block.nHeight);
    entry.hashPrev = block.hashPrevBlock;
    entry.nVersion = block.nVersion;
    entry.hashMerkleRoot = block.hashMerkleRoot;
    entry.nTime = block.nTime;
    entry.nBits = block.nBits;
    entry.nNonce = block.nNonce;
    entry.hashWholeBlock = block.hashWholeBlock;
    entry.MinerSignature = block.MinerSignature;
    entry.nTxCount = static_cast<uint32_t>(block.vtx.size());
    entry.nFileNumber = pos.nFileNumber;
    entry.nDataOffset = pos.nOffset;
    entry.nStatusFlags = STATUS_VALID_TRANSACTIONS | STATUS_HAVE_DATA;
    if (!undoPos.IsNull()) {
        entry.nUndoOffset = undoPos.nOffset;
        entry.nStatusFlags |= STATUS_HAVE_UNDO;
    }
    return entry;
}

// Loads the stored state as a starting node does.
[[nodiscard]] bool LoadStoredState()
{
    // The file position in memory is dropped with the index, so that the state comes from disk and
    // not from an earlier load or, in a forked writer, from the parent's memory.
    ClearBlockIndex();
    nCurrentBlockFile = 0;
    infoCurrentBlockFile.SetNull();
    return LoadBlockIndexDB();
}

// Stores the block above the tip the way block acceptance and connection
// do: block record, undo record, index entry, then coins and best block in
// one batch. REQUIRES: cs_main.
[[nodiscard]] bool ConnectNextBlock()
{
    // No tip means an empty store, so the genesis block comes first. Each step refers only to what
    // earlier steps wrote: a kill between two of them leaves a record that no entry names or an
    // entry without coins, not a best block whose records are missing.
    const int nHeight = pindexTip ? pindexTip->nHeight + 1 : 0;
    const CBlock block = StoredBlock(nHeight, pindexTip ? pindexTip->GetBlockHash() : uint256());
    CValidationState state;
    CDiskBlockPos pos;
    CBlock copy = block;
    // The 8 bytes are room for what stands in front of the block's data; CheckStoredState skips
    // the same 8 to look at leftover room.
    if (!FindBlockPos(state, pos, 8 + GetSerializeSize(block, SERIAL_DISK, CLIENT_RELEASE_VERSION), block.nHeight,
                      block.nTime) ||
        !copy.WriteToDisk(pos))
        return false;
    CDiskBlockPos undoPos;
    if (nHeight > 0) {
        const CBlockUndo undo = StoredUndo(nHeight);
        if (!FindUndoPos(state, pos.nFileNumber, undoPos,
                         GetSerializeSize(undo, SERIAL_DISK, CLIENT_RELEASE_VERSION) + 40) ||
            !undo.WriteToDisk(undoPos, block.hashPrevBlock))
            return false;
    }
    const CStoredBlockIndex entry = EntryOf(block, pos, undoPos);
    if (!pBlockTreeDb->PutBlockIndex(entry))
        return false;
    CBlockIndex* pindex = GetOrCreateIndexEntry(entry.ComputeBlockHash());
    pindex->pprev = pindexTip;
    pindex->nHeight = nHeight;
    // At heights 0, 16, 32 and so on the block files are synced before the index that points into
    // them.
    if (nHeight % 16 == 0) {
        SyncBlockFiles(false);
        (void)pBlockTreeDb->SyncToDisk();
    }
    std::map<uint256, CCoins> changes;
    CCoins coins;
    coins.nVersion = 1;
    coins.nHeight = nHeight;
    coins.vout = {Output(5000 + nHeight, 0x53)};
    changes[CoinId(nHeight)] = coins;
    // Empty coins erase a record. Height 5 adds record 5 and erases 3, leaving 4 and 5, so from
    // height 1 on there are two records.
    if (nHeight >= 2)
        changes[CoinId(nHeight - 2)] = CCoins();
    if (!pCoinsDb->ApplyBatch(changes, pindex))
        return false;
    // The tip moves only after the batch succeeded, so it does not run ahead of the database.
    pindexTip = pindex;
    return true;
}

// A writer process: opens the stored state and connects blocks until it is
// killed; tells the parent through `ready` once one block is in.
[[noreturn]] void RunWriter(int ready)
{
    TestChainDatabases databases(false);
    SCOPED_LOCK(cs_main);
    // The child leaves through _exit so that it neither returns into the test runner nor runs its
    // exit handlers. The code tells which step failed; the parent prints it as a wait status, on
    // Linux 512 for code 2.
    if (!LoadStoredState())
        _exit(2);
    for (int n = 0; n < 5000; ++n) {
        if (!ConnectNextBlock())
            _exit(3);
        // The parent starts its delay at this byte, so there is at least one block to check after
        // the kill.
        if (n == 0 && write(ready, "x", 1) != 1)
            _exit(4);
    }
    _exit(0);
}

// Everything the restarted node can see agrees with what the writer did
// in order. REQUIRES: cs_main, LoadStoredState ran.
void CheckStoredState()
{
    ASSERT_NE(pindexTip, nullptr);
    ASSERT_NE(pindexGenesisEntry, nullptr);
    const int nTip = nBestHeight;
    // The entry above the tip may be written while its coins were not.
    ASSERT_GE(mapBlockIndex.size(), static_cast<size_t>(nTip) + 1);
    // Tip 9 allows 10 or 11 entries. Extra ones do not pile up over several kills, because the
    // next writer builds the same block for that height and its entry replaces the old one.
    ASSERT_LE(mapBlockIndex.size(), static_cast<size_t>(nTip) + 2);

    CBlock genesis;
    ASSERT_TRUE(genesis.ReadFromDisk(pindexGenesisEntry));
    uint32_t nRecordsEnd = 0;
    for (const auto& [id, pindex] : mapBlockIndex) {
        ASSERT_TRUE(pindex->nStatusFlags & STATUS_HAVE_DATA);
        const CBlock expected = StoredBlock(pindex->nHeight, pindex->pprev ? pindex->pprev->GetBlockHash() : uint256());
        CAutoFile file(OpenBlockFile(pindex->GetBlockPos(), true), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CBlock read;
        file >> read;
        ASSERT_EQ(read.GetHash(), id) << "height " << pindex->nHeight;
        ASSERT_EQ(read.vtx, expected.vtx);
        // The map is ordered by id, not by file position, so the end of the last record is found
        // as a maximum. This relies on all records lying in one block file.
        nRecordsEnd = std::max<uint32_t>(
            nRecordsEnd, pindex->nDataOffset + GetSerializeSize(read, SERIAL_DISK, CLIENT_RELEASE_VERSION));
        if (pindex->nHeight > 0) {
            // This holds for an entry above the tip too, since its undo record was written first.
            ASSERT_TRUE(pindex->nStatusFlags & STATUS_HAVE_UNDO);
            CBlockUndo undo;
            ASSERT_TRUE(undo.ReadFromDisk(pindex->GetUndoPos(), pindex->pprev->GetBlockHash()));
            ASSERT_EQ(undo.vtxundo, StoredUndo(pindex->nHeight).vtxundo);
        }
    }

    // Coin records and best block come from the same batch.
    CCoinsStats stats;
    ASSERT_TRUE(pCoinsDb->GetStats(stats));
    EXPECT_EQ(stats.nTipHeight, nTip);
    EXPECT_EQ(stats.nCoinRecords, nTip >= 1 ? 2u : 1u);
    CCoins coins;
    ASSERT_TRUE(pCoinsDb->GetCoins(CoinId(nTip), coins));
    EXPECT_EQ(coins.nHeight, nTip);
    // An entry above the tip may exist, but its coins may not: the same batch would have raised
    // the best block.
    EXPECT_FALSE(pCoinsDb->HasCoins(CoinId(nTip + 1)));

    // Room reserved after the last entry's record holds a block cut short, a
    // whole block no entry names, or nothing: none of them reads as a block.
    ASSERT_GE(infoCurrentBlockFile.nDataSize, nRecordsEnd);
    if (infoCurrentBlockFile.nDataSize > nRecordsEnd) {
        uint256 unknownId;
        CBlockIndex unnamed;
        // A made-up entry aimed at where the data of a next record would start. ReadFromDisk must
        // fail both for bytes that form no block and for a whole block, whose hash is not this id.
        unnamed.pBlockId = &unknownId;
        unnamed.nStatusFlags = STATUS_HAVE_DATA;
        unnamed.nFileNumber = nCurrentBlockFile;
        unnamed.nDataOffset = nRecordsEnd + 8;
        CBlock read;
        EXPECT_FALSE(read.ReadFromDisk(&unnamed));
    }
}

class StorageCrash : public TestDataDir
{
protected:
    void TearDown() override
    {
        {
            SCOPED_LOCK(cs_main);
            ClearBlockIndex();
        }
        // The file position is global and would otherwise carry over to tests with another data
        // directory.
        nCurrentBlockFile = 0;
        infoCurrentBlockFile.SetNull();
        TestDataDir::TearDown();
    }
};

} // namespace

TEST_F(StorageCrash, KilledWriterLeavesAConsistentState)
{
    const int nKills = std::getenv("TOVALINE_SANITIZED") ? 2 : 5;
    std::mt19937 random(20);
    // The directory is kept between rounds, so each writer continues from what the last kill and
    // the appended block left.
    for (int nKill = 0; nKill < nKills; ++nKill) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The parent holds neither cs_main nor an open database here, as both end with the check
        // loop below, so the child inherits neither.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            close(ready[0]);
            RunWriter(ready[1]);
        }
        // If the parent kept the write end open, the read would wait forever for a writer that
        // died early. Now it returns 0 and fStarted is false.
        close(ready[1]);
        char byte = 0;
        const bool fStarted = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        // The delay is 1000 to 40999 microseconds. The seed fixes the delays, but not the point in
        // the writer's work where the kill falls.
        if (fStarted)
            std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 40000));
        // SIGKILL cannot be caught, so the writer runs no destructors and flushes no buffers; what
        // it had already passed to the kernel remains.
        kill(child, SIGKILL);
        int status = 0;
        // The writer must be gone before its files are opened here. Waiting comes before the check
        // of fStarted so that a failed writer is reaped too.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(fStarted) << "writer failed with status " << status;

        // The next start appends after the reserved room, leaving every
        // record in place.
        for (bool fAppend : {true, false}) {
            // Each pass is a restart of its own, as the databases close at its end. The first adds
            // a block after the check, and the second checks the result.
            TestChainDatabases databases(false);
            SCOPED_LOCK(cs_main);
            ASSERT_TRUE(LoadStoredState());
            CheckStoredState();
            // An ASSERT in CheckStoredState leaves only that function, so the test has to stop by
            // itself.
            if (HasFatalFailure())
                return;
            if (fAppend) {
                ASSERT_TRUE(ConnectNextBlock());
            }
        }
    }
}
