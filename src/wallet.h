// The wallet: a key store that mirrors every key, script and encrypted key
// it takes into its file, plus the user's transactions, key pool, master
// keys, address book and default key, and the ordered history.
//
//   CWallet wallet("wallet.dat");
//   bool fFirstRun;
//   if (wallet.LoadWalletFile(fFirstRun) != LOAD_OK) ...
//   CPubKey pubkey = wallet.GenerateNewKey();       // also written to the file
//
// A wallet built without a file name is a scratch store: it writes nothing.
//
// Locking: cs_wallet guards every member below and every CWalletTx of
// mapWallet. The key store's cs_KeyStore is taken inside the store's calls,
// after cs_wallet where both are held; cs_main, when needed, comes first.
#ifndef TOVALINE_WALLET_H
#define TOVALINE_WALLET_H

#include "allocators.h"
#include "coincontrol.h"
#include "keystore.h"
#include "merkletx.h"
#include "script.h"
#include "sync.h"
#include "ui_interface.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <boost/signals2/signal.hpp>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CBlockLocator;
class CBlockIndex;
class CWallet;
class CWalletTx;

// ---------------------------------------------------------------------------
// Coin selection (coinselect.cpp)

// Outputs of at least the target plus this are "large": selection prefers
// the smallest one of them to a subset with a remainder below it.
constexpr int64_t MIN_CHANGE = 1000000;

// One spendable output of the wallet; nConfirmations is the depth of
// pWalletTx when it was listed.
struct CSpendableOutput {
    const CWalletTx* pWalletTx = nullptr;
    int nOutIndex = 0;
    int nConfirmations = 0;
};

// The chosen coins, ordered by record address, then output index; a new
// payment's inputs follow this order.
typedef std::set<std::pair<const CWalletTx*, unsigned int>> CoinSet;

// A coin as the selection algorithm sees it: its value, its place, its
// depth and whether its transaction spends coins of the wallet (then it
// needs the wallet's own confirmation count).
struct CSelectableCoin {
    int64_t nValue = 0;
    const CWalletTx* pWalletTx = nullptr;
    unsigned int nOutIndex = 0;
    int nConfirmations = 0;
    bool fFromWallet = false;
};

// A small coin of the subset search.
struct CSubsetCandidate {
    int64_t nValue = 0;
    const CWalletTx* pWalletTx = nullptr;
    unsigned int nOutIndex = 0;
};

// Randomised search for the subset of vCandidates (sorted largest first)
// whose sum reaches nTarget with the least excess: 1000 repetitions of a
// random pass and a completing pass. vfBest flags the best subset found
// (all of them at first, nBest = nTotalLower). Reseeds the fast generator.
// REQUIRES: cs_wallet (the fast generator's state).
void SelectBestSubset(const std::vector<CSubsetCandidate>& vCandidates, int64_t nTotalLower, int64_t nTarget,
                      std::vector<char>& vfBest, int64_t& nBest);

// Chooses coins of vCoins (shuffled here) for nTargetValue: an exact match
// alone; else all small coins when they sum exactly; else the smallest large
// coin or the best subset of the small ones. Coins below their required
// depth (nConfMine for the wallet's own, nConfTheirs for others') are
// ignored. False when the coins do not reach the target.
// REQUIRES: cs_wallet (the fast generator's state).
[[nodiscard]] bool SelectCoinsFromList(int64_t nTargetValue, int nConfMine, int nConfTheirs,
                                       std::vector<CSelectableCoin> vCoins, CoinSet& setCoinsRet,
                                       int64_t& nValueRet);

// File-format versions, compared by value.
enum WalletFormat {
    FORMAT_BASE = 10500,
    FORMAT_ENCRYPTION = 40000,     // encrypted keys; "addrIncoming" setting from here on
    FORMAT_COMPRESSED_KEYS = 60000,
    FORMAT_NEWEST = 60000,
};

// (address, amount) pairs in output order; CNoDestination where no address
// can be read from the output's script.
typedef std::list<std::pair<TxDestination, int64_t>> DestinationAmounts;

