#include "addressbookpage.h"

#include "addresstablemodel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

AddressBookPage::AddressBookPage(Purpose /*purpose*/, Tab tabIn, QWidget* parent) : QWidget(parent), tab(tabIn)
{
    QVBoxLayout* layout = new QVBoxLayout(this);
    view = new QTableView(this);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSortingEnabled(true);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(view);

    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    const auto addButton = [&](const QString& text, void (AddressBookPage::*signal)(const QString&)) {
        QPushButton* button = new QPushButton(text, this);
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, signal] {
            const QString address = selectedAddress();
            if (!address.isEmpty())
                Q_EMIT(this->*signal)(address);
        });
    };
    if (tab == SendingAddresses) {
        addButton(tr("Send coins"), &AddressBookPage::sendCoins);
        addButton(tr("Verify message"), &AddressBookPage::verifyMessage);
    } else {
        addButton(tr("Sign message"), &AddressBookPage::signMessage);
    }
    layout->addLayout(buttons);
}

void AddressBookPage::attachAddressModel(AddressTableModel* model)
{
    if (!model)
        return;
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model);
    proxy->setFilterRole(AddressTableModel::EntryKindRole);
    proxy->setFilterFixedString(tab == SendingAddresses ? AddressTableModel::SendingTag
                                                        : AddressTableModel::ReceivingTag);
    proxy->setDynamicSortFilter(true);
    proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    view->setModel(proxy);
    view->sortByColumn(AddressTableModel::LabelColumn, Qt::AscendingOrder);
}

QString AddressBookPage::selectedAddress() const
{
    if (!view->selectionModel())
        return QString();
    const QModelIndexList rows = view->selectionModel()->selectedRows(AddressTableModel::AddressColumn);
    return rows.isEmpty() ? QString() : rows.first().data(Qt::EditRole).toString();
}
