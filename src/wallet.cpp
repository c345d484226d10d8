/*
 * Converts a transaction record's account, spent flags, history position and smart time to text
 * notes and back, and keeps keys, scripts, format version and order counter in step between memory
 * and the wallet file. Reading a record runs ResetStoredFields, then TakePackedNote for each note,
 * then UnpackNotes; writing goes through PackedNotes. Keys enter the in-memory store first and
 * then reach the file through WriteRecord, which joins the batch in pdbBatch when one is in force.
 * A wallet without a file returns before the writes.
 */
#include "wallet.h"

#include "chain.h"
#include "hash.h"
#include "random.h"
#include "strencodings.h"
#include "util.h"

#include <cstdlib>
#include <stdexcept>

// ---------------------------------------------------------------------------
// CWalletTx

namespace {

// Keys that the stored form packs into the notes; never kept in memory.
const char* const PACKED_NOTE_KEYS[] = {"fromaccount", "version", "spent", "n", "timesmart"};
// Positions in PACKED_NOTE_KEYS, and so in PackedNoteValues: the order must match that list, as
// TakePackedNote stores by position and UnpackNotes reads by these names. NOTE_VERSION is taken
// out of the notes but its value is not used.
enum PackedNoteIndex { NOTE_FROMACCOUNT, NOTE_VERSION, NOTE_SPENT, NOTE_ORDERPOS, NOTE_SMARTTIME };

} // namespace

void CWalletTx::ForgetAmounts()
{
    fHasDebit = false;
    fHasCredit = false;
    fHasAvailableCredit = false;
    fHasChange = false;
}

void CWalletTx::AttachToWallet(const CWallet* pwalletIn)
{
    pwallet = pwalletIn;
    ForgetAmounts();
}

// Supplies the trailing any-spent byte of the stored form, which UnpackNotes falls back on when a
// record has no "spent" note.
bool CWalletTx::AnyOutputSpent() const
{
    for (char fSpent : vfOutputSpent) {
        if (fSpent)
            return true;
    }
    return false;
}

// Works on a copy, so the packed keys do not enter mapNotes. A zero smart time is left out, which
// UnpackNotes reads back as 0.
std::map<std::string, std::string> CWalletTx::PackedNotes() const
{
    std::map<std::string, std::string> mapPacked = mapNotes;
    mapPacked["fromaccount"] = strSendingAccount;
    std::string strSpent;
    // One digit per flag, in output order: flags {1, 0, 1} give "101".
    for (char fSpent : vfOutputSpent)
        strSpent += fSpent ? '1' : '0';
    mapPacked["spent"] = strSpent;
    WriteOrderPosNote(nHistoryPos, mapPacked);
    if (nSmartTime != 0)
        mapPacked["timesmart"] = FormatString("%lld", static_cast<long long>(nSmartTime));
    return mapPacked;
}

bool CWalletTx::TakePackedNote(std::pair<std::string, std::string>& note, PackedNoteValues& packed)
{
    static_assert(std::size(PACKED_NOTE_KEYS) == std::tuple_size_v<PackedNoteValues>);
    for (size_t i = 0; i < std::size(PACKED_NOTE_KEYS); ++i) {
        if (note.first != PACKED_NOTE_KEYS[i])
            continue;
        // A repeated packed key is still reported as taken, so its later value is dropped instead
        // of landing in mapNotes.
        if (!packed[i])
            packed[i] = std::move(note.second);
        return true;
    }
    return false;
}

// Needs ResetStoredFields to have run, because the flags are appended to vfOutputSpent, and vout
// to be read already, because the fallback takes its size from it.
void CWalletTx::UnpackNotes(const PackedNoteValues& packed, bool fAnySpent)
{
    strSendingAccount = packed[NOTE_FROMACCOUNT].value_or(std::string());
    if (packed[NOTE_SPENT]) {
        vfOutputSpent.reserve(packed[NOTE_SPENT]->size());
        for (char c : *packed[NOTE_SPENT])
            vfOutputSpent.push_back(c != '0');
    } else {
        // Without per-output flags the single byte stands for all outputs: with three outputs and
        // fAnySpent true, all three become spent.
        vfOutputSpent.assign(vout.size(), fAnySpent);
    }
    // A missing note gives -1, the value of a record without a position; text that is not a number
    // gives 0.
    nHistoryPos = packed[NOTE_ORDERPOS] ? strtoll(packed[NOTE_ORDERPOS]->c_str(), nullptr, 10) : -1;
    nSmartTime = packed[NOTE_SMARTTIME] ? strtoll(packed[NOTE_SMARTTIME]->c_str(), nullptr, 10) : 0;
}

