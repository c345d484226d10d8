// Payment URIs given to the desktop wallet: those of its command line are
// collected until the window is ready and then handed over one by one.
// Hand-over between two running instances is not part of this form: every
// start counts as the first.
//
// GUI thread only.
#ifndef TOVALINE_QT_PAYMENTSERVER_H
#define TOVALINE_QT_PAYMENTSERVER_H

#include <QObject>
#include <QStringList>

class PaymentServer : public QObject
{
    Q_OBJECT

public:
    explicit PaymentServer(QObject* parent);
    // Whether another instance took the command line's URIs; none does here.
    static bool sendCommandLineURIs() { return false; }

public Q_SLOTS:
    // Delivers the collected URIs, then each one as it comes.
    void uiReady();

Q_SIGNALS:
    void receivedURI(const QString& uri);

private:
    QStringList pendingPaymentUris;
};

#endif
