// The wallet's Berkeley DB layer: one process-wide transactional environment
// (CDBEnv, the global dbEnvMain) and short-lived handles on its files (CDB).
//
//   {
//       CDB db("wallet.dat", "cr+");         // opens the environment when needed
//       db.Write(std::string("name"), 7);    // serialised in the disk form
//       int n;
//       if (db.Fetch(std::string("name"), n)) ...
//   }                                        // closing the handle checkpoints
//
// Every file holds one btree named "main". The environment counts the handles
// of each file and keeps each file's database object open between handles;
// a file whose count is 0 can be detached (closed, checkpointed and freed of
// the log) by Flush, the wallet flush thread, a backup or a rewrite, after
// which the file alone holds its data.
//
// Files are created with mode 0600: they hold private keys.
//
// Locking: cs_db guards mapFileUseCount and mapOpenDbs. It is taken by the
// handle's constructor and close, by the file-level operations below and by
// a rewrite for its whole run. Where cs_wallet is held too it comes first.
// Berkeley DB calls are thread-safe (DB_THREAD); one handle belongs to one
// thread at a time.
#ifndef TOVALINE_DB_H
#define TOVALINE_DB_H

#include "clientversion.h"
#include "serialize.h"
#include "sync.h"

#include <db_cxx.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

// Mode of every database file the wallet creates.
constexpr int WALLET_FILE_MODE = 0600;

class CDBEnv
{
public:
    enum VerifyResult { VERIFY_GOOD = 0, RECOVERY_GOOD = 1, RECOVERY_BAD = 2 };
    typedef std::vector<std::pair<std::vector<unsigned char>, std::vector<unsigned char>>> KeyValPairs;
    typedef bool (*RecoverFunc)(CDBEnv& env, const std::string& strFile);

    CDBEnv() = default;
    ~CDBEnv();
    CDBEnv(const CDBEnv&) = delete;
    CDBEnv& operator=(const CDBEnv&) = delete;

    // Opens the environment in strDir (log files in strDir/"database", errors
    // appended to strDir/"db.log"). Once open, returns true and changes
    // nothing. After EnvShutdown it opens again on a fresh environment object.
    [[nodiscard]] bool OpenEnv(const std::string& strDir);

    // An in-memory environment with nothing on disk (tests). Throws
    // std::runtime_error when already open or when it cannot be opened.
    void MakeMock();

    // Closes the environment and removes its region files; no-op when closed.
    void EnvShutdown();
    void CloseEnv() { EnvShutdown(); }

    // Verifies strFile; on failure runs recover (when given).
    // REQUIRES: no handle ever opened strFile in this environment.
    [[nodiscard]] VerifyResult Verify(const std::string& strFile, RecoverFunc recover);

    // Dumps every readable pair of strFile into vResult (dump order). True
    // only when the file verified clean; after errors in aggressive mode
    // vResult still holds what could be read. REQUIRES: as for Verify.
    [[nodiscard]] bool Salvage(const std::string& strFile, bool fAggressive, KeyValPairs& vResult);

    // Closes and forgets the file's database object.
    void CloseDatabase(const std::string& strFile);

    // Checkpoints the environment and frees the file of the log.
    // REQUIRES: the file's database closed.
    void CheckpointFile(const std::string& strFile);

    // Closes the file's database and removes the file; true on success.
    [[nodiscard]] bool RemoveDatabase(const std::string& strFile);

    // Detaches every file with no open handle; with fShutdown and no file in
    // use, also closes the environment and deletes the "database" directory.
    void Flush(bool fShutdown);

    // A transaction whose commit writes the log without forcing it to disk;
    // null when Berkeley DB refuses.
    [[nodiscard]] DbTxn* StartTxn();

    // A database object for a file that is built to replace another by a
    // rename. The environment must not know such a file: it keeps a closed
    // file's pages under the file's id and old name, and could no longer
    // open it by its new name. Open it by FilePath; the caller deletes it.
    // In memory: an object of the environment, which renames by itself.
    [[nodiscard]] Db* NewDbOutsideEnv();

    // The full path of a file of the environment.
    [[nodiscard]] std::string FilePath(const std::string& strFile) const;

    // Waits up to nTimeoutMs (unbounded when negative) for strFile to have no
    // open handle, then detaches it and returns a lock that holds cs_db; on
    // timeout the returned lock holds nothing. Sleeps are interruption points.
    [[nodiscard]] std::unique_lock<CRecursiveMutex> WaitAndDetach(const std::string& strFile, int64_t nTimeoutMs);

    // Berkeley DB's error file ("db.log") while open, else null.
    [[nodiscard]] FILE* ErrorFile() const { return pErrorFile; }

    bool fEnvOpen = false;
    bool fInMemory = false;
    std::string strEnvDir;
    mutable CRecursiveMutex cs_db;
    std::unique_ptr<DbEnv> envHandle; // null while closed: a closed one cannot be reused
    std::map<std::string, int> mapFileUseCount;  // guarded by cs_db
    std::map<std::string, Db*> mapOpenDbs;       // guarded by cs_db; owned here

private:
    void Detach(const std::string& strFile);
    FILE* pErrorFile = nullptr;
};

extern CDBEnv dbEnvMain;

