/*
 * Signs a message with the key behind a wallet address on one tab, and checks a signature against
 * an address on the other. Both handlers turn the address into a key id with keyIdOfField and the
 * message into a hash with digestOfField; each tab keeps its own cache of the last address and
 * message. Signing unlocks the wallet, borrows the key for the length of the handler and shows the
 * signature as Base64. Verifying recovers a public key from signature and hash and compares its id
 * with the address, which takes no wallet. Each outcome goes to the tab's status label, and the
 * event filter clears it once the user returns to a field.
 */
#include "qt/signverifymessagedialog.h"

#include "qt/addressbookpage.h"
#include "qt/guiutil.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/walletmodel.h"

#include "base58.h"
#include "rpcwallet.h"
#include "strencodings.h"
#include "wallet.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include <variant>
#include <vector>

namespace {

// A valid main-network address, shown as the form's example.
const char* const EXAMPLE_ADDRESS = "Zvqe4ngzcsD7opwk3yFBzxv9gfVP8qNxqZ";

QString WithExample(const QString& text) { return text + QStringLiteral(" (e.g. %1)").arg(EXAMPLE_ADDRESS); }

// The name is more than a tag: connectSlotsByName uses it to tie the button to its on_ slot, so
// renaming a button here means renaming the slot too.
QPushButton* NewButton(QWidget* parent, const char* name, const char* icon, const QString& text,
                       const QString& toolTip)
{
    QPushButton* button = new QPushButton(QIcon(QString::fromLatin1(icon)), text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(toolTip);
    button->setAutoDefault(false); // Return in a field presses no button
    return button;
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text = QString())
{
    QLabel* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Markup in these texts would be shown literally, unlike in the status labels.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Leaves the text format at Qt's automatic detection, which NoBreak depends on: with plain text
// forced, its tags would appear in the message.
QLabel* NewStatusLabel(QWidget* parent, const char* name)
{
    QLabel* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// An address row: no spacing between its widgets.
QHBoxLayout* TightRow(std::initializer_list<QWidget*> widgets)
{
    // Has no parent yet; the caller's addLayout takes it over. The widgets already belong to their
    // tab page.
    QHBoxLayout* row = new QHBoxLayout();
    row->setSpacing(0);
    for (QWidget* widget : widgets)
        row->addWidget(widget);
    return row;
}

// A button row with the status label between two spacers.
QHBoxLayout* ActionRow(QPushButton* action, QPushButton* clear, QLabel* status)
{
    QHBoxLayout* row = new QHBoxLayout();
    row->addWidget(action);
    row->addWidget(clear);
    row->addStretch(1);
    // Shares the width left by the buttons with the spacers at about 1:4:1, so of 600 spare pixels
    // the status gets some 400.
    row->addWidget(status, 4);
    row->addStretch(1);
    return row;
}

// Sets the style sheet only when it changes: a new one re-polishes the label.
void ShowStatus(QLabel* label, bool fOk, const QString& text)
{
    const QString sheet = fOk ? QStringLiteral("QLabel { color: green; }") : QStringLiteral("QLabel { color: red; }");
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
    label->setText(text);
}

QString TwoPart(const QString& first, const QString& second) { return first + QLatin1Char(' ') + second; }

// The status labels wrap words; this keeps a short outcome on one line.
QString NoBreak(const QString& text) { return QStringLiteral("<nobr>") + text + QStringLiteral("</nobr>"); }

// Wipes the key slot when the handler ends, on every path.
struct KeyWipe {
    // Refers to the caller's key and holds no copy, so the key must outlive this object.
    CKey& key;
    ~KeyWipe()
    {
        // Assigning an empty key replaces the secret; being static, the empty one is built only
        // once.
        static const CKey empty;
        key = empty;
    }
};

} // namespace

void Ui::SignVerifyMessageDialog::setupUi(QDialog* dialog)
{
    using D = ::SignVerifyMessageDialog;
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("SignVerifyMessageDialog");
    dialog->resize(700, 380);
    dialog->setWindowTitle(D::tr("Signatures - Sign / Verify a Message"));
    verticalLayout = new QVBoxLayout(dialog);
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName("tabWidget");
    verticalLayout->addWidget(tabWidget);

    // Created without a parent, like the verify page below; addTab makes it part of the dialog.
    tabSignMessage = new QWidget();
    tabSignMessage->setObjectName("tabSignMessage");
    QVBoxLayout* sign = new QVBoxLayout(tabSignMessage);
    infoLabel_SM = NewLabel(tabSignMessage, "infoLabel_SM",
                            D::tr("You can sign messages with your addresses to prove you own them. Be careful not to "
                                  "sign anything vague, as phishing attacks may try to trick you into signing your "
                                  "identity over to them. Only sign fully-detailed statements you agree to."));
    addressIn_SM = new QValidatedLineEdit(tabSignMessage);
    addressIn_SM->setObjectName("addressIn_SM");
    addressIn_SM->setToolTip(WithExample(D::tr("The address to sign the message with")));
    addressBookButton_SM = NewButton(tabSignMessage, "addressBookButton_SM", ":/icons/address-book", QString(),
                                     D::tr("Choose an address from the address book"));
    addressBookButton_SM->setShortcut(QKeySequence(QStringLiteral("Alt+A")));
    pasteButton_SM = NewButton(tabSignMessage, "pasteButton_SM", ":/icons/editpaste", QString(),
                               D::tr("Paste address from clipboard"));
    pasteButton_SM->setShortcut(QKeySequence(QStringLiteral("Alt+P")));
    messageIn_SM = new QPlainTextEdit(tabSignMessage);
    messageIn_SM->setObjectName("messageIn_SM");
    messageIn_SM->setToolTip(D::tr("Enter the message you want to sign here"));
    signatureLabel_SM = NewLabel(tabSignMessage, "signatureLabel_SM", D::tr("Signature"));
    signatureLabel_SM->setWordWrap(false);
    signatureLabel_SM->setContentsMargins(0, 0, 6, 0); // the row has no spacing
    // A plain line edit, as the output is never marked invalid; the signature field of the verify
    // tab is a validated one because its handler marks it.
    signatureOut_SM = new QLineEdit(tabSignMessage);
    signatureOut_SM->setObjectName("signatureOut_SM");
    signatureOut_SM->setReadOnly(true);
    signatureOut_SM->setPlaceholderText(D::tr("Click \"Sign Message\" to generate signature"));
    copySignatureButton_SM = NewButton(tabSignMessage, "copySignatureButton_SM", ":/icons/editcopy", QString(),
                                       D::tr("Copy the current signature to the system clipboard"));
    signMessageButton_SM = NewButton(tabSignMessage, "signMessageButton_SM", ":/icons/edit", D::tr("Sign &Message"),
                                     D::tr("Sign the message to prove you own this Tovaline address"));
    clearButton_SM = NewButton(tabSignMessage, "clearButton_SM", ":/icons/remove", D::tr("Clear &All"),
                               D::tr("Reset all sign message fields"));
    statusLabel_SM = NewStatusLabel(tabSignMessage, "statusLabel_SM");
    sign->addWidget(infoLabel_SM);
    sign->addLayout(TightRow({addressIn_SM, addressBookButton_SM, pasteButton_SM}));
    sign->addWidget(messageIn_SM);
    QHBoxLayout* signatureRow = TightRow({signatureLabel_SM, signatureOut_SM, copySignatureButton_SM});
    sign->addLayout(signatureRow);
    sign->addLayout(ActionRow(signMessageButton_SM, clearButton_SM, statusLabel_SM));
    tabWidget->addTab(tabSignMessage, D::tr("&Sign Message"));

    tabVerifyMessage = new QWidget();
    tabVerifyMessage->setObjectName("tabVerifyMessage");
    QVBoxLayout* verify = new QVBoxLayout(tabVerifyMessage);
    infoLabel_VM = NewLabel(tabVerifyMessage, "infoLabel_VM",
                            D::tr("Enter the signing address, message (ensure you copy line breaks, spaces, tabs, etc. "
                                  "exactly) and signature below to verify the message. Be careful not to read more "
                                  "into the signature than what is in the signed message itself, to avoid being "
                                  "tricked by a man-in-the-middle attack."));
    infoLabel_VM->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    addressIn_VM = new QValidatedLineEdit(tabVerifyMessage);
    addressIn_VM->setObjectName("addressIn_VM");
    addressIn_VM->setToolTip(WithExample(D::tr("The address the message was signed with")));
    addressBookButton_VM = NewButton(tabVerifyMessage, "addressBookButton_VM", ":/icons/address-book", QString(),
                                     D::tr("Choose an address from the address book"));
    // The same keys as on the sign tab do not clash: Qt ignores the shortcut of a button on a
    // hidden page, so only the tab in front reacts.
    addressBookButton_VM->setShortcut(QKeySequence(QStringLiteral("Alt+A")));
    messageIn_VM = new QPlainTextEdit(tabVerifyMessage);
    messageIn_VM->setObjectName("messageIn_VM");
    signatureIn_VM = new QValidatedLineEdit(tabVerifyMessage);
    signatureIn_VM->setObjectName("signatureIn_VM");
    signatureIn_VM->setPlaceholderText(D::tr("Enter Tovaline signature"));
    verifyMessageButton_VM = NewButton(tabVerifyMessage, "verifyMessageButton_VM", ":/icons/transaction_0",
                                       D::tr("Verify &Message"),
                                       D::tr("Verify the message to ensure it was signed with the specified Tovaline "
                                             "address"));
    clearButton_VM = NewButton(tabVerifyMessage, "clearButton_VM", ":/icons/remove", D::tr("Clear &All"),
                               D::tr("Reset all verify message fields"));
    statusLabel_VM = NewStatusLabel(tabVerifyMessage, "statusLabel_VM");
    verify->addWidget(infoLabel_VM);
    verify->addLayout(TightRow({addressIn_VM, addressBookButton_VM}));
    verify->addWidget(messageIn_VM);
    verify->addWidget(signatureIn_VM);
    verify->addLayout(ActionRow(verifyMessageButton_VM, clearButton_VM, statusLabel_VM));
    tabWidget->addTab(tabVerifyMessage, D::tr("&Verify Message"));

    tabWidget->setCurrentIndex(0);
    // Has to follow both addTab calls. Before them the pages are not yet children of the dialog,
    // and the search by object name would miss every button on them.
    QMetaObject::connectSlotsByName(dialog);
}

SignVerifyMessageDialog::SignVerifyMessageDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::SignVerifyMessageDialog)
{
    ui->setupUi(this);
    for (QValidatedLineEdit* field : {ui->addressIn_SM, ui->addressIn_VM}) {
        GUIUtil::configureAddressEdit(field, this);
        field->setPlaceholderText(WithExample(tr("Enter a Tovaline address")));
    }
    // Base64 is plain Latin in a fixed-pitch font: it needs no shaping,
    // which would take half the time of writing each new signature.
    QFont signatureFont = GUIUtil::addressFont();
    signatureFont.setStyleStrategy(QFont::PreferNoShaping);
    ui->signatureOut_SM->setFont(signatureFont);
    ui->signatureIn_VM->setFont(GUIUtil::addressFont());
    // The fields watched by eventFilter, which clears the status. The buttons are left out, so
    // pressing one does not by itself wipe the last outcome.
    for (QWidget* field : std::initializer_list<QWidget*>{ui->addressIn_SM, ui->messageIn_SM, ui->signatureOut_SM,
                                                          ui->addressIn_VM, ui->messageIn_VM, ui->signatureIn_VM})
        field->installEventFilter(this);
}

SignVerifyMessageDialog::~SignVerifyMessageDialog() { delete ui; }

void SignVerifyMessageDialog::openSignTab(bool fShow)
{
    // Index 0 is the sign page because it is added first in setupUi; eventFilter relies on the
    // same order.
    ui->tabWidget->setCurrentIndex(0);
    if (fShow)
        show();
}

void SignVerifyMessageDialog::openVerifyTab(bool fShow)
{
    ui->tabWidget->setCurrentIndex(1);
    if (fShow)
        show();
}

// Picked and pasted addresses come in this way too. It neither switches the tab nor shows the
// dialog; openSignTab does that.
void SignVerifyMessageDialog::presetSignAddress(const QString& address)
{
    ui->addressIn_SM->setText(address);
    ui->messageIn_SM->setFocus();
}

void SignVerifyMessageDialog::presetVerifyAddress(const QString& address)
{
    ui->addressIn_VM->setText(address);
    ui->messageIn_VM->setFocus();
}

int SignVerifyMessageDialog::currentTab() const { return ui->tabWidget->currentIndex(); }
QString SignVerifyMessageDialog::signAddress() const { return ui->addressIn_SM->text(); }
QString SignVerifyMessageDialog::verifyAddress() const { return ui->addressIn_VM->text(); }

// toPlainText would turn a no-break space into a blank: a message signed
// elsewhere with one would never verify here.
namespace {
// Takes the text by value because it rewrites it, while digestOfField still needs the raw form for
// its cache. The raw text separates lines with U+2029, which becomes a newline, and the result is
// UTF-8: the lines "a" and "b" give the bytes 61 0A 62, and a no-break space stays C2 A0. Signer
// and verifier must hash identical bytes, so any change here breaks signatures exchanged with
// others.
std::string BytesOfRawText(QString text)
{
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text.toStdString();
}
} // namespace

std::string SignVerifyMessageDialog::messageBytes(const QPlainTextEdit* field)
{
    return BytesOfRawText(field->document()->toRawText());
}

// Hashes the message again only when its raw text differs from the cached one, so repeated clicks
// on an unchanged message skip the conversion and the hashing. The result refers into digested and
// changes with the next call that finds a new text.
const uint256& SignVerifyMessageDialog::digestOfField(const QPlainTextEdit* field, DigestedMessage& digested)
{
    const QString text = field->document()->toRawText();
    // The flag covers the first call: a fresh cache holds an empty text, which would match an
    // empty field although no digest has been computed.
    if (!digested.fDigested || text != digested.rawText) {
        digested.digest = SignedMessageHash(BytesOfRawText(text));
        digested.rawText = text;
        digested.fDigested = true;
    }
    return digested.digest;
}

// Writes keyIdOut only on success. On failure it has already marked the field and set the status,
// so callers just return.
bool SignVerifyMessageDialog::keyIdOfField(QValidatedLineEdit* field, DecodedAddress& decoded, QLabel* status,
                                           CKeyID& keyIdOut)
{
    const QString text = field->text();
    // Comparing buffers comes first because it is only a pointer comparison; the characters are
    // compared when the buffers differ. Addresses that failed to decode are cached as well, and
    // the checks below report them again on every click. As with the digest, the flag keeps a
    // fresh cache from passing for a decoded empty text.
    if (!decoded.fDecoded || (!text.isSharedWith(decoded.text) && text != decoded.text)) {
        decoded.dest = CSarvexAddress(text.toStdString()).GetDestination();
        decoded.text = text;
        decoded.fDecoded = true;
    }
    const TxDestination& dest = decoded.dest;
    const QString retry = tr("Please check the address and try again.");
    if (std::holds_alternative<CNoDestination>(dest)) {
        field->setValid(false);
        ShowStatus(status, false, TwoPart(tr("The entered address is invalid."), retry));
        return false;
    }
    const CKeyID* keyId = std::get_if<CKeyID>(&dest);
    // The address decoded, but to a destination other than a key id. There is then no single key
    // to sign with or to compare against.
    if (keyId == nullptr) {
        field->setValid(false);
        ShowStatus(status, false, TwoPart(tr("The entered address does not refer to a key."), retry));
        return false;
    }
    keyIdOut = *keyId;
    return true;
}

void SignVerifyMessageDialog::on_signMessageButton_SM_clicked()
{
    if (!walletModel)
        return;
    // No old signature stays shown after a failure (cleared once the outcome
    // is known: a line edit lays its text out on every change).
    const QString signature = signedMessage();
    // An empty result from any failed step removes the earlier signature, so it cannot be taken
    // for one over the current address and message.
    if (ui->signatureOut_SM->text() != signature)
        ui->signatureOut_SM->setText(signature);
}

// Returns the Base64 signature, or an empty string after setting the status. The address is
// checked before the unlock, so a mistyped one never leads to a passphrase prompt.
QString SignVerifyMessageDialog::signedMessage()
{
    CKeyID keyId;
    if (!keyIdOfField(ui->addressIn_SM, decodedSign, ui->statusLabel_SM, keyId))
        return QString();
    // Relocks a wallet it unlocked when the handler ends.
    const UnlockGuard guard = walletModel->beginUnlock();
    // The guard must stay a named local: a temporary would end at once and relock the wallet
    // before the key is read.
    if (!guard.isValid()) {
        ShowStatus(ui->statusLabel_SM, false, tr("Wallet unlock was cancelled."));
        return QString();
    }
    // Set up before the lookup, so the member is emptied even when the lookup or the signing
    // fails. Declared after the guard, it is destroyed first: the key is gone before the wallet
    // relocks.
    const KeyWipe wipe{signingKey};
    if (!walletModel->wallet()->LookupKey(keyId, signingKey)) {
        ShowStatus(ui->statusLabel_SM, false, tr("Private key for the entered address is not available."));
        return QString();
    }
    std::vector<unsigned char> vchSig;
    if (!signingKey.SignCompact(digestOfField(ui->messageIn_SM, digestedSign), vchSig)) {
        ShowStatus(ui->statusLabel_SM, false, NoBreak(tr("Message signing failed.")));
        return QString();
    }
    ShowStatus(ui->statusLabel_SM, true, NoBreak(tr("Message signed.")));
    // Base64 turns every 3 bytes into 4 characters and pads the rest: 65 bytes make 22 groups,
    // that is 88 characters.
    return QString::fromStdString(ToBase64(vchSig.data(), vchSig.size()));
}

// Needs neither a wallet model nor an unlock, since a public key recovered from the signature is
// all it compares. The steps run from the address over the signature's encoding to the key, and
// the first failure decides the message shown.
void SignVerifyMessageDialog::on_verifyMessageButton_VM_clicked()
{
    CKeyID keyId;
    if (!keyIdOfField(ui->addressIn_VM, decodedVerify, ui->statusLabel_VM, keyId))
        return;
    bool fInvalid = false;
    const std::vector<unsigned char> vchSig = FromBase64(ui->signatureIn_VM->text().toStdString().c_str(), &fInvalid);
    // Catches text that is not Base64. Text that decodes to something other than a usable
    // signature gets past this and is left to the recovery below.
    if (fInvalid) {
        ui->signatureIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, false, TwoPart(tr("The signature could not be decoded."),
                                                      tr("Please check the signature and try again.")));
        return;
    }
    CPubKey pubkey;
    // Recovery works out which public key would fit this signature and digest. An altered message
    // therefore often passes here and yields a different key, which only the comparison below
    // turns down.
    if (!pubkey.RecoverFromCompact(digestOfField(ui->messageIn_VM, digestedVerify), vchSig) || !pubkey.IsValid()) {
        ui->signatureIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, false, TwoPart(tr("The signature did not match the message digest."),
                                                      tr("Please check the signature and try again.")));
        return;
    }
    // The deciding check: the signature counts only if the recovered key hashes to the id in the
    // address. No field is marked on a mismatch, because the address, the message or the signature
    // could each be the wrong one.
    if (pubkey.ComputeKeyId() != keyId) {
        ShowStatus(ui->statusLabel_VM, false, NoBreak(tr("Message verification failed.")));
        return;
    }
    ShowStatus(ui->statusLabel_VM, true, NoBreak(tr("Message verified.")));
}

