/*
 * Builds one passphrase form for four tasks and runs the chosen task on the wallet model when OK
 * is pressed. The constructor hides the fields its mode does not use, and textChanged keeps OK
 * disabled until the remaining ones hold text. accept copies the fields into secret strings and
 * hands them to the model; when unlocking, decrypting or changing, a refused passphrase leaves the
 * dialog open for another try. Key presses are watched on two paths, the dialog's own and the
 * fields', to keep one Caps Lock flag and its warning up to date. Until a wallet model is
 * attached, OK does nothing.
 */
#include "qt/askpassphrasedialog.h"

#include "qt/guiutil.h"
#include "qt/walletmodel.h"

#include "allocators.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Limits what each field accepts, and is also the capacity TakeField reserves.
constexpr int MAX_PASSPHRASE_SIZE = 1024;

// The field's text as a secret string; no copy of it stays behind.
SecretString TakeField(QLineEdit* edit)
{
    QString text = edit->text();
    const SecretString taken = TakePassphrase(text);
    SecretString secret;
    // Reserved before the text goes in, so assigning up to 1024 bytes does not reallocate and
    // leave an earlier buffer behind.
    secret.reserve(MAX_PASSPHRASE_SIZE);
    secret.assign(taken.c_str(), taken.size());
    return secret;
}

// Puts as many blanks in place of the text: five typed characters become five spaces, and an empty
// field stays empty.
void Blank(QLineEdit* edit) { edit->setText(QString(edit->text().size(), ' ')); }

void Critical(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

} // namespace

// The leading :: in ::AskPassphraseDialog picks the dialog class, whose tr gives the translation
// context; without it the name would mean this Ui class.
void Ui::AskPassphraseDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("AskPassphraseDialog");
    dialog->resize(598, 198);
    dialog->setMinimumWidth(550);
    dialog->setWindowTitle(::AskPassphraseDialog::tr("Passphrase Dialog"));
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    warningLabel = new QLabel(dialog);
    warningLabel->setObjectName("warningLabel");
    warningLabel->setTextFormat(Qt::RichText);
    warningLabel->setWordWrap(true);
    verticalLayout->addWidget(warningLabel);
    formLayout = new QFormLayout();
    formLayout->setObjectName("formLayout");
    formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Makes one label and password field, named passLabel1 and passEdit1 for n = 1, and stores
    // both in the members through the references.
    auto addRow = [&](QLabel*& label, QLineEdit*& edit, int n, const QString& text) {
        label = new QLabel(text, dialog);
        label->setObjectName(QString("passLabel%1").arg(n));
        edit = new QLineEdit(dialog);
        edit->setObjectName(QString("passEdit%1").arg(n));
        edit->setEchoMode(QLineEdit::Password);
        formLayout->addRow(label, edit);
    };
    addRow(passLabel1, passEdit1, 1, ::AskPassphraseDialog::tr("Enter passphrase"));
    addRow(passLabel2, passEdit2, 2, ::AskPassphraseDialog::tr("New passphrase"));
    addRow(passLabel3, passEdit3, 3, ::AskPassphraseDialog::tr("Repeat new passphrase"));
    capsLabel = new QLabel(dialog);
    capsLabel->setObjectName("capsLabel");
    QFont bold = capsLabel->font();
    bold.setBold(true);
    capsLabel->setFont(bold);
    capsLabel->setAlignment(Qt::AlignCenter);
    // The three addRow calls fill rows 0 to 2, so row 3 is the next one; the field column puts the
    // warning under the inputs.
    formLayout->setWidget(3, QFormLayout::FieldRole, capsLabel);
    verticalLayout->addLayout(formLayout);
    buttonBox = GUIUtil::addOkCancelButtons(dialog, verticalLayout);
    QMetaObject::connectSlotsByName(dialog);
}

AskPassphraseDialog::AskPassphraseDialog(Mode modeIn, QWidget* parent)
    : QDialog(parent), ui(new Ui::AskPassphraseDialog), mode(modeIn)
{
    ui->setupUi(this);
    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3}) {
        edit->setMaxLength(MAX_PASSPHRASE_SIZE);
        // A field consumes the letters typed into it, so they do not reach the dialog's own event;
        // the filter sees them first.
        edit->installEventFilter(this);
    }
    switch (mode) {
    case EncryptWallet:
        ui->warningLabel->setText(tr("Enter the new passphrase to the wallet.<br/>Please use a passphrase of <b>10 or more "
                                     "random characters</b>, or <b>eight or more words</b>."));
        ui->passLabel1->hide();
        ui->passEdit1->hide();
        setWindowTitle(tr("Encrypt wallet"));
        break;
    case UnlockWallet:
    case DecryptWallet:
        ui->warningLabel->setText(mode == UnlockWallet
                                      ? tr("This operation needs your wallet passphrase to unlock the wallet.")
                                      : tr("This operation needs your wallet passphrase to decrypt the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(mode == UnlockWallet ? tr("Unlock wallet") : tr("Decrypt wallet"));
        break;
    case ChangePassphrase:
        setWindowTitle(tr("Change passphrase"));
        ui->warningLabel->setText(tr("Enter the old and new passphrase to the wallet."));
        break;
    }
    // Sets the OK button for the still empty fields; afterwards each edit does so through the
    // connections made below.
    textChanged();
    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3})
        connect(edit, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
}

// The fields are blanked while ui still exists, since both blankFields and the textChanged calls
// it sets off reach the widgets through it.
AskPassphraseDialog::~AskPassphraseDialog()
{
    blankFields();
    delete ui;
}

