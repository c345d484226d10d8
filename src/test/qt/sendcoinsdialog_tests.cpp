// The send page and its recipient rows on a real wallet file and test chain:
// row validation, the confirmation question, every outcome of a send caused
// for real, unlocking for the payment, hand-overs while a send is open, and
// the row management of the page.
#include "qt/sendcoinsdialog.h"

#include "qt/addresstablemodel.h"
#include "qt/optionsmodel.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/sarvexamountfield.h"
#include "qt/sarvexunits.h"
#include "qt/sendcoinsentry.h"
#include "qt/walletmodel.h"

#include "policy.h"
#include "txmempool.h"
#include "ui_interface.h"

#include "test/walletrpcfixture.h"

#include "boxanswerer.h"
#include "guitestutil.h"

#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int64_t CENT = COIN / 100;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// An address of the network the node does not run on.
std::string OtherNetworkAddress()
{
    fTestNetwork = !fTestNetwork;
    CKey key;
    key.GenerateNew();
    const std::string strAddress = CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString();
    fTestNetwork = !fTestNetwork;
    return strAddress;
}

class SendPageTest : public WalletRPCTest
{
protected:
    void SetUp() override
    {
        WalletRPCTest::SetUp();
        SetFee(0);
        model = std::make_unique<WalletModel>(pwallet.get(), &options);
        page = std::make_unique<SendCoinsDialog>();
        page->attachWalletModel(model.get());
        feeQuestion = uiSignals.ConfirmFee.connect([this](int64_t nFee) {
            vFeesAsked.push_back(nFee);
            return fPayFee;
        });
    }

    void TearDown() override
    {
        feeQuestion.disconnect();
        page.reset();
        model.reset();
        SetFee(0);
        WalletRPCTest::TearDown();
    }

    static void SetFee(int64_t nFee)
    {
        SCOPED_LOCK(cs_main);
        nTransactionFee = nFee;
    }

    const Ui::SendCoinsEntry* Row(int i) { return page->entry(i)->form(); }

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
        BoxAnswerer answerer(answer);
        answerer.onBox = std::move(onBox);
        page->form()->sendButton->click();
        return answerer.boxes;
    }

    bool InMempool(const uint256& txid) { return mempool.exists(txid); }

    OptionsModel options;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<SendCoinsDialog> page;
    boost::signals2::connection feeQuestion;
    std::vector<int64_t> vFeesAsked;
    bool fPayFee = true;
};

