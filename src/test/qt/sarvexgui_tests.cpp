// The main window: its actions, menus, geometry and placement, page
// switching with a real wallet, status texts, messages and the fee
// question, the tray, closing and drops, and the keyboard.
#include "sarvexgui.h"

#include "base58.h"

#include "clientmodel.h"
#include "guitestutil.h"
#include "optionsmodel.h"
#include "rpcconsole.h"
#include "sendcoinsdialog.h"
#include "signverifymessagedialog.h"
#include "txwallettest.h"
#include "ui_interface.h"
#include "uifooter.h"
#include "uiheader.h"
#include "uiiconlabel.h"
#include "uisidebar.h"
#include "uitoolbar.h"
#include "walletframe.h"
#include "walletmodel.h"
#include "walletview.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace {

// The window reads its stored geometry when it is built, so this has to run before the
// constructor. The separate application name keeps the tests' settings apart from those of an
// installed wallet, and clearing them stops one test's window size from reaching the next.
void UseCleanSettings()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tovaline"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovaline-Qt-tests"));
    QSettings().clear();
}

// Runs `during` once the event loop runs and answers the next modal box
// with `button`, saving it as `screenshot` first when given.
void AnswerNextBox(QMessageBox::StandardButton button, const QString& screenshot = QString(),
                   QString* pText = nullptr, QString* pTitle = nullptr, Qt::TextFormat* pFormat = nullptr)
{
    // A modal box blocks its caller in a nested event loop, so this must be armed before the call
    // that opens the box. The timer fires inside that nested loop. The output pointers are
    // captured by value and written later, so what they point to has to live until the box is
    // answered.
    QTimer* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be up yet on this tick; the timer simply tries again 20 ms later.
        if (!box || !box->isVisible())
            return;
        // Stopped before the click so that one call answers one box. Deletion is deferred because
        // the timer is still running its own slot here.
        poll->stop();
        poll->deleteLater();
        if (!screenshot.isEmpty())
            SaveScreenshot(box, screenshot);
        if (pText)
            *pText = box->text();
        if (pTitle)
            *pTitle = box->windowTitle();
        if (pFormat)
            *pFormat = box->textFormat();
        // A box without the wanted button is rejected, so the test fails on its expectations
        // instead of hanging in the modal loop.
        if (QAbstractButton* answer = box->button(button))
            answer->click();
        else
            box->reject();
    });
    poll->start(20);
}

// The exit code of an event loop that `action` may quit; 7 when it did not
// within 700 ms.
int LoopResult(const std::function<void()>& action)
{
    // The action is queued so that it runs inside exec(); a quit requested before the loop starts
    // would have no effect. A plain quit returns 0, which is why the timeout uses another value,
    // 7.
    QTimer::singleShot(0, qApp, action);
    QTimer::singleShot(700, qApp, [] { QCoreApplication::exit(7); });
    return QCoreApplication::exec();
}

// Finds the letter that Alt triggers, in upper case so that "&send" and "&Send" count as the same
// key. "&File" gives F, and a text without a mnemonic gives the null character.
QChar MnemonicOf(const QString& text)
{
    // Stopping one short of the end keeps text[i + 1] in range and ignores a trailing ampersand.
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // A doubled ampersand is a literal one, so both characters are skipped: "A && &B"
            // gives B, not a second ampersand.
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            return text[i + 1].toUpper();
        }
    }
    return QChar();
}

} // namespace

