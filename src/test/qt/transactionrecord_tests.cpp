// Wallet transactions split into display records, and the records' status
// against a real test chain.
#include "qt/transactionrecord.h"

#include "test/qt/txwallettest.h"
#include "base58.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

// Checks how a wallet transaction is split into display records and how a record's status follows
// from chain height, clock and relay counts. The fixture adds or mines transactions, RecordsOf
// turns them into records, and ExpectRecords compares those with a table written out by hand.
// Splitting and status are separate steps: a fresh record has no status until refreshStatus runs,
// which Refreshed adds. The helpers take cs_main before cs_wallet. The status tests set height,
// clock or mapRelayRequests first and refresh afterwards, because a status is a snapshot of that
// moment.
constexpr int64_t FEE = COIN / 100;

class TxRecords : public TxWalletChain
{
protected:
    // The records of wtx; appending them (after a record already held) with
    // the cache of address texts gives the same records.
    std::vector<TxRecord> RecordsOf(const CWalletTx& wtx)
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        std::vector<TxRecord> vRecords = TxRecord::fromWalletTx(*wallet, wtx);
        // Starts with one blank record, so the appended ones begin at index 1 and a call that
        // cleared the vector would show up in the size check.
        std::vector<TxRecord> vAppended(1);
        for (int nTimes = 0; nTimes < 2; ++nTimes) { // the second time from the cache
            // Drops what the previous pass appended but keeps the blank record, so both passes are
            // compared against the same starting point.
            vAppended.resize(1);
            TxRecord::appendFromWalletTx(*wallet, wtx, wtx.GetHash(), addresses, vAppended);
            EXPECT_EQ(vAppended.size(), vRecords.size() + 1);
            // Bounded by both sizes, because the EXPECT above does not stop the function when the
            // sizes differ.
            for (size_t i = 0; i + 1 < vAppended.size() && i < vRecords.size(); ++i) {
                const TxRecord& a = vAppended[i + 1];
                const TxRecord& b = vRecords[i];
                EXPECT_EQ(std::tie(a.txHash, a.txTime, a.recordKind, a.addressText, a.debitAmount, a.creditAmount,
                                   a.outputIndex),
                          std::tie(b.txHash, b.txTime, b.recordKind, b.addressText, b.debitAmount, b.creditAmount,
                                   b.outputIndex));
            }
        }
        return vRecords;
    }
    // Splits wtx afresh and computes the status of one of its records. The at() call throws when
    // wtx has no record nRecord, and the result is a copy that can be read after the locks are
    // released.
    TxRecord Refreshed(const CWalletTx& wtx, size_t nRecord = 0)
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        TxRecord rec = TxRecord::fromWalletTx(*wallet, wtx).at(nRecord);
        rec.refreshStatus(wtx);
        return rec;
    }
    // A record of ours paying nValue to a new key of ours, as an input to spend.
    COutPoint OwnCoin(int64_t nValue)
    {
        // The counter gives each call a different input that no wallet transaction provides, so
        // the coin counts as received and not as a payment between our own keys.
        const CWalletTx& wtx = AddTx({COutPoint(uint256(nNextForeign++), 0)}, {CTxOut(nValue, PayTo(NewKey()))});
        return COutPoint(wtx.GetHash(), 0);
    }
    uint32_t nNextForeign = 1000;
    TxAddressCache addresses;
};

// One expected record. Amounts are signed as the records hold them: debits are zero or negative,
// credits zero or positive.
struct Expected {
    TxKind kind;
    std::string strAddress;
    int64_t nDebit, nCredit;
    int nOutputIndex;
};