// The wallet's record of one transaction. Stored form: the merkle-branch
// transaction, the supporting transactions, the notes (with the packed
// account, spent flags, history position and smart time), the form fields,
// the receive-time flag and time, the sent flag and an any-spent byte.
class CWalletTx : public CMerkleBranchTx
{
public:
    const CWallet* pwallet = nullptr;
    std::vector<CMerkleBranchTx> vSupportTxs;
    std::map<std::string, std::string> mapNotes;
    std::vector<std::pair<std::string, std::string>> vFormFields;
    uint32_t fReceivedTimeFromTx = 0;
    int64_t nReceivedTime = 0;
    int64_t nSmartTime = 0;
    char fSentByUs = 0;
    std::string strSendingAccount;
    std::vector<char> vfOutputSpent;
    int64_t nHistoryPos = -1;

    mutable bool fHasDebit = false;
    mutable bool fHasCredit = false;
    mutable bool fHasImmatureCredit = false;
    mutable bool fHasAvailableCredit = false;
    mutable bool fHasChange = false;
    mutable int64_t nDebitValue = 0;
    mutable int64_t nCreditValue = 0;
    mutable int64_t nImmatureCreditValue = 0;
    mutable int64_t nAvailableCreditValue = 0;
    mutable int64_t nChangeValue = 0;

    CWalletTx() = default;
    explicit CWalletTx(const CTransaction& tx) : CMerkleBranchTx(tx) {}

    // nSmartTime when set, else nReceivedTime.
    [[nodiscard]] int64_t GetDisplayTime() const { return nSmartTime != 0 ? nSmartTime : nReceivedTime; }

    // Clears the cached debit, credit, available credit and change.
    void ForgetAmounts();
    // Binds the record to its wallet and forgets the cached amounts.
    void AttachToWallet(const CWallet* pwalletIn);

    // --- Spent flags (wallettrack.cpp) ---
    // Whether output nOut is flagged spent; outputs beyond vfOutputSpent are
    // unspent. Throws std::runtime_error "CWalletTx::IsSpent() : nOut out of
    // range" when nOut is not an output.
    [[nodiscard]] bool IsSpent(unsigned int nOut) const;
    // Flags output nOut spent (flags are never cleared) and forgets the
    // available credit. Throws "CWalletTx::MarkSpent() : nOut out of range".
    void MarkSpent(unsigned int nOut);

    // --- Cached amounts (walletbalance.cpp) ---
    // Each reads or fills its cache; REQUIRES: pwallet set, its cs_wallet
    // held. Amounts outside 0..MAX_AMOUNT throw std::runtime_error with the
    // operation's name and " : value out of range".
    [[nodiscard]] int64_t DebitAmount() const;
    [[nodiscard]] bool IsFromWallet() const { return DebitAmount() > 0; }
    // 0 while an immature coinbase.
    [[nodiscard]] int64_t CreditAmount() const;
    // The outputs that are change (CWallet::GetChange).
    [[nodiscard]] int64_t ChangeAmount() const;
    // Our unspent outputs; 0 while an immature coinbase.
    [[nodiscard]] int64_t GetAvailableCredit() const;
    // The credit of an immature coinbase, computed once and kept for the
    // life of the object (ForgetAmounts leaves it).
    [[nodiscard]] int64_t ImmatureCredit() const;
    // Final, and either confirmed or our own with every unconfirmed
    // ancestor final, ours and carried in vSupportTxs.
    [[nodiscard]] bool IsSettled() const;

    // --- Relay (wallettrack.cpp) ---
    // Rebuilds vSupportTxs: the unconfirmed ancestors (up to those with three
    // confirmations) found in the wallet or among its records' ancestors,
    // oldest first. Takes the owner's cs_wallet; REQUIRES: cs_main.
    void AttachPrevTxs();
    // Relays the unconfirmed supporting transactions and then this one,
    // skipping coinbases and confirmed ones. REQUIRES: cs_main, cs_wallet.
    void Rebroadcast() const;
    // Peer requests seen for the transaction (for a coinbase: its block);
    // -1 when untracked. Takes the owner's cs_wallet.
    [[nodiscard]] int RequestCount() const;
    // Writes the ("tx", txid) record to the owner's file.
    [[nodiscard]] bool SaveToFile() const;
    // SaveToFile after a change of the spent flags, which memory already
    // holds; a failure is logged. A lost spent mark is set again at the next
    // start by ReacceptWalletTransactions from the coin database.
    void SaveSpentFlags() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteToStream(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ReadFromStream(s);
    }