TEST_F(SendPageTest, RowsMarkEveryBadFieldAndNothingIsSent)
{
    Fund({{10 * COIN, "funds"}}, 1);
    const std::string strGood = ForeignAddress();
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
        SendCoinsEntry entry;
        entry.attachWalletModel(model.get());
        entry.form()->payTo->setText(Q(c.strAddress));
        entry.form()->payAmount->setAmountText(c.amountText);
        EXPECT_EQ(entry.checkEntry(), !c.fAddressBad && !c.fAmountBad) << c.pszName;
        EXPECT_EQ(entry.form()->payTo->isValid(), !c.fAddressBad) << c.pszName;
        const bool fAmountMarked = !entry.form()->payAmount->findChild<QDoubleSpinBox*>()->styleSheet().isEmpty();
        EXPECT_EQ(fAmountMarked, c.fAmountBad) << c.pszName;
    }

    // One good row and one bad one: the bad one is marked, nothing is sent.
    Fill(0, strGood, COIN);
    Fill(1, strGood, 0);
    EXPECT_TRUE(Send().empty());
    EXPECT_TRUE(Row(0)->payAmount->findChild<QDoubleSpinBox*>()->styleSheet().isEmpty());
    EXPECT_FALSE(Row(1)->payAmount->findChild<QDoubleSpinBox*>()->styleSheet().isEmpty());
    EXPECT_EQ(mempool.size(), 0u);
    // A single empty row: no box, nothing sent.
    page->clear();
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
    EXPECT_EQ(entry.form()->addAsLabel->text(), QStringLiteral("known payee"));

    // The label is set after the address: an empty one stays empty.
    entry.fillFrom({Q(strKnown), QString(), 5 * COIN});
    EXPECT_TRUE(entry.form()->addAsLabel->text().isEmpty());
    EXPECT_EQ(entry.recipient().amount, 5 * COIN);

    entry.clear();
    entry.form()->addAsLabel->setText(QStringLiteral("only a label"));
    EXPECT_TRUE(entry.isBlank());
    entry.form()->payAmount->setAmount(COIN);
    EXPECT_TRUE(entry.isBlank());

    options.setData(options.index(OptionsModel::OptDisplayUnit), SarvexUnits::UnitMilli, Qt::EditRole);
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
    EXPECT_EQ(boxes[0].defaultButton, QMessageBox::Cancel);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Are you sure you want to send <b>1.50 TOVAN</b> to "
                                            "&lt;b&gt;A&lt;/b&gt; &amp; &quot;co&quot; (") +
                                 Q(a) + QStringLiteral(") and <b>2.00 TOVAN</b> to  (") + Q(b) +
                                 QStringLiteral(")?"));
    // Declined: the rows stay, nothing is sent.
    EXPECT_EQ(page->rowCount(), 2);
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
    const auto expectWarning = [&](const std::vector<BoxSeen>& boxes, const QString& text, const char* pszName) {
        ASSERT_EQ(boxes.size(), 2u) << pszName;
        EXPECT_EQ(boxes[1].title, sendTitle) << pszName;
        EXPECT_EQ(boxes[1].icon, QMessageBox::Warning) << pszName;
        EXPECT_EQ(boxes[1].format, Qt::PlainText) << pszName;
        EXPECT_EQ(boxes[1].defaultButton, QMessageBox::Ok) << pszName;
        EXPECT_EQ(boxes[1].text, text) << pszName;
        EXPECT_EQ(page->recipient(0).address, Q(a)) << pszName; // kept for correcting
    };

    Fill(0, a, 11 * COIN);
    expectWarning(Send(), QStringLiteral("The amount exceeds your balance."), "exceeds");

    Fill(0, a, COIN);
    Fill(1, a, COIN);
    expectWarning(Send(), QStringLiteral("Duplicate address found, can only send to each address once per send "
                                         "operation."),
                  "duplicate");
    page->removeEntry(page->entry(1));

    // The fee message is in whole coins whatever the display unit.
    options.setData(options.index(OptionsModel::OptDisplayUnit), SarvexUnits::UnitMicro, Qt::EditRole);
    SetFee(COIN);
    Fill(0, a, 9 * COIN + 1);
    expectWarning(Send(),
                  QStringLiteral("The total exceeds your balance when the 1.00 TOVAN transaction fee is included."),
                  "with fee");
    SetFee(CENT);

    // Declining the fee: no message, rows kept, nothing sent.
    fPayFee = false;
    Fill(0, a, COIN);
    EXPECT_EQ(Send().size(), 1u);
    EXPECT_EQ(vFeesAsked.size(), 1u);
    EXPECT_EQ(page->recipient(0).address, Q(a));
    EXPECT_EQ(mempool.size(), 0u);
    fPayFee = true;

    // A copy of the wallet elsewhere spent the coin: the pool refuses the
    // commit and the record goes again.
    uint32_t nFunds = 0;
    while (txFunds.vout[nFunds].nValue != 10 * COIN)
        ++nFunds;
    CTransaction conflict;
    conflict.vin.emplace_back(COutPoint(txFunds.GetHash(), nFunds));
    CKey elsewhere;
    elsewhere.GenerateNew();
    conflict.vout.emplace_back(10 * COIN - CENT, PayToKey(elsewhere.GetPubKey()));
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(SignSignature(*pwallet, txFunds, conflict, 0, HASHTYPE_ALL));
    }
    DetachWallet(pwallet.get());
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(conflict, state, true, false, nullptr));
    }
    AttachWallet(pwallet.get());
    std::vector<std::pair<uint256, ChangeType>> vChanges;
    boost::signals2::scoped_connection watch = pwallet->TransactionChanged.connect(
        [&](CWallet*, const uint256& txid, ChangeType status) { vChanges.emplace_back(txid, status); });
    Fill(0, a, COIN);
    expectWarning(Send(),
                  QStringLiteral("Error: The transaction was rejected. This might happen if some of the coins in your "
                                 "wallet were already spent, such as if you used a copy of wallet.dat and coins were "
                                 "spent in the copy but not marked as spent here."),
                  "commit refused");
    ASSERT_FALSE(vChanges.empty());
    const uint256 txRefused = vChanges.back().first;
    EXPECT_EQ(vChanges.back().second, CT_DELETED);
    EXPECT_NE(std::find(vChanges.begin(), vChanges.end(), std::make_pair(txRefused, CT_NEW)), vChanges.end());
    EXPECT_EQ(pwallet->mapWallet.count(txRefused), 0u);
}

