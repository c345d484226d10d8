/*
 * Stores the wallet as typed key-value records and turns them back into a CWallet at start. A key
 * begins with a type string such as "tx" or "ckey"; LoadWallet walks the file through
 * ReadAllRecords and ReadWalletRecord and collects in a WalletLoadState what must be fixed up
 * after the scan. Recovery uses the same record reader to judge salvaged keys. Many writers raise
 * nWalletDbWrites, which the flush thread polls to decide when to checkpoint the file. Flushing
 * and backup both work through the shared environment dbEnvMain and wait until the file is out of
 * use.
 */
#include "walletdb.h"

#include "base58.h"
#include "chain.h"
#include "strencodings.h"
#include "timedata.h"
#include "util.h"
#include "validationstate.h"
#include "wallet.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

namespace fs = boost::filesystem;

// The flush thread compares this for equality only, so its size has no meaning and a wrap-around
// does not matter.
std::atomic<unsigned int> nWalletDbWrites{0};
// The highest entry serial seen or given out. Loading raises it to the largest number on file and
// PutAccountingEntry increments before use, so a new entry does not land on a stored one.
std::atomic<uint64_t> nLastAccountingEntryNo{0};

namespace {

// Closes a cursor when it goes out of scope.
class CCursorCloser
{
public:
    explicit CCursorCloser(Dbc* pcursorIn) : pcursor(pcursorIn) {}
    ~CCursorCloser() { pcursor->close(); }
    // A copy would close the same cursor a second time.
    CCursorCloser(const CCursorCloser&) = delete;
    CCursorCloser& operator=(const CCursorCloser&) = delete;

private:
    Dbc* pcursor;
};

// The account stands before the serial, so the entries of one account lie together in the file.
// The scan in ListAccountCreditDebit depends on this order.
std::pair<std::string, std::pair<std::string, uint64_t>> AccountingKey(const std::string& strAccount, uint64_t nSerial)
{
    return {"acentry", {strAccount, nSerial}};
}

// Lets a script be written as a plain byte vector, the form in which "cscript" records are read
// back. The result refers to the script itself and must not outlive it.
const std::vector<unsigned char>& AsBytes(const CScript& script) { return script; }

} // namespace

// A record of these types that fails to load makes the whole load critical, and a keys-only
// recovery keeps just these. "defaultkey" and "pool" are not among them.
bool IsKeyRecordType(const std::string& strType)
{
    return strType == "key" || strType == "wkey" || strType == "mkey" || strType == "ckey";
}

// A position of -1 means none has been given. It is expressed by leaving "n" out, and
// ReadOrderPosNote turns a missing "n" back into -1.
void WriteOrderPosNote(int64_t nPos, std::map<std::string, std::string>& mapNotes)
{
    if (nPos == -1)
        return;
    mapNotes["n"] = FormatString("%lld", static_cast<long long>(nPos));
}

void ReadOrderPosNote(int64_t& nPos, std::map<std::string, std::string>& mapNotes)
{
    auto it = mapNotes.find("n");
    if (it == mapNotes.end()) {
        nPos = -1;
        return;
    }
    nPos = strtoll(it->second.c_str(), nullptr, 10);
    // Taken out so that the position lives in one place, the number; PackedComment puts it back
    // from there when the entry is stored.
    mapNotes.erase(it);
}

// ---------------------------------------------------------------------------
// CAccountingEntry comment packing

std::string CAccountingEntry::PackedComment(int nType, int nVersion) const
{
    // Packs into a copy, as the position belongs in the stored map but not in mapNoteExtra. The
    // note "rent" with position 7 becomes "rent", a zero byte, the serialized map {n: 7} and then
    // vNoteTail.
    std::map<std::string, std::string> mapExtra = mapNoteExtra;
    WriteOrderPosNote(nHistoryPos, mapExtra);
    // With nothing extra to store, the comment stays plain text without a zero byte, which
    // UnpackComment reads as a note alone.
    if (mapExtra.empty() && vNoteTail.empty())
        return strNote;
    CDataStream ss(nType, nVersion);
    ss << mapExtra;
    std::string strComment = strNote;
    strComment += '\0';
    strComment.append(ss.begin(), ss.end());
    strComment.append(vNoteTail.begin(), vNoteTail.end());
    return strComment;
}

void CAccountingEntry::UnpackComment(const std::string& strComment, int nType, int nVersion)
{
    mapNoteExtra.clear();
    vNoteTail.clear();
    // The first zero byte ends the note, so a note must not contain one itself. If there is none,
    // nNul is npos and substr takes the whole string.
    const size_t nNul = strComment.find('\0');
    strNote = strComment.substr(0, nNul);
    if (nNul != std::string::npos) {
        CDataStream ss(strComment.begin() + static_cast<std::ptrdiff_t>(nNul) + 1, strComment.end(), nType, nVersion);
        ss >> mapNoteExtra;
        // Bytes behind the map are kept unread, so that packing the entry again does not lose
        // them.
        vNoteTail.assign(ss.begin(), ss.end());
    }
    ReadOrderPosNote(nHistoryPos, mapNoteExtra);
}

// ---------------------------------------------------------------------------
// Record writers

