// One payment target of the desktop wallet, filled by the payment-link
// parser (GUIUtil::parsePaymentUri) and by the send page.
#ifndef TOVALINE_QT_PAYMENTRECIPIENT_H
#define TOVALINE_QT_PAYMENTRECIPIENT_H

#include <QString>

struct PaymentRecipient {
    QString address;
    QString label;
    qint64 amount = 0; // base units; 0: none given
};

#endif
