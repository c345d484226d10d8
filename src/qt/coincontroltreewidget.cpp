/*
 * Handles two keys itself and leaves the rest to QTreeWidget, and gives the list and sortRows one
 * shared comparison, textLess, so that rows sorted before insertion stand in the order the shown
 * list would give them.
 */
#include "qt/coincontroltreewidget.h"

#include <QDialog>
#include <QKeyEvent>

#include <algorithm>

CoinControlTreeWidget::CoinControlTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

void CoinControlTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        event->ignore();
        QTreeWidgetItem* item = currentItem();
        if (item == nullptr)
            return; // an empty list
        // A partly checked row counts as not checked, so Space makes it fully checked.
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Taken here: the dialog's own Escape handling would turn the
        // accepted result into a rejected one.
        event->accept();
        if (auto* dialog = qobject_cast<QDialog*>(window()))
            dialog->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

bool CoinControlTreeItem::textLess(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column)
{
    return a.text(column).compare(b.text(column), Qt::CaseSensitive) < 0;
}

bool CoinControlTreeItem::operator<(const QTreeWidgetItem& other) const
{
    // A row in no tree has no sort column to ask for and compares by column 0.
    return textLess(*this, other, treeWidget() != nullptr ? treeWidget()->sortColumn() : 0);
}

void CoinControlTreeItem::sortRows(QList<QTreeWidgetItem*>& rows, int column, Qt::SortOrder order)
{
    // Descending swaps the arguments instead of negating the result: the comparison stays strict
    // and equal rows keep their order.
    if (order == Qt::AscendingOrder)
        std::stable_sort(rows.begin(), rows.end(),
                         [column](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return textLess(*a, *b, column); });
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [column](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return textLess(*b, *a, column); });
}
