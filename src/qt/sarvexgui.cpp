/*
 * Builds the main window and keeps its bars, menus and tray icon in step with the page, wallet and
 * chain state. A page change marks the bars through showSection and switches the page in the
 * wallet frame, which can also start one by checking a page action. attachClientModel shows the
 * first connection and block figures, then connects the signals for later ones; the wallet actions
 * wait for attachWallet. Messages become notifications or modal boxes, and the counts of queued
 * and open boxes hold back detectShutdown. The constructor's order matters, as later steps use the
 * actions, widgets and heights of earlier ones.
 */
#include "sarvexgui.h"

#include "aboutdialog.h"
#include "clientmodel.h"
#include "guiutil.h"
#include "notificator.h"
#include "optionsdialog.h"
#include "optionsmodel.h"
#include "rpcconsole.h"
#include "sarvexunits.h"
#include "ui_interface.h"
#include "uifooter.h"
#include "uiheader.h"
#include "uisidebar.h"
#include "uitoolbar.h"
#include "util.h"
#include "walletframe.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

// Each nodeMessage call takes one off, so whoever queues such a call must add one first. An uneven
// count stays off zero, and detectShutdown then does not quit.
std::atomic<int> SarvexGUI::queuedNodeMessages{0};

namespace {

constexpr int kSideBarWidth = 200;
constexpr int kFooterHeight = 75;
// In seconds, so 90 minutes: isBehind compares it with the age of the last block.
constexpr int kBehindAge = 5400;

// The texts are only marked for translation here and go through tr in createActions, so their
// context must stay the class name. A row's place in the table is its page number, the same index
// as in pageActions; a new order here needs the same order in the page constants.
struct PageActionRow {
    const char* text;
    const char* icon;
    const char* statusTip;
    int key;
    int section; // side-bar entry and tool-bar section
    int button;  // tool-bar button (5: none)
};

const PageActionRow kPageActions[6] = {
    {QT_TRANSLATE_NOOP("SarvexGUI", "&Timeline"), ":/icons/timeline",
     QT_TRANSLATE_NOOP("SarvexGUI", "Show timeline of blockchain"), Qt::Key_1, 0, 5},
    {QT_TRANSLATE_NOOP("SarvexGUI", "&Send"), ":/icons/send",
     QT_TRANSLATE_NOOP("SarvexGUI", "Send coins to a Tovaline address"), Qt::Key_2, 1, 0},
    {QT_TRANSLATE_NOOP("SarvexGUI", "&Receive"), ":/icons/receiving_addresses",
     QT_TRANSLATE_NOOP("SarvexGUI", "Show the list of addresses for receiving payments"), Qt::Key_3, 1, 1},
    {QT_TRANSLATE_NOOP("SarvexGUI", "&Transactions"), ":/icons/history",
     QT_TRANSLATE_NOOP("SarvexGUI", "Browse transaction history"), Qt::Key_4, 1, 2},
    {QT_TRANSLATE_NOOP("SarvexGUI", "&Addresses"), ":/icons/address-book",
     QT_TRANSLATE_NOOP("SarvexGUI", "Edit the list of stored addresses and labels"), Qt::Key_5, 1, 3},
    {QT_TRANSLATE_NOOP("SarvexGUI", "&Mining"), ":/icons/tx_mined", QT_TRANSLATE_NOOP("SarvexGUI", "Mine new Tovan"),
     Qt::Key_6, 2, 4},
};

// Peers' alert texts and paths reach message boxes: never read them as markup.
int ExecPlainBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons, QWidget* parent,
                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, title, text, buttons, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    // Without a default given, the choice is left to Qt. The result of exec is the value of the
    // button pressed, so callers compare it with QMessageBox constants.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return box.exec();
}

} // namespace

