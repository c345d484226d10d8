// The chain's databases, with the tip coin cache over the coin database,
// installed in the globals for the lifetime of the object. Used by tests and
// benchmarks; in memory they need a data directory for paths only.
#ifndef TOVALINE_TEST_TESTDATABASES_H
#define TOVALINE_TEST_TESTDATABASES_H

#include "addrindex.h"
#include "chain.h"
#include "txdb.h"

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

#endif
