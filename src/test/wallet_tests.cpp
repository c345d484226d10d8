/*
 * Checks what a CWallet writes to its Berkeley DB file and what a second CWallet reads back from
 * it. The usual path is to change the wallet or write records through CWalletDB, look at the
 * stored bytes as hex key and value pairs, then load the same file into a fresh object and
 * compare. Helpers build small deterministic transactions and accounting entries, so that expected
 * keys, orders and sums can be worked out by hand. The last test also sends the file through the
 * external database tools.
 */
#include "wallet.h"

#include "base58.h"
#include "chain.h"
#include "hash.h"
#include "walletfixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = boost::filesystem;

namespace {

CScript TrueScript()
{
    CScript script;
    script.push_back(0x51);
    return script;
}

// The id under which a script is filed: the "cscript" record key is built from this hash.
uint160 TrueScriptId()
{
    const CScript script = TrueScript();
    return Ripemd160Sha256(script.begin(), script.end());
}

// Equal arguments give an equal transaction and hash, so a test can call this twice and get the
// same map key. The seed changes only the spent outpoint, which is enough to make the hashes
// differ. Two outputs are worth 1000 and 2000.
CTransaction MakeTx(int nOutputs, uint64_t nSeed)
{
    CTransaction tx;
    tx.vin.push_back(CTxIn(COutPoint(uint256(nSeed + 1), 0)));
    for (int i = 0; i < nOutputs; i++)
        tx.vout.push_back(CTxOut(1000 * (i + 1), TrueScript()));
    return tx;
}

// Gives each test a wallet already loaded from a new wallet.dat. The base SetUp has to run before
// the load, and a failed assertion in SetUp keeps the test body from running.
class WalletObject : public WalletDirTest
{
protected:
    void SetUp() override
    {
        WalletDirTest::SetUp();
        // Reset so that entry numbers do not depend on tests that ran earlier in the same process.
        nLastAccountingEntryNo = 0;
        bool fFirstRun = false;
        ASSERT_EQ(wallet.LoadWalletFile(fFirstRun), LOAD_OK);
        ASSERT_TRUE(fFirstRun);
    }
    // Looks in the file and not in the wallet object, so it proves that a record was written. The
    // key is the hex of the serialized key object.
    bool HasRecord(const std::string& strKeyHex) { return RawRecords("wallet.dat").count(strKeyHex) == 1; }
    int MinVersionRecord()
    {
        CWalletDB db("wallet.dat", "r");
        int n = 0;
        return db.Fetch(std::string("minversion"), n) ? n : -1;
    }
    const std::string strAddrIncoming = HexOfObject(std::make_pair(std::string("setting"), std::string("addrIncoming")));