SarvexGUI::SarvexGUI(QWidget* parent) : QMainWindow(parent)
{
    // Qt holds back the resize event of a hidden window until it is shown, so resizing here does
    // not run placeChildren before the bars exist.
    loadWindowGeometry();
    setWindowTitle(tr("Tovaline") + QStringLiteral(" - ") + tr("Wallet"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":icons/sarvex")));
    setWindowIcon(QIcon(QStringLiteral(":icons/sarvex")));
    for (const char* font : {":/ui/fonts/opensans-regular", ":/ui/fonts/opensans-semibold", ":/ui/fonts/opensans-bold",
                             ":/ui/fonts/st-charles-1", ":/ui/fonts/st-charles-2"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(font));
    setMinimumSize(1000, 600);

    // The frame must exist before createActions, which connects wallet actions straight to its
    // slots. The menus in turn need the actions, and the bars below need the height that
    // createMenuBar works out.
    frame = new WalletFrame(this);
    frame->setMinimumSize(800, 400);
    setAcceptDrops(true);
    createActions();
    createMenuBar();
    createTrayIcon();
    // The first call creates the status bar; it is raised further down, over the children made in
    // between.
    statusBar();

    uiHeader = new UIHeader(this);
    uiHeader->move(0, nMenuBarHeight);
    uiToolBar = new UIToolBar(this);
    uiToolBar->move(kSideBarWidth, nMenuBarHeight + uiHeader->height());
    moveToolBarMnemonics();
    connect(uiToolBar, &UIToolBar::signalButtonSendCoins, this, [this] { gotoSendCoinsPage(); });
    connect(uiToolBar, &UIToolBar::signalButtonReceiveCoins, this, &SarvexGUI::gotoReceiveCoinsPage);
    connect(uiToolBar, &UIToolBar::signalButtonHistoryPage, this, &SarvexGUI::gotoHistoryPage);
    connect(uiToolBar, &UIToolBar::signalButtonAddressBookPage, this, &SarvexGUI::gotoAddressBookPage);
    uiSideBar = new UISideBar(this);
    uiSideBar->move(0, nMenuBarHeight + uiHeader->height());
    // The height is provisional: placeChildren fits it to the window at the end of the constructor
    // and on each resize.
    uiSideBar->resize(kSideBarWidth, 1000);
    connect(uiSideBar, &UISideBar::sideBarClick, this, &SarvexGUI::sideBarClick);
    uiFooter = new UIFooter(this);
    uiFooter->move(0, height() - kFooterHeight);

    rpcConsole = new RPCConsole(this);
    connect(openRPCConsoleAction, &QAction::triggered, rpcConsole, &RPCConsole::showConsole);
    connect(openInfoAction, &QAction::triggered, rpcConsole, &RPCConsole::showInfo);

    // No wallet is attached yet, so the actions that need one start disabled. Mining is not among
    // them.
    enableWalletActions(false);
    frame->move(kSideBarWidth, nMenuBarHeight + uiHeader->height() + uiToolBar->height());
    uiHeader->raise();
    statusBar()->raise();
    placeChildren();
}

SarvexGUI::~SarvexGUI()
{
    storeWindowGeometry();
    if (trayIconItem)
        trayIconItem->hide();
    // The notificator was given the tray icon, so it goes first: the icon is a child of the window
    // and is deleted only after this body has run.
    delete notificator;
}

void SarvexGUI::loadWindowGeometry()
{
    // A QSettings made without arguments uses the application's organization and application
    // names, so these must be set before the window is built and stay the same until it is
    // destroyed.
    QSettings settings;
    QPoint pos = settings.value(QStringLiteral("nWindowPos")).toPoint();
    const QSize size = settings.value(QStringLiteral("nWindowSize"), QSize(850, 550)).toSize();
    // A missing entry reads as the point 0,0, so that position means none was stored and the
    // window is centred. The default 850x550 on a 1920x1080 screen gives x = (1920 - 850) / 2 =
    // 535 and y = (1080 - 550) / 2 = 265.
    if (pos.x() == 0 && pos.y() == 0) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        pos = QPoint((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2);
    }
    resize(size);
    move(pos);
}

void SarvexGUI::storeWindowGeometry()
{
    QSettings settings;
    settings.setValue(QStringLiteral("nWindowPos"), pos());
    settings.setValue(QStringLiteral("nWindowSize"), size());
}

