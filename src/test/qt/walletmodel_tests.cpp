// The wallet model on a real wallet file and test chain: balances, the
// unlock guard, address checks, coin lists and sending, and how the models
// behave while core threads hold locks and raise notifications.
#include "qt/walletmodel.h"

#include "qt/addresstablemodel.h"
#include "qt/clientmodel.h"
#include "qt/optionsmodel.h"

#include "alert.h"
#include "hash.h"
#include "policy.h"
#include "txmempool.h"

#include "test/walletrpcfixture.h"

#include "guitestutil.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

namespace {

constexpr int64_t CENT = COIN / 100;

// Gives each test a new WalletModel on the wallet of the base fixture, with the global fee setting
// at zero. The helpers take snapshots of the key pool and the wallet records, so that a test can
// show that a failed payment left no trace.
class WalletModelTest : public WalletRPCTest
{
protected:
    void SetUp() override
    {
        // The base goes first because it provides the wallet whose raw pointer the model is given.
        WalletRPCTest::SetUp();
        SetFee(0);
        model = std::make_unique<WalletModel>(pwallet.get(), &options);
    }

    void TearDown() override
    {
        // The fee handler captures this fixture, so it is cut off first. The model then goes
        // before the base tears down the wallet it points to.
        feeQuestion.disconnect();
        model.reset();
        SetFee(0);
        WalletRPCTest::TearDown();
    }

    static void SetFee(int64_t nFee)
    {
        // nTransactionFee is global and outlives a test, which is why SetUp and TearDown both set
        // it back to 0.
        SCOPED_LOCK(cs_main);
        nTransactionFee = nFee;
    }

    std::set<int64_t> Pool()
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        // Returns a copy made under the lock, so a snapshot stays as it was while the wallet goes
        // on changing its pool.
        return pwallet->setKeyPool;
    }

    // Every key of the pool before is in the pool now (a refill may add some).
    static bool KeptEveryKey(const std::set<int64_t>& before, const std::set<int64_t>& after)
    {
        // std::includes needs sorted ranges, which std::set provides. A pool {1, 2, 3} that became
        // {1, 2, 3, 4} passes; {1, 3, 4} fails because key 2 was lost.
        return std::includes(after.begin(), after.end(), before.begin(), before.end());
    }

    size_t RecordCount()
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        return pwallet->mapWallet.size();
    }

    static PaymentRecipient To(const std::string& strAddress, int64_t nAmount, const QString& label = QString())
    {
        return PaymentRecipient{QString::fromStdString(strAddress), label, nAmount};
    }

    // Answers every fee question with fAnswer after running onAsk.
    void AnswerFee(bool fAnswer, const std::function<void()>& onAsk = {})
    {
        // The handler holds copies of the answer and of onAsk, so a temporary lambda may be passed
        // in. Call this once per test: assigning feeQuestion again would not disconnect the
        // earlier handler.
        feeQuestion = uiSignals.ConfirmFee.connect([this, fAnswer, onAsk](int64_t nFee) {
            vFeesAsked.push_back(nFee);
            if (onAsk)
                onAsk();
            return fAnswer;
        });
    }

    // Declared before the model, which keeps its address, so that it is destroyed after the model.
    OptionsModel options;
    std::unique_ptr<WalletModel> model;
    boost::signals2::connection feeQuestion;
    std::vector<int64_t> vFeesAsked;
};

TEST(PassphraseTest, TheHelperLeavesNoCopyOfThePassphrase)
{
    QString text = QString::fromUtf8("p\xc3\xa4ss w\xc3\xb6rd");
    // Taken before the call, which empties the text. It counts 9 UTF-16 units, while the UTF-8
    // form of the same text has 11 bytes.
    const int nChars = text.size();
    // constData() does not detach, so this points at the very buffer that the helper has to
    // overwrite.
    const QChar* pChars = text.constData();
    const SecretString secret = TakePassphrase(text);
    EXPECT_EQ(std::string(secret.c_str()), "p\xc3\xa4ss w\xc3\xb6rd");
    EXPECT_TRUE(text.isEmpty());
    for (int i = 0; i < nChars; ++i)
        EXPECT_EQ(pChars[i], QChar(0)) << i;

    QByteArray bytes("hunter2");
    const char* pBytes = bytes.constData();
    EXPECT_EQ(std::string(TakePassphraseBytes(bytes).c_str()), "hunter2");
    EXPECT_TRUE(bytes.isEmpty());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(pBytes[i], 0) << i;

    // A text shared with another string is detached first: only our copy goes.
    QString typed = "shared secret";
    QString shared = typed;
    (void)TakePassphrase(typed);
    EXPECT_EQ(shared, "shared secret");
}

