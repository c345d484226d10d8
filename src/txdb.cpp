#include "txdb.h"

#include "addrindex.h"
#include "chain.h"
#include "chainparams.h"
#include "hash.h"
#include "util.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <ctime>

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

namespace {

constexpr char DB_BLOCK_INDEX = 'b';
constexpr char DB_FILE_INFO = 'f';
constexpr char DB_LAST_FILE = 'l';
constexpr char DB_REINDEX = 'R';
constexpr char DB_NAMED_FLAG = 'F';
constexpr char DB_TX_POS = 't';
constexpr char DB_INVALID_WORK = 'I';
constexpr char FLAG_ON = '1';

} // namespace

CBlockTreeDB* pBlockTreeDb = nullptr;
CCoinsViewDB* pCoinsDb = nullptr;
CCoinsViewCache* pCoinsCache = nullptr;
CAddressIndexDB* pAddressIndexDb = nullptr;
bool fKeepTxIndex = false;
bool fKeepAddrIndex = false;

CBlockTreeDB::CBlockTreeDB(size_t nCacheSize, bool fMemory, bool fWipe)
    : db(GetDataDirectory(true) / "blocks" / "index", nCacheSize, fMemory, fWipe)
{
}

bool CBlockTreeDB::PutBlockIndex(const CStoredBlockIndex& entry)
{
    return db.Store(std::make_pair(DB_BLOCK_INDEX, entry.ComputeBlockHash()), entry);
}

bool CBlockTreeDB::GetFileInfo(int nFile, CBlockFileInfo& info) const
{
    return db.Fetch(std::make_pair(DB_FILE_INFO, int32_t{nFile}), info);
}

bool CBlockTreeDB::PutFileInfo(int nFile, const CBlockFileInfo& info)
{
    return db.Store(std::make_pair(DB_FILE_INFO, int32_t{nFile}), info);
}

bool CBlockTreeDB::PutLastFile(int nFile)
{
    return db.Store(DB_LAST_FILE, int32_t{nFile});
}

bool CBlockTreeDB::GetLastFile(int& nFile) const
{
    int32_t nStored = 0;
    if (!db.Fetch(DB_LAST_FILE, nStored))
        return false;
    nFile = nStored;
    return true;
}

bool SetReindexRecord(CLevelDB& db, bool fReindex)
{
    if (fReindex)
        return db.Store(DB_REINDEX, FLAG_ON);
    return db.Remove(DB_REINDEX);
}

bool CBlockTreeDB::SetReindexFlag(bool fReindex)
{
    return SetReindexRecord(db, fReindex);
}

bool CBlockTreeDB::GetReindexFlag(bool& fReindex) const
{
    fReindex = db.Contains(DB_REINDEX);
    return true;
}

bool CBlockTreeDB::PutNamedFlag(const std::string& name, bool fValue)
{
    return StoreFlagRecord(db, std::make_pair(DB_NAMED_FLAG, name), fValue);
}

bool CBlockTreeDB::GetNamedFlag(const std::string& name, bool& fValue) const
{
    return FetchFlagRecord(db, std::make_pair(DB_NAMED_FLAG, name), fValue);
}

bool CBlockTreeDB::GetTxPos(const uint256& txid, CDiskTxPos& pos) const
{
    return db.Fetch(std::make_pair(DB_TX_POS, txid), pos);
}

bool CBlockTreeDB::PutTxPositions(const std::vector<std::pair<uint256, CDiskTxPos>>& vPos)
{
    CLevelDBChangeSet changes;
    for (const auto& [txid, pos] : vPos)
        changes.Put(std::make_pair(DB_TX_POS, txid), pos);
    return db.CommitChanges(changes, false);
}

bool CBlockTreeDB::PutBestInvalidWork(const CBigNum& bnWork)
{
    return db.Store(DB_INVALID_WORK, bnWork);
}

bool CBlockTreeDB::GetBestInvalidWork(CBigNum& bnWork) const
{
    return db.Fetch(DB_INVALID_WORK, bnWork);
}

// Links one stored record into the block index under the id its own fields give.
static void LinkStoredEntry(const CStoredBlockIndex& stored)
{
    const uint256 id = stored.ComputeBlockHash();
    CBlockIndex* pindex = GetOrCreateIndexEntry(id);
    pindex->pprev = GetOrCreateIndexEntry(stored.hashPrev);
    pindex->nHeight = stored.nHeight;
    pindex->nFileNumber = stored.nFileNumber;
    pindex->nDataOffset = stored.nDataOffset;
    pindex->nUndoOffset = stored.nUndoOffset;
    pindex->nVersion = stored.nVersion;
    pindex->hashMerkleRoot = stored.hashMerkleRoot;
    pindex->nTime = stored.nTime;
    pindex->nNonce = stored.nNonce;
    pindex->nBits = stored.nBits;
    pindex->hashWholeBlock = stored.hashWholeBlock;
    pindex->MinerSignature = stored.MinerSignature;
    pindex->nStatusFlags = stored.nStatusFlags;
    pindex->nTxCount = stored.nTxCount;
    if (!pindexGenesisEntry && id == hashGenesisBlock)
        pindexGenesisEntry = pindex;
}

