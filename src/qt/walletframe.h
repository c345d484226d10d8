// The main window's central area: one WalletStack, to which the window's
// navigation, encryption, URI and sync requests are forwarded.
//
//   WalletFrame* frame = new WalletFrame(window);
//   frame->attachClientModel(client);
//   frame->insertWalletView("~Default", wallet);
//   frame->selectWallet("~Default");
//
// GUI thread only. Until a wallet is selected the stack shows "No wallet
// has been loaded." and there is no active view.
#ifndef TOVALINE_QT_WALLETFRAME_H
#define TOVALINE_QT_WALLETFRAME_H

#include <QFrame>
#include <QStringList>

class ClientModel;
class QLabel;
class SarvexGUI;
class WalletModel;
class WalletStack;
class WalletView;

class WalletFrame : public QFrame
{
    Q_OBJECT

public:
    explicit WalletFrame(SarvexGUI* mainWindow);

    // Views that exist keep the model they were given.
    void attachClientModel(ClientModel* model);
    bool insertWalletView(const QString& name, WalletModel* walletModel);
    bool selectWallet(const QString& name);
    void removeAllWalletViews();
    WalletView* activeWalletView() const;
    bool handlePaymentUri(const QString& uri);
    void setOutOfSyncNotice(bool fOutOfSync);
    QLabel* placeholder() const { return noWallet; }

public Q_SLOTS:
    void gotoTimelinePage();
    void gotoHistoryPage();
    void gotoAddressBookPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(const QString& addr = QString());
    void gotoMiningPage();
    void updatePlot();
    void passSyncData(const QStringList& texts, int count, int nTotalBlocks, int secs);

    void gotoSignMessageTab(const QString& addr = QString());
    void gotoVerifyMessageTab(const QString& addr = QString());
    void encryptWallet(bool status);
    void changePassphrase();
    void unlockWallet();
    void setEncryptionStatus();

private:
    SarvexGUI* mainWindow;
    ClientModel* clientModel = nullptr;
    WalletStack* stack;
    QLabel* noWallet;
};

#endif