bool CWalletDB::PutLabel(const std::string& strAddress, const std::string& strLabel)
{
    nWalletDbWrites++;
    return Write(std::make_pair(std::string("name"), strAddress), strLabel);
}

bool CWalletDB::DropLabel(const std::string& strAddress)
{
    nWalletDbWrites++;
    return Erase(std::make_pair(std::string("name"), strAddress));
}

bool CWalletDB::PutWalletTx(const uint256& hash, const CWalletTx& wtx)
{
    nWalletDbWrites++;
    return Write(std::make_pair(std::string("tx"), hash), wtx);
}

bool CWalletDB::DropWalletTx(const uint256& hash)
{
    nWalletDbWrites++;
    return Erase(std::make_pair(std::string("tx"), hash));
}

bool CWalletDB::PutKey(const CPubKey& pubkey, const CPrivKey& privkey)
{
    nWalletDbWrites++;
    return Write(std::make_pair(std::string("key"), pubkey), privkey, false);
}

bool CWalletDB::PutCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& vchCrypted, bool fErasePlain)
{
    nWalletDbWrites++;
    // The encrypted form goes in before the plain one is erased. If this write fails, the method
    // returns with the plain key untouched, so the key is not lost.
    if (!Write(std::make_pair(std::string("ckey"), pubkey), vchCrypted, false))
        return false;
    if (fErasePlain) {
        // The encrypted key is stored; a plain copy left behind is logged.
        if (!Erase(std::make_pair(std::string("key"), pubkey)) || !Erase(std::make_pair(std::string("wkey"), pubkey)))
            LogFailure("CWalletDB::PutCryptedKey() : erasing the plain key failed");
    }
    return true;
}

bool CWalletDB::PutMasterKey(uint32_t nId, const CMasterKey& masterKey)
{
    nWalletDbWrites++;
    return Write(std::make_pair(std::string("mkey"), nId), masterKey);
}

bool CWalletDB::PutScript(const uint160& hash, const CScript& redeemScript)
{
    nWalletDbWrites++;
    return Write(std::make_pair(std::string("cscript"), hash), AsBytes(redeemScript), false);
}

bool CWalletDB::PutDefaultKey(const CPubKey& pubkey)
{
    nWalletDbWrites++;
    return Write(std::string("defaultkey"), pubkey);
}

bool CWalletDB::PutBestBlock(const CBlockLocator& locator)
{
    nWalletDbWrites++;
    return Write(std::string("bestblock"), locator);
}

bool CWalletDB::GetBestBlock(CBlockLocator& locator) { return Fetch(std::string("bestblock"), locator); }

bool CWalletDB::PutOrderPosNext(int64_t nOrderPosNext)
{
    nWalletDbWrites++;
    return Write(std::string("orderposnext"), nOrderPosNext);
}

bool CWalletDB::PutMinVersion(int nVersion) { return Write(std::string("minversion"), nVersion); }

bool CWalletDB::FetchSetting(const std::string& strName, CDataStream& ssValue)
{
    CDataStream ssKey = MakeStream(std::make_pair(std::string("setting"), strName), 1000);
    return FetchRaw(ssKey, ssValue);
}