// Check-summed base58 of a version byte and a payload.
std::string EncodeWithCheck(unsigned char nVersion, const std::vector<unsigned char>& vchPayload)
{
    // Filling with nVersion puts the version into byte 0; the payload then goes to bytes 1 onwards
    // and the check into the last four. A 20-byte payload gives 25 bytes, of which the first 21
    // are hashed.
    std::vector<unsigned char> vch(1 + vchPayload.size() + 4, nVersion);
    std::copy(vchPayload.begin(), vchPayload.end(), vch.begin() + 1);
    const uint256 hash = Sha256d(vch.begin(), vch.end() - 4);
    std::copy(hash.begin(), hash.begin() + 4, vch.end() - 4);
    return EncodeBase58(vch);
}

TEST_F(WalletModelTest, AddressesAreValidOnlyOnTheirNetworkWithTwentyBytesAndTheirCheck)
{
    const std::vector<unsigned char> vch20(20, 0x42);
    const std::vector<unsigned char> vch21(21, 0x42);
    std::string strBadCheck = EncodeWithCheck(PUBKEY_ADDRESS, vch20);
    // Swaps the last character for another base58 digit, so the text still decodes and only the
    // check can reject it.
    strBadCheck.back() = strBadCheck.back() == '2' ? '3' : '2';
    // The two flags are the expected answers on the main and the test network. The rows false on
    // both each break one thing: a payload of 21 bytes, the version of a secret key, a wrong
    // check, no text, or characters that base58 leaves out.
    const struct {
        std::string strAddress;
        bool fMain;
        bool fTest;
    } cases[] = {
        {EncodeWithCheck(PUBKEY_ADDRESS, vch20), true, false},
        {EncodeWithCheck(SCRIPT_ADDRESS, vch20), true, false},
        {EncodeWithCheck(PUBKEY_ADDRESS_TEST, vch20), false, true},
        {EncodeWithCheck(SCRIPT_ADDRESS_TEST, vch20), false, true},
        {EncodeWithCheck(PUBKEY_ADDRESS, vch21), false, false},
        {EncodeWithCheck(SECRET_KEY, vch20), false, false},
        {strBadCheck, false, false},
        {"", false, false},
        {"0OIl", false, false},
    };
    for (const bool fTest : {false, true}) {
        fTestNetwork = fTest;
        for (const auto& c : cases)
            EXPECT_EQ(model->isValidAddress(QString::fromStdString(c.strAddress)), fTest ? c.fTest : c.fMain)
                << c.strAddress << " test network " << fTest;
    }
    // The flag is global, so it is put back for the tests that follow.
    fTestNetwork = false;
}

TEST_F(WalletModelTest, PaymentChecksComeInTheirOrder)
{
    Fund({{10 * COIN, "funds"}}, 1);
    const std::string a = ForeignAddress();
    const std::string b = ForeignAddress();
    // Several rows hold two faults, and the expected code tells which check wins: address before
    // amount, and amount before duplicate. In "totals saturate" both amounts are allowed singly;
    // their sum must be capped and not wrap, so that it still counts as more than the balance.
    const struct {
        const char* pszName;
        QList<PaymentRecipient> recipients;
        SendStatus code;
    } cases[] = {
        {"nothing to send", {}, SendOk},
        {"bad address before bad amount", {To("bogus", 0)}, SendInvalidAddress},
        {"bad amount before duplicate", {To(a, COIN), To(a, 0)}, SendInvalidAmount},
        {"bad address in a later row", {To(a, COIN), To("bogus", COIN)}, SendInvalidAddress},
        {"duplicate", {To(a, COIN), To(a, COIN)}, SendDuplicateAddress},
        {"negative", {To(a, -1)}, SendInvalidAmount},
        {"above the money supply", {To(a, MAX_AMOUNT + 1)}, SendInvalidAmount},
        {"totals saturate", {To(a, MAX_AMOUNT), To(b, MAX_AMOUNT)}, SendExceedsBalance},
        {"above the balance", {To(a, 10 * COIN + 1)}, SendExceedsBalance},
    };
    const size_t nRecords = RecordCount();
    for (const auto& c : cases) {
        const SendResult result = model->sendPayment(c.recipients, nullptr);
        EXPECT_EQ(result.code, c.code) << c.pszName;
        EXPECT_TRUE(result.txIdHex.isEmpty()) << c.pszName;
    }
    EXPECT_EQ(RecordCount(), nRecords);

    SetFee(COIN);
    // The amount alone fits into the balance of 10 coins, but with the fee of 1 coin the total is
    // 10 * COIN + 1, one unit too much. That is why the status names the fee and not the balance.
    const SendResult feeTooHigh = model->sendPayment({To(a, 9 * COIN + 1)}, nullptr);
    EXPECT_EQ(feeTooHigh.code, SendWithFeeExceedsBalance);
    EXPECT_EQ(feeTooHigh.requiredFee, COIN);

    // The whole balance with no fee setting: the built transaction needs one.
    SetFee(0);
    const SendResult all = model->sendPayment({To(a, 10 * COIN)}, nullptr);
    EXPECT_EQ(all.code, SendWithFeeExceedsBalance);
    EXPECT_GT(all.requiredFee, 0);
}

