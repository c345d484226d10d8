#include "walletdb.h"

#include "base58.h"
#include "chain.h"
#include "wallet.h"
#include "walletfixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace fs = boost::filesystem;

namespace {

// Hex of a string in its stored form: compact length, then the letters.
std::string Str(const std::string& str)
{
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << str;
    return HexOf(ss);
}

std::string Hex(const std::vector<unsigned char>& vch) { return BytesToHex(vch.begin(), vch.end()); }

const std::string VERSION_HEX = "62670100"; // 92002, the stream version

CScript TrueScript()
{
    CScript script;
    script.push_back(0x51);
    return script;
}

// A transaction that passes the context-free checks.
CTransaction MakeTx(int nOutputs, uint64_t nSeed)
{
    CTransaction tx;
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
        nLastAccountingEntryNo = 0;
        CDB create("wallet.dat", "cr+");
    }
};

struct RecordCase {
    const char* pszName;
    std::function<bool(CWalletDB&)> write;
    std::string strKeyHex;
    std::string strValueHex;
    bool fCounts;
};

TEST_F(WalletRecords, EveryWriterStoresItsHandBuiltBytes)
{
    const CKey key = NewKey();
    const CPubKey pubkey = key.GetPubKey();
    const std::string strPub = "21" + BytesToHex(pubkey.begin(), pubkey.end());
    const CPrivKey privkey = key.GetPrivKey();
    const std::vector<unsigned char> vchPriv(privkey.begin(), privkey.end());
    CMasterKey masterKey;
    masterKey.vchCryptedKey = {1, 2};
    masterKey.vchSalt = {3};
    CKeyPool pool;
    pool.nCreatedTime = 1000;
    pool.vchPubKey = pubkey;
    CBlockLocator locator;
    locator.vHave = {uint256(0xab)};
    const std::string strHashAb = "ab" + std::string(62, '0');
    CAccount account;
    account.vchPubKey = pubkey;
    CAccountingEntry plain;
    plain.strAccountName = "a";
    plain.nAmount = -5;
    plain.nEntryTime = 100;
    plain.strCounterAccount = "b";
    plain.strNote = "hi";
    CAccountingEntry ordered = plain;
    ordered.nHistoryPos = 7;
    const CScript script = TrueScript();
    const uint160 scriptId(0x1234);

    CWalletTx wtx(MakeTx(3, 1));
    wtx.vfOutputSpent = {0, 1, 0};
    wtx.nHistoryPos = 4;
    wtx.nSmartTime = 5000000000;
    wtx.strSendingAccount = "x";
    wtx.mapNotes["comment"] = "c";
    wtx.vFormFields = {{"f", "v"}};
    wtx.fReceivedTimeFromTx = 1;
    wtx.nReceivedTime = 77;
    wtx.fSentByUs = 1;
    const std::string strTxValue =
        HexOfObject(static_cast<const CMerkleBranchTx&>(wtx)) + "00" + "05" + Str("comment") + Str("c") +
        Str("fromaccount") + Str("x") + Str("n") + Str("4") + Str("spent") + Str("010") + Str("timesmart") +
        Str("5000000000") + "01" + Str("f") + Str("v") + "01000000" + "4d00000000000000" + "01" + "01";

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
            CWalletDB db("wallet.dat");
            ASSERT_TRUE(c.write(db));
        }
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
    EXPECT_EQ(read.nHistoryPos, -1);
    EXPECT_EQ(read.mapNotes, (std::map<std::string, std::string>{{"to", "bob"}}));

    // Without a "spent" note the final byte marks every output.
    const std::string strBase = HexOfObject(static_cast<const CMerkleBranchTx&>(wtx)) + "00" + "00" + "00" +
                                "00000000" + "0000000000000000" + "00";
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
    entry.vNoteTail = {'t', 'a'};
    entry.nHistoryPos = 12;
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << entry;
    CAccountingEntry read;
    ss >> read;
    EXPECT_EQ(read.strNote, "note");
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
    EXPECT_FALSE(db.PutKey(pubkey, NewKey().GetPrivKey()));
    CPrivKey stored;
    ASSERT_TRUE(db.Fetch(std::make_pair(std::string("key"), pubkey), stored));
    EXPECT_TRUE(stored == key.GetPrivKey());
    ASSERT_TRUE(db.Write(std::make_pair(std::string("wkey"), pubkey), 1));
    ASSERT_TRUE(db.PutCryptedKey(pubkey, {1, 2, 3}));
    EXPECT_FALSE(db.Contains(std::make_pair(std::string("key"), pubkey)));
    EXPECT_FALSE(db.Contains(std::make_pair(std::string("wkey"), pubkey)));
    EXPECT_FALSE(db.PutCryptedKey(pubkey, {4}));
    CAccount account;
    account.vchPubKey = pubkey;
    EXPECT_FALSE(db.GetAccount("none", account));
    EXPECT_FALSE(account.vchPubKey.IsValid());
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
        ASSERT_TRUE(PutRawRecord("wallet.dat", strKeyHex, strValueHex));
    }
    int FileVersion()
    {
        CDB db("wallet.dat", "r");
        int n = 0;
        return db.Fetch(std::string("version"), n) ? n : -1;
    }
};

