// The send page: recipient rows in a scroll area, the spendable balance and
// Add, Clear and Send. Send validates every row, asks for confirmation,
// unlocks the wallet for the payment, sends it through the wallet model and
// reports the outcome. With coin control on, a panel chooses the inputs (the
// coin control dialog), sets a custom change address and shows the summary
// of the chosen inputs.
//
//   SendCoinsDialog* page = new SendCoinsDialog(window);
//   page->attachWalletModel(model);
//   page->openPaymentUri(uri);
//
// Embedded as a page; Escape and accept clear it instead of closing it.
// GUI thread only. The send runs inside the Send click; while its boxes are
// open, recipients handed over (payment URIs) are ignored.
#ifndef TOVALINE_QT_SENDCOINSDIALOG_H
#define TOVALINE_QT_SENDCOINSDIALOG_H

#include "paymentrecipient.h"

#include <QDialog>
#include <QList>

class QAction;
class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QValidatedLineEdit;
class SendCoinsEntry;
class WalletModel;
struct SendResult;

namespace Ui {
struct SendCoinsDialog {
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* frameCoinControl = nullptr;
    QLabel* labelCoinControlFeatures = nullptr;
    QPushButton* pushButtonCoinControl = nullptr;
    QLabel* labelCoinControlAutomaticallySelected = nullptr;
    QLabel* labelCoinControlInsuffFunds = nullptr;
    QWidget* widgetCoinControl = nullptr;
    QLabel* labelCoinControlQuantityText = nullptr;
    QLabel* labelCoinControlQuantity = nullptr;
    QLabel* labelCoinControlBytesText = nullptr;
    QLabel* labelCoinControlBytes = nullptr;
    QLabel* labelCoinControlAmountText = nullptr;
    QLabel* labelCoinControlAmount = nullptr;
    QLabel* labelCoinControlPriorityText = nullptr;
    QLabel* labelCoinControlPriority = nullptr;
    QLabel* labelCoinControlFeeText = nullptr;
    QLabel* labelCoinControlFee = nullptr;
    QLabel* labelCoinControlLowOutputText = nullptr;
    QLabel* labelCoinControlLowOutput = nullptr;
    QLabel* labelCoinControlAfterFeeText = nullptr;
    QLabel* labelCoinControlAfterFee = nullptr;
    QLabel* labelCoinControlChangeText = nullptr;
    QLabel* labelCoinControlChange = nullptr;
    QCheckBox* checkBoxCoinControlChange = nullptr;
    QValidatedLineEdit* lineEditCoinControlChange = nullptr;
    QLabel* labelCoinControlChangeLabel = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QVBoxLayout* entries = nullptr;
    QHBoxLayout* buttonLayout = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* clearButton = nullptr;
    QLabel* balanceCaption = nullptr;
    QLabel* labelBalance = nullptr;
    QPushButton* sendButton = nullptr;

    void setupUi(QDialog* page);

private:
    void setupCoinControl(QDialog* page);
    QWidget* setupSummary(QWidget* parent);
};
} // namespace Ui

class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(QWidget* parent = nullptr);
    ~SendCoinsDialog() override;

    // Not owned. Clears every row and shows the model's balance.
    void attachWalletModel(WalletModel* model);
    // Into the only row when it has no address, else into a new row.
    void prefillAddress(const QString& address);
    // False when uri does not parse or names no address of the running
    // network; true otherwise, also when a send in progress ignored it.
    bool openPaymentUri(const QString& uri);
    // Into a row chosen as by prefillAddress; ignored during a send.
    void prefillRecipient(const PaymentRecipient& recipient);

    // The rows and the form, for the window's and the page's tests.
    int rowCount() const { return rows.size(); }
    SendCoinsEntry* entry(int i) const { return rows.value(i); }
    PaymentRecipient recipient(int i) const;
    const Ui::SendCoinsDialog* form() const { return ui; }
    // The box of a send's outcome (none for SendOk and SendAborted).
    void showSendResult(const SendResult& result);

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;
    SendCoinsEntry* addEntry();
    void updateRemoveEnabled();
    void setBalance(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance);
    void on_sendButton_clicked();
    void removeEntry(SendCoinsEntry* entry);
    void updateDisplayUnit();
    void coinControlFeatureChanged(bool on);
    void coinControlButtonClicked();
    void coinControlChangeChecked(int state);
    void coinControlChangeEdited(const QString& text);
    void coinControlUpdateLabels();
    void coinControlClipboardQuantity();
    void coinControlClipboardAmount();
    void coinControlClipboardFee();
    void coinControlClipboardAfterFee();
    void coinControlClipboardBytes();
    void coinControlClipboardPriority();
    void coinControlClipboardLowOutput();
    void coinControlClipboardChange();

private:
    QWidget* chainTabOrder(QWidget* prev);
    SendCoinsEntry* rowForNewRecipient();
    // The recipients of the rows that pass; false when a row fails.
    bool collectRecipients(QList<PaymentRecipient>& recipients);
    bool confirmRecipients(const QList<PaymentRecipient>& recipients);
    void addCopyAction(QLabel* label, const QString& text, void (SendCoinsDialog::*slot)());
    void scrollToLastRow();
    bool coinControlOn() const;

    Ui::SendCoinsDialog* ui;
    WalletModel* walletModel = nullptr;
    QList<SendCoinsEntry*> rows;
    bool acceptingRecipients = true;
};

#endif