TEST_F(WalletModelTest, CoinControlLimitsTheBalance)
{
    const CTransaction tx = Fund({{COIN, "small"}, {20 * COIN, "large"}}, 1);
    // The output is found by its value, so the test does not depend on the order of the outputs.
    // The wallet holds 21 coins but the choice covers only 1: a payment of 2 must fail although
    // the wallet could afford it, and one of half a coin goes through.
    CCoinControl coinControl;
    for (uint32_t n = 0; n < tx.vout.size(); ++n)
        if (tx.vout[n].nValue == COIN)
            coinControl.Choose(COutPoint(tx.GetHash(), n));
    EXPECT_EQ(model->balance(&coinControl), COIN);
    EXPECT_EQ(model->sendPayment({To(ForeignAddress(), 2 * COIN)}, &coinControl).code, SendExceedsBalance);
    EXPECT_EQ(model->sendPayment({To(ForeignAddress(), COIN / 2)}, &coinControl).code, SendOk);
}

TEST_F(WalletModelTest, APaymentIsCommittedRelayedAndItsRecipientsLabelled)
{
    Fund({{10 * COIN, "funds"}}, 1);
    const std::string strNew = ForeignAddress();
    const std::string strSame = ForeignAddress();
    const std::string strOther = ForeignAddress();
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->SetAddressLabel(CSarvexAddress(strSame).GetDestination(), "same"));
        ASSERT_TRUE(pwallet->SetAddressLabel(CSarvexAddress(strOther).GetDestination(), "old"));
    }
    int nBookChanges = 0;
    // The scoped connection ends with the test, since the handler writes to a local counter.
    boost::signals2::scoped_connection watch =
        pwallet->AddressBookChanged.connect([&](CWallet*, const TxDestination&, const std::string&, bool, ChangeType) {
            ++nBookChanges;
        });
    SetFee(CENT);
    AnswerFee(true);
    const SendResult result =
        model->sendPayment({To(strNew, COIN), To(strSame, COIN, "same"), To(strOther, COIN, "")}, nullptr);
    ASSERT_EQ(result.code, SendOk);
    ASSERT_EQ(result.txIdHex.size(), 64);
    // One question covers the whole payment, not one per recipient.
    EXPECT_EQ(vFeesAsked.size(), 1u);
    uint256 txid;
    // Links the returned text to the real transaction: the same id must be found in the memory
    // pool and in the wallet.
    txid.FromHex(result.txIdHex.toStdString());
    EXPECT_TRUE(mempool.exists(txid));
    EXPECT_EQ(nBookChanges, 2); // the new address and the relabelled one
    SCOPED_LOCK(pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapAddressBook.at(CSarvexAddress(strNew).GetDestination()), "");
    EXPECT_EQ(pwallet->mapAddressBook.at(CSarvexAddress(strOther).GetDestination()), "");
    const CWalletTx& wtx = pwallet->mapWallet.at(txid);
    EXPECT_EQ(wtx.vout.size(), 4u); // three recipients and the change
}