TEST(SarvexGUITest, StatusTexts)
{
    // The count is cut down, not rounded: 5400 s is 1.5 hours and reads as 1, and 172799 s is one
    // second short of 48 hours and reads as 47. The unit changes at exactly two days (172800 s)
    // and at exactly two weeks (1209600 s).
    const struct {
        qint64 nSecs;
        const char* text;
    } ages[] = {
        {600, "0 hour(s)"},      {5400, "1 hour(s)"},      {172799, "47 hour(s)"},
        {172800, "2 day(s)"},    {1209599, "13 day(s)"},   {1209600, "2 week(s)"},
    };
    for (const auto& age : ages)
        EXPECT_EQ(SarvexGUI::timeBehindText(age.nSecs), QString::fromLatin1(age.text)) << age.nSecs;
    // Either reason is enough: 100 of 200 is behind although the age of 600 s is low, and equal
    // numbers are behind once the age reaches 5400 s. That limit itself already counts, as the
    // pair 5399 and 5400 shows.
    EXPECT_TRUE(SarvexGUI::isBehind(100, 200, 600));
    EXPECT_FALSE(SarvexGUI::isBehind(200, 200, 5399));
    EXPECT_TRUE(SarvexGUI::isBehind(200, 200, 5400));
    EXPECT_EQ(SarvexGUI::blockSourceText(BlockSourcePeers), QStringLiteral("Synchronizing with network..."));
    EXPECT_EQ(SarvexGUI::blockSourceText(BlockSourceNone), QStringLiteral("No block source available..."));
    EXPECT_EQ(SarvexGUI::blockSourceText(BlockSourceReindex), QStringLiteral("Reindexing blocks on disk..."));
    EXPECT_EQ(SarvexGUI::blockSourceText(BlockSourceImport), QStringLiteral("Importing blocks from disk..."));
    // A source outside the known values gives an empty text.
    EXPECT_EQ(SarvexGUI::blockSourceText(9), QString());
}

TEST(SarvexGUITest, MessageTitles)
{
    // The warning, error and information styles bring their own title and drop the given one. With
    // the bare warning icon style the given title is used, and an empty one leaves just the
    // application name without a dash.
    const struct {
        unsigned int style;
        const char* given;
        const char* title;
    } cases[] = {
        {STYLE_WARNING_BOX, "ignored", "Tovaline - Warning"},
        {STYLE_ERROR_BOX, "ignored", "Tovaline - Error"},
        {STYLE_INFORMATION, "ignored", "Tovaline - Information"},
        {STYLE_ICON_WARNING, "", "Tovaline"},
        {STYLE_ICON_WARNING, "URI handling", "Tovaline - URI handling"},
        // A secret message is named by its style without the secret bit.
        {STYLE_ERROR_BOX | STYLE_NOT_FOR_LOG, "ignored", "Tovaline - Error"},
        {STYLE_NOT_FOR_LOG, "ignored", "Tovaline - Information"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SarvexGUI::messageTitle(QString::fromLatin1(c.given), c.style), QString::fromLatin1(c.title))
            << c.style;
}

TEST(SarvexGUITest, ActionsAndMenus)
{
    UseCleanSettings();
    SarvexGUI window;
    const struct {
        int page;
        const char* text;
        const char* shortcut;
    } pages[] = {
        {SarvexGUI::TimelineAction, "&Timeline", "Alt+1"},  {SarvexGUI::SendAction, "&Send", "Alt+2"},
        {SarvexGUI::ReceiveAction, "&Receive", "Alt+3"},    {SarvexGUI::HistoryAction, "&Transactions", "Alt+4"},
        {SarvexGUI::AddressesAction, "&Addresses", "Alt+5"}, {SarvexGUI::MiningAction, "&Mining", "Alt+6"},
    };
    // The window is built without a client model or wallet, so this is the state in which a user
    // would see the actions before loading has finished.
    for (const auto& p : pages) {
        QAction* action = window.pageAction(p.page);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromLatin1(p.text));
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(p.shortcut)));
        EXPECT_TRUE(action->isCheckable());
        EXPECT_EQ(action->toolTip(), action->statusTip());
        // Held by the window itself, or the shortcut would never fire.
        EXPECT_TRUE(window.actions().contains(action));
        // Only mining works before a wallet is attached.
        EXPECT_EQ(action->isEnabled(), p.page == SarvexGUI::MiningAction);
    }
    // The page actions run from 0 to 5, so 6 is the first index past the end and must give null.
    EXPECT_EQ(window.pageAction(6), nullptr);
    EXPECT_EQ(window.exitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_FALSE(window.encryptAction()->isEnabled());
    EXPECT_FALSE(window.aboutQtMenuAction()->icon().isNull());

    QStringList titles;
    for (QAction* menu : window.menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, QStringList({"&File", "&Settings", "&Tools", "&About"}));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tovaline - Wallet"));

    // Statuses 1 and 3 both tick the encrypt action. With status 1 it is also disabled, as the
    // wallet is already encrypted, while changing the passphrase becomes possible. Going back to 0
    // has to undo all of it, since the same window can be given another status later.
    window.setEncryptionStatus(1);
    EXPECT_TRUE(window.encryptAction()->isChecked());
    EXPECT_FALSE(window.encryptAction()->isEnabled());
    EXPECT_TRUE(window.passphraseAction()->isEnabled());
    window.setEncryptionStatus(3);
    EXPECT_TRUE(window.encryptAction()->isChecked());
    window.setEncryptionStatus(0);
    EXPECT_FALSE(window.encryptAction()->isChecked());
    EXPECT_TRUE(window.encryptAction()->isEnabled());
    EXPECT_FALSE(window.passphraseAction()->isEnabled());
}

