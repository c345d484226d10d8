/*
 * Keeps the coins and the block tree in two LevelDB databases and rebuilds the in-memory block
 * index from them at start. CCoinsViewDB reads and writes coin records together with the block
 * they belong to, and CBlockTreeDB holds block entries, file information, flags and transaction
 * positions. LoadBlockIndexDB runs the start-up in a fixed order: enter the entries and link
 * parents, add up the totals along the chain, read the file state and flags, then take the tip
 * from the coins. These steps fill globals such as mapBlockIndex, so the caller must hold cs_main.
 */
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

// The letter is the first byte of the key, so records of one kind lie together in the database's
// order. Changing a letter would hide the records already stored under it.
constexpr char DB_COINS = 'c';
constexpr char DB_BEST_BLOCK = 'B';

} // namespace

void PutCoinsRecord(CLevelDBChangeSet& changes, const uint256& txid, const CCoins& coins)
{
    // A pruned record is deleted rather than stored, so a failed lookup does not tell a fully
    // spent transaction from an unknown one.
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
    AssertLockHeld(cs_main);
    uint256 hashBest;
    // Null has two causes: no best block was ever stored, or its hash is not in mapBlockIndex. The
    // block index must therefore be loaded before this is asked.
    if (!db.Fetch(DB_BEST_BLOCK, hashBest))
        return nullptr;
    auto it = mapBlockIndex.find(hashBest);
    return it == mapBlockIndex.end() ? nullptr : it->second;
}

bool CCoinsViewDB::SetBestBlock(CBlockIndex* pindex)
{
    // Unlike ApplyBatch, this needs a non-null pindex.
    return db.Store(DB_BEST_BLOCK, *pindex->pBlockId);
}

bool CCoinsViewDB::ApplyBatch(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex)
{
    WriteLog("Committing %u changed transactions to coin database...\n", static_cast<uint32_t>(mapCoins.size()));
    // The coins and the best block go into one change set, so that the stored coins keep matching
    // the block they are said to belong to. Written separately, an interruption between the two
    // would leave them apart. A null pindex leaves the stored best block as it was.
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
    // The order and encoding of these writes define hashCoinSet; altering either changes the hash
    // for an unchanged set of coins.
    writer << txid;
    EmitVarLen(writer, static_cast<uint32_t>(coins.nVersion));
    writer << static_cast<unsigned char>(coins.fIsCoinbase ? 'c' : 'n');
    EmitVarLen(writer, static_cast<uint32_t>(coins.nHeight));
    for (size_t i = 0; i < coins.vout.size(); ++i) {
        const CTxOut& out = coins.vout[i];
        if (out.IsNull())
            continue;
        ++stats.nUnspentOutputs;
        // Numbering from 1 keeps 0 free as the end mark. With outputs 0 and 2 unspent the numbers
        // written are 1, 3 and then 0, so a gap shows which output is spent.
        EmitVarLen(writer, static_cast<uint64_t>(i + 1));
        writer << out.nValue;
        writer.WriteString(out.scriptPubKey);
        stats.nAmountTotal += out.nValue;
    }
    EmitVarLen(writer, 0u);
}

