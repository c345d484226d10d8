/*
 * Tests how blocks and undo data are placed in, written to and read from the numbered blk and rev
 * files. A record first gets room from FindBlockPos or FindUndoPos, which advance the size
 * statistics; WriteToDisk then moves the position from the start of the record to its payload, 8
 * bytes on, and reading takes that moved position. The statistics are global, in
 * infoCurrentBlockFile for the current file and in pBlockTreeDb for older ones, so the fixture
 * resets them for each test. The fdatasync defined here lets a test see which files were synced.
 */
#include "blockstore.h"

#include "block.h"
#include "chainparams.h"
#include "hash.h"
#include "test/testutil.h"
#include "txdb.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Covers both the pointer and the vector behind it, so a sync on another thread cannot append
// while a test switches recording on or off.
std::mutex csSyncedFiles;
std::vector<std::string>* pvSyncedFiles = nullptr; // guarded by csSyncedFiles

} // namespace

// Every fdatasync of the test binary passes here, so that a test can see
// which files were forced to disk.
extern "C" int fdatasync(int fd)
{
    {
        // The lock is held for the lookup only and released before the sync, so a slow disk does
        // not hold up other callers.
        std::lock_guard<std::mutex> lock(csSyncedFiles);
        char path[4096];
        // On Linux /proc/self/fd links each open descriptor to its path. readlink adds no
        // terminating zero, hence the explicit length when the name is stored; on failure it
        // returns -1 and nothing is recorded. While no test listens, the lookup is skipped.
        const ssize_t nLength =
            pvSyncedFiles ? readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path)) : 0;
        if (nLength > 0)
            pvSyncedFiles->emplace_back(path, static_cast<size_t>(nLength));
    }
    // Goes straight to the kernel, because a call to fdatasync would end up in this function
    // again.
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

// A data directory with an in-memory block tree and fresh file state.
class BlockStore : public TestDataDir
{
protected:
    // The file number, its statistics and the shutdown flag are globals that outlive a test, so
    // each test starts from file 0 with nothing in it.
    void SetUp() override
    {
        TestDataDir::SetUp();
        pBlockTreeDb = new CBlockTreeDB(1 << 20, true, false);
        nCurrentBlockFile = 0;
        infoCurrentBlockFile.SetNull();
        fShutdownRequested = false;
    }
    // The disk-full tests leave a huge reserve, a shutdown request and a warning behind. They are
    // undone here because TearDown also runs after a failed assertion. The base class comes last,
    // once the database and the index entries are gone.
    void TearDown() override
    {
        SetDiskSpaceReserveForTesting(MIN_DISK_SPACE);
        fShutdownRequested = false;
        strStatusWarning = "";
        delete pBlockTreeDb;
        pBlockTreeDb = nullptr;
        SCOPED_LOCK(cs_main);
        ClearBlockIndex();
        TestDataDir::TearDown();
    }

    std::string FileBytes(const char* prefix, int nFile) const
    {
        return ReadWholeFile(BlockStoreFilePath(nFile, prefix));
    }

    // Stores the genesis block and returns its index entry.
    CBlockIndex* StoreGenesis(CBlock& genesis)
    {
        CreateGenesisBlock(genesis);
        // The 8 bytes in front of the payload are the 4-byte message start and the 4-byte payload
        // size. The room asked for has to include them.
        const uint32_t nSize = 8 + GetSerializeSize(genesis, SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CValidationState state;
        CDiskBlockPos pos;
        EXPECT_TRUE(FindBlockPos(state, pos, nSize, 0, genesis.nTime));
        EXPECT_TRUE(genesis.WriteToDisk(pos));
        CBlockIndex* pindex = GetOrCreateIndexEntry(genesis.GetHash());
        // WriteToDisk has moved pos to the payload, so the entry gets offset 8 and not 0. The
        // flags are set by hand because no block processing runs here; without STATUS_HAVE_DATA
        // the block could not be read through its entry.
        pindex->nFileNumber = pos.nFileNumber;
        pindex->nDataOffset = pos.nOffset;
        pindex->nStatusFlags = STATUS_VALID_TRANSACTIONS | STATUS_HAVE_DATA;
        return pindex;
    }
};

uint256 SampleParent()
{
    uint256 id;
    id.FromHex("00000000000000000000000000000000000000000000000000000000000000a1");
    return id;
}

// Undo data for a block of three transactions: the coinbase has no entry, the second transaction
// spent one coin and the third two. The unequal counts make a mix-up of the entries visible.
CBlockUndo SampleUndo()
{
    CSpentCoinUndo spent;
    const unsigned char script[] = {0x51};
    spent.txout = CTxOut(4200, CScript(script, script + 1));
    spent.fIsCoinbase = true;
    spent.nHeight = 3;
    spent.nVersion = 1;
    CBlockUndo undo;
    undo.vtxundo.resize(2);
    undo.vtxundo[0].vprevout = {spent};
    undo.vtxundo[1].vprevout = {spent, spent};
    return undo;
}

} // namespace