    template <typename Stream>
    void WriteToStream(Stream& s) const
    {
        ::Serialize(s, static_cast<const CMerkleBranchTx&>(*this));
        const char fAnySpent = AnyOutputSpent() ? 1 : 0;
        SerializeMany(s, vSupportTxs, PackedNotes(), vFormFields, fReceivedTimeFromTx, nReceivedTime, fSentByUs,
                      fAnySpent);
    }

    template <typename Stream>
    void ReadFromStream(Stream& s)
    {
        ResetStoredFields();
        ::Unserialize(s, static_cast<CMerkleBranchTx&>(*this));
        ::Unserialize(s, vSupportTxs);
        PackedNoteValues packed;
        ReadNotes(s, packed);
        char fAnySpent = 0;
        UnserializeMany(s, vFormFields, fReceivedTimeFromTx, nReceivedTime, fSentByUs, fAnySpent);
        UnpackNotes(packed, fAnySpent != 0);
    }

    // ---- Sent and received amounts (walletamounts.cpp) ----
    // Splits the record into what it paid to each address (change left
    // out; only when it spends our coins), what it paid to us, and the fee
    // (0 unless it spends our coins). REQUIRES: pwallet set; takes its
    // cs_wallet. Throws the amount functions' range errors.
    void GetAmounts(DestinationAmounts& listReceived, DestinationAmounts& listSent, int64_t& nFee,
                    std::string& strSentAccount) const;
    // One account's share: received to addresses labelled strAccount (to
    // unlabelled ones for ""), and sent and fee when the record's sending
    // account is strAccount. Takes the owner's cs_wallet.
    void GetAccountTotals(const std::string& strAccount, int64_t& nReceived, int64_t& nSent, int64_t& nFee) const;

private:
    [[nodiscard]] bool AnyOutputSpent() const;
    // mapNotes plus the packed keys.
    [[nodiscard]] std::map<std::string, std::string> PackedNotes() const;
    // The values of the packed keys read from a stored record, in the order
    // of the key list in wallet.cpp; the first of a repeated key counts.
    using PackedNoteValues = std::array<std::optional<std::string>, 5>;

    // The stored notes: the packed keys into packed, the others into
    // mapNotes (the first of a repeated key counts), without a map entry
    // made for a packed key.
    template <typename Stream>
    void ReadNotes(Stream& s, PackedNoteValues& packed)
    {
        const uint64_t nNotes = ReadCompactSize(s);
        for (uint64_t i = 0; i < nNotes; ++i) {
            std::pair<std::string, std::string> note;
            ::Unserialize(s, note);
            if (!TakePackedNote(note, packed))
                mapNotes.insert(mapNotes.end(), std::move(note));
        }
    }
    // Moves the value of a packed key into packed (unless already there);
    // false, note untouched, for other keys.
    [[nodiscard]] static bool TakePackedNote(std::pair<std::string, std::string>& note, PackedNoteValues& packed);
    // Sets the fields the packed keys stand for.
    void UnpackNotes(const PackedNoteValues& packed, bool fAnySpent);
    void ResetStoredFields();
};

// Key-pool size kept by a refill when "-keypool" is not given.
constexpr int64_t DEFAULT_KEYPOOL_SIZE = 100;

// Fewest derivation rounds a master key is stored with.
constexpr uint32_t MIN_DERIVE_ITERATIONS = 25000;

// The round count for a derivation of about 100 ms: measure(n) derives once
// with n rounds and gives the milliseconds it took. Measures c0 and then the
// count that took 100 ms at that speed, and takes the mean of that count and
// the one the second speed gives; never fewer than MIN_DERIVE_ITERATIONS,
// and MIN_DERIVE_ITERATIONS when a measurement is 0 ms.
[[nodiscard]] uint32_t TimeDeriveIterations(uint32_t c0, const std::function<int64_t(uint32_t)>& measure);

// One item of the ordered history: exactly one of the two is set.
typedef std::pair<CWalletTx*, CAccountingEntry*> HistoryPair;
typedef std::multimap<int64_t, HistoryPair> HistoryItems;

// The smallest output value of ours that makes a transaction relevant and
// that coin selection spends ("-mininput", "setmininput"); 1000 at start.
// Guarded by cs_main.
extern int64_t nMinCoinValue;

