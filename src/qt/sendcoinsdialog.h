// The send page: recipient rows of address, label and amount, filled by
// hand, from the address book or from a payment URI.
//
// GUI thread only.
#ifndef TOVALINE_QT_SENDCOINSDIALOG_H
#define TOVALINE_QT_SENDCOINSDIALOG_H

#include "paymentrecipient.h"

#include <QList>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;
class SarvexAmountField;
class WalletModel;

class SendCoinsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(QWidget* parent = nullptr);

    void attachWalletModel(WalletModel* model) { walletModel = model; }
    // Into the first row when it is the only one and empty, else a new row.
    void prefillAddress(const QString& address);
    // Pre-fills a row from uri; false, changing nothing, when the URI does
    // not parse or names no valid address.
    bool openPaymentUri(const QString& uri);

    int rowCount() const { return rows.size(); }
    // What row i holds.
    PaymentRecipient recipient(int i) const;

private:
    struct Row {
        QWidget* box;
        QLineEdit* address;
        QLineEdit* label;
        SarvexAmountField* amount;
    };
    Row& addRow();
    Row& rowForNewRecipient();

    QVBoxLayout* rowsLayout;
    QList<Row> rows;
    WalletModel* walletModel = nullptr;
};

#endif
