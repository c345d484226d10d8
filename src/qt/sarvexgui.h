// The desktop wallet's main window. Five children are placed by hand and
// re-placed on every resize: the painted header across the top, the side bar
// down the left edge, the page tool bar over the content, the painted footer
// along the bottom and the WalletFrame with the wallet pages in the rest.
// The window owns the actions and menus, the tray icon with its notices and
// the debug window, and turns clicks and actions into page switches.
//
//   SarvexGUI window;
//   window.attachClientModel(&client);
//   window.attachWallet("~Default", &wallet);
//   window.selectWallet("~Default");
//   window.show();
//
// GUI thread only. Node threads reach message() and askFee() through the
// entry's bridges; the timers and slots here never wait for cs_main.
#ifndef TOVALINE_QT_SARVEXGUI_H
#define TOVALINE_QT_SARVEXGUI_H

#include <QMainWindow>
#include <QStringList>
#include <QSystemTrayIcon>

#include <array>
#include <atomic>

class ClientModel;
class Notificator;
class QAction;
class QActionGroup;
class QMenu;
class RPCConsole;
class UIFooter;
class UIHeader;
class UISideBar;
class UIToolBar;
class WalletFrame;
class WalletModel;

class SarvexGUI : public QMainWindow
{
    Q_OBJECT

public:
    // The page actions, in creation order.
    enum PageAction { TimelineAction = 0, SendAction, ReceiveAction, HistoryAction, AddressesAction, MiningAction };

    explicit SarvexGUI(QWidget* parent = nullptr);
    ~SarvexGUI() override;

    // Not owned; null forgets the model and nothing else.
    void attachClientModel(ClientModel* model);
    bool attachWallet(const QString& name, WalletModel* walletModel);
    void selectWallet(const QString& name);
    void detachAllWallets();
    void enableWalletActions(bool fEnabled);

    // The status texts of a block-count update: the block source's text,
    // then "%1 behind" while the node is behind.
    [[nodiscard]] static QString blockSourceText(int source);
    [[nodiscard]] static QString timeBehindText(qint64 nSecs);
    [[nodiscard]] static bool isBehind(int count, int nTotalBlocks, qint64 nSecs);

    // The title of a message's box or notice for its style (STYLE_NOT_FOR_LOG
    // is ignored).
    [[nodiscard]] static QString messageTitle(const QString& title, unsigned int style);

    QAction* pageAction(int page) const;
    UIHeader* header() const { return uiHeader; }
    UIFooter* footer() const { return uiFooter; }
    UIToolBar* toolBar() const { return uiToolBar; }
    UISideBar* sideBar() const { return uiSideBar; }
    WalletFrame* walletFrame() const { return frame; }
    QSystemTrayIcon* trayIcon() const { return trayIconItem; }
    QMenu* trayMenu() const { return trayIconMenu; }
    RPCConsole* console() const { return rpcConsole; }
    int menuBarHeight() const { return nMenuBarHeight; }
    QAction* encryptAction() const { return encryptWalletAction; }
    QAction* passphraseAction() const { return changePassphraseAction; }
    QAction* showHideAction() const { return toggleHideAction; }
    QAction* exitAction() const { return quitAction; }
    QAction* aboutQtMenuAction() const { return aboutQtAction; }

    // Node messages posted to the window that have not been shown yet;
    // the bridge counts them up, nodeMessage down. Quitting waits for them.
    static std::atomic<int> queuedNodeMessages;

public Q_SLOTS:
    void gotoTimelinePage();
    void gotoHistoryPage();
    void gotoAddressBookPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(const QString& addr = QString());
    void gotoMiningPage();
    void gotoSignMessageTab(const QString& addr = QString());
    void gotoVerifyMessageTab(const QString& addr = QString());
    void sideBarClick(int index);
    void optionsClicked();
    void aboutClicked();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void showNormalIfMinimized(bool fToggleHidden = false);
    void toggleHidden();
    void detectShutdown();

    void setNumBlocks(int count, int nTotalBlocks);
    void setEncryptionStatus(int status);
    // A modal style shows a box and answers through ret (true only for OK);
    // any other style is a tray notice and leaves ret alone.
    void message(const QString& title, const QString& message, unsigned int style, bool* ret = nullptr);
    // A message the node posted (see queuedNodeMessages).
    void nodeMessage(const QString& title, const QString& message, unsigned int style);
    void askFee(qlonglong nFeeRequired, bool* payFee);
    void handleURI(const QString& strURI);
    void incomingTransaction(const QString& date, int unit, qlonglong amount, const QString& type,
                             const QString& address);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void loadWindowGeometry();
    void storeWindowGeometry();
    void createActions();
    void createMenuBar();
    void moveToolBarMnemonics();
    void createTrayIcon();
    void createTrayIconMenu();
    void placeChildren();
    void showSection(int page);
    // Minimise-to-tray and minimise-on-close need a tray to come back from.
    bool trayUsable() const;
    bool minimizeToTrayActive() const;
    bool minimizeOnCloseActive() const;
    void reportUnparsableUri();

    UISideBar* uiSideBar = nullptr;
    UIToolBar* uiToolBar = nullptr;
    UIFooter* uiFooter = nullptr;
    UIHeader* uiHeader = nullptr;
    ClientModel* clientModel = nullptr;
    WalletFrame* frame = nullptr;
    int nMenuBarHeight = 0;

    QActionGroup* pageGroup = nullptr;
    std::array<QAction*, 6> pageActions{};
    QAction* quitAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* aboutQtAction = nullptr;
    QAction* optionsAction = nullptr;
    QAction* toggleHideAction = nullptr;
    QAction* encryptWalletAction = nullptr;
    QAction* changePassphraseAction = nullptr;
    QAction* signMessageAction = nullptr;
    QAction* verifyMessageAction = nullptr;
    QAction* openRPCConsoleAction = nullptr;
    QAction* openInfoAction = nullptr;

    QSystemTrayIcon* trayIconItem = nullptr;
    QMenu* trayIconMenu = nullptr;
    Notificator* notificator = nullptr;
    RPCConsole* rpcConsole = nullptr;
    int openModalBoxes = 0;
};

#endif