// Returns an empty string when there is no address table or the picker is cancelled; the callers
// then leave their field as it was. tab is one of the AddressBookPage::Tab values, passed as an
// int.
QString SignVerifyMessageDialog::pickAddress(int tab)
{
    if (!walletModel || !walletModel->addressTable())
        return QString();
    AddressBookPage picker(AddressBookPage::PickAddress, static_cast<AddressBookPage::Tab>(tab), this);
    picker.attachAddressModel(walletModel->addressTable());
    return picker.exec() == QDialog::Accepted ? picker.returnValue : QString();
}

void SignVerifyMessageDialog::on_addressBookButton_SM_clicked()
{
    // Signing takes a private key from the wallet, so the user's own receiving addresses are
    // offered; the verify tab offers the sending addresses, as those belong to others.
    const QString address = pickAddress(AddressBookPage::ReceivingAddresses);
    if (!address.isEmpty())
        presetSignAddress(address);
}

void SignVerifyMessageDialog::on_addressBookButton_VM_clicked()
{
    const QString address = pickAddress(AddressBookPage::SendingAddresses);
    if (!address.isEmpty())
        presetVerifyAddress(address);
}

// Unlike a cancelled pick, a clipboard without text still replaces the address, with an empty one.
void SignVerifyMessageDialog::on_pasteButton_SM_clicked() { presetSignAddress(QApplication::clipboard()->text()); }