    CWallet wallet{"wallet.dat"};
};

TEST_F(WalletObject, FormatVersionsRiseAsAskedAndAreStored)
{
    // One request and its expected outcome. An nMinVersion of -1 means that no "minversion" record
    // may exist; fSetting tells whether the addrIncoming setting must be there.
    struct Case {
        int nVersion;
        bool fExplicit;
        int nFormat, nCap, nMinVersion;
        bool fSetting;
    };
    // An explicit request for 40000 goes up to 60000 and is recorded, while the same number asked
    // for implicitly stays at 40000 and leaves no "minversion" record. An explicit 10500 is taken
    // as it is, and it alone leaves no addrIncoming setting.
    for (const Case& c : {Case{40000, true, 60000, 60000, 60000, true}, Case{40000, false, 40000, 40000, -1, true},
                          Case{10500, true, 10500, 10500, -1, false}}) {
        SCOPED_TRACE(c.nVersion);
        // The flag is part of the name, as in w400001.dat and w400000.dat, so the two cases for
        // 40000 do not share a file.
        CWallet w(FormatString("w%d%d.dat", c.nVersion, c.fExplicit));
        {
            // Creates the database file, and the scope closes this handle before the wallet writes
            // to it.
            CWalletDB create(w.strDbFile, "cr+");
        }
        EXPECT_TRUE(w.RequireMinVersion(c.nVersion, nullptr, c.fExplicit));
        EXPECT_EQ(w.nWalletFormat, c.nFormat);
        EXPECT_EQ(w.nWalletFormatCap, c.nCap);
        std::map<std::string, std::string> records = RawRecords(w.strDbFile);
        EXPECT_EQ(records.count(strAddrIncoming), c.fSetting ? 1u : 0u);
        const std::string strMin = HexOfObject(std::string("minversion"));
        // A missing record is compared as an empty string, which keeps operator[] from inserting a
        // key that was not found.
        EXPECT_EQ(records.count(strMin) ? records[strMin] : "", c.nMinVersion < 0 ? "" : HexOfObject(c.nMinVersion));
    }
    EXPECT_TRUE(wallet.AllowVersionUpTo(60000));
    EXPECT_EQ(wallet.nWalletFormatCap, 60000);
    // Set directly to put the format above the next request: a cap of 30000 would fall below
    // 40000, so it is refused and the old cap stays.
    wallet.nWalletFormat = 40000;
    EXPECT_FALSE(wallet.AllowVersionUpTo(30000));
    EXPECT_EQ(wallet.nWalletFormatCap, 60000);
}

TEST_F(WalletObject, KeysScriptsAndDefaultKeyAreWritten)
{
    const CPubKey pubkey = wallet.GenerateNewKey();
    EXPECT_TRUE(pubkey.IsValid());
    EXPECT_EQ(wallet.nWalletFormat, FORMAT_BASE); // cap below 60000: format unchanged
    EXPECT_TRUE(HasRecord(HexOfObject(std::make_pair(std::string("key"), pubkey))));
    EXPECT_TRUE(wallet.AddRedeemScript(TrueScript()));
    EXPECT_TRUE(HasRecord(
        HexOfObject(std::make_pair(std::string("cscript"), TrueScriptId()))));
    EXPECT_TRUE(wallet.ChangeDefaultKey(pubkey));
    EXPECT_EQ(wallet.pubkeyDefault, pubkey);

    // Starts with the opposite of the expected value, so the check below passes only if the load
    // sets it.
    bool fFirstRun = true;
    // A second object on the same file knows only what was stored, so the checks on it do not lean
    // on the first wallet's memory.
    CWallet reloaded("wallet.dat");
    ASSERT_EQ(reloaded.LoadWalletFile(fFirstRun), LOAD_OK);
    EXPECT_FALSE(fFirstRun);
    EXPECT_TRUE(reloaded.HasKey(pubkey.ComputeKeyId()));
    EXPECT_EQ(reloaded.pubkeyDefault, pubkey);
}

TEST_F(WalletObject, AnEncryptedWalletWritesOnlyCryptedKeysAndALockedOneCannotMakeKeys)
{
    KeyMaterial vchMaster(32, 7);
    ASSERT_TRUE(wallet.EncryptAllKeys(vchMaster));
    // Encryption alone is not enough here: the wallet needs the master key in memory to encrypt
    // the key added below.
    ASSERT_TRUE(wallet.UnlockWith(vchMaster));
    CKey key;
    key.GenerateNew();
    const CPubKey pubkey = key.GetPubKey();
    ASSERT_TRUE(wallet.AddKeyPair(key, pubkey));
    EXPECT_TRUE(HasRecord(HexOfObject(std::make_pair(std::string("ckey"), pubkey))));
    EXPECT_FALSE(HasRecord(HexOfObject(std::make_pair(std::string("key"), pubkey))));
    // Without the master key a new key cannot be encrypted for storage, so GenerateNewKey has to
    // throw instead of returning a key that was not saved.
    ASSERT_TRUE(wallet.Relock());
    try {
        (void)wallet.GenerateNewKey();
        FAIL() << "a locked wallet made a key";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CWallet::GenerateNewKey() : AddKey failed");
    }
}

TEST_F(WalletObject, HistoryPositionsAndLocatorsAreStoredOnlyWithAFile)
{
    EXPECT_EQ(wallet.TakeNextOrderPos(), 0);
    EXPECT_EQ(wallet.TakeNextOrderPos(), 1);
    // The record holds the next free position, not the last one used: after 0 and 1 it is 2. The
    // comparison is on serialized bytes, so the int64_t type matters as much as the value.
    EXPECT_EQ(RawRecords("wallet.dat").at(HexOfObject(std::string("orderposnext"))), HexOfObject(int64_t{2}));
    CBlockLocator locator;
    locator.vHave = {uint256(3)};
    wallet.StoreBestBlockLocator(locator);
    CBlockLocator read;
    {
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.GetBestBlock(read));
    }
    EXPECT_EQ(read.vHave, locator.vHave);

