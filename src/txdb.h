// The chain's LevelDB databases: the coin database "chainstate" (the bottom
// of the coin view stack) and the block tree "blocks/index" (block index
// entries, block file statistics, transaction positions and flags).
//
// Neither takes a lock of its own: the chain code uses them under cs_main,
// the block file code under cs_LastBlockFile.
#ifndef TOVALINE_TXDB_H
#define TOVALINE_TXDB_H

#include "coins.h"
#include "leveldbwrapper.h"
#include "uint256.h"

#include <cstdint>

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

#endif
