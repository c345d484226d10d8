// The records of "wallet.dat" and the file-level services around them:
// loading, recovery, the flush thread and backup.
//
// Every record is one pair of the file's btree; the key starts with the
// record's type string ("tx", "key", "pool" ...) and the value is the disk
// form (version CLIENT_RELEASE_VERSION) of the record's object. CWalletDB is
// the handle through which the wallet writes, erases and reads them:
//
//   CWalletDB walletdb(pwallet->strDbFile);        // "r+"
//   if (!walletdb.PutLabel(strAddress, "savings")) ...
//
// nWalletDbWrites counts the writes that the flush thread waits to see
// settle; writers marked "counts" in the record list below add to it.
//
// Locking: handles follow db.h. LoadWallet and RenumberHistory take the
// wallet's cs_wallet; BackupWalletFile is called with cs_main and cs_wallet
// held and takes cs_db.
#ifndef TOVALINE_WALLETDB_H
#define TOVALINE_WALLETDB_H

#include "db.h"
#include "key.h"
#include "netbase.h"
#include "script.h"
#include "serialize.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

class CBlockLocator;
class CWallet;
class CWalletTx;

enum WalletLoadResult {
    LOAD_OK = 0,
    LOAD_CORRUPT = 1,            // a key record failed, the scan failed
    LOAD_NONCRITICAL_ERROR = 2,  // only other records failed
    LOAD_TOO_NEW = 3,            // "minversion" above this program's version
    LOAD_WRITE_FAILED = 4,       // renumbering the history could not write
    LOAD_NEEDS_REWRITE = 5,      // encrypted wallet of file version 40000 or 50000
};

// Writes of counted records since start; only its changes matter.
extern std::atomic<unsigned int> nWalletDbWrites;

// Highest accounting entry number seen or given in this process.
extern std::atomic<uint64_t> nLastAccountingEntryNo;

// True for the record types that hold key material.
[[nodiscard]] bool IsKeyRecordType(const std::string& strType);

// The history position in the notes under "n" ("%lld"); -1 writes nothing.
void WriteOrderPosNote(int64_t nPos, std::map<std::string, std::string>& mapNotes);
// Reads "n" (strtoll base 10) into nPos, -1 when absent, and erases it.
void ReadOrderPosNote(int64_t& nPos, std::map<std::string, std::string>& mapNotes);

// A key of the key pool ("pool" record).
class CKeyPool
{
public:
    int64_t nCreatedTime = 0;
    CPubKey vchPubKey;

    SERIALIZE_METHODS()
    template <typename Stream, typename Self, typename Dir>
    static void SerialFields(Stream& s, Self& self, Dir dir)
    {
        SerialStreamVersion(s, dir);
        dir(s, self.nCreatedTime, self.vchPubKey);
    }
};

// A master key of the passphrase encryption ("mkey" record).
class CMasterKey
{
public:
    std::vector<unsigned char> vchCryptedKey;
    std::vector<unsigned char> vchSalt;
    uint32_t nDerivationMethod = 0;
    uint32_t nDeriveIterations = 25000;
    std::vector<unsigned char> vchOtherDerivationParameters;

    SERIALIZE_METHODS()
    template <typename Stream, typename Self, typename Dir>
    static void SerialFields(Stream& s, Self& self, Dir dir)
    {
        dir(s, self.vchCryptedKey, self.vchSalt, self.nDerivationMethod, self.nDeriveIterations,
            self.vchOtherDerivationParameters);
    }
    friend bool operator==(const CMasterKey&, const CMasterKey&) = default;
};

// An account's receiving key ("acc" record).
class CAccount
{
public:
    CPubKey vchPubKey;

    SERIALIZE_METHODS()
    template <typename Stream, typename Self, typename Dir>
    static void SerialFields(Stream& s, Self& self, Dir dir)
    {
        SerialStreamVersion(s, dir);
        dir(s, self.vchPubKey);
    }
};

// A key of the oldest wallets ("wkey" record, read only).
class LegacyWalletKey
{
public:
    CPrivKey vchPrivKey;
    int64_t nTimeCreated = 0;
    int64_t nTimeExpires = 0;
    std::string strComment;

    SERIALIZE_METHODS()
    template <typename Stream, typename Self, typename Dir>
    static void SerialFields(Stream& s, Self& self, Dir dir)
    {
        SerialStreamVersion(s, dir);
        dir(s, self.vchPrivKey, self.nTimeCreated, self.nTimeExpires, self.strComment);
    }
};

