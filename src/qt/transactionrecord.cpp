// Splitting wallet transactions into display records, and their status.
#include "qt/transactionrecord.h"

#include "base58.h"
#include "chain.h"
#include "sign.h"
#include "timedata.h"
#include "wallet.h"

#include <cstdio>
#include <limits>

namespace {

// The height a record sorts under when its block is not in the index.
constexpr int UNKNOWN_BLOCK_HEIGHT = std::numeric_limits<int32_t>::max();

TxRecord NewRecord(const CWalletTx& wtx, size_t nRecordsMade)
{
    TxRecord rec;
    rec.txHash = wtx.GetHash();
    rec.txTime = wtx.GetDisplayTime();
    rec.outputIndex = static_cast<int>(nRecordsMade);
    return rec;
}

void AppendReceived(const CWallet& wallet, const CWalletTx& wtx, std::vector<TxRecord>& vRecords)
{
    for (const CTxOut& txout : wtx.vout) {
        if (!IsMine(wallet, txout.scriptPubKey))
            continue;
        TxRecord rec = NewRecord(wtx, vRecords.size());
        rec.creditAmount = txout.nValue;
        TxDestination dest;
        if (GetScriptDestination(txout.scriptPubKey, dest) && IsMine(wallet, dest)) {
            rec.recordKind = TxKindReceivedWithAddress;
            rec.addressText = AddressText(dest);
        } else {
            rec.recordKind = TxKindReceivedFromOther;
            rec.addressText = NoteOf(wtx, "from");
        }
        if (wtx.IsCoinbaseTx())
            rec.recordKind = TxKindMined;
        vRecords.push_back(std::move(rec));
    }
}

void AppendSent(const CWallet& wallet, const CWalletTx& wtx, int64_t nDebit, std::vector<TxRecord>& vRecords)
{
    int64_t nFee = nDebit - wtx.GetValueOut();
    for (const CTxOut& txout : wtx.vout) {
        if (IsMine(wallet, txout.scriptPubKey))
            continue; // the change
        TxRecord rec = NewRecord(wtx, vRecords.size());
        TxDestination dest;
        if (GetScriptDestination(txout.scriptPubKey, dest)) {
            rec.recordKind = TxKindSentToAddress;
            rec.addressText = AddressText(dest);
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
        vRecords.push_back(std::move(rec));
    }
}

int BlockHeightOf(const CWalletTx& wtx)
{
    const auto it = mapBlockIndex.find(wtx.hashContainingBlock);
    return it != mapBlockIndex.end() ? it->second->nHeight : UNKNOWN_BLOCK_HEIGHT;
}

std::string SortingKey(const CWalletTx& wtx, int nOutputIndex)
{
    char buf[64];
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
    return GetNetworkTime() - wtx.nReceivedTime > TX_OFFLINE_AFTER_SECONDS && wtx.RequestCount() == 0;
}

bool TxRecord::isShown(const CWalletTx& wtx) { return !wtx.IsCoinbaseTx() || wtx.ConfirmationDepth() > 0; }

std::vector<TxRecord> TxRecord::fromWalletTx(const CWallet& wallet, const CWalletTx& wtx)
{
    std::vector<TxRecord> vRecords;
    const int64_t nCredit = wtx.CreditAmount();
    const int64_t nDebit = wtx.DebitAmount();
    const int64_t nNet = nCredit - nDebit;

    if (nNet > 0 || wtx.IsCoinbaseTx()) {
        AppendReceived(wallet, wtx, vRecords);
        return vRecords;
    }
    const bool fAllFromMe = AllInputsOurs(wallet, wtx);
    const bool fAllToMe = AllOutputsOurs(wallet, wtx);
    if (fAllFromMe && fAllToMe) {
        const int64_t nChange = wtx.ChangeAmount();
        TxRecord rec = NewRecord(wtx, 0);
        rec.recordKind = TxKindPaymentToSelf;
        rec.debitAmount = nChange - nDebit;
        rec.creditAmount = nCredit - nChange;
        vRecords.push_back(std::move(rec));
    } else if (fAllFromMe) {
        AppendSent(wallet, wtx, nDebit, vRecords);
    } else {
        TxRecord rec = NewRecord(wtx, 0);
        rec.debitAmount = nNet;
        vRecords.push_back(std::move(rec));
    }
    return vRecords;
}

void TxRecord::refreshStatus(const CWalletTx& wtx)
{
    TxRecordStatus& status = txStatus;
    status.sortingKey = SortingKey(wtx, outputIndex);
    status.countsAsConfirmed = wtx.IsSettled();
    status.confirmationDepth = wtx.ConfirmationDepth();
    status.chainHeightSeen = nBestHeight;

    const bool fOffline = IsTxOffline(wtx);
    if (IsTxOpen(wtx)) {
        if (wtx.nLockTime >= LOCKTIME_THRESHOLD) {
            status.state = StateOpenUntilTime;
            status.openFor = wtx.nLockTime;
        } else {
            status.state = StateOpenUntilHeight;
            status.openFor = static_cast<int32_t>(wtx.nLockTime - static_cast<uint32_t>(nBestHeight) + 1);
        }
    } else if (fOffline) {
        status.state = StateOffline;
    } else if (status.confirmationDepth >= TX_CONFIRMED_DEPTH) {
        status.state = StateConfirmed;
    } else {
        status.state = StateUnconfirmed;
    }

    if (recordKind != TxKindMined)
        return;
    if (wtx.CreditAmount() != 0) {
        status.maturity = MaturityMature;
    } else if (status.confirmationDepth < 1) {
        status.maturity = MaturityRejected;
    } else {
        status.maturity = fOffline ? MaturityWarning : MaturityImmature;
        status.blocksToMaturity = wtx.BlocksUntilMature();
    }
}

std::string TxRecord::subTxIdText() const
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "-%03d", outputIndex);
    return txHash.ToHex() + buf;
}
