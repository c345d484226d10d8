// One of the wallet's address lists, the payees' (sending) or the wallet's
// own (receiving) addresses with their labels: as a page of the main window
// (ManageBook: add, edit, copy, delete, export, and start a payment, a
// signature or a verification from an entry) or as a modal picker
// (PickAddress) of one address.
//
//   AddressBookPage picker(AddressBookPage::PickAddress, AddressBookPage::SendingAddresses, this);
//   picker.attachAddressModel(walletModel->addressTable());
//   if (picker.exec() == QDialog::Accepted) ... picker.returnValue ...
//
// GUI thread only.
#ifndef TOVALINE_QT_ADDRESSBOOKPAGE_H
#define TOVALINE_QT_ADDRESSBOOKPAGE_H

#include <QDialog>
#include <QModelIndex>

class AddressTableModel;
class OptionsModel;
class QAction;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QVBoxLayout;

namespace Ui {
struct AddressBookPage {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labelExplanation = nullptr;
    QTableView* tableView = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* newAddress = nullptr;
    QPushButton* copyAddress = nullptr;
    QPushButton* showQRCode = nullptr;
    QPushButton* signMessage = nullptr;
    QPushButton* verifyMessage = nullptr;
    QPushButton* deleteAddress = nullptr;
    QPushButton* exportButton = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};
} // namespace Ui

class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Purpose { PickAddress = 0, ManageBook = 1 };
    enum Tab { SendingAddresses = 0, ReceivingAddresses = 1 };

    AddressBookPage(Purpose purpose, Tab tab, QWidget* parent = nullptr);
    ~AddressBookPage() override;

    // Not owned; the page shows the rows of its tab's kind only.
    void attachAddressModel(AddressTableModel* model);
    // Not owned; kept for the pages that share it.
    void attachOptionsModel(OptionsModel* model) { optionsModel = model; }

    QTableView* table() const;
    QMenu* menu() const { return contextMenu; }

    // In picker mode: the chosen address after an accepted run.
    QString returnValue;

Q_SIGNALS:
    void signMessage(const QString& addr);
    void verifyMessage(const QString& addr);
    void sendCoins(const QString& addr);

public Q_SLOTS:
    void done(int retval) override;

private Q_SLOTS:
    void on_deleteAddress_clicked();
    void on_newAddress_clicked();
    void on_copyAddress_clicked();
    void on_signMessage_clicked();
    void on_verifyMessage_clicked();
    void onSendCoinsAction();
    void on_showQRCode_clicked();
    void onCopyLabelAction();
    void onEditAction();
    void on_exportButton_clicked();
    void selectionChanged();
    void contextualMenu(const QPoint& point);
    void selectNewAddress(const QModelIndex& parent, int begin, int end);

private:
    void buildMenu();
    // Emits `signal` with the address of the selected row (at most one).
    void emitSelected(void (AddressBookPage::*signal)(const QString&));

    Ui::AddressBookPage* ui;
    AddressTableModel* model = nullptr;
    OptionsModel* optionsModel = nullptr;
    const Purpose purpose;
    const Tab tab;
    QSortFilterProxyModel* proxyModel = nullptr;
    QMenu* contextMenu = nullptr;
    QAction* deleteAction = nullptr;
    QString addressToSelect;
};

#endif