// The value of ("setting", "addrIncoming"): only a version, in a form that
// programs too old for "minversion" fail to read.
class CCorruptAddress
{
public:
    SERIALIZE_METHODS()
    template <typename Stream, typename Self, typename Dir>
    static void SerialFields(Stream& s, Self&, Dir dir)
    {
        SerialStreamVersion(s, dir);
    }
};

// A move of an amount to or from a named account ("acentry" record). The
// account and entry number live in the key. The stored comment carries, after
// a NUL byte, the extra notes (the history position under "n") and the tail.
class CAccountingEntry
{
public:
    std::string strAccountName;
    int64_t nAmount = 0;
    int64_t nEntryTime = 0;
    std::string strCounterAccount;
    std::string strNote;
    std::map<std::string, std::string> mapNoteExtra;
    int64_t nHistoryPos = -1;
    uint64_t nEntrySerial = 0;
    std::vector<char> vNoteTail;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!(s.GetType() & SERIAL_HASH)) {
            int32_t nVersion = s.GetVersion();
            ::Serialize(s, nVersion);
        }
        SerializeMany(s, nAmount, nEntryTime, strCounterAccount, PackedComment(s.GetType(), s.GetVersion()));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        if (!(s.GetType() & SERIAL_HASH)) {
            int32_t nVersion;
            ::Unserialize(s, nVersion);
        }
        std::string strComment;
        UnserializeMany(s, nAmount, nEntryTime, strCounterAccount, strComment);
        UnpackComment(strComment, s.GetType(), s.GetVersion());
    }

    friend bool operator==(const CAccountingEntry&, const CAccountingEntry&) = default;

private:
    std::string PackedComment(int nType, int nVersion) const;
    void UnpackComment(const std::string& strComment, int nType, int nVersion);
};

// A wallet transaction read from the file, in a map node of its own.
using WalletTxNode = std::map<uint256, CWalletTx>::node_type;

// What one loading pass has seen.
struct WalletLoadState {
    int nFileVersion = 0;
    bool fSawCryptedKey = false;
    bool fNeedsReorder = false;
    std::vector<uint256> vTxToRewrite;
    // The transactions read and checked, not yet in the wallet.
    std::vector<std::pair<uint256, WalletTxNode>> vReadTxs;
};

class CWalletDB : public CDB
{
public:
    explicit CWalletDB(const std::string& strFile, const char* pszMode = "r+") : CDB(strFile.c_str(), pszMode) {}

