// The send page and its recipient rows on a real wallet file and test chain:
// row validation, the confirmation question, every outcome of a send caused
// for real, unlocking for the payment, hand-overs while a send is open, and
// the row management of the page.
#include "qt/sendcoinsdialog.h"

#include "qt/addressbookpage.h"
#include "qt/addresstablemodel.h"
#include "qt/coincontroldialog.h"
#include "qt/optionsmodel.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/sarvexamountfield.h"
#include "qt/sarvexunits.h"
#include "qt/sendcoinsentry.h"
#include "qt/walletmodel.h"

#include "coincontrol.h"
#include "policy.h"
#include "txmempool.h"
#include "ui_interface.h"

#include "test/walletrpcfixture.h"

#include "boxanswerer.h"
#include "guitestutil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QTableView>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// One hundredth of a coin, used below as a modest fee and as the value of small outputs.
constexpr int64_t CENT = COIN / 100;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// An address of the network the node does not run on.
std::string OtherNetworkAddress()
{
    // The global flag decides which network an address is encoded for, so the text must be built
    // before the flag is flipped back. The rest of the test then sees the node's own network
    // again.
    fTestNetwork = !fTestNetwork;
    CKey key;
    key.GenerateNew();
    const std::string strAddress = CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString();
    fTestNetwork = !fTestNetwork;
    return strAddress;
}

// Joins a real wallet, the settings, a wallet model and the send page the way the program does.
// Tests fill rows with Fill, press the button with Send and then look at the boxes seen, the
// mempool and the rows. The fee question does not come as a message box: it arrives through
// uiSignals and is answered by fPayFee.
class SendPageTest : public WalletRPCTest
{
protected:
    void SetUp() override
    {
        WalletRPCTest::SetUp();
        // With no fee set, the amounts in a test add up exactly; tests about fees set their own.
        SetFee(0);
        // The settings store outlives a test run in one process.
        options.setData(options.index(OptionsModel::OptDisplayUnit), SarvexUnits::UnitWhole, Qt::EditRole);
        options.setData(options.index(OptionsModel::OptCoinControl), false, Qt::EditRole);
        // The settings are put right first, because the model and the page read the display unit
        // and the coin control switch from them.
        model = std::make_unique<WalletModel>(pwallet.get(), &options);
        page = std::make_unique<SendCoinsDialog>();
        page->attachWalletModel(model.get());
        // The slot's return value is the answer to the fee question, and each call leaves its
        // amount in vFeesAsked, so a test can also tell whether the question was reached.
        feeQuestion = uiSignals.ConfirmFee.connect([this](int64_t nFee) {
            vFeesAsked.push_back(nFee);
            return fPayFee;
        });
    }

    void TearDown() override
    {
        // The selection is static and outlives the page, so chosen outputs or a change address
        // would otherwise carry over into the next test.
        CoinControlDialog::sharedSelection->Reset();
        // A plain connection does not end by itself, and the slot captures this fixture.
        feeQuestion.disconnect();
        // The page uses the model and the model uses the wallet, so they go in that order, before
        // the base class takes the wallet down.
        page.reset();
        model.reset();
        SetFee(0);
        WalletRPCTest::TearDown();
    }

    static void SetFee(int64_t nFee)
    {
        // The fee is a global shared with the node's code, so it is written under the main lock.
        SCOPED_LOCK(cs_main);
        nTransactionFee = nFee;
    }

    const Ui::SendCoinsEntry* Row(int i) { return page->entry(i)->form(); }

    // Adds rows until row i exists, then overwrites its fields. The label has to follow the
    // address, because setting a known address fills in the label from the address book and would
    // replace one set earlier.
    void Fill(int i, const std::string& strAddress, int64_t nAmount, const QString& label = QString())
    {
        while (page->rowCount() <= i)
            page->addEntry();
        Row(i)->payTo->setText(Q(strAddress));
        Row(i)->addAsLabel->setText(label);
        Row(i)->payAmount->setAmount(nAmount);
    }

    // Clicks Send, answering every box with `answer`; the boxes seen.
    std::vector<BoxSeen> Send(QMessageBox::StandardButton answer = QMessageBox::Yes,
                              std::function<void(QMessageBox*)> onBox = {})
    {
        // The answerer has to exist before the click: the boxes are modal and run inside click(),
        // which returns once the send has ended. By then the list of boxes is complete.
        BoxAnswerer answerer(answer);
        answerer.onBox = std::move(onBox);
        page->form()->sendButton->click();
        return answerer.boxes;
    }

    bool InMempool(const uint256& txid) { return mempool.exists(txid); }

    // Declared before the model, which keeps a pointer to it, so it is also destroyed after the
    // model.
    OptionsModel options;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<SendCoinsDialog> page;
    boost::signals2::connection feeQuestion;
    // The fees the user was asked about, in order; its size tells how many sends got as far as the
    // fee question.
    std::vector<int64_t> vFeesAsked;
    // Read at the moment of the question, so a test can change the answer between two sends.
    bool fPayFee = true;
};

