/*
 * Shows one kind of address book entry in a sortable table and turns clicks and menu choices into
 * model edits, dialogs, clipboard copies or signals. The constructor lays out the widgets and the
 * menu; attachAddressModel() then puts a sorting and filtering proxy between the model and the
 * view, which has no selection model before that. Rows taken from the view are therefore proxy
 * rows and need mapping before they are used on the table model. Edits go to the model, and the
 * view follows when the model reports the change. In picker mode accepting and rejecting both end
 * in done(), which stores the choice.
 */
#include "qt/addressbookpage.h"

#include "qt/addresstablemodel.h"
#include "qt/csvmodelwriter.h"
#include "qt/editaddressdialog.h"
#include "qt/guiutil.h"

#include <QAction>
#include <QCursor>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The name has to match a slot: a button called "copyAddress" is wired to on_copyAddress_clicked()
// by connectSlotsByName() in setupUi(). The dialog is the parent and deletes the button.
QPushButton* NewButton(QDialog* dialog, const char* name, const char* icon, const QString& text,
                       const QString& toolTip)
{
    QPushButton* button = new QPushButton(QIcon(QString::fromLatin1(icon)), text, dialog);
    button->setObjectName(QString::fromLatin1(name));
    if (!toolTip.isEmpty())
        button->setToolTip(toolTip);
    return button;
}

} // namespace

// Page::tr() puts the texts in the translation context of the page class, not of this plain
// struct, which has no tr() of its own.
void Ui::AddressBookPage::setupUi(QDialog* dialog)
{
    using Page = ::AddressBookPage;
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("AddressBookPage");
    dialog->resize(760, 380);
    dialog->setWindowTitle(Page::tr("Address Book"));
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    labelExplanation = new QLabel(dialog);
    labelExplanation->setObjectName("labelExplanation");
    labelExplanation->setTextFormat(Qt::PlainText);
    labelExplanation->setWordWrap(true);
    verticalLayout->addWidget(labelExplanation);

    tableView = new QTableView(dialog);
    tableView->setObjectName("tableView");
    // Makes the view emit customContextMenuRequested, which the constructor connects to
    // contextualMenu(); the default policy would not emit it.
    tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    tableView->setTabKeyNavigation(false);
    tableView->setAlternatingRowColors(true);
    // At most one whole row can be selected, which onEditAction(), on_deleteAddress_clicked() and
    // done() rely on.
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSortingEnabled(true);
    tableView->verticalHeader()->setVisible(false);
    tableView->setToolTip(Page::tr("Double-click to edit address or label"));
    verticalLayout->addWidget(tableView);

    // Created without a parent; addLayout() below hands it to verticalLayout.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    newAddress = NewButton(dialog, "newAddress", ":/icons/add", Page::tr("&New Address"), Page::tr("Create a new address"));
    copyAddress = NewButton(dialog, "copyAddress", ":/icons/editcopy", Page::tr("&Copy Address"),
                            Page::tr("Copy the currently selected address to the system clipboard"));
    showQRCode = NewButton(dialog, "showQRCode", ":/icons/qrcode", Page::tr("Show &QR Code"), QString());
    signMessage = NewButton(dialog, "signMessage", ":/icons/edit", Page::tr("Sign &Message"),
                            Page::tr("Sign a message to prove you own a Tovaline address"));
    verifyMessage = NewButton(dialog, "verifyMessage", ":/icons/transaction_0", Page::tr("&Verify Message"),
                              Page::tr("Verify a message to ensure it was signed with a specified Tovaline address"));
    deleteAddress = NewButton(dialog, "deleteAddress", ":/icons/remove", Page::tr("&Delete"),
                              Page::tr("Delete the currently selected address from the list"));
    exportButton = NewButton(dialog, "exportButton", ":/icons/export", Page::tr("&Export"),
                             Page::tr("Export the data in the current tab to a file"));
    for (QPushButton* button : {newAddress, copyAddress, showQRCode, signMessage, verifyMessage, deleteAddress})
        horizontalLayout->addWidget(button);
    horizontalLayout->addStretch();
    horizontalLayout->addWidget(exportButton);
    verticalLayout->addLayout(horizontalLayout);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    buttonBox->setObjectName("buttonBox");
    verticalLayout->addWidget(buttonBox);
    // Has to come last: it looks up existing children by object name, so a button created or named
    // later would stay unconnected.
    QMetaObject::connectSlotsByName(dialog);
}