void SarvexGUI::createActions()
{
    // Action groups are exclusive by default, so checking one page action unchecks the one before
    // it.
    pageGroup = new QActionGroup(this);
    for (int i = 0; i < 6; ++i) {
        const PageActionRow& row = kPageActions[i];
        QAction* action = new QAction(QIcon(QString::fromLatin1(row.icon)), tr(row.text), this);
        action->setStatusTip(tr(row.statusTip));
        action->setToolTip(action->statusTip());
        action->setCheckable(true);
        action->setShortcut(QKeySequence(static_cast<int>(Qt::ALT) | row.key));
        pageGroup->addAction(action);
        // An action in no menu or tool bar gets no shortcut: the window holds them.
        addAction(action);
        pageActions[i] = action;
        // A wallet view checks the action of the page it shows, also when
        // another page or a payment link sent it there.
        connect(action, &QAction::toggled, this, [this, i](bool fChecked) {
            // The action that loses its check also emits toggled, with false. Without this test
            // the bars could end up on the page just left.
            if (fChecked)
                showSection(i);
        });
    }
    // Slots run in the order they were connected, so the window is brought up before the page
    // changes.
    const auto showFirst = [this](QAction* action, void (SarvexGUI::*page)()) {
        connect(action, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
        connect(action, &QAction::triggered, this, page);
    };
    showFirst(pageActions[TimelineAction], &SarvexGUI::gotoTimelinePage);
    connect(pageActions[SendAction], &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    // The lambda lets the address take its default; a pointer to the member function would carry
    // no default argument.
    connect(pageActions[SendAction], &QAction::triggered, this, [this] { gotoSendCoinsPage(); });
    showFirst(pageActions[ReceiveAction], &SarvexGUI::gotoReceiveCoinsPage);
    showFirst(pageActions[HistoryAction], &SarvexGUI::gotoHistoryPage);
    showFirst(pageActions[AddressesAction], &SarvexGUI::gotoAddressBookPage);
    connect(pageActions[MiningAction], &QAction::triggered, this, &SarvexGUI::gotoMiningPage);

    quitAction = new QAction(QIcon(QStringLiteral(":/icons/quit")), tr("E&xit"), this);
    quitAction->setStatusTip(tr("Quit application"));
    quitAction->setShortcut(QKeySequence(static_cast<int>(Qt::CTRL) | Qt::Key_Q));
    // On macOS, Qt uses these roles to move the action into the application menu, whichever menu
    // it was added to.
    quitAction->setMenuRole(QAction::QuitRole);
    aboutAction = new QAction(QIcon(QStringLiteral(":/icons/sarvex")), tr("&About Tovaline"), this);
    aboutAction->setStatusTip(tr("Show information about Tovaline"));
    aboutAction->setMenuRole(QAction::AboutRole);
    // Qt 5 keeps its logo here (the Qt 4 path is empty).
    aboutQtAction = new QAction(QIcon(QStringLiteral(":/qt-project.org/qmessagebox/images/qtlogo-64.png")),
                                tr("About &Qt"), this);
    aboutQtAction->setStatusTip(tr("Show information about Qt"));
    aboutQtAction->setMenuRole(QAction::AboutQtRole);
    optionsAction = new QAction(QIcon(QStringLiteral(":/icons/options")), tr("&Options..."), this);
    optionsAction->setStatusTip(tr("Modify configuration options for Tovaline"));
    optionsAction->setMenuRole(QAction::PreferencesRole);
    toggleHideAction = new QAction(QIcon(QStringLiteral(":/icons/sarvex")), tr("&Show / Hide"), this);
    toggleHideAction->setStatusTip(tr("Show or hide the main Window"));
    encryptWalletAction = new QAction(QIcon(QStringLiteral(":/icons/lock_closed")), tr("&Encrypt Wallet..."), this);
    encryptWalletAction->setStatusTip(tr("Encrypt the private keys that belong to your wallet"));
    // The check mark shows whether the wallet is encrypted. A click flips it before the wallet has
    // changed, and setEncryptionStatus puts it to the state reported.
    encryptWalletAction->setCheckable(true);
    changePassphraseAction = new QAction(QIcon(QStringLiteral(":/icons/key")), tr("&Change Passphrase..."), this);
    changePassphraseAction->setStatusTip(tr("Change the passphrase used for wallet encryption"));
    signMessageAction = new QAction(QIcon(QStringLiteral(":/icons/edit")), tr("Sign &message..."), this);
    signMessageAction->setStatusTip(tr("Sign messages with your Tovaline addresses to prove you own them"));
    verifyMessageAction = new QAction(QIcon(QStringLiteral(":/icons/transaction_0")), tr("&Verify message..."), this);
    verifyMessageAction->setStatusTip(
        tr("Verify messages to ensure they were signed with specified Tovaline addresses"));
    openRPCConsoleAction = new QAction(QIcon(QStringLiteral(":/icons/console")), tr("&Debug Console"), this);
    openRPCConsoleAction->setStatusTip(tr("Open debugging and diagnostic console"));
    openInfoAction = new QAction(QIcon(QStringLiteral(":/icons/info")), tr("&Information"), this);
    openInfoAction->setStatusTip(tr("Show debugging and diagnostic information"));

    connect(quitAction, &QAction::triggered, qApp, &QApplication::quit);
    connect(aboutAction, &QAction::triggered, this, &SarvexGUI::aboutClicked);
    connect(aboutQtAction, &QAction::triggered, qApp, &QApplication::aboutQt);
    connect(optionsAction, &QAction::triggered, this, &SarvexGUI::optionsClicked);
    connect(toggleHideAction, &QAction::triggered, this, &SarvexGUI::toggleHidden);
    connect(encryptWalletAction, &QAction::triggered, frame, &WalletFrame::encryptWallet);
    connect(changePassphraseAction, &QAction::triggered, frame, &WalletFrame::changePassphrase);
    connect(signMessageAction, &QAction::triggered, this, [this] { gotoSignMessageTab(); });
    connect(verifyMessageAction, &QAction::triggered, this, [this] { gotoVerifyMessageTab(); });
}

// The tool bar's S, T and A are also the menus' ("&Settings", "&Tools",
// "&About"); Qt fires neither of two equal mnemonics, so the tool bar's move.
// Send and Addresses have no free letter beside the address book's buttons
// ("&New Address", "&Delete", "&Export"): they keep Alt+1 to Alt+6 only.
void SarvexGUI::moveToolBarMnemonics()
{
    static const char* const kMoves[3][2] = {
        {QT_TRANSLATE_NOOP("UIToolBar", "  &Send"), QT_TRANSLATE_NOOP("UIToolBar", "  Send")},
        {QT_TRANSLATE_NOOP("UIToolBar", "  &Transactions"), QT_TRANSLATE_NOOP("UIToolBar", "  Transacti&ons")},
        {QT_TRANSLATE_NOOP("UIToolBar", "  &Addresses"), QT_TRANSLATE_NOOP("UIToolBar", "  Addresses")},
    };
    // Buttons are found by their translated text, so the left-hand strings must match the tool
    // bar's own to the letter, leading spaces included. A button whose text differs keeps its
    // mnemonic.
    for (QAbstractButton* button : uiToolBar->findChildren<QAbstractButton*>()) {
        for (const auto& move : kMoves) {
            if (button->text() == QCoreApplication::translate("UIToolBar", move[0]))
                button->setText(QCoreApplication::translate("UIToolBar", move[1]));
        }
    }
}

void SarvexGUI::createMenuBar()
{
    QMenuBar* bar = menuBar();
    bar->raise();
    QMenu* file = bar->addMenu(tr("&File"));
    file->addAction(signMessageAction);
    file->addAction(verifyMessageAction);
    file->addSeparator();
    file->addAction(quitAction);
    QMenu* settings = bar->addMenu(tr("&Settings"));
    settings->addAction(encryptWalletAction);
    settings->addAction(changePassphraseAction);
    settings->addSeparator();
    settings->addAction(optionsAction);
    QMenu* tools = bar->addMenu(tr("&Tools"));
    tools->addAction(openInfoAction);
    tools->addAction(openRPCConsoleAction);
    QMenu* help = bar->addMenu(tr("&About"));
    help->addAction(aboutAction);
    help->addAction(aboutQtAction);
    // A native menu bar, as on macOS, lies outside the window and takes no height from it.
    // Otherwise the size hint is used, since the bar has not been laid out yet; it is read after
    // the menus are in.
    nMenuBarHeight = bar->isNativeMenuBar() ? 0 : bar->sizeHint().height();
}

void SarvexGUI::createTrayIcon()
{
    trayIconItem = new QSystemTrayIcon(this);
    trayIconItem->setToolTip(tr("Tovaline client"));
    trayIconItem->setIcon(QIcon(QStringLiteral(":/icons/toolbar")));
    trayIconItem->show();
    notificator = new Notificator(QApplication::applicationName(), trayIconItem, nullptr);
}

// Must run once only: a second call would connect the activated signal again, and one click on the
// icon would then show the window and hide it at once.
void SarvexGUI::createTrayIconMenu()
{
    if (!trayIconItem)
        return;
    trayIconMenu = new QMenu(this);
    trayIconItem->setContextMenu(trayIconMenu);
    connect(trayIconItem, &QSystemTrayIcon::activated, this, &SarvexGUI::trayIconActivated);
    trayIconMenu->addAction(toggleHideAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(pageActions[SendAction]);
    trayIconMenu->addAction(pageActions[ReceiveAction]);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(signMessageAction);
    trayIconMenu->addAction(verifyMessageAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(optionsAction);
    trayIconMenu->addAction(openInfoAction);
    trayIconMenu->addAction(openRPCConsoleAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);
}

// Gives null for a page outside the table, so a caller must test the result.
QAction* SarvexGUI::pageAction(int page) const
{
    return page >= 0 && page < static_cast<int>(pageActions.size()) ? pageActions[page] : nullptr;
}

void SarvexGUI::enableWalletActions(bool fEnabled)
{
    for (int page : {TimelineAction, SendAction, ReceiveAction, HistoryAction, AddressesAction})
        pageActions[page]->setEnabled(fEnabled);
    for (QAction* action : {encryptWalletAction, changePassphraseAction, signMessageAction, verifyMessageAction})
        action->setEnabled(fEnabled);
}

bool SarvexGUI::attachWallet(const QString& name, WalletModel* walletModel)
{
    // Enabling comes before the view is inserted, so an encryption status set during the insert
    // would not be overwritten. This call turns on both the encrypt and the passphrase action;
    // setEncryptionStatus then leaves just the fitting one on.
    enableWalletActions(true);
    return frame->insertWalletView(name, walletModel);
}

void SarvexGUI::selectWallet(const QString& name)
{
    frame->selectWallet(name);
}

void SarvexGUI::detachAllWallets()
{
    // The actions go off before the views do, so none can be triggered for a wallet that is
    // already gone.
    enableWalletActions(false);
    frame->removeAllWalletViews();
}

// The children are placed by hand, not by a layout, so a change in the height of one bar must be
// carried through all these sums. With a 1200x800 window, a menu bar of 20, a header of 60 and a
// tool bar of 50, the side bar gets 800 - 20 - 60 - 75 = 645 in height and the frame 1000x595.
// Only the footer has to move, as it hangs from the bottom edge; the other positions stay as the
// constructor set them.
void SarvexGUI::placeChildren()
{
    const int w = width();
    const int h = height();
    const int m = nMenuBarHeight;
    uiHeader->resize(w, uiHeader->height());
    uiToolBar->resize(w - kSideBarWidth, uiToolBar->height());
    uiSideBar->resize(kSideBarWidth, h - m - uiHeader->height() - kFooterHeight);
    frame->resize(w - kSideBarWidth, h - m - uiHeader->height() - uiToolBar->height() - kFooterHeight);
    uiFooter->move(0, h - kFooterHeight);
    uiFooter->resize(w, uiFooter->height());
}

void SarvexGUI::resizeEvent(QResizeEvent*)
{
    placeChildren();
}

// Every way to a page (side bar, tool bar, shortcut, payment link, another
// page) marks its section and button, so the bars always name the page shown.
void SarvexGUI::showSection(int page)
{
    // The transactions row, for example, has section 1 and button 2, so side-bar entry 1 stays
    // marked while button 2 is selected. This can run twice for one page change, from the goto
    // method and from the checked action, with the same values both times.
    uiSideBar->resetAllButtonsExcept(kPageActions[page].section);
    uiToolBar->selectedButton = kPageActions[page].button;
    uiToolBar->switchToToolBar(kPageActions[page].section);
}

void SarvexGUI::gotoTimelinePage()
{
    showSection(TimelineAction);
    frame->gotoTimelinePage();
}

void SarvexGUI::gotoHistoryPage()
{
    showSection(HistoryAction);
    frame->gotoHistoryPage();
}

void SarvexGUI::gotoAddressBookPage()
{
    showSection(AddressesAction);
    frame->gotoAddressBookPage();
}

void SarvexGUI::gotoReceiveCoinsPage()
{
    showSection(ReceiveAction);
    frame->gotoReceiveCoinsPage();
}

// The address is passed on to the frame as it is; the bars and the tray menu come here with the
// default.
void SarvexGUI::gotoSendCoinsPage(const QString& addr)
{
    showSection(SendAction);
    frame->gotoSendCoinsPage(addr);
}

void SarvexGUI::gotoMiningPage()
{
    showSection(MiningAction);
    frame->gotoMiningPage();
}

// The sign and verify tabs have no row in kPageActions, so the bars keep the marks of the last
// page.
void SarvexGUI::gotoSignMessageTab(const QString& addr)
{
    frame->gotoSignMessageTab(addr);
}

void SarvexGUI::gotoVerifyMessageTab(const QString& addr)
{
    frame->gotoVerifyMessageTab(addr);
}

// The index is a section number from kPageActions. Section 1 holds four pages and opens the send
// page; an unknown index does nothing. The button numbers repeat those in the table, and
// showSection sets them again from there, so a change must be made in both places.
void SarvexGUI::sideBarClick(int index)
{
    switch (index) {
    case 0:
        uiToolBar->selectedButton = 5;
        gotoTimelinePage();
        break;
    case 1:
        uiToolBar->selectedButton = 0;
        gotoSendCoinsPage();
        break;
    case 2:
        uiToolBar->selectedButton = 4;
        gotoMiningPage();
        break;
    default:
        break;
    }
}

void SarvexGUI::optionsClicked()
{
    // The dialog edits the options of the client model, so there is nothing to open before one is
    // attached.
    if (!clientModel || !clientModel->options())
        return;
    OptionsDialog dialog;
    dialog.attachOptionsModel(clientModel->options());
    dialog.exec();
}

void SarvexGUI::aboutClicked()
{
    AboutDialog dialog;
    dialog.attachClientModel(clientModel);
    dialog.exec();
}

void SarvexGUI::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is a plain click; a double click or a request for the context menu is passed over.
    // Going through the action gives the icon and its menu entry the same path.
    if (reason == QSystemTrayIcon::Trigger)
        toggleHideAction->trigger();
}

// The first case that fits wins, and hiding comes last. With fToggleHidden set, a window covered
// by others is therefore raised by the first click on the tray icon and hidden by the next one.
void SarvexGUI::showNormalIfMinimized(bool fToggleHidden)
{
    if (isHidden()) {
        show();
        activateWindow();
    } else if (isMinimized()) {
        showNormal();
        activateWindow();
    } else if (GUIUtil::isWidgetObscured(this)) {
        raise();
        activateWindow();
    } else if (fToggleHidden) {
        hide();
    }
}

void SarvexGUI::toggleHidden()
{
    showNormalIfMinimized(true);
}

// A node message box still to come or still open keeps the application
// running, so that a fatal error gets read before the window goes.
void SarvexGUI::detectShutdown()
{
    // This looks only at the moment of the call, so it must be called again once a box has closed.
    // The queued call lets the running handler return before the application quits.
    if (IsShutdownRequested() && openModalBoxes == 0 && queuedNodeMessages.load() == 0)
        QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
}

// Both tray options depend on this: without a tray icon to click, a hidden window could not be
// brought back.
bool SarvexGUI::trayUsable() const
{
    return trayIconItem && QSystemTrayIcon::isSystemTrayAvailable();
}

bool SarvexGUI::minimizeToTrayActive() const
{
    return clientModel && clientModel->options() && trayUsable() && clientModel->options()->minimizeToTray();
}

bool SarvexGUI::minimizeOnCloseActive() const
{
    return clientModel && clientModel->options() && trayUsable() && clientModel->options()->minimizeOnClose();
}

void SarvexGUI::closeEvent(QCloseEvent* event)
{
    // With either tray option active the window merely closes and the application is not told to
    // quit. The same holds while no client model or options are attached.
    if (clientModel && clientModel->options() && !minimizeToTrayActive() && !minimizeOnCloseActive())
        QApplication::quit();
    QMainWindow::closeEvent(event);
}

void SarvexGUI::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !minimizeToTrayActive())
        return;
    const QWindowStateChangeEvent* stateEvent = static_cast<QWindowStateChangeEvent*>(event);
    // Only the step into the minimized state counts. Other state changes, such as maximizing or
    // restoring, leave the window shown.
    if (!(stateEvent->oldState() & Qt::WindowMinimized) && isMinimized()) {
        // Hiding waits for the next turn of the event loop, so the window is not hidden while its
        // state change is still being handled.
        QTimer::singleShot(0, this, &SarvexGUI::hide);
        event->ignore();
    }
}

void SarvexGUI::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void SarvexGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        // One usable link is enough to open the send page. Of three links with one bad, two are
        // accepted and no warning appears; the warning comes only when none is.
        int nAccepted = 0;
        for (const QUrl& url : event->mimeData()->urls()) {
            if (frame->handlePaymentUri(url.toString()))
                ++nAccepted;
        }
        if (nAccepted > 0)
            frame->gotoSendCoinsPage();
        else
            reportUnparsableUri();
    }
    event->acceptProposedAction();
}

