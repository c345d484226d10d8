/*
 * Paints the top strip with logo, ticker and the wallet's three balances. Amounts arrive through
 * setBalance, from the wallet's signal or from setWalletModel, and are formatted and measured
 * there so that paintEvent just places them. A balance of -1 means that no amounts have arrived
 * yet.
 */
#include "uiheader.h"

#include "appfonts.h"
#include "optionsmodel.h"
#include "sarvexunits.h"
#include "walletmodel.h"

#include <QColor>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QStaticText>

namespace {

constexpr int kHeaderHeight = 50;
const QColor kDimAmount(0x7F3F00);
const QColor kAmount(0xFF7F00);

} // namespace

UIHeader::UIHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UIHeader"));
    resize(2000, kHeaderHeight);
    setContentsMargins(0, 0, 0, 0);

    nameLabel = new QLabel(this);
    nameLabel->setText(QStringLiteral("TOVALINE"));
    nameLabel->setStyleSheet(QStringLiteral(".QLabel{color:#FFFFFF; font: 14px \"St Charles\";}"));
    nameLabel->setAlignment(Qt::AlignVCenter);
    nameLabel->setFixedHeight(20);
    nameLabel->setContentsMargins(0, 0, 0, 0);
    nameLabel->move(55, 16);
    nameLabel->adjustSize();

    logo = QPixmap(QStringLiteral(":/ui/icons/logo_inverted"));
    largeFont = OpenSansFont(75, 18);
    smallFont = OpenSansFont(75, 12);
    const QFontMetrics large(largeFont);
    // The ticker never changes, so its layout and width are worked out once here.
    tickerText = QStaticText(QStringLiteral("TOVL"));
    tickerText.prepare(QTransform(), largeFont);
    tickerWidth = large.horizontalAdvance(tickerText.text());
    largeHeight = large.height();
}

void UIHeader::setWalletModel(WalletModel* model)
{
    walletModel = model;
    if (model && model->options()) {
        // walletModel is already set at this point because setBalance takes the display unit from
        // it. The direct call fills the header without waiting for the first change signal.
        setBalance(model->balance(), model->unconfirmedBalance(), model->immatureBalance());
        connect(model, &WalletModel::balanceChanged, this, &UIHeader::setBalance);
        connect(model->options(), &OptionsModel::displayUnitChanged, this, &UIHeader::updateDisplayUnit);
    }
    updateDisplayUnit();
}

void UIHeader::setBalance(qint64 nBalance, qint64 nUnconfirmed, qint64 nImmature)
{
    // The unit is read again on each call, so updateDisplayUnit can simply pass the stored amounts
    // back in.
    if (walletModel && walletModel->options())
        displayUnit = walletModel->options()->displayUnit();
    balance = nBalance;
    unconfirmedBalance = nUnconfirmed;
    immatureBalance = nImmature;
    prepareAmountTexts();
    update();
}

void UIHeader::prepareAmountTexts()
{
    balanceText = QStaticText(SarvexUnits::formatAmount(displayUnit, balance, false));
    balanceText.prepare(QTransform(), largeFont);
    // Needed because the balance is right-aligned; the two small amounts start at a fixed left
    // edge and need no width.
    balanceWidth = QFontMetrics(largeFont).horizontalAdvance(balanceText.text());
    unconfirmedText = QStaticText(SarvexUnits::formatAmount(displayUnit, unconfirmedBalance, false));
    unconfirmedText.prepare(QTransform(), smallFont);
    immatureText = QStaticText(SarvexUnits::formatAmount(displayUnit, immatureBalance, false));
    immatureText.prepare(QTransform(), smallFont);
}

void UIHeader::updateDisplayUnit()
{
    // Without this test a unit change before the first balance would format the -1 marker as an
    // amount.
    if (walletModel && walletModel->options() && balance != -1)
        setBalance(balance, unconfirmedBalance, immatureBalance);
}

void UIHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    painter.fillRect(QRect(0, 0, w, kHeaderHeight), QColor(0x101010));
    painter.drawPixmap(QPoint(15, 13), logo);
    painter.fillRect(QRect(199, 0, 1, kHeaderHeight), QColor(Qt::black));
    // Four tiles 50 wide with gaps of 2, from the right: at a width of 1000 they start at 950,
    // 898, 846 and 794.
    for (int x = w - 50; x >= w - 206; x -= 52) {
        painter.fillRect(QRect(x, 0, 50, 50), QColor(0x333333));
        painter.fillRect(QRect(x, 0, 3, 50), QColor(0x3b3b3b));
    }

    painter.setFont(largeFont);
    const int t = tickerWidth;
    painter.setPen(QColor(0xBF5F00));
    // Centred on x = 450 and on half the header's height.
    painter.drawStaticText(QPoint(450 - t / 2, 25 - largeHeight / 2), tickerText);
    if (balance == -1)
        return; // nothing has arrived to show

    painter.setPen(kAmount);
    // Ends 10 pixels before the ticker: with a ticker 60 wide and a balance 100 wide it starts at
    // 310 and ends at 410, and the ticker starts at 420.
    painter.drawStaticText(QPoint(440 - t / 2 - balanceWidth, 25 - largeHeight / 2), balanceText);
    painter.setFont(smallFont);
    // A zero amount is drawn in the dim colour rather than left out.
    painter.setPen(unconfirmedBalance == 0 ? kDimAmount : kAmount);
    painter.drawStaticText(QPoint(460 + t / 2, 5), unconfirmedText);
    painter.setPen(immatureBalance == 0 ? kDimAmount : kAmount);
    painter.drawStaticText(QPoint(460 + t / 2, 25), immatureText);
}