bool CWalletDB::FetchSetting(const std::string& strName, CService& service)
{
    CDataStream ssValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    if (!FetchSetting(strName, ssValue))
        return false;
    // A stored value that cannot be read as a CService is reported like a missing one. The caller
    // must not use service after false, as reading may have stopped partway.
    try {
        ssValue >> service;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CWalletDB::DropSetting(const std::string& strName)
{
    nWalletDbWrites++;
    return Erase(std::make_pair(std::string("setting"), strName));
}

bool CWalletDB::PutPoolEntry(int64_t nIndex, const CKeyPool& keypool)
{
    nWalletDbWrites++;
    return Write(std::make_pair(std::string("pool"), nIndex), keypool);
}

bool CWalletDB::GetPoolEntry(int64_t nIndex, CKeyPool& keypool)
{
    return Fetch(std::make_pair(std::string("pool"), nIndex), keypool);
}

bool CWalletDB::DropPoolEntry(int64_t nIndex)
{
    nWalletDbWrites++;
    return Erase(std::make_pair(std::string("pool"), nIndex));
}

bool CWalletDB::PutAccount(const std::string& strAccount, const CAccount& account)
{
    return Write(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::GetAccount(const std::string& strAccount, CAccount& account)
{
    // Cleared first, so that an account without a record leaves an empty key and not whatever the
    // caller had in it.
    account.vchPubKey = CPubKey();
    return Fetch(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::PutAccountingEntry(const CAccountingEntry& entry)
{
    return Write(AccountingKey(entry.strAccountName, ++nLastAccountingEntryNo), entry);
}

bool CWalletDB::RewriteAccountingEntry(const CAccountingEntry& entry)
{
    // Uses the serial the entry was read with, so it replaces that record. PutAccountingEntry
    // would take a new serial and leave the old record beside it.
    return Write(AccountingKey(entry.strAccountName, entry.nEntrySerial), entry);
}

// ---------------------------------------------------------------------------
// Accounting entries and the ordered history

void CWalletDB::ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& entries)
{
    const bool fAllAccounts = strAccount == "*";
    Dbc* pcursor = OpenCursor();
    if (pcursor == nullptr)
        throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : cannot create DB cursor");
    CCursorCloser closer(pcursor);
    // Only the first read positions the cursor, at the first key not below serial 0 of the
    // account, or of the empty name when all accounts are wanted. Later reads just step on.
    unsigned int fFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        if (fFlags == DB_SET_RANGE)
            ssKey << AccountingKey(fAllAccounts ? std::string() : strAccount, 0);
        CDataStream ssValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        int ret = ReadNext(pcursor, ssKey, ssValue, fFlags);
        fFlags = DB_NEXT;
        if (ret == DB_NOTFOUND)
            break;
        if (ret != 0)
            throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : error scanning DB");
        std::string strType;
        ssKey >> strType;
        // Keys are sorted, so the first one of another type ends the scan instead of being
        // skipped. The same holds below for the first key of another account.
        if (strType != "acentry")
            break;
        CAccountingEntry entry;
        ssKey >> entry.strAccountName;
        if (!fAllAccounts && entry.strAccountName != strAccount)
            break;
        ssValue >> entry;
        // The serial comes out of the key, not the value, and must be read after the account name
        // because AccountingKey stores them in that order.
        ssKey >> entry.nEntrySerial;
        entries.push_back(std::move(entry));
    }
}

int64_t CWalletDB::AccountCreditDebitTotal(const std::string& strAccount)
{
    std::list<CAccountingEntry> entries;
    ListAccountCreditDebit(strAccount, entries);
    int64_t nTotal = 0;
    for (const CAccountingEntry& entry : entries)
        nTotal += entry.nAmount;
    return nTotal;
}

WalletLoadResult CWalletDB::RenumberHistory(CWallet* pwallet)
{
    // Walks transactions and entries in time order. One without a position takes the next free
    // one; one that has a position moves up by the count of new positions at or below it. Example:
    // X without a position, then Y at 0 and Z at 1. X gets 0, Y moves to 1, Z to 2, and
    // nNextOrderPos ends at 3.
    SCOPED_LOCK(pwallet->cs_wallet);
    std::list<CAccountingEntry> entries;
    ListAccountCreditDebit("", entries);

    // A multimap, since several items can share a second. In each pair one pointer is null, which
    // later tells transactions from entries. The pointers stay valid because neither mapWallet nor
    // entries changes during the walk.
    std::multimap<int64_t, HistoryPair> byTime;
    for (auto& [txid, wtx] : pwallet->mapWallet)
        byTime.insert({wtx.nReceivedTime, HistoryPair(&wtx, nullptr)});
    for (CAccountingEntry& entry : entries)
        byTime.insert({entry.nEntryTime, HistoryPair(nullptr, &entry)});

    pwallet->nNextOrderPos = 0;
    std::vector<int64_t> vNewPositions;
    for (auto& [nTime, item] : byTime) {
        CWalletTx* pwtx = item.first;
        CAccountingEntry* pentry = item.second;
        // A reference into the item itself, so the assignments below change the transaction or
        // entry directly, before it is written.
        int64_t& nPos = pwtx != nullptr ? pwtx->nHistoryPos : pentry->nHistoryPos;
        bool fWrite;
        if (nPos == -1) {
            nPos = pwallet->nNextOrderPos++;
            vNewPositions.push_back(nPos);
            // An entry exists only in the local list here, so its new position would be lost
            // unless written at once.
            fWrite = pentry != nullptr;
        } else {
            const int64_t nShift = std::count_if(vNewPositions.begin(), vNewPositions.end(),
                                                 [&](int64_t nNew) { return nNew <= nPos; });
            nPos += nShift;
            // Keeps the next free position above those in use, so an item numbered later in the
            // walk cannot collide with one already passed.
            pwallet->nNextOrderPos = std::max(pwallet->nNextOrderPos, nPos + 1);
            fWrite = nShift > 0;
        }
        if (!fWrite)
            continue;
        const bool fWritten = pwtx != nullptr ? PutWalletTx(pwtx->GetHash(), *pwtx) : RewriteAccountingEntry(*pentry);
        if (!fWritten)
            return LOAD_WRITE_FAILED;
    }
    return LOAD_OK;
}

// ---------------------------------------------------------------------------
// Loading

namespace {

const char* const ERROR_PREFIX = "Error reading wallet database: ";

bool Fail(std::string& strError, const std::string& strText)
{
    strError = ERROR_PREFIX + strText;
    return false;
}

bool ReadTxRecord(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, WalletLoadState& state,
                  std::string& strError)
{
    uint256 hash;
    ssKey >> hash;
    // A map of one element, built so that its node can be extracted below and later linked into
    // mapWallet without copying the transaction.
    std::map<uint256, CWalletTx> single;
    CWalletTx& wtx = single[hash];
    ssValue >> wtx;
    CValidationState stateTx;
    // The id in the key must match the hash of what was read. A failure here sets no text, but
    // ReadAllRecords still notes it and asks for a rescan.
    if (!wtx.CheckTransaction(stateTx) || !stateTx.IsValid() || wtx.GetHash() != hash)
        return false;
    wtx.AttachToWallet(pwallet);

    // Records of an old layout kept other fields where the flag now lies.
    const uint32_t nOldFlag = wtx.fReceivedTimeFromTx;
    // The upgrade succeeds although strError is filled: ReadAllRecords logs any text it gets,
    // while the return value alone decides about failure.
    if (nOldFlag >= 31404 && nOldFlag <= 31703) {
        if (!ssValue.empty()) {
            char fTmp;
            char fUnused;
            ssValue >> fTmp >> fUnused >> wtx.strSendingAccount;
            strError = FormatString("LoadWallet() upgrading tx ver=%d %d '%s' %s", nOldFlag, fTmp,
                                    wtx.strSendingAccount.c_str(), hash.ToHex().c_str());
            wtx.fReceivedTimeFromTx = static_cast<unsigned char>(fTmp);
        } else {
            strError = FormatString("LoadWallet() repairing tx ver=%d %s", nOldFlag, hash.ToHex().c_str());
            wtx.fReceivedTimeFromTx = 0;
        }
        // Only noted here and written by LoadWallet after the scan, when the cursor is closed and
        // no record has failed.
        state.vTxToRewrite.push_back(hash);
    }
    if (wtx.nHistoryPos == -1)
        state.fNeedsReorder = true;
    state.vReadTxs.emplace_back(hash, single.extract(single.begin()));
    return true;
}

bool ReadPlainKeyRecord(CWallet* pwallet, const std::string& strType, CDataStream& ssKey, CDataStream& ssValue,
                        std::string& strError)
{
    CPubKey pubkey;
    ssKey >> pubkey;
    if (!pubkey.IsValid())
        return Fail(strError, "CPubKey corrupt");
    CPrivKey privkey;
    // The two record types differ only in how the private key is wrapped; both then pass the same
    // checks.
    if (strType == "key") {
        ssValue >> privkey;
    } else {
        LegacyWalletKey wkey;
        ssValue >> wkey;
        privkey = wkey.vchPrivKey;
    }
    CKey key;
    CPubKey pubkeyOfSecret;
    if (!key.SetFromPrivKey(privkey, pubkeyOfSecret))
        return Fail(strError, "CPrivKey corrupt");
    // The public key derived from the secret must equal the one in the record's key. Otherwise the
    // wallet would list an address whose coins this secret cannot spend.
    if (pubkeyOfSecret != pubkey)
        return Fail(strError, "CPrivKey pubkey inconsistency");
    if (!pwallet->LoadKey(key, pubkey))
        return Fail(strError, "LoadKey failed");
    return true;
}

bool ReadMasterKeyRecord(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, std::string& strError)
{
    uint32_t nId;
    ssKey >> nId;
    CMasterKey masterKey;
    ssValue >> masterKey;
    // An id already in memory is refused, not overwritten, since replacing a master key would make
    // the keys encrypted under it unreadable.
    if (pwallet->mapEncryptionKeys.count(nId) != 0)
        return Fail(strError, FormatString("duplicate CMasterKey id %u", nId));
    pwallet->mapEncryptionKeys[nId] = masterKey;
    // EncryptWithPassphrase takes this number plus one for a new master key, so it has to stay at
    // the highest id on file.
    pwallet->nLastEncryptionKeyId = std::max(pwallet->nLastEncryptionKeyId, nId);
    return true;
}

bool ReadCryptedKeyRecord(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, WalletLoadState& state,
                          std::string& strError)
{
    std::vector<unsigned char> vchPubKey;
    ssKey >> vchPubKey;
    std::vector<unsigned char> vchCrypted;
    ssValue >> vchCrypted;
    if (!pwallet->LoadCryptedKey(CPubKey(vchPubKey), vchCrypted))
        return Fail(strError, "LoadCryptedKey failed");
    // LoadWallet combines this with the file version to decide whether the file needs a rewrite.
    state.fSawCryptedKey = true;
    return true;
}

bool ReadRecordOfType(CWallet* pwallet, const std::string& strType, CDataStream& ssKey, CDataStream& ssValue,
                      WalletLoadState& state, std::string& strError)
{
    if (strType == "name") {
        std::string strAddress;
        ssKey >> strAddress;
        ssValue >> pwallet->mapAddressBook[CSarvexAddress(strAddress).GetDestination()];
        return true;
    }
    if (strType == "tx")
        return ReadTxRecord(pwallet, ssKey, ssValue, state, strError);
    if (strType == "acentry") {
        std::string strAccount;
        uint64_t nNumber;
        ssKey >> strAccount >> nNumber;
        uint64_t nLast = nLastAccountingEntryNo;
        // Raises the counter without locking. A failed exchange reloads nLast, so the loop ends as
        // soon as the counter is at least nNumber. From 4, serial 9 raises it to 9 and a following
        // serial 3 leaves it there.
        while (nNumber > nLast && !nLastAccountingEntryNo.compare_exchange_weak(nLast, nNumber)) {
        }
        // One entry without a position is enough to ask for renumbering, so once the flag is set
        // further entries are not parsed.
        if (!state.fNeedsReorder) {
            CAccountingEntry entry;
            ssValue >> entry;
            state.fNeedsReorder = entry.nHistoryPos == -1;
        }
        return true;
    }
    if (strType == "key" || strType == "wkey")
        return ReadPlainKeyRecord(pwallet, strType, ssKey, ssValue, strError);
    if (strType == "mkey")
        return ReadMasterKeyRecord(pwallet, ssKey, ssValue, strError);
    if (strType == "ckey")
        return ReadCryptedKeyRecord(pwallet, ssKey, ssValue, state, strError);
    if (strType == "defaultkey") {
        ssValue >> pwallet->pubkeyDefault;
        return true;
    }
    if (strType == "pool") {
        int64_t nIndex;
        ssKey >> nIndex;
        // Only the index is kept in memory; the key itself stays on file, where GetPoolEntry can
        // fetch it.
        pwallet->setKeyPool.insert(nIndex);
        return true;
    }
    if (strType == "version") {
        ssValue >> state.nFileVersion;
        if (state.nFileVersion == 10300)
            state.nFileVersion = 300;
        return true;
    }
    if (strType == "cscript") {
        uint160 hash;
        ssKey >> hash;
        std::vector<unsigned char> vchScript;
        ssValue >> vchScript;
        if (!pwallet->LoadCScript(CScript(vchScript.data(), vchScript.data() + vchScript.size())))
            return Fail(strError, "LoadCScript failed");
        return true;
    }
    if (strType == "orderposnext") {
        ssValue >> pwallet->nNextOrderPos;
        return true;
    }
    // Returning true means a record type this code does not know is passed over and not counted as
    // damage.
    return true; // "acc", "bestblock", "minversion", "setting" and unknown types
}

} // namespace

bool ReadWalletRecord(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, WalletLoadState& state,
                      std::string& strType, std::string& strError)
{
    // strType is filled before anything else can fail, so after false the caller can still tell a
    // key record from a lesser one. An interruption of the thread is no std::exception and passes
    // through to ReadAllRecords.
    try {
        ssKey >> strType;
        return ReadRecordOfType(pwallet, strType, ssKey, ssValue, state, strError);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// Moves state.vReadTxs into pwallet->mapWallet; one already there takes the
// value read. REQUIRES: cs_wallet.
void AddReadTransactions(CWallet* pwallet, WalletLoadState& state)
{
    AssertLockHeld(pwallet->cs_wallet);
    // The file gives the records in the byte order of their keys, the map
    // orders the ids as numbers: sorted first, each goes in at the end
    // instead of walking the tree through nodes long out of the cache.
    std::sort(state.vReadTxs.begin(), state.vReadTxs.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [hash, node] : state.vReadTxs) {
        // If the id is already in the map, the insertion leaves node filled and returns the
        // existing element, whose value is then replaced. After a successful insertion node is
        // empty.
        auto it = pwallet->mapWallet.insert(pwallet->mapWallet.end(), std::move(node));
        if (node)
            it->second = std::move(node.mapped());
    }
    state.vReadTxs.clear();
}

} // namespace

WalletLoadResult CWalletDB::ReadAllRecords(CWallet* pwallet, WalletLoadState& state, bool& fCritical,
                                           bool& fNonCritical)
{
    try {
        int nMinVersion = 0;
        // Read before the scan, so that a file needing a newer release is turned away before any
        // of its records has reached the wallet.
        if (Fetch(std::string("minversion"), nMinVersion)) {
            if (nMinVersion > CLIENT_RELEASE_VERSION)
                return LOAD_TOO_NEW;
            pwallet->nWalletFormat = nMinVersion;
            pwallet->nWalletFormatCap = std::max(pwallet->nWalletFormatCap, nMinVersion);
        }
        Dbc* pcursor = OpenCursor();
        if (pcursor == nullptr) {
            WriteLog("Error getting wallet database cursor\n");
            return LOAD_CORRUPT;
        }
        CCursorCloser closer(pcursor);
        BulkReader reader(pcursor);
        CDataStream ssKey(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CDataStream ssValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        while (true) {
            int ret = reader.ReadNext(ssKey, ssValue);
            if (ret == DB_NOTFOUND)
                break;
            if (ret != 0) {
                WriteLog("Error reading next record from wallet database\n");
                return LOAD_CORRUPT;
            }
            std::string strType;
            std::string strError;
            // A record that fails does not stop the scan. The rest is still loaded, and the two
            // flags carry the worst outcome to LoadWallet.
            if (!ReadWalletRecord(pwallet, ssKey, ssValue, state, strType, strError)) {
                if (IsKeyRecordType(strType)) {
                    fCritical = true;
                } else {
                    fNonCritical = true;
                    // A transaction record that cannot be read may be found again in the chain,
                    // unlike a key.
                    if (strType == "tx")
                        SoftSetBoolOption("-rescan", true);
                }
            }
            if (!strError.empty())
                WriteLog("%s\n", strError.c_str());
        }
    } catch (const boost::thread_interrupted&) {
        // An interruption asks the thread to end and says nothing about the file; without this the
        // handler below would report it as LOAD_CORRUPT.
        throw;
    } catch (...) {
        return LOAD_CORRUPT;
    }
    return LOAD_OK;
}

WalletLoadResult CWalletDB::LoadWallet(CWallet* pwallet)
{
    pwallet->pubkeyDefault = CPubKey();
    WalletLoadState state;
    bool fCritical = false;
    bool fNonCritical = false;
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        const WalletLoadResult result = ReadAllRecords(pwallet, state, fCritical, fNonCritical);
        // Runs before the result is looked at, so transactions read ahead of an error also reach
        // mapWallet.
        AddReadTransactions(pwallet, state);
        if (result != LOAD_OK)
            return result;
    }
    // Both returns come before the first write below, so a file with unreadable records is not
    // changed by loading it. Critical damage is reported in preference to the lesser kind.
    if (fCritical)
        return LOAD_CORRUPT;
    if (fNonCritical)
        return LOAD_NONCRITICAL_ERROR;

    WriteLog("nFileVersion = %d\n", state.nFileVersion);
    for (const uint256& hash : state.vTxToRewrite)
        if (!PutWalletTx(hash, pwallet->mapWallet[hash]))
            LogFailure("CWalletDB::LoadWallet() : rewriting transaction %s failed", hash.ToHex().c_str());
    // Returns ahead of the version write, so the file still carries its old number, and
    // renumbering is left out as well.
    if (state.fSawCryptedKey && (state.nFileVersion == 40000 || state.nFileVersion == 50000))
        return LOAD_NEEDS_REWRITE;
    // A failed write is only logged: the old number stays in the file, so the next load tries
    // again.
    if (state.nFileVersion < CLIENT_RELEASE_VERSION && !PutVersion(CLIENT_RELEASE_VERSION))
        LogFailure("CWalletDB::LoadWallet() : writing the file version failed");
    if (!state.fNeedsReorder)
        return LOAD_OK;
    // Scanning the accounting entries throws on a cursor or read error; here that becomes a result
    // code like a failed write.
    try {
        return RenumberHistory(pwallet);
    } catch (const std::exception&) {
        return LOAD_WRITE_FAILED;
    }
}

// ---------------------------------------------------------------------------
// Recovery

namespace {

// Keeps the damaged file under strBackup without ever leaving strFile's name
// empty: a hard link, or else a synced copy.
bool KeepAsBackup(const CDBEnv& env, const std::string& strFile, const std::string& strBackup)
{
    const std::string strFrom = env.FilePath(strFile);
    const std::string strTo = env.FilePath(strBackup);
    // The link gives the same file a second name, so no data is copied and the wallet keeps its
    // own name throughout.
    if (link(strFrom.c_str(), strTo.c_str()) == 0)
        return true;
    // An existing backup is not overwritten. Other errors, such as a file system without hard
    // links, lead to the copy.
    if (errno == EEXIST)
        return false;
    boost::system::error_code ec;
    fs::copy_file(strFrom, strTo, ec);
    return !ec && SyncPath(strTo);
}

// Writes the salvaged pairs (with fOnlyKeys only key records that load) into
// the new file strTemp, built outside the environment, and syncs it.
bool BuildRecoveredFile(CDBEnv& env, const std::string& strTemp, const CDBEnv::KeyValPairs& vSalvaged,
                        bool fOnlyKeys)
{
    Db* pdb = env.NewDbOutsideEnv();
    int ret = pdb->open(nullptr, env.FilePath(strTemp).c_str(), "main", DB_BTREE, DB_CREATE, WALLET_FILE_MODE);
    if (ret != 0) {
        WriteLog("Cannot create database file %s\n", strTemp.c_str());
        // Berkeley DB requires a handle to be closed even when its open failed, and the object is
        // deleted only after that.
        pdb->close(0);
        delete pdb;
        return false;
    }
    // Salvaged records are loaded into this throwaway wallet just to see whether they load; what
    // is written to the file are the original bytes.
    CWallet scratchWallet;
    WalletLoadState state;
    bool fComplete = true;
    for (size_t i = 0; fComplete && i < vSalvaged.size(); i++) {
        const auto& [vchKey, vchValue] = vSalvaged[i];
        if (fOnlyKeys) {
            CDataStream ssKey(vchKey, SERIAL_DISK, CLIENT_RELEASE_VERSION);
            CDataStream ssValue(vchValue, SERIAL_DISK, CLIENT_RELEASE_VERSION);
            std::string strType;
            std::string strError;
            const bool fRead = ReadWalletRecord(&scratchWallet, ssKey, ssValue, state, strType, strError);
            // Tested before fRead, so records of other types are dropped silently and only
            // unreadable key records are logged. Skipping one does not make the recovery fail.
            if (!IsKeyRecordType(strType))
                continue;
            if (!fRead) {
                WriteLog("WARNING: CWalletDB::Recover skipping %s: %s\n", strType.c_str(), strError.c_str());
                continue;
            }
        }
        // Dbt takes non-const pointers, so the pairs are copied and WipeDbt is applied to the
        // copies, leaving vSalvaged as it was.
        std::vector<unsigned char> vchKeyCopy = vchKey;
        std::vector<unsigned char> vchValueCopy = vchValue;
        Dbt datKey(vchKeyCopy.data(), static_cast<uint32_t>(vchKeyCopy.size()));
        Dbt datValue(vchValueCopy.data(), static_cast<uint32_t>(vchValueCopy.size()));
        ret = pdb->put(nullptr, &datKey, &datValue, DB_NOOVERWRITE);
        WipeDbt(datKey);
        WipeDbt(datValue);
        // A key the dump lists twice keeps its first value.
        fComplete = ret == 0 || ret == DB_KEYEXIST;
    }
    // The close stands first so that it runs even after a failed put. Its result counts, because
    // pages still in the cache are written at that point.
    fComplete = pdb->close(0) == 0 && fComplete;
    delete pdb;
    return fComplete && SyncPath(env.FilePath(strTemp));
}

} // namespace

bool CWalletDB::Recover(CDBEnv& env, const std::string& strFile, bool fOnlyKeys)
{
    const std::string strBackup = FormatString("wallet.%lld.bak", static_cast<long long>(CurrentTime()));
    // A clean dump is exact; the aggressive one also brings back stale
    // copies of records from free space, so it is the fallback.
    CDBEnv::KeyValPairs vSalvaged;
    if (!env.Salvage(strFile, false, vSalvaged)) {
        // Whatever a failed first pass delivered is dropped, so records of the two passes do not
        // mix.
        vSalvaged.clear();
        (void)env.Salvage(strFile, true, vSalvaged);
    }
    if (vSalvaged.empty()) {
        WriteLog("Salvage(aggressive) found no records in %s.\n", strFile.c_str());
        return false;
    }
    WriteLog("Salvage(aggressive) found %zu records\n", vSalvaged.size());

    const std::string strTemp = strFile + ".recover";
    boost::system::error_code ec;
    // A file left by an interrupted earlier run would otherwise be opened and added to, since
    // DB_CREATE does not empty an existing one.
    fs::remove(env.FilePath(strTemp), ec);
    if (!BuildRecoveredFile(env, strTemp, vSalvaged, fOnlyKeys)) {
        fs::remove(env.FilePath(strTemp), ec);
        return false;
    }
    // The order matters: the new file is complete and synced before the backup is made, and the
    // backup exists before the wallet's name is taken over. A failure up to here leaves the
    // damaged wallet file in place.
    if (!KeepAsBackup(env, strFile, strBackup)) {
        WriteLog("Failed to rename %s to %s\n", strFile.c_str(), strBackup.c_str());
        fs::remove(env.FilePath(strTemp), ec);
        return false;
    }
    // rename replaces the target in one step, so the name refers to either the damaged file or the
    // recovered one, with no gap between.
    if (rename(env.FilePath(strTemp).c_str(), env.FilePath(strFile).c_str()) != 0) {
        WriteLog("Failed to rename %s to %s\n", strTemp.c_str(), strFile.c_str());
        fs::remove(env.FilePath(strTemp), ec);
        return false;
    }
    (void)SyncPath(env.strEnvDir);
    WriteLog("Renamed %s to %s\n", strFile.c_str(), strBackup.c_str());
    return true;
}

bool CWalletDB::Recover(CDBEnv& env, const std::string& strFile) { return Recover(env, strFile, false); }

// ---------------------------------------------------------------------------
// Environment, flush thread and backup

bool OpenWalletEnvironment(const std::string& strDataDir)
{
    if (dbEnvMain.OpenEnv(strDataDir))
        return true;
    // One retry with the "database" directory moved aside, so that the environment starts without
    // its old contents. The time in the new name keeps earlier ones apart.
    const fs::path pathDatabase = fs::path(strDataDir) / "database";
    const fs::path pathBackup =
        fs::path(strDataDir) / FormatString("database.%lld.bak", static_cast<long long>(CurrentTime()));
    boost::system::error_code ec;
    fs::rename(pathDatabase, pathBackup, ec);
    WriteLog("Moved old %s to %s. Retrying.\n", pathDatabase.string().c_str(), pathBackup.string().c_str());
    return dbEnvMain.OpenEnv(strDataDir);
}

namespace {

// Counts the handles of all files, not just the wallet's, so the flush waits until the whole
// environment is idle. The flush thread calls it while holding cs_db.
int OpenHandleCount()
{
    int nCount = 0;
    for (const auto& [strFile, nUses] : dbEnvMain.mapFileUseCount)
        nCount += nUses;
    return nCount;
}

} // namespace

void WalletFlushThread(const std::string& strFile)
{
    SetThreadName("sarvex-wallet");
    static std::atomic<bool> fStarted{false};
    // exchange lets exactly one caller through, even if two arrive together. The flag is not
    // reset, so a later call returns at once too, also after the first thread has ended.
    if (fStarted.exchange(true))
        return;
    if (!GetBoolOption("-flushwallet", true))
        return;

    // Writes made before this point count as flushed; only a later change of the counter starts a
    // flush.
    unsigned int nLastSeen = nWalletDbWrites;
    unsigned int nLastFlushed = nLastSeen;
    int64_t nLastChange = CurrentTime();
    while (true) {
        InterruptibleSleep(500);
        const unsigned int nWrites = nWalletDbWrites;
        if (nWrites != nLastSeen)
            nLastChange = CurrentTime();
        nLastSeen = nWrites;
        // Waits for a pause in the writing. With 12 flushed and the counter at 15 since second
        // 100, a round at second 101 still skips, as the difference is 1, and one at 102 goes on.
        if (nWrites == nLastFlushed || CurrentTime() - nLastChange <= 1)
            continue;
        SCOPED_TRY_LOCK(dbEnvMain.cs_db, lockDb);
        // A busy database is not waited for. nLastFlushed is unchanged, so the next round, half a
        // second later, tries again.
        if (!lockDb || OpenHandleCount() > 0)
            continue;
        boost::this_thread::interruption_point();
        if (dbEnvMain.mapFileUseCount.count(strFile) == 0)
            continue;
        WriteLog("Flushing wallet.dat\n");
        // Takes the value read before the lock, not the current counter, so a write that came in
        // between causes another flush.
        nLastFlushed = nWrites;
        const int64_t nStart = CurrentTimeMillis();
        dbEnvMain.CloseDatabase(strFile);
        dbEnvMain.CheckpointFile(strFile);
        dbEnvMain.mapFileUseCount.erase(strFile);
        WriteLog("Flushed wallet.dat %lldms\n", static_cast<long long>(CurrentTimeMillis() - nStart));
    }
}

namespace {

// Copies pathSrc to pathDest through an exclusive 0600 temporary file that is
// synced and renamed into place; the directory is synced after.
bool CopyThroughTemporary(const fs::path& pathSrc, const fs::path& pathDest, std::string& strError)
{
    // The temporary file sits in the target's directory because rename cannot move a file across
    // file systems.
    const fs::path pathTemp =
        pathDest.parent_path() / (pathDest.filename().string() + fs::unique_path(".%%%%%%%%.tmp").string());
    // O_EXCL refuses a name that already exists instead of writing into that file, and mode 0600
    // keeps the copy, which holds keys, readable to its owner only.
    const int fdOut = open(pathTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fdOut < 0) {
        strError = strerror(errno);
        return false;
    }
    std::ifstream in(pathSrc.string(), std::ios::binary);
    bool fOk = in.good();
    char buffer[65536];
    while (fOk && in) {
        in.read(buffer, sizeof(buffer));
        // write may take fewer bytes than offered. If 40000 of 65536 go out, the next turn writes
        // the remaining 25536 from offset 40000.
        for (std::streamsize nDone = 0; fOk && nDone < in.gcount();) {
            const ssize_t nWritten = write(fdOut, buffer + nDone, static_cast<size_t>(in.gcount() - nDone));
            fOk = nWritten > 0;
            nDone += nWritten > 0 ? nWritten : 0;
        }
    }
    // The outer loop ends on a read error as well as at the end of the file; eof() tells the two
    // apart. The data is synced before the rename, so the final name does not appear over
    // unwritten content.
    fOk = fOk && in.eof() && fsync(fdOut) == 0;
    if (!fOk)
        strError = errno != 0 ? strerror(errno) : "read failed";
    // close stands first in the expression, so the descriptor is released after a failure too.
    fOk = close(fdOut) == 0 && fOk;
    fOk = fOk && rename(pathTemp.c_str(), pathDest.c_str()) == 0;
    if (!fOk) {
        if (strError.empty())
            strError = strerror(errno);
        boost::system::error_code ec;
        fs::remove(pathTemp, ec);
        return false;
    }
    (void)SyncPath(pathDest.parent_path().empty() ? "." : pathDest.parent_path().string());
    return true;
}

bool IsSameFile(const fs::path& a, const fs::path& b)
{
    boost::system::error_code ec;
    // equivalent compares the files and not the spelling of the paths, so a link to the wallet is
    // recognised. A target that does not exist yet is never the same file.
    return fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

} // namespace

bool BackupWalletFile(const CWallet& wallet, const std::string& strDest, int64_t nWaitMs)
{
    if (!wallet.fHasDbFile)
        return false;
    const fs::path pathSrc = GetDataDirectory(true) / wallet.strDbFile;
    fs::path pathDest(strDest);
    boost::system::error_code ec;
    // Done before the comparison below, so that naming the data directory as the target is
    // recognised as naming the wallet file itself.
    if (fs::is_directory(pathDest, ec))
        pathDest /= wallet.strDbFile;
    if (IsSameFile(pathSrc, pathDest)) {
        WriteLog("error copying wallet.dat to %s - %s\n", pathDest.string().c_str(), "it is the wallet file itself");
        return false;
    }
    // The lock is held in lockDb until the function returns. Giving it up before the copy is
    // finished would let the file change underneath it.
    std::unique_lock<CRecursiveMutex> lockDb = dbEnvMain.WaitAndDetach(wallet.strDbFile, nWaitMs);
    if (!lockDb.owns_lock()) {
        WriteLog("error copying wallet.dat to %s - %s\n", pathDest.string().c_str(), "the wallet file stayed in use");
        return false;
    }
    std::string strError;
    if (!CopyThroughTemporary(pathSrc, pathDest, strError)) {
        WriteLog("error copying wallet.dat to %s - %s\n", pathDest.string().c_str(), strError.c_str());
        return false;
    }
    WriteLog("copied wallet.dat to %s\n", pathDest.string().c_str());
    return true;
}
