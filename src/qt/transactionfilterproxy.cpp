/*
 * Tests each record by kind, time, text and amount, in that order, and stops at the first test
 * that fails. The setters store a criterion and invalidate the filter, which makes the base class
 * call filterAcceptsRow again. The row limit stands apart: rowCount applies it to the rows that
 * passed.
 */
#include "qt/transactionfilterproxy.h"

#include "qt/transactiontablemodel.h"

#include <algorithm>

const QDateTime TransactionFilterProxy::EARLIEST_DATE = QDateTime::fromSecsSinceEpoch(0);
const QDateTime TransactionFilterProxy::LATEST_DATE = QDateTime::fromSecsSinceEpoch(0xFFFFFFFFLL);

TransactionFilterProxy::TransactionFilterProxy(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // The members start with both bounds at 0, which would pass only records of time 0.
    setDateWindow(EARLIEST_DATE, LATEST_DATE);
}

void TransactionFilterProxy::setDateWindow(const QDateTime& from, const QDateTime& to)
{
    fromMSecs = from.toMSecsSinceEpoch();
    toMSecs = to.toMSecsSinceEpoch();
    invalidateFilter();
}

void TransactionFilterProxy::setSearchText(const QString& text)
{
    searchText = text;
    invalidateFilter();
}

void TransactionFilterProxy::setTypeMask(quint32 mask)
{
    typeMask = mask;
    invalidateFilter();
}

void TransactionFilterProxy::setMinimumAmount(qint64 minimum)
{
    minAmount = minimum;
    invalidateFilter();
}

void TransactionFilterProxy::setRowLimit(int limit) { rowLimit = limit; }

int TransactionFilterProxy::rowCount(const QModelIndex& parent) const
{
    const int count = QSortFilterProxyModel::rowCount(parent);
    // With a limit of 5, 12 passing rows are reported as 5 and 3 as 3.
    return rowLimit == -1 ? count : std::min(count, rowLimit);
}

// A role is read only when its test can still reject the row.
bool TransactionFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);

    const int kind = index.data(TransactionTableModel::KindRole).toInt();
    // Kind 4 has bit 16 and kind 1 has bit 2, so a mask of 18 passes just these two.
    if ((typeMask & typeBit(kind)) == 0)
        return false;

    // The record's time (TimeRole's instant) as the date column's seconds:
    // a local date-time per row costs the C library's time zone check.
    const qint64 timeMSecs =
        index.sibling(sourceRow, TransactionTableModel::ColDate).data(Qt::EditRole).toLongLong() * 1000;
    if (timeMSecs < fromMSecs || toMSecs < timeMSecs)
        return false;

    // The address comes first, so a match there saves the label lookup.
    if (!searchText.isEmpty() &&
        !index.data(TransactionTableModel::AddressTextRole).toString().contains(searchText, Qt::CaseInsensitive) &&
        !index.data(TransactionTableModel::AddressLabelRole).toString().contains(searchText, Qt::CaseInsensitive))
        return false;

    // No absolute amount is below such a minimum, so the amount need not be read.
    if (minAmount <= 0)
        return true;
    const qint64 amount = index.data(TransactionTableModel::NetAmountRole).toLongLong();
    return (amount < 0 ? -amount : amount) >= minAmount;
}
