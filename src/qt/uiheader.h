// The painted band across the top of the main window: logo and coin name
// over the side bar's column, the wallet's spendable balance in large
// figures beside the ticker, its unconfirmed and immature amounts in two
// small lines, and four dark squares at the right edge.
//
//   UIHeader* header = new UIHeader(window);
//   header->setWalletModel(walletModel); // follows balanceChanged from now on
//
// GUI thread only. Amounts start at -1: no balance has arrived yet, and the
// band then draws no amounts.
#ifndef TOVALINE_QT_UIHEADER_H
#define TOVALINE_QT_UIHEADER_H

#include <QFont>
#include <QPixmap>
#include <QStaticText>
#include <QWidget>

class QLabel;
class WalletModel;

class UIHeader : public QWidget
{
    Q_OBJECT

public:
    explicit UIHeader(QWidget* parent = nullptr);

    // Stores model (not owned) and, when it has an options model, shows its
    // balances and follows them and the display unit.
    void setWalletModel(WalletModel* model);

    [[nodiscard]] qint64 shownBalance() const { return balance; }
    [[nodiscard]] qint64 shownUnconfirmed() const { return unconfirmedBalance; }
    [[nodiscard]] qint64 shownImmature() const { return immatureBalance; }
    [[nodiscard]] int shownUnit() const { return displayUnit; }
    [[nodiscard]] WalletModel* shownWalletModel() const { return walletModel; }

public Q_SLOTS:
    // REQUIRES: a wallet model with an options model; without one only the
    // amounts are stored.
    void setBalance(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance);
    void updateDisplayUnit();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* nameLabel = nullptr;
    WalletModel* walletModel = nullptr;
    int displayUnit = 0;
    qint64 balance = -1;
    qint64 unconfirmedBalance = -1;
    qint64 immatureBalance = -1;

    void prepareAmountTexts();

    // Prepared once (the amounts on each change): the painter only draws.
    QPixmap logo;
    QFont largeFont;
    QFont smallFont;
    QStaticText tickerText;
    int tickerWidth = 0;
    int largeHeight = 0;
    QStaticText balanceText;
    int balanceWidth = 0;
    QStaticText unconfirmedText;
    QStaticText immatureText;
};

#endif