TEST_F(SendPageTest, RowsMarkEveryBadFieldAndNothingIsSent)
{
    Fund({{10 * COIN, "funds"}}, 1);
    const std::string strGood = ForeignAddress();
    // The amount limit is exact: 30000000.00000001 is one smallest unit above 30,000,000 coins and
    // is already refused. The last case shows that both fields are marked in one pass, not just
    // the first bad one.
    const struct {
        const char* pszName;
        std::string strAddress;
        QString amountText;
        bool fAddressBad, fAmountBad;
    } cases[] = {
        {"valid", strGood, QStringLiteral("1"), false, false},
        {"empty amount", strGood, QString(), false, true},
        {"zero amount", strGood, QStringLiteral("0"), false, true},
        {"above the money supply", strGood, QStringLiteral("30000000.00000001"), false, true},
        {"other network", OtherNetworkAddress(), QStringLiteral("1"), true, false},
        {"not an address", "ZZZZZ", QStringLiteral("1"), true, false},
        {"both bad", "", QString(), true, true},
    };
    for (const auto& c : cases) {
        // A new row for each case, so that marks left by the case before cannot be mistaken for
        // new ones.
        SendCoinsEntry entry;
        entry.attachWalletModel(model.get());
        entry.form()->payTo->setText(Q(c.strAddress));
        entry.form()->payAmount->setAmountText(c.amountText);
        EXPECT_EQ(entry.checkEntry(), !c.fAddressBad && !c.fAmountBad) << c.pszName;
        EXPECT_EQ(entry.form()->payTo->isValid(), !c.fAddressBad) << c.pszName;
        // The amount field shows its mark as a style sheet on the inner spin box; an empty style
        // sheet means unmarked.
        const bool fAmountMarked = !entry.form()->payAmount->findChild<QDoubleSpinBox*>()->styleSheet().isEmpty();
        EXPECT_EQ(fAmountMarked, c.fAmountBad) << c.pszName;
    }

    // One good row and one bad one: the bad one is marked, nothing is sent.
    Fill(0, strGood, COIN);
    Fill(1, strGood, 0);
    // The rows are checked before the question is asked, so a single bad row ends the send without
    // any box, even though the other row is payable.
    EXPECT_TRUE(Send().empty());
    EXPECT_TRUE(Row(0)->payAmount->findChild<QDoubleSpinBox*>()->styleSheet().isEmpty());
    EXPECT_FALSE(Row(1)->payAmount->findChild<QDoubleSpinBox*>()->styleSheet().isEmpty());
    EXPECT_EQ(mempool.size(), 0u);
    // A single empty row: no box, nothing sent.
    page->clear();
    // Clearing leaves one blank row, whose empty address fails the same check.
    EXPECT_TRUE(Send().empty());
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(SendPageTest, TheRowFillsLabelsFromTheBookAndClearsToTheDisplayUnit)
{
    const std::string strKnown = NewAddress("known payee");
    const std::string strUnknown = ForeignAddress();
    SendCoinsEntry entry;
    entry.attachWalletModel(model.get());
    entry.form()->payTo->setText(Q(strKnown));
    EXPECT_EQ(entry.form()->addAsLabel->text(), QStringLiteral("known payee"));
    entry.form()->payTo->setText(Q(strUnknown));
    // An address missing from the book leaves the label as it was, so text the user typed is not
    // lost while the address is being changed.
    EXPECT_EQ(entry.form()->addAsLabel->text(), QStringLiteral("known payee"));

    // The label is set after the address: an empty one stays empty.
    entry.fillFrom({Q(strKnown), QString(), 5 * COIN});
    EXPECT_TRUE(entry.form()->addAsLabel->text().isEmpty());
    // Filling from a recipient takes the amount in smallest units, whatever unit the field
    // displays.
    EXPECT_EQ(entry.recipient().amount, 5 * COIN);

    entry.clear();
    entry.form()->addAsLabel->setText(QStringLiteral("only a label"));
    // The address alone decides whether a row is blank: a label, and below also an amount, do not
    // make it used. Such a row can therefore still be taken for a new recipient.
    EXPECT_TRUE(entry.isBlank());
    entry.form()->payAmount->setAmount(COIN);
    EXPECT_TRUE(entry.isBlank());

    options.setData(options.index(OptionsModel::OptDisplayUnit), SarvexUnits::UnitMilli, Qt::EditRole);
    // The amount field takes up the changed display unit when the row is cleared, so the text 1
    // now means one thousandth of a coin, 100000 smallest units.
    entry.clear();
    entry.form()->payAmount->setAmountText(QStringLiteral("1"));
    EXPECT_EQ(entry.recipient().amount, COIN / 1000);

    QApplication::clipboard()->setText(Q(strUnknown));
    entry.form()->pasteButton->click();
    EXPECT_EQ(entry.form()->payTo->text(), Q(strUnknown));
}

TEST_F(SendPageTest, TheQuestionListsEveryRecipientEscapedInWholeCoins)
{
    Fund({{10 * COIN, "funds"}}, 1);
    // A display unit other than whole coins shows the difference between the question, which stays
    // in whole coins, and the balance label, which follows the setting.
    options.setData(options.index(OptionsModel::OptDisplayUnit), SarvexUnits::UnitMilli, Qt::EditRole);
    const std::string a = ForeignAddress();
    const std::string b = ForeignAddress();
    Fill(0, a, COIN + COIN / 2, QStringLiteral("<b>A</b> & \"co\""));
    Fill(1, b, 2 * COIN);
    const std::vector<BoxSeen> boxes = Send(QMessageBox::Cancel);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Confirm send coins"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes[0].format, Qt::RichText);
    // Pressing Enter without reading must not pay, hence Cancel as the default.
    EXPECT_EQ(boxes[0].defaultButton, QMessageBox::Cancel);
    // The box is rich text, so markup in a label has to be escaped or it would change how the
    // question reads. The second recipient has no label, which leaves two spaces in front of its
    // address.
    EXPECT_EQ(boxes[0].text, QStringLiteral("Are you sure you want to send <b>1.50 TOVAN</b> to "
                                            "&lt;b&gt;A&lt;/b&gt; &amp; &quot;co&quot; (") +
                                 Q(a) + QStringLiteral(") and <b>2.00 TOVAN</b> to  (") + Q(b) +
                                 QStringLiteral(")?"));
    // Declined: the rows stay, nothing is sent.
    EXPECT_EQ(page->rowCount(), 2);
    // Declining has to keep what was typed, so the user can correct it and send again.
    EXPECT_EQ(page->recipient(0).address, Q(a));
    EXPECT_EQ(mempool.size(), 0u);
    // The balance follows the display unit.
    EXPECT_EQ(page->form()->labelBalance->text(), QStringLiteral("10000.00 mTOVAN"));
}

TEST_F(SendPageTest, EveryOutcomeOfASendShowsItsBox)
{
    const CTransaction txFunds = Fund({{10 * COIN, "funds"}}, 1);
    const std::string a = ForeignAddress();
    const QString sendTitle = QStringLiteral("Send Coins");
    // The first box is the question, answered with Yes, and the second is the outcome. The outcome
    // is plain text, unlike the question. A wrong number of boxes leaves this lambda early, before
    // boxes[1] is read.
    const auto expectWarning = [&](const std::vector<BoxSeen>& boxes, const QString& text, const char* pszName) {
        ASSERT_EQ(boxes.size(), 2u) << pszName;
        EXPECT_EQ(boxes[1].title, sendTitle) << pszName;
        EXPECT_EQ(boxes[1].icon, QMessageBox::Warning) << pszName;
        EXPECT_EQ(boxes[1].format, Qt::PlainText) << pszName;
        EXPECT_EQ(boxes[1].defaultButton, QMessageBox::Ok) << pszName;
        EXPECT_EQ(boxes[1].text, text) << pszName;
        EXPECT_EQ(page->recipient(0).address, Q(a)) << pszName; // kept for correcting
    };

    // 11 coins against a balance of 10: the amount alone is too much, before any fee.
    Fill(0, a, 11 * COIN);
    expectWarning(Send(), QStringLiteral("The amount exceeds your balance."), "exceeds");

    // Each row is valid by itself and the total of 2 coins is affordable, so the repeated address
    // is the one reason left to refuse. It is found after the question, when the rows are looked
    // at together.
    Fill(0, a, COIN);
    Fill(1, a, COIN);
    expectWarning(Send(), QStringLiteral("Duplicate address found, can only send to each address once per send "
                                         "operation."),
                  "duplicate");
    // The following cases need a single row again, or the duplicate would hide their own outcome.
    page->removeEntry(page->entry(1));

    // The fee message is in whole coins whatever the display unit.
    options.setData(options.index(OptionsModel::OptDisplayUnit), SarvexUnits::UnitMicro, Qt::EditRole);
    SetFee(COIN);
    // With the fee this needs 9 coins + 1 + 1 coin, one smallest unit more than the 10 available,
    // while the amount alone would fit. That separates this outcome from the plain lack of
    // balance.
    Fill(0, a, 9 * COIN + 1);
    expectWarning(Send(),
                  QStringLiteral("The total exceeds your balance when the 1.00 TOVAN transaction fee is included."),
                  "with fee");
    SetFee(CENT);

    // Declining the fee: no message, rows kept, nothing sent.
    fPayFee = false;
    Fill(0, a, COIN);
    // One box means just the question: declining the fee is the user's own decision and gets no
    // error message.
    EXPECT_EQ(Send().size(), 1u);
    // The count is one although several sends came before, because those failed before a fee was
    // put to the user.
    EXPECT_EQ(vFeesAsked.size(), 1u);
    EXPECT_EQ(page->recipient(0).address, Q(a));
    EXPECT_EQ(mempool.size(), 0u);
    fPayFee = true;

    // A copy of the wallet elsewhere spent the coin: the pool refuses the
    // commit and the record goes again.
    uint32_t nFunds = 0;
    // Change can take any position among the outputs, so the funding output is found by its value.
    while (txFunds.vout[nFunds].nValue != 10 * COIN)
        ++nFunds;
    CTransaction conflict;
    conflict.vin.emplace_back(COutPoint(txFunds.GetHash(), nFunds));
    CKey elsewhere;
    elsewhere.GenerateNew();
    // Spends the whole coin and leaves one cent as the fee.
    conflict.vout.emplace_back(10 * COIN - CENT, PayToKey(elsewhere.GetPubKey()));
    {
        // Signing needs the wallet's key for the funding output, so it is done under the wallet
        // lock and before the wallet is detached.
        SCOPED_LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(SignSignature(*pwallet, txFunds, conflict, 0, HASHTYPE_ALL));
    }
    // While detached, the wallet does not hear of the conflicting spend and goes on treating the
    // coin as unspent. If it stayed attached, it would not choose that coin and the commit would
    // not be refused.
    DetachWallet(pwallet.get());
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(conflict, state, true, false, nullptr));
    }
    AttachWallet(pwallet.get());
    // Notes the wallet's notifications in order, to show that the refused payment was first added
    // and then removed. The scoped connection ends with the test, before the captured list goes.
    std::vector<std::pair<uint256, ChangeType>> vChanges;
    boost::signals2::scoped_connection watch = pwallet->TransactionChanged.connect(
        [&](CWallet*, const uint256& txid, ChangeType status) { vChanges.emplace_back(txid, status); });
    Fill(0, a, COIN);
    expectWarning(Send(),
                  QStringLiteral("Error: The transaction was rejected. This might happen if some of the coins in your "
                                 "wallet were already spent, such as if you used a copy of wallet.dat and coins were "
                                 "spent in the copy but not marked as spent here."),
                  "commit refused");
    // The list must not be empty, because the next lines read its last entry.
    ASSERT_FALSE(vChanges.empty());
    const uint256 txRefused = vChanges.back().first;
    EXPECT_EQ(vChanges.back().second, CT_DELETED);
    // The deleted transaction is the one that had been announced as new, so views that showed it
    // are also told to drop it.
    EXPECT_NE(std::find(vChanges.begin(), vChanges.end(), std::make_pair(txRefused, CT_NEW)), vChanges.end());
    // Without this removal the coin would remain spent by a payment that never left the wallet.
    EXPECT_EQ(pwallet->mapWallet.count(txRefused), 0u);
}

