/*
 * Connects one wallet to the GUI: it caches and announces balances, reports and changes the lock
 * state, lists coins by address, and makes payments. Wallet signals are posted through a fence to
 * slots of this model, and a timer picks up new blocks and refreshes that found a lock busy. Code
 * that needs both locks takes cs_main before cs_wallet. Periodic refreshes only try the locks,
 * whereas listing coins and sending wait for them.
 */
#include "qt/walletmodel.h"

#include "qt/addresstablemodel.h"
#include "qt/corebridge.h"
#include "qt/optionsmodel.h"
#include "qt/paymentrecipient.h"
#include "qt/transactiontablemodel.h"

#include "base58.h"
#include "chain.h"
#include "coincontrol.h"
#include "policy.h"
#include "sign.h"
#include "transaction.h"
#include "ui_interface.h"
#include "util.h"
#include "wallet.h"

#include <QByteArray>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <optional>

#include <openssl/crypto.h>

namespace {

constexpr int REFRESH_INTERVAL_MS = 250;

// a + b for amounts of 0..MAX_AMOUNT + 1, kept at MAX_AMOUNT + 1 at most:
// enough to compare with a balance, never an overflow.
int64_t SaturatingAmountSum(int64_t a, int64_t b) { return std::min(a + b, MAX_AMOUNT + 1); }

// Labels come from payment URIs: a log line shows their control characters
// escaped, so a label cannot forge lines of its own.
std::string EscapeForLog(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, so the bytes of UTF-8 text from 0x80 up are not taken for values below
    // 0x20 and pass unchanged.
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            // Room for a backslash, an x, two hex digits and the terminating zero: a newline
            // becomes \x0a.
            char buf[5];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Names in the log the records whose amounts cannot be read.
// REQUIRES: cs_main, cs_wallet.
void LogUnreadableRecords(const CWallet& wallet, const std::exception& e)
{
    WriteLog("WalletModel: wallet amounts unreadable: %s\n", e.what());
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        // The amounts are computed only to see whether they throw. The try block is inside the
        // loop, so one bad record does not keep later ones from being named.
        try {
            (void)wtx.DebitAmount();
            (void)wtx.CreditAmount();
            (void)wtx.GetAvailableCredit();
            (void)wtx.ImmatureCredit();
        } catch (const std::exception& eRecord) {
            WriteLog("WalletModel: transaction %s: %s\n", txid.ToHex().c_str(), eRecord.what());
        }
    }
}

// Each input of tx spends an unspent, unlocked output of the wallet.
// REQUIRES: cs_wallet.
bool InputsStillSpendable(const CWallet& wallet, const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        const auto it = wallet.mapWallet.find(txin.prevout.hash);
        if (it == wallet.mapWallet.end())
            return false;
        const CWalletTx& coin = it->second;
        const unsigned int n = txin.prevout.n;
        // The range test comes first, because the last test indexes vout with n.
        if (n >= coin.vout.size() || coin.IsSpent(n) || wallet.IsOutputLocked(txin.prevout.hash, n) ||
            !IsMine(wallet, coin.vout[n].scriptPubKey))
            return false;
    }
    return true;
}

TxDestination DestinationOf(const QString& address) { return CSarvexAddress(address.toStdString()).GetDestination(); }

// Orders scripts by length, then bytes: enough for a lookup table.
struct ScriptBytesLess {
    bool operator()(const CScript& a, const CScript& b) const
    {
        // Scripts of different length are ordered without looking at their bytes; memcmp then runs
        // only on equal, non-zero lengths. Two empty scripts compare as equal.
        if (a.size() != b.size())
            return a.size() < b.size();
        return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
    }
};

