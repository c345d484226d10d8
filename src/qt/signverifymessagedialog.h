// The window in which a message is signed with the key of one of the
// wallet's addresses (the sign tab) or anyone's signed message is checked
// against an address (the verify tab). Signatures are the node's own form
// (signmessage / verifymessage): a compact recoverable signature of
// SignedMessageHash over the message's UTF-8 bytes, in Base64.
//
//   SignVerifyMessageDialog* dialog = new SignVerifyMessageDialog(window);
//   dialog->attachWalletModel(walletModel);
//   dialog->openSignTab(true);
//   dialog->presetSignAddress(address);
//
// GUI thread only. Signing unlocks a locked wallet through the wallet
// model for the one signature, and wipes the key after it.
#ifndef TOVALINE_QT_SIGNVERIFYMESSAGEDIALOG_H
#define TOVALINE_QT_SIGNVERIFYMESSAGEDIALOG_H

#include "key.h"
#include "script.h"

#include <QDialog>

#include <string>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QValidatedLineEdit;
class WalletModel;

namespace Ui {
struct SignVerifyMessageDialog {
    QVBoxLayout* verticalLayout = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* tabSignMessage = nullptr;
    QLabel* infoLabel_SM = nullptr;
    QValidatedLineEdit* addressIn_SM = nullptr;
    QPushButton* addressBookButton_SM = nullptr;
    QPushButton* pasteButton_SM = nullptr;
    QPlainTextEdit* messageIn_SM = nullptr;
    QLabel* signatureLabel_SM = nullptr;
    QLineEdit* signatureOut_SM = nullptr;
    QPushButton* copySignatureButton_SM = nullptr;
    QPushButton* signMessageButton_SM = nullptr;
    QPushButton* clearButton_SM = nullptr;
    QLabel* statusLabel_SM = nullptr;
    QWidget* tabVerifyMessage = nullptr;
    QLabel* infoLabel_VM = nullptr;
    QValidatedLineEdit* addressIn_VM = nullptr;
    QPushButton* addressBookButton_VM = nullptr;
    QPlainTextEdit* messageIn_VM = nullptr;
    QValidatedLineEdit* signatureIn_VM = nullptr;
    QPushButton* verifyMessageButton_VM = nullptr;
    QPushButton* clearButton_VM = nullptr;
    QLabel* statusLabel_VM = nullptr;

    void setupUi(QDialog* dialog);
};
} // namespace Ui

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(QWidget* parent = nullptr);
    ~SignVerifyMessageDialog() override;

    // Not owned; signing and the address book need it.
    void attachWalletModel(WalletModel* model) { walletModel = model; }
    void openSignTab(bool fShow);
    void openVerifyTab(bool fShow);
    // Fills the address and puts the cursor into the message.
    void presetSignAddress(const QString& address);
    void presetVerifyAddress(const QString& address);

    int currentTab() const;
    QString signAddress() const;
    QString verifyAddress() const;

    // The bytes that are signed: the field's own characters (a no-break
    // space stays one), each paragraph break as "\n", in UTF-8.
    static std::string messageBytes(const QPlainTextEdit* field);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private Q_SLOTS:
    void on_addressBookButton_SM_clicked();
    void on_pasteButton_SM_clicked();
    void on_signMessageButton_SM_clicked();
    void on_copySignatureButton_SM_clicked();
    void on_clearButton_SM_clicked();
    void on_addressBookButton_VM_clicked();
    void on_verifyMessageButton_VM_clicked();
    void on_clearButton_VM_clicked();

private:
    // An address text with what it names, decoded again only when the text
    // changes: decoding costs a tenth of a signature.
    struct DecodedAddress {
        QString text;
        TxDestination dest;
        bool fDecoded = false;
    };
    // The key id the field's address names; false with the field marked
    // and the reason in the status label otherwise. `decoded` is the
    // field's own.
    bool keyIdOfField(QValidatedLineEdit* field, DecodedAddress& decoded, QLabel* status, CKeyID& keyIdOut);
    // A message field's raw text with its SignedMessageHash, hashed again
    // only when the text changes.
    struct DigestedMessage {
        QString rawText;
        uint256 digest;
        bool fDigested = false;
    };
    static const uint256& digestOfField(const QPlainTextEdit* field, DigestedMessage& digested);
    // The Base64 signature of the sign tab's message, or empty with the
    // reason in the status label.
    QString signedMessage();
    // Opens the address book picker of `tab`; empty unless accepted.
    QString pickAddress(int tab);

    Ui::SignVerifyMessageDialog* ui;
    WalletModel* walletModel = nullptr;
    // Holds the signing key for one signature only: page-locked for the
    // dialog's life (no lock and unlock of a page per signature), wiped
    // after each use.
    CKey signingKey;
    DecodedAddress decodedSign, decodedVerify;
    DigestedMessage digestedSign, digestedVerify;
};

#endif