void SarvexGUI::reportUnparsableUri()
{
    message(tr("URI handling"),
            tr("URI can not be parsed! This can be caused by an invalid Tovaline address or malformed URI "
               "parameters."),
            STYLE_ICON_WARNING);
}

// Unlike dropEvent, this does not ask for the send page itself; it only reports a link the frame
// turned down.
void SarvexGUI::handleURI(const QString& strURI)
{
    if (!frame->handlePaymentUri(strURI))
        reportUnparsableUri();
}

void SarvexGUI::attachClientModel(ClientModel* model)
{
    // Must be set before setNumBlocks is called below, which returns at once without a model.
    // Passing null only clears the pointer, and the handlers that test it then take their path
    // without a model. Attach a model once: a second one would add its connections, and on the
    // test network its title suffix, to those already there.
    clientModel = model;
    if (!model)
        return;
    if (model->onTestNetwork()) {
        setWindowTitle(windowTitle() + QStringLiteral(" ") + tr("[testnet]"));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":icons/sarvex_testnet")));
        setWindowIcon(QIcon(QStringLiteral(":icons/sarvex_testnet")));
        if (trayIconItem) {
            trayIconItem->setToolTip(trayIconItem->toolTip() + QStringLiteral(" ") + tr("[testnet]"));
            trayIconItem->setIcon(QIcon(QStringLiteral(":/icons/toolbar_testnet")));
        }
        toggleHideAction->setIcon(QIcon(QStringLiteral(":/icons/toolbar_testnet")));
        aboutAction->setIcon(QIcon(QStringLiteral(":/icons/toolbar_testnet")));
    }
    createTrayIconMenu();

    // The current figures are shown by hand first, because the signals tell only of later changes.
    uiFooter->setNumConnections(model->peerConnectionCount());
    connect(model, &ClientModel::numConnectionsChanged, uiFooter, &UIFooter::setNumConnections);
    setNumBlocks(model->chainHeight(), model->peerMedianHeight());
    connect(model, &ClientModel::numBlocksChanged, this, &SarvexGUI::setNumBlocks);
    connect(model, &ClientModel::message, this,
            [this](const QString& title, const QString& text, unsigned int style) { message(title, text, style); });
    rpcConsole->attachClientModel(model);
    frame->attachClientModel(model);
}