// Runs "-walletnotify" commands one after another on the one thread it owns;
// the destructor drops what is still queued (logged) and joins the thread.
class CWalletNotifyQueue
{
public:
    CWalletNotifyQueue() = default;
    ~CWalletNotifyQueue();
    CWalletNotifyQueue(const CWalletNotifyQueue&) = delete;
    CWalletNotifyQueue& operator=(const CWalletNotifyQueue&) = delete;

    // Queues strCommand with each "%s" standing for the txid's 64 hex digits
    // (handed to the shell as data); starts the thread on first use.
    void Push(const std::string& strCommand, const uint256& txid);
    // Blocks until the queue is empty and no command runs (tests).
    void WaitIdle();

private:
    void Run();

    std::mutex cs;                  // guards the fields below
    std::condition_variable cvWork; // work queued or stop asked
    std::condition_variable cvIdle; // the queue ran dry
    std::deque<std::pair<std::string, uint256>> queue;
    bool fRunning = false; // a command is being run
    bool fStop = false;
    std::thread worker;
};

class CWallet : public CCryptoKeyStore, public CWalletInterface
{
public:
    // A wallet backed by strDbFileIn in the data directory.
    explicit CWallet(const std::string& strDbFileIn);
    // A scratch wallet without a file: it never writes.
    CWallet();
    ~CWallet() override = default;
    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    // Key-store overrides that also write the records.
    [[nodiscard]] bool AddKeyPair(const CKey& key, const CPubKey& pubkey) override;
    [[nodiscard]] bool AddRedeemScript(const CScript& redeemScript) override;
    [[nodiscard]] bool AddEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& vchCiphertext) override;

    // The loader's entries: the store's own adds, without writing. LoadKey
    // REQUIRES: pubkey == key.GetPubKey() (the reader has checked the pair).
    [[nodiscard]] bool LoadKey(const CKey& key, const CPubKey& pubkey)
    {
        return CCryptoKeyStore::AddMatchedKeyPair(key, pubkey);
    }
    [[nodiscard]] bool LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& vchCiphertext)
    {
        return CCryptoKeyStore::AddEncryptedKey(pubkey, vchCiphertext);
    }
    [[nodiscard]] bool LoadCScript(const CScript& redeemScript) { return CCryptoKeyStore::AddRedeemScript(redeemScript); }

    // A fresh compressed key, stored; throws std::runtime_error
    // "CWallet::GenerateNewKey() : AddKey failed" when it cannot be stored.
    CPubKey GenerateNewKey();

    // Raises the format to nVersion (see the algorithm in wallet.cpp) and
    // writes the version records; always true.
    bool RequireMinVersion(int nVersion, CWalletDB* pwalletdb = nullptr, bool fExplicit = false);
    // Sets the upgrade cap; false (cap unchanged) below the current format.
    [[nodiscard]] bool AllowVersionUpTo(int nVersion);

    // Writes "defaultkey" and then takes pubkey; false (unchanged) when the
    // write fails.
    [[nodiscard]] bool ChangeDefaultKey(const CPubKey& pubkey);

    // Loads the file; after LOAD_NEEDS_REWRITE the file has been rewritten
    // without its key pool (when possible). fFirstRun: no valid default key.
    [[nodiscard]] WalletLoadResult LoadWalletFile(bool& fFirstRun);

    // The next history position; counts it up and stores "orderposnext"
    // (through pwalletdb when given). A wallet without a file writes nothing.
    int64_t TakeNextOrderPos(CWalletDB* pwalletdb = nullptr);

    // Writes "bestblock"; nothing for a wallet without a file.
    void StoreBestBlockLocator(const CBlockLocator& locator) override;

    // The wallet's transactions and the accounting entries of strAccount
    // ("*": all) by history position; the entry pointers point into
    // entries. REQUIRES: cs_wallet.
    [[nodiscard]] HistoryItems BuildOrderedHistory(std::list<CAccountingEntry>& entries, const std::string& strAccount);

    // ---- Key pool and reserved keys (walletkeys.cpp) ----
    // Pool indices are positive; new ones go above the highest present, keys
    // are taken from the lowest. A refill writes its keys and pool records
    // through one handle in one transaction and adds the indices to
    // setKeyPool only once that transaction is committed.

    // Erases every pool entry and, unless locked, writes "-keypool" new ones
    // numbered from 1; false (pool left empty) when locked. Throws
    // std::runtime_error "NewKeyPool() : writing new key pool failed".
    bool NewKeyPool();
    // Fills the pool up to "-keypool" + 1 entries; false when locked. Throws
    // std::runtime_error "TopUpKeyPool() : writing generated key failed".
    bool TopUpKeyPool();
    // Tops up when unlocked, then takes the lowest entry out of setKeyPool;
    // nIndex -1 (and an invalid key) when the pool is empty. Throws
    // std::runtime_error "ReserveKeyFromKeyPool() : read failed" or
    // "ReserveKeyFromKeyPool() : unknown key in key pool".
    void ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool);
    // Makes a reservation final: erases the entry's record. Takes no lock.
    void KeepPoolKey(int64_t nIndex);
    // Puts a reserved index back into the pool.
    void ReturnPoolKey(int64_t nIndex);
    // A key taken for good: from the pool, else the default key when
    // fAllowReuse and it is valid, else a fresh key unless locked.
    [[nodiscard]] bool TakeKeyFromPool(CPubKey& pubkeyOut, bool fAllowReuse);
    // Creation time of the lowest pool entry; the current time when empty.
    [[nodiscard]] int64_t OldestPoolKeyTime();
    // The key ids of every pool entry. Takes cs_main, then cs_wallet, then
    // opens the file. Throws std::runtime_error "GetAllReserveKeyHashes() :
    // read failed" or "GetAllReserveKeyHashes() : unknown key in key pool".
    void GetAllReserveKeys(std::set<CKeyID>& setAddress);
    // Appends an entry above the highest index and returns its index. Takes
    // cs_main, then cs_wallet. Throws std::runtime_error "AddReserveKey() :
    // writing added key failed".
    int64_t AddReserveKey(const CKeyPool& keypool);
    // A new, empty reservation on this wallet's pool.
    [[nodiscard]] std::unique_ptr<CReserveKey> NewReserveKey() override;
    // This wallet's own key store.
    [[nodiscard]] CKeyStore* GetKeyStore() override { return this; }

    // ---- Address book (walletkeys.cpp) ----
    // Both change the map and raise AddressBookChanged first; REQUIRES:
    // cs_wallet. True when the record was written (erased); false without a
    // file or when Berkeley DB refuses.
    bool SetAddressLabel(const TxDestination& address, const std::string& strLabel);
    bool RemoveAddressLabel(const TxDestination& address);

    // ---- Encryption (walletcrypt.cpp) ----
    // Encrypts every key under a new random master key stored under the
    // passphrase, renews the pool and rewrites the file; the wallet is then
    // encrypted and locked. False when already encrypted, or when the master
    // key cannot be made or stored (nothing changed then). Ends the process
    // (status 1) when the keys cannot be encrypted or the change cannot be
    // committed: the file then still holds the plain keys.
    bool EncryptWithPassphrase(const SecretString& strPassphrase);
    // True when a master key opened under the passphrase unlocks the key
    // store; false when not encrypted or already unlocked.
    [[nodiscard]] bool UnlockWithPassphrase(const SecretString& strPassphrase);
    // Stores the master key that strOld opens under strNew with re-timed
    // rounds; the lock state is as before. False (nothing stored) when no
    // master key opens under strOld or the record cannot be written.
    [[nodiscard]] bool ReplacePassphrase(const SecretString& strOld, const SecretString& strNew);
    // Locking is the key store's Relock.

