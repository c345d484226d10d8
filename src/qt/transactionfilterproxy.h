// The sort-and-filter proxy between the transaction table and the history
// page: it hides rows outside a date window, of a kind outside a type mask,
// whose address and label both lack a search text, or whose net amount is
// below a minimum in absolute value, and can cap the rows it reports.
//
//   TransactionFilterProxy proxy;
//   proxy.setSourceModel(walletModel->transactionTable());
//   proxy.setTypeMask(TransactionFilterProxy::typeBit(TxKindMined));
//   proxy.setSearchText("shop");
//
// The rows are read through the table's roles (KindRole, AddressTextRole,
// AddressLabelRole, NetAmountRole) and the date column's edit value, the
// record's time in seconds since 1970. GUI thread only.
#ifndef TOVALINE_QT_TRANSACTIONFILTERPROXY_H
#define TOVALINE_QT_TRANSACTIONFILTERPROXY_H

#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QString>

class TransactionFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TransactionFilterProxy(QObject* parent = nullptr);

    // Local date-times of the Unix times 0 and 4294967295.
    static const QDateTime EARLIEST_DATE;
    static const QDateTime LATEST_DATE;
    // Every kind: all 32 bits.
    static constexpr quint32 ANY_TYPE = 0xFFFFFFFFu;
    // The mask bit of a record kind (a TxKind).
    static constexpr quint32 typeBit(int kind) { return 1u << (static_cast<quint32>(kind) % 32); }

    // Each setter but setRowLimit tests every row again at once.
    // Both bounds are inclusive.
    void setDateWindow(const QDateTime& from, const QDateTime& to);
    // Case-insensitive; empty matches every row.
    void setSearchText(const QString& text);
    void setTypeMask(quint32 mask);
    // In base units, against the absolute net amount.
    void setMinimumAmount(qint64 minimum);
    // -1 for no limit. Applies to the filtered, sorted rows; does not re-filter.
    void setRowLimit(int limit);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // The date window as milliseconds since 1970.
    qint64 fromMSecs = 0;
    qint64 toMSecs = 0;
    QString searchText;
    quint32 typeMask = ANY_TYPE;
    qint64 minAmount = 0;
    int rowLimit = -1;
};

#endif