// Where the change of wtx came from: the output its first input spends,
// followed back while that is change of a transaction of ours too. pChange
// are the facts of wtx's change; factsOf gives those of an output (null
// without a destination). REQUIRES: cs_main, cs_wallet.
template <typename Facts, typename FactsOf>
const Facts* ChangeOrigin(const CWallet& wallet, const CWalletTx& wtx, const Facts* pChange, const FactsOf& factsOf)
{
    const CWalletTx* pTx = &wtx;
    const Facts* pFacts = pChange;
    // Example: A pays a labelled address X, B spends X and leaves change C1, D spends C1 and
    // leaves change C2. For C2 the walk goes from D to C1 in B, then to X in A, which is not
    // change, and returns X. It also stops at a first input that is not ours, returning the last
    // change reached, and at an output without a destination, returning null.
    while (pFacts != nullptr && pFacts->fChange && !pTx->vin.empty() && wallet.OwnsInput(pTx->vin[0])) {
        const COutPoint& spent = pTx->vin[0].prevout;
        pTx = &wallet.mapWallet.at(spent.hash); // OwnsInput found it, with the output
        pFacts = factsOf(pTx->vout[spent.n]);
    }
    return pFacts;
}

} // namespace

SecretString TakePassphraseBytes(QByteArray& bytes)
{
    // Detached first, so the bytes copied and the bytes cleansed below are the same buffer.
    // Another QByteArray that shared the data keeps its own bytes, so the caller should hold the
    // only copy.
    bytes.detach();
    SecretString secret(bytes.constData(), static_cast<size_t>(bytes.size()));
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.truncate(0);
    return secret;
}

SecretString TakePassphrase(QString& text)
{
    text.detach();
    QByteArray utf8 = text.toUtf8();
    SecretString secret = TakePassphraseBytes(utf8);
    // fill keeps the length and so overwrites each character in place; truncating first would
    // leave nothing for it to overwrite.
    text.fill(QChar(0));
    text.truncate(0);
    return secret;
}

void UnlockGuard::relock()
{
    // Locks again only if the wallet was locked when the guard was made and the unlock succeeded.
    // Clearing the flag afterwards makes a second call do nothing.
    if (model != nullptr && valid && relockOnExit)
        (void)model->setLocked(true);
    relockOnExit = false;
}

WalletModel::WalletModel(CWallet* wallet, OptionsModel* options, QObject* parent)
    : QObject(parent), attachedWallet(wallet), attachedOptions(options),
      fence(std::make_shared<CoreBridgeFence>(this))
{
    ownedAddressTable = new AddressTableModel(wallet, this);
    ownedTransactionTable = new TransactionTableModel(wallet, this);
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &WalletModel::pollBalanceChanged);
    refreshTimer->start(REFRESH_INTERVAL_MS);
    // Connected last, since the handlers capture the fence and their posts end in slots that use
    // the two tables.
    connectWalletSignals();
}

WalletModel::~WalletModel()
{
    // Each handler holds its own shared reference to the fence, so the fence object outlives this
    // model if a handler is still running. Closing it comes before the disconnects.
    fence->Close();
    disconnectWalletSignals();
}

// ---------------------------------------------------------------------------
// Balances

std::optional<WalletModel::Balances> WalletModel::readBalances(bool& fBusy) const
{
    // Both locks are only tried, so the GUI thread does not wait for them. An empty result has two
    // meanings: with fBusy set the locks were taken and a retry makes sense; with fBusy clear a
    // record could not be read. All three amounts are read under the same hold of the locks, so
    // they belong together.
    SCOPED_TRY_LOCK(cs_main, lockMain);
    SCOPED_TRY_LOCK(attachedWallet->cs_wallet, lockWallet);
    fBusy = !lockMain.OwnsLock() || !lockWallet.OwnsLock();
    if (fBusy)
        return std::nullopt;
    try {
        return Balances{attachedWallet->ConfirmedBalance(), attachedWallet->PendingBalance(),
                        attachedWallet->ImmatureBalance()};
    } catch (const std::exception& e) {
        LogUnreadableRecords(*attachedWallet, e);
        return std::nullopt;
    }
}