TEST_F(WalletModelTest, ADeclinedFeeCommitsNothingAndReturnsTheChangeKey)
{
    Fund({{10 * COIN, "funds"}}, 1);
    // Building the payment takes a key from the pool for the change. Declining must put it back,
    // which is what the comparison of the two pool snapshots shows.
    SetFee(CENT);
    AnswerFee(false);
    const std::set<int64_t> poolBefore = Pool();
    const size_t nRecords = RecordCount();
    EXPECT_EQ(model->sendPayment({To(ForeignAddress(), COIN)}, nullptr).code, SendAborted);
    EXPECT_EQ(vFeesAsked.size(), 1u);
    EXPECT_TRUE(KeptEveryKey(poolBefore, Pool()));
    EXPECT_EQ(RecordCount(), nRecords);
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(WalletModelTest, TheFeeIsAskedWithoutLocksAndInputsTakenMeanwhileFailTheCommit)
{
    const CTransaction txFunds = Fund({{10 * COIN, "funds"}}, 1);
    bool fMainWasFree = false;
    bool fWalletWasFree = false;
    AnswerFee(true, [&] {
        // Another thread must get both locks while the question is open.
        std::thread([&] {
            // A try-lock returns at once, so a lock still held by the sender shows up as a false
            // flag and not as a hang. The join makes sure that both flags are written before the
            // handler goes on.
            SCOPED_TRY_LOCK(cs_main, lockMain);
            fMainWasFree = lockMain.OwnsLock();
            SCOPED_TRY_LOCK(pwallet->cs_wallet, lockWallet);
            fWalletWasFree = lockWallet.OwnsLock();
        }).join();
        // Runs after the transaction was built but before it is committed. With every output of
        // the funding transaction locked, the chosen input is no longer available, so the commit
        // fails although the fee is accepted.
        SCOPED_LOCK(pwallet->cs_wallet);
        for (uint32_t n = 0; n < txFunds.vout.size(); ++n)
            pwallet->LockOutput(COutPoint(txFunds.GetHash(), n));
    });
    const std::set<int64_t> poolBefore = Pool();
    const size_t nRecords = RecordCount();
    EXPECT_EQ(model->sendPayment({To(ForeignAddress(), COIN)}, nullptr).code, SendCommitFailed);
    EXPECT_TRUE(fMainWasFree);
    EXPECT_TRUE(fWalletWasFree);
    EXPECT_TRUE(KeptEveryKey(poolBefore, Pool()));
    EXPECT_EQ(RecordCount(), nRecords);
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(WalletModelTest, ARefusedCommitTakesItsRecordBackAndReturnsTheChangeKeyOnce)
{
    const CTransaction txFunds = Fund({{10 * COIN, "funds"}}, 1);
    uint32_t nFunds = 0;
    // Fund may place the 10-coin output at any index, so it is searched by value.
    while (txFunds.vout[nFunds].nValue != 10 * COIN)
        ++nFunds;
    // A copy of the wallet elsewhere spent the coin; this wallet has not heard of it.
    CTransaction conflict;
    // Spends the same coin to a key outside the wallet and leaves one CENT as the fee. Input and
    // output must both be in place before signing, because the HASHTYPE_ALL signature covers them.
    conflict.vin.emplace_back(COutPoint(txFunds.GetHash(), nFunds));
    CKey elsewhere;
    elsewhere.GenerateNew();
    conflict.vout.emplace_back(10 * COIN - CENT, PayToKey(elsewhere.GetPubKey()));
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(SignSignature(*pwallet, txFunds, conflict, 0, HASHTYPE_ALL));
    }
    // While detached, the wallet is not told that the pool accepted the conflict. Otherwise it
    // would know that its coin is spent and would not choose it for the payment below.
    DetachWallet(pwallet.get());
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(conflict, state, true, false, nullptr));
    }
    AttachWallet(pwallet.get());

    const size_t nRecords = RecordCount();
    // The wallet picks the coin it believes to be free, and the pool refuses the second spend. The
    // record made for the payment must be taken out again.
    EXPECT_EQ(model->sendPayment({To(ForeignAddress(), COIN)}, nullptr).code, SendCommitFailed);
    EXPECT_EQ(RecordCount(), nRecords);
    std::set<CKeyID> setPoolKeys;
    // The keys are collected into a set, where a key returned twice counts once. The set would
    // then be smaller than the pool.
    pwallet->GetAllReserveKeys(setPoolKeys);
    EXPECT_EQ(setPoolKeys.size(), Pool().size()); // no key is in the pool twice
    // Shows that the refusal came from the commit itself and not from an earlier check with the
    // same outcome.
    EXPECT_NE(LogText().find("CommitTransaction() : Error: Transaction not valid"), std::string::npos);
}

