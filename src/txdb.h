// The chain's LevelDB databases: the coin database "chainstate" (the bottom
// of the coin view stack) and the block tree "blocks/index" (block index
// entries, block file statistics, transaction positions and flags).
//
// Neither takes a lock of its own: the chain code uses them under cs_main,
// the block file code under cs_LastBlockFile.
#ifndef TOVALINE_TXDB_H
#define TOVALINE_TXDB_H

#include "bignum.h"
#include "blockstore.h"
#include "coins.h"
#include "leveldbwrapper.h"
#include "uint256.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Statistics of the whole unspent set as last flushed to the coin database.
struct CCoinsStats {
    int32_t nTipHeight = 0;
    uint256 hashTip;
    uint64_t nCoinRecords = 0;
    uint64_t nUnspentOutputs = 0;
    uint64_t nStoredBytes = 0;
    // SHA-256d of a canonical form of every record: equal for equal unspent
    // sets at the same best block, whatever the database's history.
    uint256 hashCoinSet;
    int64_t nAmountTotal = 0;
};

// Adds to `changes` the record of txid, or its removal when no output of
// `coins` is unspent.
void PutCoinsRecord(CLevelDBChangeSet& changes, const uint256& txid, const CCoins& coins);

// The coin database. Records: 'c' + txid -> CCoins (only while an output is
// unspent); 'B' -> id of the block whose state the records describe. The
// records and the best block always change in one atomic write.
class CCoinsViewDB : public CCoinsView
{
public:
    // Opens "chainstate" in the network-specific data directory.
    CCoinsViewDB(size_t nCacheSize, bool fMemory, bool fWipe);

    bool GetCoins(const uint256& txid, CCoins& coins) override;
    bool SetCoins(const uint256& txid, const CCoins& coins) override;
    bool HasCoins(const uint256& txid) override;
    // The block index entry of the stored best block, or null when there is
    // none or the block index does not know it. REQUIRES: cs_main.
    CBlockIndex* GetBestBlock() override;
    // REQUIRES: pindex is not null.
    bool SetBestBlock(CBlockIndex* pindex) override;
    bool ApplyBatch(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex) override;
    // Walks the whole database; false without a best block known to the
    // block index, or on a record that does not read. REQUIRES: cs_main.
    bool GetStats(CCoinsStats& stats) override;

private:
    CLevelDB db;
};

// The block tree. Records: 'b' + id -> CStoredBlockIndex; 'f' + file ->
// CBlockFileInfo; 'l' -> current block file; 'R' -> '1' while a rebuild
// runs; 'F' + name -> '1'/'0'; 't' + txid -> CDiskTxPos; 'I' -> the highest
// work seen on an invalid chain.
class CBlockTreeDB
{
public:
    // Opens "blocks/index" in the network-specific data directory.
    CBlockTreeDB(size_t nCacheSize, bool fMemory, bool fWipe);

    bool PutBlockIndex(const CStoredBlockIndex& entry);
    [[nodiscard]] bool GetFileInfo(int nFile, CBlockFileInfo& info) const;
    bool PutFileInfo(int nFile, const CBlockFileInfo& info);
    bool PutLastFile(int nFile);
    [[nodiscard]] bool GetLastFile(int& nFile) const;
    bool SetReindexFlag(bool fReindex);
    // fReindex = whether the flag record exists; always true.
    bool GetReindexFlag(bool& fReindex) const;
    bool PutNamedFlag(const std::string& name, bool fValue);
    // True with fValue = (stored byte is '1') when the record reads; fValue
    // is left alone otherwise.
    [[nodiscard]] bool GetNamedFlag(const std::string& name, bool& fValue) const;
    [[nodiscard]] bool GetTxPos(const uint256& txid, CDiskTxPos& pos) const;
    bool PutTxPositions(const std::vector<std::pair<uint256, CDiskTxPos>>& vPos);
    bool PutBestInvalidWork(const CBigNum& bnWork);
    [[nodiscard]] bool GetBestInvalidWork(CBigNum& bnWork) const;
    // Creates a block index entry for every stored 'b' record, linked to its
    // parent. False on a record that does not read. REQUIRES: cs_main.
    [[nodiscard]] bool LoadBlockIndexGuts();

    // Forces every write so far to stable storage.
    bool SyncToDisk() { return db.SyncToDisk(); }

    // The whole database, for tools and tests that walk it.
    [[nodiscard]] const CLevelDB& Database() const { return db; }

private:
    CLevelDB db;
};

class CAddressIndexDB;


// The databases and the tip coin cache, created by start-up and deleted at
// shutdown. Guarded by cs_main (pBlockTreeDb also by cs_LastBlockFile).
extern CBlockTreeDB* pBlockTreeDb;
extern CCoinsViewDB* pCoinsDb;
extern CCoinsViewCache* pCoinsCache;
extern CAddressIndexDB* pAddressIndexDb;

// Whether the node maintains the transaction and address indexes.
extern bool fKeepTxIndex;
extern bool fKeepAddrIndex;

// Rebuilds the block index from the block tree: entries with their work and
// transaction counts, tip candidates, the file and index state, and the tip
// from the coin cache's best block. False when a stored entry does not
// read. REQUIRES: cs_main; ClearBlockIndex ran; the databases are open.
[[nodiscard]] bool LoadBlockIndexDB();

#endif