TEST(SarvexGUITest, GeometryFirstStartStoredAndPlacement)
{
    UseCleanSettings();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    {
        SarvexGUI window;
        // The first position is worked out from 850 by 550 although the window opens at 1000 by
        // 600. On a 1920 by 1080 screen that gives (535, 265). A change to either pair of numbers
        // has to be made here as well.
        EXPECT_EQ(window.pos(), QPoint((screen.width() - 850) / 2, (screen.height() - 550) / 2));
        EXPECT_EQ(window.size(), QSize(1000, 600));
        // The window is moved and resized while hidden, and the end of the block destroys it, so
        // the geometry must have been stored by then for the settings read below.
        window.resize(1200, 700);
        window.move(33, 44);
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("nWindowSize")).toSize(), QSize(1200, 700));
    EXPECT_EQ(QSettings().value(QStringLiteral("nWindowPos")).toPoint(), QPoint(33, 44));
    {
        SarvexGUI window;
        EXPECT_EQ(window.pos(), QPoint(33, 44));
        EXPECT_EQ(window.size(), QSize(1200, 700));
        // The parts are placed by hand below the menu bar, whose height depends on the style and
        // is therefore measured. The header takes 50 pixels, the footer the last 75, and the
        // wallet frame starts 200 from the left. At 1200 by 700 the footer begins at 625 and the
        // frame is 1000 wide.
        const int m = window.menuBarHeight();
        EXPECT_EQ(window.header()->geometry(), QRect(0, m, 1200, 50));
        EXPECT_EQ(window.footer()->geometry(), QRect(0, 700 - 75, 1200, 75));
        EXPECT_EQ(window.walletFrame()->geometry(),
                  QRect(200, m + 50 + window.toolBar()->height(), 1000, 700 - m - 50 - window.toolBar()->height() - 75));
        window.resize(1300, 800);
        window.show(); // a hidden window gets its resize event when shown
        ASSERT_TRUE(WaitUntil([&] { return window.footer()->y() == 800 - 75; }));
        EXPECT_EQ(window.footer()->geometry(), QRect(0, 800 - 75, 1300, 75));
        EXPECT_EQ(window.header()->width(), 1300);
        window.move(0, 0);
    }
    // (0, 0) counts as never stored.
    SarvexGUI window;
    // The stored size still holds, so the fallback centres 1300 by 800 and not the 850 by 550 of a
    // first start.
    EXPECT_EQ(window.pos(), QPoint((screen.width() - 1300) / 2, (screen.height() - 800) / 2));
}

