// The main window on a real X server: pages and looks as screenshots, the
// tray's click cycle and menu, minimising and closing with and without a
// tray, drops of payment URIs, and every message style.
#include "sarvexgui.h"

#include "base58.h"
#include "clientmodel.h"
#include "guitestutil.h"
#include "optionsmodel.h"
#include "sendcoinsdialog.h"
#include "txwallettest.h"
#include "uisidebar.h"
#include "ui_interface.h"
#include "walletframe.h"
#include "walletmodel.h"
#include "walletview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Tells whether the action made the application quit: 0 when it did, 7 when the loop was still
// running after 700 ms. The action is queued, as a quit before exec() would be lost.
int LoopResult(const std::function<void()>& action)
{
    QTimer::singleShot(0, qApp, action);
    QTimer::singleShot(700, qApp, [] { QCoreApplication::exit(7); });
    return QCoreApplication::exec();
}

// The window with a real client model and wallet on a test chain, shown.
class ShownWindow : public TxWalletChain
{
protected:
    // The settings are cleared before the options model and the window read them. The wallet is
    // attached before the window is shown, so the first paint already has its page. If the last
    // wait fails, the test body is not run.
    void SetUp() override
    {
        TxWalletChain::SetUp();
        QCoreApplication::setOrganizationName(QStringLiteral("Tovaline"));
        QCoreApplication::setApplicationName(QStringLiteral("Tovaline-Qt-tests"));
        QSettings().clear();
        // Keeps Qt from quitting on its own when the window closes, so an exit code of 0 can be
        // put down to the window's decision.
        QApplication::setQuitOnLastWindowClosed(false);
        MineToWallet(3);
        options = std::make_unique<OptionsModel>(nullptr);
        client = std::make_unique<ClientModel>(options.get());
        walletModel = std::make_unique<WalletModel>(wallet.get(), options.get());
        window = std::make_unique<SarvexGUI>();
        window->attachClientModel(client.get());
        window->attachWallet(QStringLiteral("~Default"), walletModel.get());
        window->selectWallet(QStringLiteral("~Default"));
        window->show();
        ASSERT_TRUE(WaitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    }

    // The window drops its pointers to the models and is destroyed before them; the chain goes
    // last because the wallet model uses its wallet.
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

    // Goes through the model's setData, so the window learns of the change as it would from the
    // options dialog. The option's number serves as the row.
    void SetOption(int row, bool fValue)
    {
        ASSERT_TRUE(options->setData(options->index(row), fValue, Qt::EditRole));
    }

    WalletView* view() const { return window->walletFrame()->activeWalletView(); }

    // Makes a new key on each call, so the address is valid and differs from call to call.
    QString ValidUri() { return QStringLiteral("tovaline:") + QString::fromStdString(AddressText(NewKey())); }

    // The event keeps just a pointer to the data on this stack frame, so it has to be handled
    // directly and not posted. It must be accepted even if none of the links can be used.
    void Drop(const QList<QUrl>& urls)
    {
        QMimeData data;
        data.setUrls(urls);
        QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Outside a real drag the application hands drops to nobody: the
        // window's own handler takes it as the toolkit would.
        static_cast<QObject*>(window.get())->event(&drop);
        EXPECT_TRUE(drop.isAccepted());
    }

    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletModel> walletModel;
    std::unique_ptr<SarvexGUI> window;
};

} // namespace

// The fixture under its own suite name. One of its tests demands that there is no system tray,
// while SarvexGUIWithTray needs one, so the two suites have to run on differently set up displays
// and can be picked by a filter.
class SarvexGUIOnScreen : public ShownWindow
{
};

TEST_F(SarvexGUIOnScreen, EachPageAsScreenshots)
{
    window->setNumBlocks(client->chainHeight(), client->peerMedianHeight());
    const char* names[6] = {"window_timeline", "window_send", "window_receive",
                            "window_transactions", "window_addresses", "window_mining"};
    // The names are listed in the order of the page actions, 0 to 5.
    for (int page = 0; page < 6; ++page) {
        window->pageAction(page)->trigger();
        QCoreApplication::processEvents();
        EXPECT_FALSE(SaveScreenshot(window.get(), QString::fromLatin1(names[page])).isEmpty());
    }
}

