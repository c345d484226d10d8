#include "paymentserver.h"

#include <QCoreApplication>

PaymentServer::PaymentServer(QObject* parent) : QObject(parent)
{
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(QLatin1String("tovaline:"), Qt::CaseInsensitive))
            pendingPaymentUris.append(arguments[i]);
    }
}

void PaymentServer::uiReady()
{
    const QStringList uris = pendingPaymentUris;
    pendingPaymentUris.clear();
    for (const QString& uri : uris)
        Q_EMIT receivedURI(uri);
}
