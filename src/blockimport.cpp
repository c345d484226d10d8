#include "blockimport.h"

#include "blockstore.h"
#include "main.h"
#include "protocol.h"
#include "serialize.h"
#include "sync.h"
#include "timedata.h"
#include "txdb.h"
#include "ui_interface.h"
#include "util.h"
#include "warnings.h"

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

// The byte of the file where the scan may hand blocks on: the end of what the
// block file's statistics already cover when re-indexing.
uint64_t FirstUnindexedByte(const CDiskBlockPos* dbp)
{
    CBlockFileInfo info;
    if (dbp != nullptr && pBlockTreeDb->GetFileInfo(dbp->nFileNumber, info))
        return info.nDataSize;
    return 0;
}

void ScanFile(FILE* fileIn, CDiskBlockPos* dbp, std::vector<uint256>& vHandedOn)
{
    CBufferedFile blkdat(fileIn, IMPORT_BUFFER_SIZE, IMPORT_REWIND_SIZE, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    const uint64_t nStartByte = FirstUnindexedByte(dbp);
    // Offsets of the reader count from where the file was positioned.
    const uint64_t nBase = nStartByte != 0 && std::fseek(fileIn, static_cast<long>(nStartByte), SEEK_SET) == 0
                               ? nStartByte
                               : 0;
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
            if (nBase + nBlockPos < nStartByte)
                continue;
            SCOPED_LOCK(cs_main);
            if (dbp != nullptr)
                dbp->nOffset = static_cast<uint32_t>(nBase + nBlockPos);
            CValidationState state;
            if (ProcessImportedBlock(state, &block, dbp))
                vHandedOn.push_back(block.GetHash());
            if (state.IsError())
                break;
        } catch (const std::exception&) {
            WriteLog("%s() : Deserialize or I/O error caught during load\n", LOAD_FUNCTION_NAME);
        }
    }
}

} // namespace

bool LoadExternalBlockFile(FILE* fileIn, CDiskBlockPos* dbp, CImportResult* pResult)
{
    const int64_t nStart = CurrentTimeMillis();
    std::vector<uint256> vHandedOn;
    try {
        ScanFile(fileIn, dbp, vHandedOn);
    } catch (const std::runtime_error& e) {
        FatalSystemError(Localize("Error: system error: ") + e.what());
    }

    CImportResult result;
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
