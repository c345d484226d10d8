/*
 * Feeds WriteAddressIndex hand-made blocks with undo data and checks the two kinds of record it
 * leaves: transaction positions under a script hash, and spending inputs under the spent
 * transaction's id. Script, Id and Spent build the small pieces. The two block tests and the flag
 * test read back through the fixture's own database; the others open the directory
 * "blocks/addresses", once to plant raw records before the index reads them and once to compare
 * the stored bytes.
 */
#include "addrindex.h"

#include "test/testdatabases.h"
#include "test/testutil.h"

#include <gtest/gtest.h>

namespace {

CScript Script(unsigned char b)
{
    // Only the middle byte varies, so equal arguments give one script hash and different arguments
    // give separate index keys.
    const unsigned char bytes[] = {0x76, b, 0xac};
    return CScript(bytes, bytes + 3);
}

uint256 Id(unsigned char b)
{
    uint256 id;
    // The byte goes into the lowest word, so on a little-endian machine Id(0x2c) is stored as 2c
    // followed by 31 zero bytes, the form the byte test expects.
    id.pn[0] = b;
    return id;
}

CSpentCoinUndo Spent(const CScript& script)
{
    CSpentCoinUndo spent;
    // The amount of 100 is arbitrary: the tests look only at the script of a spent coin.
    spent.txout = CTxOut(100, script);
    return spent;
}

class AddressIndex : public TestDataDir
{
protected:
    CAddressIndexDB db{1 << 20, true, false};
};

} // namespace

TEST_F(AddressIndex, InputsCountOncePerScriptHashOutputsEveryTime)
{
    CTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vout = {CTxOut(50, Script(1))};
    CTransaction tx;
    tx.vin.resize(2);
    tx.vin[0].prevout.hash = Id(0xa);
    tx.vin[0].prevout.n = 0;
    tx.vin[1].prevout.hash = Id(0xa);
    tx.vin[1].prevout.n = 3;
    tx.vout = {CTxOut(10, Script(2)), CTxOut(10, Script(2))};

    CBlockUndo undo;
    // Undo data has no entry for the coinbase, so vtxundo[0] belongs to the second transaction of
    // the block, and vprevout[i] to its input i.
    undo.vtxundo.resize(1);
    undo.vtxundo[0].vprevout = {Spent(Script(7)), Spent(Script(7))};
    const CDiskTxPos posCoinbase(CDiskBlockPos(0, 8), 1), posTx(CDiskBlockPos(0, 8), 90);
    ASSERT_TRUE(WriteAddressIndex(db, {coinbase, tx}, {{Id(1), posCoinbase}, {Id(2), posTx}}, undo));

    EXPECT_EQ(db.GetAddressPositions(ScriptIndexHash(Script(1))), std::vector<CDiskTxPos>{posCoinbase});
    // Two inputs of tx spend coins of the same script, yet its position is listed once; the two
    // equal outputs below list it twice.
    EXPECT_EQ(db.GetAddressPositions(ScriptIndexHash(Script(7))), std::vector<CDiskTxPos>{posTx});
    EXPECT_EQ(db.GetAddressPositions(ScriptIndexHash(Script(2))), (std::vector<CDiskTxPos>{posTx, posTx}));

    // Output 3 spent of a transaction without a record: four entries.
    const std::vector<CSpendingInput> spenders = db.GetSpendingInputs(Id(0xa));
    ASSERT_EQ(spenders.size(), 4u);
    EXPECT_EQ(spenders[0], CSpendingInput(Id(2), 0));
    // An entry's place in the list is the output number, so unspent outputs 1 and 2 need empty
    // fillers to keep output 3 in fourth place.
    EXPECT_EQ(spenders[1], CSpendingInput());
    EXPECT_EQ(spenders[2], CSpendingInput());
    EXPECT_EQ(spenders[3], CSpendingInput(Id(2), 1));
}

TEST_F(AddressIndex, OutputsSpentInTheirOwnBlockAreIndexed)
{
    // tx2 spends tx1's output in the same block: the undo data knows it.
    CTransaction coinbase, tx1, tx2;
    coinbase.vin.resize(1);
    tx1.vin.resize(1);
    tx1.vin[0].prevout.hash = Id(0x99);
    tx1.vin[0].prevout.n = 0;
    tx1.vout = {CTxOut(10, Script(3))};
    tx2.vin.resize(1);
    // Ids are handed to WriteAddressIndex beside the positions, not computed here, so this one
    // must equal the id paired with tx1 in the call below.
    tx2.vin[0].prevout.hash = Id(11);
    tx2.vin[0].prevout.n = 0;
    CBlockUndo undo;
    undo.vtxundo.resize(2);
    undo.vtxundo[0].vprevout = {Spent(Script(4))};
    undo.vtxundo[1].vprevout = {Spent(Script(3))};
    const CDiskTxPos pos1(CDiskBlockPos(0, 8), 50), pos2(CDiskBlockPos(0, 8), 150);
    ASSERT_TRUE(WriteAddressIndex(db, {coinbase, tx1, tx2},
                                  {{Id(10), CDiskTxPos(CDiskBlockPos(0, 8), 1)}, {Id(11), pos1}, {Id(12), pos2}}, undo));
    // Script 3 is paid by tx1 and spent by tx2, so it gets both positions, in block order.
    EXPECT_EQ(db.GetAddressPositions(ScriptIndexHash(Script(3))), (std::vector<CDiskTxPos>{pos1, pos2}));
    EXPECT_EQ(db.GetSpendingInputs(Id(11)), std::vector<CSpendingInput>{CSpendingInput(Id(12), 0)});
}