TEST_F(WalletLoading, MinVersionAboveThisProgramIsTooNew)
{
    {
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.PutMinVersion(92003));
        ASSERT_TRUE(db.PutLabel("x", "y"));
    }
    CWallet wallet("wallet.dat");
    EXPECT_EQ(Load(wallet), LOAD_TOO_NEW);
    EXPECT_TRUE(wallet.mapAddressBook.empty());
    {
        CWalletDB db("wallet.dat");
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
        ASSERT_TRUE(db.PutKey(key.GetPubKey(), other.GetPrivKey()));
        ASSERT_TRUE(db.PutLabel("addr", "label"));
        ASSERT_TRUE(db.PutPoolEntry(3, CKeyPool()));
    }
    CWallet wallet("wallet.dat");
    EXPECT_EQ(Load(wallet), LOAD_CORRUPT);
    EXPECT_NE(LogText().find("Error reading wallet database: CPrivKey pubkey inconsistency\n"), std::string::npos);
    EXPECT_EQ(wallet.mapAddressBook.size(), 1u);
    EXPECT_EQ(wallet.setKeyPool, std::set<int64_t>{3});
}

TEST_F(WalletLoading, ATransactionUnderTheWrongIdIsDroppedAndAsksForARescan)
{
    const CWalletTx wtx(MakeTx(1, 3));
    {
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.PutWalletTx(uint256(42), wtx));
    }
    CWallet wallet("wallet.dat");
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
    PutRaw(strKey + "ff", HexOfObject(CMasterKey()));
    CWallet wallet("wallet.dat");
    EXPECT_EQ(Load(wallet), LOAD_CORRUPT);
    EXPECT_NE(LogText().find("Error reading wallet database: duplicate CMasterKey id 5\n"), std::string::npos);
    EXPECT_EQ(wallet.nLastEncryptionKeyId, 5u);
}

TEST_F(WalletLoading, AccountingEntryNumbersContinueAfterTheLargest)
{
    for (uint64_t n : {3, 9, 5}) {
        CAccountingEntry entry;
        entry.strAccountName = "acct";
        entry.nEntrySerial = n;
        entry.nHistoryPos = static_cast<int64_t>(n);
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.RewriteAccountingEntry(entry));
    }
    CWallet wallet("wallet.dat");
    EXPECT_EQ(Load(wallet), LOAD_OK);
    EXPECT_EQ(nLastAccountingEntryNo, 9u);
    CWalletDB db("wallet.dat");
    ASSERT_TRUE(db.PutAccountingEntry(CAccountingEntry{.strAccountName = "acct"}));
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
    EXPECT_EQ(a.fReceivedTimeFromTx, 0u);
    EXPECT_EQ(b.fReceivedTimeFromTx, 1u);
    EXPECT_EQ(b.strSendingAccount, "acct");
    EXPECT_EQ(a.pwallet, &wallet);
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
    EXPECT_NE(again.mapWallet.at(wtxA.GetHash()).nHistoryPos, -1);
    EXPECT_EQ(LogText().find("upgrading tx", strLog.size()), std::string::npos);
}

TEST_F(WalletLoading, LegacyKeysAndVersionStamps)
{
    const CKey key = NewKey();
    LegacyWalletKey wkey;
    wkey.vchPrivKey = key.GetPrivKey();
    wkey.strComment = "old";
    PutRaw(Str("wkey") + HexOfObject(key.GetPubKey()), HexOfObject(wkey));
    PutRaw(Str("version"), "3c280000"); // 10300
    CWallet wallet("wallet.dat");
    ASSERT_EQ(Load(wallet), LOAD_OK);
    EXPECT_TRUE(wallet.HasKey(key.GetPubKey().ComputeKeyId()));
    EXPECT_NE(LogText().find("nFileVersion = 300\n"), std::string::npos);
    EXPECT_EQ(FileVersion(), 92002);
}

TEST_F(WalletLoading, AnEncryptedWalletOfVersion50000IsRewrittenWithoutItsPool)
{
    const CKey key = NewKey();
    PutRaw(Str("ckey") + HexOfObject(key.GetPubKey()), "03010203");
    PutRaw(Str("version"), "50c30000"); // 50000
    PutRaw(Str("pool") + "0100000000000000", HexOfObject(CKeyPool()));
    PutRaw(Str("poolside"), "00");
    CWallet wallet("wallet.dat");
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