void CWalletTx::ResetStoredFields()
{
    pwallet = nullptr;
    vSupportTxs.clear();
    mapNotes.clear();
    vFormFields.clear();
    fReceivedTimeFromTx = 0;
    nReceivedTime = 0;
    nSmartTime = 0;
    fSentByUs = 0;
    strSendingAccount.clear();
    vfOutputSpent.clear();
    nHistoryPos = -1;
    ForgetAmounts();
    // Cleared here because ForgetAmounts leaves it, and the object is about to hold another
    // transaction.
    fHasImmatureCredit = false;
}

// ---------------------------------------------------------------------------
// CWallet

CWallet::CWallet(const std::string& strDbFileIn) : fHasDbFile(true), strDbFile(strDbFileIn) {}

CWallet::CWallet() : fHasDbFile(false) {}

bool CWallet::AddKeyPair(const CKey& key, const CPubKey& pubkey)
{
    return IsMatchingPair(key, pubkey) && StoreMatchedKeyPair(key, pubkey);
}

bool CWallet::StoreMatchedKeyPair(const CKey& key, const CPubKey& pubkey)
{
    if (!CCryptoKeyStore::AddMatchedKeyPair(key, pubkey))
        return false;
    // An encrypted wallet stops here, so the plain private key is not written to the file.
    if (!fHasDbFile || IsEncrypted())
        return true;
    const CPrivKey privkey = key.GetPrivKey(pubkey);
    return WriteRecord([&](CWalletDB& walletdb) { return walletdb.PutKey(pubkey, privkey); });
}

bool CWallet::AddRedeemScript(const CScript& redeemScript)
{
    if (!CCryptoKeyStore::AddRedeemScript(redeemScript))
        return false;
    if (!fHasDbFile)
        return true;
    return CWalletDB(strDbFile).PutScript(Ripemd160Sha256(redeemScript.begin(), redeemScript.end()), redeemScript);
}

bool CWallet::AddEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& vchCiphertext)
{
    if (!CCryptoKeyStore::AddEncryptedKey(pubkey, vchCiphertext))
        return false;
    if (!fHasDbFile)
        return true;
    return WriteRecord([&](CWalletDB& walletdb) { return walletdb.PutCryptedKey(pubkey, vchCiphertext); });
}

// Holds cs_wallet across the write, since that lock guards pdbBatch. The fallback handle lives
// only for this one call.
bool CWallet::WriteRecord(const std::function<bool(CWalletDB&)>& write)
{
    SCOPED_LOCK(cs_wallet);
    if (pdbBatch != nullptr)
        return write(*pdbBatch);
    CWalletDB walletdb(strDbFile);
    return write(walletdb);
}

CPubKey CWallet::GenerateNewKey()
{
    const int nCap = nWalletFormatCap;
    AddPeriodicEntropy();
    CKey key;
    key.GenerateNew();
    // The cap decides whether the format moves: with a cap of 10500 it stays, with 60000 it is
    // raised, and the version records are written before the key that needs them.
    if (nCap >= FORMAT_COMPRESSED_KEYS)
        RequireMinVersion(FORMAT_COMPRESSED_KEYS, nullptr, false);
    // The pair matches by construction; AddKeyPair's check would derive the
    // public key a second time.
    const CPubKey pubkey = key.GetPubKey();
    if (!StoreMatchedKeyPair(key, pubkey))
        throw std::runtime_error("CWallet::GenerateNewKey() : AddKey failed");
    return pubkey;
}