bool WalletModel::refreshBalances()
{
    // fRefreshPending receives the busy flag directly: a busy lock leaves it set for
    // pollBalanceChanged to retry, and getting both locks clears it even if reading then fails.
    const std::optional<Balances> balances = readBalances(fRefreshPending);
    if (!balances)
        return false;
    if (balances->nBalance == seenBalance && balances->nPending == seenPendingBalance &&
        balances->nImmature == seenImmatureBalance)
        return true;
    // Cached before the signal, so a slot that asks for a balance while the locks are busy falls
    // back on the new figures.
    seenBalance = balances->nBalance;
    seenPendingBalance = balances->nPending;
    seenImmatureBalance = balances->nImmature;
    emit balanceChanged(seenBalance, seenPendingBalance, seenImmatureBalance);
    return true;
}

qint64 WalletModel::balance(const CCoinControl* coinControl) const
{
    // Without coin control a busy lock or an unreadable record yields the last announced balance,
    // which may be out of date. With coin control the call waits for both locks and adds up the
    // outputs the selection allows.
    if (coinControl == nullptr) {
        bool fBusy = false;
        const std::optional<Balances> balances = readBalances(fBusy);
        return balances ? balances->nBalance : seenBalance;
    }
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(attachedWallet->cs_wallet);
    std::vector<CSpendableOutput> vOutputs;
    try {
        attachedWallet->ListSpendableOutputs(vOutputs, true, coinControl);
    } catch (const std::exception& e) {
        LogUnreadableRecords(*attachedWallet, e);
        // Zero makes sendPayment refuse the payment, as its total is at least 1.
        return 0;
    }
    // The sum stops at MAX_AMOUNT + 1: two outputs of MAX_AMOUNT each give that value, not twice
    // MAX_AMOUNT.
    int64_t nTotal = 0;
    for (const CSpendableOutput& output : vOutputs)
        nTotal = SaturatingAmountSum(nTotal, output.pWalletTx->vout[output.nOutIndex].nValue);
    return nTotal;
}

qint64 WalletModel::unconfirmedBalance() const
{
    bool fBusy = false;
    const std::optional<Balances> balances = readBalances(fBusy);
    return balances ? balances->nPending : seenPendingBalance;
}

qint64 WalletModel::immatureBalance() const
{
    bool fBusy = false;
    const std::optional<Balances> balances = readBalances(fBusy);
    return balances ? balances->nImmature : seenImmatureBalance;
}

int WalletModel::transactionCount() const
{
    SCOPED_LOCK(attachedWallet->cs_wallet);
    return static_cast<int>(attachedWallet->mapWallet.size());
}

void WalletModel::pollBalanceChanged()
{
    int nHeight = 0;
    {
        // The inner scope gives cs_main back before refreshBalances tries it again. If the lock is
        // busy the whole tick is skipped, the pending count included, and the next one comes 250
        // ms later.
        SCOPED_TRY_LOCK(cs_main, lockMain);
        if (!lockMain.OwnsLock())
            return;
        nHeight = nBestHeight;
    }
    // A refresh that found the locks busy is retried here; one that found
    // an unreadable record waits for the next block or wallet change.
    if (nHeight != seenHeight || fRefreshPending) {
        // Recorded before the refresh. If that finds a lock busy, fRefreshPending brings it back
        // on the next tick although the height no longer differs.
        seenHeight = nHeight;
        (void)refreshBalances();
    }
    if (fCountPending)
        updateTransactionCount();
}

void WalletModel::updateTransaction(const QString& hash, int status)
{
    ownedTransactionTable->updateTransaction(hash, status);
    (void)refreshBalances();
    updateTransactionCount();
}

void WalletModel::updateTransactionCount()
{
    SCOPED_TRY_LOCK(attachedWallet->cs_wallet, lockWallet);
    // A busy wallet lock leaves the flag set, and pollBalanceChanged calls again until the count
    // could be read.
    fCountPending = !lockWallet.OwnsLock();
    if (fCountPending)
        return;
    const qint64 nCount = static_cast<qint64>(attachedWallet->mapWallet.size());
    if (nCount != seenTxCount) {
        seenTxCount = nCount;
        emit numTransactionsChanged(static_cast<int>(nCount));
    }
}

void WalletModel::updateAddressBook(const QString& address, const QString& label, bool isMine, int status)
{
    ownedAddressTable->updateEntry(address, label, isMine, status);
}