void ExpectRecords(const std::vector<TxRecord>& vRecords, const std::vector<Expected>& vExpected,
                   const uint256& txid)
{
    // A failed ASSERT leaves only this helper, not the calling test, and it keeps the loop from
    // indexing past the shorter vector.
    ASSERT_EQ(vRecords.size(), vExpected.size());
    for (size_t i = 0; i < vRecords.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vRecords[i].txHash, txid);
        EXPECT_EQ(vRecords[i].recordKind, vExpected[i].kind);
        EXPECT_EQ(vRecords[i].addressText, vExpected[i].strAddress);
        EXPECT_EQ(vRecords[i].debitAmount, vExpected[i].nDebit);
        EXPECT_EQ(vRecords[i].creditAmount, vExpected[i].nCredit);
        EXPECT_EQ(vRecords[i].outputIndex, vExpected[i].nOutputIndex);
        // Splitting leaves the status untouched; -1 means that no chain height has been looked at
        // yet.
        EXPECT_EQ(vRecords[i].txStatus.chainHeightSeen, -1);
    }
}

} // namespace

TEST_F(TxRecords, EachShapeOfTransactionSplitsIntoItsRecords)
{
    const CKeyID kChange = NewKey(), kLabelled = NewKey(), k1 = NewKey(), k3 = NewKey();
    SetLabel(kLabelled, "savings");
    const CKeyID other2{uint160(777)};
    const std::string strForeign = AddressText(foreign), strOther2 = AddressText(other2);
    CScript scriptNoAddress;
    scriptNoAddress << OP_RETURN;

    // 5 + 3 coins paid away with change and a fee of 0.01: the whole fee on
    // the first payment, none for the change.
    const COutPoint coin10 = OwnCoin(10 * COIN);
    // 10 in and 5 + 1.99 + 3 out leaves 0.01 as fee. The first record becomes -5.01 and the second
    // -3. The change output gets no record and no number, so the payment on output 2 is record 1.
    const CWalletTx& sent = AddTx({coin10}, {CTxOut(5 * COIN, PayTo(foreign)), CTxOut(2 * COIN - FEE, PayTo(kChange)),
                                             CTxOut(3 * COIN, PayTo(other2))});
    ExpectRecords(RecordsOf(sent),
                  {{TxKindSentToAddress, strForeign, -5 * COIN - FEE, 0, 0}, {TxKindSentToAddress, strOther2, -3 * COIN, 0, 1}},
                  sent.GetHash());

    // Paid to us on outputs 1 and 3 of four: sequence numbers 0 and 1.
    const CWalletTx& received = AddTx({COutPoint(uint256(1), 0)},
                                      {CTxOut(COIN, PayTo(foreign)), CTxOut(2 * COIN, PayTo(k1)),
                                       CTxOut(COIN, PayTo(other2)), CTxOut(4 * COIN, PayTo(k3))});
    ExpectRecords(RecordsOf(received),
                  {{TxKindReceivedWithAddress, AddressText(k1), 0, 2 * COIN, 0},
                   {TxKindReceivedWithAddress, AddressText(k3), 0, 4 * COIN, 1}},
                  received.GetHash());

    // Everything ours: one record, debit change - debit, credit credit - change.
    const COutPoint coin7 = OwnCoin(7 * COIN);
    // Debit is 7 and credit 4 + 2.99 = 6.99, of which 2.99 is change. The record holds 2.99 - 7 =
    // -4.01 and 6.99 - 2.99 = 4, which together give -0.01, the fee.
    const CWalletTx& self = AddTx({coin7}, {CTxOut(4 * COIN, PayTo(kLabelled)), CTxOut(3 * COIN - FEE, PayTo(kChange))});
    ExpectRecords(RecordsOf(self), {{TxKindPaymentToSelf, "", (3 * COIN - FEE) - 7 * COIN, 4 * COIN, 0}},
                  self.GetHash());

    // One input ours, one not, net -2 coins.
    const COutPoint coin5 = OwnCoin(5 * COIN);
    // With a foreign input the payment cannot be attributed to us, so a single record carries only
    // the net, 3 received - 5 spent = -2. The 12 coins paid to the foreign address do not enter
    // it.
    const CWalletTx& mixed =
        AddTx({coin5, COutPoint(uint256(2), 0)}, {CTxOut(3 * COIN, PayTo(k1)), CTxOut(12 * COIN, PayTo(foreign))});
    ExpectRecords(RecordsOf(mixed), {{TxKindOther, "", -2 * COIN, 0, 0}}, mixed.GetHash());

    // A script without an address: the "to" note, or nothing. The note is
    // read, never added.
    const COutPoint coin2 = OwnCoin(2 * COIN), coin3 = OwnCoin(2 * COIN);
    const CWalletTx& noted = AddTx({coin2}, {CTxOut(COIN, scriptNoAddress), CTxOut(COIN - FEE, PayTo(kChange))},
                                   {{"to", "The <b>shop</b>"}});
    ExpectRecords(RecordsOf(noted), {{TxKindSentToOther, "The <b>shop</b>", -COIN - FEE, 0, 0}}, noted.GetHash());
    const CWalletTx& unnoted = AddTx({coin3}, {CTxOut(COIN, scriptNoAddress), CTxOut(COIN - FEE, PayTo(kChange))});
    ExpectRecords(RecordsOf(unnoted), {{TxKindSentToOther, "", -COIN - FEE, 0, 0}}, unnoted.GetHash());
    EXPECT_TRUE(unnoted.mapNotes.empty());
}