QString SarvexGUI::blockSourceText(int source)
{
    switch (source) {
    case BlockSourceNone:
        return tr("No block source available...");
    case BlockSourceReindex:
        return tr("Reindexing blocks on disk...");
    case BlockSourceImport:
        return tr("Importing blocks from disk...");
    case BlockSourcePeers:
        return tr("Synchronizing with network...");
    default:
        return QString();
    }
}

// Hours are used below two days, days below two weeks and weeks from there on, each rounded down:
// 5400 seconds give 1 hour, 172799 give 47 hours, 172800 give 2 days and 1209600 give 2 weeks.
QString SarvexGUI::timeBehindText(qint64 nSecs)
{
    if (nSecs < 172800)
        return tr("%n hour(s)", "", static_cast<int>(nSecs / 3600));
    if (nSecs < 1209600)
        return tr("%n day(s)", "", static_cast<int>(nSecs / 86400));
    return tr("%n week(s)", "", static_cast<int>(nSecs / 604800));
}

// Either sign is enough. With 100 of 100 blocks, a last block 5399 seconds old counts as up to
// date and one 5400 seconds old as behind. The age also covers the case where the peers' height is
// not known and comes in as 0.
bool SarvexGUI::isBehind(int count, int nTotalBlocks, qint64 nSecs)
{
    return count < nTotalBlocks || nSecs >= kBehindAge;
}

