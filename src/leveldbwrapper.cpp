/*
 * Opens a LevelDB database and turns its status codes into return values or exceptions. The
 * header's templates serialize keys and values and end in ReadRaw or CommitChanges, which log a
 * failure's full text and let ThrowOnLevelDBError raise the short fixed message. A missing key on
 * a read is the one status that comes back as false. The options hold raw pointers to a cache and
 * a filter that the class owns, so the destructor and the constructor's failure paths both delete
 * them.
 */
#include "leveldbwrapper.h"

#include <leveldb/cache.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/helpers/memenv.h>

#include <boost/filesystem/operations.hpp>

void ThrowOnLevelDBError(const leveldb::Status& status)
{
    if (status.ok())
        return;
    if (status.IsCorruption())
        throw leveldb_error("Database corrupted");
    if (status.IsIOError())
        throw leveldb_error("Database I/O error");
    if (status.IsNotFound())
        throw leveldb_error("Database entry missing");
    throw leveldb_error("Unknown database error");
}

static leveldb::Options MakeOpenOptions(size_t nCacheSize)
{
    leveldb::Options options;
    // For a budget of 8 MiB the block cache gets 4 MiB and the write buffer 2 MiB. LevelDB can
    // hold two write buffers at once, one filling and one being compacted, so the total comes to
    // about the full budget.
    options.block_cache = leveldb::NewLRUCache(nCacheSize / 2);
    options.write_buffer_size = nCacheSize / 4;
    options.filter_policy = leveldb::NewBloomFilterPolicy(10);
    options.max_open_files = 64;
    options.compression = leveldb::kNoCompression;
    options.create_if_missing = true;
    return options;
}

CLevelDB::CLevelDB(const boost::filesystem::path& path, size_t nCacheSize, bool fMemory, bool fWipe)
{
    readoptions.verify_checksums = true;
    iteroptions.verify_checksums = true;
    iteroptions.fill_cache = false;
    syncoptions.sync = true;
    options = MakeOpenOptions(nCacheSize);

    if (fMemory) {
        penv.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
        options.env = penv.get();
    } else {
        if (fWipe) {
            WriteLog("Wiping LevelDB in %s\n", path.string().c_str());
            leveldb::DestroyDB(path.string(), options);
        }
        try {
            boost::filesystem::create_directories(path);
        } catch (...) {
            // The destructor does not run for a constructor that throws.
            delete options.filter_policy;
            delete options.block_cache;
            throw;
        }
        WriteLog("Opening LevelDB in %s\n", path.string().c_str());
    }

    leveldb::DB* db = nullptr;
    leveldb::Status status = leveldb::DB::Open(options, path.string(), &db);
    if (!status.ok()) {
        delete options.filter_policy;
        delete options.block_cache;
        throw std::runtime_error(FormatString("CLevelDB(): error opening database environment %s", status.ToString().c_str()));
    }
    pdb.reset(db);
    WriteLog("Opened LevelDB successfully\n");
}

CLevelDB::~CLevelDB()
{
    // The database goes first because it still uses the filter, the cache and the in-memory
    // environment while it closes; freeing one of those earlier would leave it with a dangling
    // pointer.
    pdb.reset();
    delete options.filter_policy;
    delete options.block_cache;
    penv.reset();
}

bool CLevelDB::ReadRaw(const CDataStream& key, std::string* pValue) const
{
    std::string strIgnored;
    leveldb::Status status = pdb->Get(readoptions, leveldb::Slice(key.data(), key.size()), pValue ? pValue : &strIgnored);
    if (status.IsNotFound())
        return false;
    if (!status.ok()) {
        WriteLog("LevelDB read failure: %s\n", status.ToString().c_str());
        ThrowOnLevelDBError(status);
    }
    return true;
}

bool CLevelDB::CommitChanges(CLevelDBChangeSet& changes, bool fSync)
{
    leveldb::Status status = pdb->Write(fSync ? syncoptions : writeoptions, &changes.batch);
    if (!status.ok()) {
        WriteLog("LevelDB write failure: %s\n", status.ToString().c_str());
        ThrowOnLevelDBError(status);
    }
    return true;
}

bool CLevelDB::SyncToDisk()
{
    // LevelDB appends writes to one log, so a synced write of an empty batch also pushes the
    // earlier unsynced records in that log to disk.
    CLevelDBChangeSet changes;
    return CommitChanges(changes, true);
}

std::unique_ptr<leveldb::Iterator> CLevelDB::OpenCursor() const
{
    return std::unique_ptr<leveldb::Iterator>(pdb->NewIterator(iteroptions));
}

namespace {
constexpr char REINDEX_RECORD_KEY = 'R';
} // namespace

bool SetReindexRecord(CLevelDB& db, bool fReindex)
{
    if (fReindex)
        return db.Store(REINDEX_RECORD_KEY, '1');
    return db.Remove(REINDEX_RECORD_KEY);
}

bool HasReindexRecord(const CLevelDB& db)
{
    return db.Contains(REINDEX_RECORD_KEY);
}
