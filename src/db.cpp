/*
 * Keeps serialised records in Berkeley DB files that share one transactional environment. CDBEnv
 * owns the environment, one open Db per file and a use count per file, both maps guarded by the
 * recursive cs_db; a CDB is one counted user of a file, with at most one active transaction.
 * Closing a CDB only lowers the count, and the file itself is closed later, by Flush or
 * WaitAndDetach, once the count is zero. RewriteFile builds on this: it waits for the file to be
 * idle, copies its records into a second file and renames that over the first.
 */
#include "db.h"

#include "strencodings.h"
#include "timedata.h"
#include "util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

namespace fs = boost::filesystem;

// The environment every CDB uses; its destructor shuts it down at program exit if that has not
// happened yet.
CDBEnv dbEnvMain;

namespace {

// Database name of the one btree in every file.
const char* const MAIN_DB_NAME = "main";

std::string DbText(int nCode) { return DbEnv::strerror(nCode); }

// Closes a database object (also after a failed open, as Berkeley DB asks)
// and frees it; the close's code.
int CloseAndDelete(Db* pdb)
{
    int ret = pdb->close(0);
    delete pdb;
    return ret;
}

} // namespace

// fsync accepts a read-only descriptor, which lets the same function sync a directory, as
// SwapInCopy does after its rename.
bool SyncPath(const std::string& strPath)
{
    int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool fSynced = fsync(fd) == 0;
    close(fd);
    return fSynced;
}

CDBEnv::~CDBEnv() { EnvShutdown(); }

// Does nothing and returns true when already open, so each CDB constructor can call it.
bool CDBEnv::OpenEnv(const std::string& strDir)
{
    if (fEnvOpen)
        return true;
    boost::this_thread::interruption_point();

    strEnvDir = strDir;
    const fs::path pathLogDir = fs::path(strDir) / "database";
    const fs::path pathErrorFile = fs::path(strDir) / "db.log";
    boost::system::error_code ec;
    // An error here is not checked, since opening the environment reports an unusable directory
    // anyway.
    fs::create_directories(pathLogDir, ec);
    WriteLog("dbenv.open LogDir=%s ErrorFile=%s\n", pathLogDir.string().c_str(), pathErrorFile.string().c_str());

    // DB_PRIVATE keeps the environment's shared regions in this process's memory, so no other
    // process may use the environment at the same time.
    const unsigned int nPrivate = GetBoolOption("-privdb", true) ? DB_PRIVATE : 0;
    auto env = std::make_unique<DbEnv>(DB_CXX_NO_EXCEPTIONS);
    // Directory, cache and log sizes have to be set before the open. The cache is 1 MiB, the log
    // buffer 64 KiB and each log file at most 1 MiB.
    env->set_lg_dir(pathLogDir.string().c_str());
    env->set_cachesize(0, 0x100000, 1);
    env->set_lg_bsize(0x10000);
    env->set_lg_max(1048576);
    env->set_lk_max_locks(40000);
    env->set_lk_max_objects(40000);
    FILE* pFile = fopen(pathErrorFile.string().c_str(), "a");
    if (pFile != nullptr)
        env->set_errfile(pFile);
    // Writes made without a transaction get one of their own.
    env->set_flags(DB_AUTO_COMMIT, 1);
    // A commit hands its log records to the operating system without an fsync, so it survives a
    // crash of the process but not surely one of the machine.
    env->set_flags(DB_TXN_WRITE_NOSYNC, 1);
    env->log_set_config(DB_LOG_AUTO_REMOVE, 1);
    // DB_RECOVER replays the logs before anything is read, which brings files back to a consistent
    // state after an unclean exit.
    int ret = env->open(strDir.c_str(),
                        DB_CREATE | DB_RECOVER | DB_THREAD | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL |
                            DB_INIT_TXN | nPrivate,
                        WALLET_FILE_MODE);
    // A DbEnv must be closed even after a failed open, and only then can the error file it writes
    // to be closed.
    if (ret != 0) {
        env->close(0);
        if (pFile != nullptr)
            fclose(pFile);
        return LogFailure("CDB() : error %s (%d) opening database environment", DbText(ret).c_str(), ret);
    }
    // The handle and flags are set only after success, so a failed open leaves the environment
    // marked closed and a later call may try again.
    envHandle = std::move(env);
    pErrorFile = pFile;
    fEnvOpen = true;
    fInMemory = false;
    return true;
}