TEST_F(AddressIndex, FlagRecordUsesItsNamedKey)
{
    // Starts as true so that the later false can only have come from the database; the first read
    // must report that no flag is stored.
    bool fValue = true;
    EXPECT_FALSE(db.GetAddrIndexFlag(fValue));
    ASSERT_TRUE(db.PutAddrIndexFlag(false));
    ASSERT_TRUE(db.GetAddrIndexFlag(fValue));
    EXPECT_FALSE(fValue);
    // A string key is stored behind its length, here 0x0a for ten characters. The literal is split
    // because F, a and d would otherwise be read as more hex digits of the escape.
    EXPECT_EQ(SerializeForDatabase(std::string("Faddrindex")).str(), "\x0a" "Faddrindex");
}

TEST_F(AddressIndex, DamagedRecordsKeepOnlyTheirReadableEntries)
{
    const boost::filesystem::path path = GetDataDirectory(true) / "blocks" / "addresses";
    const uint160 key = ScriptIndexHash(Script(7));
    const CDiskTxPos old1(CDiskBlockPos(0, 8), 1), old2(CDiskBlockPos(0, 8), 90), added(CDiskBlockPos(1, 8), 1);
    const CSpendingInput oldSpender(Id(1), 4), newSpender(Id(30), 1);
    {
        // The raw handle lives in its own scope because LevelDB lets only one handle hold a
        // directory; it must close before the index opens the same path.
        CLevelDB raw(path, 1 << 20, false, false);
        // Counts promising more entries than the records hold.
        ASSERT_TRUE(raw.Store(key, std::make_pair(static_cast<unsigned char>(5), std::make_pair(old1, old2))));
        ASSERT_TRUE(raw.Store(Id(20), std::make_pair(static_cast<unsigned char>(5), oldSpender)));
    }
    CAddressIndexDB disk(1 << 20, false, false);
    ASSERT_TRUE(disk.AppendAddressPosition(key, added));
    // The new position follows the two that could be read, so the false count of five neither
    // leaves gaps nor loses the append.
    EXPECT_EQ(disk.GetAddressPositions(key), (std::vector<CDiskTxPos>{old1, old2, added}));
    ASSERT_TRUE(disk.RecordSpendingInput(COutPoint(Id(20), 2), newSpender));
    // One spender was readable, at output 0. Recording output 2 therefore adds a filler for output
    // 1 and puts the new spender third.
    EXPECT_EQ(disk.GetSpendingInputs(Id(20)), (std::vector<CSpendingInput>{oldSpender, CSpendingInput(), newSpender}));
}

TEST_F(AddressIndex, RecordsKeepTheirStoredBytes)
{
    // The coinbase pays to an empty script; the second input of tx spends
    // output 1 of transaction 0x0a.
    CTransaction coinbase, tx;
    coinbase.vin.resize(1);
    coinbase.vout = {CTxOut(50, CScript())};
    tx.vin.resize(2);
    tx.vin[0].prevout = COutPoint(Id(0xb), 0);
    tx.vin[1].prevout = COutPoint(Id(0xa), 1);
    CBlockUndo undo;
    undo.vtxundo.resize(1);
    undo.vtxundo[0].vprevout = {Spent(Script(8)), Spent(Script(7))};
    const CDiskTxPos posCoinbase(CDiskBlockPos(0, 8), 1), posTx(CDiskBlockPos(0, 8), 300);
    {
        // Closing the database at the end of this scope lets StoredRecordsInHex open the directory
        // afterwards.
        CAddressIndexDB disk(1 << 20, false, false);
        ASSERT_TRUE(WriteAddressIndex(disk, {coinbase, tx}, {{Id(1), posCoinbase}, {Id(0x2c), posTx}}, undo));
        ASSERT_TRUE(disk.PutAddrIndexFlag(true));
        ASSERT_TRUE(disk.SetReindexFlag(true));
    }

    const std::map<std::string, std::string> records =
        StoredRecordsInHex(GetDataDirectory(true) / "blocks" / "addresses");
    // An absent key becomes "missing", which can equal no hex value, so a failed comparison shows
    // that the record itself was not there.
    const auto Record = [&](const std::string& key) {
        const auto it = records.find(key);
        return it == records.end() ? std::string("missing") : it->second;
    };
    // HASH160 of no bytes, in digest order: one position, file 0, block at
    // 8, transaction at 1.
    EXPECT_EQ(Record("b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"), "01" "00" "08" "01");
    // The offset 300 takes two bytes: the low seven bits are 0x2c, and the rest, 2, is stored less
    // one with the continuation bit, giving 0x81. Reading back gives (1 + 1) * 128 + 44 = 300.
    EXPECT_EQ(Record(BytesToHex(ScriptIndexHash(Script(7)))), "01" "00" "08" "812c");
    // Output 0 not spent, output 1 spent by input 1 of tx 0x2c.
    EXPECT_EQ(Record(BytesToHex(Id(0xa))),
              "02" + std::string(72, '0') + "2c" + std::string(62, '0') + "01000000");
    EXPECT_EQ(Record("0a" + BytesToHex(std::string("Faddrindex"))), "31");
    // Unlike the named flag above, this key is a bare byte without a length in front; both flags
    // store the character 1 for true.
    EXPECT_EQ(Record("52"), "31");
}
