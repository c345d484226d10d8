// The desktop wallet's facade over the node's wallet: balances, the lock
// state and its changes, unlocking for one operation, address checks, output
// locks and the coin lists of coin control, and sending. It owns the address
// table and the transaction table and forwards the wallet's notifications to
// them.
//
//   WalletModel model(pwalletMain, &options);
//   UnlockGuard guard = model.beginUnlock();      // may ask for the passphrase
//   if (guard.isValid()) {
//       SendResult result = model.sendPayment(recipients, nullptr);
//       ...
//   }                                              // relocks if it unlocked
//
// Lives on the GUI thread. Wallet reads take cs_main, then cs_wallet. The
// 250 ms tick and the queued slots only try those locks and retry at the
// next tick; no lock is held while a box or dialog is up.
#ifndef TOVALINE_QT_WALLETMODEL_H
#define TOVALINE_QT_WALLETMODEL_H

#include "allocators.h"
#include "qt/paymentrecipient.h"
#include "uint256.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AddressTableModel;
class CCoinControl;
class CKeyID;
class COutPoint;
class CPubKey;
class CWallet;
class CoreBridgeFence;
class OptionsModel;
class QTimer;
class TransactionTableModel;
class WalletModel;
struct CSpendableOutput;

// The lock state as the window shows it.
enum WalletLockState {
    NotEncrypted = 0,
    EncryptedLocked = 1,
    EncryptedUnlocked = 2,
};

enum SendStatus {
    SendOk = 0,                    // committed, or nothing to send
    SendInvalidAmount = 1,         // an amount not above 0, or above MAX_AMOUNT
    SendInvalidAddress = 2,
    SendExceedsBalance = 3,
    SendWithFeeExceedsBalance = 4, // requiredFee tells the fee that did not fit
    SendDuplicateAddress = 5,
    SendCreateFailed = 6,          // the reason went out through message()
    SendCommitFailed = 7,
    SendAborted = 8,               // the user declined the fee
};

struct SendResult {
    SendStatus code = SendOk;
    qint64 requiredFee = 0;
    QString txIdHex; // after a commit: 64 lower-case hex digits
};

// Keeps a wallet unlocked for one operation: when the wallet was locked
// before beginUnlock, the guard relocks it when it goes. Move-only, so
// exactly one guard relocks.
class UnlockGuard
{
public:
    UnlockGuard() = default;
    UnlockGuard(WalletModel* modelIn, bool fValidIn, bool fRelockIn)
        : model(modelIn), valid(fValidIn), relockOnExit(fRelockIn)
    {
    }
    ~UnlockGuard() { relock(); }
    UnlockGuard(UnlockGuard&& other) noexcept { takeFrom(other); }
    UnlockGuard& operator=(UnlockGuard&& other) noexcept
    {
        if (this != &other) {
            relock();
            takeFrom(other);
        }
        return *this;
    }
    UnlockGuard(const UnlockGuard&) = delete;
    UnlockGuard& operator=(const UnlockGuard&) = delete;

    // The wallet is unlocked (or was never encrypted).
    bool isValid() const { return valid; }
    bool relocksOnExit() const { return relockOnExit; }

private:
    void relock();
    void takeFrom(UnlockGuard& other) noexcept
    {
        model = other.model;
        valid = other.valid;
        relockOnExit = other.relockOnExit;
        other.relockOnExit = false;
    }

    WalletModel* model = nullptr;
    bool valid = false;
    bool relockOnExit = false;
};

// Moves a passphrase typed into the GUI into secure memory as UTF-8 and
// overwrites every copy on the way: the text itself (detached first, so no
// shared copy keeps it) and the UTF-8 bytes. The text is empty afterwards;
// its buffer stays allocated, zeroed.
SecretString TakePassphrase(QString& text);
// The same for bytes: copied into secure memory, then zeroed and emptied.
SecretString TakePassphraseBytes(QByteArray& bytes);

class WalletModel : public QObject
{
    Q_OBJECT

public:
    WalletModel(CWallet* wallet, OptionsModel* options, QObject* parent = nullptr);
    ~WalletModel() override;