TEST_F(SendPageTest, ATooLargeTransactionFailsItsCreation)
{
    // A thousand small coins: paying most of them needs a transaction above
    // the standard size.
    std::vector<std::pair<int64_t, std::string>> vSmall(1000, {CENT, ""});
    // The coins add up to 10, so the balance suffices for the 9.5 paid below; at 0.01 each that
    // takes at least 950 inputs. Size is thus the reason for the failure, not lack of funds.
    Fund(vSmall, 1);
    std::vector<std::pair<QString, QString>> vModelMessages;
    // The model reports the precise reason through its own signal, while the page's box has a
    // general text. Both are collected, since the user needs the first to understand the second.
    QObject::connect(model.get(), &WalletModel::message, model.get(),
                     [&](const QString& title, const QString& text, unsigned int) {
                         vModelMessages.emplace_back(title, text);
                     });
    const std::string a = ForeignAddress();
    Fill(0, a, 9 * COIN + COIN / 2);
    const std::vector<BoxSeen> boxes = Send();
    ASSERT_EQ(boxes.size(), 2u);
    // The page's box names the failed step; the reason is in the model's message checked below.
    EXPECT_EQ(boxes[1].text, QStringLiteral("Error: Transaction creation failed!"));
    EXPECT_EQ(boxes[1].format, Qt::PlainText);
    ASSERT_EQ(vModelMessages.size(), 1u);
    EXPECT_EQ(vModelMessages[0].second, QStringLiteral("Transaction too large"));
    EXPECT_EQ(page->recipient(0).address, Q(a));
}

