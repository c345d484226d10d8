#include "blockimport.h"

#include "addrindex.h"
#include "blockstore.h"
#include "main.h"
#include "protocol.h"
#include "serialize.h"
#include "sync.h"
#include "timedata.h"
#include "txdb.h"
#include "ui_interface.h"
#include "util.h"
#include "verifydb.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

const char* const LOAD_FUNCTION_NAME = "bool LoadExternalBlockFile(FILE*, CDiskBlockPos*)";

// The ring buffer holds two of the largest blocks; seeking back never needs
// more than one record.
constexpr uint64_t IMPORT_BUFFER_SIZE = 2 * MAX_BLOCK_SIZE;
constexpr uint64_t IMPORT_REWIND_SIZE = MAX_BLOCK_SIZE + 8;

// Advances to the next record prefix and reads its payload size; false at a
// candidate that is no record (the scan goes on after its first byte).
// Throws at the end of the file.
bool FindNextRecord(CBufferedFile& blkdat, uint64_t& nRewind, uint32_t& nSize)
{
    unsigned char messageStart[MESSAGE_START_SIZE];
    LoadMessageStart(messageStart);
    blkdat.FindByte(static_cast<char>(messageStart[0]));
    nRewind = blkdat.GetPos() + 1;
    unsigned char prefix[MESSAGE_START_SIZE];
    blkdat.read(reinterpret_cast<char*>(prefix), MESSAGE_START_SIZE);
    if (std::memcmp(prefix, messageStart, MESSAGE_START_SIZE) != 0)
        return false;
    blkdat >> nSize;
    return nSize >= 80 && nSize <= MAX_BLOCK_SIZE;
}

// The part of a block file that its statistics already cover when
// re-indexing: there, blocks already in the index are passed over. The
// statistics are stored before the block's index entry, so a re-index that
// was killed may have covered a block it never indexed.
uint64_t IndexedPrefixBytes(const CDiskBlockPos* dbp)
{
    CBlockFileInfo info;
    if (dbp != nullptr && pBlockTreeDb->GetFileInfo(dbp->nFileNumber, info))
        return info.nDataSize;
    return 0;
}

// True when the scan reached the end of the file, false when a storage
// error or a read error stopped it.
bool ScanFile(FILE* fileIn, CDiskBlockPos* dbp, std::vector<uint256>& vHandedOn)
{
    CBufferedFile blkdat(fileIn, IMPORT_BUFFER_SIZE, IMPORT_REWIND_SIZE, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    const uint64_t nIndexedBytes = IndexedPrefixBytes(dbp);
    uint64_t nRewind = blkdat.GetPos();
    while (!blkdat.fail() && !blkdat.eof()) {
        boost::this_thread::interruption_point();
        blkdat.SetPos(nRewind);
        blkdat.SetLimit();
        uint32_t nSize = 0;
        try {
            if (!FindNextRecord(blkdat, nRewind, nSize))
                continue;
        } catch (const std::exception&) {
            break;
        }
        try {
            const uint64_t nBlockPos = blkdat.GetPos();
            blkdat.SetLimit(nBlockPos + nSize);
            CBlock block;
            blkdat >> block;
            nRewind = blkdat.GetPos();
            SCOPED_LOCK(cs_main);
            if (nBlockPos < nIndexedBytes && mapBlockIndex.count(block.GetHash()))
                continue;
            if (dbp != nullptr)
                dbp->nOffset = static_cast<uint32_t>(nBlockPos);
            CValidationState state;
            if (ProcessImportedBlock(state, &block, dbp))
                vHandedOn.push_back(block.GetHash());
            if (state.IsError())
                return false;
        } catch (const std::exception&) {
            WriteLog("%s() : Deserialize or I/O error caught during load\n", LOAD_FUNCTION_NAME);
        }
    }
    return std::ferror(fileIn) == 0;
}

} // namespace