    // A wallet without a file writes nothing, not even a file named "".
    CWallet scratch;
    bool fFirstRun = true;
    EXPECT_EQ(scratch.LoadWalletFile(fFirstRun), LOAD_OK);
    EXPECT_TRUE(fFirstRun);
    // Positions are counted per wallet: this one starts at 0 although the other has already
    // reached 2.
    EXPECT_EQ(scratch.TakeNextOrderPos(), 0);
    scratch.StoreBestBlockLocator(locator);
    EXPECT_TRUE(scratch.AddRedeemScript(TrueScript()));
    EXPECT_EQ(dbEnvMain.mapFileUseCount.count(""), 0u);
    // A default transaction has no history position, which -1 marks, and the renumbering on load
    // looks for such items.
    const CWalletTx fresh;
    EXPECT_EQ(fresh.nHistoryPos, -1);
    EXPECT_EQ(fresh.nTxIndex, -1);
    EXPECT_TRUE(fresh.vfOutputSpent.empty());
    EXPECT_EQ(fresh.GetDisplayTime(), 0);
}

// ---------------------------------------------------------------------------
// Accounting entries and the ordered history

CAccountingEntry Entry(const std::string& strAccount, uint64_t nSerial, int64_t nPos, int64_t nTime = 0)
{
    CAccountingEntry entry;
    entry.strAccountName = strAccount;
    entry.nEntrySerial = nSerial;
    entry.nHistoryPos = nPos;
    entry.nEntryTime = nTime;
    // The amount equals the serial, so a total shows which entries were added up.
    entry.nAmount = static_cast<int64_t>(nSerial);
    return entry;
}

// Keeps the order of the list, so comparing the result checks the order as well as the contents.
std::vector<uint64_t> Serials(const std::list<CAccountingEntry>& entries)
{
    std::vector<uint64_t> v;
    for (const CAccountingEntry& entry : entries)
        v.push_back(entry.nEntrySerial);
    return v;
}

TEST_F(WalletObject, EntriesListByAccountInKeyOrder)
{
    {
        CWalletDB db("wallet.dat");
        // Written out of key order on purpose. The accounts "b" and "bb" share a prefix, so a
        // listing of "b" that matched prefixes would wrongly pick up 9.
        for (const CAccountingEntry& entry : {Entry("b", 1, 0), Entry("b", 2, 1), Entry("b", 256, 2), Entry("", 7, 3),
                                              Entry("a", 8, 4), Entry("bb", 9, 5)})
            ASSERT_TRUE(db.RewriteAccountingEntry(entry));
    }
    CWalletDB db("wallet.dat");
    struct Case {
        const char* pszAccount;
        std::vector<uint64_t> vSerials;
    };
    // Little-endian numbers: 256 (00 01 ...) sorts before 1 (01 00 ...).
    for (const Case& c : {Case{"b", {256, 1, 2}}, Case{"", {7}}, Case{"a", {8}}, Case{"none", {}},
                          Case{"*", {7, 8, 256, 1, 2, 9}}}) {
        std::list<CAccountingEntry> entries;
        db.ListAccountCreditDebit(c.pszAccount, entries);
        EXPECT_EQ(Serials(entries), c.vSerials) << c.pszAccount;
    }
    // 1 + 2 + 256; the 9 of account "bb" stays out.
    EXPECT_EQ(db.AccountCreditDebitTotal("b"), 259);
}