// Opens an environment that lives wholly in memory. It must come before any OpenEnv, and it
// reports failure by throwing rather than by a result.
void CDBEnv::MakeMock()
{
    if (fEnvOpen)
        throw std::runtime_error("CDBEnv::MakeMock(): already initialized");
    boost::this_thread::interruption_point();
    WriteLog("CDBEnv::MakeMock()\n");

    auto env = std::make_unique<DbEnv>(DB_CXX_NO_EXCEPTIONS);
    env->set_cachesize(1, 0, 1);
    // With the log in memory the buffer has to be larger than a log file: 40 MiB here against 10
    // MiB.
    env->set_lg_bsize(41943040);
    env->set_lg_max(10485760);
    env->set_lk_max_locks(10000);
    env->set_lk_max_objects(10000);
    env->set_flags(DB_AUTO_COMMIT, 1);
    env->log_set_config(DB_LOG_IN_MEMORY, 1);
    // With no home directory there are no earlier logs, hence no DB_RECOVER as in OpenEnv.
    int ret = env->open(nullptr,
                        DB_CREATE | DB_THREAD | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_PRIVATE,
                        WALLET_FILE_MODE);
    if (ret != 0) {
        env->close(0);
        throw std::runtime_error(FormatString("CDBEnv::MakeMock(): error %d opening database environment", ret));
    }
    envHandle = std::move(env);
    fEnvOpen = true;
    fInMemory = true;
}

// The order matters: databases close before their environment, and the environment before the
// error file it may still write to. A second call returns at once.
void CDBEnv::EnvShutdown()
{
    if (!fEnvOpen)
        return;
    fEnvOpen = false;
    {
        SCOPED_LOCK(cs_db);
        for (auto& [strFile, pdb] : mapOpenDbs) {
            if (pdb != nullptr)
                CloseAndDelete(pdb);
        }
        mapOpenDbs.clear();
        // Files still in use keep their counts, because CloseHandle lowers the count by name and
        // would otherwise bring a missing entry back as -1.
        std::erase_if(mapFileUseCount, [](const auto& entry) { return entry.second == 0; });
    }
    int ret = envHandle->close(0);
    if (ret != 0)
        WriteLog("EnvShutdown exception: %s (%d)\n", DbText(ret).c_str(), ret);
    envHandle.reset();
    if (pErrorFile != nullptr) {
        fclose(pErrorFile);
        pErrorFile = nullptr;
    }
    // A closed DbEnv cannot be used again, so a fresh one removes the environment's files.
    if (!fInMemory)
        DbEnv(DB_CXX_NO_EXCEPTIONS).remove(strEnvDir.c_str(), 0);
}

// Checks a file and, if it is damaged, hands it to recover, with cs_db held throughout. Without a
// recover function any damage is RECOVERY_BAD.
CDBEnv::VerifyResult CDBEnv::Verify(const std::string& strFile, RecoverFunc recover)
{
    SCOPED_LOCK(cs_db);
    // The file must have been detached first: even an entry with count 0 fails this check.
    ALWAYS_ASSERT(mapFileUseCount.count(strFile) == 0);
    int ret;
    {
        // A Db may not be used after verify, and the inner scope destroys it before recover works
        // on the same file.
        Db db(envHandle.get(), DB_CXX_NO_EXCEPTIONS);
        ret = db.verify(strFile.c_str(), nullptr, nullptr, 0);
    }
    if (ret == 0)
        return VERIFY_GOOD;
    if (recover == nullptr)
        return RECOVERY_BAD;
    return recover(*this, strFile) ? RECOVERY_GOOD : RECOVERY_BAD;
}

