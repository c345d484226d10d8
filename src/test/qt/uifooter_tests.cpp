// The painted footer: the four figures' texts, the LED digits, the progress
// state and its pixels, and the figures read from a real chain.
#include "uifooter.h"

#include "chain.h"
#include "test/chainbuilder.h"
#include "guitestutil.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Labels run caption, value, caption, value, so figure 0 to 3 is read at the odd index after its
// caption: figure 2 is at index 5.
QString ValueText(const UIFooter& footer, int figure)
{
    return footer.labels().at(2 * figure + 1)->text();
}

} // namespace

TEST(UIFooterTest, HashRateTexts)
{
    // The cases sit on the edges of the scaling: 999 keeps the plain unit but still gets two
    // decimals, 1000 moves to the next prefix, and 1234567 is divided by 1000 twice to give 1.23.
    // Zero and negative rates share one text without decimals.
    const struct {
        int64_t nRate;
        const char* text;
    } cases[] = {
        {0, "0 H/s"},           {999, "999.00 H/s"},          {1000, "1.00 kH/s"},
        {1234567, "1.23 MH/s"}, {5000000, "5.00 MH/s"},       {1000000, "1.00 MH/s"},
        {1000000000, "1.00 GH/s"}, {2500000000000000000, "2.50 EH/s"}, {-5, "0 H/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UIFooter::formatHashRate(c.nRate), QString::fromLatin1(c.text)) << c.nRate;
}

TEST(UIFooterTest, SupplyAndDifficultyTexts)
{
    // One coin is 100000000 units and the fraction is cut off, not rounded: 1.5 coins read as 1.
    EXPECT_EQ(UIFooter::formatCoinSupply(150000000), QStringLiteral("1 TOVL"));
    EXPECT_EQ(UIFooter::formatCoinSupply(0), QStringLiteral("0 TOVL"));
    EXPECT_EQ(UIFooter::formatCoinSupply(3000000000000000), QStringLiteral("30000000 TOVL"));
    EXPECT_EQ(UIFooter::formatDifficulty(1.0), QStringLiteral("1"));
    // Six significant digits are kept, so 1234.56789 is rounded to 1234.57, while 1.0 above loses
    // its decimals altogether.
    EXPECT_EQ(UIFooter::formatDifficulty(1234.56789), QStringLiteral("1234.57"));
    EXPECT_EQ(UIFooter::formatBlockCount(4711), QStringLiteral("4711"));
}

TEST(UIFooterTest, LedDigits)
{
    // Index 0 is the leftmost digit. Unused leading places become X, but a zero inside a number
    // stays a digit: 45 gives X, 4, 5 and 100 gives 1, 0, 0. Zero and negative counts show three
    // X.
    const struct {
        int n;
        const char* digits[3];
    } cases[] = {
        {0, {"X", "X", "X"}}, {7, {"X", "X", "7"}}, {45, {"X", "4", "5"}},
        {120, {"1", "2", "0"}}, {100, {"1", "0", "0"}}, {-3, {"X", "X", "X"}},
    };
    for (const auto& c : cases) {
        const auto digits = UIFooter::ledDigits(c.n);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(digits[i], QString::fromLatin1(c.digits[i])) << c.n << " position " << i;
    }
}

TEST(UIFooterTest, ConstructionLaysOutCaptionsAndDashes)
{
    UIFooter footer;
    EXPECT_EQ(footer.objectName(), QStringLiteral("UIFooter"));
    EXPECT_EQ(footer.height(), 75);
    // Before the first progress report the footer already counts as syncing.
    EXPECT_TRUE(footer.isSyncing());
    EXPECT_EQ(footer.connectionCount(), 0);
    ASSERT_EQ(footer.labels().size(), 8);
    const char* captions[4] = {"Block Count:", "Total Coinsupply:", "Network Hashrate:", "Difficulty:"};
    // x follows the expected layout from left to right: the value starts 10 pixels after its
    // caption and the next caption 40 pixels after the value. With a caption 80 wide and a value 5
    // wide, they would stand at 10 and 100, and the next caption at 145.
    int x = 10;
    for (int i = 0; i < 4; ++i) {
        QLabel* caption = footer.labels()[2 * i];
        QLabel* value = footer.labels()[2 * i + 1];
        EXPECT_EQ(caption->text(), QString::fromLatin1(captions[i]));
        EXPECT_EQ(value->text(), QStringLiteral("-"));
        EXPECT_EQ(caption->pos(), QPoint(x, 5));
        EXPECT_EQ(caption->height(), 13);
        // Text widths depend on the font, so the positions are worked out from the size hints
        // instead of fixed numbers.
        const int wc = caption->sizeHint().width();
        EXPECT_EQ(value->pos(), QPoint(x + wc + 10, 5));
        x += wc + 10 + value->sizeHint().width() + 40;
    }
}

TEST(UIFooterTest, ProgressStates)
{
    UIFooter footer;
    footer.resize(1280, 75);
    // The track is the footer's width less 320, here 960, so 500 of 1000 blocks must fill 480.
    const int track = 1280 - 320;

    footer.setProgressInfo({QStringLiteral("Synchronizing with network...")}, 500, 1000, 100, BlockSourcePeers);
    EXPECT_TRUE(footer.isSyncing());
    EXPECT_EQ(footer.progressBarWidth(), track / 2);

    // With all blocks present the fourth argument alone decides: 5399 is still in sync, 5400 is
    // syncing again.
    footer.setProgressInfo({}, 1000, 1000, 5399, BlockSourcePeers);
    EXPECT_FALSE(footer.isSyncing());
    footer.setProgressInfo({}, 1000, 1000, 5400, BlockSourcePeers);
    EXPECT_TRUE(footer.isSyncing());

    // A zero total divides nothing, and syncing is decided against the 0.
    footer.setProgressInfo({}, 500, 0, 100, BlockSourcePeers);
    EXPECT_EQ(footer.shownTotalBlocks(), 100000000);
    EXPECT_FALSE(footer.isSyncing());
    footer.setProgressInfo({}, 500, 0, 6000, BlockSourcePeers);
    EXPECT_TRUE(footer.isSyncing());

    // No block source overrides the counts: the same 500 of 1000 that filled half the track now
    // gives an empty bar.
    footer.setProgressInfo({}, 500, 1000, 100, BlockSourceNone);
    EXPECT_TRUE(footer.isSyncing());
    EXPECT_EQ(footer.progressBarWidth(), 0);
}

TEST(UIFooterTest, FiguresStayWhileTheChainIsBusy)
{
    UIFooter footer;
    // An update that cannot read the chain leaves the labels as they were, here the dash set at
    // construction.
    WhileMainLockIsHeldElsewhere([&] { footer.updateDataLabels(); });
    EXPECT_EQ(ValueText(footer, 0), QStringLiteral("-"));
}

TEST(UIFooterTest, FiguresOfARealChain)
{
    // Declared before the node so that it is destroyed after it: the directory must exist for as
    // long as the node uses it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CTestNode node(dir.path().toStdString());
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(12));

    UIFooter footer;
    footer.updateDataLabels();
    // Twelve blocks on top of the starting block read as 12, so the starting block is not counted.
    EXPECT_EQ(ValueText(footer, 0), QStringLiteral("12"));
    EXPECT_TRUE(ValueText(footer, 1).endsWith(QStringLiteral(" TOVL")));
    EXPECT_NE(ValueText(footer, 1), QStringLiteral("0 TOVL"));
    // The rate itself is not fixed, so only the ending is checked, without a leading space because
    // a prefix may stand before it, as in kH/s.
    EXPECT_TRUE(ValueText(footer, 2).endsWith(QStringLiteral("H/s")));
    EXPECT_NE(ValueText(footer, 3), QStringLiteral("-"));
    // Wider values push the later figures right.
    QLabel* lastCaption = footer.labels()[6];
    QLabel* lastValue = footer.labels()[7];
    EXPECT_EQ(lastValue->x(), lastCaption->x() + lastCaption->sizeHint().width() + 10);
}

namespace {

// One fixed pixel format without transparency lets the tests compare colours exactly.
QImage Grab(UIFooter& footer)
{
    return footer.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The LED image drawn with its top-left corner at x, 35.
bool ShowsLed(const QImage& image, int x, const QString& digit)
{
    // The format keeps the alpha channel, which the loop needs. An image that fails to load has
    // height 0, so the loop never runs and nLit stays 0.
    const QImage led = QImage(QStringLiteral(":/ui/icons/LED_") + digit).convertToFormat(QImage::Format_ARGB32);
    int nLit = 0;
    for (int y = 0; y < led.height(); ++y) {
        for (int dx = 0; dx < led.width(); ++dx) {
            const QColor expected = QColor::fromRgba(led.pixel(dx, y));
            // Partly transparent pixels are blended with the background when painted and cannot
            // match the image exactly, so only opaque ones are compared.
            if (expected.alpha() < 255)
                continue;
            if (image.pixelColor(x + dx, 35 + y).rgb() != expected.rgb())
                return false;
            ++nLit;
        }
    }
    // At least one pixel must have been compared, or a missing or fully transparent image would
    // count as shown.
    return nLit > 0;
}

} // namespace

TEST(UIFooterOnScreen, PaintsProgressAndLeds)
{
    UIFooter footer;
    footer.resize(1280, 75);
    footer.setNumConnections(45);
    footer.setProgressInfo({QStringLiteral("Synchronizing with network..."), QStringLiteral("3 hour(s) behind")}, 500,
                           1000, 100, BlockSourcePeers);
    footer.show();
    ASSERT_TRUE(WaitUntil([&] { return footer.isVisible(); }));
    QImage image = Grab(footer);
    SaveScreenshot(&footer, QStringLiteral("footer_syncing"));
    EXPECT_EQ(image.pixelColor(5, 70), QColor(0x101010));
    EXPECT_EQ(image.pixelColor(5, 26), QColor(0x3B3B3B));
    // The track starts at 200, so the bar ends at 680. The two samples lie 2 pixels to either side
    // of that edge.
    EXPECT_EQ(image.pixelColor(200 + 480 - 2, 60), QColor(0xFF7F00)); // bar: half of 960
    EXPECT_EQ(image.pixelColor(200 + 480 + 2, 60), QColor(0x4F4F4F)); // the rest of the track
    // The three digits start 21 pixels apart, at 1208, 1229 and 1250. 45 leaves the first place as
    // X.
    EXPECT_TRUE(ShowsLed(image, 1280 - 72, QStringLiteral("X")));
    EXPECT_TRUE(ShowsLed(image, 1280 - 51, QStringLiteral("4")));
    EXPECT_TRUE(ShowsLed(image, 1280 - 30, QStringLiteral("5")));
    // The estimated total ends at w - 120.
    bool fOrangeBeforeEnd = false;
    // Where the glyphs fall depends on the font, so one clearly orange pixel in the last ten
    // columns is enough. The background's red is only 0x10.
    for (int x = 1280 - 130; x < 1280 - 120; ++x)
        fOrangeBeforeEnd |= image.pixelColor(x, 42).red() > 0x80;
    EXPECT_TRUE(fOrangeBeforeEnd);
    // The gap between the total and the first LED at 1208 must stay plain background.
    for (int x = 1280 - 118; x < 1280 - 72; ++x)
        EXPECT_EQ(image.pixelColor(x, 42), QColor(0x101010)) << x;

    footer.setNumConnections(120);
    footer.setProgressInfo({QStringLiteral("Synchronizing with network...")}, 1000, 1000, 100, BlockSourcePeers);
    image = Grab(footer);
    SaveScreenshot(&footer, QStringLiteral("footer_synced"));
    // Column 300 lies inside the former track, so a full bar left standing would show here.
    EXPECT_EQ(image.pixelColor(300, 60), QColor(0x101010)); // no track once synced
    EXPECT_TRUE(ShowsLed(image, 1280 - 72, QStringLiteral("1")));
    EXPECT_TRUE(ShowsLed(image, 1280 - 51, QStringLiteral("2")));
    EXPECT_TRUE(ShowsLed(image, 1280 - 30, QStringLiteral("0")));

    footer.setProgressInfo({QStringLiteral("No block source available...")}, 500, 1000, 100, BlockSourceNone);
    image = Grab(footer);
    // Just inside the left end of the track, where a bar of even a few pixels would show orange.
    EXPECT_EQ(image.pixelColor(201, 60), QColor(0x4F4F4F)); // empty bar
    for (int x = 1280 - 250; x < 1280 - 120; ++x)
        EXPECT_EQ(image.pixelColor(x, 42), QColor(0x101010)) << "no estimated total at " << x;
}