TEST_F(WalletModelTest, CoinsAreListedUnderTheAddressTheirChangeCameFrom)
{
    const CTransaction txFunds = Fund({{10 * COIN, "first"}}, 1);
    // Finds the address that received the 10 coins, whichever output it is. The lambda is called
    // on the spot so that the result can be const.
    const std::string strFirst = [&] {
        TxDestination dest;
        for (const CTxOut& txout : txFunds.vout)
            if (txout.nValue == 10 * COIN && GetScriptDestination(txout.scriptPubKey, dest))
                return CSarvexAddress(dest).ToString();
        return std::string();
    }();
    // Two payments: the second spends the change of the first.
    ASSERT_EQ(model->sendPayment({To(ForeignAddress(), COIN)}, nullptr).code, SendOk);
    // The only coin was spent by the first payment, so this one has to use its change. Of 10
    // coins, 1 and then 8 are paid out, which leaves 1 coin less the fees. That rest must be
    // listed under the first address, two steps back along the change.
    ASSERT_EQ(model->sendPayment({To(ForeignAddress(), 8 * COIN)}, nullptr).code, SendOk);

    // An unconfirmed payment to the wallet, locked.
    const CTransaction txLocked = FundingTx({{3 * COIN, "locked"}});
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(txLocked, state, true, false, nullptr));
    }
    uint32_t nLocked = 0;
    while (txLocked.vout[nLocked].nValue != 3 * COIN)
        ++nLocked;
    // Locking keeps a coin from being spent but must not hide it from the list.
    model->lockOutput(COutPoint(txLocked.GetHash(), nLocked));
    EXPECT_TRUE(model->isCoinLocked(txLocked.GetHash(), nLocked));

    std::map<QString, std::vector<CSpendableOutput>> mapCoins;
    model->coinsByAddress(mapCoins);
    const auto first = mapCoins.find(QString::fromStdString(strFirst));
    ASSERT_NE(first, mapCoins.end());
    ASSERT_EQ(first->second.size(), 1u);
    const CSpendableOutput& change = first->second[0];
    EXPECT_LT(change.pWalletTx->vout[change.nOutIndex].nValue, COIN); // what is left of the 10 coins
    EXPECT_TRUE(pwallet->IsChangeOutput(change.pWalletTx->vout[change.nOutIndex]));
    bool fLockedListed = false;
    // The address of the locked coin is not known here, so every group is searched. It has 0
    // confirmations because it is only in the memory pool.
    for (const auto& [address, coins] : mapCoins)
        for (const CSpendableOutput& coin : coins)
            if (coin.pWalletTx->GetHash() == txLocked.GetHash() && coin.nOutIndex == static_cast<int>(nLocked)) {
                fLockedListed = true;
                EXPECT_EQ(coin.nConfirmations, 0);
            }
    EXPECT_TRUE(fLockedListed);

    std::vector<CSpendableOutput> vOutputs;
    // The second outpoint names a transaction the wallet does not have. It is left out without an
    // error, so one output comes back for two requests.
    model->outputsFor({COutPoint(txLocked.GetHash(), nLocked), COutPoint(uint256(777), 0)}, vOutputs);
    ASSERT_EQ(vOutputs.size(), 1u);
    EXPECT_EQ(vOutputs[0].nOutIndex, static_cast<int>(nLocked));
}