namespace {

// Pairs of the data lines (those starting with a blank) of a Berkeley DB
// dump. Any other line (header lines, "HEADER=END", "DATA=END") ends a pair
// in progress. The aggressive dump of a file whose catalogue page is damaged
// has no "HEADER=END" and lists the catalogue's own pair under the key
// "main"; that pair is no record of the file and is dropped. So is a pair
// of which Berkeley DB could read only one half: it prints "UNKNOWN_KEY" or
// "UNKNOWN_DATA" for the other. Such a half-read pair often precedes an
// intact copy of the same record, which must not lose to it.
CDBEnv::KeyValPairs ParseDump(std::istream& dump)
{
    static const std::vector<unsigned char> vchCatalogueKey(MAIN_DB_NAME, MAIN_DB_NAME + strlen(MAIN_DB_NAME));
    static const std::string strUnknownKey = "UNKNOWN_KEY";
    static const std::string strUnknownData = "UNKNOWN_DATA";
    static const std::vector<unsigned char> vchUnknownKey(strUnknownKey.begin(), strUnknownKey.end());
    static const std::vector<unsigned char> vchUnknownData(strUnknownData.begin(), strUnknownData.end());
    CDBEnv::KeyValPairs vPairs;
    std::vector<unsigned char> vchKey;
    bool fHaveKey = false;
    std::string strLine;
    while (std::getline(dump, strLine)) {
        // Resetting here keeps keys and values in step: a key line followed by a header line is
        // dropped instead of pairing with the next data line.
        if (strLine.empty() || strLine[0] != ' ') {
            fHaveKey = false;
            continue;
        }
        if (!fHaveKey) {
            vchKey = HexToBytes(strLine);
            fHaveKey = true;
            continue;
        }
        fHaveKey = false;
        std::vector<unsigned char> vchValue = HexToBytes(strLine);
        // The catalogue key is the bare four letters. A record key stored as a serialised string
        // starts with its length, a byte 4 before "main", so it does not match.
        if (vchKey != vchCatalogueKey && vchKey != vchUnknownKey && vchValue != vchUnknownData)
            vPairs.emplace_back(std::move(vchKey), std::move(vchValue));
    }
    return vPairs;
}

} // namespace

// Appends whatever pairs can be read to vResult. In aggressive mode a damaged file still yields
// its pairs although the result is false, so a caller has to look at vResult as well.
bool CDBEnv::Salvage(const std::string& strFile, bool fAggressive, KeyValPairs& vResult)
{
    SCOPED_LOCK(cs_db);
    ALWAYS_ASSERT(mapFileUseCount.count(strFile) == 0);
    const unsigned int nFlags = DB_SALVAGE | (fAggressive ? DB_AGGRESSIVE : 0);
    std::stringstream strDump;
    int ret;
    {
        Db db(envHandle.get(), DB_CXX_NO_EXCEPTIONS);
        ret = db.verify(strFile.c_str(), nullptr, &strDump, nFlags);
    }
    if (ret == DB_VERIFY_BAD) {
        WriteLog("Error: Salvage found errors, all data may not be recoverable.\n");
        if (!fAggressive) {
            WriteLog("Error: Rerun with aggressive mode to ignore errors and continue.\n");
            return false;
        }
    } else if (ret != 0) {
        WriteLog("ERROR: db salvage failed: %d\n", ret);
        return false;
    }
    KeyValPairs vPairs = ParseDump(strDump);
    vResult.insert(vResult.end(), std::make_move_iterator(vPairs.begin()), std::make_move_iterator(vPairs.end()));
    return ret == 0;
}

// The use count is not consulted, so the caller must know that no CDB still holds this Db. The map
// entry stays with a null pointer, which the CDB constructor takes as not open.
void CDBEnv::CloseDatabase(const std::string& strFile)
{
    SCOPED_LOCK(cs_db);
    Db*& pdb = mapOpenDbs[strFile];
    if (pdb != nullptr) {
        CloseAndDelete(pdb);
        pdb = nullptr;
    }
}

void CDBEnv::CheckpointFile(const std::string& strFile)
{
    if (!envHandle)
        return;
    // The checkpoint first moves logged changes into the data file. Resetting its log sequence
    // numbers then frees the file from this environment's logs, so that it can be opened or copied
    // without them.
    envHandle->txn_checkpoint(0, 0, 0);
    if (!fInMemory)
        envHandle->lsn_reset(strFile.c_str(), 0);
}

bool CDBEnv::RemoveDatabase(const std::string& strFile)
{
    // The shared handle has to be closed before Berkeley DB can remove the file.
    CloseDatabase(strFile);
    SCOPED_LOCK(cs_db);
    return envHandle && envHandle->dbremove(nullptr, strFile.c_str(), nullptr, DB_AUTO_COMMIT) == 0;
}

// The use count is erased without taking cs_db here, so the caller holds the lock, as
// WaitAndDetach does.
void CDBEnv::Detach(const std::string& strFile)
{
    CloseDatabase(strFile);
    CheckpointFile(strFile);
    mapFileUseCount.erase(strFile);
}