TEST_F(SendPageTest, ResultsTheRowsCannotCauseStillHaveTheirBoxes)
{
    // The rows refuse these before the wallet model sees them; the model's
    // own checks give the same statuses, reported the same way.
    Fund({{10 * COIN, "funds"}}, 1);
    // An amount above the limit shares its message with amounts that are not larger than 0, as
    // both have the status of an invalid amount.
    const struct {
        PaymentRecipient recipient;
        QString text;
    } cases[] = {
        {{Q(ForeignAddress()), QString(), MAX_AMOUNT + 1}, QStringLiteral("The amount to pay must be larger than 0.")},
        {{Q(OtherNetworkAddress()), QString(), COIN},
         QStringLiteral("The recipient address is not valid, please recheck.")},
    };
    for (const auto& c : cases) {
        // Calls the model directly, going round the row checks, so the result is produced by the
        // model and not made up here.
        const SendResult result = model->sendPayment({c.recipient}, nullptr);
        BoxAnswerer answerer(QMessageBox::Ok);
        // Takes just the result, so each outcome can be displayed without a send in progress.
        page->showSendResult(result);
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].text, c.text);
        EXPECT_EQ(answerer.boxes[0].format, Qt::PlainText);
    }
}

TEST_F(SendPageTest, APaymentClearsThePageAndLabelsItsRecipients)
{
    Fund({{10 * COIN, "funds"}}, 1);
    SetFee(CENT);
    const std::string a = ForeignAddress();
    const std::string b = ForeignAddress();
    Fill(0, a, COIN, QStringLiteral("first payee"));
    Fill(1, b, 2 * COIN);
    const std::vector<BoxSeen> boxes = Send();
    ASSERT_EQ(boxes.size(), 1u); // only the question
    // Both recipients are paid by one transaction, so the fee is asked once and the pool holds one
    // entry.
    EXPECT_EQ(vFeesAsked.size(), 1u);
    EXPECT_EQ(mempool.size(), 1u);
    EXPECT_EQ(page->rowCount(), 1);
    // A cleared page keeps the paid recipients from being sent to again by a second click.
    EXPECT_TRUE(page->entry(0)->isBlank());
    // The label reaches the address table through events after the send, so it is waited for
    // instead of being read at once.
    EXPECT_TRUE(WaitUntil([&] { return model->addressTable()->labelFor(Q(a)) == QStringLiteral("first payee"); }));
}

TEST_F(SendPageTest, AnEncryptedWalletIsUnlockedForTheSendAndLockedAgain)
{
    Fund({{10 * COIN, "funds"}}, 1);
    // Encrypting also locks the wallet, which the next line makes sure of; an unlocked wallet
    // would not ask for the passphrase.
    ASSERT_TRUE(model->setEncrypted(true, "send pass"));
    ASSERT_EQ(model->encryptionState(), EncryptedLocked);
    SecretString passphrase = "wrong";
    int nAsked = 0;
    // Takes the place of the passphrase dialog. The passphrase is captured by reference, so the
    // same handler first gives a wrong one and later the right one.
    QObject::connect(model.get(), &WalletModel::requireUnlock, model.get(), [&] {
        ++nAsked;
        (void)model->setLocked(false, passphrase);
    });
    const std::string a = ForeignAddress();
    Fill(0, a, COIN);
    // A wrong passphrase ends the send silently with the rows kept.
    EXPECT_EQ(Send().size(), 1u);
    // The model asks once and does not repeat the request after a wrong passphrase, or this send
    // would loop.
    EXPECT_EQ(nAsked, 1);
    EXPECT_EQ(page->recipient(0).address, Q(a));
    EXPECT_EQ(mempool.size(), 0u);

    passphrase = "send pass";
    // The row was kept after the failed attempt, so it can be sent again without being filled in
    // anew.
    EXPECT_EQ(Send().size(), 1u);
    EXPECT_EQ(nAsked, 2);
    EXPECT_EQ(mempool.size(), 1u);
    EXPECT_TRUE(page->entry(0)->isBlank());
    // The wallet was opened for this payment alone, so it must be locked again when the send is
    // over.
    EXPECT_EQ(model->encryptionState(), EncryptedLocked);
}