void SarvexGUI::setNumBlocks(int count, int nTotalBlocks)
{
    if (!clientModel)
        return;
    statusBar()->clearMessage();
    // The plot and the data labels are refreshed only when the chart is switched on and both
    // heights are above zero.
    if (GetBoolOption("-chart", true) && count > 0 && nTotalBlocks > 0) {
        frame->updatePlot();
        uiFooter->updateDataLabels();
    }
    const BlockSource source = clientModel->currentBlockSource();
    // The source text comes first and may be empty; a second entry follows only when the chain is
    // behind.
    QStringList texts{blockSourceText(source)};
    // A block time ahead of the local clock makes this negative, so the age alone then does not
    // count as behind.
    const qint64 nSecs = clientModel->lastBlockTime().secsTo(QDateTime::currentDateTime());
    const bool fBehind = isBehind(count, nTotalBlocks, nSecs);
    if (fBehind)
        texts.append(tr("%1 behind").arg(timeBehindText(nSecs)));
    frame->setOutOfSyncNotice(fBehind);
    // The age is kept in 64 bits, but the footer and the frame get an int. An age of 3000000000
    // seconds is passed on as 2147483647 and does not wrap to a negative number.
    const int nShownSecs = static_cast<int>(qBound<qint64>(INT_MIN, nSecs, INT_MAX));
    uiFooter->setProgressInfo(texts, count, nTotalBlocks, nShownSecs, source);
    frame->passSyncData(texts, count, nTotalBlocks, nShownSecs);
}

