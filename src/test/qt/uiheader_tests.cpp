// The painted header: its name label, the balances it takes from a real
// wallet model and the display unit, and what it paints.
#include "uiheader.h"

#include "guitestutil.h"
#include "optionsmodel.h"
#include "sarvexunits.h"
#include "txwallettest.h"
#include "walletmodel.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

TEST(UIHeaderTest, ConstructionAndNameLabel)
{
    UIHeader header;
    EXPECT_EQ(header.objectName(), QStringLiteral("UIHeader"));
    EXPECT_EQ(header.height(), 50);
    // -1 marks a balance that was never set, which keeps it apart from a real balance of 0.
    EXPECT_EQ(header.shownBalance(), -1);
    EXPECT_EQ(header.shownUnconfirmed(), -1);
    EXPECT_EQ(header.shownImmature(), -1);
    QLabel* name = header.findChild<QLabel*>();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("TOVALINE"));
    EXPECT_EQ(name->pos(), QPoint(55, 16));
    EXPECT_EQ(name->height(), 20);
}

TEST(UIHeaderTest, WithoutAModelNothingIsConnected)
{
    UIHeader header;
    header.setWalletModel(nullptr);
    header.updateDisplayUnit(); // no balance yet: nothing happens
    EXPECT_EQ(header.shownBalance(), -1);
    // Balances can be set directly without a model. The unit then stays at 0.
    header.setBalance(5, 6, 7);
    EXPECT_EQ(header.shownBalance(), 5);
    EXPECT_EQ(header.shownUnit(), 0);
}

// Adds nothing to the fixture. It gives these tests a suite name of their own on top of the node
// and wallet set up there.
class UIHeaderWalletTest : public TxWalletChain
{
};

TEST_F(UIHeaderWalletTest, FollowsTheWalletAndTheDisplayUnit)
{
    // Mined before the model exists, so there are balances to take over as soon as the header gets
    // the model.
    MineToWallet(3);
    OptionsModel options;
    WalletModel model(wallet.get(), &options);
    UIHeader header;
    header.setWalletModel(&model);
    // No signal has been sent by the test yet: setWalletModel itself must fetch the current
    // balances.
    EXPECT_EQ(header.shownBalance(), model.balance());
    EXPECT_EQ(header.shownUnconfirmed(), model.unconfirmedBalance());
    EXPECT_EQ(header.shownImmature(), model.immatureBalance());
    // Guards the comparison above, which would also hold if both sides were 0. Fresh coinbases
    // cannot be spent yet and count as immature.
    EXPECT_GT(header.shownImmature(), 0); // three fresh coinbases

    // The header is not called here: the change has to reach it through the wallet model's
    // options, and the balances must survive it.
    ASSERT_TRUE(options.setData(options.index(OptionsModel::OptDisplayUnit), 2, Qt::EditRole));
    EXPECT_EQ(header.shownUnit(), 2);
    EXPECT_EQ(header.shownImmature(), model.immatureBalance());

    // Sent by hand with amounts the wallet does not hold, which shows that the header takes the
    // signal's own values.
    Q_EMIT model.balanceChanged(100000000, 0, 250000000);
    EXPECT_EQ(header.shownBalance(), 100000000);
    EXPECT_EQ(header.shownImmature(), 250000000);
    ASSERT_TRUE(options.setData(options.index(OptionsModel::OptDisplayUnit), 0, Qt::EditRole));
}

namespace {

// One exact match anywhere in the area is enough, so text may shift a little with the font.
// bottom() and right() are the last row and column inside a QRect, hence <=: a top of 15 and
// height of 20 cover rows 15 to 34.
bool HasColourIn(const QImage& image, const QRect& area, const QColor& colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

} // namespace

TEST(UIHeaderOnScreen, PaintsBalancesAndSquares)
{
    UIHeader header;
    header.resize(1280, 50);
    header.setBalance(0, 0, 150000000);
    header.show();
    ASSERT_TRUE(WaitUntil([&] { return header.isVisible(); }));
    QImage image = header.grab().toImage().convertToFormat(QImage::Format_RGB32);
    SaveScreenshot(&header, QStringLiteral("header_balances"));
    EXPECT_EQ(image.pixelColor(100, 45), QColor(0x101010));
    EXPECT_EQ(image.pixelColor(199, 25), QColor(Qt::black));
    // The squares' left edges are 52 pixels apart, counted from the right end: 1230, 1178, 1126
    // and 1074. Each is sampled at its border and in its fill.
    for (int x : {1280 - 50, 1280 - 102, 1280 - 154, 1280 - 206}) {
        EXPECT_EQ(image.pixelColor(x + 1, 25), QColor(0x3b3b3b)) << x;
        EXPECT_EQ(image.pixelColor(x + 20, 25), QColor(0x333333)) << x;
    }
    // The zero balance in the large orange figures, left of the ticker.
    EXPECT_TRUE(HasColourIn(image, QRect(300, 15, 120, 20), QColor(0xFF7F00)));
    EXPECT_TRUE(HasColourIn(image, QRect(430, 15, 45, 20), QColor(0xBF5F00)));
    // Unconfirmed 0 dim, immature non-zero bright.
    EXPECT_TRUE(HasColourIn(image, QRect(470, 5, 80, 16), QColor(0x7F3F00)));
    // Rules out that the dim colour was found only in the soft edges of bright text.
    EXPECT_FALSE(HasColourIn(image, QRect(470, 5, 80, 16), QColor(0xFF7F00)));
    EXPECT_TRUE(HasColourIn(image, QRect(470, 25, 80, 16), QColor(0xFF7F00)));

    // A wider band moves the squares; the texts stay.
    header.resize(1600, 50);
    image = header.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.pixelColor(1600 - 50 + 20, 25), QColor(0x333333));
    // Column 1250 lay inside the rightmost square at width 1280. Plain background there shows that
    // the square moved and left nothing behind.
    EXPECT_EQ(image.pixelColor(1280 - 50 + 20, 25), QColor(0x101010));
    EXPECT_TRUE(HasColourIn(image, QRect(470, 25, 80, 16), QColor(0xFF7F00)));
}