TEST_F(SendPageTest, HandOversDuringASendAreIgnoredButAnswered)
{
    Fund({{10 * COIN, "funds"}}, 1);
    const std::string a = ForeignAddress();
    // The amount in the link is in whole coins, so 3 arrives as 3 * COIN.
    const QString handedOver = QStringLiteral("tovaline:") + Q(ForeignAddress()) + QStringLiteral("?amount=3");
    Fill(0, a, COIN);
    std::vector<bool> vAnswers;
    // The callback runs while the question is open, in the middle of the send. The rows must not
    // change then, or the question would no longer match what is paid. The answer is still true,
    // because the link itself is valid.
    Send(QMessageBox::Cancel, [&](QMessageBox*) { vAnswers.push_back(page->openPaymentUri(handedOver)); });
    EXPECT_EQ(vAnswers, std::vector<bool>{true});
    EXPECT_EQ(page->rowCount(), 1);
    EXPECT_EQ(page->recipient(0).address, Q(a));

    // After the send the page takes recipients again.
    EXPECT_TRUE(page->openPaymentUri(handedOver));
    // The first row is in use, so the link gets a new row instead of overwriting it.
    EXPECT_EQ(page->rowCount(), 2);
    EXPECT_EQ(page->recipient(1).amount, 3 * COIN);

    const QString otherNetwork = QStringLiteral("tovaline:") + Q(OtherNetworkAddress());
    // A link is refused for an address of the other network just as for text that is no address,
    // and neither leaves an empty row behind.
    EXPECT_FALSE(page->openPaymentUri(otherNetwork));
    EXPECT_FALSE(page->openPaymentUri(QStringLiteral("tovaline:notanaddress")));
    EXPECT_EQ(page->rowCount(), 2);
}

TEST_F(SendPageTest, RowsComeAndGoWithTheirDeleteButtonsAndTabChain)
{
    EXPECT_EQ(page->rowCount(), 1);
    // The last row cannot be deleted, so the page keeps at least one row to type into.
    EXPECT_FALSE(Row(0)->deleteButton->isEnabled());
    page->form()->addButton->click();
    ASSERT_EQ(page->rowCount(), 2);
    EXPECT_TRUE(Row(0)->deleteButton->isEnabled());

    // The pointer turns null when the row is destroyed, which shows the moment of its deletion.
    QPointer<SendCoinsEntry> removed = page->entry(0);
    // The row is removed from within the click handler of its own button. Destroying it right
    // there would pull the button away while its signal is still being delivered.
    Row(0)->deleteButton->click();
    EXPECT_EQ(page->rowCount(), 1);
    EXPECT_FALSE(Row(0)->deleteButton->isEnabled());
    EXPECT_FALSE(removed.isNull()); // deleted only back in the event loop
    // Deferred deletions wait for an event loop, which this test does not run, so they are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(removed.isNull());

    // Pre-filling: the one blank row, else a new one.
    page->prefillAddress(QStringLiteral("first"));
    EXPECT_EQ(page->rowCount(), 1);
    // The first row now has an address, so it is no longer blank and a second one is added.
    page->prefillAddress(QStringLiteral("second"));
    EXPECT_EQ(page->rowCount(), 2);
    page->prefillAddress(QStringLiteral("third"));
    EXPECT_EQ(page->rowCount(), 3);

    // Escape clears the page to one empty row.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The event is delivered directly and handled before the call returns, so the rows can be
    // checked at once.
    QApplication::sendEvent(page.get(), &escape);
    EXPECT_EQ(page->rowCount(), 1);
    EXPECT_TRUE(page->entry(0)->isBlank());
    // Rebuilding the rows must leave Send as the button that Enter presses.
    EXPECT_TRUE(page->form()->sendButton->isDefault());
}