TEST_F(TxRecords, AnImmatureCoinbaseGivesAMinedRecordOfItsFullValue)
{
    const CBlock block = MineToWallet();
    const CWalletTx& coinbase = WalletTx(block.vtx[0].GetHash());
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        // An immature coinbase counts as zero credit, so the record's amount has to come from the
        // output itself and not from CreditAmount.
        EXPECT_EQ(coinbase.CreditAmount(), 0);
        EXPECT_EQ(coinbase.DebitAmount(), 0);
        EXPECT_TRUE(TxRecord::isShown(coinbase));
    }
    ExpectRecords(RecordsOf(coinbase),
                  {{TxKindMined, AddressText(minerKey.GetPubKey().ComputeKeyId()), 0, block.vtx[0].vout[0].nValue, 0}},
                  coinbase.GetHash());
}

TEST_F(TxRecords, LockTimesAtHeight1000)
{
    const CBlock block = MineToWallet();
    // Extends by the missing blocks only, because the fixture and the mined block already account
    // for some of the height.
    ASSERT_TRUE(builder.Extend(1000 - nBestHeight));
    ASSERT_EQ(nBestHeight, 1000);
    const COutPoint coin(block.vtx[0].GetHash(), 0);
    // The clock equals the received time given to the transactions below, so their age is 0 and
    // none of them can turn offline.
    SetTimeOverride(1700000000);
    // Values below 500000000 are heights, from there on they are times. A height lock is still
    // open when it equals the current height: 1000 gives 1000 - 1000 + 1 = 1 and 1005 gives 6. A
    // time lock is likewise open while it equals the clock, and its nOpenFor is the lock time
    // itself.
    const struct {
        uint32_t nLockTime, nSequence;
        TxDisplayState state;
        int64_t nOpenFor;
    } cases[] = {
        {999, 0, StateUnconfirmed, 0},
        {1000, 0, StateOpenUntilHeight, 1},
        {1005, 0, StateOpenUntilHeight, 6},
        {1000, 0xFFFFFFFF, StateUnconfirmed, 0}, // every input final
        {499999999, 0, StateOpenUntilHeight, 499999999 - 1000 + 1},
        {500000000, 0, StateUnconfirmed, 0}, // a time long past
        {1700000000, 0, StateOpenUntilTime, 1700000000},
        {1699999999, 0, StateUnconfirmed, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.nLockTime);
        const CWalletTx& wtx = AddTx({coin}, {CTxOut(COIN, PayTo(foreign))}, {}, 1700000000, test.nLockTime, test.nSequence);
        const TxRecord rec = Refreshed(wtx);
        EXPECT_EQ(rec.txStatus.state, test.state);
        EXPECT_EQ(rec.txStatus.openFor, test.nOpenFor);
        EXPECT_EQ(rec.txStatus.chainHeightSeen, 1000);
        // A status belongs to the height it was computed at, so the same height needs no new work
        // and one more block does.
        EXPECT_FALSE(rec.needsStatusUpdate(1000));
        EXPECT_TRUE(rec.needsStatusUpdate(1001));
    }
}

