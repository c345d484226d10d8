// The chain's databases, with the tip coin cache over the coin database,
// installed in the globals for the lifetime of the object. Used by tests and
// benchmarks; in memory they need a data directory for paths only.
#ifndef TOVALINE_TEST_TESTDATABASES_H
#define TOVALINE_TEST_TESTDATABASES_H

#include "addrindex.h"
#include "chain.h"
#include "strencodings.h"
#include "txdb.h"

#include <boost/filesystem/path.hpp>

#include <leveldb/db.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

// Opens the four chain databases into the globals.
inline void OpenChainDatabases(bool fInMemory, size_t nBlockTreeCache = 1 << 20)
{
    pBlockTreeDb = new CBlockTreeDB(nBlockTreeCache, fInMemory, false);
    pCoinsDb = new CCoinsViewDB(1 << 20, fInMemory, false);
    pCoinsCache = new CCoinsViewCache(pCoinsDb);
    pAddressIndexDb = new CAddressIndexDB(1 << 20, fInMemory, false);
}

// Closes them, leaving the globals null.
inline void CloseChainDatabases()
{
    delete pCoinsCache;
    delete pCoinsDb;
    delete pBlockTreeDb;
    delete pAddressIndexDb;
    pCoinsCache = nullptr;
    pCoinsDb = nullptr;
    pBlockTreeDb = nullptr;
    pAddressIndexDb = nullptr;
}

class TestChainDatabases
{
public:
    explicit TestChainDatabases(bool fInMemory = true, size_t nBlockTreeCache = 1 << 20)
    {
        OpenChainDatabases(fInMemory, nBlockTreeCache);
    }
    ~TestChainDatabases()
    {
        {
            SCOPED_LOCK(cs_main);
            ClearBlockIndex();
            fReindexing = false;
        }
        CloseChainDatabases();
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
