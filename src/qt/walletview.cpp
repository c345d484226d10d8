/*
 * Builds the pages of one wallet, wires them to each other and passes the client and wallet models
 * on to them. Navigation runs through showPage, which keeps the window's checked action and the
 * visible page in step. Signals of the wallet model come back here or go straight to the main
 * window: messages, lock state changes, new table rows and requests to unlock. The passphrase
 * dialogs run modally, so their callers continue only after the user has closed them.
 */
#include "walletview.h"

#include "addressbookpage.h"
#include "askpassphrasedialog.h"
#include "clientmodel.h"
#include "miningpage.h"
#include "optionsmodel.h"
#include "sarvexgui.h"
#include "sendcoinsdialog.h"
#include "signverifymessagedialog.h"
#include "timelinepage.h"
#include "transactiontablemodel.h"
#include "transactionview.h"
#include "uiheader.h"
#include "walletmodel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

WalletView::WalletView(QWidget* parent, SarvexGUI* window) : QStackedWidget(parent), mainWindow(window)
{
    // Pages made without a parent get one from addWidget below, which makes the stack their owner.
    pageTimeline = new TimelinePage(nullptr);
    pageHistory = new QWidget(this);
    QVBoxLayout* historyLayout = new QVBoxLayout();
    QHBoxLayout* buttonRow = new QHBoxLayout();
    historyView = new TransactionView(this);
    historyLayout->addWidget(historyView);

    exportButton = new QPushButton(tr("&Export"), this);
    exportButton->setToolTip(tr("Export the data in the current tab to a file"));
    exportButton->setIcon(QIcon(QStringLiteral(":/icons/export")));
    buttonRow->addStretch();
    buttonRow->addWidget(exportButton);
    historyLayout->addLayout(buttonRow);
    // Installing the layout also reparents the history view and the export button from this widget
    // to the history page.
    pageHistory->setLayout(historyLayout);

    pageAddressBook = new AddressBookPage(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses, nullptr);
    pageReceive = new AddressBookPage(AddressBookPage::ManageBook, AddressBookPage::ReceivingAddresses, nullptr);
    pageSend = new SendCoinsDialog(window);
    pageMining = new MiningPage(window);
    // Not added to the stack: signing and verifying open beside the current page instead of
    // replacing it.
    signVerify = new SignVerifyMessageDialog(window);

    addWidget(pageTimeline);
    addWidget(pageHistory);
    addWidget(pageAddressBook);
    addWidget(pageReceive);
    addWidget(pageSend);
    addWidget(pageMining);

    connect(historyView, &TransactionView::doubleClicked, historyView, &TransactionView::showDetails);
    connect(pageAddressBook, &AddressBookPage::sendCoins, this, &WalletView::gotoSendCoinsPage);
    connect(pageAddressBook, &AddressBookPage::verifyMessage, this, &WalletView::gotoVerifyMessageTab);
    connect(pageReceive, &AddressBookPage::signMessage, this, &WalletView::gotoSignMessageTab);
    connect(exportButton, &QPushButton::clicked, historyView, &TransactionView::exportClicked);

    // Comes last because it needs the pages in the stack; it also checks the timeline action in
    // the window when there is one.
    gotoTimelinePage();
}

// These getters are defined here because turning a page pointer into QWidget* needs the full page
// class, which the header only forward-declares.
QWidget* WalletView::timelinePage() const { return pageTimeline; }
QWidget* WalletView::addressBookPage() const { return pageAddressBook; }
QWidget* WalletView::receivePage() const { return pageReceive; }
QWidget* WalletView::miningPage() const { return pageMining; }

void WalletView::attachClientModel(ClientModel* model)
{
    // A null model is stored too, which stops incomingTransaction from reporting, while the pages
    // keep the model they had.
    clientModel = model;
    if (!model)
        return;
    pageTimeline->attachClientModel(model);
    pageAddressBook->attachOptionsModel(model->options());
    pageReceive->attachOptionsModel(model->options());
}

void WalletView::attachWalletModel(WalletModel* model)
{
    walletModel = model;
    if (!model)
        return;
    // Connected before the pages receive the model, so a message sent while they attach already
    // reaches the window. Connections add up with each call and none is dropped here, so attach a
    // given model once.
    if (mainWindow)
        connect(model, &WalletModel::message, mainWindow,
                [window = mainWindow](const QString& title, const QString& text, unsigned int style) {
                    window->message(title, text, style);
                });
    historyView->attachWalletModel(model);
    pageTimeline->attachWalletModel(model);
    if (mainWindow)
        mainWindow->header()->setWalletModel(model);
    pageAddressBook->attachAddressModel(model->addressTable());
    pageReceive->attachAddressModel(model->addressTable());
    pageSend->attachWalletModel(model);
    signVerify->attachWalletModel(model);
    pageMining->attachWalletModel(model);

    // The signal connected next reports only later changes, so the present state is pushed once by
    // hand.
    setEncryptionStatus();

    if (mainWindow)
        connect(model, &WalletModel::encryptionStatusChanged, mainWindow, &SarvexGUI::setEncryptionStatus);
    if (QAbstractItemModel* table = model->transactionTable())
        connect(table, &QAbstractItemModel::rowsInserted, this, &WalletView::incomingTransaction);
    // Model and view share the GUI thread, so this connection is direct: the emit returns only
    // when the unlock dialog has closed. Queued, it would let the model go on while the wallet is
    // still locked.
    connect(model, &WalletModel::requireUnlock, this, &WalletView::unlockWallet);
}

