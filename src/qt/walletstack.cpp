/*
 * Keeps one view per wallet in a map by name beside the widget stack and relays requests to them.
 * Page changes and sync figures go to each view in the map, so switching wallets stays on the same
 * page; passphrase, signing and payment URI requests reach only the view on top. The main window
 * and the client model must be set before insertWalletView, which refuses to run without them.
 */
#include "walletstack.h"

#include "sarvexgui.h"
#include "walletview.h"

WalletStack::WalletStack(QWidget* parent) : QStackedWidget(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

bool WalletStack::insertWalletView(const QString& name, WalletModel* walletModel)
{
    // Inserting under a taken name would replace the map entry and leave the earlier view on the
    // stack, out of reach of the loops below.
    if (!mainWindow || !clientModel || viewsByName.contains(name))
        return false;
    WalletView* view = new WalletView(this, mainWindow);
    view->setMainWindow(mainWindow);
    view->attachClientModel(clientModel);
    view->attachWalletModel(walletModel);
    view->setOutOfSyncNotice(outOfSync);
    // QStackedWidget makes a widget current by itself only when the stack was empty; later views
    // wait for setCurrentWallet.
    addWidget(view);
    viewsByName.insert(name, view);
    connect(view, &WalletView::showNormalIfMinimized, mainWindow, [window = mainWindow] { window->showNormalIfMinimized(); });
    return true;
}

void WalletStack::removeAllWalletViews()
{
    // removeWidget takes a view off the stack without deleting it; clearing the map then frees the
    // names for insertWalletView.
    for (WalletView* view : viewsByName)
        removeWidget(view);
    viewsByName.clear();
}

WalletView* WalletStack::currentWalletView() const
{
    // Null for an empty stack as well as for a current widget of another class, so callers must
    // test the result.
    return qobject_cast<WalletView*>(currentWidget());
}

bool WalletStack::handlePaymentUri(const QString& uri)
{
    WalletView* view = currentWalletView();
    return view && view->handlePaymentUri(uri);
}

void WalletStack::setOutOfSyncNotice(bool fOutOfSync)
{
    outOfSync = fOutOfSync;
    for (WalletView* view : viewsByName)
        view->setOutOfSyncNotice(fOutOfSync);
}

void WalletStack::setCurrentWallet(const QString& name)
{
    const auto found = viewsByName.constFind(name);
    if (found == viewsByName.constEnd())
        return;
    setCurrentWidget(found.value());
    // The window shows a single lock state, so it is refreshed from the wallet that has just come
    // to the top.
    found.value()->setEncryptionStatus();
}

void WalletStack::gotoTimelinePage()
{
    for (WalletView* view : viewsByName)
        view->gotoTimelinePage();
}

void WalletStack::gotoHistoryPage()
{
    for (WalletView* view : viewsByName)
        view->gotoHistoryPage();
}

void WalletStack::gotoAddressBookPage()
{
    for (WalletView* view : viewsByName)
        view->gotoAddressBookPage();
}

void WalletStack::gotoReceiveCoinsPage()
{
    for (WalletView* view : viewsByName)
        view->gotoReceiveCoinsPage();
}

void WalletStack::gotoSendCoinsPage(const QString& addr)
{
    for (WalletView* view : viewsByName)
        view->gotoSendCoinsPage(addr);
}

void WalletStack::gotoMiningPage()
{
    for (WalletView* view : viewsByName)
        view->gotoMiningPage();
}

void WalletStack::updatePlot()
{
    for (WalletView* view : viewsByName)
        view->updatePlot();
}

void WalletStack::passSyncData(const QStringList& texts, int count, int nTotalBlocks, int secs)
{
    for (WalletView* view : viewsByName)
        view->passSyncData(texts, count, nTotalBlocks, secs);
}

void WalletStack::gotoSignMessageTab(const QString& addr)
{
    if (WalletView* view = currentWalletView())
        view->gotoSignMessageTab(addr);
}

void WalletStack::gotoVerifyMessageTab(const QString& addr)
{
    if (WalletView* view = currentWalletView())
        view->gotoVerifyMessageTab(addr);
}

void WalletStack::encryptWallet(bool status)
{
    if (WalletView* view = currentWalletView())
        view->encryptWallet(status);
}

void WalletStack::changePassphrase()
{
    if (WalletView* view = currentWalletView())
        view->changePassphrase();
}

void WalletStack::unlockWallet()
{
    if (WalletView* view = currentWalletView())
        view->unlockWallet();
}

void WalletStack::setEncryptionStatus()
{
    if (WalletView* view = currentWalletView())
        view->setEncryptionStatus();
}