// ---------------------------------------------------------------------------
// Encryption and locking

WalletLockState WalletModel::encryptionState() const
{
    if (!attachedWallet->IsEncrypted())
        return NotEncrypted;
    return attachedWallet->SecretsUnavailable() ? EncryptedLocked : EncryptedUnlocked;
}

void WalletModel::updateStatus()
{
    const WalletLockState state = encryptionState();
    // An unencrypted wallet has no lock state to announce. The state is not compared with an
    // earlier one, so the same state can be announced more than once.
    if (state != NotEncrypted)
        emit encryptionStatusChanged(state);
}

bool WalletModel::setEncrypted(bool fEncrypted, const SecretString& passphrase)
{
    // Encryption can only be switched on here; a request to remove it fails without touching the
    // wallet.
    if (!fEncrypted)
        return false;
    return attachedWallet->EncryptWithPassphrase(passphrase);
}

bool WalletModel::setLocked(bool fLocked, const SecretString& passphrase)
{
    // The passphrase matters only for unlocking and is ignored when locking.
    if (fLocked)
        return attachedWallet->Relock();
    return attachedWallet->UnlockWithPassphrase(passphrase);
}

bool WalletModel::replacePassphrase(const SecretString& oldPassphrase, const SecretString& newPassphrase)
{
    // Held across both calls, so no other holder of cs_wallet gets in between the relock and the
    // change of passphrase.
    SCOPED_LOCK(attachedWallet->cs_wallet);
    (void)attachedWallet->Relock();
    return attachedWallet->ReplacePassphrase(oldPassphrase, newPassphrase);
}

UnlockGuard WalletModel::beginUnlock()
{
    // The state is read before and after the request, since handlers connected directly to
    // requireUnlock have finished when emit returns. Already open or unencrypted: valid, no relock
    // later. Locked, then unlocked by the handler: valid, and the guard relocks. Still locked:
    // invalid, and the guard leaves the wallet alone.
    const bool fWasLocked = encryptionState() == EncryptedLocked;
    if (fWasLocked)
        emit requireUnlock();
    const bool fValid = encryptionState() != EncryptedLocked;
    return UnlockGuard(this, fValid, fWasLocked);
}

// ---------------------------------------------------------------------------
// Addresses, keys and outputs

bool WalletModel::isValidAddress(const QString& address) const
{
    return CSarvexAddress(address.toStdString()).IsWellFormed();
}

bool WalletModel::publicKeyFor(const CKeyID& keyId, CPubKey& pubkeyOut) const
{
    return attachedWallet->LookupPubKey(keyId, pubkeyOut);
}

bool WalletModel::isCoinLocked(const uint256& txid, unsigned int nOut) const
{
    SCOPED_LOCK(attachedWallet->cs_wallet);
    return attachedWallet->IsOutputLocked(txid, nOut);
}

void WalletModel::lockOutput(const COutPoint& output)
{
    SCOPED_LOCK(attachedWallet->cs_wallet);
    attachedWallet->LockOutput(output);
}

void WalletModel::unlockOutput(const COutPoint& output)
{
    SCOPED_LOCK(attachedWallet->cs_wallet);
    attachedWallet->UnlockOutput(output);
}

void WalletModel::lockedOutputs(std::vector<COutPoint>& vOutputs) const
{
    SCOPED_LOCK(attachedWallet->cs_wallet);
    attachedWallet->ListLockedOutputs(vOutputs);
}

void WalletModel::outputsFor(const std::vector<COutPoint>& vOutpoints, std::vector<CSpendableOutput>& vOutputs) const
{
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(attachedWallet->cs_wallet);
    for (const COutPoint& outpoint : vOutpoints) {
        // Outpoints of transactions the wallet lacks are skipped, so fewer entries may be added
        // than were asked for. The entries point into mapWallet and copy no transaction, so they
        // depend on the record staying there after the locks are released.
        const auto it = attachedWallet->mapWallet.find(outpoint.hash);
        if (it == attachedWallet->mapWallet.end())
            continue;
        vOutputs.push_back({&it->second, static_cast<int>(outpoint.n), it->second.ConfirmationDepth()});
    }
}