// The purpose decides how the dialog ends, the tab which entries and actions it offers. Both are
// const, so the choices made here hold for the page's lifetime.
AddressBookPage::AddressBookPage(Purpose purposeIn, Tab tabIn, QWidget* parent)
    : QDialog(parent), ui(new Ui::AddressBookPage), purpose(purposeIn), tab(tabIn)
{
    ui->setupUi(this);
    ui->showQRCode->hide();
    // In the picker a double click accepts the row, so in-place editing is switched off; otherwise
    // the same double click could open an editor.
    if (purpose == PickAddress) {
        connect(ui->tableView, &QTableView::doubleClicked, this, &QDialog::accept);
        ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        ui->tableView->setFocus();
        ui->exportButton->hide();
    } else {
        ui->buttonBox->hide();
    }
    if (tab == SendingAddresses) {
        ui->labelExplanation->setText(tr("These are your Tovaline addresses for sending payments. Always check the "
                                         "amount and the receiving address before sending coins."));
        ui->deleteAddress->setVisible(true);
        ui->signMessage->setVisible(false);
    } else {
        ui->labelExplanation->setText(tr("These are your Tovaline addresses for receiving payments. You may want to "
                                         "give a different one to each sender so you can keep track of who is "
                                         "paying you."));
        ui->deleteAddress->setVisible(false);
        ui->signMessage->setVisible(true);
    }
    // Must follow setupUi(), because the actions copy their texts from the buttons.
    buildMenu();
    connect(ui->tableView, &QWidget::customContextMenuRequested, this, &AddressBookPage::contextualMenu);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

// Frees only the struct of pointers; the widgets are children of the dialog and are deleted with
// it.
AddressBookPage::~AddressBookPage() { delete ui; }

QTableView* AddressBookPage::table() const { return ui->tableView; }

void AddressBookPage::buildMenu()
{
    QAction* copyAddressAction = new QAction(ui->copyAddress->text(), this);
    QAction* copyLabelAction = new QAction(tr("Copy &Label"), this);
    QAction* editAction = new QAction(tr("&Edit"), this);
    QAction* sendCoinsAction = new QAction(tr("Send &Coins"), this);
    QAction* showQRCodeAction = new QAction(ui->showQRCode->text(), this);
    QAction* signMessageAction = new QAction(ui->signMessage->text(), this);
    QAction* verifyMessageAction = new QAction(ui->verifyMessage->text(), this);
    // Created on both tabs, though only the sending menu shows it, because selectionChanged() uses
    // it without a null check.
    deleteAction = new QAction(ui->deleteAddress->text(), this);

    // addAction() does not take ownership, so the actions stay children of the page. Actions that
    // repeat a button use that button's slot, which keeps both routes the same.
    contextMenu = new QMenu(this);
    contextMenu->setObjectName("contextMenu");
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(editAction);
    // Receiving entries get no delete item; AddressTableModel::removeRows() refuses them too.
    if (tab == SendingAddresses)
        contextMenu->addAction(deleteAction);
    contextMenu->addSeparator();
    if (tab == SendingAddresses) {
        contextMenu->addAction(sendCoinsAction);
        contextMenu->addAction(verifyMessageAction);
    } else {
        contextMenu->addAction(signMessageAction);
    }

    connect(copyAddressAction, &QAction::triggered, this, &AddressBookPage::on_copyAddress_clicked);
    connect(copyLabelAction, &QAction::triggered, this, &AddressBookPage::onCopyLabelAction);
    connect(editAction, &QAction::triggered, this, &AddressBookPage::onEditAction);
    connect(deleteAction, &QAction::triggered, this, &AddressBookPage::on_deleteAddress_clicked);
    connect(sendCoinsAction, &QAction::triggered, this, &AddressBookPage::onSendCoinsAction);
    connect(showQRCodeAction, &QAction::triggered, this, &AddressBookPage::on_showQRCode_clicked);
    connect(signMessageAction, &QAction::triggered, this, &AddressBookPage::on_signMessage_clicked);
    connect(verifyMessageAction, &QAction::triggered, this, &AddressBookPage::on_verifyMessage_clicked);
}

// A null model is stored, but the view keeps whatever it showed before.
void AddressBookPage::attachAddressModel(AddressTableModel* modelIn)
{
    model = modelIn;
    if (!model)
        return;
    proxyModel = new QSortFilterProxyModel(this);
    proxyModel->setSourceModel(model);
    proxyModel->setDynamicSortFilter(true);
    proxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    proxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The filter compares each row's kind tag, not its visible text. On the sending tab the
    // pattern is "S", so a receiving row, which answers "R" for this role, is dropped. A fixed
    // string matches anywhere in the text, so neither tag may contain the other.
    proxyModel->setFilterRole(AddressTableModel::EntryKindRole);
    proxyModel->setFilterFixedString(tab == SendingAddresses ? AddressTableModel::SendingTag
                                                             : AddressTableModel::ReceivingTag);
    ui->tableView->setModel(proxyModel);
    ui->tableView->sortByColumn(AddressTableModel::LabelColumn, Qt::AscendingOrder);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::LabelColumn, QHeaderView::Stretch);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::AddressColumn,
                                                            QHeaderView::ResizeToContents);
    // setModel() creates the selection model, so this connection cannot be made any earlier.
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AddressBookPage::selectionChanged);
    // Listens to the table model, not the proxy, so insertions of both kinds arrive. The proxy was
    // connected to the model first and has already handled the new row when selectNewAddress()
    // maps it.
    connect(model, &QAbstractItemModel::rowsInserted, this, &AddressBookPage::selectNewAddress);
    // Nothing is selected yet, so this disables the buttons that need an entry.
    selectionChanged();
}