TEST_F(WalletObject, RenumberingGivesPositionsInTimeOrder)
{
    // P (-1, a transaction), Q (0, an entry), R (-1, an entry) in time order,
    // and an entry of a named account without a position.
    CWalletTx& p = wallet.mapWallet[MakeTx(1, 1).GetHash()];
    // Replaces the default object that operator[] inserted. Its position is still -1, which makes
    // the load below assign positions.
    p = CWalletTx(MakeTx(1, 1));
    p.nReceivedTime = 10;
    {
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.PutWalletTx(p.GetHash(), p));
        ASSERT_TRUE(db.RewriteAccountingEntry(Entry("", 1, 0, 20)));
        ASSERT_TRUE(db.RewriteAccountingEntry(Entry("", 2, -1, 30)));
        ASSERT_TRUE(db.RewriteAccountingEntry(Entry("named", 3, -1, 5)));
    }
    // Loading renumbers by time: P at 10 takes 0, Q at 20 moves from 0 to 1 and R at 30 gets 2, so
    // the next free position is 3. The entry of the named account keeps -1 and uses up no number,
    // although its time of 5 is the earliest.
    CWallet loaded("wallet.dat");
    bool fFirstRun;
    ASSERT_EQ(loaded.LoadWalletFile(fFirstRun), LOAD_OK);
    EXPECT_EQ(loaded.mapWallet.at(p.GetHash()).nHistoryPos, 0);
    EXPECT_EQ(loaded.nNextOrderPos, 3);
    // Read from the file again, which shows that the new entry positions were stored and not just
    // held in memory.
    CWalletDB db("wallet.dat");
    std::list<CAccountingEntry> entries;
    db.ListAccountCreditDebit("*", entries);
    std::map<uint64_t, int64_t> positions;
    for (const CAccountingEntry& entry : entries)
        positions[entry.nEntrySerial] = entry.nHistoryPos;
    EXPECT_EQ(positions, (std::map<uint64_t, int64_t>{{1, 1}, {2, 2}, {3, -1}}));

    // The ordered history: unpositioned items first, the transaction before
    // an entry at the same position.
    CWalletTx& unordered = loaded.mapWallet[MakeTx(1, 2).GetHash()];
    unordered = CWalletTx(MakeTx(1, 2));
    // Changed in memory only, to make P tie with Q at position 1.
    loaded.mapWallet.at(p.GetHash()).nHistoryPos = 1;
    std::list<CAccountingEntry> all;
    SCOPED_LOCK(loaded.cs_wallet);
    const HistoryItems items = loaded.BuildOrderedHistory(all, "*");
    std::vector<std::string> order;
    // The first member of an item is set for a transaction and null for an entry, so each label
    // gives the position and the kind, such as "1tx".
    for (const auto& [nPos, item] : items)
        order.push_back(FormatString("%lld%s", static_cast<long long>(nPos), item.first ? "tx" : "entry"));
    EXPECT_EQ(order, (std::vector<std::string>{"-1tx", "-1entry", "1tx", "1entry", "2entry"}));
}

// ---------------------------------------------------------------------------
// A wallet holding every kind of record, through the file tools of 5.3

std::map<std::string, std::string> ParseDumpPairs(const std::string& strDump)
{
    // Data lines of a dump begin with a space and alternate between key and value, so " 01"
    // followed by " 02" gives the pair 01 and 02.
    std::map<std::string, std::string> pairs;
    std::istringstream in(strDump);
    std::string strLine;
    std::string strKey;
    bool fHaveKey = false;
    while (std::getline(in, strLine)) {
        // Header and footer lines have no leading space. They also reset the pairing, so the next
        // data line is taken as a key.
        if (strLine.empty() || strLine[0] != ' ') {
            fHaveKey = false;
            continue;
        }
        if (fHaveKey)
            pairs[strKey] = strLine.substr(1);
        else
            strKey = strLine.substr(1);
        fHaveKey = !fHaveKey;
    }
    return pairs;
}

// The transaction and its merkle branch are compared as serialized bytes, the wallet's own fields
// one by one, so a failure names the field that differs. For the supporting transactions only the
// count is compared.
void ExpectSameTx(const CWalletTx& a, const CWalletTx& b)
{
    EXPECT_EQ(HexOfObject(static_cast<const CMerkleBranchTx&>(a)), HexOfObject(static_cast<const CMerkleBranchTx&>(b)));
    EXPECT_EQ(a.vSupportTxs.size(), b.vSupportTxs.size());
    EXPECT_EQ(a.mapNotes, b.mapNotes);
    EXPECT_EQ(a.vFormFields, b.vFormFields);
    EXPECT_EQ(a.fReceivedTimeFromTx, b.fReceivedTimeFromTx);
    EXPECT_EQ(a.nReceivedTime, b.nReceivedTime);
    EXPECT_EQ(a.nSmartTime, b.nSmartTime);
    EXPECT_EQ(a.fSentByUs, b.fSentByUs);
    EXPECT_EQ(a.strSendingAccount, b.strSendingAccount);
    EXPECT_EQ(a.vfOutputSpent, b.vfOutputSpent);
    EXPECT_EQ(a.nHistoryPos, b.nHistoryPos);
}

