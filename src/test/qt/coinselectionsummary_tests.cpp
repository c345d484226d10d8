// The coin-selection estimate: sizes, priority classes, fees and change,
// one table of cases; and what the labels show.
#include "qt/coinselectionsummary.h"

#include "qt/coincontroldialog.h"
#include "qt/sarvexunits.h"

#include <QLabel>
#include <QVector>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Rate for each kB begun in the cases below: 180 bytes cost 100000, 1000 bytes cost 200000 and
// 5040 bytes cost 600000.
constexpr int64_t MIN_FEE = 100000;
constexpr int64_t COIN_UNITS = 100000000;

QList<qint64> Repeat(int n, qint64 nAmount) { return QVector<qint64>(n, nAmount).toList(); }

std::vector<ChosenCoin> Coins(size_t n, int64_t nValue, int nDepth) { return std::vector<ChosenCoin>(n, {nValue, nDepth}); }

// Each limit belongs to the class below it: 230400000 is still low-medium, 230400001 is medium.
// Comparisons with NaN are false, so NaN has to end in the last class, like 0.
TEST(CoinSelectionSummary, PriorityWordsAndTheirBoundaries)
{
    const struct {
        double dPriority;
        const char* pszWord;
    } cases[] = {
        {2304000000001.0, "highest"},   {2304000000000.0, "high"},   {230400000001.0, "high"},
        {230400000000.0, "medium-high"}, {23040000001.0, "medium-high"}, {23040000000.0, "medium"},
        {230400001.0, "medium"},         {230400000.0, "low-medium"}, {2304001.0, "low-medium"},
        {2304000.0, "low"},              {23041.0, "low"},            {23040.0, "lowest"},
        {0.0, "lowest"},                 {std::numeric_limits<double>::quiet_NaN(), "lowest"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoinControlDialog::priorityLabelFor(c.dPriority).toStdString(), c.pszWord) << c.dPriority;
}

TEST(CoinSelectionSummary, SizesFeesAndChange)
{
    // The byte figures fit 10 + 108 per input + 31 per output, with the change as one output: 6
    // inputs and 11 outputs give 10 + 648 + 341 = 999. Without inputs the size stays 0. Medium
    // priority goes free at 4932 bytes but pays at 5040. Each low recipient adds 100000 to the
    // fee.
    const struct {
        const char* pszCase;
        QList<qint64> vPay;
        std::vector<ChosenCoin> vCoins;
        // 0 leaves the minimum rate in force; the case with 200000 pays that rate instead.
        int64_t nPayFeePerKB;
        uint32_t nBytes;
        const char* pszPriority;
        // Change turns negative when the inputs fall short, while the after-fee amount stops at 0:
        // 50000 put in with a fee of 100000 gives 0, not -50000.
        int64_t nFee, nChange, nAfterFee;
        // Counts recipients below 1000000 but not those of 0; exactly 1000000 is not low.
        int nLowCount;
    } cases[] = {
        {"nothing at all", {}, {}, 0, 0, "", 0, 0, 0, 0},
        {"recipients alone", {500000, 2 * COIN_UNITS}, {}, 0, 0, "", 0, 0, 0, 1},
        {"one fresh input", {5 * COIN_UNITS}, Coins(1, 10 * COIN_UNITS, 0), 0, 180, "low-medium", 100000, 499900000,
         999900000, 0},
        {"one old input goes free", {5 * COIN_UNITS}, Coins(1, 10 * COIN_UNITS, 100), 0, 180, "medium", 0,
         500000000, 1000000000, 0},
        {"the pay-fee setting wins", {5 * COIN_UNITS}, Coins(1, 10 * COIN_UNITS, 0), 200000, 180, "low-medium",
         200000, 499800000, 999800000, 0},
        {"free, one low output raises the fee", {500000}, Coins(1, 10 * COIN_UNITS, 100), 0, 180, "medium", 100000,
         999400000, 999900000, 1},
        {"free, two low outputs: the change pays the whole raise", {500000, 300000}, Coins(1, 10 * COIN_UNITS, 100),
         0, 211, "medium", 200000, 999000000, 999800000, 2},
        {"45 inputs: 4932 bytes, free", {COIN_UNITS}, Coins(45, 10 * COIN_UNITS, 100), 0, 4932, "medium", 0,
         449 * COIN_UNITS, 450 * COIN_UNITS, 0},
        {"46 inputs: 5040 bytes, no longer free", {COIN_UNITS}, Coins(46, 10 * COIN_UNITS, 100), 0, 5040,
         "medium", 600000, 459 * COIN_UNITS - 600000, 460 * COIN_UNITS - 600000, 0},
        {"999 bytes count as one kB", Repeat(10, 1000000), Coins(6, COIN_UNITS, 0), 0, 999, "low",
         100000, 6 * COIN_UNITS - 100000 - 10000000, 6 * COIN_UNITS - 100000, 0},
        {"1000 bytes as two", Repeat(17, 1000000), Coins(4, COIN_UNITS, 0), 0, 1000, "low", 200000,
         4 * COIN_UNITS - 200000 - 17000000, 4 * COIN_UNITS - 200000, 0},
        {"a low change below the fee joins the fee", {10 * COIN_UNITS - 50000}, Coins(1, 10 * COIN_UNITS, 100), 0,
         149, "medium", 50000, 0, 10 * COIN_UNITS - 50000, 0},
        {"a low change pays the minimum fee", {10 * COIN_UNITS - 999999}, Coins(1, 10 * COIN_UNITS, 100), 0, 180,
         "medium", 100000, 899999, 10 * COIN_UNITS - 100000, 0},
        {"a low change with a fee stays", {10 * COIN_UNITS - 100000 - 999999}, Coins(1, 10 * COIN_UNITS, 0), 0, 180,
         "low-medium", 100000, 999999, 10 * COIN_UNITS - 100000, 0},
        {"zero amounts pay nothing and keep the change output", {0, 0}, Coins(1, 10 * COIN_UNITS, 0), 0, 211,
         "low-medium", 100000, 0, 10 * COIN_UNITS - 100000, 0},
        {"not enough: a negative change", {2000000}, Coins(1, 1000000, 0), 0, 180, "lowest", 100000, -1100000,
         900000, 0},
        {"a fee above the inputs leaves nothing after it", {}, Coins(1, 50000, 0), 0, 180, "lowest", 100000, 0, 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const CoinSelectionSummary s = CoinSelectionSummary::estimate(c.vPay, c.vCoins, c.nPayFeePerKB, MIN_FEE);
        EXPECT_EQ(s.nQuantity, static_cast<int>(c.vCoins.size()));
        EXPECT_EQ(s.nBytes, c.nBytes);
        EXPECT_EQ(s.strPriority.toStdString(), c.pszPriority);
        EXPECT_EQ(s.nFee, c.nFee);
        EXPECT_EQ(s.nChange, c.nChange);
        EXPECT_EQ(s.nAfterFee, c.nAfterFee);
        EXPECT_EQ(s.nLowCount, c.nLowCount);
        // What the recipients leave is split between fee and change, even when short: 100000 -
        // 1100000 = 1000000 - 2000000. The balance need not hold without inputs or with nothing to
        // pay: two zero amounts give fee 100000 and change 0 against 1000000000 put in.
        if (s.nPayAmount > 0 && s.nQuantity > 0) {
            EXPECT_EQ(s.nFee + s.nChange, s.nAmount - s.nPayAmount);
        }
    }
}

TEST(CoinSelectionSummary, PriorityAtTheThresholdIsLowMediumAndRed)
{
    // 230400000 × 180 / 1 input with no confirmation.
    const CoinSelectionSummary s =
        CoinSelectionSummary::estimate({COIN_UNITS}, Coins(1, 41472000000, 0), 0, MIN_FEE);
    // 41472000000 / 180 bytes is exactly 230400000, so a coin at depth 0 still counts once. A
    // double holds this value exactly, so plain equality works.
    EXPECT_EQ(s.dPriority, 230400000.0);
    EXPECT_EQ(s.strPriority, "low-medium");
    EXPECT_GT(s.nFee, 0); // not free
}

// The test framework builds a new fixture for each test, so labels start untouched; within one
// test the dialog keeps what earlier show calls left.
class SummaryLabels : public ::testing::Test
{
protected:
    // Gives null for an unknown object name. Callers use the result at once, so a renamed label
    // crashes the test instead of failing a check.
    QLabel* label(const char* pszName) { return dialog.findChild<QLabel*>(pszName); }
    static QString Amount(int64_t n) { return SarvexUnits::formatAmountWithUnit(SarvexUnits::UnitMilli, n); }

    CoinControlDialog dialog;
};

// With nothing to pay, the low-output and change labels still get their texts but are disabled.
TEST_F(SummaryLabels, NothingChosen)
{
    CoinSelectionSummary::estimate({}, {}, 0, MIN_FEE).show(&dialog, SarvexUnits::UnitMilli, MIN_FEE);
    EXPECT_EQ(label("labelCoinControlQuantity")->text(), "0");
    for (const char* pszName : {"labelCoinControlAmount", "labelCoinControlFee", "labelCoinControlAfterFee",
                                "labelCoinControlChange"})
        EXPECT_EQ(label(pszName)->text(), Amount(0)) << pszName;
    EXPECT_EQ(label("labelCoinControlBytes")->text(), "0");
    EXPECT_EQ(label("labelCoinControlPriority")->text(), "");
    EXPECT_EQ(label("labelCoinControlPriority")->styleSheet(), "color:red;");
    EXPECT_EQ(label("labelCoinControlLowOutput")->text(), "no");
    for (const char* pszName : {"labelCoinControlLowOutputText", "labelCoinControlLowOutput",
                                "labelCoinControlChangeText", "labelCoinControlChange"})
        EXPECT_FALSE(label(pszName)->isEnabled()) << pszName;
}

TEST_F(SummaryLabels, FiguresStylesToolTipsAndTheShortfallLabel)
{
    // A child of the dialog, so that a search by object name can reach it; the dialog also deletes
    // it.
    auto* insuff = new QLabel(&dialog);
    insuff->setObjectName("labelCoinControlInsuffFunds");

    // A low change with a fee: red; a low recipient: red; a small size: not.
    CoinSelectionSummary::estimate({500000, 10 * COIN_UNITS - 100000 * 2 - 999999 - 500000},
                                   Coins(1, 10 * COIN_UNITS, 0), 0, MIN_FEE)
        .show(&dialog, SarvexUnits::UnitMilli, MIN_FEE);
    // One input and three outputs: 10 + 108 + 93 = 211.
    EXPECT_EQ(label("labelCoinControlBytes")->text(), "~211");
    EXPECT_EQ(label("labelCoinControlBytes")->styleSheet(), "");
    EXPECT_EQ(label("labelCoinControlLowOutput")->text(), "yes");
    EXPECT_EQ(label("labelCoinControlLowOutput")->styleSheet(), "color:red;");
    // The recipients leave 1199999. One kB costs 100000 and the low recipient another 100000, so
    // the change is 999999, one below the limit.
    EXPECT_EQ(label("labelCoinControlChange")->text(), Amount(999999));
    EXPECT_EQ(label("labelCoinControlChange")->styleSheet(), "color:red;");
    EXPECT_TRUE(label("labelCoinControlChange")->isEnabled());
    // isHidden reads the label's own state; isVisible would be false throughout, because the
    // dialog is not shown.
    EXPECT_TRUE(insuff->isHidden());
    EXPECT_EQ(label("labelCoinControlChangeText")->toolTip(), label("labelCoinControlChange")->toolTip());
    EXPECT_EQ(label("labelCoinControlChange")->toolTip(),
              QString("This label turns red, if the change is smaller than %1.\n\n This means a fee of at least %2 "
                      "is required.")
                  .arg(Amount(1000000), Amount(MIN_FEE)));

    // Short of funds: a negative change, not red, and the shortfall shown.
    CoinSelectionSummary::estimate({2000000}, Coins(1, 1000000, 0), 0, MIN_FEE)
        .show(&dialog, SarvexUnits::UnitMilli, MIN_FEE);
    EXPECT_EQ(label("labelCoinControlChange")->text(), Amount(-1100000));
    // This is below 1000000 too, yet only a positive low change is red. The label was red before,
    // so the check also proves that the style is cleared.
    EXPECT_EQ(label("labelCoinControlChange")->styleSheet(), "");
    EXPECT_FALSE(insuff->isHidden());

    // From 5000 bytes on the size is red.
    CoinSelectionSummary::estimate({COIN_UNITS}, Coins(46, 10 * COIN_UNITS, 100), 0, MIN_FEE)
        .show(&dialog, SarvexUnits::UnitMilli, MIN_FEE);
    EXPECT_EQ(label("labelCoinControlBytes")->styleSheet(), "color:red;");
    EXPECT_EQ(label("labelCoinControlPriority")->styleSheet(), "");
}

// show needs its whole set of labels: with one present and others absent it must write nothing, so
// the quantity keeps its text.
TEST(SummaryLabelsMissing, AWidgetWithoutTheLabelsIsLeftAlone)
{
    QWidget page;
    auto* quantity = new QLabel("before", &page);
    quantity->setObjectName("labelCoinControlQuantity");
    CoinSelectionSummary::estimate({}, Coins(1, COIN_UNITS, 0), 0, MIN_FEE).show(&page, 0, MIN_FEE);
    EXPECT_EQ(quantity->text(), "before");
}

} // namespace
