/*
 * Keeps two kinds of list in one database: transaction positions under a script hash, and spending
 * inputs under a transaction id. An update reads the whole list, changes it in memory and stores
 * it again, so it relies on the caller to keep updates from overlapping. A connected block is
 * walked transaction by transaction, inputs before outputs, and the first failed store ends the
 * walk with the earlier records left in place.
 */
#include "addrindex.h"

#include "hash.h"
#include "util.h"

#include <set>
#include <string>

namespace {

const std::string ADDRINDEX_FLAG = "Faddrindex";

// A stored list read entry by entry: a damaged record keeps the entries
// before the damage (and nothing else), and a false count allocates nothing
// beyond the entries actually there.
template <typename T>
struct CEntriesReadSoFar {
    // Refers to the caller's vector, so entries appended before a read error outlive it.
    std::vector<T>& entries;

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const uint64_t nCount = ReadCompactSize(s);
        for (uint64_t i = 0; i < nCount; ++i) {
            T entry;
            s >> entry;
            entries.push_back(entry);
        }
    }
};

template <typename K, typename T>
std::vector<T> FetchEntries(const CLevelDB& db, const K& key)
{
    std::vector<T> entries;
    // The result is dropped because the vector already tells what was read: a missing key leaves
    // it empty, and callers cannot tell that from an empty list.
    CEntriesReadSoFar<T> reader{entries};
    (void)db.Fetch(key, reader);
    return entries;
}

} // namespace

CAddressIndexDB::CAddressIndexDB(size_t nCacheSize, bool fMemory, bool fWipe)
    : db(GetDataDirectory(true) / "blocks" / "addresses", nCacheSize, fMemory, fWipe)
{
}

bool CAddressIndexDB::SetReindexFlag(bool fReindex)
{
    return SetReindexRecord(db, fReindex);
}

bool CAddressIndexDB::PutAddrIndexFlag(bool fValue)
{
    return StoreFlagRecord(db, ADDRINDEX_FLAG, fValue);
}

bool CAddressIndexDB::GetAddrIndexFlag(bool& fValue) const
{
    return FetchFlagRecord(db, ADDRINDEX_FLAG, fValue);
}

std::vector<CDiskTxPos> CAddressIndexDB::GetAddressPositions(const uint160& scriptHash) const
{
    return FetchEntries<uint160, CDiskTxPos>(db, scriptHash);
}

std::vector<CSpendingInput> CAddressIndexDB::GetSpendingInputs(const uint256& txid) const
{
    return FetchEntries<uint256, CSpendingInput>(db, txid);
}

bool CAddressIndexDB::AppendAddressPosition(const uint160& scriptHash, const CDiskTxPos& pos)
{
    // The cost grows with the list: adding one position to a script that has 1000 reads and
    // rewrites them all.
    std::vector<CDiskTxPos> positions = GetAddressPositions(scriptHash);
    positions.push_back(pos);
    return db.Store(scriptHash, positions);
}

bool CAddressIndexDB::RecordSpendingInput(const COutPoint& prevout, const CSpendingInput& spender)
{
    std::vector<CSpendingInput> spenders = GetSpendingInputs(prevout.hash);
    // Output n is kept at index n. Recording output 3 when the list holds just entry 0 grows it to
    // four, with 1 and 2 left as zero entries; recording an output again overwrites its entry.
    if (spenders.size() <= prevout.n)
        spenders.resize(size_t{prevout.n} + 1);
    spenders[prevout.n] = spender;
    return db.Store(prevout.hash, spenders);
}

uint160 ScriptIndexHash(const CScript& script)
{
    return Ripemd160Sha256(script.begin(), script.end());
}

// Records the inputs of transaction tx (not a coinbase) at pos; spent[j] is
// the output its input j spent.
static bool IndexInputs(CAddressIndexDB& db, const CTransaction& tx, const uint256& txid, const CDiskTxPos& pos,
                        const CTxUndo& spent)
{
    std::set<uint160> setSeen;
    for (uint32_t j = 0; j < tx.vin.size() && j < spent.vprevout.size(); ++j) {
        // An input names just the transaction and output it spends, so the script has to come from
        // the undo data.
        const CScript& script = spent.vprevout[j].txout.scriptPubKey;
        if (script.empty())
            continue;
        const uint160 key = ScriptIndexHash(script);
        // A transaction is listed once under each script hash it spends from.
        if (setSeen.insert(key).second && !db.AppendAddressPosition(key, pos))
            return false;
        // Runs for repeated scripts too: the set limits the position list, while each spent output
        // needs its own spender.
        if (!db.RecordSpendingInput(tx.vin[j].prevout, CSpendingInput(txid, j)))
            return false;
    }
    return true;
}

bool WriteAddressIndex(CAddressIndexDB& db, const std::vector<CTransaction>& vtx,
                       const std::vector<std::pair<uint256, CDiskTxPos>>& vPos, const CBlockUndo& undo)
{
    for (size_t i = 0; i < vtx.size() && i < vPos.size(); ++i) {
        const CTransaction& tx = vtx[i];
        const auto& [txid, pos] = vPos[i];
        // The coinbase at index 0 has no undo entry, so transaction i uses entry i - 1: i = 2
        // reads vtxundo[1].
        if (i > 0 && i - 1 < undo.vtxundo.size() && !IndexInputs(db, tx, txid, pos, undo.vtxundo[i - 1]))
            return false;
        for (const CTxOut& out : tx.vout)
            if (!db.AppendAddressPosition(ScriptIndexHash(out.scriptPubKey), pos))
                return false;
    }
    return true;
}
