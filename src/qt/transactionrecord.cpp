// Splitting wallet transactions into display records, and their status.
#include "qt/transactionrecord.h"

#include "base58.h"
#include "chain.h"
#include "sign.h"
#include "timedata.h"
#include "ui_interface.h"
#include "wallet.h"

#include <cstdio>
#include <limits>

namespace {

// The height a record sorts under when its block is not in the index.
constexpr int UNKNOWN_BLOCK_HEIGHT = std::numeric_limits<int32_t>::max();

// Appends the records of one wallet transaction to a list.
struct RecordBuilder {
    const CWallet& wallet;
    const CWalletTx& wtx;
    const uint256& txid;
    TxAddressCache* addresses; // may be null
    std::vector<TxRecord>& vRecords;
    // Must stay declared after vRecords, as members are initialised in declaration order. It is
    // the list's size before this transaction: the base of outputIndex and the point
    // appendFromWalletTx cuts back to.
    const size_t nFirst = vRecords.size();

    // The reference holds only until the next add(), which may move the vector's storage.
    TxRecord& add()
    {
        TxRecord& rec = vRecords.emplace_back();
        rec.txHash = txid;
        rec.txTime = wtx.GetDisplayTime();
        // With 7 records already in the list, the first one added gets 8 - 1 - 7 = 0 and the next
        // gets 1.
        rec.outputIndex = static_cast<int>(vRecords.size() - 1 - nFirst);
        return rec;
    }

    // The destination of script and its text, when it pays one.
    bool destinationOf(const CScript& script, TxDestination& dest, std::string& strText) const
    {
        if (addresses != nullptr) {
            const TxAddressCache::Entry& entry = addresses->entryOf(script);
            dest = entry.dest;
            strText = entry.strText;
            return entry.fHasDestination;
        }
        if (!GetScriptDestination(script, dest))
            return false;
        strText = AddressText(dest);
        return true;
    }

    void addReceived()
    {
        for (const CTxOut& txout : wtx.vout) {
            if (!IsMine(wallet, txout.scriptPubKey))
                continue;
            TxRecord& rec = add();
            rec.creditAmount = txout.nValue;
            TxDestination dest;
            std::string strText;
            // A script can count as ours while it yields no destination, or one that is not ours;
            // such an output is listed with the "from" note instead of an address.
            if (destinationOf(txout.scriptPubKey, dest, strText) && IsMine(wallet, dest)) {
                rec.recordKind = TxKindReceivedWithAddress;
                rec.addressText = std::move(strText);
            } else {
                rec.recordKind = TxKindReceivedFromOther;
                rec.addressText = NoteOf(wtx, "from");
            }
            // Comes last to override the kind chosen above; the address text stays, and the table
            // shows it for mined records too.
            if (wtx.IsCoinbaseTx())
                rec.recordKind = TxKindMined;
        }
    }

    void addSent(int64_t nDebit)
    {
        // The difference is the fee only because addAll comes here when every input is ours. With
        // a debit of 100, payments of 60 and 30 and change of 9, the fee is 1 and the records get
        // -61 and -30.
        int64_t nFee = nDebit - wtx.GetValueOut();
        for (const CTxOut& txout : wtx.vout) {
            if (IsMine(wallet, txout.scriptPubKey))
                continue; // the change
            TxRecord& rec = add();
            TxDestination dest;
            std::string strText;
            if (destinationOf(txout.scriptPubKey, dest, strText)) {
                rec.recordKind = TxKindSentToAddress;
                rec.addressText = std::move(strText);
            } else {
                rec.recordKind = TxKindSentToOther;
                rec.addressText = NoteOf(wtx, "to");
            }
            int64_t nValue = txout.nValue;
            if (nFee > 0) { // the whole fee goes on the first payment
                nValue += nFee;
                nFee = 0;
            }
            rec.debitAmount = -nValue;
        }
    }

    void addAll()
    {
        const int64_t nCredit = wtx.CreditAmount();
        const int64_t nDebit = wtx.DebitAmount();
        const int64_t nNet = nCredit - nDebit;

        // A coinbase must be named apart from the net test: its credit is 0 until it matures, as
        // refreshStatus relies on, so its net need not be positive.
        if (nNet > 0 || wtx.IsCoinbaseTx()) {
            addReceived();
            return;
        }
        const bool fAllFromMe = AllInputsOurs(wallet, wtx);
        const bool fAllToMe = AllOutputsOurs(wallet, wtx);
        if (fAllFromMe && fAllToMe) {
            const int64_t nChange = wtx.ChangeAmount();
            TxRecord& rec = add();
            rec.recordKind = TxKindPaymentToSelf;
            // The change is taken out of both sides, which leaves the net as it was. With debit
            // 100, credit 99 and change 39, the record gets -61 and 60, a net of -1.
            rec.debitAmount = nChange - nDebit;
            rec.creditAmount = nCredit - nChange;
        } else if (fAllFromMe) {
            addSent(nDebit);
        } else {
            // Some input is not ours, so the outputs are not split into payments: one record of
            // kind TxKindOther, without address, carries the net. It is 0 or less here, as
            // debitAmount requires.
            add().debitAmount = nNet;
        }
    }
};

int BlockHeightOf(const CWalletTx& wtx)
{
    // Uses find because operator[] would add a null entry for an unknown block. The fallback
    // height sorts such transactions after those in known blocks.
    const auto it = mapBlockIndex.find(wtx.hashContainingBlock);
    return it != mapBlockIndex.end() ? it->second->nHeight : UNKNOWN_BLOCK_HEIGHT;
}

std::string SortingKey(const CWalletTx& wtx, int nOutputIndex)
{
    char buf[64];
    // Zero padding makes text order agree with number order: height 99 becomes "0000000099" and
    // sorts before "0000000100". Ties go by coinbase flag, then time received, then output index.
    std::snprintf(buf, sizeof(buf), "%010d-%01d-%010lld-%03d", BlockHeightOf(wtx), wtx.IsCoinbaseTx() ? 1 : 0,
                  static_cast<long long>(wtx.nReceivedTime), nOutputIndex);
    return buf;
}

} // namespace