TEST(SarvexGUITest, ClosingWithoutAModelOnlyCloses)
{
    UseCleanSettings();
    // Otherwise Qt would quit by itself when the last window closes, and the result would say
    // nothing about the window's own decision.
    QApplication::setQuitOnLastWindowClosed(false);
    SarvexGUI window;
    window.show();
    // 7 means that the loop ran until the timeout: without a client model, closing does not end
    // the application.
    EXPECT_EQ(LoopResult([&] { window.close(); }), 7);
    EXPECT_FALSE(window.isVisible());
}

TEST(SarvexGUITest, ModalMessagesAnswerThroughRet)
{
    UseCleanSettings();
    SarvexGUI window;
    // In these cases OK is the one answer that turns into true; Yes, Cancel and Abort all give
    // false.
    const struct {
        unsigned int style;
        QMessageBox::StandardButton press;
        bool fAnswer;
    } cases[] = {
        {STYLE_WARNING_BOX, QMessageBox::Ok, true},
        {STYLE_MODAL, QMessageBox::Ok, true}, // no button bits: OK
        {STYLE_MODAL | 0x4000 | 0x400000, QMessageBox::Yes, false},
        {STYLE_MODAL | 0x4000 | 0x400000, QMessageBox::Cancel, false},
        {STYLE_REBUILD_QUESTION, QMessageBox::Abort, false},
    };
    for (const auto& c : cases) {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        AnswerNextBox(c.press, QString(), &text, nullptr, &format);
        // Starts at the opposite of the expected answer, so the check passes only if the call
        // really writes it.
        bool fAnswer = !c.fAnswer;
        window.message(QStringLiteral("t"), QStringLiteral("<b>peer text</b>"), c.style, &fAnswer);
        EXPECT_EQ(fAnswer, c.fAnswer) << c.style;
        EXPECT_EQ(text, QStringLiteral("<b>peer text</b>"));
        // The text may come from a peer, so tags in it must appear as typed and not be rendered.
        EXPECT_EQ(format, Qt::PlainText);
    }
    // A notice never answers.
    bool fUntouched = true;
    // No answer is armed here because this style opens no modal box; if it did, the call would
    // block.
    window.message(QString(), QStringLiteral("notice"), STYLE_ICON_WARNING, &fUntouched);
    EXPECT_TRUE(fUntouched);
}

TEST(SarvexGUITest, FeeQuestion)
{
    UseCleanSettings();
    SarvexGUI window;
    QString text;
    QString title;
    AnswerNextBox(QMessageBox::Yes, QString(), &text, &title);
    bool fPay = false;
    // 20000 smallest units are 20000 / 100000000 = 0.0002, shown without trailing zeros. The comma
    // in the expected text proves that nothing follows the number.
    window.askFee(20000, &fPay);
    EXPECT_TRUE(fPay);
    EXPECT_EQ(title, QStringLiteral("Confirm transaction fee"));
    EXPECT_TRUE(text.contains(QStringLiteral("a fee of 0.0002 TOVAN,"))) << text.toStdString();
    AnswerNextBox(QMessageBox::Cancel);
    // fPay is still true from the first question, so Cancel has to write false rather than leave
    // it untouched.
    window.askFee(20000, &fPay);
    EXPECT_FALSE(fPay);
}

// A window with a real client model and wallet on a test chain.
class WindowWalletTest : public TxWalletChain
{
protected:
    // Each object is given raw pointers to earlier ones: the client and wallet models use the
    // options, and the wallet model uses the chain's wallet. Settings are cleared before the
    // options and the window are built. Nothing is attached yet, so a test can look at the empty
    // window first.
    void SetUp() override
    {
        TxWalletChain::SetUp();
        UseCleanSettings();
        MineToWallet(3);
        options = std::make_unique<OptionsModel>(nullptr);
        client = std::make_unique<ClientModel>(options.get());
        walletModel = std::make_unique<WalletModel>(wallet.get(), options.get());
        window = std::make_unique<SarvexGUI>();
    }