TEST_F(SendPageTest, ATooLargeTransactionFailsItsCreation)
{
    // A thousand small coins: paying most of them needs a transaction above
    // the standard size.
    std::vector<std::pair<int64_t, std::string>> vSmall(1000, {CENT, ""});
    Fund(vSmall, 1);
    std::vector<std::pair<QString, QString>> vModelMessages;
    QObject::connect(model.get(), &WalletModel::message, model.get(),
                     [&](const QString& title, const QString& text, unsigned int) {
                         vModelMessages.emplace_back(title, text);
                     });
    const std::string a = ForeignAddress();
    Fill(0, a, 9 * COIN + COIN / 2);
    const std::vector<BoxSeen> boxes = Send();
    ASSERT_EQ(boxes.size(), 2u);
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
    const struct {
        PaymentRecipient recipient;
        QString text;
    } cases[] = {
        {{Q(ForeignAddress()), QString(), MAX_AMOUNT + 1}, QStringLiteral("The amount to pay must be larger than 0.")},
        {{Q(OtherNetworkAddress()), QString(), COIN},
         QStringLiteral("The recipient address is not valid, please recheck.")},
    };
    for (const auto& c : cases) {
        const SendResult result = model->sendPayment({c.recipient}, nullptr);
        BoxAnswerer answerer(QMessageBox::Ok);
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
    EXPECT_EQ(vFeesAsked.size(), 1u);
    EXPECT_EQ(mempool.size(), 1u);
    EXPECT_EQ(page->rowCount(), 1);
    EXPECT_TRUE(page->entry(0)->isBlank());
    EXPECT_TRUE(WaitUntil([&] { return model->addressTable()->labelFor(Q(a)) == QStringLiteral("first payee"); }));
}

TEST_F(SendPageTest, AnEncryptedWalletIsUnlockedForTheSendAndLockedAgain)
{
    Fund({{10 * COIN, "funds"}}, 1);
    ASSERT_TRUE(model->setEncrypted(true, "send pass"));
    ASSERT_EQ(model->encryptionState(), EncryptedLocked);
    SecretString passphrase = "wrong";
    int nAsked = 0;
    QObject::connect(model.get(), &WalletModel::requireUnlock, model.get(), [&] {
        ++nAsked;
        (void)model->setLocked(false, passphrase);
    });
    const std::string a = ForeignAddress();
    Fill(0, a, COIN);
    // A wrong passphrase ends the send silently with the rows kept.
    EXPECT_EQ(Send().size(), 1u);
    EXPECT_EQ(nAsked, 1);
    EXPECT_EQ(page->recipient(0).address, Q(a));
    EXPECT_EQ(mempool.size(), 0u);

    passphrase = "send pass";
    EXPECT_EQ(Send().size(), 1u);
    EXPECT_EQ(nAsked, 2);
    EXPECT_EQ(mempool.size(), 1u);
    EXPECT_TRUE(page->entry(0)->isBlank());
    EXPECT_EQ(model->encryptionState(), EncryptedLocked);
}

TEST_F(SendPageTest, HandOversDuringASendAreIgnoredButAnswered)
{
    Fund({{10 * COIN, "funds"}}, 1);
    const std::string a = ForeignAddress();
    const QString handedOver = QStringLiteral("tovaline:") + Q(ForeignAddress()) + QStringLiteral("?amount=3");
    Fill(0, a, COIN);
    std::vector<bool> vAnswers;
    Send(QMessageBox::Cancel, [&](QMessageBox*) { vAnswers.push_back(page->openPaymentUri(handedOver)); });
    EXPECT_EQ(vAnswers, std::vector<bool>{true});
    EXPECT_EQ(page->rowCount(), 1);
    EXPECT_EQ(page->recipient(0).address, Q(a));

    // After the send the page takes recipients again.
    EXPECT_TRUE(page->openPaymentUri(handedOver));
    EXPECT_EQ(page->rowCount(), 2);
    EXPECT_EQ(page->recipient(1).amount, 3 * COIN);

    const QString otherNetwork = QStringLiteral("tovaline:") + Q(OtherNetworkAddress());
    EXPECT_FALSE(page->openPaymentUri(otherNetwork));
    EXPECT_FALSE(page->openPaymentUri(QStringLiteral("tovaline:notanaddress")));
    EXPECT_EQ(page->rowCount(), 2);
}

TEST_F(SendPageTest, RowsComeAndGoWithTheirDeleteButtonsAndTabChain)
{
    EXPECT_EQ(page->rowCount(), 1);
    EXPECT_FALSE(Row(0)->deleteButton->isEnabled());
    page->form()->addButton->click();
    ASSERT_EQ(page->rowCount(), 2);
    EXPECT_TRUE(Row(0)->deleteButton->isEnabled());

    QPointer<SendCoinsEntry> removed = page->entry(0);
    Row(0)->deleteButton->click();
    EXPECT_EQ(page->rowCount(), 1);
    EXPECT_FALSE(Row(0)->deleteButton->isEnabled());
    EXPECT_FALSE(removed.isNull()); // deleted only back in the event loop
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(removed.isNull());

    // Pre-filling: the one blank row, else a new one.
    page->prefillAddress(QStringLiteral("first"));
    EXPECT_EQ(page->rowCount(), 1);
    page->prefillAddress(QStringLiteral("second"));
    EXPECT_EQ(page->rowCount(), 2);
    page->prefillAddress(QStringLiteral("third"));
    EXPECT_EQ(page->rowCount(), 3);

    // Escape clears the page to one empty row.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(page.get(), &escape);
    EXPECT_EQ(page->rowCount(), 1);
    EXPECT_TRUE(page->entry(0)->isBlank());
    EXPECT_TRUE(page->form()->sendButton->isDefault());
}

TEST_F(SendPageTest, AddingARowRunsNoPendingEventsAndScrollsFromTheEventLoop)
{
    page->resize(850, 300);
    page->show();
    bool fPendingRan = false;
    QTimer::singleShot(0, page.get(), [&] { fPendingRan = true; });
    for (int i = 0; i < 6; ++i)
        page->addEntry();
    EXPECT_FALSE(fPendingRan);
    QScrollBar* bar = page->form()->scrollArea->verticalScrollBar();
    WaitUntil([&] { return fPendingRan && bar->maximum() > 0 && bar->value() == bar->maximum(); }, std::chrono::milliseconds(500));
    EXPECT_TRUE(fPendingRan);
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Pictures of the page and of every box it shows, on a real display.
class SendPageOnScreen : public SendPageTest
{
protected:
    // Send, saving the last box (the outcome, or the question) as name.
    std::vector<BoxSeen> SendAndSave(const QString& name, QMessageBox::StandardButton answer = QMessageBox::Yes)
    {
        return Send(answer, [name](QMessageBox* box) {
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
    Fill(0, a, COIN + COIN / 2, QStringLiteral("Rent <March> & more"));
    Fill(1, b, 2 * COIN);
    Row(1)->payAmount->setAmountText(QString());
    page->form()->sendButton->click(); // marks the second row
    ASSERT_TRUE(WaitUntil([&] { return page->form()->labelBalance->text() == QStringLiteral("10.00 TOVAN"); }));
    WaitUntil([] { return false; }, std::chrono::milliseconds(50)); // the layout follows the new text
    EXPECT_FALSE(SaveScreenshot(page.get(), QStringLiteral("send_page")).isEmpty());

    Row(1)->payAmount->setAmount(2 * COIN);
    EXPECT_EQ(SendAndSave(QStringLiteral("send_question"), QMessageBox::Cancel).size(), 1u);
    page->removeEntry(page->entry(1));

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
        EXPECT_EQ(SendAndSave(QString::fromLatin1(o.pszName)).size(), 2u) << o.pszName;
        if (o.fDuplicate)
            page->removeEntry(page->entry(1));
    }
    SetFee(0);

    const struct {
        const char* pszName;
        SendStatus code;
    } reported[] = {
        {"send_invalid_amount", SendInvalidAmount},
        {"send_invalid_address", SendInvalidAddress},
        {"send_create_failed", SendCreateFailed},
        {"send_commit_failed", SendCommitFailed},
    };
    for (const auto& r : reported) {
        BoxAnswerer answerer(QMessageBox::Ok);
        answerer.onBox = [&](QMessageBox* box) { SaveScreenshot(box, QString::fromLatin1(r.pszName)); };
        SendResult result;
        result.code = r.code;
        page->showSendResult(result);
        EXPECT_EQ(answerer.boxes.size(), 1u) << r.pszName;
    }
}

} // namespace