private:
    // AddKeyPair without the pair check: stores the key and, for a plain
    // file-backed wallet, writes its "key" record. REQUIRES: pubkey ==
    // key.GetPubKey().
    [[nodiscard]] bool StoreMatchedKeyPair(const CKey& key, const CPubKey& pubkey);
    // Runs write on pdbBatch when in force, else on a fresh handle.
    bool WriteRecord(const std::function<bool(CWalletDB&)>& write);
    // Writes nCount new keys with pool entries from nFirstIndex in one
    // committed transaction, then adds the indices to setKeyPool; with
    // fReplace the present entries are erased in the same transaction.
    // REQUIRES: cs_wallet, unlocked.
    [[nodiscard]] bool WritePoolKeys(int64_t nFirstIndex, int64_t nCount, bool fReplace);
    [[nodiscard]] int64_t NextPoolIndex() const;
    // The pool entry nIndex, checked against the key store; throws with
    // strWhere as the message's prefix.
    CKeyPool ReadPoolEntry(CWalletDB& walletdb, int64_t nIndex, const char* pszWhere);
    // Opens the master key under the passphrase into vchMasterKey and hands
    // it to the key store; false when it does not open or is refused.
    [[nodiscard]] bool OpenMasterKey(const CMasterKey& masterKey, const SecretString& strPassphrase,
                                     KeyMaterial& vchMasterKey);

