// The key pool, its reservations and the address book, on real wallet files.
#include "wallet.h"

#include "base58.h"
#include "chain.h"
#include "timedata.h"
#include "walletfixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <random>
#include <thread>

namespace {

// Both ends are included, so IndexRange(1, 101) holds 101 indices. When nFirst is above nLast the
// set is empty.
std::set<int64_t> IndexRange(int64_t nFirst, int64_t nLast)
{
    std::set<int64_t> indices;
    for (int64_t i = nFirst; i <= nLast; i++)
        indices.insert(i);
    return indices;
}

// The indices of the "pool" records in the file.
std::set<int64_t> PoolRecords(const std::string& strFile)
{
    std::set<int64_t> indices;
    for (const auto& [strKeyHex, strValueHex] : RawRecords(strFile)) {
        // A record's key is a serialized type string followed by that type's own fields. The type
        // has to be read first, and the index is read only for "pool", because the bytes after
        // other types need not be an integer.
        CDataStream ssKey(HexToBytes(strKeyHex), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        std::string strType;
        ssKey >> strType;
        if (strType == "pool") {
            int64_t nIndex;
            ssKey >> nIndex;
            indices.insert(nIndex);
        }
    }
    return indices;
}

// Number of records of the type in the file.
size_t CountRecords(const std::string& strFile, const std::string& strType)
{
    size_t nCount = 0;
    // The prefix is the type serialized as it stands in a record key, length included. Counting
    // "key" therefore leaves out "ckey" as well as longer types that begin with the same letters.
    const std::string strPrefix = HexOfObject(strType);
    for (const auto& record : RawRecords(strFile))
        nCount += record.first.compare(0, strPrefix.size(), strPrefix) == 0 ? 1 : 0;
    return nCount;
}

// Each test makes its own wallets as locals, so they are destroyed when the test body ends, before
// the inherited tear-down shuts the environment down under them.
class KeyPoolTest : public WalletDirTest
{
protected:
    // A new wallet on strFile, loaded (which creates the file).
    std::unique_ptr<CWallet> NewWallet(const std::string& strFile)
    {
        auto pwallet = std::make_unique<CWallet>(strFile);
        bool fFirstRun = false;
        // This has to be an EXPECT: the ASSERT macros return without a value, which does not
        // compile in a function that returns a pointer.
        EXPECT_EQ(pwallet->LoadWalletFile(fFirstRun), LOAD_OK);
        return pwallet;
    }
};

// A top-up fills the pool to one more than the option: 100 gives indices 1 to 101, 0 gives index 1
// alone, and a negative value counts as 0. NewKeyPool makes exactly the option's number, but at
// least the default case shows it starting again at index 1.
TEST_F(KeyPoolTest, PoolSizesFollowTheKeypoolOption)
{
    struct Case {
        const char* pszName;
        std::vector<std::string> options;
        std::function<void(CWallet&)> action;
        // The two sets differ while a key is reserved: its index has left the set in memory, but
        // its record stays in the file until the reservation is kept.
        std::set<int64_t> setInPool, setOnFile;
        // Counts "key" records, which outlive the pool entries that pointed to them.
        size_t nKeys;
    };
    auto topUp = [](CWallet& w) { EXPECT_TRUE(w.TopUpKeyPool()); };
    const Case cases[] = {
        {"default top-up", {}, topUp, IndexRange(1, 101), IndexRange(1, 101), 101},
        {"keypool 0", {"-keypool=0"}, topUp, {1}, {1}, 1},
        {"keypool -5", {"-keypool=-5"}, topUp, {1}, {1}, 1},
        {"new pool after a top-up",
         {},
         [&](CWallet& w) {
             // The top-up makes 101 keys, then NewKeyPool replaces the entries with 100 fresh
             // ones. The old keys stay in the wallet, hence 101 + 100 = 201 key records but only
             // 100 pool records.
             topUp(w);
             EXPECT_TRUE(w.NewKeyPool());
         },
         IndexRange(1, 100),
         IndexRange(1, 100),
         201},
        {"reserve tops up first",
         {},
         [](CWallet& w) {
             int64_t nIndex = 0;
             CKeyPool keypool;
             // The pool is empty here, so the call first fills it with 1 to 101 and then hands out
             // the lowest index. That leaves 2 to 101 in memory and all 101 records on file.
             w.ReserveKeyFromKeyPool(nIndex, keypool);
             EXPECT_EQ(nIndex, 1);
             EXPECT_TRUE(w.HasKey(keypool.vchPubKey.ComputeKeyId()));
         },
         IndexRange(2, 101),
         IndexRange(1, 101),
         101},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The options must be set before the action, and each case's list replaces the previous
        // one: an empty list brings back the default after "-keypool=-5".
        UseOptions(c.options);
        // A separate file for each case keeps the keys of earlier cases out of the record counts.
        auto pwallet = NewWallet(FormatString("case%d.dat", nCase++));
        c.action(*pwallet);
        EXPECT_EQ(pwallet->setKeyPool, c.setInPool);
        EXPECT_EQ(PoolRecords(pwallet->strDbFile), c.setOnFile);
        // Every pool entry's key is a key record of the file.
        std::set<CKeyID> setIds;
        // The ids are collected in a set, so equal sizes also show that no two entries share a
        // key. In the reserve case 100 ids are expected, as the reserved index is not among them.
        pwallet->GetAllReserveKeys(setIds);
        EXPECT_EQ(setIds.size(), c.setInPool.size());
        EXPECT_EQ(CountRecords(pwallet->strDbFile, "key"), c.nKeys);
    }
}

// Generated keys skip the store's pair check: each pool entry's secret, in
// memory and read back from the file, plain and encrypted, is its own.
TEST_F(KeyPoolTest, EveryGeneratedKeyDerivesItsPoolEntrysPublicKey)
{
    UseOptions({"-keypool=4"});
    // An ASSERT that fails in this lambda leaves the lambda but not the test, so the calling loop
    // goes on.
    auto expectOwnSecrets = [](CWallet& wallet) {
        CWalletDB walletdb(wallet.strDbFile);
        // With -keypool=4 a topped-up pool holds 4 + 1 entries.
        ASSERT_EQ(wallet.setKeyPool.size(), 5u);
        for (int64_t nIndex : wallet.setKeyPool) {
            CKeyPool keypool;
            ASSERT_TRUE(walletdb.GetPoolEntry(nIndex, keypool));
            CKey key;
            ASSERT_TRUE(wallet.LookupKey(keypool.vchPubKey.ComputeKeyId(), key));
            // GetPubKey works the public key out from the secret, so a secret stored under another
            // key's id shows up here.
            EXPECT_EQ(key.GetPubKey(), keypool.vchPubKey);
        }
    };
    for (const bool fEncrypted : {false, true}) {
        SCOPED_TRACE(fEncrypted ? "encrypted" : "plain");
        const std::string strFile = fEncrypted ? "encrypted.dat" : "plain.dat";
        auto pwallet = NewWallet(strFile);
        if (fEncrypted) {
            ASSERT_TRUE(pwallet->EncryptWithPassphrase("pool passphrase"));
            // Encryption leaves the wallet locked, and a locked wallet can neither make keys nor
            // give out secrets.
            ASSERT_TRUE(pwallet->UnlockWithPassphrase("pool passphrase"));
            // NewKeyPool makes 4 entries and the top-up below adds the fifth, so both modes reach
            // the size the lambda expects.
            ASSERT_TRUE(pwallet->NewKeyPool());
        }
        ASSERT_TRUE(pwallet->TopUpKeyPool());
        expectOwnSecrets(*pwallet);
        // The first wallet goes before the second is loaded, so the second check sees keys that
        // came from the file.
        pwallet.reset();
        pwallet = NewWallet(strFile);
        if (fEncrypted) {
            ASSERT_TRUE(pwallet->UnlockWithPassphrase("pool passphrase"));
        }
        expectOwnSecrets(*pwallet);
    }
}

TEST_F(KeyPoolTest, ReservationsAreKeptReturnedOrComeBackAfterARestart)
{
    // A full pool is 4 entries here, indices 1 to 4.
    UseOptions({"-keypool=3"});
    auto pwallet = NewWallet("wallet.dat");
    CPubKey pubkeyFirst;
    {
        CWalletReserveKey reserve(pwallet.get());
        ASSERT_TRUE(reserve.GetReservedKey(pubkeyFirst));
        CPubKey pubkeyAgain;
        // Asking again must give the key already held. Taking a second index would leave 3 and 4
        // in the pool instead of 2 to 4.
        ASSERT_TRUE(reserve.GetReservedKey(pubkeyAgain));
        EXPECT_EQ(pubkeyAgain, pubkeyFirst);
        EXPECT_EQ(reserve.nPoolIndex, 1);
        EXPECT_EQ(pwallet->setKeyPool, IndexRange(2, 4));
    } // returned by the destructor
    EXPECT_EQ(pwallet->setKeyPool, IndexRange(1, 4));

    std::unique_ptr<CReserveKey> pkeep = pwallet->NewReserveKey();
    CPubKey pubkeyKept;
    ASSERT_TRUE(pkeep->GetReservedKey(pubkeyKept));
    EXPECT_EQ(pubkeyKept, pubkeyFirst); // the returned index is the next reserved
    // Keeping erases the pool record and settles the reservation, so destroying the object next
    // does not put index 1 back.
    pkeep->KeepReserved();
    pkeep.reset();
    EXPECT_EQ(PoolRecords("wallet.dat"), IndexRange(2, 4));

    // Reserved and never settled: back in the pool after a restart.
    int64_t nIndex = -1;
    CKeyPool keypool;
    // The pool holds 2, 3 and 4, so it is topped up with 5 before 2 is reserved. TakeKeyFromPool
    // then adds 6 and takes 3 for good, erasing its record. The file is left with 2, 4, 5 and 6,
    // which is what the reload finds.
    pwallet->ReserveKeyFromKeyPool(nIndex, keypool);
    EXPECT_EQ(nIndex, 2);
    CPubKey pubkeyTaken;
    ASSERT_TRUE(pwallet->TakeKeyFromPool(pubkeyTaken, false));
    pwallet.reset();
    pwallet = NewWallet("wallet.dat");
    EXPECT_EQ(pwallet->setKeyPool, (std::set<int64_t>{2, 4, 5, 6}));
    // Leaving the pool does not remove a key from the wallet: both the kept and the taken key must
    // still be there after the reload.
    EXPECT_TRUE(pwallet->HasKey(pubkeyKept.ComputeKeyId()));
    EXPECT_TRUE(pwallet->HasKey(pubkeyTaken.ComputeKeyId()));

    // Oldest time: the lowest entry's, and the pool is left as it was.
    const std::set<int64_t> setBefore = pwallet->setKeyPool;
    CKeyPool entry2;
    ASSERT_TRUE(CWalletDB("wallet.dat").GetPoolEntry(2, entry2));
    EXPECT_EQ(pwallet->OldestPoolKeyTime(), entry2.nCreatedTime);
    EXPECT_EQ(pwallet->setKeyPool, setBefore);

    auto pfresh = NewWallet("fresh.dat");
    // Loading alone fills no pool, so the first entry added gets index 1. The public key belongs
    // to the other wallet, and the entry is accepted all the same.
    EXPECT_EQ(pfresh->AddReserveKey(CKeyPool{CurrentTime(), pubkeyTaken}), 1);
    EXPECT_EQ(PoolRecords("fresh.dat"), (std::set<int64_t>{1}));
}

TEST_F(KeyPoolTest, ALockedWalletWithAnEmptyPoolFallsBackToTheDefaultKey)
{
    UseOptions({"-keypool=1"});
    auto pwallet = NewWallet("wallet.dat");
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    ASSERT_TRUE(pwallet->EncryptWithPassphrase("pool passphrase"));
    ASSERT_TRUE(pwallet->SecretsUnavailable());
    // The top-up had left indices 1 and 2. Encryption ends with index 1 alone, the size NewKeyPool
    // gives for -keypool=1.
    ASSERT_EQ(pwallet->setKeyPool, (std::set<int64_t>{1}));

    CPubKey pubkeyDefault;
    // Taking the last entry while the wallet is locked is what empties the pool, since no new key
    // can be made to refill it.
    ASSERT_TRUE(pwallet->TakeKeyFromPool(pubkeyDefault, false));
    ASSERT_TRUE(pwallet->ChangeDefaultKey(pubkeyDefault));
    EXPECT_TRUE(pwallet->setKeyPool.empty());
    EXPECT_FALSE(pwallet->TopUpKeyPool());
    EXPECT_FALSE(pwallet->NewKeyPool());

    const auto recordsBefore = RawRecords("wallet.dat");
    CWalletReserveKey reserve(pwallet.get());
    CPubKey pubkey;
    ASSERT_TRUE(reserve.GetReservedKey(pubkey));
    EXPECT_EQ(pubkey, pubkeyDefault);
    // An index of -1 marks a reservation with no pool entry behind it, so keeping it below has
    // nothing to erase and the file must not change.
    EXPECT_EQ(reserve.nPoolIndex, -1);
    EXPECT_NE(LogText().find("Warning: Using default key instead of a new key, top up your keypool!"),
              std::string::npos);
    reserve.KeepReserved();
    EXPECT_EQ(RawRecords("wallet.dat"), recordsBefore);

    CPubKey pubkeyOut;
    // The second argument decides what an empty pool means: false makes the call fail, true lets
    // it hand out the default key.
    EXPECT_FALSE(pwallet->TakeKeyFromPool(pubkeyOut, false));
    ASSERT_TRUE(pwallet->TakeKeyFromPool(pubkeyOut, true));
    EXPECT_EQ(pubkeyOut, pubkeyDefault);
    // With no entry to take a time from, the current time is the answer. It is read before the
    // call so that a clock tick in between cannot fail the comparison.
    const int64_t nNow = CurrentTime();
    EXPECT_GE(pwallet->OldestPoolKeyTime(), nNow);
    EXPECT_TRUE(pwallet->setKeyPool.empty());
    try {
        (void)pwallet->GenerateNewKey();
        ADD_FAILURE() << "a locked wallet made a key";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CWallet::GenerateNewKey() : AddKey failed");
    }

    // Unlocked, the pool refills from index 1 with encrypted keys.
    ASSERT_TRUE(pwallet->UnlockWithPassphrase("pool passphrase"));
    EXPECT_TRUE(pwallet->TopUpKeyPool());
    EXPECT_EQ(pwallet->setKeyPool, IndexRange(1, 2));
    // The refill wrote its keys in encrypted form, so no plain "key" record may appear.
    EXPECT_EQ(CountRecords("wallet.dat", "key"), 0u);
}

TEST_F(KeyPoolTest, ARefillThatCannotBeWrittenLeavesThePoolAsItWas)
{
    auto pwallet = NewWallet("wallet.dat");
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    CWalletReserveKey reserve(pwallet.get());
    CPubKey pubkey;
    // Using up index 1 leaves 100 of 101 entries, so the next top-up has a key to write. On a full
    // pool it would have nothing to do and could not fail.
    ASSERT_TRUE(reserve.GetReservedKey(pubkey));
    reserve.KeepReserved();
    const std::set<int64_t> setBefore = pwallet->setKeyPool;
    const auto recordsBefore = RawRecords("wallet.dat");

    MakeFileRefuseWrites("wallet.dat");
    try {
        (void)pwallet->TopUpKeyPool();
        ADD_FAILURE() << "the refill did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TopUpKeyPool() : writing generated key failed");
    }
    EXPECT_THROW((void)pwallet->NewKeyPool(), std::runtime_error);
    // Both refills ended in an exception, so this checks that the batch pointer is cleared on that
    // path too.
    EXPECT_EQ(pwallet->pdbBatch, nullptr);
    MakeFileTakeWrites("wallet.dat");

    EXPECT_EQ(pwallet->setKeyPool, setBefore);
    EXPECT_EQ(RawRecords("wallet.dat"), recordsBefore);
    // And it works again once the file takes writes.
    EXPECT_TRUE(pwallet->TopUpKeyPool());
    // The one missing entry gets 102, the index after the highest. Index 1 is not used again, and
    // the failed attempts used up no numbers.
    EXPECT_EQ(pwallet->setKeyPool, IndexRange(2, 102));
}

// A refill killed at any moment leaves none or all of its entries, and every
// entry's key on file.
TEST_F(KeyPoolTest, ARefillKilledAtAnyMomentIsAllOrNothing)
{
    // A full pool is 2000 entries, which makes the refill long enough for a kill to land inside
    // it.
    UseOptions({"-keypool=1999"});
    const std::string strFile = "wallet.dat";
    std::mt19937 rng(static_cast<unsigned>(CurrentTimeMicros()));
    const int64_t nStart = CurrentTimeMicros();
    // An uninterrupted run gives the time span from which the kill delays are drawn. It runs in a
    // child like the later ones, so the measured time includes the fork and opening the wallet.
    EXPECT_EQ(RunInChild([&] { return NewWallet(strFile)->TopUpKeyPool() ? 0 : 1; }), 0);
    const int64_t nFullRunMicros = CurrentTimeMicros() - nStart;
    ShutDownWalletEnvironment();
    boost::filesystem::remove(PathOf(strFile));

    for (int nRun = 0; nRun < 8; nRun++) {
        const int64_t nDelay = std::uniform_int_distribution<int64_t>(0, nFullRunMicros)(rng);
        // The delays are seeded from the clock and differ from run to run, so the trace records
        // the one that failed.
        SCOPED_TRACE(FormatString("run %d killed after %lld us", nRun, static_cast<long long>(nDelay)));
        (void)RunInChildKilledAfter([&] { return NewWallet(strFile)->TopUpKeyPool() ? 0 : 1; }, nDelay);
        // A very early kill can come before the file exists, and then there is nothing to check.
        if (boost::filesystem::exists(PathOf(strFile))) {
            auto pwallet = NewWallet(strFile);
            const size_t nPool = pwallet->setKeyPool.size();
            EXPECT_TRUE(nPool == 0 || nPool == 2000) << nPool;
            std::set<CKeyID> setIds;
            EXPECT_NO_THROW(pwallet->GetAllReserveKeys(setIds));
            EXPECT_EQ(setIds.size(), nPool);
        }
        // The parent may have opened the environment for its check. It is closed before the next
        // fork so that the child does not inherit open Berkeley DB handles, and before the file is
        // removed.
        ShutDownWalletEnvironment();
        boost::filesystem::remove(PathOf(strFile));
    }
}

// The other order (handle first, then the locks) deadlocks with a rewrite
// that holds the locks and waits for every handle to close.
TEST_F(KeyPoolTest, ReadingAllPoolKeysWaitsForARewriteHoldingTheLocks)
{
    // A child process is used because a deadlocked thread cannot be ended from within the test. A
    // timeout shows as 128 plus the signal number, and the small exit codes tell which step
    // failed.
    const int nStatus = RunInChild([this] {
        alarm(30); // a deadlock ends the child with SIGALRM
        auto pwallet = NewWallet("wallet.dat");
        if (!pwallet->TopUpKeyPool())
            return 1;
        std::atomic<size_t> nRead{0};
        std::thread reader;
        {
            SCOPED_LOCK(cs_main);
            SCOPED_LOCK(pwallet->cs_wallet);
            // The reader starts while this thread holds both locks, so it has to wait for them
            // before it may open a handle on the file.
            reader = std::thread([&] {
                std::set<CKeyID> setIds;
                pwallet->GetAllReserveKeys(setIds);
                nRead = setIds.size();
            });
            // Gives the reader time to reach the locks. If it were slower than this, the test
            // would still pass but would not exercise the contention.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!CDB::RewriteFile("wallet.dat"))
                return 2;
        }
        // The join comes after the block because the reader needs the locks released there.
        // Joining inside would wait forever.
        reader.join();
        return nRead == 101 ? 0 : 3;
    });
    EXPECT_EQ(nStatus, 0);
}

// ---------------------------------------------------------------------------
// Address book

TEST_F(KeyPoolTest, LabelsChangeTheBookRaiseTheSignalAndWriteTheRecord)
{
    auto pwallet = NewWallet("wallet.dat");
    // A wallet without a file: its label changes reach the map and the signal, but the setter
    // returns false because no record is written.
    CWallet scratch;
    // Holds copies of the signal's arguments, since the references are good only during the call.
    struct Seen {
        TxDestination address;
        std::string strLabel;
        bool fIsMine;
        ChangeType status;
    };
    std::vector<Seen> seen;
    auto listen = [&](CWallet*, const TxDestination& address, const std::string& strLabel, bool fIsMine,
                      ChangeType status) { seen.push_back({address, strLabel, fIsMine, status}); };
    pwallet->AddressBookChanged.connect(listen);
    scratch.AddressBookChanged.connect(listen);

    const CKeyID keyIdMine = pwallet->GenerateNewKey().ComputeKeyId();
    // No script with this id was added to the wallet, so its label is reported as not mine.
    const CScriptID scriptId(uint160(7));
    auto labelRecord = [](const TxDestination& address) {
        std::string strLabel = "<none>";
        (void)CWalletDB("wallet.dat", "r").Fetch(std::make_pair(std::string("name"), CSarvexAddress(address).ToString()),
                                                 strLabel);
        return strLabel;
    };

    struct Case {
        const char* pszName;
        std::function<bool()> action;
        bool fResult;
        TxDestination address;
        const char* pszLabel;
        bool fIsMine;
        ChangeType status;
        const char* pszRecord;
    };
    // The order matters, as each case builds on the book left by those before it. The second label
    // is CT_UPDATED because the first stored an entry, and "remove absent" needs the removal ahead
    // of it. The scratch wallet does not hold the key, so there the same address is not mine.
    const std::vector<Case> cases = {
        {"new key label", [&] { return pwallet->SetAddressLabel(keyIdMine, "savings"); }, true, keyIdMine, "savings",
         true, CT_NEW, "savings"},
        {"same label again", [&] { return pwallet->SetAddressLabel(keyIdMine, "savings"); }, true, keyIdMine,
         "savings", true, CT_UPDATED, "savings"},
        {"empty label of a script", [&] { return pwallet->SetAddressLabel(scriptId, ""); }, true, scriptId, "", false,
         CT_NEW, ""},
        {"remove", [&] { return pwallet->RemoveAddressLabel(keyIdMine); }, true, keyIdMine, "", true, CT_DELETED,
         "<none>"},
        {"remove absent", [&] { return pwallet->RemoveAddressLabel(keyIdMine); }, true, keyIdMine, "", true,
         CT_DELETED, "<none>"},
        {"scratch wallet", [&] { return scratch.SetAddressLabel(keyIdMine, "x"); }, false, keyIdMine, "x", false,
         CT_NEW, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        seen.clear();
        SCOPED_LOCK(pwallet->cs_wallet);
        EXPECT_EQ(c.action(), c.fResult);
        // Exactly one signal is expected for each action, even for removing an absent label. The
        // ASSERT also guards the seen[0] reads below.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].address, c.address);
        EXPECT_EQ(seen[0].strLabel, c.pszLabel);
        EXPECT_EQ(seen[0].fIsMine, c.fIsMine);
        EXPECT_EQ(seen[0].status, c.status);
        EXPECT_EQ(labelRecord(c.address), c.pszRecord);
    }
    // An empty label is still an entry, unlike a removed one, so the script stays in the book.
    EXPECT_EQ(pwallet->mapAddressBook, (std::map<TxDestination, std::string>{{scriptId, ""}}));
    EXPECT_EQ(scratch.mapAddressBook.at(keyIdMine), "x");
    // Key and script ids are both 160-bit hashes, and the version is what tells their addresses
    // apart.
    EXPECT_EQ(CSarvexAddress(scriptId).GetVersion(), SCRIPT_ADDRESS);
    EXPECT_EQ(CSarvexAddress(keyIdMine).GetVersion(), PUBKEY_ADDRESS);

    // Loaded again from the file.
    pwallet.reset();
    // The new object starts with an empty book, so what it holds was read from the "name" records,
    // the empty label included.
    auto preloaded = NewWallet("wallet.dat");
    EXPECT_EQ(preloaded->mapAddressBook, (std::map<TxDestination, std::string>{{scriptId, ""}}));
}

} // namespace
