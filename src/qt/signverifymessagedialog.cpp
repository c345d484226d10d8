#include "signverifymessagedialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

SignVerifyMessageDialog::SignVerifyMessageDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Signatures - Sign / Verify a Message"));
    tabs = new QTabWidget(this);
    QWidget* signTab = new QWidget;
    QFormLayout* signForm = new QFormLayout(signTab);
    signAddressEdit = new QLineEdit;
    signMessageEdit = new QPlainTextEdit;
    signForm->addRow(tr("Address"), signAddressEdit);
    signForm->addRow(tr("Message"), signMessageEdit);
    QWidget* verifyTab = new QWidget;
    QFormLayout* verifyForm = new QFormLayout(verifyTab);
    verifyAddressEdit = new QLineEdit;
    verifyMessageEdit = new QPlainTextEdit;
    verifyForm->addRow(tr("Address"), verifyAddressEdit);
    verifyForm->addRow(tr("Message"), verifyMessageEdit);
    tabs->addTab(signTab, tr("Sign Message"));
    tabs->addTab(verifyTab, tr("Verify Message"));
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
}

void SignVerifyMessageDialog::openSignTab(bool fShow)
{
    tabs->setCurrentIndex(0);
    if (fShow)
        show();
}

void SignVerifyMessageDialog::openVerifyTab(bool fShow)
{
    tabs->setCurrentIndex(1);
    if (fShow)
        show();
}

void SignVerifyMessageDialog::presetSignAddress(const QString& address)
{
    signAddressEdit->setText(address);
    signMessageEdit->setFocus();
}

void SignVerifyMessageDialog::presetVerifyAddress(const QString& address)
{
    verifyAddressEdit->setText(address);
    verifyMessageEdit->setFocus();
}

int SignVerifyMessageDialog::currentTab() const { return tabs->currentIndex(); }
QString SignVerifyMessageDialog::signAddress() const { return signAddressEdit->text(); }
QString SignVerifyMessageDialog::verifyAddress() const { return verifyAddressEdit->text(); }