bool CBlockTreeDB::LoadBlockIndexGuts()
{
    std::unique_ptr<leveldb::Iterator> cursor = db.OpenCursor();
    const CDataStream firstKey = SerializeForDatabase(std::make_pair(DB_BLOCK_INDEX, uint256()));
    try {
        for (cursor->Seek(leveldb::Slice(firstKey.data(), firstKey.size())); cursor->Valid(); cursor->Next()) {
            boost::this_thread::interruption_point();
            const leveldb::Slice key = cursor->key();
            if (key.empty() || key[0] != DB_BLOCK_INDEX)
                break;
            const leveldb::Slice value = cursor->value();
            CDataStream stream(value.data(), value.data() + value.size(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
            CStoredBlockIndex stored;
            stream >> stored;
            LinkStoredEntry(stored);
        }
    } catch (const std::exception&) {
        return LogFailure("%s() : deserialize error", "bool CBlockTreeDB::LoadBlockIndexGuts()");
    }
    return true;
}

// Work and transaction counts from the genesis side up, and the tip candidates.
static void ComputeChainTotals()
{
    std::vector<std::pair<int32_t, CBlockIndex*>> byHeight;
    byHeight.reserve(mapBlockIndex.size());
    for (const auto& [id, pindex] : mapBlockIndex)
        byHeight.emplace_back(pindex->nHeight, pindex);
    std::sort(byHeight.begin(), byHeight.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [nHeight, pindex] : byHeight) {
        const uint256 nParentWork = pindex->pprev ? pindex->pprev->nCumulativeWork : uint256();
        pindex->nCumulativeWork = nParentWork + pindex->GetProofWork().ToUint256();
        pindex->nChainTxCount = (pindex->pprev ? pindex->pprev->nChainTxCount : 0) + pindex->nTxCount;
        if ((pindex->nStatusFlags & STATUS_VALID_MASK) >= STATUS_VALID_TRANSACTIONS &&
            !(pindex->nStatusFlags & (STATUS_FAILED | STATUS_FAILED_PARENT)))
            setTipCandidates.insert(pindex);
    }
}

static const char* EnabledText(bool fEnabled)
{
    return fEnabled ? "enabled" : "disabled";
}

static std::string FormatDateTime(int64_t nTime)
{
    const time_t t = static_cast<time_t>(nTime);
    struct tm utc {};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// Restores the tip globals from pindex and links the main chain to it.
static void SetLoadedTip(CBlockIndex* pindex)
{
    pindexTip = pindex;
    hashBestChain = pindex->GetBlockHash();
    nBestHeight = pindex->nHeight;
    nTipChainWork = pindex->nCumulativeWork;
    for (CBlockIndex* pchild = pindex; pchild->pprev; pchild = pchild->pprev)
        pchild->pprev->pNextOnMain = pchild;
}

bool LoadBlockIndexDB()
{
    CBlock genesis;
    CreateGenesisBlock(genesis);
    hashGenesisBlock = genesis.GetHash();
    if (fReindexing)
        return true;

    if (!pBlockTreeDb->LoadBlockIndexGuts())
        return false;
    boost::this_thread::interruption_point();
    ComputeChainTotals();

    {
        SCOPED_LOCK(cs_LastBlockFile);
        (void)pBlockTreeDb->GetLastFile(nCurrentBlockFile);
        WriteLog("LoadBlockIndexDB(): last block file = %i\n", nCurrentBlockFile);
        if (pBlockTreeDb->GetFileInfo(nCurrentBlockFile, infoCurrentBlockFile))
            WriteLog("LoadBlockIndexDB(): last block file info: %s\n", infoCurrentBlockFile.ToString().c_str());
    }

    CBigNum bnInvalidWork(0);
    (void)pBlockTreeDb->GetBestInvalidWork(bnInvalidWork);
    nInvalidChainWork = bnInvalidWork.ToUint256();

    bool fReindexFlag = false;
    (void)pBlockTreeDb->GetReindexFlag(fReindexFlag);
    if (fReindexFlag)
        fReindexing = true;

    (void)pBlockTreeDb->GetNamedFlag("txindex", fKeepTxIndex);
    WriteLog("LoadBlockIndexDB(): transaction index %s\n", EnabledText(fKeepTxIndex));
    (void)pAddressIndexDb->GetAddrIndexFlag(fKeepAddrIndex);
    WriteLog("LoadBlockIndexDB(): address index %s\n", EnabledText(fKeepAddrIndex));

    CBlockIndex* pindexBest = pCoinsCache->GetBestBlock();
    if (!pindexBest)
        return true;
    SetLoadedTip(pindexBest);
    WriteLog("LoadBlockIndexDB(): hashBestChain=%s  height=%d date=%s\n", hashBestChain.ToHex().c_str(), nBestHeight,
             FormatDateTime(pindexTip->nTime).c_str());
    return true;
}
