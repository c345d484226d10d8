// Block and undo files: numbered append-only files "blocks/blk%05u.dat"
// holding whole blocks and "blocks/rev%05u.dat" holding the data needed to
// disconnect them again. Every record starts with the network's message
// start and its 32-bit payload size; an undo record ends with a checksum
// over the parent's id and the undo data.
//
//   CDiskBlockPos pos;
//   if (FindBlockPos(state, pos, nSize, nHeight, nTime) && block.WriteToDisk(pos)) ...
//
// Locking: cs_LastBlockFile guards nCurrentBlockFile, infoCurrentBlockFile
// and the set of files written since the last sync; FindBlockPos,
// FindUndoPos and SyncBlockFiles hold it for their whole run. Writers run
// under cs_main, which keeps two records from sharing an offset. Readers
// open their own handle and may run on any thread.
#ifndef TOVALINE_BLOCKSTORE_H
#define TOVALINE_BLOCKSTORE_H

#include "chain.h"
#include "coins.h"
#include "serialize.h"
#include "sync.h"
#include "validationstate.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A block file never holds more than this many bytes of records.
constexpr uint32_t MAX_BLOCKFILE_SIZE = 0x7FFFFFF;
// Pre-allocation steps of block and undo files.
constexpr uint32_t BLOCKFILE_CHUNK_SIZE = 0x1000000;
constexpr uint32_t UNDOFILE_CHUNK_SIZE = 0x100000;
// Free space that must remain on the data directory's volume.
constexpr uint64_t MIN_DISK_SPACE = 52428800;

// The position of a transaction: its block's position plus its offset after
// the block header. Stored as three var-length integers.
struct CDiskTxPos : public CDiskBlockPos {
    uint32_t nOffsetInBlock = 0;

    CDiskTxPos() = default;
    CDiskTxPos(const CDiskBlockPos& blockPos, uint32_t nOffsetInBlockIn)
        : CDiskBlockPos(blockPos), nOffsetInBlock(nOffsetInBlockIn)
    {
    }

    friend bool operator==(const CDiskTxPos& a, const CDiskTxPos& b) = default;

    SERIALIZE_FIELDS(VarLen(nFileNumber), VarLen(nOffset), VarLen(nOffsetInBlock))
};

// Statistics of one block file and its undo file.
class CBlockFileInfo
{
public:
    uint32_t nBlockCount = 0;
    uint32_t nDataSize = 0;     // bytes used in the block file
    uint32_t nUndoDataSize = 0; // bytes used in the undo file
    uint32_t nLowestHeight = 0;
    uint32_t nHighestHeight = 0;
    uint64_t nEarliestTime = 0;
    uint64_t nLatestTime = 0;

    void SetNull() { *this = CBlockFileInfo(); }
    // Counts one more block of this height and time.
    void AddBlock(uint32_t nHeight, uint64_t nTime);
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const CBlockFileInfo& a, const CBlockFileInfo& b) = default;

    SERIALIZE_FIELDS(VarLen(nBlockCount), VarLen(nDataSize), VarLen(nUndoDataSize), VarLen(nLowestHeight),
                     VarLen(nHighestHeight), VarLen(nEarliestTime), VarLen(nLatestTime))
};

// What disconnecting a block needs: the spent coins of every transaction
// but the coinbase, in block order.
class CBlockUndo
{
public:
    std::vector<CTxUndo> vtxundo;

    // Appends the undo record at pos (from FindUndoPos) and sets pos's offset
    // to the payload. The checksum covers hashParent and the undo data.
    // Throws std::ios_base::failure when the record does not reach the file.
    [[nodiscard]] bool WriteToDisk(CDiskBlockPos& pos, const uint256& hashParent) const;
    // Reads the record at pos and verifies its checksum against hashParent.
    [[nodiscard]] bool ReadFromDisk(const CDiskBlockPos& pos, const uint256& hashParent);

    SERIALIZE_FIELDS(vtxundo)
};

extern CRecursiveMutex cs_LastBlockFile;
extern int nCurrentBlockFile;
extern CBlockFileInfo infoCurrentBlockFile;

// "blocks/<prefix>%05u.dat" of the network-specific data directory.
[[nodiscard]] boost::filesystem::path BlockStoreFilePath(int nFileNumber, const char* prefix);

// Opens the file of pos ("blk" or "rev") for update, creating it unless
// read-only, and seeks to pos.nOffset. Null for a null position or on
// failure (logged). The caller owns the handle.
[[nodiscard]] FILE* OpenBlockStoreFile(const CDiskBlockPos& pos, const char* prefix, bool fReadOnly);
[[nodiscard]] FILE* OpenBlockFile(const CDiskBlockPos& pos, bool fReadOnly = false);
[[nodiscard]] FILE* OpenUndoFile(const CDiskBlockPos& pos, bool fReadOnly = false);

// The stored form of the block of pindex (its network form too), checked as
// CBlock::ReadStoredFromDisk checks it but without building the block: the
// id and the merkle root are computed over the bytes as read. False, with
// the failure logged, when no such block can be read.
[[nodiscard]] bool ReadStoredBlockBytes(const CBlockIndex* pindex, std::vector<unsigned char>& bytes);

// Reserves nAddSize bytes for a block record and sets pos to them; with
// fKnown, pos is given (a block already in a file). Pre-allocates in 16 MiB
// steps and stores the file statistics. False, with state in error mode,
// when the disk is full or the statistics cannot be stored.
[[nodiscard]] bool FindBlockPos(CValidationState& state, CDiskBlockPos& pos, uint32_t nAddSize, uint32_t nHeight,
                                uint64_t nTime, bool fKnown = false);

// Reserves nAddSize bytes in the undo file of block file nFile and sets pos
// to them; pre-allocates in 1 MiB steps. False, with state in error mode, on
// a full disk or a statistics record that cannot be read or stored.
[[nodiscard]] bool FindUndoPos(CValidationState& state, int nFile, CDiskBlockPos& pos, uint32_t nAddSize);

// Forces to disk every block and undo file written since the last sync,
// and the current pair. With fFinalize, first trims the current pair to its
// used sizes (giving back the pre-allocated tail).
void SyncBlockFiles(bool fFinalize);

// True when the volume of the data directory keeps at least
// nAdditionalBytes plus the reserve free for this user; otherwise a fatal
// "Error: Disk space is low!" and false.
[[nodiscard]] bool EnsureDiskSpace(uint64_t nAdditionalBytes);

// Test only: the free space EnsureDiskSpace insists on keeping, so a full
// disk can be simulated. Users' runs always keep MIN_DISK_SPACE.
void SetDiskSpaceReserveForTesting(uint64_t nBytes);

#endif
