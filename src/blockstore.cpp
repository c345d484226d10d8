#include "blockstore.h"

#include "block.h"
#include "clientversion.h"
#include "hash.h"
#include "protocol.h"
#include "txdb.h"
#include "ui_interface.h"
#include "util.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <ios>
#include <set>
#include <vector>

CRecursiveMutex cs_LastBlockFile;
int nCurrentBlockFile = 0;
CBlockFileInfo infoCurrentBlockFile;

namespace {

// Files written since the last SyncBlockFiles, besides the current one: undo
// data of a block goes to its own, possibly older, file. Guarded by
// cs_LastBlockFile.
std::set<int> setUnsyncedFiles;

std::atomic<uint64_t> nDiskSpaceReserve{MIN_DISK_SPACE};

std::string FormatDate(uint64_t nTime)
{
    const time_t t = static_cast<time_t>(nTime);
    struct tm utc {};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d", &utc);
    return text;
}

// Chunks, whole or begun, needed to hold nSize bytes.
uint64_t ChunksFor(uint64_t nSize, uint32_t nChunkSize)
{
    return (nSize + nChunkSize - 1) / nChunkSize;
}

// Grows the file of pos to the chunk boundary past nNewSize when nNewSize
// needs a chunk more than pos's offset did. False on a full disk.
bool PreallocateChunks(const CDiskBlockPos& pos, uint64_t nNewSize, uint32_t nChunkSize, const char* prefix)
{
    const uint64_t nNewChunks = ChunksFor(nNewSize, nChunkSize);
    if (nNewChunks <= ChunksFor(pos.nOffset, nChunkSize))
        return true;
    const uint64_t nNewEnd = nNewChunks * nChunkSize;
    if (!EnsureDiskSpace(nNewEnd - pos.nOffset))
        return false;
    FILE* file = OpenBlockStoreFile(pos, prefix, false);
    if (file) {
        WriteLog("Pre-allocating up to position 0x%x in %s%05u.dat\n", static_cast<unsigned int>(nNewEnd), prefix,
                 static_cast<unsigned int>(pos.nFileNumber));
        PreallocateFile(file, pos.nOffset, static_cast<uint32_t>(nNewEnd - pos.nOffset));
        std::fclose(file);
    }
    return true;
}

// Writes the record prefix (message start, payload size) and returns the
// payload's offset, or -1.
long WriteRecordPrefix(CAutoFile& file, uint32_t nPayloadSize)
{
    unsigned char messageStart[MESSAGE_START_SIZE];
    LoadMessageStart(messageStart);
    file.write(reinterpret_cast<const char*>(messageStart), MESSAGE_START_SIZE);
    file << nPayloadSize;
    return std::ftell(file.Get());
}

// Flushes a freshly written record; outside the initial sync straight to
// disk. Buffered bytes that fail to reach the file are a write error like
// any other: the record must not be reported as stored.
void FinishRecord(CAutoFile& file)
{
    if (std::fflush(file.Get()) != 0)
        ThrowStreamFailure("CAutoFile::write : write failed");
    if (!IsInitialSync())
        FlushFileToDisk(file.Get());
}

uint256 UndoChecksum(const CBlockUndo& undo, const uint256& hashParent)
{
    CSha256dWriter hasher(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    hasher << hashParent << undo;
    return hasher.GetHash();
}

} // namespace

void CBlockFileInfo::AddBlock(uint32_t nHeight, uint64_t nTime)
{
    if (nBlockCount == 0 || nHeight < nLowestHeight)
        nLowestHeight = nHeight;
    if (nBlockCount == 0 || nTime < nEarliestTime)
        nEarliestTime = nTime;
    if (nHeight > nHighestHeight)
        nHighestHeight = nHeight;
    if (nTime > nLatestTime)
        nLatestTime = nTime;
    ++nBlockCount;
}

std::string CBlockFileInfo::ToString() const
{
    return FormatString("CBlockFileInfo(blocks=%u, size=%u, heights=%u...%u, time=%s...%s)", nBlockCount, nDataSize,
                        nLowestHeight, nHighestHeight, FormatDate(nEarliestTime).c_str(),
                        FormatDate(nLatestTime).c_str());
}

boost::filesystem::path BlockStoreFilePath(int nFileNumber, const char* prefix)
{
    return GetDataDirectory(true) / "blocks" / FormatString("%s%05u.dat", prefix, static_cast<unsigned int>(nFileNumber));
}

FILE* OpenBlockStoreFile(const CDiskBlockPos& pos, const char* prefix, bool fReadOnly)
{
    if (pos.IsNull())
        return nullptr;
    const boost::filesystem::path path = BlockStoreFilePath(pos.nFileNumber, prefix);
    boost::system::error_code ignored;
    boost::filesystem::create_directories(path.parent_path(), ignored);
    FILE* file = std::fopen(path.string().c_str(), "rb+");
    // Create only a file that is truly missing: "wb+" would empty an
    // existing one that failed to open for another reason.
    if (!file && !fReadOnly && errno == ENOENT)
        file = std::fopen(path.string().c_str(), "wb+");
    if (!file) {
        WriteLog("Unable to open file %s\n", path.string().c_str());
        return nullptr;
    }
    if (pos.nOffset != 0 && std::fseek(file, pos.nOffset, SEEK_SET) != 0) {
        WriteLog("Unable to seek to position %u of %s\n", pos.nOffset, path.string().c_str());
        std::fclose(file);
        return nullptr;
    }
    return file;
}

FILE* OpenBlockFile(const CDiskBlockPos& pos, bool fReadOnly)
{
    return OpenBlockStoreFile(pos, "blk", fReadOnly);
}

FILE* OpenUndoFile(const CDiskBlockPos& pos, bool fReadOnly)
{
    return OpenBlockStoreFile(pos, "rev", fReadOnly);
}

// Makes nFile the current block file with its stored statistics.
static void SwitchCurrentBlockFile(int nFile)
{
    nCurrentBlockFile = nFile;
    infoCurrentBlockFile.SetNull();
    if (!pBlockTreeDb->GetFileInfo(nCurrentBlockFile, infoCurrentBlockFile))
        infoCurrentBlockFile.SetNull();
}

bool FindBlockPos(CValidationState& state, CDiskBlockPos& pos, uint32_t nAddSize, uint32_t nHeight, uint64_t nTime,
                  bool fKnown)
{
    SCOPED_LOCK(cs_LastBlockFile);
    bool fChangedFile = false;
    if (fKnown) {
        if (pos.nFileNumber != nCurrentBlockFile) {
            SwitchCurrentBlockFile(pos.nFileNumber);
            fChangedFile = true;
        }
    } else {
        while (uint64_t{infoCurrentBlockFile.nDataSize} + nAddSize > MAX_BLOCKFILE_SIZE) {
            WriteLog("Leaving block file %i: %s\n", nCurrentBlockFile, infoCurrentBlockFile.ToString().c_str());
            SyncBlockFiles(true);
            SwitchCurrentBlockFile(nCurrentBlockFile + 1);
            fChangedFile = true;
        }
        pos = CDiskBlockPos(nCurrentBlockFile, infoCurrentBlockFile.nDataSize);
    }

    const CBlockFileInfo infoBefore = infoCurrentBlockFile;
    // A known block (re-indexing) ends where its record ends: the file may
    // hold gaps, and a resumed re-index meets blocks the statistics already
    // cover. New records are appended at nDataSize, which must never fall
    // inside a record.
    if (fKnown)
        infoCurrentBlockFile.nDataSize =
            std::max<uint32_t>(infoCurrentBlockFile.nDataSize, pos.nOffset + nAddSize - 8);
    else
        infoCurrentBlockFile.nDataSize += nAddSize;
    infoCurrentBlockFile.AddBlock(nHeight, nTime);
    setUnsyncedFiles.insert(nCurrentBlockFile);

    if (!fKnown && !PreallocateChunks(pos, infoCurrentBlockFile.nDataSize, BLOCKFILE_CHUNK_SIZE, "blk")) {
        // Nothing was written: keep the statistics true to the file.
        infoCurrentBlockFile = infoBefore;
        return state.Error();
    }

    if (!pBlockTreeDb->PutFileInfo(nCurrentBlockFile, infoCurrentBlockFile))
        return state.Abort(Localize("Failed to write file info"));
    if (fChangedFile && !pBlockTreeDb->PutLastFile(nCurrentBlockFile))
        LogFailure("FindBlockPos() : writing the last block file number failed");
    return true;
}

bool FindUndoPos(CValidationState& state, int nFile, CDiskBlockPos& pos, uint32_t nAddSize)
{
    SCOPED_LOCK(cs_LastBlockFile);
    pos.nFileNumber = nFile;
    uint32_t nNewSize = 0;
    if (nFile == nCurrentBlockFile) {
        pos.nOffset = infoCurrentBlockFile.nUndoDataSize;
        nNewSize = infoCurrentBlockFile.nUndoDataSize += nAddSize;
        if (!pBlockTreeDb->PutFileInfo(nCurrentBlockFile, infoCurrentBlockFile))
            return state.Abort(Localize("Failed to write block info"));
    } else {
        CBlockFileInfo info;
        if (!pBlockTreeDb->GetFileInfo(nFile, info))
            return state.Abort(Localize("Failed to read block info"));
        pos.nOffset = info.nUndoDataSize;
        nNewSize = info.nUndoDataSize += nAddSize;
        if (!pBlockTreeDb->PutFileInfo(nFile, info))
            return state.Abort(Localize("Failed to write block info"));
    }
    setUnsyncedFiles.insert(nFile);

    if (!PreallocateChunks(pos, nNewSize, UNDOFILE_CHUNK_SIZE, "rev"))
        return state.Error();
    return true;
}

// Flushes the block and undo file of nFile, trimming them first to the used
// sizes in info when fTrim is set.
static void SyncFilePair(int nFile, const CBlockFileInfo& info, bool fTrim)
{
    const CDiskBlockPos pos(nFile, 0);
    if (FILE* blockFile = OpenBlockFile(pos)) {
        if (fTrim)
            (void)TruncateFileTo(blockFile, info.nDataSize);
        FlushFileToDisk(blockFile);
        std::fclose(blockFile);
    }
    if (FILE* undoFile = OpenUndoFile(pos)) {
        if (fTrim)
            (void)TruncateFileTo(undoFile, info.nUndoDataSize);
        FlushFileToDisk(undoFile);
        std::fclose(undoFile);
    }
}

void SyncBlockFiles(bool fFinalize)
{
    SCOPED_LOCK(cs_LastBlockFile);
    setUnsyncedFiles.erase(nCurrentBlockFile);
    for (int nFile : setUnsyncedFiles)
        SyncFilePair(nFile, CBlockFileInfo(), false);
    setUnsyncedFiles.clear();
    SyncFilePair(nCurrentBlockFile, infoCurrentBlockFile, fFinalize);
}

bool EnsureDiskSpace(uint64_t nAdditionalBytes)
{
    boost::system::error_code error;
    const boost::filesystem::space_info space = boost::filesystem::space(GetDataDirectory(true), error);
    if (error) {
        WriteLog("EnsureDiskSpace() : cannot measure free space: %s\n", error.message().c_str());
        return true;
    }
    const uint64_t nReserve = nDiskSpaceReserve;
    if (space.available < nReserve || space.available - nReserve < nAdditionalBytes)
        return FatalSystemError(Localize("Error: Disk space is low!"));
    return true;
}

void SetDiskSpaceReserveForTesting(uint64_t nBytes)
{
    nDiskSpaceReserve = nBytes;
}

bool CBlock::WriteToDisk(CDiskBlockPos& pos)
{
    FILE* handle = OpenBlockFile(pos);
    if (!handle)
        return LogFailure("CBlock::WriteToDisk() : OpenBlockFile failed");
    CAutoFile file(handle, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    const long nPayload = WriteRecordPrefix(file, static_cast<uint32_t>(GetSerializeSize(*this, SERIAL_DISK, CLIENT_RELEASE_VERSION)));
    if (nPayload < 0)
        return LogFailure("CBlock::WriteToDisk() : ftell failed");
    pos.nOffset = static_cast<uint32_t>(nPayload);
    file << *this;
    FinishRecord(file);
    return true;
}

namespace {

// Largest payload read in one call; far above any block the chain accepts.
constexpr uint32_t MAX_BUFFERED_PAYLOAD = 4 * 1024 * 1024;

// The payload at nOffset, read in one call with the length of the record's
// size prefix: a block of small fields is read far faster from memory than
// field by field through the file. False when the prefix is implausible or
// the payload cannot be read.
bool ReadPayloadAtOnce(FILE* handle, uint32_t nOffset, std::vector<unsigned char>& payload)
{
    unsigned char prefix[4];
    if (nOffset < sizeof(prefix) || std::fseek(handle, static_cast<long>(nOffset - sizeof(prefix)), SEEK_SET) != 0 ||
        std::fread(prefix, 1, sizeof(prefix), handle) != sizeof(prefix))
        return false;
    const uint32_t nSize = uint32_t{prefix[0]} | uint32_t{prefix[1]} << 8 | uint32_t{prefix[2]} << 16 |
                           uint32_t{prefix[3]} << 24;
    if (nSize == 0 || nSize > MAX_BUFFERED_PAYLOAD)
        return false;
    payload.resize(nSize);
    return std::fread(payload.data(), 1, nSize, handle) == nSize;
}

// The block from the payload at nOffset (ReadPayloadAtOnce). False, with
// the block in any state, when there is no such payload or it does not hold
// a block.
bool ReadBlockAtOnce(FILE* handle, uint32_t nOffset, CBlock& block)
{
    std::vector<unsigned char> payload;
    if (!ReadPayloadAtOnce(handle, nOffset, payload))
        return false;
    CDataStream stream(payload, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    try {
        stream >> block;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The record stored for pindex, deserialized into block (emptied first).
// A record whose size prefix does not fit its block is read field by field,
// as the prefix is not what vouches for the block.
bool ReadBlockRecord(CBlock& block, const CBlockIndex* pindex)
{
    block.Reset();
    const CDiskBlockPos pos = pindex->GetBlockPos();
    FILE* handle = OpenBlockFile(pos, true);
    if (!handle)
        return LogFailure("CBlock::ReadFromDisk() : OpenBlockFile failed");
    CAutoFile file(handle, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    if (ReadBlockAtOnce(handle, pos.nOffset, block))
        return true;
    block.Reset();
    try {
        if (std::fseek(handle, static_cast<long>(pos.nOffset), SEEK_SET) != 0)
            throw std::ios_base::failure("fseek failed");
        file >> block;
    } catch (const std::exception&) {
        block.Reset();
        return LogFailure("%s() : deserialize or I/O error", "bool CBlock::ReadFromDisk(const CDiskBlockPos&)");
    }
    return true;
}

} // namespace

bool CBlock::ReadFromDisk(const CBlockIndex* pindex)
{
    if (!ReadBlockRecord(*this, pindex))
        return false;
    if (!CheckProofOfWork())
        return LogFailure("CBlock::ReadFromDisk() : errors in block header --- FULL CheckProofOfWork");
    if (GetHash() != pindex->GetBlockHash())
        return LogFailure("CBlock::ReadFromDisk() : GetHash() doesn't match index");
    return true;
}

bool CBlock::ReadStoredFromDisk(const CBlockIndex* pindex)
{
    if (!ReadBlockRecord(*this, pindex))
        return false;
    const char* pszFault = GetHash() != pindex->GetBlockHash()     ? "GetHash() doesn't match index"
                           : ComputeMerkleTree() != hashMerkleRoot ? "transactions don't match the merkle root"
                                                                   : nullptr;
    if (!pszFault)
        return true;
    Reset();
    return LogFailure("CBlock::ReadStoredFromDisk() : %s", pszFault);
}

namespace {

// The length of the block of pindex at the start of payload, when the bytes
// are exactly the stored form ReadStoredFromDisk would give again: the
// header's id is the entry's, the transaction count has its shortest form
// and the ids of the transactions found after it give the header's merkle
// root. 0 otherwise.
size_t CheckedStoredBlockLength(const std::vector<unsigned char>& payload, const CBlockIndex* pindex)
{
    CBlockHeader header;
    const size_t nHeaderRead = std::min<size_t>(payload.size(), FULL_HEADER_SIZE);
    CDataStream headerStream(payload.begin(), payload.begin() + nHeaderRead, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    try {
        headerStream >> header;
    } catch (const std::exception&) {
        return 0;
    }
    if (header.GetHash() != pindex->GetBlockHash())
        return 0;
    const unsigned char* p = payload.data();
    size_t pos = nHeaderRead - headerStream.size(); // past the header's stored form
    const size_t nCountAt = pos;
    uint64_t nTx;
    if (!ReadCompactSizeAt(p, payload.size(), pos, nTx) || pos - nCountAt != CompactSizeWidth(nTx))
        return 0;
    // A transaction takes at least ten bytes: a damaged count reserves no more than the payload allows.
    std::vector<uint256> vTree;
    vTree.reserve(2 * std::min<uint64_t>(nTx, payload.size() / 10) + 1);
    for (uint64_t i = 0; i < nTx; ++i) {
        const size_t nLength = SerializedTransactionLength(p + pos, payload.size() - pos);
        if (nLength == 0)
            return 0;
        vTree.push_back(Sha256d(p + pos, p + pos + nLength));
        pos += nLength;
    }
    return BuildMerkleTree(vTree) == header.hashMerkleRoot ? pos : 0;
}

} // namespace

bool ReadStoredBlockBytes(const CBlockIndex* pindex, std::vector<unsigned char>& bytes)
{
    const CDiskBlockPos pos = pindex->GetBlockPos();
    FILE* handle = OpenBlockFile(pos, true);
    if (!handle)
        return LogFailure("CBlock::ReadFromDisk() : OpenBlockFile failed");
    CAutoFile file(handle, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    if (ReadPayloadAtOnce(handle, pos.nOffset, bytes)) {
        const size_t nLength = CheckedStoredBlockLength(bytes, pindex);
        if (nLength != 0) {
            bytes.resize(nLength);
            return true;
        }
    }
    // Anything else (a damaged record, a longer count form than needed) goes
    // through the block read, whose own form of every block it accepts is
    // what is served.
    CBlock block;
    if (!block.ReadStoredFromDisk(pindex))
        return false;
    CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION, BufferWipe::No);
    stream << block;
    bytes.assign(stream.begin(), stream.end());
    return true;
}

bool CBlockUndo::WriteToDisk(CDiskBlockPos& pos, const uint256& hashParent) const
{
    FILE* handle = OpenUndoFile(pos);
    if (!handle)
        return LogFailure("CBlockUndo::WriteToDisk() : OpenUndoFile failed");
    CAutoFile file(handle, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    const long nPayload = WriteRecordPrefix(file, static_cast<uint32_t>(GetSerializeSize(*this, SERIAL_DISK, CLIENT_RELEASE_VERSION)));
    if (nPayload < 0)
        return LogFailure("CBlockUndo::WriteToDisk() : ftell failed");
    pos.nOffset = static_cast<uint32_t>(nPayload);
    file << *this << UndoChecksum(*this, hashParent);
    FinishRecord(file);
    return true;
}

bool CBlockUndo::ReadFromDisk(const CDiskBlockPos& pos, const uint256& hashParent)
{
    FILE* handle = OpenUndoFile(pos, true);
    if (!handle)
        return LogFailure("CBlockUndo::ReadFromDisk() : OpenBlockFile failed");
    CAutoFile file(handle, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    uint256 hashChecksum;
    try {
        file >> *this >> hashChecksum;
    } catch (const std::exception&) {
        return LogFailure("%s() : deserialize or I/O error", "bool CBlockUndo::ReadFromDisk(const CDiskBlockPos&, const uint256&)");
    }
    if (hashChecksum != UndoChecksum(*this, hashParent))
        return LogFailure("CBlockUndo::ReadFromDisk() : checksum mismatch");
    return true;
}
