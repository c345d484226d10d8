#include "sendcoinsdialog.h"

#include "guiutil.h"
#include "sarvexamountfield.h"
#include "walletmodel.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

SendCoinsDialog::SendCoinsDialog(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* layout = new QVBoxLayout(this);
    rowsLayout = new QVBoxLayout();
    layout->addLayout(rowsLayout);
    layout->addStretch();
    addRow();
}

SendCoinsDialog::Row& SendCoinsDialog::addRow()
{
    Row row;
    row.box = new QWidget(this);
    QFormLayout* form = new QFormLayout(row.box);
    row.address = new QLineEdit(row.box);
    row.label = new QLineEdit(row.box);
    row.amount = new SarvexAmountField(row.box);
    form->addRow(tr("Pay To:"), row.address);
    form->addRow(tr("Label:"), row.label);
    form->addRow(tr("Amount:"), row.amount);
    rowsLayout->addWidget(row.box);
    rows.append(row);
    return rows.last();
}

SendCoinsDialog::Row& SendCoinsDialog::rowForNewRecipient()
{
    if (rows.size() == 1 && rows[0].address->text().isEmpty() && rows[0].label->text().isEmpty())
        return rows[0];
    return addRow();
}

void SendCoinsDialog::prefillAddress(const QString& address)
{
    rowForNewRecipient().address->setText(address);
}

bool SendCoinsDialog::openPaymentUri(const QString& uri)
{
    PaymentRecipient parsed;
    if (!GUIUtil::parsePaymentUri(uri, &parsed))
        return false;
    if (walletModel && !walletModel->isValidAddress(parsed.address))
        return false;
    Row& row = rowForNewRecipient();
    row.address->setText(parsed.address);
    row.label->setText(parsed.label);
    if (parsed.amount > 0)
        row.amount->setAmount(parsed.amount);
    return true;
}

PaymentRecipient SendCoinsDialog::recipient(int i) const
{
    PaymentRecipient out;
    if (i < 0 || i >= rows.size())
        return out;
    out.address = rows[i].address->text();
    out.label = rows[i].label->text();
    out.amount = rows[i].amount->amount();
    return out;
}
