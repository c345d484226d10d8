// The wallet's transaction history as a sortable table, with the details of
// a row and a CSV export of the list.
//
// GUI thread only.
#ifndef TOVALINE_QT_TRANSACTIONVIEW_H
#define TOVALINE_QT_TRANSACTIONVIEW_H

#include <QWidget>

class QModelIndex;
class QSortFilterProxyModel;
class QTableView;
class WalletModel;

class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(QWidget* parent = nullptr);
    void attachWalletModel(WalletModel* model);
    QTableView* table() const { return view; }

    // Writes the listed rows to filename; false when it cannot be written.
    bool exportTo(const QString& filename) const;

Q_SIGNALS:
    void doubleClicked(const QModelIndex& index);

public Q_SLOTS:
    void showDetails();
    void exportClicked();

private:
    QTableView* view;
    QSortFilterProxyModel* proxy = nullptr;
    WalletModel* walletModel = nullptr;
};

#endif
