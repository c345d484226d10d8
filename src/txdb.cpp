#include "txdb.h"

#include "chain.h"
#include "hash.h"
#include "util.h"

#include <boost/thread/thread.hpp>

namespace {

constexpr char DB_COINS = 'c';
constexpr char DB_BEST_BLOCK = 'B';

} // namespace

void PutCoinsRecord(CLevelDBChangeSet& changes, const uint256& txid, const CCoins& coins)
{
    if (coins.IsPruned())
        changes.Remove(std::make_pair(DB_COINS, txid));
    else
        changes.Put(std::make_pair(DB_COINS, txid), coins);
}

CCoinsViewDB::CCoinsViewDB(size_t nCacheSize, bool fMemory, bool fWipe)
    : db(GetDataDirectory(true) / "chainstate", nCacheSize, fMemory, fWipe)
{
}

bool CCoinsViewDB::GetCoins(const uint256& txid, CCoins& coins)
{
    return db.Fetch(std::make_pair(DB_COINS, txid), coins);
}

bool CCoinsViewDB::SetCoins(const uint256& txid, const CCoins& coins)
{
    CLevelDBChangeSet changes;
    PutCoinsRecord(changes, txid, coins);
    return db.CommitChanges(changes, false);
}

bool CCoinsViewDB::HasCoins(const uint256& txid)
{
    return db.Contains(std::make_pair(DB_COINS, txid));
}

CBlockIndex* CCoinsViewDB::GetBestBlock()
{
    uint256 hashBest;
    if (!db.Fetch(DB_BEST_BLOCK, hashBest))
        return nullptr;
    auto it = mapBlockIndex.find(hashBest);
    return it == mapBlockIndex.end() ? nullptr : it->second;
}

bool CCoinsViewDB::SetBestBlock(CBlockIndex* pindex)
{
    return db.Store(DB_BEST_BLOCK, *pindex->pBlockId);
}

bool CCoinsViewDB::ApplyBatch(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex)
{
    WriteLog("Committing %u changed transactions to coin database...\n", static_cast<uint32_t>(mapCoins.size()));
    CLevelDBChangeSet changes;
    for (const auto& [txid, coins] : mapCoins)
        PutCoinsRecord(changes, txid, coins);
    if (pindex)
        changes.Put(DB_BEST_BLOCK, *pindex->pBlockId);
    return db.CommitChanges(changes, false);
}

// Feeds one coin record to the coin-set hash in its canonical form: amounts
// in full, outputs numbered from 1, a zero after the last.
static void HashCoinsRecord(CSha256dWriter& writer, const uint256& txid, const CCoins& coins, CCoinsStats& stats)
{
    writer << txid;
    EmitVarLen(writer, static_cast<uint32_t>(coins.nVersion));
    writer << static_cast<unsigned char>(coins.fIsCoinbase ? 'c' : 'n');
    EmitVarLen(writer, static_cast<uint32_t>(coins.nHeight));
    for (size_t i = 0; i < coins.vout.size(); ++i) {
        const CTxOut& out = coins.vout[i];
        if (out.IsNull())
            continue;
        ++stats.nUnspentOutputs;
        EmitVarLen(writer, static_cast<uint64_t>(i + 1));
        writer << out.nValue;
        writer.WriteString(out.scriptPubKey);
        stats.nAmountTotal += out.nValue;
    }
    EmitVarLen(writer, 0u);
}

bool CCoinsViewDB::GetStats(CCoinsStats& stats)
{
    // A database that was never flushed has no best block to describe.
    CBlockIndex* pindexBest = GetBestBlock();
    if (!pindexBest)
        return false;

    std::unique_ptr<leveldb::Iterator> cursor = db.OpenCursor();
    cursor->SeekToFirst();
    CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    stats.hashTip = *pindexBest->pBlockId;
    writer << stats.hashTip;
    try {
        for (; cursor->Valid(); cursor->Next()) {
            boost::this_thread::interruption_point();
            const leveldb::Slice key = cursor->key();
            if (key.empty() || key[0] != DB_COINS)
                continue;
            const leveldb::Slice value = cursor->value();
            CDataStream keyStream(key.data(), key.data() + key.size(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
            CDataStream valueStream(value.data(), value.data() + value.size(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
            char chType = 0;
            uint256 txid;
            CCoins coins;
            keyStream >> chType >> txid;
            valueStream >> coins;
            HashCoinsRecord(writer, txid, coins, stats);
            ++stats.nCoinRecords;
            stats.nStoredBytes += 32 + value.size();
        }
    } catch (const std::exception&) {
        return LogFailure("%s() : deserialize error", "virtual bool CCoinsViewDB::GetStats(CCoinsStats&)");
    }
    stats.nTipHeight = pindexBest->nHeight;
    stats.hashCoinSet = writer.GetHash();
    return true;
}
