/*
 * Builds one recipient row, checks it on request and converts it to and from a PaymentRecipient.
 * The form gives its widgets object names, and through these the clicks and address edits reach
 * the on_ slots. An address set by typing, pasting, picking or fillFrom passes through
 * on_payTo_textChanged, which may write the label from the address book, so code that sets both
 * must set the address first. The wallet model supplies the address table, the display unit and
 * the address check; without it the row still works on its fields alone. Removal is only
 * signalled, and the row never deletes itself.
 */
#include "sendcoinsentry.h"

#include "addressbookpage.h"
#include "addresstablemodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "qvalidatedlineedit.h"
#include "sarvexamountfield.h"
#include "walletmodel.h"

#include "transaction.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QToolButton>

namespace {

// Shown in the address field's placeholder and tool tip.
const char* const EXAMPLE_ADDRESS = "ZrurntdWBCXryuUQLR4AxPJ1cbXxM18WZJ";

QString Translate(const char* text) { return QCoreApplication::translate("SendCoinsEntry", text); }

QToolButton* MakeToolButton(QFrame* entry, const char* name, const char* icon, const char* toolTip)
{
    auto* button = new QToolButton(entry);
    button->setObjectName(name);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setToolTip(Translate(toolTip));
    return button;
}

QLabel* MakeCaption(QFrame* entry, const char* name, const char* text, QWidget* buddy)
{
    auto* label = new QLabel(Translate(text), entry);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(buddy);
    return label;
}

} // namespace

void Ui::SendCoinsEntry::setupUi(QFrame* entry)
{
    entry->setObjectName("SendCoinsEntry");
    entry->resize(729, 136);
    entry->setFrameShape(QFrame::StyledPanel);
    entry->setFrameShadow(QFrame::Sunken);

    gridLayout = new QGridLayout(entry);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setSpacing(12);

    payTo = new QValidatedLineEdit(entry);
    payTo->setObjectName("payTo");
    payTo->setToolTip(Translate("<html><head/><body><p>The address to send the payment to (e.g. %1)</p></body></html>")
                          .arg(QLatin1String(EXAMPLE_ADDRESS)));
    addressBookButton = MakeToolButton(entry, "addressBookButton", ":/icons/address-book",
                                       "Choose address from address book");
    addressBookButton->setShortcut(QKeySequence(QStringLiteral("Alt+A")));
    pasteButton = MakeToolButton(entry, "pasteButton", ":/icons/editpaste", "Paste address from clipboard");
    pasteButton->setShortcut(QKeySequence(QStringLiteral("Alt+P")));
    deleteButton = MakeToolButton(entry, "deleteButton", ":/icons/remove", "Remove this recipient");
    // Made without a parent: the addLayout call below hands it to gridLayout, while the widgets in
    // it already belong to entry.
    payToLayout = new QHBoxLayout();
    payToLayout->setObjectName("payToLayout");
    payToLayout->setSpacing(0);
    payToLayout->addWidget(payTo);
    payToLayout->addWidget(addressBookButton);
    payToLayout->addWidget(pasteButton);
    payToLayout->addWidget(deleteButton);

    addAsLabel = new QValidatedLineEdit(entry);
    addAsLabel->setObjectName("addAsLabel");
    addAsLabel->setToolTip(Translate("Enter a label for this address to add it to your address book"));
    payAmount = new SarvexAmountField(entry);
    payAmount->setObjectName("payAmount");

    payToLabel = MakeCaption(entry, "payToLabel", "Pay &To:", payTo);
    labelLabel = MakeCaption(entry, "labelLabel", "&Label:", addAsLabel);
    amountLabel = MakeCaption(entry, "amountLabel", "A&mount:", payAmount);
    gridLayout->addWidget(payToLabel, 0, 0);
    gridLayout->addLayout(payToLayout, 0, 1);
    gridLayout->addWidget(labelLabel, 1, 0);
    gridLayout->addWidget(addAsLabel, 1, 1);
    gridLayout->addWidget(amountLabel, 2, 0);
    gridLayout->addWidget(payAmount, 2, 1);

    // Must stay last: it matches the existing children's object names against the on_ slots, so a
    // widget created or named after this call would have a dead slot.
    QMetaObject::connectSlotsByName(entry);
}

SendCoinsEntry::SendCoinsEntry(QWidget* parent) : QFrame(parent), ui(new Ui::SendCoinsEntry)
{
    ui->setupUi(this);
    ui->addAsLabel->setPlaceholderText(tr("Enter a label for this address to add it to your address book"));
    ui->payTo->setPlaceholderText(tr("Enter a Tovaline address (e.g. %1)").arg(QLatin1String(EXAMPLE_ADDRESS)));
    setFocusPolicy(Qt::TabFocus);
    // Focus given to the row as a whole lands in its address field.
    setFocusProxy(ui->payTo);
    GUIUtil::configureAddressEdit(ui->payTo, this);
}