TEST_F(TxRecords, OfflineAfter120SecondsWithoutARequest)
{
    const CWalletTx& wtx = AddTx({COutPoint(uint256(1), 0)}, {CTxOut(COIN, PayTo(NewKey()))}, {}, 1600000000);
    // Offline takes both an age above 120 seconds and a stored request count of exactly 0. At 120
    // seconds it is too early, and a missing count is not the same as zero.
    const struct {
        int64_t nAge;
        int nRequests; // -1: no count kept
        TxDisplayState state;
    } cases[] = {
        {120, 0, StateUnconfirmed},
        {121, 0, StateOffline},
        {121, -1, StateUnconfirmed},
        {121, 1, StateUnconfirmed},
        {100000, -1, StateUnconfirmed},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.nAge);
        SCOPED_TRACE(test.nRequests);
        SetTimeOverride(1600000000 + test.nAge);
        {
            SCOPED_LOCK(wallet->cs_wallet);
            // A negative value stands for no entry, so the key is erased; storing any number would
            // create one.
            if (test.nRequests < 0)
                wallet->mapRelayRequests.erase(wtx.GetHash());
            else
                wallet->mapRelayRequests[wtx.GetHash()] = test.nRequests;
        }
        const TxRecord rec = Refreshed(wtx);
        EXPECT_EQ(rec.txStatus.state, test.state);
        EXPECT_EQ(rec.txStatus.confirmationDepth, 0);
        // The key is height, coinbase flag, received time and output number in fixed widths, so
        // comparing text compares numbers. Outside a block the height is the largest int, which
        // sorts such records behind the mined ones.
        EXPECT_EQ(rec.txStatus.sortingKey, "2147483647-0-1600000000-000");
    }
}

TEST_F(TxRecords, DepthAndMaturityOfMinedRecords)
{
    const CBlock block = MineToWallet();
    const int nHeight = nBestHeight;
    const CWalletTx& coinbase = WalletTx(block.vtx[0].GetHash());
    // The remaining blocks are 120 - depth, so depth 6 leaves 114. State and maturity are
    // independent: from 6 to 119 the record is confirmed and still immature.
    const struct {
        int nDepth;
        TxDisplayState state;
        TxMaturity maturity;
        int nBlocksToMaturity;
    } cases[] = {
        {1, StateUnconfirmed, MaturityImmature, 119},
        {5, StateUnconfirmed, MaturityImmature, 115},
        {6, StateConfirmed, MaturityImmature, 114},
        {30, StateConfirmed, MaturityImmature, 90},
        {120, StateConfirmed, MaturityMature, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.nDepth);
        // The block itself counts as depth 1, so depth 6 needs the tip at nHeight + 5. The current
        // height is subtracted because earlier cases already extended the chain.
        ASSERT_TRUE(builder.Extend(nHeight + test.nDepth - 1 - nBestHeight));
        {
            SCOPED_LOCK(wallet->cs_wallet);
            // For a mined record the count is kept under the block's hash. One request keeps the
            // record from being reported as offline.
            wallet->mapRelayRequests[coinbase.hashContainingBlock] = 1;
        }
        const TxRecord rec = Refreshed(coinbase);
        EXPECT_EQ(rec.txStatus.confirmationDepth, test.nDepth);
        EXPECT_EQ(rec.txStatus.state, test.state);
        EXPECT_EQ(rec.txStatus.maturity, test.maturity);
        EXPECT_EQ(rec.txStatus.blocksToMaturity, test.nBlocksToMaturity);
        char szKey[64];
        std::snprintf(szKey, sizeof(szKey), "%010d-1-%010lld-000", nHeight, static_cast<long long>(coinbase.nReceivedTime));
        EXPECT_EQ(rec.txStatus.sortingKey, szKey);
    }
}

