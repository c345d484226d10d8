#include "askpassphrasedialog.h"

#include "walletmodel.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

QLineEdit* PassphraseField(QWidget* parent)
{
    QLineEdit* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(1024);
    return field;
}

} // namespace

AskPassphraseDialog::AskPassphraseDialog(Mode modeIn, QWidget* parent) : QDialog(parent), mode(modeIn)
{
    static const char* const kTitles[4] = {QT_TR_NOOP("Encrypt wallet"), QT_TR_NOOP("Unlock wallet"),
                                           QT_TR_NOOP("Change passphrase"), QT_TR_NOOP("Decrypt wallet")};
    setWindowTitle(tr(kTitles[mode]));
    QFormLayout* form = new QFormLayout(this);
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    oldPassphrase = PassphraseField(this);
    newPassphrase = PassphraseField(this);
    repeatPassphrase = PassphraseField(this);
    if (mode != EncryptWallet)
        form->addRow(tr("Enter passphrase"), oldPassphrase);
    else
        oldPassphrase->hide();
    if (mode == EncryptWallet || mode == ChangePassphrase) {
        form->addRow(tr("New passphrase"), newPassphrase);
        form->addRow(tr("Repeat new passphrase"), repeatPassphrase);
    } else {
        newPassphrase->hide();
        repeatPassphrase->hide();
    }
    form->addRow(status);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &AskPassphraseDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

AskPassphraseDialog::~AskPassphraseDialog()
{
    for (QLineEdit* field : {oldPassphrase, newPassphrase, repeatPassphrase})
        field->setText(QString(field->text().size(), QLatin1Char(' ')));
}

void AskPassphraseDialog::accept()
{
    if (!walletModel) {
        QDialog::accept();
        return;
    }
    if ((mode == EncryptWallet || mode == ChangePassphrase) && newPassphrase->text() != repeatPassphrase->text()) {
        status->setText(tr("The supplied passphrases do not match."));
        return;
    }
    QString oldText = oldPassphrase->text();
    QString newText = newPassphrase->text();
    const SecretString oldSecret = TakePassphrase(oldText);
    const SecretString newSecret = TakePassphrase(newText);
    bool fDone = false;
    switch (mode) {
    case EncryptWallet:
        fDone = walletModel->setEncrypted(true, newSecret);
        break;
    case UnlockWallet:
        fDone = walletModel->setLocked(false, oldSecret);
        break;
    case ChangePassphrase:
        fDone = walletModel->replacePassphrase(oldSecret, newSecret);
        break;
    case DecryptWallet:
        fDone = walletModel->setEncrypted(false, oldSecret);
        break;
    }
    if (!fDone) {
        status->setText(tr("The passphrase entered for the wallet was incorrect."));
        return;
    }
    QDialog::accept();
}
