// Every resource the desktop wallet's window, pages and chrome name loads.
#include <QFile>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

TEST(WindowResourcesTest, EveryNamedResourceLoads)
{
    // Apart from the last, these names carry no suffix, so QImage has to find the format from the
    // data itself. Some paths have no slash after the colon, and each is loaded exactly as spelled
    // here.
    const char* const images[] = {
        ":/icons/timeline", ":/icons/send", ":/icons/receiving_addresses", ":/icons/history", ":/icons/address-book",
        ":/icons/tx_mined", ":/icons/quit", ":/icons/sarvex", ":icons/sarvex", ":icons/sarvex_testnet",
        ":/icons/options", ":/icons/key", ":/icons/edit", ":/icons/console", ":/icons/info", ":/icons/toolbar",
        ":/icons/toolbar_testnet", ":/icons/export", ":/icons/remove", ":/ui/icons/timeline", ":/ui/icons/wallet",
        ":/ui/icons/mining", ":/ui/icons/logo_inverted", ":/ui/icons/LED_0", ":/ui/icons/LED_1", ":/ui/icons/LED_2",
        ":/ui/icons/LED_3", ":/ui/icons/LED_4", ":/ui/icons/LED_5", ":/ui/icons/LED_6", ":/ui/icons/LED_7",
        ":/ui/icons/LED_8", ":/ui/icons/LED_9", ":/ui/icons/LED_X", ":/images/splash", ":/images/splash_testnet",
        ":/qt-project.org/qmessagebox/images/qtlogo-64.png",
    };
    // A null image covers both a missing resource and data that can't be decoded as an image.
    for (const char* path : images)
        EXPECT_FALSE(QImage(QString::fromLatin1(path)).isNull()) << path;
    // For the fonts the check is that the resource exists; their data isn't parsed.
    for (const char* font : {":/ui/fonts/opensans-regular", ":/ui/fonts/opensans-semibold", ":/ui/fonts/opensans-bold",
                             ":/ui/fonts/st-charles-1", ":/ui/fonts/st-charles-2"})
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(font))) << font;
    // QSize is width by height, so this image must be 18 wide and 30 high.
    const QImage led = QImage(QStringLiteral(":/ui/icons/LED_8"));
    EXPECT_EQ(led.size(), QSize(18, 30));
}