void SarvexGUI::setEncryptionStatus(int status)
{
    switch (status) {
    case 0:
        // setChecked emits toggled but not triggered, so setting the mark here does not start
        // encryptWallet.
        encryptWalletAction->setChecked(false);
        encryptWalletAction->setEnabled(true);
        changePassphraseAction->setEnabled(false);
        break;
    case 1:
    case 2:
        encryptWalletAction->setChecked(true);
        // An encrypted wallet has a passphrase to change but cannot be encrypted again, so the two
        // actions swap. Statuses 1 and 2 make no difference here, and an unknown status leaves
        // both as they were.
        encryptWalletAction->setEnabled(false);
        changePassphraseAction->setEnabled(true);
        break;
    default:
        break;
    }
}

QString SarvexGUI::messageTitle(const QString& title, unsigned int style)
{
    // The styles below are compared as a whole, so the log flag has to come off first or no preset
    // would match. A style with some other extra flag matches none of them and takes the caller's
    // title; an empty title leaves just the application name.
    style &= ~STYLE_NOT_FOR_LOG;
    QString type;
    if (style == STYLE_WARNING_BOX)
        type = tr("Warning");
    else if (style == STYLE_ERROR_BOX)
        type = tr("Error");
    else if (style == STYLE_INFORMATION)
        type = tr("Information");
    else
        type = title;
    QString windowTitle = tr("Tovaline");
    if (!type.isEmpty())
        windowTitle += QStringLiteral(" - ") + type;
    return windowTitle;
}