TEST_F(WalletModelTest, TheGuardUnlocksForOneOperationAndRelocksOnce)
{
    const SecretString passphrase("correct horse");
    // Asking to switch encryption off is refused; the wallet is still plain here.
    EXPECT_FALSE(model->setEncrypted(false, passphrase));
    {
        // A plain wallet needs no passphrase: the guard is valid at once and has nothing to
        // relock.
        UnlockGuard plain = model->beginUnlock();
        EXPECT_TRUE(plain.isValid());
        EXPECT_FALSE(plain.relocksOnExit());
    }
    ASSERT_TRUE(model->setEncrypted(true, passphrase));
    EXPECT_EQ(model->encryptionState(), EncryptedLocked);

    int nRelocks = 0;
    // Unlocking raises this signal too, so only changes that leave the secrets unavailable are
    // counted. It is connected after setEncrypted, whose own locking therefore does not count.
    boost::signals2::scoped_connection watch = pwallet->LockStateChanged.connect([&](CCryptoKeyStore* pStore) {
        if (pStore->SecretsUnavailable())
            ++nRelocks;
    });
    bool fAnswer = false;
    // Sender and receiver live in the same thread, so the handler runs inside beginUnlock and the
    // wallet has its answer before the guard is returned. While fAnswer is false, it acts like a
    // user who cancels the question.
    QObject::connect(model.get(), &WalletModel::requireUnlock, model.get(), [&] {
        if (fAnswer) {
            EXPECT_TRUE(model->setLocked(false, passphrase));
        }
    });

    UnlockGuard cancelled = model->beginUnlock();
    EXPECT_FALSE(cancelled.isValid());
    EXPECT_EQ(model->encryptionState(), EncryptedLocked);

    fAnswer = true;
    {
        UnlockGuard first = model->beginUnlock();
        EXPECT_TRUE(first.isValid());
        EXPECT_EQ(model->encryptionState(), EncryptedUnlocked);
        {
            UnlockGuard nested = model->beginUnlock(); // already unlocked: owes nothing
            EXPECT_FALSE(nested.relocksOnExit());
        }
        // The move hands over the duty to relock. When the block ends, both guards are destroyed
        // but only this one locks the wallet, hence exactly one relock.
        UnlockGuard moved = std::move(first);
        EXPECT_FALSE(first.relocksOnExit());
        EXPECT_EQ(model->encryptionState(), EncryptedUnlocked);
        EXPECT_EQ(nRelocks, 0);
    }
    EXPECT_EQ(model->encryptionState(), EncryptedLocked);
    EXPECT_EQ(nRelocks, 1);

    // The old passphrase must match for a change to succeed. After the change it no longer opens
    // the wallet, and neither text may turn up in the log.
    EXPECT_FALSE(model->replacePassphrase("wrong", "new one"));
    EXPECT_TRUE(model->replacePassphrase(passphrase, "new one"));
    EXPECT_FALSE(model->setLocked(false, passphrase));
    EXPECT_TRUE(model->setLocked(false, "new one"));
    EXPECT_EQ(LogText().find("correct horse"), std::string::npos);
    EXPECT_EQ(LogText().find("new one"), std::string::npos);
}

TEST_F(WalletModelTest, AnEncryptedWalletUnlocksForOnePaymentAndRelocks)
{
    Fund({{10 * COIN, "funds"}}, 1);
    ASSERT_TRUE(model->setEncrypted(true, "pay pass"));
    QObject::connect(model.get(), &WalletModel::requireUnlock, model.get(),
                     [&] { EXPECT_TRUE(model->setLocked(false, "pay pass")); });
    // Locked, the wallet cannot sign.
    EXPECT_NE(model->sendPayment({To(ForeignAddress(), COIN)}, nullptr).code, SendOk);
    // Declared outside the block so that it can be checked after the guard has gone and the wallet
    // is locked again.
    SendResult result;
    {
        // The guard needs a name: a temporary would be destroyed at the end of this statement and
        // relock the wallet before the payment is signed.
        const UnlockGuard guard = model->beginUnlock();
        ASSERT_TRUE(guard.isValid());
        result = model->sendPayment({To(ForeignAddress(), COIN)}, nullptr);
    }
    EXPECT_EQ(result.code, SendOk);
    uint256 txid;
    txid.FromHex(result.txIdHex.toStdString());
    EXPECT_TRUE(mempool.exists(txid));
    EXPECT_EQ(model->encryptionState(), EncryptedLocked);
}

TEST_F(WalletModelTest, LockStateSignalsComeOnlyForAnEncryptedWallet)
{
    QSignalSpy status(model.get(), &WalletModel::encryptionStatusChanged);
    model->updateStatus();
    EXPECT_EQ(status.count(), 0);
    ASSERT_TRUE(model->setEncrypted(true, "pass"));
    // The change reaches the model through the event loop, so the test has to wait for it.
    ASSERT_TRUE(WaitUntil([&] { return status.count() >= 1; }));
    EXPECT_EQ(status.last().at(0).toInt(), EncryptedLocked);
    const int nBefore = status.count();
    // updateStatus reports the current state even if it has not changed, so two calls give two
    // signals.
    model->updateStatus();
    model->updateStatus();
    EXPECT_EQ(status.count(), nBefore + 2);
}