public:

    // The handle every record write goes through while a batch (a refill,
    // an encryption) is in force, so that its writes share one transaction;
    // null otherwise, when each write opens a handle of its own. Guarded by
    // cs_wallet.
    CWalletDB* pdbBatch = nullptr;

    // --- Transaction tracking (wallettrack.cpp) ---
    // Every operation takes cs_wallet; those that read the chain, the pool or
    // the coin view need cs_main held first.

    // Inserts or merges wtxIn (merges only move forward: block, branch,
    // sent flag, spent flags); a new record gets its receive time, history
    // position and display time. Writes the record when new or changed,
    // replaces a default key that got paid (daemon), updates spent flags,
    // signals and queues "-walletnotify". False only when the write failed.
    bool AddToWallet(const CWalletTx& wtxIn);
    // Whether AddToWallet replaces a default key that a record pays by a pool
    // key labelled "" (the daemon's way; the desktop wallet turns it off).
    bool fReplacePaidDefaultKey = true;
    // Adds tx when it pays us at least nMinCoinValue in one output or spends
    // our coins; otherwise only updates spent flags. fFindBlock is unused.
    bool AddIfRelevant(const uint256& txid, const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                       bool fFindBlock) override;
    // Flags the outputs of ours that tx spends.
    void WalletUpdateSpent(const CTransaction& tx);
    void NotifyTxUpdated(const uint256& txid) override;
    // Offers every transaction of the main chain from pindexStart to the tip
    // to AddIfRelevant; returns how many were added or updated. A block that
    // cannot be read is logged with its height and id and counted in
    // nRescanUnreadableBlocks. REQUIRES: cs_main.
    int RescanBlocks(CBlockIndex* pindexStart, bool fUpdate);
    // Flags outputs spent that the coin view no longer holds (rescanning
    // when any were found) and offers the unconfirmed records to the pool
    // with input checks. REQUIRES: cs_main.
    void ReacceptWalletTransactions();
    // Removes the record from memory and file; whether the wallet has a file.
    bool RemoveWalletTx(const uint256& txid);
    [[nodiscard]] bool FindWalletTx(const uint256& txid, CWalletTx& wtxOut) const override;
    // Whether the wallet holds txid as a transaction it sent itself; the peer
    // code holds such announcements for the trickle peer.
    [[nodiscard]] bool IsSentByUs(const uint256& txid) const override;
    // Rebroadcasts, at random intervals after new blocks, the records
    // received more than 300 seconds before the tip arrived.
    void ResendWalletTransactions() override;
    // Ends a block-tree print line with the wallet's share of the block.
    void LogBlockCredit(const CBlock& block) override;

    // --- Amounts and balances (walletbalance.cpp) ---
    // Value of our output that txin spends, 0 when it is not ours.
    [[nodiscard]] int64_t GetDebit(const CTxIn& txin) const;
    [[nodiscard]] bool OwnsInput(const CTxIn& txin) const;
    // Sums over the inputs / our outputs; throw "CWallet::GetDebit() : value
    // out of range" / "CWallet::GetCredit() : value out of range".
    [[nodiscard]] int64_t GetDebit(const CTransaction& tx) const;
    [[nodiscard]] int64_t GetCredit(const CTransaction& tx) const;
    // Sum over the change outputs (IsChangeOutput); throws "CWallet::GetChange()
    // : value out of range".
    [[nodiscard]] int64_t GetChange(const CTransaction& tx) const;
    // Spendable: available credit of the settled records.
    [[nodiscard]] int64_t ConfirmedBalance() const;
    // Available credit of the records not final or not settled.
    [[nodiscard]] int64_t PendingBalance() const;
    // Credit of the coinbases in the main chain that are not yet mature.
    [[nodiscard]] int64_t ImmatureBalance() const;
    // Forgets the cached amounts of every record (a key was added).
    void ClearCachedAmounts();
    // Unspent amount per receiving address of the settled records (an
    // address with only spent outputs is listed with 0).
    [[nodiscard]] std::map<TxDestination, int64_t> BalancesByAddress() const;

    // Tracking state. Guarded by cs_wallet unless said otherwise.
    // Blocks RescanBlocks could not read, over the wallet's life.
    int nRescanUnreadableBlocks = 0;
    // Run "-walletnotify" commands (own lock).
    CWalletNotifyQueue notifyQueue;
    // When the next resend pass is due and when the last one ran; touched
    // only by the thread that runs the peer send step.
    int64_t nNextResendTime = 0;
    int64_t nLastResendTime = 0;

    int nWalletFormat = FORMAT_BASE;
    int nWalletFormatCap = FORMAT_BASE;
    const bool fHasDbFile;
    const std::string strDbFile;
    std::set<int64_t> setKeyPool;
    std::map<uint32_t, CMasterKey> mapEncryptionKeys;
    uint32_t nLastEncryptionKeyId = 0;
    std::map<uint256, CWalletTx> mapWallet;
    int64_t nNextOrderPos = 0;
    std::map<TxDestination, std::string> mapAddressBook;
    CPubKey pubkeyDefault;
    std::set<COutPoint> setLockedOutputs;

    // ---- Locked outputs and coin selection (coinselect.cpp) ----
    // Locked outputs are kept out of every listing of spendable outputs,
    // even when coin control chooses them. Memory only: never written to
    // the file. REQUIRES: cs_wallet for all five.
    void LockOutput(const COutPoint& output)
    {
        AssertLockHeld(cs_wallet);
        setLockedOutputs.insert(output);
    }
    void UnlockOutput(const COutPoint& output)
    {
        AssertLockHeld(cs_wallet);
        setLockedOutputs.erase(output);
    }
    void UnlockAllOutputs()
    {
        AssertLockHeld(cs_wallet);
        setLockedOutputs.clear();
    }
    [[nodiscard]] bool IsOutputLocked(const uint256& txid, unsigned int n) const
    {
        AssertLockHeld(cs_wallet);
        return setLockedOutputs.count(COutPoint(txid, n)) != 0;
    }
    // Appends the locked outputs in set order.
    void ListLockedOutputs(std::vector<COutPoint>& vOutputs) const
    {
        AssertLockHeld(cs_wallet);
        vOutputs.insert(vOutputs.end(), setLockedOutputs.begin(), setLockedOutputs.end());
    }

    // The wallet's unspent outputs that are final, ours, not locked, worth
    // at least nMinCoinValue, not immature coinbase, settled when
    // fOnlyConfirmed, and chosen when coinControl has a choice; in txid and
    // output order. Takes cs_wallet.
    void ListSpendableOutputs(std::vector<CSpendableOutput>& vOutputs, bool fOnlyConfirmed,
                              const CCoinControl* coinControl) const;
    // SelectCoinsFromList over these outputs. REQUIRES: cs_main, cs_wallet.
    [[nodiscard]] bool SelectCoins(int64_t nTargetValue, int nConfMine, int nConfTheirs,
                                   std::vector<CSpendableOutput> vCoins, CoinSet& setCoinsRet,
                                   int64_t& nValueRet) const;
    // Coins for a payment: with a coin-control choice exactly the chosen
    // spendable outputs (added to nValueRet; true when they reach the
    // target); otherwise SelectCoins with the depth rules (1, 6), (1, 1),
    // (0, 1) in turn. REQUIRES: cs_main, cs_wallet.
    [[nodiscard]] bool SelectCoinsWithFallback(int64_t nTargetValue, CoinSet& setCoinsRet, int64_t& nValueRet,
                                               const CCoinControl* coinControl) const;

    // ---- Amounts by address and address groupings (walletamounts.cpp) ----
    // An output to an address of ours without an address-book entry.
    // Takes cs_wallet.
    [[nodiscard]] bool IsChangeOutput(const CTxOut& txout) const;
    // Sets of our addresses that the chain shows to share an owner (spent
    // together, or spent together with the change). REQUIRES: cs_wallet.
    [[nodiscard]] std::set<std::set<TxDestination>> GroupLinkedAddresses();

    // ---- Sending (walletsend.cpp) ----
    // Builds, funds, signs and prices a payment to the recipients in order,
    // repeating until the fee (at least nTransactionFee per started 1000
    // bytes and the minimum fee) suffices; change goes to coinControl's
    // address or to a key reserved in reservekey, at a random place.
    // False with a localized strFailReason: no recipient or a negative
    // amount, insufficient funds, no change key, signing failed, too large.
    // nFeeRet: the fee paid, or the one the last attempt tried. Takes
    // cs_main, then cs_wallet.
    [[nodiscard]] bool CreateTransaction(const std::vector<std::pair<CScript, int64_t>>& vecSend,
                                         CWalletTx& wtxNew, CReserveKey& reservekey, int64_t& nFeeRet,
                                         std::string& strFailReason, const CCoinControl* coinControl);
    [[nodiscard]] bool CreateTransaction(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew,
                                         CReserveKey& reservekey, int64_t& nFeeRet, std::string& strFailReason,
                                         const CCoinControl* coinControl);
    // Keeps the change key, records wtxNew, flags its coins spent, submits
    // it to the memory pool and relays it. When the pool refuses it, all of
    // that is undone (the record and its file entry go, flags the commit set
    // are cleared unless the chain or the pool show the output spent, the
    // change key returns to the pool) and the answer is false. Takes
    // cs_main, then cs_wallet.
    bool CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey);
    // Creates and commits a payment of nValue to scriptPubKey, asking
    // uiSignals.ConfirmFee first when fAskFee. Empty on success, else the
    // localized text for the user ("ABORTED" when the fee was declined).
    std::string SendMoney(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew, bool fAskFee);
    // SendMoney to address after the amount and balance checks.
    std::string SendToDestination(const TxDestination& address, int64_t nValue, CWalletTx& wtxNew, bool fAskFee);

    boost::signals2::signal<void(CWallet* pwallet, const TxDestination& address, const std::string& strLabel,
                                 bool fIsMine, ChangeType status)>
        AddressBookChanged;
    boost::signals2::signal<void(CWallet* pwallet, const uint256& txid, ChangeType status)> TransactionChanged;

    // ---- Sending: private steps (walletsend.cpp) ----