    // Balances: with no coin control the last figures (refreshed by the tick
    // and by wallet changes); with one, the confirmed spendable outputs it
    // allows, read now.
    qint64 balance(const CCoinControl* coinControl = nullptr) const;
    qint64 unconfirmedBalance() const;
    qint64 immatureBalance() const;
    int transactionCount() const;

    OptionsModel* options() const { return attachedOptions; }
    AddressTableModel* addressTable() const { return ownedAddressTable; }
    TransactionTableModel* transactionTable() const { return ownedTransactionTable; }
    CWallet* wallet() const { return attachedWallet; }

    WalletLockState encryptionState() const;
    // A wallet is never decrypted: false changes nothing and answers false.
    bool setEncrypted(bool fEncrypted, const SecretString& passphrase);
    bool setLocked(bool fLocked, const SecretString& passphrase = SecretString());
    bool replacePassphrase(const SecretString& oldPassphrase, const SecretString& newPassphrase);
    // Asks for the passphrase through requireUnlock when the wallet is locked.
    UnlockGuard beginUnlock();

    // A key-id or script-id address of the network the node runs on.
    bool isValidAddress(const QString& address) const;
    bool publicKeyFor(const CKeyID& keyId, CPubKey& pubkeyOut) const;

    bool isCoinLocked(const uint256& txid, unsigned int nOut) const;
    void lockOutput(const COutPoint& output);
    void unlockOutput(const COutPoint& output);
    void lockedOutputs(std::vector<COutPoint>& vOutputs) const;
    // The outputs of the wallet's own transactions among vOutpoints, in order.
    void outputsFor(const std::vector<COutPoint>& vOutpoints, std::vector<CSpendableOutput>& vOutputs) const;
    // Spendable and locked outputs under the address they came from: change
    // is followed back through the first input to the address it spent.
    // pCoinAddresses, when given, gets each listed output's own address, in
    // the order of mapCoins' lists.
    void coinsByAddress(std::map<QString, std::vector<CSpendableOutput>>& mapCoins,
                        std::map<QString, std::vector<QString>>* pCoinAddresses = nullptr) const;

    SendResult sendPayment(const QList<PaymentRecipient>& recipients, const CCoinControl* coinControl);

signals:
    void balanceChanged(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance);
    void numTransactionsChanged(int count);
    void encryptionStatusChanged(int status);
    void requireUnlock();
    void message(const QString& title, const QString& message, unsigned int style);

public slots:
    void pollBalanceChanged();
    void updateStatus();
    void updateTransaction(const QString& hash, int status);
    void updateAddressBook(const QString& address, const QString& label, bool isMine, int status);

private:
    struct Balances {
        qint64 nBalance = 0;
        qint64 nPending = 0;
        qint64 nImmature = 0;
    };
    // The three balances when cs_main and cs_wallet can be had at once;
    // nothing when they are busy (fBusy) or a record cannot be read (logged).
    std::optional<Balances> readBalances(bool& fBusy) const;
    // Emits balanceChanged when a balance differs from the last figures.
    // False when nothing could be read (the last figures stay).
    bool refreshBalances();
    // Emits numTransactionsChanged when the count differs; a busy wallet
    // leaves it to the next tick.
    void updateTransactionCount();
    void connectWalletSignals();
    void disconnectWalletSignals();

    CWallet* attachedWallet;
    OptionsModel* attachedOptions;
    AddressTableModel* ownedAddressTable = nullptr;
    TransactionTableModel* ownedTransactionTable = nullptr;
    qint64 seenBalance = 0;
    qint64 seenPendingBalance = 0;
    qint64 seenImmatureBalance = 0;
    qint64 seenTxCount = 0;
    int seenHeight = 0;
    // A refresh or count that found the locks busy; the tick retries it.
    bool fRefreshPending = false;
    bool fCountPending = false;
    QTimer* refreshTimer;
    std::shared_ptr<CoreBridgeFence> fence;
    boost::signals2::connection connLockState;
    boost::signals2::connection connAddressBook;
    boost::signals2::connection connTransaction;
};

#endif