TEST_F(BlockStore, FileInfoCountsBlocksAndFormats)
{
    CBlockFileInfo info;
    info.AddBlock(10, 1592173894);
    info.AddBlock(12, 1592260294);
    // This block lies inside the height range but has the earliest time, so the two ranges have to
    // be tracked separately: heights stay 10 to 12 while the lower time moves.
    info.AddBlock(11, 1592000000);
    info.nDataSize = 777;
    EXPECT_EQ(info.nBlockCount, 3u);
    EXPECT_EQ(info.ToString(), "CBlockFileInfo(blocks=3, size=777, heights=10...12, time=2020-06-12...2020-06-15)");

    CDataStream stream(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    stream << info;
    CBlockFileInfo read;
    stream >> read;
    EXPECT_EQ(read, info);
}

TEST_F(BlockStore, GenesisRecordLayoutAndReadBack)
{
    SCOPED_LOCK(cs_main);
    CBlock genesis;
    CBlockIndex* pindex = StoreGenesis(genesis);
    // The record starts at 0, and the index points past its 8-byte prefix.
    EXPECT_EQ(pindex->nDataOffset, 8u);

    const std::string bytes = FileBytes("blk", 0);
    ASSERT_GE(bytes.size(), 8u + SIGNING_HEADER_SIZE);
    EXPECT_EQ(bytes.substr(0, 4), "\xf7\xcf\xf3\xf7");
    const uint32_t nPayload = GetSerializeSize(genesis, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    // The size is stored in little-endian order, so comparing it with the variable's own memory
    // works on a little-endian host.
    EXPECT_EQ(bytes.substr(4, 4), std::string(reinterpret_cast<const char*>(&nPayload), 4));
    // Height 0 stores the 88-byte header only: the transaction count follows.
    EXPECT_EQ(static_cast<unsigned char>(bytes[8 + SIGNING_HEADER_SIZE]), genesis.vtx.size());
    // The file was pre-allocated to its first 16 MiB chunk.
    EXPECT_EQ(bytes.size(), BLOCKFILE_CHUNK_SIZE);
    EXPECT_NE(LogText().find("Pre-allocating up to position 0x1000000 in blk00000.dat\n"), std::string::npos);

    CBlock read;
    ASSERT_TRUE(read.ReadFromDisk(pindex));
    EXPECT_EQ(read.GetHash(), genesis.GetHash());
    EXPECT_EQ(read.vtx.size(), genesis.vtx.size());
}

TEST_F(BlockStore, ReadFailuresAreReportedNotThrown)
{
    SCOPED_LOCK(cs_main);
    CBlock genesis;
    CBlockIndex* pindex = StoreGenesis(genesis);
    CBlock read;

    // Without this flag the entry gives no usable position, so the read fails at opening although
    // the file is there.
    pindex->nStatusFlags &= ~STATUS_HAVE_DATA;
    EXPECT_FALSE(read.ReadFromDisk(pindex));
    EXPECT_NE(LogText().find("ERROR: CBlock::ReadFromDisk() : OpenBlockFile failed"), std::string::npos);

    // A block cut short by a crash reads as unavailable.
    pindex->nStatusFlags |= STATUS_HAVE_DATA;
    // Only 50 of the 88 header bytes remain after the prefix, so deserialization runs out of data.
    // The exception has to be caught inside and turned into false.
    boost::filesystem::resize_file(BlockStoreFilePath(0, "blk"), 8 + 50);
    EXPECT_FALSE(read.ReadFromDisk(pindex));
    EXPECT_NE(LogText().find("bool CBlock::ReadFromDisk(const CDiskBlockPos&)() : deserialize or I/O error"),
              std::string::npos);
}

// The size prefix only speeds the read up: a block whose prefix is damaged
// is still read whole, by either read.
TEST_F(BlockStore, ADamagedSizePrefixStillReadsTheBlock)
{
    SCOPED_LOCK(cs_main);
    CBlock genesis;
    CBlockIndex* pindex = StoreGenesis(genesis);
    const uint32_t nPayload = GetSerializeSize(genesis, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    // The prefixes are the true size, nothing, far too little, one byte short, too much and the
    // largest value. Each pass overwrites the prefix of the one before, and the block's own
    // encoding has to decide where it ends.
    for (const uint32_t nPrefix : {nPayload, 0u, 1u, nPayload - 1, nPayload + 1000, 0xffffffffu}) {
        // Mode rb+ changes bytes in place; wb would empty the file and lose the block.
        FILE* file = std::fopen(BlockStoreFilePath(0, "blk").string().c_str(), "rb+");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, 4, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(&nPrefix, 4, 1, file), 1u);
        std::fclose(file);
        CBlock read;
        ASSERT_TRUE(read.ReadFromDisk(pindex)) << nPrefix;
        EXPECT_EQ(read.GetHash(), genesis.GetHash()) << nPrefix;
        CBlock stored;
        ASSERT_TRUE(stored.ReadStoredFromDisk(pindex)) << nPrefix;
        ASSERT_EQ(stored.vtx.size(), 1u) << nPrefix;
        EXPECT_EQ(stored.vtx[0].GetHash(), genesis.vtx[0].GetHash()) << nPrefix;
    }
}

TEST_F(BlockStore, UndoRecordsVerifyTheirChecksum)
{
    SCOPED_LOCK(cs_main);
    const CBlockUndo undo = SampleUndo();
    // 40 is the 8-byte prefix plus the 32-byte checksum after the payload.
    const uint32_t nSize = GetSerializeSize(undo, SERIAL_DISK, CLIENT_RELEASE_VERSION) + 40;
    CValidationState state;
    CDiskBlockPos pos;
    ASSERT_TRUE(FindUndoPos(state, 0, pos, nSize));
    ASSERT_TRUE(undo.WriteToDisk(pos, hashGenesisBlock));
    EXPECT_EQ(pos.nOffset, 8u);
    // File 0 is the current file, so its undo size is kept in infoCurrentBlockFile. The size
    // counts the record, not the pre-allocated chunk.
    EXPECT_EQ(infoCurrentBlockFile.nUndoDataSize, nSize);
    EXPECT_EQ(FileBytes("rev", 0).size(), UNDOFILE_CHUNK_SIZE);

    CBlockUndo read;
    ASSERT_TRUE(read.ReadFromDisk(pos, hashGenesisBlock));
    EXPECT_EQ(read.vtxundo, undo.vtxundo);

    // The checksum covers the parent's id as well as the payload, so intact undo data is still
    // refused when it is read for a different parent.
    uint256 other;
    other.pn[0] = 1;
    EXPECT_FALSE(read.ReadFromDisk(pos, other));
    EXPECT_NE(LogText().find("CBlockUndo::ReadFromDisk() : checksum mismatch"), std::string::npos);
}

TEST_F(BlockStore, RecordsThatDoNotReachTheFileThrow)
{
    // A device that takes every write into its buffer and fails the flush.
    boost::filesystem::create_directories(GetDataDirectory(true) / "blocks");
    // Small writes to /dev/full succeed as long as they stay in the stdio buffer, and the error
    // appears at the flush. A writer that checked only its writes would take the record for
    // stored.
    boost::filesystem::create_symlink("/dev/full", BlockStoreFilePath(0, "blk"));
    boost::filesystem::create_symlink("/dev/full", BlockStoreFilePath(0, "rev"));
    CBlock genesis;
    CreateGenesisBlock(genesis);
    CDiskBlockPos pos(0, 0);
    EXPECT_THROW((void)genesis.WriteToDisk(pos), std::ios_base::failure);
    // The position is set again because the failed write may already have moved it.
    pos = CDiskBlockPos(0, 0);
    EXPECT_THROW((void)SampleUndo().WriteToDisk(pos, hashGenesisBlock), std::ios_base::failure);
}

TEST_F(BlockStore, UndoOfAnOlderFileUpdatesItsStoredStatistics)
{
    SCOPED_LOCK(cs_main);
    CBlockFileInfo old;
    old.nDataSize = 1000;
    old.nUndoDataSize = 300;
    ASSERT_TRUE(pBlockTreeDb->PutFileInfo(0, old));
    // With file 1 current, the statistics of file 0 exist only in the block tree and have to be
    // read, changed and stored there: the record starts at 300 and the new size is 350.
    nCurrentBlockFile = 1;

    CValidationState state;
    CDiskBlockPos pos;
    ASSERT_TRUE(FindUndoPos(state, 0, pos, 50));
    EXPECT_EQ(pos, CDiskBlockPos(0, 300));
    CBlockFileInfo stored;
    ASSERT_TRUE(pBlockTreeDb->GetFileInfo(0, stored));
    EXPECT_EQ(stored.nUndoDataSize, 350u);

    // Statistics of a file the tree does not know cannot be read: fatal.
    EXPECT_FALSE(FindUndoPos(state, 7, pos, 50));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(strStatusWarning.get(), "Failed to read block info");
}

TEST_F(BlockStore, RecordsFillAFileToItsLimitThenMoveOn)
{
    // The size is set by hand, so the limit is reached without writing 128 MiB of blocks. A record
    // that ends exactly on the limit still fits.
    infoCurrentBlockFile.nDataSize = MAX_BLOCKFILE_SIZE - 100;
    CValidationState state;
    CDiskBlockPos pos;
    ASSERT_TRUE(FindBlockPos(state, pos, 100, 5, 1000));
    EXPECT_EQ(pos, CDiskBlockPos(0, MAX_BLOCKFILE_SIZE - 100));
    EXPECT_EQ(infoCurrentBlockFile.nDataSize, MAX_BLOCKFILE_SIZE);

    // The file is full, so the record starts at offset 0 of file 1 and the statistics of file 0
    // are closed with its single counted block.
    ASSERT_TRUE(FindBlockPos(state, pos, 101, 6, 1001));
    EXPECT_EQ(pos, CDiskBlockPos(1, 0));
    EXPECT_EQ(nCurrentBlockFile, 1);
    EXPECT_NE(LogText().find("Leaving block file 0: CBlockFileInfo(blocks=1, size=134217727"), std::string::npos);
    // Leaving a file trims it to its used size.
    EXPECT_EQ(boost::filesystem::file_size(BlockStoreFilePath(0, "blk")), MAX_BLOCKFILE_SIZE);
    int nLast = -1;
    ASSERT_TRUE(pBlockTreeDb->GetLastFile(nLast));
    EXPECT_EQ(nLast, 1);
    CBlockFileInfo stored;
    ASSERT_TRUE(pBlockTreeDb->GetFileInfo(1, stored));
    EXPECT_EQ(stored.nDataSize, 101u);
}

TEST_F(BlockStore, FullDiskStopsWithoutRecordingTheBlock)
{
    // A reserve of 2^62 bytes is more than a real disk has free, so the space check fails without
    // filling one.
    SetDiskSpaceReserveForTesting(uint64_t{1} << 62);
    EXPECT_FALSE(EnsureDiskSpace(0));
    // Cleared so that the shutdown request checked below can only come from FindBlockPos.
    fShutdownRequested = false;

    CValidationState state;
    CDiskBlockPos pos;
    EXPECT_FALSE(FindBlockPos(state, pos, 1000, 1, 1000));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(strStatusWarning.get(), "Error: Disk space is low!");
    EXPECT_TRUE(IsShutdownRequested());
    // The refused block leaves no trace: the statistics in memory are still empty, the tree has no
    // entry for file 0 and no file was made.
    EXPECT_EQ(infoCurrentBlockFile, CBlockFileInfo());
    CBlockFileInfo stored;
    EXPECT_FALSE(pBlockTreeDb->GetFileInfo(0, stored));
    EXPECT_FALSE(boost::filesystem::exists(BlockStoreFilePath(0, "blk")));
}

TEST_F(BlockStore, KnownPositionsSwitchFilesWithoutPreallocating)
{
    CBlockFileInfo stored;
    stored.nDataSize = 500;
    ASSERT_TRUE(pBlockTreeDb->PutFileInfo(3, stored));
    CValidationState state;
    CDiskBlockPos pos(3, 508); // the payload of a record that starts at 500
    // The last argument says that the block already lies at pos. The size moves to the end of its
    // record: 508 - 8 + 200 = 700.
    ASSERT_TRUE(FindBlockPos(state, pos, 200, 9, 1000, true));
    EXPECT_EQ(nCurrentBlockFile, 3);
    EXPECT_EQ(infoCurrentBlockFile.nDataSize, 700u);
    // A known block the statistics already cover (a resumed re-index) leaves
    // the size alone; one beyond a gap moves it to the end of its record.
    CDiskBlockPos posCovered(3, 108);
    ASSERT_TRUE(FindBlockPos(state, posCovered, 200, 9, 1000, true));
    // This record covers 100 to 300, below the 700 already counted, so the size must not go back.
    EXPECT_EQ(infoCurrentBlockFile.nDataSize, 700u);
    CDiskBlockPos posAfterGap(3, 1008);
    ASSERT_TRUE(FindBlockPos(state, posAfterGap, 200, 9, 1000, true));
    // The record starts at 1000 and ends at 1200; the gap from 700 to 1000 is simply counted in.
    EXPECT_EQ(infoCurrentBlockFile.nDataSize, 1200u);
    EXPECT_FALSE(boost::filesystem::exists(BlockStoreFilePath(3, "blk")));
}

TEST_F(BlockStore, ExtendedHeaderRecordLayout)
{
    CBlock block;
    CreateGenesisBlock(block);
    // Raising the height of the genesis block is enough to switch its stored form to the full
    // header. The fill values are no real hash or signature, and storing does not check them.
    block.nHeight = 1;
    std::fill(block.hashWholeBlock.begin(), block.hashWholeBlock.end(), 0xab);
    block.MinerSignature.fill(0xcd);
    const uint32_t nPayload = GetSerializeSize(block, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    CValidationState state;
    CDiskBlockPos pos;
    ASSERT_TRUE(FindBlockPos(state, pos, 8 + nPayload, 1, block.nTime));
    ASSERT_TRUE(block.WriteToDisk(pos));

    const std::string bytes = FileBytes("blk", 0);
    EXPECT_EQ(bytes.substr(0, 4), "\xf7\xcf\xf3\xf7");
    EXPECT_EQ(bytes.substr(4, 4), std::string(reinterpret_cast<const char*>(&nPayload), 4));
    // Above height 0 the 88-byte part is followed by the whole-block hash
    // and the 65-byte signature, then the transaction count.
    EXPECT_EQ(bytes.substr(8 + SIGNING_HEADER_SIZE, 32), std::string(32, '\xab'));
    EXPECT_EQ(bytes.substr(8 + SIGNING_HEADER_SIZE + 32, 65), std::string(65, '\xcd'));
    // The count follows at 8 + 185 = 193, one byte after the end of the signature.
    EXPECT_EQ(static_cast<unsigned char>(bytes[8 + FULL_HEADER_SIZE]), block.vtx.size());
}

TEST_F(BlockStore, UndoRecordLayout)
{
    SCOPED_LOCK(cs_main);
    const CBlockUndo undo = SampleUndo();
    const uint32_t nPayload = GetSerializeSize(undo, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    CValidationState state;
    CDiskBlockPos pos;
    ASSERT_TRUE(FindUndoPos(state, 0, pos, nPayload + 40));
    ASSERT_TRUE(undo.WriteToDisk(pos, SampleParent()));

    const std::string bytes = FileBytes("rev", 0);
    EXPECT_EQ(bytes.substr(0, 4), "\xf7\xcf\xf3\xf7");
    EXPECT_EQ(bytes.substr(4, 4), std::string(reinterpret_cast<const char*>(&nPayload), 4));
    const std::string payload = bytes.substr(8, nPayload);
    EXPECT_EQ(payload[0], '\x02'); // one entry per transaction but the coinbase
    // The checksum: SHA-256d of the parent's id and the payload, raw.
    const uint256 parent = SampleParent();
    const uint256 checksum = Sha256d(parent.begin(), parent.end(), payload.begin(), payload.end());
    // The checksum lies directly behind the payload and is not part of the size in the prefix.
    EXPECT_EQ(bytes.substr(8 + nPayload, 32), std::string(checksum.begin(), checksum.end()));
}

TEST_F(BlockStore, FullDiskStopsUndoDataWithoutHarmingStoredRecords)
{
    SCOPED_LOCK(cs_main);
    const CBlockUndo undo = SampleUndo();
    const uint32_t nSize = GetSerializeSize(undo, SERIAL_DISK, CLIENT_RELEASE_VERSION) + 40;
    CValidationState state;
    CDiskBlockPos first;
    ASSERT_TRUE(FindUndoPos(state, 0, first, nSize));
    ASSERT_TRUE(undo.WriteToDisk(first, SampleParent()));
    const std::string bytesBefore = FileBytes("rev", 0);

    // Room that needs a second chunk of the undo file cannot be had.
    SetDiskSpaceReserveForTesting(uint64_t{1} << 62);
    CDiskBlockPos refused;
    // The first record already occupies part of the first chunk, so a request for a whole chunk
    // has to grow the file, and that is where the space check fails.
    EXPECT_FALSE(FindUndoPos(state, 0, refused, UNDOFILE_CHUNK_SIZE));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(strStatusWarning.get(), "Error: Disk space is low!");
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_EQ(FileBytes("rev", 0), bytesBefore);

    // With room again the next record goes past the refused one.
    SetDiskSpaceReserveForTesting(MIN_DISK_SPACE);
    // A separate state, because the first one still holds the error.
    CValidationState later;
    CDiskBlockPos next;
    ASSERT_TRUE(FindUndoPos(later, 0, next, nSize));
    // The refused request had already advanced the undo size, so its room stays behind as a gap.
    // Both real records must remain readable around it.
    EXPECT_EQ(next.nOffset, refused.nOffset + UNDOFILE_CHUNK_SIZE);
    ASSERT_TRUE(undo.WriteToDisk(next, SampleParent()));
    CBlockUndo read;
    EXPECT_TRUE(read.ReadFromDisk(first, SampleParent()));
    EXPECT_TRUE(read.ReadFromDisk(next, SampleParent()));
}

TEST_F(BlockStore, SyncReachesUndoDataOfOlderFiles)
{
    SCOPED_LOCK(cs_main);
    CBlockFileInfo old;
    old.nDataSize = 1000;
    ASSERT_TRUE(pBlockTreeDb->PutFileInfo(0, old));
    // The undo record goes to file 0 although file 1 is current, so a sync limited to the current
    // file would miss it.
    nCurrentBlockFile = 1;
    const CBlockUndo undo = SampleUndo();
    CValidationState state;
    CDiskBlockPos pos;
    ASSERT_TRUE(FindUndoPos(state, 0, pos, GetSerializeSize(undo, SERIAL_DISK, CLIENT_RELEASE_VERSION) + 40));
    ASSERT_TRUE(undo.WriteToDisk(pos, SampleParent())); // no tip yet: initial sync, not synced here

    std::vector<std::string> vSynced;
    {
        std::lock_guard<std::mutex> lock(csSyncedFiles);
        // Recording is on only around SyncBlockFiles, so earlier syncs are not counted, and it is
        // switched off while vSynced still exists.
        pvSyncedFiles = &vSynced;
    }
    SyncBlockFiles(false);
    {
        std::lock_guard<std::mutex> lock(csSyncedFiles);
        pvSyncedFiles = nullptr;
    }
    const auto TimesSynced = [&](int nFile, const char* prefix) {
        // The recorded names come from /proc with symbolic links resolved, so the expected path is
        // resolved the same way before comparing.
        const std::string path = boost::filesystem::canonical(BlockStoreFilePath(nFile, prefix)).string();
        return std::count(vSynced.begin(), vSynced.end(), path);
    };
    // Expects one sync of the older undo file and one of each current file; a count of 2 would
    // mean a wasted disk flush.
    EXPECT_EQ(TimesSynced(0, "rev"), 1);
    EXPECT_EQ(TimesSynced(1, "blk"), 1);
    EXPECT_EQ(TimesSynced(1, "rev"), 1);
}