private:
    // The change script: coinControl's address, else the reserved key.
    bool ChangeScript(CReserveKey& reservekey, const CCoinControl* coinControl, CScript& scriptChange,
                      std::string& strFailReason);
    void UndoRefusedCommit(const uint256& txid, const std::vector<COutPoint>& vNewlySpent,
                           const CPubKey& keptPoolKey);
    [[nodiscard]] int64_t LockedConfirmedBalance() const;

public:

private:
    // The display time of a new record in a known block: the block time,
    // kept between the time of the latest history item (wallet record or
    // accounting entry of "") not more than 300 s after the receive time
    // and the later of that and the receive time.
    [[nodiscard]] int64_t ComputeSmartTime(const CWalletTx& wtx, int64_t nBlockTime);
    void ReplacePaidDefaultKey(const CWalletTx& wtx);
    // The records of mapWallet by history position, for the smart time. It is
    // rebuilt whenever its size differs from mapWallet's (loading fills
    // mapWallet directly); AddToWallet and RemoveWalletTx keep it current.
    std::multimap<int64_t, const CWalletTx*> mapHistoryIndex;
};

// A key reserved from a CWallet's pool; given back when destroyed unless
// kept. Used by one thread at a time.
class CWalletReserveKey : public CReserveKey
{
public:
    explicit CWalletReserveKey(CWallet* pwallet) : pOwnerWallet(pwallet) {}
    ~CWalletReserveKey() override { ReturnReserved(); }
    CWalletReserveKey(const CWalletReserveKey&) = delete;
    CWalletReserveKey& operator=(const CWalletReserveKey&) = delete;

    // With an empty pool falls back to the wallet's default key (logged),
    // tried again at the next call; false when that key is not valid either.
    [[nodiscard]] bool GetReservedKey(CPubKey& pubkey) override;
    void KeepReserved() override;
    void ReturnReserved() override;

    CWallet* const pOwnerWallet;
    int64_t nPoolIndex = -1;
    CPubKey vchPubKey;
};

#endif
