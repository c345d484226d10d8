// The GUI test harness itself: the display a suite name asks for, the
// embedded fonts, and screenshots.
#include "guitestdisplay.h"
#include "guitestutil.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include <gtest/gtest.h>

TEST(HarnessTest, PixelFreeTestsRunOffscreen)
{
    // The suite name has none of the display suffixes, so no X server is started for it.
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

TEST(HarnessTest, EmbeddedFontsAreRegistered)
{
    const QStringList families = QFontDatabase().families();
    EXPECT_TRUE(families.contains(QStringLiteral("Open Sans")));
    EXPECT_TRUE(families.contains(QStringLiteral("League Spartan")));
    // QFontInfo reports the font actually matched, not the one asked for, so this shows that "St
    // Charles" is drawn with the embedded League Spartan.
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("St Charles"))).family(), QStringLiteral("League Spartan"));
    EXPECT_EQ(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Open Sans"));
}

TEST(HarnessOnScreen, RealWindowOnOwnServer)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // TestDisplay sets DISPLAY; qgetenv gives an empty array when it is unset.
    EXPECT_NE(qgetenv("DISPLAY"), QByteArray());
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(screen, QSize(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT));

    QLabel label(QStringLiteral("Tovaline"));
    label.setStyleSheet(QStringLiteral("background:#FF7F00; color:#FFFFFF"));
    label.resize(120, 40);
    label.show();
    ASSERT_TRUE(WaitUntil([&] { return label.isVisible() && label.windowHandle() && label.windowHandle()->isExposed(); }));
    const QString path = SaveScreenshot(&label, QStringLiteral("harness_label"));
    ASSERT_FALSE(path.isEmpty());
    const QImage image(path);
    ASSERT_EQ(image.size(), QSize(120, 40));
    // A point near the corner, clear of the vertically centred text, so it shows the plain
    // background.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0xFF, 0x7F, 0x00));
}

TEST(HarnessWithWm, WindowsGetFrames)
{
    QLabel label(QStringLiteral("framed"));
    label.resize(200, 100);
    label.show();
    // Without a window manager both heights are equal. The frame arrives some time after show(),
    // hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return label.frameGeometry().height() > label.geometry().height(); }));
}

TEST(HarnessWithTray, TrayIsAvailable)
{
    // Asked once without waiting, so the tray must already be up when the test starts.
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
}
