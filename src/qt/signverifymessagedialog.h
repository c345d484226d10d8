// The window in which a message is signed with one of the wallet's
// addresses (tab 0) or a signed message is verified (tab 1).
//
// GUI thread only.
#ifndef TOVALINE_QT_SIGNVERIFYMESSAGEDIALOG_H
#define TOVALINE_QT_SIGNVERIFYMESSAGEDIALOG_H

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class WalletModel;

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(QWidget* parent = nullptr);

    void attachWalletModel(WalletModel* model) { walletModel = model; }
    void openSignTab(bool fShow);
    void openVerifyTab(bool fShow);
    void presetSignAddress(const QString& address);
    void presetVerifyAddress(const QString& address);

    int currentTab() const;
    QString signAddress() const;
    QString verifyAddress() const;

private:
    QTabWidget* tabs;
    QLineEdit* signAddressEdit;
    QPlainTextEdit* signMessageEdit;
    QLineEdit* verifyAddressEdit;
    QPlainTextEdit* verifyMessageEdit;
    WalletModel* walletModel = nullptr;
};

#endif