TEST_F(SarvexGUIOnScreen, HoverOverTheChrome)
{
    window->gotoHistoryPage();
    QWidget* entry = window->sideBar()->childAt(100, 80);
    ASSERT_NE(entry, nullptr);
    // childAt() returns the innermost widget, which may be a label inside the entry. Climbing to
    // the direct child of the side bar gives the entry itself.
    while (entry->parentWidget() != window->sideBar())
        entry = entry->parentWidget();
    // Moves the real pointer; the hover state follows when the enter event arrives, hence the
    // wait.
    QCursor::setPos(entry->mapToGlobal(QPoint(60, 10)));
    EXPECT_TRUE(WaitUntil([&] { return entry->underMouse(); }));
    QCoreApplication::processEvents();
    SaveScreenshot(window.get(), QStringLiteral("window_hover"));
}

TEST_F(SarvexGUIOnScreen, TheTestNetworkLook)
{
    // Set before the second window is built, so that its title and tray text can pick it up. The
    // flag is global and has to be reset at the end, or later tests would run as testnet.
    fTestNetwork = true;
    SarvexGUI testWindow;
    testWindow.attachClientModel(client.get());
    EXPECT_EQ(testWindow.windowTitle(), QStringLiteral("Tovaline - Wallet [testnet]"));
    EXPECT_TRUE(testWindow.trayIcon()->toolTip().endsWith(QStringLiteral(" [testnet]")));
    testWindow.show();
    ASSERT_TRUE(WaitUntil([&] { return testWindow.isVisible(); }));
    SaveScreenshot(&testWindow, QStringLiteral("window_testnet"));
    // The client model outlives this window and is still attached to the fixture's one, so just
    // this link is cut.
    testWindow.attachClientModel(nullptr);
    fTestNetwork = false;
}

TEST_F(SarvexGUIOnScreen, NoWalletLoaded)
{
    // TearDown detaches again, so a second call with no wallets left has to work.
    window->detachAllWallets();
    QCoreApplication::processEvents();
    SaveScreenshot(window.get(), QStringLiteral("window_no_wallet"));
    EXPECT_EQ(window->walletFrame()->activeWalletView(), nullptr);
}

TEST_F(SarvexGUIOnScreen, DropOfTwoUrisOneValid)
{
    window->gotoMiningPage();
    // The bad link comes first to show that it does not stop the good one after it. One row means
    // that the bad link left no entry behind.
    Drop({QUrl(QStringLiteral("tovaline:notanaddress")), QUrl(ValidUri())});
    EXPECT_EQ(view()->currentWidget(), view()->sendPage());
    EXPECT_EQ(view()->sendPage()->rowCount(), 1);
    EXPECT_FALSE(view()->sendPage()->recipient(0).address.isEmpty());

    // Nothing acceptable: the page stays, a warning notice goes out.
    window->gotoMiningPage();
    Drop({QUrl(QStringLiteral("tovaline:notanaddress")), QUrl(QStringLiteral("http://example.invalid/"))});
    EXPECT_EQ(view()->currentWidget(), view()->miningPage());
}

// Without a tray the window could not come back: closing quits even with
// minimise-on-close set, and minimising does not hide.
TEST_F(SarvexGUIOnScreen, WithoutATrayTheMinimiseOptionsActAsUnset)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    SetOption(OptionsModel::OptMinimizeToTray, true);
    SetOption(OptionsModel::OptMinimizeOnClose, true);
    window->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isHidden());
    // 0 means that closing ended the event loop in spite of the option.
    EXPECT_EQ(LoopResult([&] { window->close(); }), 0);
}

TEST_F(SarvexGUIOnScreen, MessageStylesAndTheFeeQuestion)
{
    const struct {
        unsigned int style;
        const char* shot;
        QMessageBox::StandardButton press;
    } styles[] = {
        {STYLE_INFORMATION | STYLE_MODAL, "message_information", QMessageBox::Ok},
        {STYLE_WARNING_BOX, "message_warning", QMessageBox::Ok},
        {STYLE_ERROR_BOX, "message_error", QMessageBox::Ok},
        {STYLE_REBUILD_QUESTION, "message_question", QMessageBox::Abort},
    };
    for (const auto& s : styles) {
        // Armed before message(), which blocks until the box is closed. Capturing by reference
        // works for the same reason: s stays in place until the click.
        QTimer::singleShot(300, qApp, [&] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            SaveScreenshot(box, QString::fromLatin1(s.shot));
            box->button(s.press)->click();
        });
        bool fAnswer = false;
        window->message(QStringLiteral("Caption"),
                        QStringLiteral("Error: Disk space is low!\n<i>shown as typed</i>"), s.style, &fAnswer);
        // OK gives true, and the Abort of the rebuild question gives false.
        EXPECT_EQ(fAnswer, s.press == QMessageBox::Ok);
    }
    QTimer::singleShot(300, qApp, [] {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        SaveScreenshot(box, QStringLiteral("fee_question"));
        box->button(QMessageBox::Yes)->click();
    });
    bool fPay = false;
    window->askFee(20000, &fPay);
    EXPECT_TRUE(fPay);
}