void WalletModel::coinsByAddress(std::map<QString, std::vector<CSpendableOutput>>& mapCoins,
                                 std::map<QString, std::vector<QString>>* pCoinAddresses) const
{
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(attachedWallet->cs_wallet);
    const CWallet& wallet = *attachedWallet;
    // Coins share scripts and destinations: whether one is change and its
    // text are worked out once per listing.
    struct DestinationFacts {
        bool fChange;
        QString text;
    };
    // std::map does not move its entries as it grows, so pointers to the facts stay valid for the
    // whole listing. Each destination has one entry here, even if several scripts lead to it,
    // which lets the loop below compare pointers instead of texts.
    std::map<TxDestination, DestinationFacts> mapFacts;
    std::map<CScript, const DestinationFacts*, ScriptBytesLess> mapScriptFacts; // null: no destination
    const auto factsOf = [&](const CTxOut& txout) -> const DestinationFacts* {
        const auto known = mapScriptFacts.find(txout.scriptPubKey);
        if (known != mapScriptFacts.end())
            return known->second;
        const DestinationFacts* pFacts = nullptr;
        TxDestination dest;
        if (GetScriptDestination(txout.scriptPubKey, dest)) {
            auto it = mapFacts.find(dest);
            if (it == mapFacts.end()) {
                // Change means an output to a destination of ours that has no address book entry;
                // adding a label to it ends that.
                const bool fChange = IsMine(wallet, dest) && wallet.mapAddressBook.count(dest) == 0;
                it = mapFacts.emplace(dest, DestinationFacts{fChange, QString::fromStdString(AddressText(dest))}).first;
            }
            pFacts = &it->second;
        }
        mapScriptFacts.emplace(txout.scriptPubKey, pFacts);
        return pFacts;
    };
    try {
        std::vector<CSpendableOutput> vCoins;
        wallet.ListSpendableOutputs(vCoins, true, nullptr);
        std::vector<COutPoint> vLocked;
        wallet.ListLockedOutputs(vLocked);
        // Locked outputs are appended from their own list, so that the listing includes them as
        // well.
        for (const COutPoint& outpoint : vLocked) {
            // "lockunspent" takes any outpoint: only outputs the record has.
            const auto it = wallet.mapWallet.find(outpoint.hash);
            if (it != wallet.mapWallet.end() && outpoint.n < it->second.vout.size())
                vCoins.push_back({&it->second, static_cast<int>(outpoint.n), it->second.ConfirmationDepth()});
        }
        // The origin of a transaction's change depends on the transaction
        // alone, and coins come grouped by transaction: resolve it once.
        const CWalletTx* pResolvedTx = nullptr;
        const DestinationFacts* pResolvedOrigin = nullptr;
        const DestinationFacts* pLastListed = nullptr;
        std::vector<CSpendableOutput>* pLastList = nullptr;
        std::vector<QString>* pLastAddresses = nullptr;
        for (const CSpendableOutput& coin : vCoins) {
            const DestinationFacts* pFacts = factsOf(coin.pWalletTx->vout[coin.nOutIndex]);
            // Change is listed under the address it came from, so the coin's own address is kept
            // apart for pCoinAddresses.
            const DestinationFacts* pOwn = pFacts;
            if (pFacts != nullptr && pFacts->fChange) {
                if (coin.pWalletTx != pResolvedTx) {
                    pResolvedTx = coin.pWalletTx;
                    pResolvedOrigin = ChangeOrigin(wallet, *coin.pWalletTx, pFacts, factsOf);
                }
                pFacts = pResolvedOrigin;
            }
            if (pFacts == nullptr)
                continue;
            // Consecutive coins of one address reuse the list found before. Its pointer survives
            // later insertions because std::map keeps its entries in place.
            if (pFacts != pLastListed) {
                pLastListed = pFacts;
                pLastList = &mapCoins[pFacts->text];
                if (pCoinAddresses != nullptr)
                    pLastAddresses = &(*pCoinAddresses)[pFacts->text];
            }
            pLastList->push_back(coin);
            // Pushed in step with the coin, so position i in an address's text list describes
            // position i in its coin list, provided both maps came in empty.
            if (pLastAddresses != nullptr)
                pLastAddresses->push_back(pOwn->text);
        }
    } catch (const std::exception& e) {
        LogUnreadableRecords(wallet, e);
        // A failure part way through leaves both maps empty, so the caller does not see a partial
        // listing.
        mapCoins.clear();
        if (pCoinAddresses != nullptr)
            pCoinAddresses->clear();
    }
}

