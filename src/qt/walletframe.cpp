/*
 * Fills the window's central area with a single WalletStack and hands nearly every request on to
 * it. Page navigation, plot and sync calls go through unconditionally, while signing, encryption,
 * passphrase and payment URI requests are passed on only when the stack has a current wallet view.
 * The frame keeps no list of wallets: the active view is asked of the stack each time.
 */
#include "walletframe.h"

#include "sarvexgui.h"
#include "walletstack.h"
#include "walletview.h"

#include <QHBoxLayout>
#include <QLabel>

WalletFrame::WalletFrame(SarvexGUI* window) : QFrame(window), mainWindow(window)
{
    QHBoxLayout* layout = new QHBoxLayout(this);
    setContentsMargins(0, 0, 0, 0);
    stack = new WalletStack(this);
    // The stack gets the window before any wallet view can be inserted through this frame.
    stack->setMainWindow(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);

    noWallet = new QLabel(tr("No wallet has been loaded."));
    noWallet->setAlignment(Qt::AlignCenter);
    // The placeholder is the first widget in the stack, added before any wallet view.
    stack->addWidget(noWallet);
}

void WalletFrame::attachClientModel(ClientModel* model)
{
    clientModel = model;
    stack->attachClientModel(model);
}

bool WalletFrame::insertWalletView(const QString& name, WalletModel* walletModel)
{
    return stack->insertWalletView(name, walletModel);
}

bool WalletFrame::selectWallet(const QString& name)
{
    stack->setCurrentWallet(name);
    return true;
}

void WalletFrame::removeAllWalletViews() { stack->removeAllWalletViews(); }

WalletView* WalletFrame::activeWalletView() const { return stack->currentWalletView(); }

bool WalletFrame::handlePaymentUri(const QString& uri)
{
    // Without an active view the URI does not reach the stack and the result is false, so the
    // caller can tell that it was not handled.
    return activeWalletView() && stack->handlePaymentUri(uri);
}

void WalletFrame::setOutOfSyncNotice(bool fOutOfSync) { stack->setOutOfSyncNotice(fOutOfSync); }

void WalletFrame::gotoTimelinePage() { stack->gotoTimelinePage(); }
void WalletFrame::gotoHistoryPage() { stack->gotoHistoryPage(); }
void WalletFrame::gotoAddressBookPage() { stack->gotoAddressBookPage(); }
void WalletFrame::gotoReceiveCoinsPage() { stack->gotoReceiveCoinsPage(); }
void WalletFrame::gotoSendCoinsPage(const QString& addr) { stack->gotoSendCoinsPage(addr); }
void WalletFrame::gotoMiningPage() { stack->gotoMiningPage(); }
void WalletFrame::updatePlot() { stack->updatePlot(); }

void WalletFrame::passSyncData(const QStringList& texts, int count, int nTotalBlocks, int secs)
{
    stack->passSyncData(texts, count, nTotalBlocks, secs);
}

void WalletFrame::gotoSignMessageTab(const QString& addr)
{
    // With no wallet view the request is dropped silently; the same test guards the other wallet
    // operations below.
    if (activeWalletView())
        stack->gotoSignMessageTab(addr);
}

void WalletFrame::gotoVerifyMessageTab(const QString& addr)
{
    if (activeWalletView())
        stack->gotoVerifyMessageTab(addr);
}

void WalletFrame::encryptWallet(bool status)
{
    if (activeWalletView())
        stack->encryptWallet(status);
}

void WalletFrame::changePassphrase()
{
    if (activeWalletView())
        stack->changePassphrase();
}

void WalletFrame::unlockWallet()
{
    if (activeWalletView())
        stack->unlockWallet();
}

void WalletFrame::setEncryptionStatus()
{
    if (activeWalletView())
        stack->setEncryptionStatus();
}