    // Selecting the wallet is what makes its view the active one; adding it comes first. A failed
    // ASSERT leaves just this helper and not the test, so callers that need the view check it for
    // null themselves.
    void AttachAll()
    {
        window->attachClientModel(client.get());
        ASSERT_TRUE(window->attachWallet(QStringLiteral("~Default"), walletModel.get()));
        window->selectWallet(QStringLiteral("~Default"));
    }

    // The window goes before the models, and lets go of them first, because it holds plain
    // pointers to both. The models then go in reverse order of creation, and the chain with its
    // wallet last.
    void TearDown() override
    {
        window->attachClientModel(nullptr);
        window->detachAllWallets();
        window.reset();
        walletModel.reset();
        client.reset();
        options.reset();
        TxWalletChain::TearDown();
    }

    // Null until a wallet is selected and again after the wallets are detached.
    WalletView* view() const { return window->walletFrame()->activeWalletView(); }

    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletModel> walletModel;
    std::unique_ptr<SarvexGUI> window;
};

TEST_F(WindowWalletTest, PagesFollowActionsSideBarAndToolBar)
{
    EXPECT_EQ(window->walletFrame()->activeWalletView(), nullptr);
    AttachAll();
    ASSERT_NE(view(), nullptr);
    // A name can be used once; the second insert is refused and the existing view stays.
    EXPECT_FALSE(window->walletFrame()->insertWalletView(QStringLiteral("~Default"), walletModel.get()));
    EXPECT_TRUE(window->pageAction(SarvexGUI::SendAction)->isEnabled());
    EXPECT_EQ(view()->currentWidget(), view()->timelinePage());
    // The balances must be in the header straight after attaching, without waiting for a change in
    // the wallet.
    EXPECT_EQ(window->header()->shownBalance(), walletModel->balance());
    EXPECT_EQ(window->header()->shownImmature(), walletModel->immatureBalance());

    // Timeline comes last because it is already shown at the start, where triggering it would
    // prove nothing.
    const struct {
        int page;
        std::function<QWidget*(WalletView*)> shown;
    } pages[] = {
        {SarvexGUI::SendAction, [](WalletView* v) { return static_cast<QWidget*>(v->sendPage()); }},
        {SarvexGUI::ReceiveAction, [](WalletView* v) { return v->receivePage(); }},
        {SarvexGUI::HistoryAction, [](WalletView* v) { return v->historyPage(); }},
        {SarvexGUI::AddressesAction, [](WalletView* v) { return v->addressBookPage(); }},
        {SarvexGUI::MiningAction, [](WalletView* v) { return v->miningPage(); }},
        {SarvexGUI::TimelineAction, [](WalletView* v) { return v->timelinePage(); }},
    };
    for (const auto& p : pages) {
        window->pageAction(p.page)->trigger();
        EXPECT_EQ(view()->currentWidget(), p.shown(view())) << p.page;
        EXPECT_TRUE(window->pageAction(p.page)->isChecked());
    }

    // Side-bar entry 1 opens the send page and tool-bar button 0; entry 2 opens mining and button
    // 4. Positions without an entry, such as 3 and -1, must leave the page as it is.
    window->sideBarClick(1);
    EXPECT_EQ(view()->currentWidget(), view()->sendPage());
    EXPECT_EQ(window->toolBar()->selectedButton, 0);
    EXPECT_EQ(view()->sendPage()->rowCount(), 1);
    window->sideBarClick(2);
    EXPECT_EQ(view()->currentWidget(), view()->miningPage());
    EXPECT_EQ(window->toolBar()->selectedButton, 4);
    for (int ignored : {3, -1}) {
        window->sideBarClick(ignored);
        EXPECT_EQ(view()->currentWidget(), view()->miningPage());
    }
    // The signal is raised directly, which tests the connection to the window without a click on
    // the button.
    Q_EMIT window->toolBar()->signalButtonHistoryPage();
    EXPECT_EQ(view()->currentWidget(), view()->historyPage());

    // Signing opens its window without leaving the page.
    window->gotoSignMessageTab(QStringLiteral("someaddress"));
    EXPECT_EQ(view()->currentWidget(), view()->historyPage());
    EXPECT_TRUE(view()->signVerifyWindow()->isVisible());
    EXPECT_EQ(view()->signVerifyWindow()->currentTab(), 0);
    EXPECT_EQ(view()->signVerifyWindow()->signAddress(), QStringLiteral("someaddress"));
    view()->signVerifyWindow()->hide();

    // The first address fills the blank row that the page starts with. An empty address just opens
    // the page, so the count stays 1. The next address finds the row taken and adds another, which
    // makes 2.
    window->gotoSendCoinsPage(QStringLiteral("firstaddress"));
    EXPECT_EQ(view()->sendPage()->recipient(0).address, QStringLiteral("firstaddress"));
    window->gotoSendCoinsPage(QString());
    EXPECT_EQ(view()->sendPage()->rowCount(), 1);
    window->gotoSendCoinsPage(QStringLiteral("second"));
    EXPECT_EQ(view()->sendPage()->rowCount(), 2);

    // With the view gone, payment links are refused and the page actions that need a wallet are
    // disabled again.
    window->detachAllWallets();
    EXPECT_EQ(window->walletFrame()->activeWalletView(), nullptr);
    EXPECT_FALSE(window->walletFrame()->handlePaymentUri(QStringLiteral("tovaline:x")));
    EXPECT_FALSE(window->pageAction(SarvexGUI::SendAction)->isEnabled());
}