// ---------------------------------------------------------------------------
// Sending

SendResult WalletModel::sendPayment(const QList<PaymentRecipient>& recipients, const CCoinControl* coinControl)
{
    SendResult result;
    // With no recipients the default result is returned and no transaction is made.
    if (recipients.isEmpty())
        return result;

    QSet<QString> setAddresses;
    int64_t nTotal = 0;
    for (const PaymentRecipient& recipient : recipients) {
        if (!isValidAddress(recipient.address))
            return {SendInvalidAddress, 0, {}};
        setAddresses.insert(recipient.address);
        // This range is also what SaturatingAmountSum needs to add without overflow.
        if (recipient.amount <= 0 || recipient.amount > MAX_AMOUNT)
            return {SendInvalidAmount, 0, {}};
        nTotal = SaturatingAmountSum(nTotal, recipient.amount);
    }
    // The set drops repeats: two recipients with the same address text give a set of 1 against a
    // list of 2.
    if (setAddresses.size() != recipients.size())
        return {SendDuplicateAddress, 0, {}};

    int64_t nBalance = 0;
    int64_t nFeeSetting = 0;
    {
        SCOPED_LOCK(cs_main);
        nFeeSetting = nTransactionFee;
        // ConfirmedBalance is read under a waiting lock, because balance() without coin control
        // may return a cached figure. The other branch calls balance(), which takes cs_main again
        // while it is held here, so that lock has to be recursive.
        if (coinControl == nullptr) {
            SCOPED_LOCK(attachedWallet->cs_wallet);
            try {
                nBalance = attachedWallet->ConfirmedBalance();
            } catch (const std::exception& e) {
                LogUnreadableRecords(*attachedWallet, e);
                return {SendCreateFailed, 0, {}};
            }
        } else {
            nBalance = balance(coinControl);
        }
    }
    if (nTotal > nBalance)
        return {SendExceedsBalance, 0, {}};
    // An early test with the fee setting, before any transaction is built. With a balance of 100,
    // a total of 95 and a setting of 10, the total alone fits but 105 does not, and the 10 is
    // returned for the caller to show.
    if (SaturatingAmountSum(nTotal, nFeeSetting) > nBalance)
        return {SendWithFeeExceedsBalance, nFeeSetting, {}};

    // Built under both locks; the fee question and a failure box come with
    // no lock held, and the inputs are checked again before the commit.
    CWalletReserveKey reservekey(attachedWallet);
    CWalletTx wtx;
    int64_t nFeeRequired = 0;
    std::string strFailReason;
    bool fCreated = false;
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(attachedWallet->cs_wallet);
        std::vector<std::pair<CScript, int64_t>> vecSend;
        for (const PaymentRecipient& recipient : recipients) {
            CScript scriptPubKey;
            scriptPubKey.PayTo(DestinationOf(recipient.address));
            vecSend.emplace_back(scriptPubKey, recipient.amount);
        }
        fCreated = attachedWallet->CreateTransaction(vecSend, wtx, reservekey, nFeeRequired, strFailReason,
                                                      coinControl);
    }
    if (!fCreated) {
        // The fee is clamped to the range the sum accepts, so a negative value counts as 0. If
        // total and fee still fit the balance, the failure had another cause and its reason is
        // shown in a box.
        if (SaturatingAmountSum(nTotal, std::clamp<int64_t>(nFeeRequired, 0, MAX_AMOUNT)) > nBalance)
            return {SendWithFeeExceedsBalance, nFeeRequired, {}};
        emit message(tr("Send Coins"), QString::fromStdString(strFailReason), STYLE_ERROR_BOX);
        return {SendCreateFailed, 0, {}};
    }
    // With no handler connected the fee counts as accepted and nobody is asked.
    if (!uiSignals.ConfirmFee.empty() && !uiSignals.ConfirmFee(nFeeRequired))
        return {SendAborted, 0, {}}; // the reserve key goes back to the pool

    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(attachedWallet->cs_wallet);
        // The locks were free during the fee question, so another spend or a coin lock may have
        // taken an input meanwhile. The check and the commit share one hold of the locks, so
        // nothing can change between them.
        if (!InputsStillSpendable(*attachedWallet, wtx)) {
            WriteLog("WalletModel::sendPayment : inputs spent or locked while the fee was asked\n");
            return {SendCommitFailed, 0, {}};
        }
        // A refused commit takes its record back and returns the change key itself.
        if (!attachedWallet->CommitTransaction(wtx, reservekey))
            return {SendCommitFailed, 0, {}};
        result.txIdHex = QString::fromStdString(wtx.GetHash().ToHex());
    }

    // The payment is committed by now, so a label that cannot be written is only logged and the
    // result stays a success.
    SCOPED_LOCK(attachedWallet->cs_wallet);
    for (const PaymentRecipient& recipient : recipients) {
        const TxDestination dest = DestinationOf(recipient.address);
        const std::string strLabel = recipient.label.toStdString();
        const auto it = attachedWallet->mapAddressBook.find(dest);
        // Only an entry with the very same label is left alone. A different label is replaced by
        // the recipient's, and an address not yet in the book gets an entry even if its label is
        // empty.
        if (it != attachedWallet->mapAddressBook.end() && it->second == strLabel)
            continue;
        if (!attachedWallet->SetAddressLabel(dest, strLabel))
            WriteLog("WalletModel::sendPayment : address book entry of %s not written\n",
                     recipient.address.toStdString().c_str());
    }
    return result;
}