TEST_F(TxRecords, AMinedRecordWarnsWhenNoPeerAskedAndIsRejectedOffTheMainChain)
{
    ASSERT_TRUE(builder.Extend(3));
    const CBlock block = MineToWallet();
    const CWalletTx& coinbase = WalletTx(block.vtx[0].GetHash());
    // One second past the 120 second limit, so that the zero count below takes effect.
    SetTimeOverride(coinbase.nReceivedTime + 121);
    {
        SCOPED_LOCK(wallet->cs_wallet);
        wallet->mapRelayRequests[coinbase.hashContainingBlock] = 0;
    }
    TxRecord rec = Refreshed(coinbase);
    EXPECT_EQ(rec.txStatus.maturity, MaturityWarning);
    EXPECT_EQ(rec.txStatus.state, StateOffline);
    EXPECT_EQ(rec.txStatus.blocksToMaturity, 119);

    ReplaceTipBlock();
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        // Refreshes the same record instead of making a new one; only so can the last check on
        // blocksToMaturity see a value left from the earlier status.
        rec.refreshStatus(coinbase);
    }
    EXPECT_EQ(rec.txStatus.confirmationDepth, 0);
    EXPECT_EQ(rec.txStatus.maturity, MaturityRejected);
    EXPECT_EQ(rec.txStatus.blocksToMaturity, 119); // kept from before
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(wallet->cs_wallet);
    EXPECT_FALSE(TxRecord::isShown(coinbase));
}

TEST_F(TxRecords, SubTxIdTextAndAFreshStatus)
{
    TxRecord rec;
    rec.txHash = uint256(0xabcdef);
    rec.outputIndex = 7;
    // The hash is padded to 64 hex digits, here 58 zeros and 6 digits, and the output number to
    // three. A longer number such as 1234 is written in full, not cut.
    EXPECT_EQ(rec.subTxIdText(), std::string(58, '0') + "abcdef-007");
    rec.outputIndex = 1234;
    EXPECT_EQ(rec.subTxIdText(), std::string(58, '0') + "abcdef-1234");
    // The defaults a record shows before its first refresh; the height of -1 matches no real chain
    // height.
    const TxRecordStatus status;
    EXPECT_EQ(std::make_tuple(status.countsAsConfirmed, status.sortingKey, status.maturity, status.blocksToMaturity,
                              status.state, status.confirmationDepth, status.openFor, status.chainHeightSeen),
              std::make_tuple(false, std::string(), MaturityMature, 0, StateOffline, int64_t(0), int64_t(0), -1));
}

TEST_F(TxRecords, TheAddressCacheFollowsTheNetwork)
{
    const CKeyID key = NewKey();
    const CScript script = PayTo(key);
    CScript scriptNoAddress;
    scriptNoAddress << OP_RETURN;
    TxAddressCache cache;
    EXPECT_FALSE(cache.entryOf(scriptNoAddress).fHasDestination);
    // One cache is used throughout, so a text stored for one network would come back wrong after
    // the switch. The third round returns to the first network to check the way back as well.
    for (bool fTest : {false, true, false}) {
        fTestNetwork = fTest;
        const TxAddressCache::Entry& entry = cache.entryOf(script);
        EXPECT_TRUE(entry.fHasDestination);
        // The destination is the same on both networks; only its text form depends on the flag.
        EXPECT_EQ(entry.dest, TxDestination(key));
        EXPECT_EQ(entry.strText, AddressText(key)) << fTest;
    }
    fTestNetwork = false;
}