TEST_F(SendPageTest, AddingARowRunsNoPendingEventsAndScrollsFromTheEventLoop)
{
    // The height is too small for seven rows, so the scroll bar gets a range to move in.
    page->resize(850, 300);
    page->show();
    bool fPendingRan = false;
    // A timer of zero fires as soon as events are processed. If adding a row ran the event loop to
    // settle the layout, the flag would be set before the loop below ends.
    QTimer::singleShot(0, page.get(), [&] { fPendingRan = true; });
    for (int i = 0; i < 6; ++i)
        page->addEntry();
    EXPECT_FALSE(fPendingRan);
    QScrollBar* bar = page->form()->scrollArea->verticalScrollBar();
    // The bar gets its new range once the layout has run, so scrolling to the end has to come
    // after that. The result of the wait is not used: the three checks below tell which condition
    // was missed.
    WaitUntil([&] { return fPendingRan && bar->maximum() > 0 && bar->value() == bar->maximum(); }, std::chrono::milliseconds(500));
    EXPECT_TRUE(fPendingRan);
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Runs the page with coin control on. The switch is turned after the page is attached, so the page
// has to react to the changed setting and not just read it at the start.
class CoinControlPageTest : public SendPageTest
{
protected:
    void SetUp() override
    {
        SendPageTest::SetUp();
        options.setData(options.index(OptionsModel::OptCoinControl), true, Qt::EditRole);
    }

    // The outputs of tx paying the wallet value.
    static std::vector<COutPoint> OutputsOf(const CTransaction& tx, int64_t nValue)
    {
        // Matches by value alone and keeps the order of the outputs. The result is empty when
        // nothing matches, so callers that take the first entry must ask for a value the
        // transaction has.
        std::vector<COutPoint> vOutputs;
        for (uint32_t n = 0; n < tx.vout.size(); ++n)
            if (tx.vout[n].nValue == nValue)
                vOutputs.emplace_back(tx.GetHash(), n);
        return vOutputs;
    }

    // The page and the coin control dialog both work on this one selection. Changing it here does
    // not tell the page, whose labels stay old until something makes it refresh.
    CCoinControl& Shared() { return *CoinControlDialog::sharedSelection; }
    // QLineEdit sends textEdited for typing but not for setText, so the signal is raised by hand
    // to act as the user would.
    void EditChange(const QString& text)
    {
        page->form()->lineEditCoinControlChange->setText(text);
        Q_EMIT page->form()->lineEditCoinControlChange->textEdited(text);
    }
};

TEST_F(CoinControlPageTest, ASendWithChosenOutputsSpendsExactlyThoseAndClearsTheChoice)
{
    // Three different values let each output be found by its amount.
    const CTransaction txFunds = Fund({{COIN, "one"}, {3 * COIN, "three"}, {20 * COIN, "twenty"}}, 1);
    EXPECT_TRUE(page->form()->frameCoinControl->isVisibleTo(page.get()));
    page->coinControlUpdateLabels(); // switching on alone does not refresh
    EXPECT_FALSE(page->form()->widgetCoinControl->isVisibleTo(page.get()));
    EXPECT_TRUE(page->form()->labelCoinControlAutomaticallySelected->isVisibleTo(page.get()));
    // The two chosen outputs hold 1 + 3 = 4 coins. Either the 3 coins or the unchosen 20 could pay
    // the 2 coins alone, so spending exactly these two shows that the choice was followed.
    const std::vector<COutPoint> vChosen = {OutputsOf(txFunds, COIN)[0], OutputsOf(txFunds, 3 * COIN)[0]};
    for (const COutPoint& output : vChosen)
        Shared().Choose(output);
    // A custom change address of the wallet's own.
    const std::string strChange = NewAddress("change here");
    page->form()->checkBoxCoinControlChange->setChecked(true);
    EditChange(Q(strChange));
    EXPECT_EQ(page->form()->labelCoinControlChangeLabel->text(), QStringLiteral("change here"));

    // Filling in the amount makes the page refresh its summary, and the outputs chosen above show
    // up there.
    Fill(0, ForeignAddress(), 2 * COIN);
    EXPECT_TRUE(page->form()->widgetCoinControl->isVisibleTo(page.get()));
    EXPECT_FALSE(page->form()->labelCoinControlAutomaticallySelected->isVisibleTo(page.get()));
    EXPECT_EQ(page->form()->labelCoinControlQuantity->text(), QStringLiteral("2"));
    // The page hands the amounts of its rows to the dialog through this static list, from which
    // the dialog computes its totals.
    EXPECT_EQ(CoinControlDialog::recipientAmounts, QList<qint64>{2 * COIN});

    ASSERT_EQ(Send().size(), 1u);
    ASSERT_EQ(mempool.size(), 1u);
    CTransaction sent;
    {
        // The pool is read under its own lock, and the transaction is copied so it can be examined
        // after the lock is released.
        SCOPED_LOCK(mempool.cs);
        sent = mempool.mapTransactions.begin()->second;
    }
    // Compared as sets, because the order of the inputs is of no concern here.
    std::set<COutPoint> setSpent;
    for (const CTxIn& txin : sent.vin)
        setSpent.insert(txin.prevout);
    EXPECT_EQ(setSpent, std::set<COutPoint>(vChosen.begin(), vChosen.end()));
    CScript scriptChange;
    // The payment of 2 from 4 coins leaves change, which must go to the script of the custom
    // address.
    scriptChange.PayTo(CSarvexAddress(strChange).GetDestination());
    EXPECT_TRUE(std::any_of(sent.vout.begin(), sent.vout.end(),
                            [&](const CTxOut& txout) { return txout.scriptPubKey == scriptChange; }));

    // The choice goes, the change address stays.
    EXPECT_FALSE(Shared().HasChosen());
    EXPECT_EQ(Shared().destCustomChange, CSarvexAddress(strChange).GetDestination());
    EXPECT_TRUE(page->form()->labelCoinControlAutomaticallySelected->isVisibleTo(page.get()));
    EXPECT_FALSE(page->form()->widgetCoinControl->isVisibleTo(page.get()));
}

TEST_F(CoinControlPageTest, SwitchingOffClearsTheChoiceButNotTheBox)
{
    const CTransaction txFunds = Fund({{COIN, "one"}}, 1);
    Shared().Choose(OutputsOf(txFunds, COIN)[0]);
    const std::string strChange = NewAddress("change");
    page->form()->checkBoxCoinControlChange->setChecked(true);
    EditChange(Q(strChange));
    options.setData(options.index(OptionsModel::OptCoinControl), false, Qt::EditRole);
    EXPECT_FALSE(page->form()->frameCoinControl->isVisibleTo(page.get()));
    EXPECT_FALSE(Shared().HasChosen());
    // Without this reset, a change address the user can no longer see would still be used for
    // payments.
    EXPECT_EQ(Shared().destCustomChange, TxDestination(CNoDestination()));
    EXPECT_TRUE(page->form()->checkBoxCoinControlChange->isChecked());
    // The typed address survives in the hidden field, so it need not be entered again later.
    EXPECT_EQ(page->form()->lineEditCoinControlChange->text(), Q(strChange));

    options.setData(options.index(OptionsModel::OptCoinControl), true, Qt::EditRole);
    EXPECT_TRUE(page->form()->frameCoinControl->isVisibleTo(page.get()));
    // Switching on again does not bring the address back into use by itself, although the box is
    // checked and the text is there. Toggling the box applies it, as the lines below show.
    EXPECT_EQ(Shared().destCustomChange, TxDestination(CNoDestination()));
    page->form()->checkBoxCoinControlChange->setChecked(false);
    page->form()->checkBoxCoinControlChange->setChecked(true);
    EXPECT_EQ(Shared().destCustomChange, CSarvexAddress(strChange).GetDestination());
}

TEST_F(CoinControlPageTest, TheChangeAddressIsNamedOrWarnedAbout)
{
    const std::string strLabelled = NewAddress("savings");
    // A key of the wallet without a label: the address counts as the wallet's own and yet has no
    // name to show. The key is made under the wallet lock.
    const std::string strOwn = [&] {
        SCOPED_LOCK(pwallet->cs_wallet);
        return CSarvexAddress(pwallet->GenerateNewKey().ComputeKeyId()).ToString();
    }();
    // The script id belongs to no script in the wallet, so it stands for a valid address whose
    // coins the wallet cannot claim.
    const std::string strScript = CSarvexAddress(CScriptID(uint160(777))).ToString();
    page->form()->checkBoxCoinControlChange->setChecked(true);
    const QString red = QStringLiteral("QLabel{color:red;}");
    const QString black = QStringLiteral("QLabel{color:black;}");
    // An empty field is no mistake and stays black. Text that is no address for this network and a
    // valid address the wallet does not own are both red, but with different warnings. The
    // wallet's own addresses show their label or a note that there is none.
    const struct {
        std::string strText;
        QString label, style;
    } cases[] = {
        {"", QString(), black},
        {"notanaddress", QStringLiteral("Warning: Invalid Tovaline address"), red},
        {OtherNetworkAddress(), QStringLiteral("Warning: Invalid Tovaline address"), red},
        {strLabelled, QStringLiteral("savings"), black},
        {strOwn, QStringLiteral("(no label)"), black},
        {ForeignAddress(), QStringLiteral("Warning: Unknown change address"), red},
        {strScript, QStringLiteral("Warning: Unknown change address"), red},
    };
    for (const auto& c : cases) {
        EditChange(Q(c.strText));
        EXPECT_EQ(page->form()->labelCoinControlChangeLabel->text(), c.label) << c.strText;
        EXPECT_EQ(page->form()->labelCoinControlChangeLabel->styleSheet(), c.style) << c.strText;
        // The destination follows the text in each case, also for an unknown but valid address:
        // the warning informs and does not block. For text that is no valid address, both sides
        // give the same empty destination.
        EXPECT_EQ(Shared().destCustomChange, CSarvexAddress(c.strText).GetDestination()) << c.strText;
    }
    // A script id stays the change destination despite the warning.
    EXPECT_EQ(Shared().destCustomChange, TxDestination(CScriptID(uint160(777))));
}

TEST_F(CoinControlPageTest, TheSummaryValuesCopyTheirNumbers)
{
    const CTransaction txFunds = Fund({{3 * COIN, "three"}}, 1);
    Shared().Choose(OutputsOf(txFunds, 3 * COIN)[0]);
    // The choice above bypassed the page, so filling the row is what brings the summary up to date
    // before it is copied.
    Fill(0, ForeignAddress(), COIN);
    // The flag marks values that carry a unit: 3.00 TOVAN is copied as 3.00, so it can be pasted
    // into a number field. The other values are copied whole.
    const struct {
        QLabel* label;
        bool fFirstWord;
    } cases[] = {
        {page->form()->labelCoinControlQuantity, false}, {page->form()->labelCoinControlAmount, true},
        {page->form()->labelCoinControlFee, true},       {page->form()->labelCoinControlAfterFee, true},
        {page->form()->labelCoinControlBytes, false},    {page->form()->labelCoinControlPriority, false},
        {page->form()->labelCoinControlLowOutput, false}, {page->form()->labelCoinControlChange, true},
    };
    for (const auto& c : cases) {
        // Makes sure the single action exists before it is triggered by its position.
        ASSERT_EQ(c.label->actions().size(), 1) << c.label->objectName().toStdString();
        c.label->actions()[0]->trigger();
        const QString text = c.label->text();
        EXPECT_EQ(QApplication::clipboard()->text(), c.fFirstWord ? text.section(QLatin1Char(' '), 0, 0) : text)
            << c.label->objectName().toStdString();
    }
    EXPECT_EQ(page->form()->labelCoinControlAmount->text(), QStringLiteral("3.00 TOVAN"));
}

TEST_F(SendPageTest, ThePickerFillsTheAddressAndMovesOnToTheAmount)
{
    const std::string strPayee = NewAddress("the payee");
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        // The wallet's own address gets a label as well, so the book holds an entry that the
        // picker for payees should not offer.
        ASSERT_TRUE(pwallet->SetAddressLabel(CSarvexAddress(strPayee).GetDestination(), "the payee"));
    }
    // Only payees' addresses count as sending: one that is not the wallet's.
    const std::string strForeign = ForeignAddress();
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->SetAddressLabel(CSarvexAddress(strForeign).GetDestination(), "shop"));
    }
    // The picker reads the address table, which learns of new labels through events, so it must
    // not be opened before the entry is there.
    ASSERT_TRUE(WaitUntil([&] { return model->addressTable()->labelFor(Q(strForeign)) == QStringLiteral("shop"); }));
    page->show();
    SendCoinsEntry* entry = page->entry(0);
    int nPickers = 0;
    QTimer picker;
    // The picker is modal and blocks the key press below until it is closed, so the choice has to
    // come from a timer running in the picker's own event loop. Ticks before it opens do nothing.
    QObject::connect(&picker, &QTimer::timeout, [&] {
        auto* book = qobject_cast<AddressBookPage*>(QApplication::activeModalWidget());
        if (!book)
            return;
        ++nPickers;
        QTableView* table = book->table();
        // The row is searched by its address, since the position depends on sorting and on what
        // else the table holds.
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, AddressTableModel::AddressColumn).data().toString() == Q(strForeign))
                table->selectRow(row);
        book->accept();
    });
    picker.start(10);
    // Keyboard shortcuts work in the active window only, so the page has to become active before
    // the key is pressed.
    QApplication::setActiveWindow(page.get());
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == page.get(); }));
    QTest::keyClick(page.get(), Qt::Key_A, Qt::AltModifier);
    WaitUntil([&] { return nPickers > 0; }, std::chrono::seconds(2));
    // The shortcut must open one picker, and accepting it must not open another.
    EXPECT_EQ(nPickers, 1);
    EXPECT_EQ(entry->form()->payTo->text(), Q(strForeign));
    EXPECT_EQ(entry->form()->addAsLabel->text(), QStringLiteral("shop"));
    // The amount is what remains to be entered, so the focus goes on to it. The amount field
    // passes the focus to its inner spin box, which is therefore the widget to compare with.
    EXPECT_EQ(page->focusWidget(), entry->form()->payAmount->findChild<QDoubleSpinBox*>());
}