std::string NoteOf(const CWalletTx& wtx, const std::string& strKey)
{
    const auto it = wtx.mapNotes.find(strKey);
    return it != wtx.mapNotes.end() ? it->second : std::string();
}

bool AllInputsOurs(const CWallet& wallet, const CWalletTx& wtx)
{
    // An empty list passes, here and in AllOutputsOurs.
    for (const CTxIn& txin : wtx.vin) {
        if (!wallet.OwnsInput(txin))
            return false;
    }
    return true;
}

bool AllOutputsOurs(const CWallet& wallet, const CWalletTx& wtx)
{
    for (const CTxOut& txout : wtx.vout) {
        if (!IsMine(wallet, txout.scriptPubKey))
            return false;
    }
    return true;
}

bool IsTxOpen(const CWalletTx& wtx) { return !IsFinalAtTip(wtx); }

bool IsTxOffline(const CWalletTx& wtx)
{
    // Exactly 120 seconds is not yet offline, and a single request is enough to prevent it.
    return GetNetworkTime() - wtx.nReceivedTime > TX_OFFLINE_AFTER_SECONDS && wtx.RequestCount() == 0;
}

bool TxRecord::isShown(const CWalletTx& wtx) { return !wtx.IsCoinbaseTx() || wtx.ConfirmationDepth() > 0; }

// The reference stays good while other scripts are added, as map nodes do not move; a network
// switch ends it by clearing the map.
const TxAddressCache::Entry& TxAddressCache::entryOf(const CScript& script)
{
    if (fTestNetwork != fTestNetworkSeen) { // another version byte
        entries.clear();
        fTestNetworkSeen = fTestNetwork;
    }
    auto it = entries.find(script);
    if (it == entries.end()) {
        Entry entry;
        // Scripts without a destination are stored as well, so they are matched only once.
        entry.fHasDestination = GetScriptDestination(script, entry.dest);
        if (entry.fHasDestination)
            entry.strText = AddressText(entry.dest);
        it = entries.emplace(script, std::move(entry)).first;
    }
    return it->second;
}

std::vector<TxRecord> TxRecord::fromWalletTx(const CWallet& wallet, const CWalletTx& wtx)
{
    std::vector<TxRecord> vRecords;
    const uint256 txid = wtx.GetHash();
    RecordBuilder{wallet, wtx, txid, nullptr, vRecords}.addAll();
    return vRecords;
}

void TxRecord::appendFromWalletTx(const CWallet& wallet, const CWalletTx& wtx, const uint256& txid,
                                  TxAddressCache& addresses, std::vector<TxRecord>& vRecords)
{
    // The builder notes the list's size as it is made, so the catch drops this transaction's
    // partial records and keeps those of earlier ones.
    RecordBuilder builder{wallet, wtx, txid, &addresses, vRecords};
    try {
        builder.addAll();
    } catch (...) {
        vRecords.resize(builder.nFirst);
        throw;
    }
}

void TxRecord::refreshStatus(const CWalletTx& wtx)
{
    TxRecordStatus& status = txStatus;
    status.sortingKey = SortingKey(wtx, outputIndex);
    status.countsAsConfirmed = wtx.IsSettled();
    status.confirmationDepth = wtx.ConfirmationDepth();
    // From here needsStatusUpdate reports the record as fresh until the height differs.
    status.chainHeightSeen = nBestHeight;

    const bool fOffline = IsTxOffline(wtx);
    // The order decides what is shown: an open lock time hides the offline state, and offline
    // hides the number of confirmations.
    if (IsTxOpen(wtx)) {
        // One field holds either kind of lock: values from the threshold up are times, lower ones
        // block heights.
        if (wtx.nLockTime >= LOCKTIME_THRESHOLD) {
            status.state = StateOpenUntilTime;
            status.openFor = wtx.nLockTime;
        } else {
            status.state = StateOpenUntilHeight;
            // Lock height 105 at tip 100 gives 105 - 100 + 1 = 6 blocks.
            status.openFor = static_cast<int32_t>(wtx.nLockTime - static_cast<uint32_t>(nBestHeight) + 1);
        }
    } else if (fOffline) {
        status.state = StateOffline;
    } else if (status.confirmationDepth >= TX_CONFIRMED_DEPTH) {
        status.state = StateConfirmed;
    } else {
        status.state = StateUnconfirmed;
    }

    // Other kinds keep the default MaturityMature, so amountText does not bracket them on account
    // of maturity.
    if (recordKind != TxKindMined)
        return;
    // A nonzero credit is the sign of maturity. Only after that does depth tell a block outside
    // the main chain from one still maturing.
    if (wtx.CreditAmount() != 0) {
        status.maturity = MaturityMature;
    } else if (status.confirmationDepth < 1) {
        status.maturity = MaturityRejected;
    } else {
        status.maturity = fOffline ? MaturityWarning : MaturityImmature;
        // Set only in this branch, so it has meaning only with MaturityImmature or
        // MaturityWarning.
        status.blocksToMaturity = wtx.BlocksUntilMature();
    }
}

std::string TxRecord::subTxIdText() const
{
    char buf[16];
    // The third record of a transaction ends in "-002", which tells apart records sharing one id.
    std::snprintf(buf, sizeof(buf), "-%03d", outputIndex);
    return txHash.ToHex() + buf;
}