void AskPassphraseDialog::attachWalletModel(WalletModel* model) { walletModel = model; }

void AskPassphraseDialog::blankFields()
{
    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3})
        Blank(edit);
}

// Wants text in each field the mode shows. The two new passphrases are not compared here: "abc"
// and "abd" enable OK, and accept reports the mismatch.
void AskPassphraseDialog::textChanged()
{
    bool fAcceptable = false;
    switch (mode) {
    case EncryptWallet:
        fAcceptable = !ui->passEdit2->text().isEmpty() && !ui->passEdit3->text().isEmpty();
        break;
    case UnlockWallet:
    case DecryptWallet:
        fAcceptable = !ui->passEdit1->text().isEmpty();
        break;
    case ChangePassphrase:
        fAcceptable = !ui->passEdit1->text().isEmpty() && !ui->passEdit2->text().isEmpty() &&
                      !ui->passEdit3->text().isEmpty();
        break;
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(fAcceptable);
}

// Takes all three fields whatever the mode; a hidden one gives an empty string that its branch
// does not use. A mismatch or a refused passphrase returns without closing, so the user can type
// again.
void AskPassphraseDialog::accept()
{
    if (walletModel == nullptr)
        return;
    // Wiped when they go, on every path.
    const SecretString oldPass = TakeField(ui->passEdit1);
    const SecretString newPass = TakeField(ui->passEdit2);
    const SecretString repeatPass = TakeField(ui->passEdit3);

    switch (mode) {
    case EncryptWallet: {
        if (newPass.empty() || repeatPass.empty())
            return;
        // Asked before the two entries are compared. Cancel is the default button, so a quick
        // Enter does not encrypt; any answer but Yes closes the dialog as rejected.
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, tr("Confirm wallet encryption"),
            tr("Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF YOUR TOVAN "
               "COINS</b>!") +
                "<br><br>" + tr("Are you sure you wish to encrypt your wallet?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Yes) {
            QDialog::reject();
            return;
        }
        if (newPass != repeatPass) {
            Critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
            return;
        }
        if (walletModel->setEncrypted(true, newPass)) {
            blankFields();
            QMessageBox::warning(
                this, tr("Wallet encrypted"),
                "<qt>" +
                    tr("Tovaline will close now to finish the encryption process. Remember that encrypting your wallet "
                       "cannot fully protect your tovalines from being stolen by malware infecting your computer.") +
                    "<br><br><b>" +
                    tr("IMPORTANT: Any previous backups you have made of your wallet file should be replaced with the "
                       "newly generated, encrypted wallet file. For security reasons, previous backups of the "
                       "unencrypted wallet file will become useless as soon as you start using the new, encrypted "
                       "wallet.") +
                    "</b></qt>",
                QMessageBox::Ok, QMessageBox::NoButton);
            // quit only asks the event loop to end, so the accept call further down still runs and
            // closes the dialog.
            QCoreApplication::quit();
        } else {
            Critical(this, tr("Wallet encryption failed"),
                     tr("Wallet encryption failed due to an internal error. Your wallet was not encrypted."));
        }
        QDialog::accept();
        return;
    }
    case UnlockWallet:
        if (!walletModel->setLocked(false, oldPass)) {
            Critical(this, tr("Wallet unlock failed"), tr("The passphrase entered for the wallet decryption was incorrect."));
            return;
        }
        blankFields();
        QDialog::accept();
        return;
    case DecryptWallet:
        if (!walletModel->setEncrypted(false, oldPass)) {
            Critical(this, tr("Wallet decryption failed"), tr("The passphrase entered for the wallet decryption was incorrect."));
            return;
        }
        blankFields();
        QDialog::accept();
        return;
    case ChangePassphrase:
        // Compared before the model is called, so a typing mistake in the new passphrase leaves
        // the old one in force.
        if (newPass != repeatPass) {
            Critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
            return;
        }
        if (!walletModel->replacePassphrase(oldPass, newPass)) {
            Critical(this, tr("Wallet encryption failed"), tr("The passphrase entered for the wallet decryption was incorrect."));
            return;
        }
        blankFields();
        QMessageBox::information(this, tr("Wallet encrypted"), tr("Wallet passphrase was successfully changed."),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        QDialog::accept();
        return;
    }
}

void AskPassphraseDialog::showCapsWarning()
{
    ui->capsLabel->setText(capsLockOn ? tr("Warning: The Caps Lock key is on!") : QString());
}

// Pressing Caps Lock types no letter to judge by, so it flips the last known state; a later letter
// corrects the flag in eventFilter if that state was wrong.
bool AskPassphraseDialog::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() == Qt::Key_CapsLock)
            capsLockOn = !capsLockOn;
        showCapsWarning();
    }
    return QDialog::event(event);
}

// Works out the Caps Lock state from the letter a key produced. Shift with "a", or "A" without
// Shift, means it is on; Shift with "A", or a plain "a", means it is off. Digits, signs and keys
// without text tell nothing and leave the flag alone. The event is passed on to the base class, so
// the field still gets the key.
bool AskPassphraseDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        const QString text = keyEvent->text();
        if (!text.isEmpty()) {
            const QChar c = text[0];
            const bool fShift = (keyEvent->modifiers() & Qt::ShiftModifier) != 0;
            if ((fShift && c >= 'a' && c <= 'z') || (!fShift && c >= 'A' && c <= 'Z')) {
                capsLockOn = true;
                showCapsWarning();
            } else if (c.isLetter()) {
                capsLockOn = false;
                showCapsWarning();
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