// Pictures of the page and of every box it shows, on a real display.
class SendPageOnScreen : public SendPageTest
{
protected:
    // Send, saving the last box (the outcome, or the question) as name.
    std::vector<BoxSeen> SendAndSave(const QString& name, QMessageBox::StandardButton answer = QMessageBox::Yes)
    {
        // The name is captured by value because the callback is stored and called later. It runs
        // for each box and saves under the same name, so the picture of the question is replaced
        // by that of the outcome.
        return Send(answer, [name](QMessageBox* box) {
            // Paints the box at once; otherwise the picture could be taken before its content is
            // drawn.
            box->repaint();
            EXPECT_FALSE(SaveScreenshot(box, name).isEmpty());
        });
    }
};

TEST_F(SendPageOnScreen, ThePageAndEveryBoxItShows)
{
    Fund({{10 * COIN, "funds"}}, 1);
    const std::string a = ForeignAddress();
    const std::string b = ForeignAddress();
    page->resize(850, 400);
    page->show();
    ASSERT_TRUE(WaitUntil([&] { return page->isVisible(); }));
    // The label has characters with a meaning in markup, so the picture of the question shows
    // whether they come out as typed.
    Fill(0, a, COIN + COIN / 2, QStringLiteral("Rent <March> & more"));
    Fill(1, b, 2 * COIN);
    // An empty amount makes the second row invalid, so the page can be pictured with a marked
    // field.
    Row(1)->payAmount->setAmountText(QString());
    // Clicked directly, since the failed row check opens no box that would need an answer.
    page->form()->sendButton->click(); // marks the second row
    ASSERT_TRUE(WaitUntil([&] { return page->form()->labelBalance->text() == QStringLiteral("10.00 TOVAN"); }));
    WaitUntil([] { return false; }, std::chrono::milliseconds(50)); // the layout follows the new text
    EXPECT_FALSE(SaveScreenshot(page.get(), QStringLiteral("send_page")).isEmpty());

    // The row has to be valid again, or the question would not appear.
    Row(1)->payAmount->setAmount(2 * COIN);
    // Cancelled, so no coins are spent and the following cases still find the full balance of 10.
    EXPECT_EQ(SendAndSave(QStringLiteral("send_question"), QMessageBox::Cancel).size(), 1u);
    page->removeEntry(page->entry(1));

    // The amounts are chosen against that balance: 11 coins are too much alone, 9 coins and 1 unit
    // are too much with a fee of 1 coin, and 1 coin on two rows fails for the repeated address.
    const struct {
        const char* pszName;
        int64_t nAmount;
        int64_t nFee;
        bool fDuplicate;
    } outcomes[] = {
        {"send_exceeds_balance", 11 * COIN, 0, false},
        {"send_with_fee_exceeds_balance", 9 * COIN + 1, COIN, false},
        {"send_duplicate_address", COIN, 0, true},
    };
    for (const auto& o : outcomes) {
        SetFee(o.nFee);
        Fill(0, a, o.nAmount);
        if (o.fDuplicate)
            Fill(1, a, o.nAmount);
        // Two boxes, the question and then the outcome; the second is the one whose picture
        // remains.
        EXPECT_EQ(SendAndSave(QString::fromLatin1(o.pszName)).size(), 2u) << o.pszName;
        // Back to one row, so a repeated address cannot affect what follows.
        if (o.fDuplicate)
            page->removeEntry(page->entry(1));
    }
    SetFee(0);

    // These outcomes are handed to the page as results, so their boxes can be pictured without
    // causing the failures.
    const struct {
        const char* pszName;
        SendStatus code;
    } reported[] = {
        {"send_invalid_amount", SendInvalidAmount},
        {"send_invalid_address", SendInvalidAddress},
        {"send_create_failed", SendCreateFailed},
        {"send_commit_failed", SendCommitFailed},
    };
    // With coin control on and outputs chosen.
    options.setData(options.index(OptionsModel::OptCoinControl), true, Qt::EditRole);
    {
        // The wallet's map must not change while it is walked, hence the lock around the loop.
        SCOPED_LOCK(pwallet->cs_wallet);
        for (const auto& [txid, wtx] : pwallet->mapWallet)
            for (uint32_t n = 0; n < wtx.vout.size(); ++n)
                if (wtx.vout[n].nValue == 10 * COIN)
                    CoinControlDialog::sharedSelection->Choose(COutPoint(txid, n));
    }
    page->form()->checkBoxCoinControlChange->setChecked(true);
    // An invalid change address is used so that the picture includes the red warning.
    page->form()->lineEditCoinControlChange->setText(QStringLiteral("notanaddress"));
    Q_EMIT page->form()->lineEditCoinControlChange->textEdited(QStringLiteral("notanaddress"));
    // Filling the row also refreshes the summary, which did not notice the outputs chosen directly
    // above.
    Fill(0, a, 3 * COIN, QStringLiteral("Rent"));
    page->resize(850, 520);
    // The condition is never met, so this just runs events for 50 milliseconds and lets the layout
    // settle before the picture.
    WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(SaveScreenshot(page.get(), QStringLiteral("send_page_coin_control")).isEmpty());

    for (const auto& r : reported) {
        BoxAnswerer answerer(QMessageBox::Ok);
        answerer.onBox = [&](QMessageBox* box) { SaveScreenshot(box, QString::fromLatin1(r.pszName)); };
        // The code is what selects the message here; the other fields keep their defaults.
        SendResult result;
        result.code = r.code;
        page->showSendResult(result);
        EXPECT_EQ(answerer.boxes.size(), 1u) << r.pszName;
    }
}

} // namespace