void CDBEnv::Flush(bool fShutdown)
{
    const int64_t nStart = CurrentTimeMillis();
    const char* pszShutdown = fShutdown ? "true" : "false";
    WriteLog("Flush(%s)%s\n", pszShutdown, fEnvOpen ? "" : " db not started");
    if (!fEnvOpen)
        return;
    SCOPED_LOCK(cs_db);
    for (auto it = mapFileUseCount.begin(); it != mapFileUseCount.end();) {
        const std::string strFile = it->first;
        WriteLog("%s refcount=%d\n", strFile.c_str(), it->second);
        // A file in use is skipped and its entry stays, which also holds back the shutdown below.
        if (it->second != 0) {
            ++it;
            continue;
        }
        CloseDatabase(strFile);
        WriteLog("%s checkpoint\n", strFile.c_str());
        envHandle->txn_checkpoint(0, 0, 0);
        WriteLog("%s detach\n", strFile.c_str());
        if (!fInMemory)
            envHandle->lsn_reset(strFile.c_str(), 0);
        WriteLog("%s closed\n", strFile.c_str());
        it = mapFileUseCount.erase(it);
    }
    WriteLog("DBFlush(%s)%s ended %15lldms\n", pszShutdown, "", static_cast<long long>(CurrentTimeMillis() - nStart));
    // The environment closes only when no file is in use any more. EnvShutdown takes cs_db again
    // under the lock held here, which the recursive mutex allows.
    if (fShutdown && mapFileUseCount.empty()) {
        // DB_ARCH_REMOVE deletes log files that are no longer needed. Any list returned is
        // allocated with malloc and belongs to the caller.
        char** listp = nullptr;
        if (envHandle->log_archive(&listp, DB_ARCH_REMOVE) == 0 && listp != nullptr)
            free(listp);
        EnvShutdown();
        // The files flushed above were checkpointed and had their sequence numbers reset, so they
        // can do without the log directory.
        if (!fInMemory) {
            boost::system::error_code ec;
            fs::remove_all(fs::path(strEnvDir) / "database", ec);
        }
    }
}

// Returns null when there is no environment or the begin fails. The caller has to end the
// transaction with a commit or an abort, which also frees it.
DbTxn* CDBEnv::StartTxn()
{
    DbTxn* ptxn = nullptr;
    if (!envHandle || envHandle->txn_begin(nullptr, &ptxn, DB_TXN_WRITE_NOSYNC) != 0)
        return nullptr;
    return ptxn;
}

// On disk the new database gets no environment, so writing to it is neither logged nor
// transactional. An in-memory database exists only inside its environment and must use it. The
// caller closes and deletes the result.
Db* CDBEnv::NewDbOutsideEnv()
{
    if (fInMemory)
        return new Db(envHandle.get(), DB_CXX_NO_EXCEPTIONS);
    Db* pdb = new Db(nullptr, DB_CXX_NO_EXCEPTIONS);
    if (pErrorFile != nullptr)
        pdb->set_errfile(pErrorFile);
    return pdb;
}

std::string CDBEnv::FilePath(const std::string& strFile) const { return (fs::path(strEnvDir) / strFile).string(); }

// Returns a held lock once the file is detached, or a released one on timeout, so callers with a
// limit must test it. A negative limit waits for ever and 0 tries once. With 250 it tries at about
// 0, 100, 200 and 300 ms, then gives up.
std::unique_lock<CRecursiveMutex> CDBEnv::WaitAndDetach(const std::string& strFile, int64_t nTimeoutMs)
{
    const int64_t nStart = CurrentTimeMillis();
    while (true) {
        std::unique_lock<CRecursiveMutex> lock(cs_db);
        auto it = mapFileUseCount.find(strFile);
        if (it == mapFileUseCount.end() || it->second == 0) {
            // Detaching under the lock that is then returned leaves no gap in which a new CDB
            // could open the file.
            Detach(strFile);
            return lock;
        }
        // CloseHandle needs cs_db to lower the count, so waiting with the lock held would never
        // end.
        lock.unlock();
        if (nTimeoutMs >= 0 && CurrentTimeMillis() - nStart >= nTimeoutMs)
            return lock;
        InterruptibleSleep(100);
    }
}

// ---------------------------------------------------------------------------
// CDB

