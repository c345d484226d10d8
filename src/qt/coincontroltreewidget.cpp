#include "qt/coincontroltreewidget.h"

#include <QDialog>
#include <QKeyEvent>

CoinControlTreeWidget::CoinControlTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

void CoinControlTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        event->ignore();
        QTreeWidgetItem* item = currentItem();
        if (item == nullptr)
            return; // an empty list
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

bool CoinControlTreeItem::operator<(const QTreeWidgetItem& other) const
{
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    return text(column).compare(other.text(column), Qt::CaseSensitive) < 0;
}