TEST_F(WalletModelTest, BalancesFollowTheWalletAndAnUnreadableRecordKeepsTheLastFigures)
{
    QSignalSpy balances(model.get(), &WalletModel::balanceChanged);
    QSignalSpy count(model.get(), &WalletModel::numTransactionsChanged);
    Fund({{5 * COIN, "funds"}}, 1);
    ASSERT_TRUE(WaitUntil([&] { return !balances.isEmpty() && balances.last().at(0).toLongLong() == 5 * COIN; }));
    EXPECT_EQ(model->balance(), 5 * COIN);
    EXPECT_FALSE(count.isEmpty());
    const int nEmitted = balances.count();
    // Both calls find the same figures as before, so no further signal may be sent.
    model->pollBalanceChanged();
    model->updateTransaction(QString(), CT_UPDATED);
    EXPECT_EQ(balances.count(), nEmitted); // nothing changed

    // A record paying us more than there can be.
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(99), 0));
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        tx.vout.emplace_back(MAX_AMOUNT + 1, PayToKey(pwallet->GenerateNewKey()));
        // Written straight into the map, because an amount above MAX_AMOUNT would not pass the
        // normal checks. AttachToWallet comes after the assignment, which replaces the whole
        // record.
        CWalletTx& wtx = pwallet->mapWallet[tx.GetHash()];
        wtx = CWalletTx(tx);
        wtx.AttachToWallet(pwallet.get());
    }
    // Inserting into the map notifies nobody, so the model is told by hand.
    model->updateTransaction(QString::fromStdString(tx.GetHash().ToHex()), CT_NEW);
    model->pollBalanceChanged();
    // With an unreadable amount in the wallet no new balance is announced. The last good figure
    // stays, and the log names the transaction at fault.
    EXPECT_EQ(balances.count(), nEmitted);
    EXPECT_EQ(model->balance(), 5 * COIN);
    EXPECT_NE(LogText().find(tx.GetHash().ToHex()), std::string::npos);

    // Without a new block or wallet change the ticks do not read (and log) again.
    const auto Logged = [this] {
        const std::string strLog = LogText();
        size_t nCount = 0;
        for (size_t pos = strLog.find("amounts unreadable"); pos != std::string::npos;
             pos = strLog.find("amounts unreadable", pos + 1))
            ++nCount;
        return nCount;
    };
    // Five ticks without any change must leave this count as it is; otherwise one bad record would
    // fill the log.
    const size_t nLogged = Logged();
    for (int i = 0; i < 5; ++i)
        model->pollBalanceChanged();
    EXPECT_EQ(Logged(), nLogged);
}

// A core thread that holds cs_main while it waits for a modal answer must
// not stall the models' ticks and queued updates on the GUI thread.
TEST_F(WalletModelTest, ANodeThreadHoldingTheChainLockForAModalMessageHangsNothing)
{
    ClientModel client(&options);
    QSignalSpy connections(&client, &ClientModel::numConnectionsChanged);
    std::atomic<bool> fAnswered{false};
    std::atomic<bool> fHeld{false};
    // The handler waits for the GUI thread to answer, as the window's does;
    // the answer comes 2 s later, so a GUI thread stuck on cs_main never gives it.
    boost::signals2::scoped_connection box = uiSignals.ShowMessage.connect(
        [&](const std::string&, const std::string&, unsigned int) {
            // Shared with the queued lambdas, so the promise still exists if the answer arrives
            // after this handler has given up. The 30 s limit lets the node thread end, and the
            // join below return, even if no answer comes.
            auto answer = std::make_shared<std::promise<bool>>();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [answer] { QTimer::singleShot(2000, QCoreApplication::instance(), [answer] { answer->set_value(true); }); },
                Qt::QueuedConnection);
            std::future<bool> reply = answer->get_future();
            return reply.wait_for(std::chrono::seconds(30)) == std::future_status::ready && reply.get();
        });
    std::thread node([&] {
        // Held until the thread ends, so the notifications and the whole wait for the answer
        // happen under cs_main.
        SCOPED_LOCK(cs_main);
        fHeld = true;
        uiSignals.ConnectionCountChanged(3);
        pwallet->TransactionChanged(pwallet.get(), uint256(1), CT_UPDATED);
        (void)uiSignals.ShowMessage("clock warning", "", STYLE_WARNING_BOX);
        fAnswered = true;
    });
    int nTicks = 0;
    QTimer ticker;
    // Runs on the GUI thread every 50 ms and makes the calls that could be tempted to wait for
    // cs_main. One that did would stop the ticks and with them the answer.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++nTicks;
        client.updateTimer();
        model->pollBalanceChanged();
        (void)client.chainHeight();
        (void)client.warningsForStatusBar();
        (void)model->balance();
    });
    ticker.start(50);
    const bool fDone = WaitUntil([&] { return fAnswered.load(); }, std::chrono::seconds(20));
    // Joined before any check, since the thread uses locals of this test by reference.
    node.join();
    EXPECT_TRUE(fDone);
    EXPECT_TRUE(fHeld);
    // Two seconds hold about 40 ticks of 50 ms, so 20 leaves room for a slow machine.
    EXPECT_GE(nTicks, 20); // the GUI thread ran all along
    // Raised on the node thread, the new count is queued to the GUI thread and needs the event
    // loop to arrive.
    ASSERT_TRUE(WaitUntil([&] { return !connections.isEmpty(); }));
    EXPECT_EQ(connections.first().at(0).toInt(), 3);
}

