// The display records of the transaction list: each wallet transaction is
// split into lines (one per output paid to us, one per output paid away, or
// one for a payment to ourselves or a mixed transaction), and each line
// carries a status computed from the chain and the wallet.
//
//   for (TxRecord& rec : TxRecord::fromWalletTx(wallet, wtx))
//       if (rec.needsStatusUpdate(nHeight)) rec.refreshStatus(wtx);
//
// Locking: fromWalletTx and refreshStatus read the wallet and the chain:
// callers hold cs_main, then cs_wallet. Both can throw std::runtime_error
// when the wallet's amount sums leave the money range.
#ifndef TOVALINE_QT_TRANSACTIONRECORD_H
#define TOVALINE_QT_TRANSACTIONRECORD_H

#include "script.h"
#include "uint256.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class CWallet;
class CWalletTx;

enum TxKind : int {
    TxKindOther = 0,
    TxKindMined = 1,
    TxKindSentToAddress = 2,
    TxKindSentToOther = 3,
    TxKindReceivedWithAddress = 4,
    TxKindReceivedFromOther = 5,
    TxKindPaymentToSelf = 6,
};

enum TxDisplayState : int {
    StateOpenUntilTime = 0,
    StateOpenUntilHeight = 1,
    StateOffline = 2,
    StateUnconfirmed = 3,
    StateConfirmed = 4,
};

// Meaningful for TxKindMined records only.
enum TxMaturity : int {
    MaturityImmature = 0,
    MaturityMature = 1,
    MaturityWarning = 2,  // immature, and no peer asked for it in 120 s
    MaturityRejected = 3, // its block is not in the main chain
};

// Confirmations a transaction needs to show as confirmed.
constexpr int TX_CONFIRMED_DEPTH = 6;
// Seconds after receipt with no peer request that make a record offline.
constexpr int64_t TX_OFFLINE_AFTER_SECONDS = 120;

struct TxRecordStatus {
    bool countsAsConfirmed = false;
    std::string sortingKey;
    TxMaturity maturity = MaturityMature;
    int blocksToMaturity = 0;
    TxDisplayState state = StateOffline;
    int64_t confirmationDepth = 0;
    int64_t openFor = 0; // blocks left, or the lock time for StateOpenUntilTime
    int chainHeightSeen = -1; // -1: never computed, so every new record is stale
};

// The destinations of output scripts and their address texts, for building
// many records: matching and encoding are the costly part, and a wallet's
// transactions pay few distinct scripts.
class TxAddressCache
{
public:
    struct Entry {
        bool fHasDestination = false;
        TxDestination dest;
        std::string strText;
    };
    const Entry& entryOf(const CScript& script);

private:
    struct ScriptLess {
        bool operator()(const CScript& a, const CScript& b) const
        {
            if (a.size() != b.size())
                return a.size() < b.size();
            return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
        }
    };
    std::map<CScript, Entry, ScriptLess> entries;
    bool fTestNetworkSeen = false;
};

struct TxRecord {
    uint256 txHash;
    int64_t txTime = 0;
    TxKind recordKind = TxKindOther;
    std::string addressText;
    int64_t debitAmount = 0; // negative or 0
    int64_t creditAmount = 0;
    int outputIndex = 0; // records made before this one for the same transaction
    TxRecordStatus txStatus;

    // Whether the transaction is listed: a coinbase only while its block is
    // in the main chain. REQUIRES: cs_main.
    [[nodiscard]] static bool isShown(const CWalletTx& wtx);
    // The records of wtx in order; may be empty.
    [[nodiscard]] static std::vector<TxRecord> fromWalletTx(const CWallet& wallet, const CWalletTx& wtx);
    // The same, appended to vRecords (nothing appended when it throws), for
    // a caller that knows txid, the id of wtx, and keeps address texts.
    static void appendFromWalletTx(const CWallet& wallet, const CWalletTx& wtx, const uint256& txid,
                                   TxAddressCache& addresses, std::vector<TxRecord>& vRecords);

    [[nodiscard]] int64_t netAmount() const { return creditAmount + debitAmount; }
    // Recomputes txStatus from wtx, the transaction this record came from.
    void refreshStatus(const CWalletTx& wtx);
    // Whether the chain height moved since the status was computed.
    [[nodiscard]] bool needsStatusUpdate(int nCurrentHeight) const { return txStatus.chainHeightSeen != nCurrentHeight; }
    // The transaction id, a dash and the record's sequence number ("-000").
    [[nodiscard]] std::string subTxIdText() const;
};

// Whether every input, or every output, of wtx is the wallet's own.
[[nodiscard]] bool AllInputsOurs(const CWallet& wallet, const CWalletTx& wtx);
[[nodiscard]] bool AllOutputsOurs(const CWallet& wallet, const CWalletTx& wtx);
// Whether wtx's lock time keeps it open at the tip. REQUIRES: cs_main.
[[nodiscard]] bool IsTxOpen(const CWalletTx& wtx);
// Whether wtx, received more than 120 s ago, was never asked for by a peer.
[[nodiscard]] bool IsTxOffline(const CWalletTx& wtx);
// The value of note strKey of wtx, empty when absent; never adds one.
[[nodiscard]] std::string NoteOf(const CWalletTx& wtx, const std::string& strKey);

#endif