// ---------------------------------------------------------------------------
// Core notifications

void WalletModel::connectWalletSignals()
{
    // The handlers capture the fence and not the model, and do no GUI work themselves. Slot names
    // and Q_ARG types are matched at run time, so renaming a slot or changing its parameters still
    // compiles but breaks the post; change both together.
    connLockState = attachedWallet->LockStateChanged.connect([fence = fence](CCryptoKeyStore*) {
        WriteLog("NotifyKeyStoreStatusChanged\n");
        fence->Post("updateStatus");
    });
    connAddressBook = attachedWallet->AddressBookChanged.connect(
        [fence = fence](CWallet*, const TxDestination& address, const std::string& strLabel, bool fIsMine,
                        ChangeType status) {
            const std::string strAddress = AddressText(address);
            // Only the log line gets the escaped label; the address table receives the text
            // unchanged.
            WriteLog("NotifyAddressBookChanged %s %s isMine=%i status=%i\n", strAddress.c_str(),
                     EscapeForLog(strLabel).c_str(), fIsMine ? 1 : 0, static_cast<int>(status));
            fence->Post("updateAddressBook", Q_ARG(QString, QString::fromStdString(strAddress)),
                        Q_ARG(QString, QString::fromStdString(strLabel)), Q_ARG(bool, fIsMine),
                        Q_ARG(int, status));
        });
    connTransaction = attachedWallet->TransactionChanged.connect(
        [fence = fence](CWallet*, const uint256& txid, ChangeType status) {
            const std::string strHash = txid.ToHex();
            WriteLog("NotifyTransactionChanged %s status=%i\n", strHash.c_str(), static_cast<int>(status));
            fence->Post("updateTransaction", Q_ARG(QString, QString::fromStdString(strHash)), Q_ARG(int, status));
        });
}

void WalletModel::disconnectWalletSignals()
{
    connLockState.disconnect();
    connAddressBook.disconnect();
    connTransaction.disconnect();
}
