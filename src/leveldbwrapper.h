// CLevelDB: one LevelDB database in one directory, the only road from the
// chain code to LevelDB. Keys and values are typed: they are serialized in
// the disk form (SERIAL_DISK, CLIENT_RELEASE_VERSION). Writes are grouped in
// change sets that reach the database atomically; every storage failure
// leaves as leveldb_error with one of four fixed messages.
//
//   CLevelDB db(path, 8 << 20, false, false);
//   CLevelDBChangeSet changes;
//   changes.Put(std::make_pair('c', txid), coins);
//   db.CommitChanges(changes, false);
//
// Thread safety: the wrapper takes no lock and keeps no state that changes
// after opening; LevelDB itself allows concurrent reads and writes. Callers
// serialise what they need (the chain code holds cs_main).
#ifndef TOVALINE_LEVELDBWRAPPER_H
#define TOVALINE_LEVELDBWRAPPER_H

#include "clientversion.h"
#include "serialize.h"
#include "util.h"

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <boost/filesystem/path.hpp>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

// A storage failure of a LevelDB database.
class leveldb_error : public std::runtime_error
{
public:
    explicit leveldb_error(const std::string& msg) : std::runtime_error(msg) {}
};

// Returns on success; otherwise throws leveldb_error with "Database
// corrupted", "Database I/O error", "Database entry missing" or "Unknown
// database error".
void ThrowOnLevelDBError(const leveldb::Status& status);

// The serialized form of one key or value: exactly its size reserved.
template <typename T>
CDataStream SerializeForDatabase(const T& obj)
{
    CDataStream stream(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    stream.reserve(GetSerializeSize(obj, SERIAL_DISK, CLIENT_RELEASE_VERSION));
    stream << obj;
    return stream;
}

// An atomic group of puts and removals; nothing reaches the database before
// CLevelDB::CommitChanges.
class CLevelDBChangeSet
{
public:
    template <typename K, typename V>
    void Put(const K& key, const V& value)
    {
        CDataStream keyBytes = SerializeForDatabase(key);
        CDataStream valueBytes = SerializeForDatabase(value);
        batch.Put(leveldb::Slice(keyBytes.data(), keyBytes.size()),
                  leveldb::Slice(valueBytes.data(), valueBytes.size()));
    }

    template <typename K>
    void Remove(const K& key)
    {
        CDataStream keyBytes = SerializeForDatabase(key);
        batch.Delete(leveldb::Slice(keyBytes.data(), keyBytes.size()));
    }

private:
    friend class CLevelDB;
    leveldb::WriteBatch batch;
};

class CLevelDB
{
public:
    // Opens or creates the database in `path` with `nCacheSize` bytes split
    // between block cache (1/2) and write buffer (1/4). In memory, nothing
    // touches the disk. `fWipe` destroys an on-disk database first.
    // Throws std::runtime_error when the database cannot be opened.
    CLevelDB(const boost::filesystem::path& path, size_t nCacheSize, bool fMemory, bool fWipe);
    ~CLevelDB();
    CLevelDB(const CLevelDB&) = delete;
    CLevelDB& operator=(const CLevelDB&) = delete;

    // True and `value` filled when `key` exists and its value deserializes;
    // false, silently, otherwise. Bytes after the value are ignored.
    template <typename K, typename V>
    [[nodiscard]] bool Fetch(const K& key, V& value) const
    {
        std::string strValue;
        if (!ReadRaw(SerializeForDatabase(key), &strValue))
            return false;
        try {
            CDataStream stream(strValue.data(), strValue.data() + strValue.size(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
            stream >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    // True when `key` exists; the value is not read.
    template <typename K>
    [[nodiscard]] bool Contains(const K& key) const
    {
        return ReadRaw(SerializeForDatabase(key), nullptr);
    }

    // One put, committed without sync.
    template <typename K, typename V>
    bool Store(const K& key, const V& value)
    {
        CLevelDBChangeSet changes;
        changes.Put(key, value);
        return CommitChanges(changes, false);
    }

    // One removal, committed without sync; removing a missing key succeeds.
    template <typename K>
    bool Remove(const K& key)
    {
        CLevelDBChangeSet changes;
        changes.Remove(key);
        return CommitChanges(changes, false);
    }

    // Applies the whole change set at once; true on success, leveldb_error
    // on failure.
    bool CommitChanges(CLevelDBChangeSet& changes, bool fSync);

    // Forces everything written so far to stable storage.
    bool SyncToDisk();

    // A new iterator over the whole database that does not fill the block
    // cache; owned by the caller.
    [[nodiscard]] std::unique_ptr<leveldb::Iterator> OpenCursor() const;

private:
    // Point read of serialized `key`; false on "not found", leveldb_error on
    // any other failure. `pValue` may be null when only existence matters.
    bool ReadRaw(const CDataStream& key, std::string* pValue) const;

    std::unique_ptr<leveldb::Env> penv;
    leveldb::Options options;
    leveldb::ReadOptions readoptions;
    leveldb::ReadOptions iteroptions;
    leveldb::WriteOptions writeoptions;
    leveldb::WriteOptions syncoptions;
    std::unique_ptr<leveldb::DB> pdb;
};

// Flag records shared by the databases: one byte, '1' for on, '0' for off.
// Reading gives true with fValue set when the record reads, false (fValue
// untouched) otherwise.
template <typename K>
bool StoreFlagRecord(CLevelDB& db, const K& key, bool fValue)
{
    return db.Store(key, fValue ? '1' : '0');
}
template <typename K>
[[nodiscard]] bool FetchFlagRecord(const CLevelDB& db, const K& key, bool& fValue)
{
    char chValue = 0;
    if (!db.Fetch(key, chValue))
        return false;
    fValue = chValue == '1';
    return true;
}
// The rebuild marker 'R' exists exactly while a rebuild runs.
bool SetReindexRecord(CLevelDB& db, bool fReindex);
[[nodiscard]] bool HasReindexRecord(const CLevelDB& db);

#endif
