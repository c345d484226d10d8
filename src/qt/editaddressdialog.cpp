/*
 * Lets the user create or edit one address book entry, with the mode deciding between the two and
 * whether the address can be typed. A data widget mapper fills the fields from the model row given
 * to showRow, but saving bypasses it: accept() calls storeEntry, which adds or changes the entry
 * through the model directly. The dialog closes only when that succeeds; otherwise failedStatus
 * picks the message and the input stays for correction. attachAddressModel must come before
 * showRow, since the mapper has no model until then.
 */
#include "qt/editaddressdialog.h"

#include "qt/guiutil.h"

#include <QDataWidgetMapper>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

void Ui::EditAddressDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("EditAddressDialog");
    dialog->resize(457, 126);
    dialog->setWindowTitle(::EditAddressDialog::tr("Edit Address"));
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    // Made without a parent; addLayout below hands it to the outer layout.
    formLayout = new QFormLayout();
    formLayout->setObjectName("formLayout");
    formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    label = new QLabel(::EditAddressDialog::tr("&Label"), dialog);
    label->setObjectName("label");
    labelEdit = new QLineEdit(dialog);
    labelEdit->setObjectName("labelEdit");
    labelEdit->setToolTip(::EditAddressDialog::tr("The label associated with this address book entry"));
    // The "&" shortcut of a caption moves the focus only because the caption has a buddy field.
    label->setBuddy(labelEdit);
    formLayout->addRow(label, labelEdit);
    label_2 = new QLabel(::EditAddressDialog::tr("&Address"), dialog);
    label_2->setObjectName("label_2");
    addressEdit = new QLineEdit(dialog);
    addressEdit->setObjectName("addressEdit");
    addressEdit->setToolTip(::EditAddressDialog::tr("The address associated with this address book entry. This can only "
                                                    "be modified for sending addresses."));
    label_2->setBuddy(addressEdit);
    formLayout->addRow(label_2, addressEdit);
    verticalLayout->addLayout(formLayout);
    buttonBox = GUIUtil::addOkCancelButtons(dialog, verticalLayout);
    // Connects slots by the child objects' names, so it has to follow the creation and naming of
    // the widgets.
    QMetaObject::connectSlotsByName(dialog);
}

EditAddressDialog::EditAddressDialog(Mode modeIn, QWidget* parent)
    : QDialog(parent), ui(new Ui::EditAddressDialog), mapper(nullptr), mode(modeIn)
{
    ui->setupUi(this);
    GUIUtil::configureAddressEdit(ui->addressEdit, this);
    switch (mode) {
    case AddReceiving:
        setWindowTitle(tr("New receiving address"));
        // Receiving addresses are not typed by the user, so the field is disabled in both
        // receiving modes.
        ui->addressEdit->setEnabled(false);
        break;
    case AddSending:
        setWindowTitle(tr("New sending address"));
        break;
    case ChangeReceiving:
        setWindowTitle(tr("Edit receiving address"));
        ui->addressEdit->setEnabled(false);
        break;
    case ChangeSending:
        setWindowTitle(tr("Edit sending address"));
        break;
    }
    mapper = new QDataWidgetMapper(this);
    // Manual submit keeps typed text out of the model until storeEntry writes it; otherwise
    // leaving a field could already change the entry.
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
}

// Frees only the struct of pointers; the widgets belong to the dialog and are deleted with it.
EditAddressDialog::~EditAddressDialog() { delete ui; }

void EditAddressDialog::attachAddressModel(AddressTableModel* modelIn)
{
    model = modelIn;
    if (!model)
        return;
    mapper->setModel(model);
    mapper->addMapping(ui->labelEdit, AddressTableModel::LabelColumn);
    mapper->addMapping(ui->addressEdit, AddressTableModel::AddressColumn);
}

void EditAddressDialog::showRow(int row) { mapper->setCurrentIndex(row); }

// Sets both the remembered address and the field, so they agree before anything is stored.
void EditAddressDialog::presetAddress(const QString& addressIn)
{
    address = addressIn;
    ui->addressEdit->setText(addressIn);
}

// Resets failedStatus first, so that a reason left from an earlier attempt is not reported again.
// The two store methods return false on failure; where they recorded no reason, the model's last
// status is taken.
bool EditAddressDialog::storeEntry()
{
    failedStatus = EditOk;
    if (!model)
        return false;
    const bool fStored = (mode == AddReceiving || mode == AddSending) ? storeNewEntry() : storeEditedEntry();
    if (!fStored && failedStatus == EditOk)
        failedStatus = model->lastEditStatus();
    return fStored;
}

bool EditAddressDialog::storeNewEntry()
{
    // An empty address returned by the model means that the entry was refused.
    address = model->addEntry(mode == AddSending ? AddressTableModel::SendingTag : AddressTableModel::ReceivingTag,
                              ui->labelEdit->text(), ui->addressEdit->text());
    return !address.isEmpty();
}

// Writes the label, then the address, each checked: a refused address
// (invalid, already in the book) or a refused write is the user's to
// correct, not a silent close. An unchanged value is no refusal.
bool EditAddressDialog::storeEditedEntry()
{
    // A negative row means that no row was shown, so there is nothing to change.
    const int row = mapper->currentIndex();
    if (row < 0)
        return false;
    const auto write = [&](int column, const QString& text) {
        if (model->setData(model->index(row, column), text, Qt::EditRole) ||
            model->lastEditStatus() == EditNoChanges)
            return true;
        // Read right after the refusal, before another call on the model can replace it.
        failedStatus = model->lastEditStatus();
        return false;
    };
    // A refused label stops before the address is tried. When only the address is refused, the
    // label is already stored; on the next attempt it counts as unchanged and passes. In receiving
    // mode the disabled field's text goes through the same check.
    if (!write(AddressTableModel::LabelColumn, ui->labelEdit->text()) ||
        !write(AddressTableModel::AddressColumn, ui->addressEdit->text()))
        return false;
    address = ui->addressEdit->text();
    return !address.isEmpty();
}

void EditAddressDialog::accept()
{
    // Without a model, OK does nothing and the dialog stays open.
    if (!model)
        return;
    if (storeEntry()) {
        QDialog::accept();
        return;
    }
    showEditStatus(failedStatus);
}

void EditAddressDialog::showEditStatus(AddressEditStatus status)
{
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString text;
    switch (status) {
    case EditInvalidAddress:
        text = tr("The entered address \"%1\" is not a valid Tovaline address.").arg(ui->addressEdit->text());
        break;
    case EditDuplicateAddress:
        text = tr("The entered address \"%1\" is already in the address book.").arg(ui->addressEdit->text());
        break;
    case EditUnlockFailed:
        icon = QMessageBox::Critical;
        text = tr("Could not unlock wallet.");
        break;
    case EditKeyGenerationFailed:
        icon = QMessageBox::Critical;
        text = tr("New key generation failed.");
        break;
    case EditWriteFailed:
        icon = QMessageBox::Critical;
        text = tr("The address book entry could not be written to the wallet file.");
        break;
    // Neither status is an error to show, so no box appears.
    case EditOk:
    case EditNoChanges:
        return;
    }
    QMessageBox box(icon, windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText); // the address is the user's text
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}
