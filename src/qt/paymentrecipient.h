// One payment target of the desktop wallet: filled by the payment-URI
// parser and by the send page's recipient rows, paid by
// WalletModel::sendPayment.
#ifndef TOVALINE_QT_PAYMENTRECIPIENT_H
#define TOVALINE_QT_PAYMENTRECIPIENT_H

#include <QString>

struct PaymentRecipient {
    QString address; // address text
    QString label;   // address-book label
    qint64 amount = 0; // smallest units; 0 means none given
};

#endif
