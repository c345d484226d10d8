/*
 * Checks the conversion between qint64 amounts, counted in the smallest unit, and their text in a
 * chosen display unit. Two tables fix exact results for formatting and for parsing, and a
 * randomized test joins the two directions by parsing back what was formatted. The last test
 * covers the static facts about units and the list model that offers the same units to views. The
 * tests share no state, so they can run in any order.
 */
#include "sarvexunits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

// The amount counts smallest units and the unit fixes how many of its digits are decimals: eight
// for 0, five for 1, two for 2. So 150000 in unit 1 is 150000 / 100000, written 1.50.
struct FormatCase {
    int unit;
    qint64 amount;
    bool plus;
    const char* text; // UTF-8
};

// Trailing zeros are dropped, but two decimals stay: 120000000 gives 1.20, not 1.2 or 1.20000000.
// The plus sign is for positive amounts, so zero stays unsigned, and an unknown unit gives empty
// text.
const FormatCase FORMAT_CASES[] = {
    {0, 0, false, "0.00"},
    {0, 1, false, "0.00000001"},
    {0, 123456789, false, "1.23456789"},
    {0, 100000000, true, "+1.00"},
    {0, -50000000, false, "-0.50"},
    {0, 0, true, "0.00"},
    {0, 120000000, false, "1.20"},
    {0, 3000000000000000, false, "30000000.00"},
    {1, 100000000, false, "1000.00"},
    {1, 1, false, "0.00001"},
    {1, 150000, false, "1.50"},
    {2, 1, false, "0.01"},
    {2, 150, false, "1.50"},
    {2, 100, false, "1.00"},
    {2, -1, true, "-0.01"},
    {5, 1, false, ""},
    {-1, 1, false, ""},
    // The smallest qint64 has no positive counterpart; its true value is written.
    {0, std::numeric_limits<qint64>::min(), false, "-92233720368.54775808"},
    {0, std::numeric_limits<qint64>::max(), true, "+92233720368.54775807"},
    {2, std::numeric_limits<qint64>::min(), false, "-92233720368547758.08"},
};

// The amount counts only where ok is true; refused texts carry 0 as a filler.
struct ParseCase {
    int unit;
    const char* text;
    bool ok;
    qint64 amount;
};

// The length limit applies after the decimals are padded to the unit's full count: 1234567890.5 in
// unit 0 becomes 10 + 8 = 18 digits and passes, while 99999999999999999.99 in unit 2 has 17 + 2 =
// 19 and is refused.
const ParseCase PARSE_CASES[] = {
    {0, "1.5", true, 150000000},
    {0, "1.", true, 100000000},
    {0, ".5", true, 50000000},
    {0, "0.00000001", true, 1},
    {0, "0.000000001", false, 0}, // nine decimals
    {2, "1.001", false, 0},
    {2, "1.01", true, 101},
    {1, "1.00001", true, 100001},
    {0, "1.2.3", false, 0},
    {0, "1,5", false, 0},
    {0, "", false, 0},
    {0, "abc", false, 0},
    {5, "1", false, 0},
    {0, "1234567890.5", true, 123456789050000000},    // 18 characters
    {0, "12345678901.5", false, 0},                    // 19 characters
    {0, "9999999999999999999", false, 0},              // 19 digits never overflow
    {2, "99999999999999999.99", false, 0},
    {2, "9999999999999999.99", true, 999999999999999999},
};

} // namespace

TEST(SarvexUnitsTest, FormatsTheTableOfAmounts)
{
    for (const FormatCase& c : FORMAT_CASES) {
        EXPECT_EQ(SarvexUnits::formatAmount(c.unit, c.amount, c.plus), QString::fromUtf8(c.text))
            << "unit " << c.unit << " amount " << c.amount;
    }
    // The amount part is empty for an unknown unit, which leaves the separating space in front of
    // the placeholder name.
    EXPECT_EQ(SarvexUnits::formatAmountWithUnit(5, 1), QStringLiteral(" ???"));
    EXPECT_EQ(SarvexUnits::formatAmountWithUnit(0, 150000000), QStringLiteral("1.50 TOVAN"));
}

TEST(SarvexUnitsTest, ParsesTheTableOfTexts)
{
    for (const ParseCase& c : PARSE_CASES) {
        // No row expects -7, so a parse that reports success without writing its result is
        // noticed.
        qint64 amount = -7;
        EXPECT_EQ(SarvexUnits::parseAmount(c.unit, QString::fromUtf8(c.text), &amount), c.ok)
            << "unit " << c.unit << " text " << c.text;
        if (c.ok) {
            EXPECT_EQ(amount, c.amount) << c.text;
        }
    }
    // A null result pointer is allowed when the caller just wants to know whether the text is
    // valid.
    EXPECT_TRUE(SarvexUnits::parseAmount(0, QStringLiteral("2"), nullptr));
}

TEST(SarvexUnitsTest, FormattedAmountsParseBack)
{
    // The fixed seed repeats the same amounts on each run, so a failure can be reproduced.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<qint64> amounts(0, 3000000000000000);
    for (int unit : SarvexUnits::allUnits()) {
        for (int i = 0; i < 2000; ++i) {
            // The first round takes the upper end of the range, which random draws would hardly
            // hit. In unit 2 it has 14 digits before the point and 2 after, still within the 18
            // the parser accepts.
            const qint64 amount = i == 0 ? 3000000000000000 : amounts(random);
            qint64 parsed = -1;
            ASSERT_TRUE(SarvexUnits::parseAmount(unit, SarvexUnits::formatAmount(unit, amount), &parsed));
            EXPECT_EQ(parsed, amount);
        }
    }
}

TEST(SarvexUnitsTest, UnitTableAndModel)
{
    EXPECT_EQ(SarvexUnits::allUnits(), (QList<int>{0, 1, 2}));
    // The micro unit's first character is U+03BC (CE BC), not the micro sign U+00B5.
    EXPECT_EQ(SarvexUnits::unitName(2).toUtf8(), QByteArray("\xce\xbcTOVAN"));
    EXPECT_EQ(SarvexUnits::unitName(2).at(0).unicode(), 956);
    EXPECT_EQ(SarvexUnits::unitName(1), QStringLiteral("mTOVAN"));
    EXPECT_EQ(SarvexUnits::unitDescription(1), QStringLiteral("milli-tovan (1 / 1,000)"));
    EXPECT_EQ(SarvexUnits::unitName(3), QStringLiteral("???"));
    EXPECT_FALSE(SarvexUnits::isValidUnit(-1));
    // An invalid unit falls back to the factor of the whole unit, so dividing by it stays
    // possible.
    EXPECT_EQ(SarvexUnits::unitFactor(-1), 100000000);
    // 30,000,000 whole coins are 30,000,000,000,000 micro units, which has 14 digits.
    EXPECT_EQ(SarvexUnits::maxAmountDigits(2), 14);
    EXPECT_EQ(SarvexUnits::unitDecimals(1), 5);

    SarvexUnits model;
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), QStringLiteral("mTOVAN"));
    EXPECT_EQ(model.data(model.index(2), Qt::ToolTipRole).toString(), QStringLiteral("micro-tovan (1 / 1,000,000)"));
    EXPECT_EQ(model.data(model.index(2), SarvexUnits::UnitIdRole).toInt(), 2);
    EXPECT_FALSE(model.data(model.index(0), Qt::DecorationRole).isValid());
    // Row 3 is one past the end, so the index is invalid and the model answers with an empty
    // variant.
    EXPECT_FALSE(model.data(model.index(3), Qt::DisplayRole).isValid());
}
