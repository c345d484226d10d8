// One recipient row of the send page: the address to pay (typed, pasted or
// picked from the sending address book), an optional label and the amount.
// It fills the label in from the address book, validates itself on request,
// marking the bad fields, and hands its content over as a PaymentRecipient.
//
//   SendCoinsEntry* row = new SendCoinsEntry(page);
//   row->attachWalletModel(model);
//   if (row->checkEntry()) recipients.append(row->recipient());
//
// GUI thread only.
#ifndef TOVALINE_QT_SENDCOINSENTRY_H
#define TOVALINE_QT_SENDCOINSENTRY_H

#include "paymentrecipient.h"

#include <QFrame>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QValidatedLineEdit;
class SarvexAmountField;
class WalletModel;

namespace Ui {
struct SendCoinsEntry {
    QGridLayout* gridLayout = nullptr;
    QLabel* payToLabel = nullptr;
    QHBoxLayout* payToLayout = nullptr;
    QValidatedLineEdit* payTo = nullptr;
    QToolButton* addressBookButton = nullptr;
    QToolButton* pasteButton = nullptr;
    QToolButton* deleteButton = nullptr;
    QLabel* labelLabel = nullptr;
    QValidatedLineEdit* addAsLabel = nullptr;
    QLabel* amountLabel = nullptr;
    SarvexAmountField* payAmount = nullptr;

    void setupUi(QFrame* entry);
};
} // namespace Ui

class SendCoinsEntry : public QFrame
{
    Q_OBJECT

public:
    explicit SendCoinsEntry(QWidget* parent = nullptr);
    ~SendCoinsEntry() override;

    // Not owned; may be null. Connects again on every call (the refreshes
    // it connects are idempotent), then clears the row.
    void attachWalletModel(WalletModel* model);
    // True when the amount is above 0 and at most MAX_AMOUNT and the
    // address is valid; otherwise marks every bad field.
    bool checkEntry();
    PaymentRecipient recipient() const;
    // Chains this row's fields after prev (may be null); returns the last.
    QWidget* chainTabOrder(QWidget* prev);
    // Address, then label, then amount: an empty label stays empty.
    void fillFrom(const PaymentRecipient& value);
    void presetAddress(const QString& address);
    // True when no address is entered (label and amount do not count).
    bool isBlank() const;
    void focusPayTo();

    // The form's widgets, for the send page's tests.
    const Ui::SendCoinsEntry* form() const { return ui; }

Q_SIGNALS:
    void removeEntry(SendCoinsEntry* entry);
    void payAmountChanged();

public Q_SLOTS:
    void setRemoveEnabled(bool enabled);
    void clear();
    void on_deleteButton_clicked();
    void on_payTo_textChanged(const QString& address);
    void on_addressBookButton_clicked();
    void on_pasteButton_clicked();
    void updateDisplayUnit();

private:
    Ui::SendCoinsEntry* ui;
    WalletModel* walletModel = nullptr;
};

#endif