void AddressBookPage::on_copyAddress_clicked()
{
    GUIUtil::copySelectedEntry(ui->tableView, AddressTableModel::AddressColumn);
}

void AddressBookPage::onCopyLabelAction()
{
    GUIUtil::copySelectedEntry(ui->tableView, AddressTableModel::LabelColumn);
}

void AddressBookPage::onEditAction()
{
    QItemSelectionModel* selection = ui->tableView->selectionModel();
    if (!selection || !model)
        return;
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty())
        return;
    EditAddressDialog dialog(tab == SendingAddresses ? EditAddressDialog::ChangeSending
                                                     : EditAddressDialog::ChangeReceiving);
    dialog.attachAddressModel(model);
    // The dialog works on the table model, whose rows are ordered by address, while the view is
    // sorted by the user's choice. View row 0 may be, say, table row 5, and passing it unmapped
    // would edit another entry.
    dialog.showRow(proxyModel->mapToSource(rows.at(0)).row());
    dialog.exec();
}

void AddressBookPage::on_newAddress_clicked()
{
    if (!model)
        return;
    EditAddressDialog dialog(tab == SendingAddresses ? EditAddressDialog::AddSending : EditAddressDialog::AddReceiving,
                             this);
    dialog.attachAddressModel(model);
    // Only remembers the address; selectNewAddress() selects its row when an insertion is reported
    // after this point.
    if (dialog.exec() == QDialog::Accepted)
        addressToSelect = dialog.enteredAddress();
}

void AddressBookPage::on_deleteAddress_clicked()
{
    QItemSelectionModel* selection = ui->tableView->selectionModel();
    if (!selection)
        return;
    const QModelIndexList rows = selection->selectedRows();
    // The view's model is the proxy, so the view's row number is right here without mapping: the
    // proxy translates it and calls removeRows() on the table model.
    if (!rows.isEmpty())
        ui->tableView->model()->removeRow(rows.at(0).row());
}

void AddressBookPage::emitSelected(void (AddressBookPage::*signal)(const QString&))
{
    QItemSelectionModel* selection = ui->tableView->selectionModel();
    if (!selection)
        return;
    // A row is selected as a whole, so the address column is asked for explicitly, whichever cell
    // was clicked. With no selection the loop emits nothing.
    for (const QModelIndex& index : selection->selectedRows(AddressTableModel::AddressColumn))
        Q_EMIT(this->*signal)(index.data(Qt::DisplayRole).toString());
}

void AddressBookPage::onSendCoinsAction() { emitSelected(&AddressBookPage::sendCoins); }
void AddressBookPage::on_signMessage_clicked() { emitSelected(&AddressBookPage::signMessage); }
void AddressBookPage::on_verifyMessage_clicked() { emitSelected(&AddressBookPage::verifyMessage); }

// Showing an address as a QR code is not offered.
void AddressBookPage::on_showQRCode_clicked() {}