// Every core notification reaches a live model on the GUI thread in order;
// one that races with a model's destruction reaches nothing.
TEST_F(WalletModelTest, NotificationsFromAThreadWhileModelsComeAndGo)
{
    // Drops the fixture's model, so that the ones made in each round are the only listeners.
    model.reset();
    std::atomic<bool> fStop{false};
    std::atomic<int> nRaised{0};
    std::thread raiser([&] {
        CKey key;
        key.GenerateNew();
        const TxDestination dest = key.GetPubKey().ComputeKeyId();
        // The index is sent as the connection count and only grows, which lets the receiver detect
        // notifications that are swapped or repeated.
        for (int i = 0; !fStop; ++i) {
            uiSignals.BlocksChanged();
            uiSignals.ConnectionCountChanged(i);
            uiSignals.AlertChanged(uint256(static_cast<uint64_t>(i)), CT_DELETED);
            pwallet->LockStateChanged(pwallet.get());
            pwallet->AddressBookChanged(pwallet.get(), dest, "x", false, i % 2 == 0 ? CT_NEW : CT_DELETED);
            pwallet->TransactionChanged(pwallet.get(), uint256(static_cast<uint64_t>(i)), CT_UPDATED);
            ++nRaised;
        }
    });
    const QThread* guiThread = QCoreApplication::instance()->thread();
    for (int round = 0; round < 20; ++round) {
        auto client = std::make_unique<ClientModel>(&options);
        auto wallet = std::make_unique<WalletModel>(pwallet.get(), &options);
        std::vector<int> vCounts;
        bool fOffThread = false;
        // Connected without a context object, the lambda runs in whatever thread emits the signal.
        // currentThread() therefore shows where the model does its work.
        QObject::connect(client.get(), &ClientModel::numConnectionsChanged, [&](int n) {
            vCounts.push_back(n);
            fOffThread |= QThread::currentThread() != guiThread;
        });
        QObject::connect(wallet.get(), &WalletModel::numTransactionsChanged,
                         [&](int) { fOffThread |= QThread::currentThread() != guiThread; });
        const int nStart = nRaised;
        // Waits for more than 20 further passes of the raiser and more than 5 delivered counts, so
        // that the checks and the destruction below happen under real traffic.
        ASSERT_TRUE(WaitUntil([&] { return nRaised > nStart + 20 && vCounts.size() > 5; }));
        EXPECT_FALSE(fOffThread);
        EXPECT_TRUE(std::is_sorted(vCounts.begin(), vCounts.end()));
        // No equal neighbours in a sorted list means strictly rising: 4, 5, 7 passes, while 4, 4
        // would be a count delivered twice.
        EXPECT_TRUE(std::adjacent_find(vCounts.begin(), vCounts.end()) == vCounts.end());
        // The models are destroyed in alternating order while the raiser is still running, so that
        // neither can come to rely on the other.
        if (round % 2 == 0) {
            client.reset();
            wallet.reset();
        } else {
            wallet.reset();
            client.reset();
        }
        // Runs what is still queued after the models are gone; none of it may touch them.
        QCoreApplication::processEvents();
    }
    // Must be set before the join, because the raiser loops until it sees it. The last
    // processEvents then empties the queue.
    fStop = true;
    raiser.join();
    QCoreApplication::processEvents();
}

} // namespace