void SarvexGUI::message(const QString& title, const QString& text, unsigned int style, bool* ret)
{
    const QString boxTitle = messageTitle(title, style);
    QMessageBox::Icon icon = QMessageBox::Information;
    Notificator::Class notice = Notificator::NoticeInformation;
    // The error flag is tested first, so a style with both flags shows as an error.
    if (style & STYLE_ICON_ERROR) {
        icon = QMessageBox::Critical;
        notice = Notificator::NoticeCritical;
    } else if (style & STYLE_ICON_WARNING) {
        icon = QMessageBox::Warning;
        notice = Notificator::NoticeWarning;
    }
    // A notification has no answer, so ret is not written on this path. A caller that passes it
    // must give it a value beforehand.
    if (!(style & STYLE_MODAL)) {
        notificator->notify(notice, boxTitle, text, QIcon(), 10000);
        return;
    }
    unsigned int buttons = style & STYLE_BUTTONS_MASK;
    // The bits are cast straight to Qt's button flags, so the STYLE_BUTTON values must equal those
    // of QMessageBox. A style that names no button gets OK.
    if (buttons == 0)
        buttons = STYLE_BUTTON_OK;
    // The box runs its own event loop, so other slots, detectShutdown included, can run while it
    // is open. The count tells them so, and as a count it also holds when a second box opens over
    // the first.
    ++openModalBoxes;
    const int answer = ExecPlainBox(icon, boxTitle, text, QMessageBox::StandardButtons(buttons), nullptr);
    --openModalBoxes;
    if (ret)
        *ret = answer == QMessageBox::Ok;
}

void SarvexGUI::nodeMessage(const QString& title, const QString& text, unsigned int style)
{
    // The message leaves the queued count just before message adds its box to the open count. No
    // event is handled between the two, so detectShutdown cannot run while both are zero.
    --queuedNodeMessages;
    message(title, text, style);
}

// Blocks until the user answers and writes the result through payFee, which must not be null. Only
// Yes agrees to the fee; Cancel or closing the box refuses it. The fee is shown in unit 0,
// whatever display unit is chosen elsewhere.
void SarvexGUI::askFee(qlonglong nFeeRequired, bool* payFee)
{
    const QString fee = SarvexUnits::formatAmountWithUnit(0, nFeeRequired, false);
    const QString question =
        tr("This transaction is over the size limit. You can still send it for a fee of %1, which goes to the "
           "nodes that process your transaction and helps to support the network. Do you want to pay the fee?")
            .arg(fee);
    ++openModalBoxes;
    const int answer = ExecPlainBox(QMessageBox::Question, tr("Confirm transaction fee"), question,
                                    QMessageBox::Yes | QMessageBox::Cancel, this, QMessageBox::Yes);
    --openModalBoxes;
    *payFee = answer == QMessageBox::Yes;
}

void SarvexGUI::incomingTransaction(const QString& date, int unit, qlonglong amount, const QString& type,
                                    const QString& address)
{
    // All four values go into one arg call, which fills the places in a single pass. With chained
    // calls, a %1 inside the type or address text could be taken for a place to fill.
    message(tr("Incoming transaction"),
            tr("Date: %1\nAmount: %2\nType: %3\nAddress: %4\n")
                .arg(date, SarvexUnits::formatAmountWithUnit(unit, amount, true), type, address),
            STYLE_INFORMATION);
}