bool CWallet::RequireMinVersion(int nVersion, CWalletDB* pwalletdb, bool fExplicit)
{
    if (nWalletFormat >= nVersion)
        return true;
    // An implicit request ignores the cap and raises it if needed. An explicit one above the cap
    // jumps to the newest format: asking for 40000 with a cap of 10500 sets both format and cap to
    // 60000.
    if (!fExplicit || nWalletFormatCap >= nVersion) {
        nWalletFormat = nVersion;
        nWalletFormatCap = std::max(nWalletFormatCap, nVersion);
    } else {
        nWalletFormat = FORMAT_NEWEST;
        nWalletFormatCap = std::max<int>(nWalletFormatCap, FORMAT_NEWEST);
    }
    if (!fHasDbFile || nWalletFormat < FORMAT_ENCRYPTION)
        return true;
    auto writeVersion = [this](CWalletDB& walletdb) {
        // At exactly 40000 only the setting is written; above it the minimum version follows. A
        // failed write is logged and the raised format stays in memory.
        if (!walletdb.PutSetting("addrIncoming", CCorruptAddress()) ||
            (nWalletFormat > FORMAT_ENCRYPTION && !walletdb.PutMinVersion(nWalletFormat)))
            LogFailure("CWallet::RequireMinVersion() : writing the format markers failed");
        return true;
    };
    if (pwalletdb != nullptr)
        return writeVersion(*pwalletdb);
    return WriteRecord(writeVersion);
}

// Keeps the cap from falling below the current format. The cap lives in memory only; nothing is
// written here.
bool CWallet::AllowVersionUpTo(int nVersion)
{
    if (nVersion < nWalletFormat)
        return false;
    nWalletFormatCap = nVersion;
    return true;
}

bool CWallet::ChangeDefaultKey(const CPubKey& pubkey)
{
    // The file comes first, so a failed write leaves memory and file on the old key.
    if (fHasDbFile && !CWalletDB(strDbFile).PutDefaultKey(pubkey))
        return false;
    pubkeyDefault = pubkey;
    return true;
}

WalletLoadResult CWallet::LoadWalletFile(bool& fFirstRun)
{
    // fFirstRun is not assigned on this path; the caller's value stands.
    if (!fHasDbFile)
        return LOAD_OK;
    fFirstRun = false;
    WalletLoadResult result;
    {
        // The handle must be closed before a rewrite, which waits for it.
        CWalletDB walletdb(strDbFile, "cr+");
        result = walletdb.LoadWallet(this);
    }
    if (result == LOAD_NEEDS_REWRITE) {
        // A record key starts with its type as a length byte and text, so this prefix selects the
        // "pool" records to leave out of the rewritten file.
        static const char POOL_PREFIX[] = "\x04pool";
        if (CDB::RewriteFile(strDbFile, POOL_PREFIX)) {
            SCOPED_LOCK(cs_wallet);
            // The indices would otherwise point at records the rewrite has dropped. The caller
            // still gets LOAD_NEEDS_REWRITE, whether or not the rewrite worked.
            setKeyPool.clear();
        }
        return result;
    }
    if (result != LOAD_OK)
        return result;
    fFirstRun = !pubkeyDefault.IsValid();
    return LOAD_OK;
}

int64_t CWallet::TakeNextOrderPos(CWalletDB* pwalletdb)
{
    // Returns the old value and stores the new one: a counter at 7 hands out 7 and writes 8. If
    // the write fails, the position is still used.
    const int64_t nPos = nNextOrderPos++;
    bool fWritten = true;
    if (pwalletdb != nullptr)
        fWritten = pwalletdb->PutOrderPosNext(nNextOrderPos);
    else if (fHasDbFile)
        fWritten = CWalletDB(strDbFile).PutOrderPosNext(nNextOrderPos);
    if (!fWritten)
        LogFailure("CWallet::TakeNextOrderPos() : writing the next order position failed");
    return nPos;
}

void CWallet::StoreBestBlockLocator(const CBlockLocator& locator)
{
    if (!fHasDbFile)
        return;
    if (!CWalletDB(strDbFile).PutBestBlock(locator))
        LogFailure("CWallet::StoreBestBlockLocator() : write failed; the next start rescans from the older locator");
}

// Equal positions are kept, in insertion order, so a transaction precedes an accounting entry at
// the same position. The result points into mapWallet and entries, and is valid only while those
// elements exist.
HistoryItems CWallet::BuildOrderedHistory(std::list<CAccountingEntry>& entries, const std::string& strAccount)
{
    AssertLockHeld(cs_wallet);
    HistoryItems items;
    for (auto& [txid, wtx] : mapWallet)
        items.insert({wtx.nHistoryPos, HistoryPair(&wtx, nullptr)});
    entries.clear();
    if (fHasDbFile)
        CWalletDB(strDbFile).ListAccountCreditDebit(strAccount, entries);
    // Addresses are taken only after the list is completely filled; clearing or refilling it later
    // would leave them dangling.
    for (CAccountingEntry& entry : entries)
        items.insert({entry.nHistoryPos, HistoryPair(nullptr, &entry)});
    return items;
}
