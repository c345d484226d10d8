// One of the wallet's address lists: the payees' (sending) or the wallet's
// own (receiving) addresses with their labels, and the actions on the
// selected address.
//
// GUI thread only.
#ifndef TOVALINE_QT_ADDRESSBOOKPAGE_H
#define TOVALINE_QT_ADDRESSBOOKPAGE_H

#include <QWidget>

class AddressTableModel;
class OptionsModel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

class AddressBookPage : public QWidget
{
    Q_OBJECT

public:
    enum Purpose { ForSending = 0, ManageBook = 1 };
    enum Tab { SendingAddresses = 0, ReceivingAddresses = 1 };

    AddressBookPage(Purpose purpose, Tab tab, QWidget* parent = nullptr);

    // Shows the rows of this page's tab only.
    void attachAddressModel(AddressTableModel* model);
    void attachOptionsModel(OptionsModel* model) { optionsModel = model; }
    QTableView* table() const { return view; }
    // The address of the selected row; empty without a selection.
    QString selectedAddress() const;

Q_SIGNALS:
    void sendCoins(const QString& address);
    void verifyMessage(const QString& address);
    void signMessage(const QString& address);

private:
    Tab tab;
    QTableView* view;
    QSortFilterProxyModel* proxy = nullptr;
    OptionsModel* optionsModel = nullptr;
};

#endif