// The side-bar entry selected and the tool-bar button checked, as "section:button"
// (button -1: none checked or shown).
std::string BarsState(SarvexGUI& window)
{
    // -1 stands for nothing selected and -2 for more than one. Once at -2 it stays there, so a
    // double selection can never look like a valid state in the comparison.
    int section = -1;
    const QList<UIIconLabel*>& entries = window.sideBar()->entryLabels();
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i]->isSelected())
            section = section == -1 ? i : -2;
    }
    int button = -1;
    UIToolBar* bar = window.toolBar();
    // The order here gives the button numbers in the result, from 0 for send to 4 for mining.
    const QPushButton* buttons[] = {bar->buttonSend, bar->buttonReceive, bar->buttonHistory, bar->buttonAddressBook,
                                    bar->buttonMiner};
    for (int i = 0; i < 5; ++i) {
        // Visibility is asked relative to the bar, as the tests that use this may leave the window
        // itself hidden.
        if (buttons[i]->isChecked() && buttons[i]->isVisibleTo(bar))
            button = button == -1 ? i : -2;
    }
    return std::to_string(section) + ":" + std::to_string(button);
}

TEST_F(WindowWalletTest, BarsNameThePageShownHoweverReached)
{
    AttachAll();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(BarsState(*window), "0:-1");
    // Send, receive, history and addresses share side-bar entry 1 and differ in the button, 0 to
    // 3. Timeline appears twice, so that it is also reached from pages whose checked button has to
    // be cleared.
    const struct {
        int page;
        const char* bars;
    } pages[] = {
        {SarvexGUI::SendAction, "1:0"},     {SarvexGUI::MiningAction, "2:4"},    {SarvexGUI::ReceiveAction, "1:1"},
        {SarvexGUI::TimelineAction, "0:-1"}, {SarvexGUI::HistoryAction, "1:2"},   {SarvexGUI::AddressesAction, "1:3"},
        {SarvexGUI::TimelineAction, "0:-1"},
    };
    for (const auto& p : pages) {
        window->pageAction(p.page)->trigger();
        EXPECT_EQ(BarsState(*window), p.bars) << p.page;
    }
    // A payment link reaches the send page through the wallet view.
    const QString uri = QStringLiteral("tovaline:") + QString::fromStdString(AddressText(NewKey()));
    window->handleURI(uri);
    EXPECT_EQ(view()->currentWidget(), view()->sendPage());
    EXPECT_EQ(BarsState(*window), "1:0");
    // Moves away first, so that the link below has to bring both bars back from "2:4".
    window->gotoMiningPage();
    EXPECT_EQ(BarsState(*window), "2:4");
    ASSERT_TRUE(window->walletFrame()->handlePaymentUri(uri));
    EXPECT_EQ(BarsState(*window), "1:0");
}