void WalletView::showPage(int nPageAction, QWidget* page)
{
    // setChecked emits toggled but not triggered, so code connected to triggered does not run
    // again from here. Without a window or an action the page still changes.
    if (mainWindow && mainWindow->pageAction(nPageAction))
        mainWindow->pageAction(nPageAction)->setChecked(true);
    setCurrentWidget(page);
}

void WalletView::gotoTimelinePage() { showPage(SarvexGUI::TimelineAction, pageTimeline); }
void WalletView::gotoHistoryPage() { showPage(SarvexGUI::HistoryAction, pageHistory); }
void WalletView::gotoAddressBookPage() { showPage(SarvexGUI::AddressesAction, pageAddressBook); }
void WalletView::gotoReceiveCoinsPage() { showPage(SarvexGUI::ReceiveAction, pageReceive); }
void WalletView::gotoMiningPage() { showPage(SarvexGUI::MiningAction, pageMining); }

void WalletView::gotoSendCoinsPage(const QString& addr)
{
    showPage(SarvexGUI::SendAction, pageSend);
    // An empty address leaves the form alone, so plain navigation to the page keeps what the user
    // has typed.
    if (!addr.isEmpty())
        pageSend->prefillAddress(addr);
}

void WalletView::gotoSignMessageTab(const QString& addr)
{
    signVerify->openSignTab(true);
    if (!addr.isEmpty())
        signVerify->presetSignAddress(addr);
}

void WalletView::gotoVerifyMessageTab(const QString& addr)
{
    signVerify->openVerifyTab(true);
    if (!addr.isEmpty())
        signVerify->presetVerifyAddress(addr);
}

bool WalletView::handlePaymentUri(const QString& uri)
{
    if (!pageSend->openPaymentUri(uri))
        return false;
    // Called without an address, so the fields just filled from the URI are not overwritten. A
    // refused URI returns earlier and leaves the current page showing.
    gotoSendCoinsPage();
    Q_EMIT showNormalIfMinimized();
    return true;
}

void WalletView::incomingTransaction(const QModelIndex& parent, int start, int /*end*/)
{
    // During the initial download old transactions arrive in bulk, and each insertion would
    // otherwise raise a notice.
    if (!walletModel || !clientModel || clientModel->isInitialDownload())
        return;
    const QAbstractItemModel* table = walletModel->transactionTable();
    if (!table || !mainWindow)
        return;
    // Only the first row of an insertion is read: for rows 5 to 7 the window gets one notice,
    // about row 5. The column numbers must match the transaction table: 1 date, 2 type, 3 address,
    // 4 amount.
    const QString date = table->index(start, 1, parent).data(Qt::DisplayRole).toString();
    // The edit role gives the amount as a plain integer, which the window receives together with
    // the display unit; a value that does not convert becomes 0.
    const qint64 amount = table->index(start, 4, parent).data(Qt::EditRole).toLongLong();
    const QString type = table->index(start, 2, parent).data(Qt::DisplayRole).toString();
    const QString address = table->index(start, 3, parent).data(Qt::DisplayRole).toString();
    const int unit = walletModel->options() ? walletModel->options()->displayUnit() : 0;
    mainWindow->incomingTransaction(date, unit, amount, type, address);
}

void WalletView::encryptWallet(bool status)
{
    if (!walletModel)
        return;
    AskPassphraseDialog dialog(status ? AskPassphraseDialog::EncryptWallet : AskPassphraseDialog::DecryptWallet, this);
    dialog.attachWalletModel(walletModel);
    dialog.exec();
    // Run whether the dialog was accepted or cancelled, since the state is read from the model
    // again and not taken from the dialog's result.
    setEncryptionStatus();
}

void WalletView::changePassphrase()
{
    AskPassphraseDialog dialog(AskPassphraseDialog::ChangePassphrase, this);
    dialog.attachWalletModel(walletModel);
    dialog.exec();
}

void WalletView::unlockWallet()
{
    // An unencrypted or already unlocked wallet gets no dialog, so repeated requests are harmless.
    if (!walletModel || walletModel->encryptionState() != EncryptedLocked)
        return;
    AskPassphraseDialog dialog(AskPassphraseDialog::UnlockWallet, this);
    dialog.attachWalletModel(walletModel);
    dialog.exec();
}

void WalletView::setEncryptionStatus()
{
    // Without a wallet model the window keeps the state it last showed.
    if (walletModel && mainWindow)
        mainWindow->setEncryptionStatus(walletModel->encryptionState());
}

void WalletView::passSyncData(const QStringList& texts, int count, int nTotalBlocks, int secs)
{
    pageTimeline->setSyncState(texts, count, nTotalBlocks, secs);
}
