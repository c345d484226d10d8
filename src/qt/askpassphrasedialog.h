// Asks for the wallet's passphrase to encrypt, unlock, change or decrypt
// it, and acts on the attached wallet model when OK is pressed. The typed
// passphrases are overwritten when the dialog goes.
//
// GUI thread only.
#ifndef TOVALINE_QT_ASKPASSPHRASEDIALOG_H
#define TOVALINE_QT_ASKPASSPHRASEDIALOG_H

#include <QDialog>

class QLabel;
class QLineEdit;
class WalletModel;

class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode { EncryptWallet = 0, UnlockWallet = 1, ChangePassphrase = 2, DecryptWallet = 3 };

    AskPassphraseDialog(Mode mode, QWidget* parent = nullptr);
    ~AskPassphraseDialog() override;

    void attachWalletModel(WalletModel* model) { walletModel = model; }
    Mode dialogMode() const { return mode; }

public Q_SLOTS:
    void accept() override;

private:
    Mode mode;
    WalletModel* walletModel = nullptr;
    QLabel* status;
    QLineEdit* oldPassphrase;
    QLineEdit* newPassphrase;
    QLineEdit* repeatPassphrase;
};

#endif