    // Writers: false without a database or when Berkeley DB refuses.
    // "counts": adds one to nWalletDbWrites first.
    [[nodiscard]] bool PutLabel(const std::string& strAddress, const std::string& strLabel); // counts
    [[nodiscard]] bool DropLabel(const std::string& strAddress);                             // counts
    [[nodiscard]] bool PutWalletTx(const uint256& hash, const CWalletTx& wtx);               // counts
    [[nodiscard]] bool DropWalletTx(const uint256& hash);                                    // counts
    // Never overwrites an existing key.
    [[nodiscard]] bool PutKey(const CPubKey& pubkey, const CPrivKey& privkey); // counts
    // Never overwrites; on success with fErasePlain, erases the "key" and
    // "wkey" records of pubkey.
    [[nodiscard]] bool PutCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& vchCrypted,
                                     bool fErasePlain = true);                                   // counts
    [[nodiscard]] bool PutMasterKey(uint32_t nId, const CMasterKey& masterKey);                  // counts
    [[nodiscard]] bool PutScript(const uint160& hash, const CScript& redeemScript);              // counts, never overwrites
    [[nodiscard]] bool PutDefaultKey(const CPubKey& pubkey);                                     // counts
    [[nodiscard]] bool PutBestBlock(const CBlockLocator& locator);                               // counts
    [[nodiscard]] bool GetBestBlock(CBlockLocator& locator);
    [[nodiscard]] bool PutOrderPosNext(int64_t nOrderPosNext);                                   // counts
    [[nodiscard]] bool PutMinVersion(int nVersion);
    template <typename T>
    [[nodiscard]] bool PutSetting(const std::string& strName, const T& value) // counts
    {
        nWalletDbWrites++;
        return Write(std::make_pair(std::string("setting"), strName), value);
    }
    // The bytes of the ("setting", strName) record as stored, whatever their
    // length: old records come in several forms, which the caller tells
    // apart by size. False when absent or without a database.
    [[nodiscard]] bool FetchSetting(const std::string& strName, CDataStream& ssValue);
    // The record read as a service (16 address bytes, big-endian port):
    // false when absent or shorter than 18 bytes.
    [[nodiscard]] bool FetchSetting(const std::string& strName, CService& service);
    // Erases the record; true also when it was absent.
    [[nodiscard]] bool DropSetting(const std::string& strName); // counts
    [[nodiscard]] bool PutPoolEntry(int64_t nIndex, const CKeyPool& keypool); // counts
    [[nodiscard]] bool GetPoolEntry(int64_t nIndex, CKeyPool& keypool);
    [[nodiscard]] bool DropPoolEntry(int64_t nIndex);                         // counts
    [[nodiscard]] bool PutAccount(const std::string& strAccount, const CAccount& account);
    // Marks the key invalid first, so an absent record gives an invalid key.
    [[nodiscard]] bool GetAccount(const std::string& strAccount, CAccount& account);
    // Stores the entry under the next entry number (nLastAccountingEntryNo + 1).
    [[nodiscard]] bool PutAccountingEntry(const CAccountingEntry& entry);
    // Stores the entry under its own nEntrySerial.
    [[nodiscard]] bool RewriteAccountingEntry(const CAccountingEntry& entry);

    // Appends the entries of strAccount ("*": every account) in key order.
    // Throws std::runtime_error when the database cannot be scanned.
    void ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& entries);
    [[nodiscard]] int64_t AccountCreditDebitTotal(const std::string& strAccount);

    // Gives history positions to the transactions and default-account
    // entries that have none, in time order, shifting the positions after
    // them; LOAD_OK or LOAD_WRITE_FAILED. Takes cs_wallet.
    [[nodiscard]] WalletLoadResult RenumberHistory(CWallet* pwallet);

    // Fills the wallet from every record of the file (see wallet.h's
    // LoadWalletFile for the caller).
    [[nodiscard]] WalletLoadResult LoadWallet(CWallet* pwallet);

    // Rebuilds strFile from what a salvage can read (with fOnlyKeys only
    // the key records that load). The new file replaces strFile only once
    // complete; the damaged one is kept as "wallet.<time>.bak". True when
    // the rebuilt file is in place; false (strFile untouched) when nothing
    // could be read or the new file could not be built.
    [[nodiscard]] static bool Recover(CDBEnv& env, const std::string& strFile, bool fOnlyKeys);
    [[nodiscard]] static bool Recover(CDBEnv& env, const std::string& strFile);

private:
    // LoadWallet's pass over every record; a failed record sets fCritical
    // (key material) or fNonCritical. REQUIRES: cs_wallet.
    [[nodiscard]] WalletLoadResult ReadAllRecords(CWallet* pwallet, WalletLoadState& state, bool& fCritical,
                                                  bool& fNonCritical);
};

// Applies one record (streams in the disk form) to the wallet and the state;
// a transaction goes to state.vReadTxs (LoadWallet moves them into the
// wallet). strType is set first; strError is set only on failures and
// repairs.
[[nodiscard]] bool ReadWalletRecord(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue,
                                    WalletLoadState& state, std::string& strType, std::string& strError);

// Opens dbEnvMain in strDataDir; when that fails moves "database" aside to
// "database.<time>.bak" and tries once more. False when both fail.
[[nodiscard]] bool OpenWalletEnvironment(const std::string& strDataDir);

// Thread body: detaches strFile a little after the last counted write,
// once nothing is open. Returns at once when "-flushwallet" is off or a
// flush thread already started in this process; otherwise runs until
// interrupted.
void WalletFlushThread(const std::string& strFile);

// How long BackupWalletFile waits for the wallet file to be free.
constexpr int64_t BACKUP_WAIT_MS = 10000;

// Copies the detached wallet file to strDest (a directory gets the file's
// name) through a temporary file that is synced and renamed into place.
// False for a wallet without a file, a destination that is the wallet file
// itself, a file still busy after nWaitMs, or a failed copy.
[[nodiscard]] bool BackupWalletFile(const CWallet& wallet, const std::string& strDest,
                                    int64_t nWaitMs = BACKUP_WAIT_MS);

#endif