TEST_F(WindowWalletTest, BlockCountsReachFooterAndTimeline)
{
    AttachAll();
    // The fixture's clock is a year past the genesis block: far behind.
    window->setNumBlocks(3, 3);
    // Both numbers are 3, so it is the age of the last block that makes the window count as
    // syncing.
    EXPECT_TRUE(window->footer()->isSyncing());
    // With 0 as the second number the footer falls back to 100000000 as its total.
    window->setNumBlocks(3, 0);
    EXPECT_EQ(window->footer()->shownTotalBlocks(), 100000000);
    // Called directly so that the label holds the current count when it is read.
    window->footer()->updateDataLabels();
    QLabel* blockCount = window->footer()->labels()[1];
    EXPECT_EQ(blockCount->text(), QStringLiteral("3"));
}

// Every Alt+letter visible at once belongs to one control only, on every
// page; the page actions answer Alt+1 to Alt+6.
TEST_F(WindowWalletTest, EveryShortcutReachesItsControl)
{
    AttachAll();
    window->show();
    ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
    for (int page = 0; page < 6; ++page) {
        window->pageAction(page)->trigger();
        QCoreApplication::processEvents();
        // Groups the texts by their letter; a list with two texts means that two controls compete
        // for the same key.
        std::map<QChar, QStringList> owners;
        for (QAction* menu : window->menuBar()->actions())
            owners[MnemonicOf(menu->text())] << menu->text();
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            // The search also reaches buttons on hidden pages and in dialogs owned by the window.
            // Neither can clash with what is on screen, so both are left out. Buttons without a
            // mnemonic would otherwise all meet under the null character.
            if (button->isVisibleTo(window.get()) && button->window() == window.get() &&
                !MnemonicOf(button->text()).isNull())
                owners[MnemonicOf(button->text())] << button->text();
        }
        for (const auto& [key, texts] : owners)
            EXPECT_EQ(texts.size(), 1) << "page " << page << ": Alt+" << QString(key).toStdString() << " on "
                                       << texts.join(QStringLiteral(", ")).toStdString();
    }
    // Shortcuts are delivered to the active window only, so the key presses have to wait for
    // activation.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    const Qt::Key digits[6] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6};
    // Page numbers start at 0 and the keys at 1, so page 5 is Alt+6. Page 0 comes last, which
    // leaves the timeline shown for the final check.
    for (int page : {5, 1, 2, 3, 4, 0}) {
        QTest::keyClick(window.get(), digits[page], Qt::AltModifier);
        EXPECT_TRUE(window->pageAction(page)->isChecked()) << "Alt+" << page + 1;
    }
    EXPECT_EQ(view()->currentWidget(), view()->timelinePage());
}

TEST(SarvexGUITest, NoWalletPlaceholder)
{
    UseCleanSettings();
    SarvexGUI window;
    EXPECT_EQ(window.walletFrame()->placeholder()->text(), QStringLiteral("No wallet has been loaded."));
    // These calls can arrive before a wallet is loaded; they must do nothing and create no view.
    window.gotoSendCoinsPage(QStringLiteral("x"));
    window.gotoSignMessageTab(QStringLiteral("x"));
    EXPECT_EQ(window.walletFrame()->activeWalletView(), nullptr);
    EXPECT_FALSE(window.walletFrame()->handlePaymentUri(QStringLiteral("tovaline:x")));
}