// Zeroes the bytes of a Berkeley DB buffer.
inline void WipeDbt(Dbt& dbt)
{
    if (dbt.get_data() != nullptr && dbt.get_size() > 0)
        OPENSSL_cleanse(dbt.get_data(), dbt.get_size());
}

// fsyncs the file or directory at path; false when it cannot be opened or synced.
bool SyncPath(const std::string& strPath);

// A handle on one database file of dbEnvMain. Keys and values are written in
// the disk form (version CLIENT_RELEASE_VERSION); every buffer that held
// their bytes is wiped before release.
class CDB
{
public:
    // Opens strFile (null: an inert handle on which every operation fails).
    // Mode: 'c' creates a missing file (stamped with "version"), '+' or 'w'
    // allows writes. Throws std::runtime_error "env open failed" or
    // "CDB() : can't open database file %s, error %d".
    CDB(const char* pszFile, const char* pszMode = "r+");
    ~CDB() { CloseHandle(); }
    CDB(const CDB&) = delete;
    CDB& operator=(const CDB&) = delete;

    // Aborts an open transaction, checkpoints and uncounts the file.
    void CloseHandle();

    template <typename K, typename V>
    [[nodiscard]] bool Write(const K& key, const V& value, bool fOverwrite = true)
    {
        if (pHandle == nullptr)
            return false;
        if (fReadOnlyMode)
            AssertionFailure("Write called on database in read-only mode", __FILE__, __LINE__);
        CDataStream ssKey = MakeStream(key, 1000);
        CDataStream ssValue = MakeStream(value, 10000);
        return PutRaw(ssKey, ssValue, fOverwrite);
    }

    // True also when the key was absent.
    template <typename K>
    [[nodiscard]] bool Erase(const K& key)
    {
        if (pHandle == nullptr)
            return false;
        if (fReadOnlyMode)
            AssertionFailure("Erase called on database in read-only mode", __FILE__, __LINE__);
        CDataStream ssKey = MakeStream(key, 1000);
        return EraseRaw(ssKey);
    }

    // False when absent or when the value does not deserialise.
    template <typename K, typename V>
    [[nodiscard]] bool Fetch(const K& key, V& value)
    {
        CDataStream ssKey = MakeStream(key, 1000);
        CDataStream ssValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        if (!FetchRaw(ssKey, ssValue))
            return false;
        try {
            ssValue >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    template <typename K>
    [[nodiscard]] bool Contains(const K& key)
    {
        CDataStream ssKey = MakeStream(key, 1000);
        return ContainsRaw(ssKey);
    }

    // A cursor over the whole database outside any transaction; the caller
    // closes it. Null without a database.
    [[nodiscard]] Dbc* OpenCursor();

    // Reads the next record (DB_NEXT) or the first at or above the unread
    // bytes of ssKey (DB_SET_RANGE). 0 with both streams replaced, else
    // DB_NOTFOUND at the end, 99 for a record without data, or the code.
    int ReadNext(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int fFlags = DB_NEXT);

    // ReadNext for a whole pass: one get brings a buffer full of records,
    // which costs far less for each than a get of its own. The buffer holds
    // the records' bytes (private keys too) and is wiped when freed.
    class BulkReader
    {
    public:
        // REQUIRES: pcursor outlives the reader.
        explicit BulkReader(Dbc* pcursorIn) : pcursor(pcursorIn) {}
        // As ReadNext with DB_NEXT: 0 with both streams replaced, else
        // DB_NOTFOUND at the end or the code.
        int ReadNext(CDataStream& ssKey, CDataStream& ssValue);

    private:
        // Fills the buffer with the records after the cursor, growing it
        // for a record larger than it.
        int ReadBatch();

        Dbc* pcursor;
        CSerializeData buffer;
        std::optional<DbMultipleKeyDataIterator> batch;
    };

    [[nodiscard]] bool BeginTxn();
    [[nodiscard]] bool CommitTxn();
    [[nodiscard]] bool AbortTxn();

    [[nodiscard]] bool PutVersion(int nVersion) { return Write(std::string("version"), nVersion); }

    // Copies strFile record by record into a fresh file, dropping records
    // whose key starts with pszSkip (may be null) and stamping "version",
    // and swaps the copy in atomically. Waits until no handle has the file
    // open and holds cs_db meanwhile. On failure the source stays as it was.
    [[nodiscard]] static bool RewriteFile(const std::string& strFile, const char* pszSkip = nullptr);

    // Raw access for recovery and tests: the stream bytes as stored.
    [[nodiscard]] bool PutRaw(CDataStream& ssKey, CDataStream& ssValue, bool fOverwrite);
    [[nodiscard]] bool FetchRaw(CDataStream& ssKey, CDataStream& ssValue);

protected:
    template <typename T>
    static CDataStream MakeStream(const T& obj, size_t nReserve)
    {
        CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ss.reserve(nReserve);
        ss << obj;
        return ss;
    }
    [[nodiscard]] bool EraseRaw(CDataStream& ssKey);
    [[nodiscard]] bool ContainsRaw(CDataStream& ssKey);
    void CheckpointOnClose();

    Db* pHandle = nullptr;
    std::string strFileName;
    DbTxn* pActiveTxn = nullptr;
    bool fReadOnlyMode = true;
};

#endif