// Frees only the struct of pointers; the widgets are children of the frame and go with it.
SendCoinsEntry::~SendCoinsEntry() { delete ui; }

void SendCoinsEntry::attachWalletModel(WalletModel* model)
{
    // Set before clear() below, which reads the display unit through it.
    walletModel = model;
    if (model && model->options())
        connect(model->options(), &OptionsModel::displayUnitChanged, this, &SendCoinsEntry::updateDisplayUnit);
    connect(ui->payAmount, &SarvexAmountField::textChanged, this, &SendCoinsEntry::payAmountChanged);
    clear();
}

void SendCoinsEntry::setRemoveEnabled(bool enabled) { ui->deleteButton->setEnabled(enabled); }

void SendCoinsEntry::clear()
{
    ui->payTo->resetInput();
    ui->addAsLabel->resetInput();
    ui->payAmount->resetInput();
    ui->payTo->setFocus();
    // An emptied row starts over in the unit chosen in the options.
    updateDisplayUnit();
}

void SendCoinsEntry::on_deleteButton_clicked() { Q_EMIT removeEntry(this); }

// Replaces the label only when the address book has one, so a label typed for an unknown address
// survives further edits of the address.
void SendCoinsEntry::on_payTo_textChanged(const QString& address)
{
    if (!walletModel || !walletModel->addressTable())
        return;
    const QString label = walletModel->addressTable()->labelFor(address);
    if (!label.isEmpty())
        ui->addAsLabel->setText(label);
}

void SendCoinsEntry::on_addressBookButton_clicked()
{
    if (!walletModel)
        return;
    AddressBookPage picker(AddressBookPage::PickAddress, AddressBookPage::SendingAddresses, this);
    picker.attachAddressModel(walletModel->addressTable());
    if (picker.exec() != QDialog::Accepted)
        return;
    // The text change also brings in the label of the picked address, which leaves the amount as
    // the next field to fill.
    ui->payTo->setText(picker.returnValue);
    ui->payAmount->setFocus();
}

void SendCoinsEntry::on_pasteButton_clicked() { ui->payTo->setText(QApplication::clipboard()->text()); }

void SendCoinsEntry::updateDisplayUnit()
{
    if (walletModel && walletModel->options())
        ui->payAmount->selectUnit(walletModel->options()->displayUnit());
}

// Does not stop at the first bad field: with a bad amount and a bad address, both are marked in
// one pass.
bool SendCoinsEntry::checkEntry()
{
    bool valid = true;
    if (!ui->payAmount->checkAmount()) {
        valid = false;
    } else {
        // The field can hold more than the money supply; the wallet model
        // would refuse it with no field marked.
        const qint64 amount = ui->payAmount->amount();
        // Both ends matter: 0 fails, 1 and MAX_AMOUNT itself pass, MAX_AMOUNT + 1 fails.
        if (amount <= 0 || amount > MAX_AMOUNT) {
            ui->payAmount->showValidity(false);
            valid = false;
        }
    }
    // The wallet model is asked only when the field accepts its own text; with no model attached,
    // the field's verdict stands alone.
    if (!ui->payTo->hasAcceptableInput() || (walletModel && !walletModel->isValidAddress(ui->payTo->text()))) {
        ui->payTo->setValid(false);
        valid = false;
    }
    return valid;
}

// Reads the fields as they are, with no check, so checkEntry has to pass first for the result to
// be payable.
PaymentRecipient SendCoinsEntry::recipient() const
{
    PaymentRecipient value;
    value.address = ui->payTo->text();
    value.label = ui->addAsLabel->text();
    value.amount = ui->payAmount->amount();
    return value;
}

// Tab runs from the address over its three buttons to the label and then the amount. The returned
// widget serves as prev for whatever follows, so rows can be linked one after the other.
QWidget* SendCoinsEntry::chainTabOrder(QWidget* prev)
{
    if (prev)
        QWidget::setTabOrder(prev, ui->payTo);
    QWidget::setTabOrder(ui->payTo, ui->addressBookButton);
    QWidget::setTabOrder(ui->addressBookButton, ui->pasteButton);
    QWidget::setTabOrder(ui->pasteButton, ui->deleteButton);
    QWidget::setTabOrder(ui->deleteButton, ui->addAsLabel);
    return ui->payAmount->chainTabOrder(ui->addAsLabel);
}

void SendCoinsEntry::fillFrom(const PaymentRecipient& value)
{
    ui->payTo->setText(value.address);
    // Setting the address may just have written the address book's label here. Writing value.label
    // afterwards overrides it, so an empty label in the request wins over a stored one.
    ui->addAsLabel->setText(value.label);
    ui->payAmount->setAmount(value.amount);
}

void SendCoinsEntry::presetAddress(const QString& address)
{
    ui->payTo->setText(address);
    ui->payAmount->setFocus();
}

bool SendCoinsEntry::isBlank() const { return ui->payTo->text().isEmpty(); }

void SendCoinsEntry::focusPayTo() { ui->payTo->setFocus(); }
