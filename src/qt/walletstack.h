// One WalletView per loaded wallet, found by name, over a placeholder shown
// while no wallet is loaded. Navigation goes to every view; wallet requests
// (encryption, signing) to the current one.
//
// GUI thread only.
#ifndef TOVALINE_QT_WALLETSTACK_H
#define TOVALINE_QT_WALLETSTACK_H

#include <QMap>
#include <QStackedWidget>
#include <QStringList>

class ClientModel;
class SarvexGUI;
class WalletModel;
class WalletView;

class WalletStack : public QStackedWidget
{
    Q_OBJECT

public:
    explicit WalletStack(QWidget* parent = nullptr);

    void setMainWindow(SarvexGUI* window) { mainWindow = window; }
    void attachClientModel(ClientModel* model) { clientModel = model; }

    // False, creating nothing, without a main window or client model or when
    // name is taken.
    bool insertWalletView(const QString& name, WalletModel* walletModel);
    // Takes the views off the stack (they stay its children); the
    // placeholder stays.
    void removeAllWalletViews();
    bool handlePaymentUri(const QString& uri);
    void setOutOfSyncNotice(bool fOutOfSync);
    // The current widget when it is a wallet's view, else none.
    WalletView* currentWalletView() const;

public Q_SLOTS:
    void setCurrentWallet(const QString& name);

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
    SarvexGUI* mainWindow = nullptr;
    ClientModel* clientModel = nullptr;
    QMap<QString, WalletView*> viewsByName;
    bool outOfSync = true;
};

#endif