// Describes what this database holds, not changes still waiting in a cache above it. The counters
// in stats are added to rather than set, so they must start at zero, and after a failure they hold
// a partial count.
bool CCoinsViewDB::GetStats(CCoinsStats& stats)
{
    AssertLockHeld(cs_main);
    // A database that was never flushed has no best block to describe.
    CBlockIndex* pindexBest = GetBestBlock();
    if (!pindexBest)
        return false;

    std::unique_ptr<leveldb::Iterator> cursor = db.OpenCursor();
    // The walk follows key order, so the same coins give the same hash whatever order they were
    // written in.
    cursor->SeekToFirst();
    CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    stats.hashTip = *pindexBest->pBlockId;
    writer << stats.hashTip;
    try {
        for (; cursor->Valid(); cursor->Next()) {
            // Boost's thread_interrupted does not derive from std::exception, so a shutdown
            // request passes through the handler below instead of being reported as a deserialize
            // error.
            boost::this_thread::interruption_point();
            const leveldb::Slice key = cursor->key();
            // Skips rather than stops, because the walk starts at the very first key and 'B' sorts
            // before 'c'.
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
            // Counts the 32-byte txid but not the prefix byte: a 50-byte value adds 82.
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

// Case matters in these prefixes: 'f' holds file information and 'F' named flags.
constexpr char DB_BLOCK_INDEX = 'b';
constexpr char DB_FILE_INFO = 'f';
constexpr char DB_LAST_FILE = 'l';
constexpr char DB_NAMED_FLAG = 'F';
constexpr char DB_TX_POS = 't';
constexpr char DB_INVALID_WORK = 'I';

} // namespace

// LoadBlockIndexDB uses pBlockTreeDb, pCoinsCache and pAddressIndexDb without a null test, so they
// must be set before it loads anything.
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
    // The key is computed from the entry itself, so key and contents cannot name different blocks.
    return db.Store(std::make_pair(DB_BLOCK_INDEX, entry.ComputeBlockHash()), entry);
}

bool CBlockTreeDB::GetFileInfo(int nFile, CBlockFileInfo& info) const
{
    // The explicit int32_t fixes the width of the number in the key; reader and writer must use
    // the same width to find the same record.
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
    // Read into a local first, so nFile keeps its old value when there is no record.
    // LoadBlockIndexDB ignores the result and relies on that.
    int32_t nStored = 0;
    if (!db.Fetch(DB_LAST_FILE, nStored))
        return false;
    nFile = nStored;
    return true;
}

bool CBlockTreeDB::SetReindexFlag(bool fReindex)
{
    return SetReindexRecord(db, fReindex);
}

bool CBlockTreeDB::GetReindexFlag(bool& fReindex) const
{
    // The presence of the record is the flag, so a missing record is a valid false and the call
    // has no failure to report.
    fReindex = HasReindexRecord(db);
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
    // Collects the positions so that they are committed together; if a txid occurs twice, the
    // later position wins.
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

// The fields a stored record gives its entry.
static void CopyStoredFields(const CBlockIndex& stored, CBlockIndex& entry)
{
    // Covers just what the database stores. The links and running totals are left alone, since
    // EnterLoadedEntries, ComputeChainTotals and SetLoadedTip derive them afterwards. A newly
    // stored field must be added here too, or it is lost on restart.
    entry.nHeight = stored.nHeight;
    entry.nFileNumber = stored.nFileNumber;
    entry.nDataOffset = stored.nDataOffset;
    entry.nUndoOffset = stored.nUndoOffset;
    entry.nVersion = stored.nVersion;
    entry.hashMerkleRoot = stored.hashMerkleRoot;
    entry.nTime = stored.nTime;
    entry.nNonce = stored.nNonce;
    entry.nBits = stored.nBits;
    entry.hashWholeBlock = stored.hashWholeBlock;
    entry.MinerSignature = stored.MinerSignature;
    entry.nStatusFlags = stored.nStatusFlags;
    entry.nTxCount = stored.nTxCount;
}

namespace {

// One record read from the block tree, before it joins the block index.
struct CLoadedEntry {
    uint256 id; // computed from the record's own fields
    uint256 hashPrev;
    // A temporary copy of the fields, freed as soon as they have been copied into the map entry.
    std::unique_ptr<CBlockIndex> pfields;
    CBlockIndex* pindex = nullptr; // its entry in mapBlockIndex, once entered
};

} // namespace

// Reads the 'b' records in key order. Throws on a record that does not
// read, keeping those read before it.
static void ReadStoredEntries(leveldb::Iterator& cursor, std::vector<CLoadedEntry>& loaded)
{
    CDataStream stream(SERIAL_DISK, CLIENT_RELEASE_VERSION); // one buffer for every record
    for (; cursor.Valid(); cursor.Next()) {
        boost::this_thread::interruption_point();
        const leveldb::Slice key = cursor.key();
        // The caller has placed the cursor on the first 'b' key, and keys sort by prefix, so the
        // first other prefix ends the block records.
        if (key.empty() || key[0] != DB_BLOCK_INDEX)
            break;
        const leveldb::Slice value = cursor.value();
        stream.clear();
        stream.insert(stream.begin(), value.data(), value.data() + value.size());
        // A fresh object for each record, so nothing carries over from the one before.
        CStoredBlockIndex stored;
        stream >> stored;
        auto pfields = std::make_unique<CBlockIndex>();
        CopyStoredFields(stored, *pfields);
        loaded.push_back({stored.ComputeBlockHash(), stored.hashPrev, std::move(pfields)});
    }
}

// Enters the records into mapBlockIndex and links each to its parent. Keys
// are stored least significant byte first, so the walk meets ids in no
// useful order: entering them sorted by id, and linking parents sorted by
// parent id, makes every insertion and lookup a step along the map.
// The result equals taking GetOrCreateIndexEntry for each record and its
// parent in walk order; a later record with the same id wins.
static void EnterLoadedEntries(std::vector<CLoadedEntry>& loaded)
{
    // Stability matters: records with equal ids stay in walk order, so the copy below leaves the
    // later one's fields in the shared entry. A plain sort could let either win.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const CLoadedEntry& a, const CLoadedEntry& b) { return a.id < b.id; });
    for (CLoadedEntry& entry : loaded) {
        // Ids arrive in ascending order, so in a map that starts empty each new entry belongs at
        // the end, which is the position passed here.
        entry.pindex = GetOrCreateIndexEntry(entry.id, mapBlockIndex.end());
        CopyStoredFields(*entry.pfields, *entry.pindex);
        entry.pfields.reset();
        if (!pindexGenesisEntry && entry.id == hashGenesisBlock)
            pindexGenesisEntry = entry.pindex;
    }

    // Parents are linked in a second pass, once each record has its entry. A parent that has a
    // record is then found with its fields already filled in.
    std::vector<std::pair<uint256, CBlockIndex*>> parentOf;
    parentOf.reserve(loaded.size());
    for (const CLoadedEntry& entry : loaded)
        parentOf.emplace_back(entry.hashPrev, entry.pindex);
    std::sort(parentOf.begin(), parentOf.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Both sequences ascend, so the iterator only moves forward and one pass over the map serves
    // all the lookups.
    auto it = mapBlockIndex.cbegin();
    for (const auto& [hashPrev, pindex] : parentOf) {
        while (it != mapBlockIndex.cend() && it->first < hashPrev)
            ++it;
        pindex->pprev = GetOrCreateIndexEntry(hashPrev, it);
    }
}

bool CBlockTreeDB::LoadBlockIndexGuts()
{
    AssertLockHeld(cs_main);
    std::unique_ptr<leveldb::Iterator> cursor = db.OpenCursor();
    // The smallest key the 'b' prefix can have, so Seek lands on the first block record whatever
    // its id.
    const CDataStream firstKey = SerializeForDatabase(std::make_pair(DB_BLOCK_INDEX, uint256()));
    cursor->Seek(leveldb::Slice(firstKey.data(), firstKey.size()));
    std::vector<CLoadedEntry> loaded;
    bool fReadAll = true;
    try {
        ReadStoredEntries(*cursor, loaded);
    } catch (const std::exception&) {
        // Not returned at once: the records read before the bad one are still entered and linked,
        // and only then does the load report failure.
        fReadAll = false;
    }
    cursor.reset();
    EnterLoadedEntries(loaded);
    if (!fReadAll)
        return LogFailure("%s() : deserialize error", "bool CBlockTreeDB::LoadBlockIndexGuts()");
    return true;
}

// Work and transaction counts from the genesis side up, and the tip candidates.
static void ComputeChainTotals()
{
    // A parent's totals must be final before its child adds to them, and ascending height
    // guarantees that. The order among equal heights does not matter, as such blocks are not each
    // other's parents. Heights are copied beside the pointers so that the sort need not visit the
    // entries.
    std::vector<std::pair<int32_t, CBlockIndex*>> byHeight;
    byHeight.reserve(mapBlockIndex.size());
    for (const auto& [id, pindex] : mapBlockIndex)
        byHeight.emplace_back(pindex->nHeight, pindex);
    std::sort(byHeight.begin(), byHeight.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // The work of a block depends on its target alone, which neighbours
    // along a chain mostly share.
    uint32_t nLastBits = 0;
    uint256 nLastWork = CBlockIndex().GetProofWork().ToUint256();
    // Height order is no order in memory: fetch entries a little ahead.
    constexpr size_t PREFETCH_DISTANCE = 16;
    for (size_t i = 0; i < byHeight.size(); ++i) {
        // The test keeps the look-ahead inside the vector; the last 16 entries go without it.
        // Prefetching is a hint that affects speed and not the result, and the loop asks for the
        // whole entry in steps of 64 bytes.
        if (i + PREFETCH_DISTANCE < byHeight.size()) {
            const char* pahead = reinterpret_cast<const char*>(byHeight[i + PREFETCH_DISTANCE].second);
            for (size_t nLine = 0; nLine < sizeof(CBlockIndex); nLine += 64)
                __builtin_prefetch(pahead + nLine);
        }
        CBlockIndex* pindex = byHeight[i].second;
        // Computes the work again only when the bits differ from the previous entry's: bits a, a,
        // b need two computations, while a, b, a need three.
        if (pindex->nBits != nLastBits) {
            nLastBits = pindex->nBits;
            nLastWork = pindex->GetProofWork().ToUint256();
        }
        // An entry without a parent starts from zero. A parent total of 100 and an own work of 5
        // give 105.
        const uint256 nParentWork = pindex->pprev ? pindex->pprev->nCumulativeWork : uint256();
        pindex->nCumulativeWork = nParentWork + nLastWork;
        pindex->nChainTxCount = (pindex->pprev ? pindex->pprev->nChainTxCount : 0) + pindex->nTxCount;
        // The masked bits form a level, so >= also admits blocks validated further, while the
        // failure bits are tested apart from it. The end position given to insert is a hint for
        // speed; the set's own ordering still decides the place.
        if ((pindex->nStatusFlags & STATUS_VALID_MASK) >= STATUS_VALID_TRANSACTIONS &&
            !(pindex->nStatusFlags & (STATUS_FAILED | STATUS_FAILED_PARENT)))
            setTipCandidates.insert(setTipCandidates.end(), pindex); // work grows with height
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
    // Breaks the time down as UTC into a local struct, so neither the machine's time zone nor
    // another thread's call affects the text.
    gmtime_r(&t, &utc);
    // A date with a four-digit year takes 19 characters and the terminator.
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
    // Copies the total that ComputeChainTotals worked out, so that must have run first.
    nTipChainWork = pindex->nCumulativeWork;
    // Only parent links exist after loading, so the forward links are set by walking back from the
    // tip. For A, B and tip C it sets B's next to C, then A's next to B; blocks on side branches
    // are not touched.
    for (CBlockIndex* pchild = pindex; pchild->pprev; pchild = pchild->pprev)
        pchild->pprev->pNextOnMain = pchild;
}

bool LoadBlockIndexDB()
{
    AssertLockHeld(cs_main);
    CBlock genesis;
    CreateGenesisBlock(genesis);
    // Set before the load because EnterLoadedEntries recognises the genesis entry by this hash,
    // and before the early return so that a reindex has it as well.
    hashGenesisBlock = genesis.GetHash();
    if (fReindexing)
        return true;

    if (!pBlockTreeDb->LoadBlockIndexGuts())
        return false;
    boost::this_thread::interruption_point();
    ComputeChainTotals();

    {
        // Guards nCurrentBlockFile and infoCurrentBlockFile, which are filled as a pair: the
        // number read first selects which file's information is fetched.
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
    // Can only switch fReindexing on: it was false when tested above, and a missing record leaves
    // it so.
    if (fReindexFlag)
        fReindexing = true;

    (void)pBlockTreeDb->GetNamedFlag("txindex", fKeepTxIndex);
    WriteLog("LoadBlockIndexDB(): transaction index %s\n", EnabledText(fKeepTxIndex));
    (void)pAddressIndexDb->GetAddrIndexFlag(fKeepAddrIndex);
    WriteLog("LoadBlockIndexDB(): address index %s\n", EnabledText(fKeepAddrIndex));

    // The tip is the block the stored coins belong to, not the one with the most work. A heavier
    // chain found in the index is left in setTipCandidates, since the coins do not reflect it yet.
    CBlockIndex* pindexBest = pCoinsCache->GetBestBlock();
    // No best block is not an error: the load succeeds and the tip globals stay as they were.
    if (!pindexBest)
        return true;
    SetLoadedTip(pindexBest);
    WriteLog("LoadBlockIndexDB(): hashBestChain=%s  height=%d date=%s\n", hashBestChain.ToHex().c_str(), nBestHeight,
             FormatDateTime(pindexTip->nTime).c_str());
    return true;
}