// Fills nearly every field with a value other than its default, so that a field lost on the way
// through the file shows up as a difference.
TEST_F(WalletObject, EveryKindOfRecordSurvivesTheFileToolsAndReloadsEqual)
{
    const CPubKey pubkey = wallet.GenerateNewKey();
    ASSERT_TRUE(wallet.AddRedeemScript(TrueScript()));
    ASSERT_TRUE(wallet.ChangeDefaultKey(pubkey));
    wallet.RequireMinVersion(60000, nullptr, true);
    CWalletTx wtx(MakeTx(2, 9));
    wtx.vSupportTxs.push_back(CMerkleBranchTx(MakeTx(1, 10)));
    wtx.mapNotes["comment"] = "rent";
    wtx.vFormFields = {{"message", "hello"}};
    wtx.nReceivedTime = 1700000000;
    wtx.nSmartTime = 1700000001;
    wtx.fSentByUs = 1;
    wtx.strSendingAccount = "savings";
    wtx.vfOutputSpent = {1, 0};
    // Takes position 0; the accounting entry below takes 1, which leaves 2 as the next position
    // expected after the reload.
    wtx.nHistoryPos = wallet.TakeNextOrderPos();
    CMasterKey masterKey;
    masterKey.vchCryptedKey = std::vector<unsigned char>(48, 1);
    masterKey.vchSalt = std::vector<unsigned char>(8, 2);
    {
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.PutWalletTx(wtx.GetHash(), wtx));
        ASSERT_TRUE(db.PutLabel(CSarvexAddress(TxDestination(pubkey.ComputeKeyId())).ToString(), "mine"));
        // The pool entry and the master key are both filed under number 1, which has to come back
        // as the only member of setKeyPool and as nLastEncryptionKeyId.
        ASSERT_TRUE(db.PutPoolEntry(1, CKeyPool{5, pubkey}));
        ASSERT_TRUE(db.PutMasterKey(1, masterKey));
        ASSERT_TRUE(db.PutAccount("savings", CAccount{pubkey}));
        CAccountingEntry entry = Entry("savings", 0, wallet.TakeNextOrderPos(), 1700000002);
        entry.strNote = "move";
        ASSERT_TRUE(db.PutAccountingEntry(entry));
        CBlockLocator locator;
        locator.vHave = {uint256(77)};
        ASSERT_TRUE(db.PutBestBlock(locator));
    }
    // This snapshot is the reference for both the external dump and the file after the reload.
    // Records are counted by key, so "orderposnext" counts once although two positions were taken.
    const std::map<std::string, std::string> records = RawRecords("wallet.dat");
    EXPECT_EQ(records.size(), 14u);
    // The tools are separate processes that read the file itself, so the environment is closed
    // first to have everything in it.
    ShutDownWalletEnvironment();

    EXPECT_EQ(RunCommand("db5.3_verify -q " + PathOf("wallet.dat")), 0);
    const std::string strDumpFile = (dir / "dump.txt").string();
    // The records live in the named database "main" inside the file, which -s selects. The dump
    // prints keys and values in hex, so it can be compared with the raw records directly.
    ASSERT_EQ(RunCommand("db5.3_dump -s main " + PathOf("wallet.dat") + " > " + strDumpFile), 0);
    EXPECT_EQ(ParseDumpPairs(ReadWholeFile(strDumpFile)), records);

    CWallet reloaded("wallet.dat");
    bool fFirstRun = true;
    ASSERT_EQ(reloaded.LoadWalletFile(fFirstRun), LOAD_OK);
    EXPECT_FALSE(fFirstRun);
    EXPECT_EQ(reloaded.nWalletFormat, 60000);
    EXPECT_EQ(reloaded.pubkeyDefault, pubkey);
    EXPECT_EQ(reloaded.nNextOrderPos, 2);
    EXPECT_EQ(reloaded.setKeyPool, std::set<int64_t>{1});
    EXPECT_EQ(reloaded.mapEncryptionKeys.at(1), masterKey);
    EXPECT_EQ(reloaded.nLastEncryptionKeyId, 1u);
    EXPECT_EQ(reloaded.mapAddressBook.at(TxDestination(pubkey.ComputeKeyId())), "mine");
    // Deriving the public key from the loaded private key shows that the secret itself survived,
    // not just its id.
    CKey key;
    ASSERT_TRUE(reloaded.LookupKey(pubkey.ComputeKeyId(), key));
    EXPECT_EQ(key.GetPubKey(), pubkey);
    EXPECT_TRUE(reloaded.HasRedeemScript(CScriptID(TrueScriptId())));
    ASSERT_EQ(reloaded.mapWallet.size(), 1u);
    ExpectSameTx(reloaded.mapWallet.at(wtx.GetHash()), wtx);
    // The owner pointer has to be that of the wallet that did the loading, since wtx was never
    // attached to it.
    EXPECT_EQ(reloaded.mapWallet.at(wtx.GetHash()).pwallet, &reloaded);
    // Loading a clean current file writes nothing.
    EXPECT_EQ(RawRecords("wallet.dat"), records);
}

} // namespace
