/*
 * Shows the splash screen for the main and the test network and tells their images apart by single
 * pixels of a screenshot. ShowSplash makes the checks common to both and returns the saved
 * picture; one that could not be loaded is null and stops the test at its size check.
 */
#include "guitestutil.h"
#include "splashscreen.h"

#include "util.h"

#include <QImage>
#include <QLabel>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

QImage ShowSplash(bool testnet, const QString& screenshot)
{
    // The option is set only around the constructor, which therefore has to read it, and is put
    // back before any check.
    SetOption("-testnet", testnet ? "1" : "0");
    SplashScreen splash;
    SetOption("-testnet", "0");
    splash.setAutoFillBackground(true);
    EXPECT_EQ(splash.geometry(), QRect(440, 500, 400, 260));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(splash.isWindow());
    EXPECT_EQ(splash.progressText(), QStringLiteral("..."));
    splash.setProgressText(QStringLiteral("Loading block index..."));
    splash.show();
    EXPECT_TRUE(WaitUntil([&] { return splash.windowHandle() && splash.windowHandle()->isExposed(); }));
    const QList<QLabel*> labels = splash.findChildren<QLabel*>();
    EXPECT_EQ(labels.size(), 2);
    return QImage(SaveScreenshot(&splash, screenshot));
}

} // namespace

TEST(SplashScreenOnScreen, MainNetwork)
{
    const QImage image = ShowSplash(false, QStringLiteral("splash_main"));
    ASSERT_EQ(image.size(), QSize(400, 260));
    EXPECT_EQ(image.pixelColor(5, 255), QColor(0xDF, 0xDF, 0xDF)); // the image's light band reaches the bottom
}

TEST(SplashScreenOnScreen, TestNetworkImageIsShorter)
{
    const QImage image = ShowSplash(true, QStringLiteral("splash_testnet"));
    ASSERT_EQ(image.size(), QSize(400, 260));
    EXPECT_EQ(image.pixelColor(5, 235), QColor(0xDF, 0xDF, 0xDF));
    // Below the 240-pixel image the window's own background shows.
    const QColor background = QWidget().palette().color(QPalette::Window);
    EXPECT_EQ(image.pixelColor(5, 255), background);
    // Were the two colours equal, the pixel at 255 could not show where the image ends.
    EXPECT_NE(background, QColor(0xDF, 0xDF, 0xDF));
}