bool LoadExternalBlockFile(FILE* fileIn, CDiskBlockPos* dbp, CImportResult* pResult)
{
    const int64_t nStart = CurrentTimeMillis();
    std::vector<uint256> vHandedOn;
    bool fComplete = false;
    try {
        fComplete = ScanFile(fileIn, dbp, vHandedOn);
    } catch (const std::runtime_error& e) {
        FatalSystemError(Localize("Error: system error: ") + e.what());
    }

    CImportResult result;
    result.fComplete = fComplete;
    {
        SCOPED_LOCK(cs_main);
        for (const uint256& hash : vHandedOn)
            ++(mapBlockIndex.count(hash) ? result.nLoaded : result.nWaiting);
    }
    if (result.nLoaded > 0)
        WriteLog("Loaded %i blocks from external file in %lldms\n", result.nLoaded,
                 static_cast<long long>(CurrentTimeMillis() - nStart));
    if (result.nWaiting > 0)
        LogFailure("LoadExternalBlockFile() : %i blocks were not loaded: their parents are missing from the file",
                   result.nWaiting);
    if (pResult != nullptr)
        *pResult = result;
    return result.nLoaded > 0;
}

namespace {

// Two imports at once would clear each other's flag: a program error.
void RequireImportingFlag(bool fExpected, bool fFound, const char* requirement)
{
    if (fFound == fExpected)
        return;
    std::fprintf(stderr, "Assertion failed: %s\n", requirement);
    std::abort();
}

} // namespace

CImportingNow::CImportingNow()
{
    RequireImportingFlag(false, fImporting.exchange(true), "fImporting == false");
}

CImportingNow::~CImportingNow()
{
    RequireImportingFlag(true, fImporting.exchange(false), "fImporting == true");
}

namespace {

namespace fs = boost::filesystem;

// Imports one opened file (closed here); true when it was read to its end
// and no shutdown was asked for meanwhile.
bool ImportWholeFile(FILE* file, CDiskBlockPos* dbp)
{
    CImportResult result;
    (void)LoadExternalBlockFile(file, dbp, &result);
    return result.fComplete && !IsShutdownRequested();
}

void ReindexBlockFiles()
{
    CImportingNow importing;
    bool fAllRead = true;
    for (int nFile = 0; fAllRead; ++nFile) {
        if (!fs::exists(BlockStoreFilePath(nFile, "blk")))
            break;
        CDiskBlockPos pos(nFile, 0);
        FILE* file = OpenBlockFile(pos, true);
        if (file == nullptr)
            break;
        WriteLog("Reindexing block file blk%05u.dat...\n", static_cast<unsigned int>(nFile));
        fAllRead = ImportWholeFile(file, &pos);
    }
    if (!fAllRead) {
        WriteLog("Reindexing stopped early; it resumes at the next start\n");
        return;
    }
    SCOPED_LOCK(cs_main);
    // A flag left set only repeats the reindex at the next start.
    (void)pBlockTreeDb->SetReindexFlag(false);
    (void)pAddressIndexDb->SetReindexFlag(false);
    fReindexing = false;
    WriteLog("Reindexing finished\n");
    (void)InitBlockIndex();
}

void ImportBootstrapFile()
{
    const fs::path path = GetDataDirectory() / "bootstrap.dat";
    if (!fs::exists(path))
        return;
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr)
        return;
    CImportingNow importing;
    WriteLog("Importing bootstrap.dat...\n");
    if (!ImportWholeFile(file, nullptr)) {
        WriteLog("bootstrap.dat was not read to its end; it is imported again at the next start\n");
        return;
    }
    fs::path pathOld = path;
    pathOld += ".old";
    (void)ReplaceFile(path, pathOld);
}

void ImportNamedFile(const fs::path& path)
{
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        WriteLog("Unable to open -loadblock file %s: %s\n", path.string().c_str(), std::strerror(errno));
        return;
    }
    CImportingNow importing;
    WriteLog("Importing %s...\n", path.string().c_str());
    (void)ImportWholeFile(file, nullptr);
}

} // namespace

void ImportBlocksThread(std::vector<fs::path> vImportFiles)
{
    SetThreadName("sarvex-loadblk");
    try {
        if (fReindexing)
            ReindexBlockFiles();
        ImportBootstrapFile();
        for (const fs::path& path : vImportFiles)
            ImportNamedFile(path);
        WriteLog("Block import finished\n");
    } catch (const boost::thread_interrupted&) {
        WriteLog("Block import interrupted\n");
        throw;
    } catch (const std::exception& e) {
        ReportException(&e, "ImportBlocksThread()");
    }
}
