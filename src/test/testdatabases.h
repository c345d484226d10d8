// The chain's databases, with the tip coin cache over the coin database,
// installed in the globals for the lifetime of the object. Used by tests and
// benchmarks; in memory they need a data directory for paths only.
#ifndef TOVALINE_TEST_TESTDATABASES_H
#define TOVALINE_TEST_TESTDATABASES_H

#include "addrindex.h"
#include "chain.h"
#include "init.h"
#include "strencodings.h"
#include "txdb.h"
#include "ui_interface.h"

#include <boost/filesystem/path.hpp>

#include <leveldb/db.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

// Small caches: the tests hold few records.
inline CChainCacheSizes TestChainCacheSizes(size_t nBlockTreeCache = 1 << 20)
{
    CChainCacheSizes sizes;
    sizes.nBlockTreeCache = nBlockTreeCache;
    sizes.nCoinsDbCache = 1 << 20;
    sizes.nCoinCacheEntries = nCoinCacheLimit;
    return sizes;
}

class TestChainDatabases
{
public:
    explicit TestChainDatabases(bool fInMemory = true, size_t nBlockTreeCache = 1 << 20)
    {
        OpenChainDatabases(TestChainCacheSizes(nBlockTreeCache), fInMemory, false);
    }
    ~TestChainDatabases()
    {
        SCOPED_LOCK(cs_main);
        // Tests write the databases directly: the cache is dropped unwritten.
        delete pCoinsCache;
        pCoinsCache = nullptr;
        (void)CloseChainDatabases();
        ClearBlockIndex();
        fReindexing = false;
    }
    TestChainDatabases(const TestChainDatabases&) = delete;
    TestChainDatabases& operator=(const TestChainDatabases&) = delete;
};

// Every record of the closed database in `path`, read through LevelDB alone
// (what a user's data directory holds): key bytes to value bytes, in hex.
inline std::map<std::string, std::string> StoredRecordsInHex(const boost::filesystem::path& path)
{
    leveldb::DB* raw = nullptr;
    if (!leveldb::DB::Open(leveldb::Options(), path.string(), &raw).ok())
        throw std::runtime_error("cannot open " + path.string());
    const std::unique_ptr<leveldb::DB> db(raw);
    std::map<std::string, std::string> records;
    const std::unique_ptr<leveldb::Iterator> cursor(db->NewIterator(leveldb::ReadOptions()));
    for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next())
        records[BytesToHex(cursor->key().ToString())] = BytesToHex(cursor->value().ToString());
    return records;
}

#endif
