#include "transactionview.h"

#include "csvmodelwriter.h"
#include "transactiontablemodel.h"
#include "walletmodel.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

TransactionView::TransactionView(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new QTableView(this);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSortingEnabled(true);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(view);
    connect(view, &QTableView::doubleClicked, this, &TransactionView::doubleClicked);
}

void TransactionView::attachWalletModel(WalletModel* model)
{
    walletModel = model;
    if (!model || !model->transactionTable())
        return;
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model->transactionTable());
    proxy->setSortRole(Qt::EditRole);
    view->setModel(proxy);
    view->sortByColumn(1, Qt::DescendingOrder);
}

void TransactionView::showDetails()
{
    if (!view->selectionModel())
        return;
    const QModelIndexList rows = view->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    QMessageBox box(QMessageBox::Information, tr("Transaction details"),
                    rows.first().data(Qt::ToolTipRole).toString(), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TransactionView::exportTo(const QString& filename) const
{
    if (!proxy)
        return false;
    CSVModelWriter writer(filename);
    writer.setSourceModel(proxy);
    writer.addExportColumn(tr("Date"), 1, Qt::DisplayRole);
    writer.addExportColumn(tr("Type"), 2, Qt::DisplayRole);
    writer.addExportColumn(tr("Address"), 3, Qt::DisplayRole);
    writer.addExportColumn(tr("Amount"), 4, Qt::DisplayRole);
    return writer.writeFile();
}

void TransactionView::exportClicked()
{
    if (!proxy)
        return;
    const QString filename = QFileDialog::getSaveFileName(this, tr("Export Transaction Data"), QString(),
                                                          tr("Comma separated file (*.csv)"));
    if (filename.isEmpty())
        return;
    if (!exportTo(filename)) {
        QMessageBox box(QMessageBox::Critical, tr("Error exporting"), tr("Could not write to file %1.").arg(filename),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}
