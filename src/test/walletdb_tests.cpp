/*
 * Checks the wallet database down to its bytes: records are written through CWalletDB and compared
 * with hex built by hand, and old or broken layouts are stored raw and loaded through CWallet.
 * Later parts damage or replace the file, salvage it and compare the records before and after,
 * then cover start-up with a bad log directory, backups and the flush thread. The tests share the
 * process-wide dbEnvMain, nWalletDbWrites and nLastAccountingEntryNo. The environment caches
 * pages, so it has to let go of the file before a test changes its bytes directly. Cases that
 * would leave threads or a failed environment behind run in a child process.
 */
#include "walletdb.h"

#include "base58.h"
#include "chain.h"
#include "wallet.h"
#include "walletfixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace fs = boost::filesystem;

namespace {

// Hex of a string in its stored form: compact length, then the letters.
std::string Str(const std::string& str)
{
    // Str("name") gives 046e616d65: one length byte, then four letters. The length takes a single
    // byte for strings shorter than 253.
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << str;
    return HexOf(ss);
}

std::string Hex(const std::vector<unsigned char>& vch) { return BytesToHex(vch.begin(), vch.end()); }

// 92002 is 0x00016762, stored with the low byte first.
const std::string VERSION_HEX = "62670100"; // 92002, the stream version

CScript TrueScript()
{
    // A single opcode, so the stored script is 0151: length one, then the byte.
    CScript script;
    script.push_back(0x51);
    return script;
}

// A transaction that passes the context-free checks.
CTransaction MakeTx(int nOutputs, uint64_t nSeed)
{
    CTransaction tx;
    // The seed goes into the previous hash, so different seeds give different transaction ids.
    // Adding one keeps the hash from being zero.
    tx.vin.push_back(CTxIn(COutPoint(uint256(nSeed + 1), 0)));
    for (int i = 0; i < nOutputs; i++)
        tx.vout.push_back(CTxOut(1000 * (i + 1), TrueScript()));
    return tx;
}

CKey NewKey()
{
    CKey key;
    key.GenerateNew();
    return key;
}

class WalletRecords : public WalletDirTest
{
protected:
    void SetUp() override
    {
        WalletDirTest::SetUp();
        // The counter belongs to the process, not to the file. Without the reset, the serials
        // expected for new accounting entries would depend on the tests run before.
        nLastAccountingEntryNo = 0;
        // Creates the file and closes it again at the end of SetUp. The version record it leaves
        // is the extra one in later counts, such as 51 records for 50 labels.
        CDB create("wallet.dat", "cr+");
    }
};

// One call of a writer with the complete key and value expected in the file.
struct RecordCase {
    const char* pszName;
    std::function<bool(CWalletDB&)> write;
    std::string strKeyHex;
    std::string strValueHex;
    // Whether the write adds one to nWalletDbWrites.
    bool fCounts;
};

TEST_F(WalletRecords, EveryWriterStoresItsHandBuiltBytes)
{
    const CKey key = NewKey();
    const CPubKey pubkey = key.GetPubKey();
    // 0x21 is 33, the length of a compressed public key.
    const std::string strPub = "21" + BytesToHex(pubkey.begin(), pubkey.end());
    const CPrivKey privkey = key.GetPrivKey();
    // Its length must stay below 253, because the "key" case writes it as a single length byte.
    const std::vector<unsigned char> vchPriv(privkey.begin(), privkey.end());
    // The fields not set here keep their defaults, which the expected value shows as 00000000,
    // then a8610000 for 25000 rounds, then 00 for an empty vector.
    CMasterKey masterKey;
    masterKey.vchCryptedKey = {1, 2};
    masterKey.vchSalt = {3};
    CKeyPool pool;
    pool.nCreatedTime = 1000;
    pool.vchPubKey = pubkey;
    CBlockLocator locator;
    locator.vHave = {uint256(0xab)};
    // A hash is stored low byte first, so 0xab leads and 31 zero bytes follow.
    const std::string strHashAb = "ab" + std::string(62, '0');
    CAccount account;
    account.vchPubKey = pubkey;
    CAccountingEntry plain;
    plain.strAccountName = "a";
    // Negative, to show the sign in the stored form: -5 in eight bytes is fbffffffffffffff.
    plain.nAmount = -5;
    plain.nEntryTime = 100;
    plain.strCounterAccount = "b";
    plain.strNote = "hi";
    CAccountingEntry ordered = plain;
    // A history position has no field of its own and is packed into the note. After "hi" come a
    // zero byte, the count 01 and the pair "n", "7": 2 + 1 + 1 + 2 + 2 = 8, the length expected
    // below.
    ordered.nHistoryPos = 7;
    const CScript script = TrueScript();
    const uint160 scriptId(0x1234);

    CWalletTx wtx(MakeTx(3, 1));
    wtx.vfOutputSpent = {0, 1, 0};
    wtx.nHistoryPos = 4;
    // Above the 32-bit range, so a time cut to four bytes would show. It is stored as decimal
    // text.
    wtx.nSmartTime = 5000000000;
    wtx.strSendingAccount = "x";
    wtx.mapNotes["comment"] = "c";
    wtx.vFormFields = {{"f", "v"}};
    wtx.fReceivedTimeFromTx = 1;
    wtx.nReceivedTime = 77;
    wtx.fSentByUs = 1;
    // After the transaction come an empty list and five notes in sorted order: the one set above
    // plus the account, position, spent flags and smart time that the writer adds. Then follow one
    // form field, the received-time flag, 77 as eight bytes, the sent-by-us byte and a last byte
    // that is 01 here with one of three outputs spent.
    const std::string strTxValue =
        HexOfObject(static_cast<const CMerkleBranchTx&>(wtx)) + "00" + "05" + Str("comment") + Str("c") +
        Str("fromaccount") + Str("x") + Str("n") + Str("4") + Str("spent") + Str("010") + Str("timesmart") +
        Str("5000000000") + "01" + Str("f") + Str("v") + "01000000" + "4d00000000000000" + "01" + "01";

    // The order matters for the two accounting entries: they take serials 1 and 2 from the counter
    // that SetUp zeroed. The lambdas refer to the locals above, which have to stay unchanged until
    // the loop ends.
    const std::vector<RecordCase> cases = {
        {"name", [](CWalletDB& db) { return db.PutLabel("1abc", "lbl"); }, Str("name") + Str("1abc"), Str("lbl"),
         true},
        {"tx", [&](CWalletDB& db) { return db.PutWalletTx(wtx.GetHash(), wtx); },
         Str("tx") + HexOfObject(wtx.GetHash()), strTxValue, true},
        {"acentry plain", [&](CWalletDB& db) { return db.PutAccountingEntry(plain); },
         Str("acentry") + Str("a") + "0100000000000000",
         VERSION_HEX + "fbffffffffffffff" + "6400000000000000" + Str("b") + Str("hi"), false},
        {"acentry ordered", [&](CWalletDB& db) { return db.PutAccountingEntry(ordered); },
         Str("acentry") + Str("a") + "0200000000000000",
         VERSION_HEX + "fbffffffffffffff" + "6400000000000000" + Str("b") + "08" + "6869" + "00" + "01" + Str("n") +
             Str("7"),
         false},
        {"acc", [&](CWalletDB& db) { return db.PutAccount("acct", account); }, Str("acc") + Str("acct"),
         VERSION_HEX + strPub, false},
        {"key", [&](CWalletDB& db) { return db.PutKey(pubkey, privkey); }, Str("key") + strPub,
         FormatString("%02x", static_cast<int>(vchPriv.size())) + Hex(vchPriv), true},
        {"mkey", [&](CWalletDB& db) { return db.PutMasterKey(7, masterKey); }, Str("mkey") + "07000000",
         "020102" "0103" "00000000" "a8610000" "00", true},
        {"ckey", [&](CWalletDB& db) { return db.PutCryptedKey(pubkey, {9, 8, 7}); }, Str("ckey") + strPub,
         "03090807", true},
        {"defaultkey", [&](CWalletDB& db) { return db.PutDefaultKey(pubkey); }, Str("defaultkey"), strPub, true},
        {"pool", [&](CWalletDB& db) { return db.PutPoolEntry(5, pool); }, Str("pool") + "0500000000000000",
         VERSION_HEX + "e803000000000000" + strPub, true},
        {"pool invalid key", [&](CWalletDB& db) { return db.PutPoolEntry(6, CKeyPool{1000, CPubKey()}); },
         Str("pool") + "0600000000000000", VERSION_HEX + "e803000000000000" + "00", true},
        {"version", [](CWalletDB& db) { return db.PutVersion(CLIENT_RELEASE_VERSION); }, Str("version"),
         VERSION_HEX, false},
        {"minversion", [](CWalletDB& db) { return db.PutMinVersion(60000); }, Str("minversion"), "60ea0000",
         false},
        {"setting", [](CWalletDB& db) { return db.PutSetting("addrIncoming", CCorruptAddress()); },
         Str("setting") + Str("addrIncoming"), VERSION_HEX, true},
        {"cscript", [&](CWalletDB& db) { return db.PutScript(scriptId, script); },
         Str("cscript") + "3412" + std::string(36, '0'), "0151", true},
        {"orderposnext", [](CWalletDB& db) { return db.PutOrderPosNext(9); }, Str("orderposnext"),
         "0900000000000000", true},
        {"bestblock", [&](CWalletDB& db) { return db.PutBestBlock(locator); }, Str("bestblock"),
         VERSION_HEX + "01" + strHashAb, true},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const unsigned int nWritesBefore = nWalletDbWrites;
        {
            // The inner scope closes the handle before the raw records are read.
            CWalletDB db("wallet.dat");
            ASSERT_TRUE(c.write(db));
        }
        // Exactly one write for a counted record, none for the others, so a writer that counts
        // twice fails as well.
        EXPECT_EQ(nWalletDbWrites - nWritesBefore, c.fCounts ? 1u : 0u);
        const std::map<std::string, std::string> records = RawRecords("wallet.dat");
        ASSERT_EQ(records.count(c.strKeyHex), 1u) << c.strKeyHex;
        EXPECT_EQ(records.at(c.strKeyHex), c.strValueHex);
    }
    // The writer leaves the in-memory notes without the packed keys.
    EXPECT_EQ(wtx.mapNotes, (std::map<std::string, std::string>{{"comment", "c"}}));
}

TEST_F(WalletRecords, WalletTxPackedNotesReadBack)
{
    CWalletTx wtx(MakeTx(3, 2));
    wtx.vfOutputSpent = {0, 1, 0};
    wtx.nSmartTime = 5000000000;
    wtx.mapNotes["to"] = "bob";
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << wtx;
    CWalletTx read;
    ss >> read;
    EXPECT_EQ(read.vfOutputSpent, (std::vector<char>{0, 1, 0}));
    EXPECT_EQ(read.nSmartTime, 5000000000);
    // The position was not set, so it comes back as the default -1.
    EXPECT_EQ(read.nHistoryPos, -1);
    // "spent" and "timesmart" travelled in the notes and are taken out again on reading. Only the
    // note that was set remains.
    EXPECT_EQ(read.mapNotes, (std::map<std::string, std::string>{{"to", "bob"}}));

    // Without a "spent" note the final byte marks every output.
    const std::string strBase = HexOfObject(static_cast<const CMerkleBranchTx&>(wtx)) + "00" + "00" + "00" +
                                "00000000" + "0000000000000000" + "00";
    // The final byte stands for all three outputs: 01 reads as 1, 1, 1 and 00 as 0, 0, 0.
    for (const auto& [strFinal, fSpent] : std::vector<std::pair<std::string, char>>{{"01", 1}, {"00", 0}}) {
        CDataStream ssOld(HexToBytes(strBase + strFinal), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CWalletTx old;
        ssOld >> old;
        EXPECT_EQ(old.vfOutputSpent, std::vector<char>(3, fSpent));
        EXPECT_EQ(old.nSmartTime, 0);
        EXPECT_TRUE(old.mapNotes.empty());
    }
}

TEST_F(WalletRecords, AccountingCommentsKeepExtrasAndTail)
{
    CAccountingEntry entry;
    entry.strNote = "note";
    entry.mapNoteExtra["x"] = "y";
    // Bytes that follow the packed notes; they have to survive a read and a later write unchanged.
    entry.vNoteTail = {'t', 'a'};
    entry.nHistoryPos = 12;
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << entry;
    CAccountingEntry read;
    ss >> read;
    EXPECT_EQ(read.strNote, "note");
    // The position 12 is packed next to "x" under its own name and must not stay among the extras.
    EXPECT_EQ(read.mapNoteExtra, (std::map<std::string, std::string>{{"x", "y"}}));
    EXPECT_EQ(read.vNoteTail, (std::vector<char>{'t', 'a'}));
    EXPECT_EQ(read.nHistoryPos, 12);
}

TEST_F(WalletRecords, PutKeyNeverOverwritesAndCryptedKeyErasesThePlainOnes)
{
    const CKey key = NewKey();
    const CPubKey pubkey = key.GetPubKey();
    CWalletDB db("wallet.dat");
    ASSERT_TRUE(db.PutKey(pubkey, key.GetPrivKey()));
    // The second private key for the same public key is refused, and the read below shows that the
    // first one is still there.
    EXPECT_FALSE(db.PutKey(pubkey, NewKey().GetPrivKey()));
    CPrivKey stored;
    ASSERT_TRUE(db.Fetch(std::make_pair(std::string("key"), pubkey), stored));
    EXPECT_TRUE(stored == key.GetPrivKey());
    // Only the key of this record matters, since it is written to be erased; the value 1 is not
    // read.
    ASSERT_TRUE(db.Write(std::make_pair(std::string("wkey"), pubkey), 1));
    ASSERT_TRUE(db.PutCryptedKey(pubkey, {1, 2, 3}));
    EXPECT_FALSE(db.Contains(std::make_pair(std::string("key"), pubkey)));
    EXPECT_FALSE(db.Contains(std::make_pair(std::string("wkey"), pubkey)));
    // Encrypted records are not overwritten either.
    EXPECT_FALSE(db.PutCryptedKey(pubkey, {4}));
    // Starts with a valid key to show that a failed lookup clears the account instead of leaving
    // the caller's old content in it.
    CAccount account;
    account.vchPubKey = pubkey;
    EXPECT_FALSE(db.GetAccount("none", account));
    EXPECT_FALSE(account.vchPubKey.IsValid());
}

// Old settings records are read as the bytes they hold and erased by name.
TEST_F(WalletRecords, SettingRecordsReadAsStoredAndDropByName)
{
    // Sixteen address bytes, an IPv4 address in its mapped IPv6 form, then the port with the high
    // byte first: 0x2382 is 9090.
    const std::string strService = "00000000000000000000ffff7f000001" "2382"; // 127.0.0.1:9090
    // A setting reads as a service only when its value is the 18 bytes of one, or a 34-byte
    // address record that ends in one: 4 + 4 + 8 + 18. The other values, from 1 to 10 bytes long,
    // are refused but can still be fetched as bytes.
    const struct {
        const char* pszName;
        std::string strValueHex;
        bool fService;
    } cases[] = {
        {"nDisplayUnit", "02000000", false},
        {"nTransactionFee", "40420f0000000000", false},
        {"fUseProxy", "01", false},
        {"addrProxy", "62670100" "00e1f505" "0100000000000000" + strService, true}, // 34-byte address record
        {"addrOld", strService, true},
        {"addrShort", "00112233445566778899", false},
    };
    CWalletDB db("wallet.dat");
    for (const auto& c : cases) {
        // Built by hand because the old settings have no writer for arbitrary bytes here.
        CDataStream ssKey(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ssKey << std::make_pair(std::string("setting"), std::string(c.pszName));
        const std::vector<unsigned char> vchValue = HexToBytes(c.strValueHex);
        CDataStream ssValue(vchValue.begin(), vchValue.end(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ASSERT_TRUE(db.PutRaw(ssKey, ssValue, true)) << c.pszName;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CDataStream ssRead(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ASSERT_TRUE(db.FetchSetting(c.pszName, ssRead));
        // The stream receives the stored value unread and without any conversion.
        EXPECT_EQ(HexOf(ssRead), c.strValueHex);
        CService service;
        EXPECT_EQ(db.FetchSetting(c.pszName, service), c.fService);
        if (std::string(c.pszName) == "addrOld") {
            EXPECT_EQ(service.AddressPortText(), "127.0.0.1:9090");
        }
    }
    const unsigned int nWritesBefore = nWalletDbWrites;
    EXPECT_TRUE(db.DropSetting("nDisplayUnit"));
    EXPECT_TRUE(db.DropSetting("neverStored"));
    // Dropping a name that was not stored also succeeds and also counts, so two drops add two.
    EXPECT_EQ(nWalletDbWrites.load(), nWritesBefore + 2);
    CDataStream ssGone(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    EXPECT_FALSE(db.FetchSetting("nDisplayUnit", ssGone));
    EXPECT_FALSE(db.FetchSetting("neverStored", ssGone));
    CDataStream ssKept(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    // Dropping one setting leaves the others in place.
    EXPECT_TRUE(db.FetchSetting("addrShort", ssKept));
}

// ---------------------------------------------------------------------------
// Loading

class WalletLoading : public WalletRecords
{
protected:
    WalletLoadResult Load(CWallet& wallet)
    {
        bool fFirstRun = false;
        return wallet.LoadWalletFile(fFirstRun);
    }
    void PutRaw(const std::string& strKeyHex, const std::string& strValueHex)
    {
        // Bypasses the typed writers, so layouts that they do not produce can be stored. A failure
        // here ends only this helper, though the test is marked as failed.
        ASSERT_TRUE(PutRawRecord("wallet.dat", strKeyHex, strValueHex));
    }
    int FileVersion()
    {
        CDB db("wallet.dat", "r");
        int n = 0;
        // -1 tells a missing or unreadable version record from a stored number.
        return db.Fetch(std::string("version"), n) ? n : -1;
    }
};

TEST_F(WalletLoading, MinVersionAboveThisProgramIsTooNew)
{
    {
        CWalletDB db("wallet.dat");
        // One above the 92002 of this program, the smallest value that has to be refused.
        ASSERT_TRUE(db.PutMinVersion(92003));
        ASSERT_TRUE(db.PutLabel("x", "y"));
    }
    CWallet wallet("wallet.dat");
    EXPECT_EQ(Load(wallet), LOAD_TOO_NEW);
    // The label was in the file but was not loaded: a file that is too new is given up before its
    // records are taken over.
    EXPECT_TRUE(wallet.mapAddressBook.empty());
    {
        CWalletDB db("wallet.dat");
        // Equal to the program's own version, which is accepted.
        ASSERT_TRUE(db.PutMinVersion(92002));
    }
    CWallet again("wallet.dat");
    EXPECT_EQ(Load(again), LOAD_OK);
    EXPECT_EQ(again.nWalletFormat, 92002);
}

TEST_F(WalletLoading, AMismatchedKeyIsCriticalButEverythingElseLoads)
{
    const CKey key = NewKey();
    const CKey other = NewKey();
    {
        CWalletDB db("wallet.dat");
        // The public key of one pair with the private key of another, so the two cannot match when
        // loaded.
        ASSERT_TRUE(db.PutKey(key.GetPubKey(), other.GetPrivKey()));
        ASSERT_TRUE(db.PutLabel("addr", "label"));
        ASSERT_TRUE(db.PutPoolEntry(3, CKeyPool()));
    }
    CWallet wallet("wallet.dat");
    EXPECT_EQ(Load(wallet), LOAD_CORRUPT);
    EXPECT_NE(LogText().find("Error reading wallet database: CPrivKey pubkey inconsistency\n"), std::string::npos);
    // Stored keys begin with the length of their type, so "key" (03) is read before "name" and
    // "pool" (04). Both being present shows that the load went on after the bad key.
    EXPECT_EQ(wallet.mapAddressBook.size(), 1u);
    EXPECT_EQ(wallet.setKeyPool, std::set<int64_t>{3});
}

TEST_F(WalletLoading, EveryTransactionLoadsUnderItsIdAndReplacesOneInMemory)
{
    // The file keeps them in the byte order of their ids, not in the
    // numeric order of the wallet's map.
    std::map<uint256, CWalletTx> written;
    {
        CWalletDB db("wallet.dat");
        for (int i = 0; i < 300; i++) {
            // One to three outputs in turn and a new seed each time, so no two ids are equal.
            CWalletTx wtx(MakeTx(1 + i % 3, 100 + i));
            wtx.nReceivedTime = 1000 + i;
            wtx.nHistoryPos = i;
            ASSERT_TRUE(db.PutWalletTx(wtx.GetHash(), wtx));
            written.emplace(wtx.GetHash(), wtx);
        }
    }
    CWallet wallet("wallet.dat");
    const uint256 replaced = written.begin()->first;
    // Puts a nearly empty record under an id that the file also holds. The load must replace it,
    // so the 7 may not survive.
    wallet.mapWallet[replaced].nReceivedTime = 7;
    ASSERT_EQ(Load(wallet), LOAD_OK);
    ASSERT_EQ(wallet.mapWallet.size(), written.size());
    for (const auto& [hash, wtx] : written) {
        const CWalletTx& loaded = wallet.mapWallet.at(hash);
        EXPECT_EQ(loaded.GetHash(), hash);
        EXPECT_EQ(loaded.nReceivedTime, wtx.nReceivedTime);
        EXPECT_EQ(loaded.nHistoryPos, wtx.nHistoryPos);
        // Each loaded record has to point at the wallet that holds it.
        EXPECT_EQ(loaded.pwallet, &wallet);
    }
}

TEST_F(WalletLoading, ATransactionUnderTheWrongIdIsDroppedAndAsksForARescan)
{
    const CWalletTx wtx(MakeTx(1, 3));
    {
        CWalletDB db("wallet.dat");
        // The record is whole, but its id is not the hash of its transaction.
        ASSERT_TRUE(db.PutWalletTx(uint256(42), wtx));
    }
    CWallet wallet("wallet.dat");
    // The loss is not critical, since a rescan of the chain can find the transaction again. The
    // load itself turns that option on, as checked below.
    EXPECT_EQ(Load(wallet), LOAD_NONCRITICAL_ERROR);
    EXPECT_TRUE(wallet.mapWallet.empty());
    EXPECT_TRUE(GetBoolOption("-rescan", false));
}

TEST_F(WalletLoading, DuplicateMasterKeyIdsAreCritical)
{
    const std::string strKey = Str("mkey") + "05000000";
    // Two keys of one id cannot coexist in the btree; the second is a key
    // whose id bytes carry trailing garbage that reads as the same id.
    PutRaw(strKey, HexOfObject(CMasterKey()));
    // The reader takes the four bytes 05000000 as the id and leaves ff unread, so both records
    // claim id 5.
    PutRaw(strKey + "ff", HexOfObject(CMasterKey()));
    CWallet wallet("wallet.dat");
    EXPECT_EQ(Load(wallet), LOAD_CORRUPT);
    EXPECT_NE(LogText().find("Error reading wallet database: duplicate CMasterKey id 5\n"), std::string::npos);
    // The id is taken into account although the load fails.
    EXPECT_EQ(wallet.nLastEncryptionKeyId, 5u);
}

TEST_F(WalletLoading, AccountingEntryNumbersContinueAfterTheLargest)
{
    // Written out of order, so neither the last number nor the count of entries gives the right
    // answer.
    for (uint64_t n : {3, 9, 5}) {
        CAccountingEntry entry;
        entry.strAccountName = "acct";
        // RewriteAccountingEntry stores under the serial set here, whereas PutAccountingEntry
        // below takes the next one from the counter.
        entry.nEntrySerial = n;
        entry.nHistoryPos = static_cast<int64_t>(n);
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.RewriteAccountingEntry(entry));
    }
    CWallet wallet("wallet.dat");
    EXPECT_EQ(Load(wallet), LOAD_OK);
    EXPECT_EQ(nLastAccountingEntryNo, 9u);
    CWalletDB db("wallet.dat");
    CAccountingEntry next;
    next.strAccountName = "acct";
    ASSERT_TRUE(db.PutAccountingEntry(next));
    // The entry after 9 gets 10, stored as 0a and seven zero bytes.
    EXPECT_EQ(RawRecords("wallet.dat").count(Str("acentry") + Str("acct") + "0a00000000000000"), 1u);
}

// Old layouts, as bytes.
TEST_F(WalletLoading, OldTransactionLayoutsAreRepairedAndWrittenBack)
{
    const CWalletTx wtxA(MakeTx(1, 4));
    const CWalletTx wtxB(MakeTx(2, 5));
    // Flag field 31500 (an old version number), nothing after the fields.
    const std::string strOldFields = "00" + std::string("00") + "00" + "0c7b0000" + "0000000000000000" + "00" + "00";
    PutRaw(Str("tx") + HexOfObject(wtxA.GetHash()),
           HexOfObject(static_cast<const CMerkleBranchTx&>(wtxA)) + strOldFields);
    // The same with the real flag, a spare byte and the account after it.
    PutRaw(Str("tx") + HexOfObject(wtxB.GetHash()),
           HexOfObject(static_cast<const CMerkleBranchTx&>(wtxB)) + strOldFields + "01" + "00" + Str("acct"));
    CWallet wallet("wallet.dat");
    ASSERT_EQ(Load(wallet), LOAD_OK);
    const CWalletTx& a = wallet.mapWallet.at(wtxA.GetHash());
    const CWalletTx& b = wallet.mapWallet.at(wtxB.GetHash());
    // 31500 is no valid flag. Without trailing data it becomes 0, while the second record takes
    // the 1 that follows its fields.
    EXPECT_EQ(a.fReceivedTimeFromTx, 0u);
    EXPECT_EQ(b.fReceivedTimeFromTx, 1u);
    EXPECT_EQ(b.strSendingAccount, "acct");
    EXPECT_EQ(a.pwallet, &wallet);
    // Kept as it is now, because its length marks where the log of the second load begins.
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("LoadWallet() repairing tx ver=31500 " + wtxA.GetHash().ToHex() + "\n"),
              std::string::npos);
    EXPECT_NE(strLog.find("LoadWallet() upgrading tx ver=31500 1 'acct' " + wtxB.GetHash().ToHex() + "\n"),
              std::string::npos);
    // Written back in the current layout, and positioned in the history.
    CWallet again("wallet.dat");
    ASSERT_EQ(Load(again), LOAD_OK);
    EXPECT_EQ(again.mapWallet.at(wtxB.GetHash()).strSendingAccount, "acct");
    EXPECT_EQ(again.mapWallet.at(wtxB.GetHash()).fReceivedTimeFromTx, 1u);
    // The first load gave the record a place in the history and stored it; -1 would mean it still
    // has none.
    EXPECT_NE(again.mapWallet.at(wtxA.GetHash()).nHistoryPos, -1);
    // Searches only what was logged after the first load. Finding nothing shows that the repaired
    // records really reached the file.
    EXPECT_EQ(LogText().find("upgrading tx", strLog.size()), std::string::npos);
}

TEST_F(WalletLoading, LegacyKeysAndVersionStamps)
{
    const CKey key = NewKey();
    LegacyWalletKey wkey;
    wkey.vchPrivKey = key.GetPrivKey();
    wkey.strComment = "old";
    // The old record type wraps the private key with further fields. After loading it counts as an
    // ordinary key of the wallet.
    PutRaw(Str("wkey") + HexOfObject(key.GetPubKey()), HexOfObject(wkey));
    PutRaw(Str("version"), "3c280000"); // 10300
    CWallet wallet("wallet.dat");
    ASSERT_EQ(Load(wallet), LOAD_OK);
    EXPECT_TRUE(wallet.HasKey(key.GetPubKey().ComputeKeyId()));
    // The stored number 10300 is taken as version 300.
    EXPECT_NE(LogText().find("nFileVersion = 300\n"), std::string::npos);
    // Loading also stamps the file with the current version.
    EXPECT_EQ(FileVersion(), 92002);
}

TEST_F(WalletLoading, AnEncryptedWalletOfVersion50000IsRewrittenWithoutItsPool)
{
    const CKey key = NewKey();
    // The three bytes are no real encrypted key. That does not matter, as loading does not decrypt
    // them.
    PutRaw(Str("ckey") + HexOfObject(key.GetPubKey()), "03010203");
    PutRaw(Str("version"), "50c30000"); // 50000
    PutRaw(Str("pool") + "0100000000000000", HexOfObject(CKeyPool()));
    // Begins with the letters of "pool" but is another type: its length byte is 08, not 04. The
    // rewrite must keep it.
    PutRaw(Str("poolside"), "00");
    CWallet wallet("wallet.dat");
    // The caller is told to restart. The pool is gone from memory and from the file, and the
    // encrypted key stays.
    EXPECT_EQ(Load(wallet), LOAD_NEEDS_REWRITE);
    EXPECT_TRUE(wallet.setKeyPool.empty());
    EXPECT_TRUE(wallet.IsEncrypted());
    const std::map<std::string, std::string> records = RawRecords("wallet.dat");
    EXPECT_EQ(records.count(Str("pool") + "0100000000000000"), 0u);
    EXPECT_EQ(records.count(Str("poolside")), 1u);
    EXPECT_EQ(records.count(Str("ckey") + HexOfObject(key.GetPubKey())), 1u);
    // The rewrite stamps the version, so the next start loads normally.
    EXPECT_EQ(FileVersion(), 92002);
    CWallet again("wallet.dat");
    EXPECT_EQ(Load(again), LOAD_OK);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Recovery

constexpr int PAGE_SIZE = 4096;

// Makes a wallet file of known records and damages it at chosen places. Damage belongs after
// MakeWallet and after the environment is shut down.
class WalletRecovery : public WalletRecords
{
protected:
    // nRecords "name" records of ~100 bytes, detached so the file stands alone.
    std::map<std::string, std::string> MakeWallet(int nRecords)
    {
        {
            CWalletDB db("wallet.dat");
            for (int i = 0; i < nRecords; i++)
                EXPECT_TRUE(db.PutLabel(FormatString("addr%04d", i), std::string(100, static_cast<char>('a' + i % 26))));
        }
        std::map<std::string, std::string> records = RawRecords("wallet.dat");
        // Comes last because reading the raw records opens the file once more.
        dbEnvMain.Flush(false);
        return records;
    }

    std::string ReadFileBytes() { return ReadWholeFile(PathOf("wallet.dat")); }

    void DamagePage(int nPage, int nFrom, int nTo)
    {
        // Opening for both reading and writing keeps the existing content; writing alone would
        // empty the file.
        std::fstream file(PathOf("wallet.dat"), std::ios::in | std::ios::out | std::ios::binary);
        // Offsets count from the start of the page and nTo is not included: DamagePage(3, 3900,
        // 4000) overwrites 100 bytes from 3 * 4096 + 3900 = 16188.
        file.seekp(static_cast<std::streamoff>(nPage) * PAGE_SIZE + nFrom);
        const std::string strJunk(static_cast<size_t>(nTo - nFrom), '\xa5');
        file.write(strJunk.data(), static_cast<std::streamsize>(strJunk.size()));
    }

    bool HasBackup()
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(GetDataDirectory(true))) {
            const std::string strName = entry.path().filename().string();
            // Accepts names of the form wallet.(something).bak, so wallet.dat itself does not
            // count. The length test keeps substr within the name.
            if (strName.rfind("wallet.", 0) == 0 && strName.size() > 4 && strName.substr(strName.size() - 4) == ".bak")
                return true;
        }
        return false;
    }
};

TEST_F(WalletRecovery, AHealthyFileIsRebuiltWithTheSameRecordsAndABackup)
{
    const std::map<std::string, std::string> before = MakeWallet(50);
    EXPECT_TRUE(CWalletDB::Recover(dbEnvMain, "wallet.dat"));
    EXPECT_EQ(dbEnvMain.Verify("wallet.dat", nullptr), CDBEnv::VERIFY_GOOD);
    EXPECT_EQ(RawRecords("wallet.dat"), before);
    EXPECT_TRUE(HasBackup());
    // The 50 labels and the version record.
    EXPECT_NE(LogText().find("Salvage(aggressive) found 51 records\n"), std::string::npos);
}

TEST_F(WalletRecovery, OnlyKeysKeepsLoadableKeyRecords)
{
    const CKey key = NewKey();
    const CKey bad = NewKey();
    {
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.PutKey(key.GetPubKey(), key.GetPrivKey()));
        // Stored without complaint, because the writer does not compare the pair. Recovery tries
        // to load each key and drops this one.
        ASSERT_TRUE(db.PutKey(bad.GetPubKey(), key.GetPrivKey()));
        ASSERT_TRUE(db.PutMasterKey(1, CMasterKey()));
        ASSERT_TRUE(db.PutLabel("a", "b"));
    }
    dbEnvMain.Flush(false);
    EXPECT_TRUE(CWalletDB::Recover(dbEnvMain, "wallet.dat", true));
    std::map<std::string, std::string> records = RawRecords("wallet.dat");
    // The good key and the master key remain; the label and the version record are left out along
    // with the mismatched key.
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(records.count(Str("key") + HexOfObject(key.GetPubKey())), 1u);
    EXPECT_EQ(records.count(Str("mkey") + "01000000"), 1u);
    EXPECT_NE(LogText().find("WARNING: CWalletDB::Recover skipping key: Error reading wallet database: CPrivKey pubkey "
                             "inconsistency\n"),
              std::string::npos);
}

TEST_F(WalletRecovery, DamagedCataloguePagesAndALeafLoseOnlyTheDamagedLeaf)
{
    const std::map<std::string, std::string> before = MakeWallet(300);
    // Kept from before the damage, to find out later which records lay on the damaged pages.
    const std::string strOriginal = ReadFileBytes();
    // More than eight pages, so page 6 exists and other leaves remain to compare.
    ASSERT_GT(strOriginal.size(), 8u * PAGE_SIZE);
    const int nLeaf = 6;
    // Damage happens between runs: the environment caches pages.
    ShutDownWalletEnvironment();
    // Page 0 and 2 are the catalogue's and the btree's meta pages (the
    // latter's counts are hit, so the dump has no header), 1 the catalogue,
    // 3 the btree's root; items lie at the end of a page.
    DamagePage(0, 3500, 3700);
    DamagePage(1, 3900, 4090);
    DamagePage(2, 28, 48);
    DamagePage(3, 3900, 4000);
    DamagePage(nLeaf, 3500, 3700);
    // Records whose key lay on a damaged page may be lost; all others must stay.
    auto fOnDamagedPage = [&](const std::string& strKeyHex) {
        // Looks for the raw key bytes in the original pages. A key that the root repeats to guide
        // searches also counts as damaged, which only makes the test more lenient.
        const std::vector<unsigned char> vchKey = HexToBytes(strKeyHex);
        const std::string strKey(vchKey.begin(), vchKey.end());
        for (int nPage : {0, 1, 2, 3, nLeaf}) {
            if (strOriginal.substr(static_cast<size_t>(nPage) * PAGE_SIZE, PAGE_SIZE).find(strKey) != std::string::npos)
                return true;
        }
        return false;
    };
    // Opened again only after the damage, so that the pages come from the file.
    ASSERT_TRUE(dbEnvMain.OpenEnv(GetDataDirectory(true).string()));
    // Without a recovery function the damage is reported and nothing is rebuilt.
    EXPECT_EQ(dbEnvMain.Verify("wallet.dat", nullptr), CDBEnv::RECOVERY_BAD);
    // A rebuilt file counts as recovered, so start-up warns and goes on.
    EXPECT_EQ(dbEnvMain.Verify("wallet.dat", CWalletDB::Recover), CDBEnv::RECOVERY_GOOD);
    EXPECT_TRUE(HasBackup());
    const std::map<std::string, std::string> after = RawRecords("wallet.dat");
    int nLost = 0;
    for (const auto& [strKey, strValue] : before) {
        if (fOnDamagedPage(strKey)) {
            // Records on damaged pages may be lost or kept; the losses are only counted.
            nLost += after.count(strKey) == 0;
            continue;
        }
        ASSERT_EQ(after.count(strKey), 1u) << strKey;
        EXPECT_EQ(after.at(strKey), strValue);
    }
    // A page of 4096 bytes holds a few dozen records of a little over 100 bytes, so losing 60 of
    // the 301 would mean more than one leaf was lost.
    EXPECT_LT(nLost, 60);
    // The name of the btree is itself a key on the catalogue page. A dump that also reads that
    // page must not turn it into a wallet record.
    const std::string strCatalogueKey = "main";
    EXPECT_EQ(after.count(BytesToHex(strCatalogueKey.begin(), strCatalogueKey.end())), 0u);
    // Junk from the damaged leaf may fail to read, but never as key material.
    CWallet wallet("wallet.dat");
    bool fFirstRun;
    const WalletLoadResult result = wallet.LoadWalletFile(fFirstRun);
    EXPECT_TRUE(result == LOAD_OK || result == LOAD_NONCRITICAL_ERROR) << result;
}

// The aggressive dump prints a placeholder for the half of a pair it could
// not read, and may list such a pair before the intact copy of the record.
// Written here as records, the placeholders must not reach the rebuilt file.
TEST_F(WalletRecovery, HalfReadPairsOfTheDumpAreDropped)
{
    const CKey key = NewKey();
    const CKey halfRead = NewKey();
    const std::string strUnknownKey = "UNKNOWN_KEY";
    const std::string strUnknownData = "UNKNOWN_DATA";
    {
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.PutKey(key.GetPubKey(), key.GetPrivKey()));
        CDataStream ssKey(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        // A proper "key" record whose value is the placeholder, as if only the key half had been
        // read.
        ssKey << std::string("key") << halfRead.GetPubKey();
        CDataStream ssValue(strUnknownData.begin(), strUnknownData.end(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ASSERT_TRUE(db.PutRaw(ssKey, ssValue, false));
        // Raw letters without a length byte, as the placeholder stands in the dump.
        CDataStream ssOrphanKey(strUnknownKey.begin(), strUnknownKey.end(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CDataStream ssOrphanValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ssOrphanValue << std::string("a label");
        ASSERT_TRUE(db.PutRaw(ssOrphanKey, ssOrphanValue, false));
    }
    // Both placeholders are in the file at this point. Removing them by hand gives what recovery
    // should leave: the intact key and the version record.
    std::map<std::string, std::string> expected = RawRecords("wallet.dat");
    ASSERT_EQ(expected.size(), 4u); // with "version"
    expected.erase(Str("key") + HexOfObject(halfRead.GetPubKey()));
    expected.erase(BytesToHex(strUnknownKey.begin(), strUnknownKey.end()));
    dbEnvMain.Flush(false);
    EXPECT_TRUE(CWalletDB::Recover(dbEnvMain, "wallet.dat"));
    EXPECT_EQ(RawRecords("wallet.dat"), expected);
    CWallet wallet("wallet.dat");
    bool fFirstRun;
    // A placeholder left under "key" would be read as a private key and make the load fail.
    EXPECT_EQ(wallet.LoadWalletFile(fFirstRun), LOAD_OK);
}

TEST_F(WalletRecovery, NothingSalvagedKeepsTheWalletFile)
{
    dbEnvMain.Flush(false);
    // The file is closed first, then replaced by three pages without any btree structure. The
    // stream is a temporary, so the bytes are written out when the statement ends.
    std::ofstream(PathOf("wallet.dat"), std::ios::binary) << std::string(3 * PAGE_SIZE, '\x11');
    EXPECT_FALSE(CWalletDB::Recover(dbEnvMain, "wallet.dat"));
    // With no record found there is nothing better to put in place: the file must be back under
    // its own name with its bytes, and no .bak may remain.
    EXPECT_EQ(ReadFileBytes(), std::string(3 * PAGE_SIZE, '\x11'));
    EXPECT_FALSE(HasBackup());
}

} // namespace

namespace {

TEST_F(WalletRecovery, SalvageGivesOnePairPerRecordAndFailsOnDamage)
{
    const std::map<std::string, std::string> before = MakeWallet(300);
    CDBEnv::KeyValPairs vPairs;
    ASSERT_TRUE(dbEnvMain.Salvage("wallet.dat", false, vPairs));
    std::map<std::string, std::string> salvaged;
    for (const auto& [vchKey, vchValue] : vPairs)
        salvaged[Hex(vchKey)] = Hex(vchValue);
    // Compared separately because the map would hide a pair that was delivered twice.
    EXPECT_EQ(vPairs.size(), before.size());
    EXPECT_EQ(salvaged, before);

    ShutDownWalletEnvironment();
    DamagePage(3, 3900, 4000);
    DamagePage(6, 3500, 3700);
    ASSERT_TRUE(dbEnvMain.OpenEnv(GetDataDirectory(true).string()));
    // The pairs of the first pass would otherwise still be there and hide whether the failed pass
    // returned any.
    vPairs.clear();
    EXPECT_FALSE(dbEnvMain.Salvage("wallet.dat", false, vPairs));
    EXPECT_TRUE(vPairs.empty());
    // The aggressive dump reads past the damage (5.3 may then report success).
    (void)dbEnvMain.Salvage("wallet.dat", true, vPairs);
    // More than 200 pairs have to come through in spite of two damaged pages. The number may
    // include half-read pairs, so no exact count is expected.
    EXPECT_GT(vPairs.size(), 200u);
    EXPECT_NE(LogText().find("Error: Rerun with aggressive mode to ignore errors and continue.\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Environment start-up, backup and flushing

TEST_F(WalletRecords, AnUnrecoverableLogIsMovedAsideAndTheEnvironmentRetried)
{
    ShutDownWalletEnvironment();
    const std::string strDataDir = GetDataDirectory(true).string();
    // An environment the program cannot open: its log directory is a file.
    fs::remove_all(dir / "database");
    std::ofstream((dir / "database").string(), std::ios::binary) << std::string(20000, 'x');
    // Berkeley DB keeps some memory of a failed open: that stays in a child.
    const int nStatus = RunInChild([&] {
        // First shows that the environment really cannot be opened as it is. Each failing step has
        // its own exit status, so the parent can tell which one it was.
        if (dbEnvMain.OpenEnv(strDataDir))
            return 1;
        // Has to move the obstacle aside and succeed on the second attempt.
        if (!OpenWalletEnvironment(strDataDir))
            return 2;
        CDB db("wallet.dat", "r+");
        if (!db.Write(std::string("k"), 1))
            return 3;
        // The object is still in scope here, so its handle is closed by hand before the
        // environment goes away.
        db.CloseHandle();
        ShutDownWalletEnvironment();
        return 0;
    });
    ASSERT_EQ(nStatus, 0);
    EXPECT_NE(LogText().find(". Retrying.\n"), std::string::npos);
    int nMoved = 0;
    // The dot in the prefix leaves out the new "database" directory and counts only what was moved
    // aside.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        nMoved += entry.path().filename().string().rfind("database.", 0) == 0;
    EXPECT_EQ(nMoved, 1);
    // This process opens the file afresh, so finding the record shows that the child's write
    // reached the disk.
    CDB db("wallet.dat", "r");
    EXPECT_TRUE(db.Contains(std::string("k")));
}

class WalletBackup : public WalletRecords
{
protected:
    // Constructed before SetUp creates the file, and not loaded in these tests.
    CWallet wallet{"wallet.dat"};
};

TEST_F(WalletBackup, CopiesIntoDirectoriesAndOverFilesPrivately)
{
    {
        // The handle is closed before the backup, which would otherwise find the file in use.
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.PutLabel("a", "b"));
    }
    const fs::path pathBackups = dir / "backups";
    fs::create_directories(pathBackups);
    // A directory as the target receives a copy under the wallet's own file name.
    ASSERT_TRUE(BackupWalletFile(wallet, pathBackups.string()));
    const fs::path pathCopy = pathBackups / "wallet.dat";
    // The bytes are equal only when the label has reached the file itself and not just the log.
    EXPECT_EQ(ReadWholeFile(pathCopy), ReadWholeFile(PathOf("wallet.dat")));
    struct stat st;
    ASSERT_EQ(stat(pathCopy.c_str(), &st), 0);
    // The mask leaves the permission bits: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(LogText().find("copied wallet.dat to " + pathCopy.string() + "\n"), std::string::npos);

    const fs::path pathFile = dir / "named.bak";
    // An existing file, to show that the copy replaces the old content completely.
    std::ofstream(pathFile.string()) << "old";
    ASSERT_TRUE(BackupWalletFile(wallet, pathFile.string()));
    EXPECT_EQ(ReadWholeFile(pathFile), ReadWholeFile(PathOf("wallet.dat")));
    // Nothing but the two copies was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(pathBackups), fs::directory_iterator()), 1);
}

TEST_F(WalletBackup, RefusesTheWalletFileItselfAFileInUseAndAScratchWallet)
{
    const std::string strBefore = ReadWholeFile(PathOf("wallet.dat"));
    EXPECT_FALSE(BackupWalletFile(wallet, PathOf("wallet.dat")));
    // The directory that holds the wallet leads to the same file as the path above.
    EXPECT_FALSE(BackupWalletFile(wallet, GetDataDirectory(true).string()));
    // Another spelling of the same path, so comparing the two as text would not be enough.
    EXPECT_FALSE(BackupWalletFile(wallet, (dir / "." / "wallet.dat").string()));
    EXPECT_EQ(ReadWholeFile(PathOf("wallet.dat")), strBefore);
    {
        CWalletDB busy("wallet.dat");
        // The handle stays open during the whole call, so the backup has to give up instead of
        // waiting for it to close.
        EXPECT_FALSE(BackupWalletFile(wallet, (dir / "copy").string(), 300));
    }
    EXPECT_FALSE(fs::exists(dir / "copy"));
    CWallet scratch;
    // This wallet has no file, so there is nothing to copy.
    EXPECT_FALSE(BackupWalletFile(scratch, (dir / "copy").string()));
}

// The flush thread starts once per process, so each case runs in a child.
class WalletFlushing : public WalletRecords
{
protected:
    static int CountOf(const std::string& strText, const std::string& strWhat)
    {
        int nCount = 0;
        // Starts again one character after each hit, so overlapping matches would be counted as
        // well.
        for (size_t nPos = strText.find(strWhat); nPos != std::string::npos; nPos = strText.find(strWhat, nPos + 1))
            nCount++;
        return nCount;
    }
};

TEST_F(WalletFlushing, OneFlushAfterQuietAndNoneWhileAHandleIsOpen)
{
    // The exit status names the step that failed, since a gtest failure recorded in the child
    // would not reach the parent.
    const int nStatus = RunInChild([&] {
        // From here on the clock moves only when the test sets it, while the sleeps take real time
        // and give the flush thread its turns.
        SetTimeOverride(1000000);
        boost::thread flusher(WalletFlushThread, std::string("wallet.dat"));
        // The handle closes when the lambda returns, so a plain write leaves nothing open that
        // would hold back a flush.
        auto write = [] {
            CWalletDB db("wallet.dat");
            return db.PutLabel("a", "b");
        };
        auto wait = [](int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); };
        if (!write())
            return 1;
        // Writes that keep coming postpone the flush.
        for (int i = 0; i < 4; i++) {
            // Each round gives the thread real time to notice the last write, then moves the clock
            // by one second and writes again. The clock ends at 1000004 without a quiet stretch
            // long enough to flush.
            wait(600);
            SetTimeOverride(1000001 + i);
            (void)write();
        }
        wait(700);
        if (CountOf(LogText(), "Flushing wallet.dat\n") != 0)
            return 2;
        // The clock moves only after the thread saw the last write.
        SetTimeOverride(1000010);
        // The clock now stands six seconds after its last setting, and no write has come since.
        // One start line and one end line show a single complete flush.
        wait(1300);
        if (CountOf(LogText(), "Flushing wallet.dat\n") != 1 || CountOf(LogText(), "Flushed wallet.dat ") != 1)
            return 3;
        wait(1100);
        // Nothing was written since the flush, so there must not be another.
        if (CountOf(LogText(), "Flushing wallet.dat\n") != 1)
            return 4;
        // A write, then quiet, but a handle stays open.
        {
            CWalletDB held("wallet.dat");
            (void)held.PutLabel("c", "d");
            wait(600);
            // Ten seconds of quiet would be enough as before, but the open handle has to hold the
            // flush back.
            SetTimeOverride(1000020);
            wait(1300);
            if (CountOf(LogText(), "Flushing wallet.dat\n") != 1)
                return 5;
        }
        wait(1100);
        // The write was not forgotten: once the handle is closed, the flush follows without any
        // change of the clock.
        if (CountOf(LogText(), "Flushing wallet.dat\n") != 2)
            return 6;
        // A second flush thread returns at once.
        boost::thread second(WalletFlushThread, std::string("wallet.dat"));
        // A thread that kept running would make the timed join return false after two seconds.
        if (!second.timed_join(boost::posix_time::seconds(2)))
            return 7;
        // The first thread loops until interrupted. It is joined before the environment is closed,
        // so that it cannot use the environment during shutdown.
        flusher.interrupt();
        flusher.join();
        ShutDownWalletEnvironment();
        return 0;
    });
    EXPECT_EQ(nStatus, 0);
}

TEST_F(WalletFlushing, TurnedOffTheThreadReturnsAtOnce)
{
    // Set before the child starts, which inherits the options.
    UseOptions({"-flushwallet=0"});
    const int nStatus = RunInChild([] {
        boost::thread flusher(WalletFlushThread, std::string("wallet.dat"));
        // Returning within two seconds, without an interrupt, shows that the loop was not entered.
        return flusher.timed_join(boost::posix_time::seconds(2)) ? 0 : 1;
    });
    EXPECT_EQ(nStatus, 0);
}

} // namespace
