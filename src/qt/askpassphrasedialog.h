// The modal dialog that encrypts the wallet, unlocks it, changes its
// passphrase or asks to decrypt it. Passphrases leave the fields only as
// secret strings, and the fields are blanked once used.
#ifndef TOVALINE_QT_ASKPASSPHRASEDIALOG_H
#define TOVALINE_QT_ASKPASSPHRASEDIALOG_H

#include <QDialog>

class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class WalletModel;

namespace Ui {
struct AskPassphraseDialog {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* warningLabel = nullptr;
    QFormLayout* formLayout = nullptr;
    QLabel* passLabel1 = nullptr;
    QLineEdit* passEdit1 = nullptr;
    QLabel* passLabel2 = nullptr;
    QLineEdit* passEdit2 = nullptr;
    QLabel* passLabel3 = nullptr;
    QLineEdit* passEdit3 = nullptr;
    QLabel* capsLabel = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};
} // namespace Ui

class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        EncryptWallet = 0,
        UnlockWallet = 1,
        ChangePassphrase = 2,
        DecryptWallet = 3,
    };

    explicit AskPassphraseDialog(Mode mode, QWidget* parent = nullptr);
    ~AskPassphraseDialog() override;

    void attachWalletModel(WalletModel* model);

public slots:
    void textChanged();
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void accept() override;

private:
    void blankFields();
    void showCapsWarning();

    Ui::AskPassphraseDialog* ui;
    const Mode mode;
    WalletModel* walletModel = nullptr;
    bool capsLockOn = false;
};

#endif
