// The long description of one wallet transaction, as an HTML page for the
// transaction details dialog, and its one-line status.
//
// Locking: detailsHtml takes cs_main, then cs_wallet (both recursive, so a
// caller may already hold them). Amounts are always in the base unit.
#ifndef TOVALINE_QT_TRANSACTIONDESC_H
#define TOVALINE_QT_TRANSACTIONDESC_H

#include <QObject>
#include <QString>

class CWallet;
class CWalletTx;

class TransactionDesc : public QObject
{
    Q_OBJECT

public:
    // An amount out of the money range gives an error line instead of the
    // amounts (the failure is logged with the transaction id).
    static QString detailsHtml(CWallet* wallet, const CWalletTx& wtx);
    // REQUIRES: cs_main, cs_wallet.
    static QString describeStatus(const CWalletTx& wtx);

private:
    TransactionDesc() = default;
};

#endif