void SignVerifyMessageDialog::on_copySignatureButton_SM_clicked()
{
    QApplication::clipboard()->setText(ui->signatureOut_SM->text());
}

// The cached address and digest may stay: they are compared with the field's text on the next use,
// so a stale entry is never taken for the new content.
void SignVerifyMessageDialog::on_clearButton_SM_clicked()
{
    ui->addressIn_SM->resetInput();
    ui->messageIn_SM->clear();
    ui->signatureOut_SM->clear();
    ui->statusLabel_SM->clear();
    ui->addressIn_SM->setFocus();
}

void SignVerifyMessageDialog::on_clearButton_VM_clicked()
{
    ui->addressIn_VM->resetInput();
    ui->signatureIn_VM->resetInput();
    ui->messageIn_VM->clear();
    ui->statusLabel_VM->clear();
    ui->addressIn_VM->setFocus();
}

bool SignVerifyMessageDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        if (ui->tabWidget->currentIndex() == 0) {
            ui->statusLabel_SM->clear();
            if (object == ui->signatureOut_SM) {
                // The whole signature is selected, ready to copy. Returning true withholds the
                // event from the line edit, whose own handling of a press would place the cursor
                // and drop the selection.
                ui->signatureOut_SM->selectAll();
                return true;
            }
        } else {
            ui->statusLabel_VM->clear();
        }
    }
    // Events of the other fields pass through, so clearing the status does not disturb typing or
    // cursor placement.
    return QDialog::eventFilter(object, event);
}
