// The chain's databases held in memory, with the tip coin cache over the
// coin database, installed in the globals for the lifetime of the object.
// Used by tests and benchmarks; needs a data directory for paths only.
#ifndef TOVALINE_TEST_TESTDATABASES_H
#define TOVALINE_TEST_TESTDATABASES_H

#include "addrindex.h"
#include "chain.h"
#include "txdb.h"

class TestChainDatabases
{
public:
    explicit TestChainDatabases(size_t nBlockTreeCache = 1 << 20, bool fBlockTreeInMemory = true)
    {
        pBlockTreeDb = new CBlockTreeDB(nBlockTreeCache, fBlockTreeInMemory, false);
        pCoinsDb = new CCoinsViewDB(1 << 20, true, false);
        pCoinsCache = new CCoinsViewCache(pCoinsDb);
        pAddressIndexDb = new CAddressIndexDB(1 << 20, true, false);
    }
    ~TestChainDatabases()
    {
        {
            SCOPED_LOCK(cs_main);
            ClearBlockIndex();
            fReindexing = false;
        }
        delete pCoinsCache;
        delete pCoinsDb;
        delete pBlockTreeDb;
        delete pAddressIndexDb;
        pCoinsCache = nullptr;
        pCoinsDb = nullptr;
        pBlockTreeDb = nullptr;
        pAddressIndexDb = nullptr;
    }
    TestChainDatabases(const TestChainDatabases&) = delete;
    TestChainDatabases& operator=(const TestChainDatabases&) = delete;
};

#endif
