/*
 * Drives an amount entry widget from outside, through its setters, its inner spin box and key
 * presses, and compares the integer amount it reports with its text and colours. Amounts are whole
 * numbers of the smallest unit, so 150000000 reads as 1.5 in the first unit. Changing the unit
 * alters the text, decimals and limits but must leave the integer alone. Most tests work on a
 * field that is never shown; the last one needs a visible window for its screenshots.
 */
#include "guitestutil.h"
#include "qvaluecombobox.h"
#include "sarvexamountfield.h"
#include "sarvexunits.h"

#include "transaction.h"

#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <random>

namespace {

// Searches the field's children by type, so it relies on the field holding a single spin box. The
// result is null when there is none, and callers use it unchecked.
QDoubleSpinBox* SpinBox(SarvexAmountField& field)
{
    return field.findChild<QDoubleSpinBox*>();
}

QValueComboBox* UnitBox(SarvexAmountField& field)
{
    return field.findChild<QValueComboBox*>();
}

} // namespace

TEST(SarvexAmountFieldTest, AmountsRoundTripInEveryUnit)
{
    SarvexAmountField field;
    // The fixed seed repeats the same amounts on each run, so a failure can be reproduced.
    std::mt19937_64 random(11);
    std::uniform_int_distribution<qint64> amounts(0, MAX_AMOUNT);
    for (int unit : SarvexUnits::allUnits()) {
        field.selectUnit(unit);
        for (int i = 0; i < 3000; ++i) {
            // The first three rounds pin the edges, the maximum, one below it and 1, where
            // rounding in a double would show first.
            const qint64 value = i == 0 ? MAX_AMOUNT : i == 1 ? MAX_AMOUNT - 1 : i == 2 ? 1 : amounts(random);
            field.setAmount(value);
            bool valid = false;
            ASSERT_EQ(field.amount(&valid), value) << "unit " << unit << " text " << field.amountText().toStdString();
            ASSERT_TRUE(valid);
            ASSERT_EQ(field.property("value").toLongLong(), value);
        }
    }
}

TEST(SarvexAmountFieldTest, UnitChangeKeepsTheAmount)
{
    SarvexAmountField field;
    field.setAmount(150000000);
    EXPECT_EQ(field.amountText(), QStringLiteral("1.50000000"));
    field.selectUnit(SarvexUnits::UnitMilli);
    EXPECT_EQ(SpinBox(field)->value(), 1500.0);
    EXPECT_EQ(field.amount(), 150000000);
    EXPECT_EQ(UnitBox(field)->toolTip(), QStringLiteral("milli-tovan (1 / 1,000)"));
    // Empty input must survive a unit change instead of becoming a zero. The amount is then 0 too,
    // so the valid flag alone tells empty from zero.
    field.setAmountText(QString());
    field.selectUnit(SarvexUnits::UnitMicro);
    EXPECT_TRUE(field.amountText().isEmpty());
    bool valid = true;
    EXPECT_EQ(field.amount(&valid), 0);
    EXPECT_FALSE(valid);
}

TEST(SarvexAmountFieldTest, SpinBoxLimitsFollowTheUnit)
{
    SarvexAmountField field;
    // Each maximum is one last decimal below a power of ten and equals 10^16 - 1 smallest units,
    // for example 99999999.99999999 with 8 decimals.
    const struct {
        int unit;
        int decimals;
        double maximum;
        double step;
    } limits[] = {{0, 8, 1e8 - 1e-8, 0.001}, {1, 5, 1e11 - 1e-5, 0.001}, {2, 2, 1e14 - 1e-2, 0.01}};
    for (const auto& l : limits) {
        field.selectUnit(l.unit);
        EXPECT_EQ(SpinBox(field)->decimals(), l.decimals);
        EXPECT_DOUBLE_EQ(SpinBox(field)->maximum(), l.maximum);
        EXPECT_DOUBLE_EQ(SpinBox(field)->singleStep(), l.step);
    }
}

TEST(SarvexAmountFieldTest, CommaTypesAPeriod)
{
    SarvexAmountField field;
    QDoubleSpinBox* box = SpinBox(field);
    QTest::keyClicks(box, QStringLiteral("1"));
    QTest::keyClick(box, Qt::Key_Comma);
    QTest::keyClicks(box, QStringLiteral("5"));
    EXPECT_EQ(field.amountText(), QStringLiteral("1.5"));
    EXPECT_EQ(field.amount(), 150000000);
}

TEST(SarvexAmountFieldTest, CheckAmountMarksZeroAndEmpty)
{
    SarvexAmountField field;
    EXPECT_FALSE(field.checkAmount());
    EXPECT_EQ(SpinBox(field)->styleSheet(), QStringLiteral("background:#FF8080"));
    // The event is sent by hand because a field that is not shown gets no real focus.
    QFocusEvent focusIn(QEvent::FocusIn);
    QCoreApplication::sendEvent(SpinBox(field), &focusIn);
    EXPECT_EQ(SpinBox(field)->styleSheet(), QString());
    field.setAmount(0);
    EXPECT_FALSE(field.checkAmount());
    field.setAmount(1);
    EXPECT_TRUE(field.checkAmount());
    EXPECT_EQ(SpinBox(field)->styleSheet(), QString());

    field.selectUnit(SarvexUnits::UnitMicro);
    field.resetInput();
    EXPECT_TRUE(field.amountText().isEmpty());
    EXPECT_EQ(UnitBox(field)->currentIndex(), 0);
}

TEST(SarvexAmountFieldTest, ValueChangesAreSignalled)
{
    SarvexAmountField field;
    QSignalSpy changed(&field, &SarvexAmountField::textChanged);
    field.setAmount(5);
    EXPECT_EQ(changed.count(), 1);
}

TEST(SarvexAmountFieldOnScreen, EachUnitAndTheInvalidLook)
{
    SarvexAmountField field;
    field.resize(320, field.sizeHint().height());
    field.show();
    ASSERT_TRUE(WaitUntil([&] { return field.windowHandle() && field.windowHandle()->isExposed(); }));
    // Indexed by the unit number, so the units must run from 0 to 2.
    const char* names[] = {"amountfield_tovan", "amountfield_mtovan", "amountfield_utovan"};
    for (int unit : SarvexUnits::allUnits()) {
        field.selectUnit(unit);
        field.setAmount(123456789);
        QCoreApplication::processEvents();
        EXPECT_FALSE(SaveScreenshot(&field, QLatin1String(names[unit])).isEmpty());
    }
    field.setAmount(0);
    EXPECT_FALSE(field.checkAmount());
    QCoreApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(&field, QStringLiteral("amountfield_invalid")).isEmpty());
}