CDB::CDB(const char* pszFile, const char* pszMode)
{
    if (pszFile == nullptr)
        return;
    const std::string strMode = pszMode != nullptr ? pszMode : "";
    // A mode is read-only unless it has '+' or 'w': "r" only reads, while "cr+" creates and
    // writes.
    fReadOnlyMode = strMode.find('+') == std::string::npos && strMode.find('w') == std::string::npos;
    const bool fCreate = strMode.find('c') != std::string::npos;
    const unsigned int nFlags = DB_THREAD | (fCreate ? DB_CREATE : 0);

    CDBEnv& env = dbEnvMain;
    // Held to the end of the constructor, so two CDBs cannot both find the file closed and open it
    // twice.
    SCOPED_LOCK(env.cs_db);
    if (!env.OpenEnv(GetDataDirectory(true).string()))
        throw std::runtime_error("env open failed");

    strFileName = pszFile;
    ++env.mapFileUseCount[strFileName];
    pHandle = env.mapOpenDbs[strFileName];
    // An already open Db is shared between CDBs, which is why it was opened with DB_THREAD.
    if (pHandle != nullptr)
        return;

    // A constructor that throws gets no destructor call, so the count taken above is given back
    // here.
    auto fail = [&](const std::string& strError, Db* pdb) {
        CloseAndDelete(pdb);
        --env.mapFileUseCount[strFileName];
        strFileName.clear();
        throw std::runtime_error(strError);
    };
    Db* pdb = new Db(env.envHandle.get(), DB_CXX_NO_EXCEPTIONS);
    // Keeps the cache from spilling an in-memory database into a temporary file; it has to be set
    // before the open.
    if (env.fInMemory && pdb->get_mpf()->set_flags(DB_MPOOL_NOFILE, 1) != 0)
        fail(FormatString("CDB() : failed to configure for no temp file backing for database %s", pszFile), pdb);
    // On disk the file is pszFile and the database in it "main". In memory there is no file, and
    // pszFile becomes the database name.
    int ret = pdb->open(nullptr, env.fInMemory ? nullptr : pszFile, env.fInMemory ? pszFile : MAIN_DB_NAME, DB_BTREE,
                        nFlags, WALLET_FILE_MODE);
    if (ret != 0)
        fail(FormatString("CDB() : can't open database file %s, error %d", pszFile, ret), pdb);

    pHandle = pdb;
    // pHandle is set already because Contains and the version write go through it.
    if (fCreate && !Contains(std::string("version"))) {
        const bool fWasReadOnly = fReadOnlyMode;
        // A mode with 'c' but neither '+' nor 'w' counts as read-only, so the flag is lifted for
        // this one write and then restored.
        fReadOnlyMode = false;
        if (!PutVersion(CLIENT_RELEASE_VERSION))
            LogFailure("CDB() : writing the version of %s failed", pszFile);
        fReadOnlyMode = fWasReadOnly;
    }
    // Shared only now, after the open has succeeded, so no other CDB can pick up a failed handle.
    env.mapOpenDbs[strFileName] = pdb;
}

void CDB::CheckpointOnClose()
{
    if (pActiveTxn != nullptr || !dbEnvMain.envHandle)
        return;
    uint32_t nKiloBytes = 0;
    uint32_t nMinutes = 0;
    // A reader asks for a checkpoint only if enough log has piled up, 100 * 1024 KB by default, or
    // a minute has passed since the last one. A writer passes zeros, which sets no such threshold.
    if (fReadOnlyMode) {
        nKiloBytes = static_cast<uint32_t>(GetIntOption("-dblogsize", 100) * 1024);
        nMinutes = 1;
    }
    dbEnvMain.envHandle->txn_checkpoint(nKiloBytes, nMinutes, 0);
}

// Gives up this CDB's use of the file but leaves the shared Db open for others. An unfinished
// transaction is rolled back, not committed.
void CDB::CloseHandle()
{
    if (pHandle == nullptr)
        return;
    if (pActiveTxn != nullptr)
        pActiveTxn->abort();
    pActiveTxn = nullptr;
    pHandle = nullptr;
    // It returns early while a transaction is active, so pActiveTxn must be null by now. The count
    // drops only afterwards, which keeps Flush from detaching the file during the checkpoint.
    CheckpointOnClose();
    SCOPED_LOCK(dbEnvMain.cs_db);
    --dbEnvMain.mapFileUseCount[strFileName];
}

