// The table behind the transaction history: the display records of every
// listed wallet transaction, sorted by transaction id, with five columns and
// the roles the history page and its filter read.
//
//   TransactionTableModel* table = walletModel->transactionTable();
//   QString html = table->index(row, 0).data(TransactionTableModel::DetailsHtmlRole).toString();
//
// Lives on the GUI thread. Wallet changes arrive queued through the wallet
// model. Applying a change, the 250 ms tick and the status refresh of a row
// only try cs_main, then cs_wallet: a change that cannot lock stays queued
// and is applied, in order, at the next tick; a row that cannot lock keeps
// its previous status. Only the details page (a user action) waits for the
// locks.
#ifndef TOVALINE_QT_TRANSACTIONTABLEMODEL_H
#define TOVALINE_QT_TRANSACTIONTABLEMODEL_H

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

class CWallet;
class QTimer;
class TransactionTableCache;
class WalletModel;
struct TxRecord;

class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    TransactionTableModel(CWallet* wallet, WalletModel* parent);
    ~TransactionTableModel() override;

    enum ColumnIndex {
        ColStatus = 0,
        ColDate = 1,
        ColType = 2,
        ColAddress = 3,
        ColAmount = 4,
    };

    enum RoleIndex {
        KindRole = Qt::UserRole, // 256: TxKind
        TimeRole,                // QDateTime
        DetailsHtmlRole,         // the details page
        AddressTextRole,
        AddressLabelRole,
        NetAmountRole,     // qint64
        TransactionIdRole, // txid-NNN
        IsConfirmedRole,
        AmountTextRole, // without brackets
    };

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Wallet changes not applied yet because the locks were busy.
    int pendingChangeCount() const;

public slots:
    // hash: 64 hex digits; status: a ChangeType number.
    void updateTransaction(const QString& hash, int status);
    void updateConfirmations();
    void updateDisplayUnit();

private:
    friend class TransactionTableCache;

    QString statusText(const TxRecord& rec) const;
    QString dateText(const TxRecord& rec) const;
    QString lookupAddressText(const std::string& address, bool full) const;
    QString typeText(const TxRecord& rec) const;
    QVariant typeIcon(const TxRecord& rec) const;
    QString addressText(const TxRecord& rec, bool full) const;
    QVariant addressColor(const TxRecord& rec) const;
    QString amountText(const TxRecord& rec, bool bracketed) const;
    QVariant statusIcon(const TxRecord& rec) const;
    QString tooltipText(const TxRecord& rec) const;
    QString labelOf(const std::string& address) const;
    QString detailsHtml(const TxRecord& rec) const;
    QVariant cellData(const TxRecord& rec, int column, int role) const;
    void emitColumnChanged(int column);

    CWallet* const wallet;
    WalletModel* const walletModel;
    QStringList columns;
    std::unique_ptr<TransactionTableCache> cache;
    int refreshedAtHeight = 0;
    QTimer* timer;
};

#endif
