// The coin-control list: a tree widget whose Space toggles the current
// row's check box and whose Escape ends the dialog it sits in (accepted),
// and the list's rows, which sort by plain text comparison so that numbers
// padded with leading blanks sort by value.
//
// GUI thread only.
#ifndef TOVALINE_QT_COINCONTROLTREEWIDGET_H
#define TOVALINE_QT_COINCONTROLTREEWIDGET_H

#include <QTreeWidget>
#include <QTreeWidgetItem>

class CoinControlTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CoinControlTreeWidget(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A row of the list. Compares the sort column's texts code unit by code
// unit: locale-aware comparison may skip blanks, and the padded number
// columns depend on them.
class CoinControlTreeItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override;

    static bool textLess(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column);
    // Sorts rows not yet in a list the way the list sorts its rows (stable,
    // by textLess of column), cheaper than sorting them once shown.
    static void sortRows(QList<QTreeWidgetItem*>& rows, int column, Qt::SortOrder order);
};

#endif