bool CDB::PutRaw(CDataStream& ssKey, CDataStream& ssValue, bool fOverwrite)
{
    if (pHandle == nullptr)
        return false;
    Dbt datKey(ssKey.data(), static_cast<uint32_t>(ssKey.size()));
    Dbt datValue(ssValue.data(), static_cast<uint32_t>(ssValue.size()));
    // Without fOverwrite an existing key makes the put fail and the old value stays. A null
    // pActiveTxn gives the write a transaction of its own.
    int ret = pHandle->put(pActiveTxn, &datKey, &datValue, fOverwrite ? 0 : DB_NOOVERWRITE);
    // The Dbts wrap the caller's streams without a copy, so wiping acts on the streams' own bytes
    // and has to wait until the put is done.
    WipeDbt(datKey);
    WipeDbt(datValue);
    return ret == 0;
}

bool CDB::EraseRaw(CDataStream& ssKey)
{
    Dbt datKey(ssKey.data(), static_cast<uint32_t>(ssKey.size()));
    int ret = pHandle->del(pActiveTxn, &datKey, 0);
    WipeDbt(datKey);
    // An absent key counts as erased.
    return ret == 0 || ret == DB_NOTFOUND;
}

bool CDB::FetchRaw(CDataStream& ssKey, CDataStream& ssValue)
{
    if (pHandle == nullptr)
        return false;
    Dbt datKey(ssKey.data(), static_cast<uint32_t>(ssKey.size()));
    Dbt datValue;
    // Berkeley DB allocates the value with malloc, as a handle opened with DB_THREAD needs, and
    // the memory is released here by free.
    datValue.set_flags(DB_DBT_MALLOC);
    int ret = pHandle->get(pActiveTxn, &datKey, &datValue, 0);
    WipeDbt(datKey);
    if (datValue.get_data() == nullptr)
        return false;
    const char* pBegin = static_cast<const char*>(datValue.get_data());
    // The stream gets its copy before the buffer is wiped and freed.
    ssValue = CDataStream(pBegin, pBegin + datValue.get_size(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    WipeDbt(datValue);
    free(datValue.get_data());
    return ret == 0;
}

bool CDB::ContainsRaw(CDataStream& ssKey)
{
    if (pHandle == nullptr)
        return false;
    Dbt datKey(ssKey.data(), static_cast<uint32_t>(ssKey.size()));
    int ret = pHandle->exists(pActiveTxn, &datKey, 0);
    WipeDbt(datKey);
    return ret == 0;
}

// The cursor runs outside any active transaction. The caller closes it.
Dbc* CDB::OpenCursor()
{
    if (pHandle == nullptr)
        return nullptr;
    Dbc* pcursor = nullptr;
    if (pHandle->cursor(nullptr, &pcursor, 0) != 0)
        return nullptr;
    return pcursor;
}

namespace {

// Refilled in place: a caller's loop reuses the stream's buffer.
void RefillStream(CDataStream& ss, const Dbt& dbt)
{
    ss.clear();
    ss.SetType(SERIAL_DISK);
    ss.write(static_cast<const char*>(dbt.get_data()), static_cast<int>(dbt.get_size()));
}

} // namespace

int CDB::ReadNext(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int fFlags)
{
    Dbt datKey;
    // DB_SET_RANGE takes ssKey as input and finds the first record whose key is not less than it;
    // the key found then replaces it.
    if (fFlags == DB_SET_RANGE) {
        datKey.set_data(ssKey.data());
        datKey.set_size(static_cast<uint32_t>(ssKey.size()));
    }
    Dbt datValue;
    datKey.set_flags(DB_DBT_MALLOC);
    datValue.set_flags(DB_DBT_MALLOC);
    int ret = pcursor->get(&datKey, &datValue, fFlags);
    if (ret != 0)
        return ret; // nothing was allocated
    auto release = [](Dbt& dbt) {
        WipeDbt(dbt);
        free(dbt.get_data());
    };
    if (datKey.get_data() == nullptr || datValue.get_data() == nullptr) {
        if (datKey.get_data() != nullptr)
            release(datKey);
        if (datValue.get_data() != nullptr)
            release(datValue);
        // Neither 0 nor DB_NOTFOUND, so CopyRecords takes it as a failure and not as the end of
        // the data.
        return 99;
    }
    RefillStream(ssKey, datKey);
    RefillStream(ssValue, datValue);
    release(datKey);
    release(datValue);
    return 0;
}

// Hands out records from the current batch and fetches another when it runs out, until ReadBatch
// returns a code other than 0, which is DB_NOTFOUND at the end.
int CDB::BulkReader::ReadNext(CDataStream& ssKey, CDataStream& ssValue)
{
    while (true) {
        Dbt datKey;
        Dbt datValue;
        if (batch && batch->next(datKey, datValue)) {
            RefillStream(ssKey, datKey);
            RefillStream(ssValue, datValue);
            return 0;
        }
        // The batch reads from inside the buffer, which ReadBatch may replace, so it is dropped
        // first.
        batch.reset();
        const int ret = ReadBatch();
        if (ret != 0)
            return ret;
    }
}

int CDB::BulkReader::ReadBatch()
{
    // Whole kilobytes, as a bulk get asks; large enough for many records,
    // small enough to stay in the cache while they are read.
    constexpr size_t BULK_READ_BYTES = size_t{64} << 10;
    // A buffer that once had to grow keeps its size for later batches.
    size_t nBytes = std::max(buffer.size(), BULK_READ_BYTES);
    while (true) {
        if (buffer.size() < nBytes)
            buffer.assign(nBytes, 0); // the old storage is wiped as it is freed
        Dbt datBatch;
        datBatch.set_data(buffer.data());
        datBatch.set_ulen(static_cast<uint32_t>(buffer.size()));
        datBatch.set_flags(DB_DBT_USERMEM);
        Dbt datKey;
        const int ret = pcursor->get(&datKey, &datBatch, DB_NEXT | DB_MULTIPLE_KEY);
        if (ret != DB_BUFFER_SMALL) {
            if (ret == 0)
                batch.emplace(datBatch);
            return ret;
        }
        // The failed get leaves the cursor where it was and reports the size it needs, so the
        // retry loses nothing. A need of 70000 bytes is rounded up to 69 KB, 70656 bytes.
        nBytes = (datBatch.get_size() + 1023) / 1024 * 1024;
    }
}

// Transactions do not nest: a second begin is refused while one is active.
bool CDB::BeginTxn()
{
    if (pHandle == nullptr || pActiveTxn != nullptr)
        return false;
    DbTxn* ptxn = dbEnvMain.StartTxn();
    if (ptxn == nullptr)
        return false;
    pActiveTxn = ptxn;
    return true;
}

bool CDB::CommitTxn()
{
    if (pHandle == nullptr || pActiveTxn == nullptr)
        return false;
    int ret = pActiveTxn->commit(0);
    // Berkeley DB ends a transaction's handle even when the commit fails, so the pointer is
    // dropped whatever the result.
    pActiveTxn = nullptr;
    return ret == 0;
}

bool CDB::AbortTxn()
{
    if (pHandle == nullptr || pActiveTxn == nullptr)
        return false;
    int ret = pActiveTxn->abort();
    pActiveTxn = nullptr;
    return ret == 0;
}

// ---------------------------------------------------------------------------
// File rewrite

namespace {

// The "version" key: the serialised string.
bool IsVersionKey(const CDataStream& ssKey)
{
    // The first byte, 7, is the string's length, and the seven letters after it make up the 8
    // bytes compared.
    static const char VERSION_KEY[] = "\x07version";
    return ssKey.size() >= 8 && memcmp(ssKey.data(), VERSION_KEY, 8) == 0;
}

bool HasPrefix(const CDataStream& ssKey, const char* pszSkip)
{
    if (pszSkip == nullptr)
        return false;
    const size_t nPrefix = strlen(pszSkip);
    return memcmp(ssKey.data(), pszSkip, std::min(ssKey.size(), nPrefix)) == 0;
}

// Copies strFile's records, less the skipped ones, into the new file strCopy.
bool CopyRecords(CDBEnv& env, const std::string& strFile, const std::string& strCopy, const char* pszSkip)
{
    CDB db(strFile.c_str(), "r");
    Db* pdbCopy = env.NewDbOutsideEnv();
    int ret = pdbCopy->open(nullptr, env.fInMemory ? nullptr : env.FilePath(strCopy).c_str(),
                            env.fInMemory ? strCopy.c_str() : MAIN_DB_NAME, DB_BTREE, DB_CREATE, WALLET_FILE_MODE);
    bool fSuccess = ret == 0;
    if (!fSuccess)
        WriteLog("Cannot create database file %s\n", strCopy.c_str());
    Dbc* pcursor = fSuccess ? db.OpenCursor() : nullptr;
    fSuccess = fSuccess && pcursor != nullptr;
    while (fSuccess) {
        CDataStream ssKey(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CDataStream ssValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ret = db.ReadNext(pcursor, ssKey, ssValue);
        if (ret == DB_NOTFOUND)
            break;
        if (ret != 0) {
            fSuccess = false;
            break;
        }
        if (HasPrefix(ssKey, pszSkip))
            continue;
        // The copy is written by this release, so its version record is renewed rather than
        // copied.
        if (IsVersionKey(ssKey)) {
            ssValue.clear();
            ssValue << CLIENT_RELEASE_VERSION;
        }
        Dbt datKey(ssKey.data(), static_cast<uint32_t>(ssKey.size()));
        Dbt datValue(ssValue.data(), static_cast<uint32_t>(ssValue.size()));
        // A key that is already in the copy makes the put fail, which ends the loop and fails the
        // rewrite.
        ret = pdbCopy->put(nullptr, &datKey, &datValue, DB_NOOVERWRITE);
        WipeDbt(datKey);
        WipeDbt(datValue);
        fSuccess = ret == 0;
    }
    if (pcursor != nullptr)
        pcursor->close();
    // The cursor goes first, then this CDB's use, then the shared Db, since the source must be
    // closed before it can be replaced.
    db.CloseHandle();
    env.CloseDatabase(strFile);
    // Closing writes out cached pages, so an error here means the copy may be incomplete.
    if (CloseAndDelete(pdbCopy) != 0)
        fSuccess = false;
    return fSuccess;
}

// Makes the finished copy the file: on disk, then renamed over the source in
// one step, and the directory entry on disk.
bool SwapInCopy(CDBEnv& env, const std::string& strCopy, const std::string& strFile)
{
    if (env.fInMemory) {
        // A database cannot be renamed onto an existing name, so the old one is removed first.
        env.envHandle->dbremove(nullptr, nullptr, strFile.c_str(), DB_AUTO_COMMIT);
        return env.envHandle->dbrename(nullptr, nullptr, strCopy.c_str(), strFile.c_str(), DB_AUTO_COMMIT) == 0;
    }
    // The copy's contents reach the disk before its name changes, so a crash cannot leave the real
    // name on a half-written file. A failure here or in the rename leaves the source as it was.
    if (!SyncPath(env.FilePath(strCopy)))
        return false;
    if (rename(env.FilePath(strCopy).c_str(), env.FilePath(strFile).c_str()) != 0)
        return false;
    (void)SyncPath(env.strEnvDir);
    return true;
}

// Errors are ignored, because often there is nothing to remove.
void RemoveCopy(CDBEnv& env, const std::string& strCopy)
{
    if (env.fInMemory) {
        env.envHandle->dbremove(nullptr, nullptr, strCopy.c_str(), DB_AUTO_COMMIT);
        return;
    }
    boost::system::error_code ec;
    fs::remove(env.FilePath(strCopy), ec);
}

} // namespace

// Compacts a file by copying its records, leaving out those pszSkip selects; a null pszSkip keeps
// them all.
bool CDB::RewriteFile(const std::string& strFile, const char* pszSkip)
{
    CDBEnv& env = dbEnvMain;
    // With no time limit this waits until no CDB uses the file. The lock is kept until the return,
    // so none can open it in the meantime.
    std::unique_lock<CRecursiveMutex> lock = env.WaitAndDetach(strFile, -1);
    WriteLog("Rewriting %s...\n", strFile.c_str());
    const std::string strCopy = strFile + ".rewrite";
    // Records left from an interrupted rewrite would clash with the new ones under DB_NOOVERWRITE.
    RemoveCopy(env, strCopy);
    bool fSuccess = CopyRecords(env, strFile, strCopy, pszSkip) && SwapInCopy(env, strCopy, strFile);
    // The CDB in CopyRecords left an entry with count 0. Erasing it puts the file back in the
    // detached state that Verify and Salvage insist on.
    env.mapFileUseCount.erase(strFile);
    if (!fSuccess) {
        WriteLog("Rewriting of %s FAILED!\n", strCopy.c_str());
        RemoveCopy(env, strCopy);
    }
    return fSuccess;
}
