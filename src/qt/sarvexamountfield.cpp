/*
 * Takes an amount typed beside a unit choice and hands it out as a whole number of base units.
 * Each read parses the typed text in the unit held in currentUnit, and a value set from outside is
 * formatted in that unit before it enters the number box. On a unit change the amount is read in
 * the old unit and written back in the new one, so its worth stays the same while the digits
 * change.
 */
#include "sarvexamountfield.h"

#include "qvaluecombobox.h"
#include "sarvexunits.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include <cmath>

namespace {

// The box's text goes to parseAmount as it stands, so it must use a period and no group separators
// whatever the system locale: 1234.5, not 1,234.5.
QLocale NeutralLocale()
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

} // namespace

SarvexAmountField::SarvexAmountField(QWidget* parent)
    : QWidget(parent), amountBox(new QDoubleSpinBox(this)), unitBox(new QValueComboBox(this))
{
    amountBox->setLocale(NeutralLocale());
    amountBox->setDecimals(8);
    amountBox->installEventFilter(this);
    amountBox->setMaximumWidth(170);
    amountBox->setSingleStep(0.001);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(amountBox);
    unitBox->setModel(new SarvexUnits(this));
    layout->addWidget(unitBox);
    layout->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);

    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(amountBox);

    connect(amountBox, &QDoubleSpinBox::textChanged, this, &SarvexAmountField::textChanged);
    connect(unitBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &SarvexAmountField::unitChanged);
    unitChanged(unitBox->currentIndex());
}

qint64 SarvexAmountField::amount(bool* valid) const
{
    qint64 value = 0;
    const bool ok = SarvexUnits::parseAmount(currentUnit, amountBox->text(), &value);
    if (valid)
        *valid = ok;
    return ok ? value : 0;
}

void SarvexAmountField::setAmount(qint64 value)
{
    setAmountText(SarvexUnits::formatAmount(currentUnit, value));
}

void SarvexAmountField::setAmountText(const QString& text)
{
    if (text.isEmpty())
        amountBox->clear();
    else
        amountBox->setValue(QLocale::c().toDouble(text));
}

QString SarvexAmountField::amountText() const
{
    return amountBox->text();
}

void SarvexAmountField::resetInput()
{
    amountBox->clear();
    unitBox->setCurrentIndex(0);
}

void SarvexAmountField::showValidity(bool valid)
{
    amountBox->setStyleSheet(valid ? QString() : QStringLiteral("background:#FF8080"));
}

bool SarvexAmountField::checkAmount()
{
    bool parses = false;
    amount(&parses);
    const bool valid = amountBox->value() != 0.0 && parses;
    showValidity(valid);
    return valid;
}

QWidget* SarvexAmountField::chainTabOrder(QWidget* prev)
{
    QWidget::setTabOrder(prev, amountBox);
    return amountBox;
}

void SarvexAmountField::selectUnit(int unit)
{
    unitBox->selectValue(unit);
}

void SarvexAmountField::unitChanged(int idx)
{
    unitBox->setToolTip(unitBox->itemData(idx, Qt::ToolTipRole).toString());
    const int newUnit = unitBox->itemData(idx, SarvexUnits::UnitIdRole).toInt();

    // This read must come before currentUnit changes, or the old text would be parsed in the new
    // unit and stand for another amount.
    bool valid = false;
    const qint64 present = amount(&valid);
    currentUnit = newUnit;

    // Decimals come first, since the maximum is computed from them and the box rounds it to them.
    // With 8 digits and 2 decimals it is 100000000 - 0.01 = 99999999.99.
    amountBox->setDecimals(SarvexUnits::unitDecimals(currentUnit));
    amountBox->setMaximum(std::pow(10.0, SarvexUnits::maxAmountDigits(currentUnit)) -
                          std::pow(10.0, -amountBox->decimals()));
    amountBox->setSingleStep(currentUnit == SarvexUnits::UnitMicro ? 0.01 : 0.001);

    if (valid)
        setAmount(present);
    else
        amountBox->clear();
    showValidity(true);
}

bool SarvexAmountField::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FocusIn)
        showValidity(true);
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        // The period event passes through this filter too, but its key is no comma, so it goes on
        // to the box. Returning true drops the comma itself.
        if (keyEvent->key() == Qt::Key_Comma) {
            // Any keyboard layout types the decimal point the same way.
            QKeyEvent periodEvent(event->type(), Qt::Key_Period, keyEvent->modifiers(), QStringLiteral("."),
                                  keyEvent->isAutoRepeat(), keyEvent->count());
            QApplication::sendEvent(object, &periodEvent);
            return true;
        }
    }
    return QWidget::eventFilter(object, event);
}