// Runs on each selection change and once from attachAddressModel(). With an entry selected, the
// sending tab offers delete and verify, the receiving tab sign, and both offer copy.
void AddressBookPage::selectionChanged()
{
    QItemSelectionModel* selection = ui->tableView->selectionModel();
    if (!selection)
        return;
    if (selection->hasSelection()) {
        const bool fSending = tab == SendingAddresses;
        ui->deleteAddress->setEnabled(fSending);
        ui->deleteAddress->setVisible(fSending);
        deleteAction->setEnabled(fSending);
        ui->signMessage->setEnabled(!fSending);
        ui->signMessage->setVisible(!fSending);
        ui->verifyMessage->setEnabled(fSending);
        ui->verifyMessage->setVisible(fSending);
        ui->copyAddress->setEnabled(true);
        ui->showQRCode->setEnabled(true);
    } else {
        // Only the enabled state changes here; visibility stays as it was. deleteAction is left
        // alone, since contextualMenu() opens the menu only over an entry.
        for (QPushButton* button :
             {ui->deleteAddress, ui->showQRCode, ui->copyAddress, ui->signMessage, ui->verifyMessage})
            button->setEnabled(false);
    }
}

// QDialog's accept() and reject() both call this, so OK, a double click and Escape all pass
// through here.
void AddressBookPage::done(int retval)
{
    // A page of the main window is never closed this way.
    if (purpose == ManageBook)
        return;
    QItemSelectionModel* selection = ui->tableView->selectionModel();
    // Without a model there is nothing to pick; the picker still closes.
    if (!selection || !model) {
        QDialog::done(QDialog::Rejected);
        return;
    }
    // Drops the address of an earlier run, so that a run without a selection cannot return it.
    returnValue.clear();
    for (const QModelIndex& index : selection->selectedRows(AddressTableModel::AddressColumn))
        returnValue = index.data(Qt::DisplayRole).toString();
    // OK without a selection becomes Rejected, so an accepted run has a non-empty address. Escape
    // with a row selected still fills returnValue but passes Rejected on, so callers must check
    // the result before using it.
    QDialog::done(returnValue.isEmpty() ? QDialog::Rejected : retval);
}

void AddressBookPage::on_exportButton_clicked()
{
    const QString filename = GUIUtil::askSaveFileName(this, tr("Export Address Book Data"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    if (filename.isEmpty())
        return;
    CSVModelWriter writer(filename);
    // Exporting through the proxy writes only this tab's entries, in the order the table shows
    // them.
    writer.setSourceModel(proxyModel);
    // EditRole gives the stored label, so an unlabelled entry is exported as empty text and not as
    // the "(no label)" placeholder of DisplayRole.
    writer.addExportColumn(QStringLiteral("Label"), AddressTableModel::LabelColumn, Qt::EditRole);
    writer.addExportColumn(QStringLiteral("Address"), AddressTableModel::AddressColumn, Qt::EditRole);
    if (writer.writeFile())
        return;
    QMessageBox box(QMessageBox::Critical, tr("Error exporting"), tr("Could not write to file %1.").arg(filename),
                    QMessageBox::Abort, this);
    box.setTextFormat(Qt::PlainText); // a file name, never markup
    box.setDefaultButton(QMessageBox::Abort);
    box.exec();
}

// The point is in the view's coordinates, which indexAt() needs, while exec() wants a global
// position, hence the cursor's. Empty space below the rows opens no menu.
void AddressBookPage::contextualMenu(const QPoint& point)
{
    if (ui->tableView->indexAt(point).isValid())
        contextMenu->exec(QCursor::pos());
}

// Checks only the first inserted row, which is enough because AddressTablePriv::updateEntry()
// inserts one row at a time.
void AddressBookPage::selectNewAddress(const QModelIndex& parent, int begin, int /*end*/)
{
    if (!proxyModel || addressToSelect.isEmpty())
        return;
    // Gives an invalid index when the filter hides the row, as for an address of the other tab's
    // kind.
    const QModelIndex index = proxyModel->mapFromSource(model->index(begin, AddressTableModel::AddressColumn, parent));
    if (index.isValid() && index.data(Qt::EditRole).toString() == addressToSelect) {
        ui->tableView->setFocus();
        ui->tableView->selectRow(index.row());
        // Forgotten once found, so later insertions do not move the user's selection.
        addressToSelect.clear();
    }
}
