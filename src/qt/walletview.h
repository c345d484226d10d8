// The pages of one wallet in a stack: timeline, transaction history,
// address book, receiving addresses, send page and mining page, plus the
// separate sign/verify-message window. Hands the models to the pages and to
// the main window's header, reports new transactions to the main window and
// runs the passphrase dialogs.
//
//   WalletView* view = new WalletView(stack, window);
//   view->attachClientModel(client);
//   view->attachWalletModel(wallet);
//
// GUI thread only; the models' signals from node threads arrive queued.
#ifndef TOVALINE_QT_WALLETVIEW_H
#define TOVALINE_QT_WALLETVIEW_H

#include <QStackedWidget>
#include <QStringList>

class AddressBookPage;
class ClientModel;
class MiningPage;
class QModelIndex;
class QPushButton;
class SarvexGUI;
class SendCoinsDialog;
class SignVerifyMessageDialog;
class TimelinePage;
class TransactionView;
class WalletModel;

class WalletView : public QStackedWidget
{
    Q_OBJECT

public:
    WalletView(QWidget* parent, SarvexGUI* mainWindow);

    void setMainWindow(SarvexGUI* window) { mainWindow = window; }
    // Not owned; none detaches nothing.
    void attachClientModel(ClientModel* model);
    // Not owned; connects the model's signals to the pages and the window.
    void attachWalletModel(WalletModel* model);

    // Pre-fills the send page from uri and shows it; false (nothing
    // changed) when the send page refuses it.
    bool handlePaymentUri(const QString& uri);
    void setOutOfSyncNotice(bool /*fOutOfSync*/) {}

    // The pages, for the window's tests and tool bar.
    QWidget* timelinePage() const;
    QWidget* historyPage() const { return pageHistory; }
    QWidget* addressBookPage() const;
    QWidget* receivePage() const;
    SendCoinsDialog* sendPage() const { return pageSend; }
    QWidget* miningPage() const;
    SignVerifyMessageDialog* signVerifyWindow() const { return signVerify; }

Q_SIGNALS:
    void showNormalIfMinimized();

public Q_SLOTS:
    void gotoTimelinePage();
    void gotoHistoryPage();
    void gotoAddressBookPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(const QString& addr = QString());
    void gotoMiningPage();
    void gotoSignMessageTab(const QString& addr = QString());
    void gotoVerifyMessageTab(const QString& addr = QString());

    // A notice for the first of the rows start..end just added to the
    // transaction table; none during the initial chain download.
    void incomingTransaction(const QModelIndex& parent, int start, int end);
    void encryptWallet(bool status);
    void changePassphrase();
    void unlockWallet();
    void setEncryptionStatus();
    void passSyncData(const QStringList& texts, int count, int nTotalBlocks, int secs);
    void updatePlot() {}

private:
    void showPage(int nPageAction, QWidget* page);

    SarvexGUI* mainWindow;
    ClientModel* clientModel = nullptr;
    WalletModel* walletModel = nullptr;

    TimelinePage* pageTimeline;
    QWidget* pageHistory;
    TransactionView* historyView;
    AddressBookPage* pageAddressBook;
    AddressBookPage* pageReceive;
    SendCoinsDialog* pageSend;
    MiningPage* pageMining;
    SignVerifyMessageDialog* signVerify;
    QPushButton* exportButton;
};

#endif