// The counterpart for a display with a system tray; the same fixture, with tests that expect the
// window to hide there.
class SarvexGUIWithTray : public ShownWindow
{
};

TEST_F(SarvexGUIWithTray, TrayClickCycleAndMenu)
{
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_NE(window->trayMenu(), nullptr);
    QStringList entries;
    for (QAction* action : window->trayMenu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries, QStringList({"&Show / Hide", "-", "&Send", "&Receive", "-", "Sign &message...",
                                    "&Verify message...", "-", "&Options...", "&Information", "&Debug Console", "-",
                                    "E&xit"}));
    window->trayMenu()->popup(QPoint(300, 300));
    ASSERT_TRUE(WaitUntil([&] { return window->trayMenu()->isVisible(); }));
    SaveScreenshot(window->trayMenu(), QStringLiteral("tray_menu"));
    window->trayMenu()->hide();

    // Visible and unobscured: a click hides; hidden: shows; minimised: normal.
    window->activateWindow();
    // A click hides the window only when it is in front, so it is raised and active before the
    // first click.
    window->raise();
    ASSERT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }));
    // The slot is called directly, as a click on the tray icon itself would depend on the tray
    // program.
    window->trayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isHidden());
    window->trayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());
    window->showMinimized();
    // The window manager confirms the new state later; clicking before that would test the visible
    // case again.
    ASSERT_TRUE(WaitUntil([&] { return window->isMinimized(); }));
    window->trayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(WaitUntil([&] { return !window->isMinimized(); }));
    window->trayIconActivated(QSystemTrayIcon::DoubleClick); // other reasons do nothing
    EXPECT_TRUE(window->isVisible());
}

TEST_F(SarvexGUIWithTray, MinimiseToTrayHides)
{
    SetOption(OptionsModel::OptMinimizeToTray, true);
    window->showMinimized();
    // Hiding follows the state change and not the call, so it is waited for.
    EXPECT_TRUE(WaitUntil([&] { return window->isHidden(); }));
}

TEST_F(SarvexGUIWithTray, CloseWithAndWithoutTheOptions)
{
    SetOption(OptionsModel::OptMinimizeOnClose, true);
    // 7 shows that the loop was not ended by the close.
    EXPECT_EQ(LoopResult([&] { window->close(); }), 7); // runs on in the tray
    EXPECT_TRUE(window->isHidden());
    // Each close hides the window, so it is shown again before the next combination.
    window->show();
    SetOption(OptionsModel::OptMinimizeOnClose, false);
    SetOption(OptionsModel::OptMinimizeToTray, true);
    // Minimise-to-tray alone is enough to keep the application running after a close.
    EXPECT_EQ(LoopResult([&] { window->close(); }), 7);
    window->show();
    SetOption(OptionsModel::OptMinimizeToTray, false);
    // With both options off, closing quits even though a tray is there.
    EXPECT_EQ(LoopResult([&] { window->close(); }), 0);
}

TEST_F(SarvexGUIWithTray, NoticeBalloon)
{
    window->incomingTransaction(QStringLiteral("2026-12-28 00:40"), 0, 150000000, QStringLiteral("Received with"),
                                QStringLiteral("someaddress"));
    // Qt's balloon class is private, so it is recognised by its class name among the top-level
    // widgets.
    EXPECT_TRUE(WaitUntil([] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QBalloonTip") && top->isVisible())
                return true;
        return false;
    }));
    // The balloon is a window of its own, so the whole screen is taken instead of the main window.
    SaveScreenScreenshot(QStringLiteral("notice_incoming"));
}
