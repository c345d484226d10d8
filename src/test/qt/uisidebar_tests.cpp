/*
 * Checks the side bar in two ways: by the state and style sheets its entries report, and by the
 * pixels they paint. The click and hover cases send synthetic events to widgets that are not shown
 * and read the result at once. PaintedStates shows the bar, drives it with the same kind of
 * events, runs the event loop so that repaints happen, and reads pixels from a saved screenshot.
 * The events go straight to an entry widget, so no real pointer is involved.
 */
#include "guitestutil.h"
#include "uiiconlabel.h"
#include "uisidebar.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The tests compare style sheets as whole strings, so even a changed space in the widget's style
// makes them fail.
const QString ORANGE_STYLE = QStringLiteral(".QLabel{color:#FF7F00; font: bold 16px \"Open Sans\";}");
const QString WHITE_STYLE = QStringLiteral(".QLabel{color:#FFFFFF; font: bold 16px \"Open Sans\";}");

void Enter(QWidget* widget)
{
    // sendEvent delivers before it returns, so the caller can check the hover state on its next
    // line without running the event loop.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(widget, &enter);
}

void Leave(QWidget* widget)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}

bool ShowAndWait(QWidget& widget)
{
    widget.show();
    // windowHandle() is null until the native window exists, hence the test before isExposed().
    // Pixels are worth reading only once the window is exposed.
    return WaitUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); });
}

// Whether any pixel of `rect` in `image` is close to `colour` (antialiased text).
bool HasColourNear(const QImage& image, const QRect& rect, QColor colour)
{
    // QRect::bottom() is top + height - 1, so <= covers the rectangle exactly: QRect(30, 30, 20,
    // 20) scans rows and columns 30 to 49.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel may differ by up to 23. For the orange FF7F00 that accepts red from
            // 232, green 104 to 150 and blue up to 23, so neither white nor the grey background
            // counts as orange.
            if (std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24 &&
                std::abs(c.blue() - colour.blue()) < 24)
                return true;
        }
    }
    return false;
}

} // namespace

TEST(UISideBarTest, LayoutAndStartState)
{
    UISideBar bar;
    EXPECT_EQ(bar.size(), QSize(200, 1000));
    const QList<UIIconLabel*>& labels = bar.entryLabels();
    ASSERT_EQ(labels.size(), 3);
    const char* texts[] = {"Timeline", "Wallet", "Mining"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(labels[i]->pos(), QPoint(0, 30 + 40 * i));
        EXPECT_EQ(labels[i]->index, i);
        EXPECT_EQ(labels[i]->label()->text(), QLatin1String(texts[i]));
        EXPECT_EQ(labels[i]->label()->pos(), QPoint(55, -1));
        EXPECT_EQ(labels[i]->label()->height(), 20);
        EXPECT_EQ(labels[i]->isSelected(), i == 0);
    }
    EXPECT_EQ(labels[0]->label()->styleSheet(), ORANGE_STYLE);
    EXPECT_EQ(labels[1]->label()->styleSheet(), WHITE_STYLE);
}

TEST(UISideBarTest, ClickSelectsBeforeItIsReported)
{
    UISideBar bar;
    UIIconLabel* wallet = bar.entryLabels()[1];
    QList<bool> selectionAtSignal;
    QObject::connect(&bar, &UISideBar::sideBarClick, [&](int index) {
        // Read inside the handler, this records what a listener sees during the signal; checking
        // after the release could not tell whether selection or signal came first.
        selectionAtSignal = {bar.entryLabels()[0]->isSelected(), bar.entryLabels()[index]->isSelected()};
    });
    QSignalSpy clicks(&bar, &UISideBar::sideBarClick);
    // A release without a press is enough to select an entry. The point is relative to the entry,
    // not to the bar.
    QTest::mouseRelease(wallet, Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks[0][0].toInt(), 1);
    EXPECT_EQ(selectionAtSignal, (QList<bool>{false, true}));
    EXPECT_EQ(wallet->label()->styleSheet(), ORANGE_STYLE);
    EXPECT_EQ(bar.entryLabels()[0]->label()->styleSheet(), WHITE_STYLE);

    bar.resetAllButtonsExcept(7); // outside the entries: none selected
    for (UIIconLabel* label : bar.entryLabels())
        EXPECT_FALSE(label->isSelected());
}

TEST(UISideBarTest, HoverTurnsOrangeUntilLeft)
{
    UISideBar bar;
    UIIconLabel* mining = bar.entryLabels()[2];
    Enter(mining);
    EXPECT_TRUE(mining->isHovered());
    EXPECT_EQ(mining->label()->styleSheet(), ORANGE_STYLE);
    Leave(mining);
    EXPECT_EQ(mining->label()->styleSheet(), WHITE_STYLE);
    // Timeline is the entry selected at the start, so leaving it must fall back to orange and not
    // to white.
    UIIconLabel* timeline = bar.entryLabels()[0];
    Enter(timeline);
    Leave(timeline);
    EXPECT_EQ(timeline->label()->styleSheet(), ORANGE_STYLE); // still selected
}

TEST(UISideBarTest, EntryWithoutIconUsesTheSmallStyle)
{
    // The small style lasts only until the first hover: Leave ends in the 16px white style and
    // does not restore the 11px one.
    UIIconLabel label(QString(), QStringLiteral("Plain"));
    EXPECT_EQ(label.label()->styleSheet(), QStringLiteral(".QLabel{color:#F7F7F7; font: bold 11px \"Open Sans\";}"));
    Enter(&label);
    EXPECT_EQ(label.label()->styleSheet(), ORANGE_STYLE);
    Leave(&label);
    EXPECT_EQ(label.label()->styleSheet(), WHITE_STYLE);
}

TEST(UISideBarTest, RecolourKeepsAlpha)
{
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(10, 20, 30, 255));
    source.setPixel(1, 0, qRgba(0, 0, 0, 0));
    // A pixmap may come back in another pixel format; converting to ARGB32 makes the raw values
    // comparable. For the transparent pixel only alpha is checked, since its colour need not
    // survive.
    const QImage result = recolourPixmap(QPixmap::fromImage(source), 0xFF7F00).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(result.pixel(0, 0), qRgba(0xFF, 0x7F, 0x00, 255));
    EXPECT_EQ(qAlpha(result.pixel(1, 0)), 0);
}

TEST(UISideBarOnScreen, PaintedStates)
{
    UISideBar bar;
    // The last entry starts at y = 110, so a height of 300 keeps the three rows in the picture and
    // leaves plain background below them.
    bar.resize(200, 300);
    ASSERT_TRUE(ShowAndWait(bar));
    const QString startPath = SaveScreenshot(&bar, QStringLiteral("sidebar_timeline_selected"));
    const QImage start(startPath);
    // An image that failed to load has no size, so this stops the test before pixels are read. It
    // also ties image coordinates to widget coordinates one to one.
    ASSERT_EQ(start.size(), QSize(200, 300));
    EXPECT_EQ(start.pixelColor(150, 250), QColor(0x33, 0x33, 0x33));
    EXPECT_EQ(start.pixelColor(100, 0), QColor(0x3B, 0x3B, 0x3B));
    EXPECT_EQ(start.pixelColor(100, 1), QColor(0x3B, 0x3B, 0x3B));
    EXPECT_EQ(start.pixelColor(10, 38), QColor(0xFF, 0x7F, 0x00)); // the mark of the selected entry
    // The mark is probed 8 pixels below an entry's top: 30 + 8 = 38 for Timeline, 70 + 8 = 78 for
    // Wallet and 110 + 8 = 118 for Mining.
    EXPECT_EQ(start.pixelColor(10, 78), QColor(0x33, 0x33, 0x33));
    EXPECT_TRUE(HasColourNear(start, QRect(30, 30, 20, 20), QColor(0xFF, 0x7F, 0x00)));  // orange icon
    EXPECT_TRUE(HasColourNear(start, QRect(55, 30, 100, 20), QColor(0xFF, 0x7F, 0x00))); // orange text
    EXPECT_TRUE(HasColourNear(start, QRect(30, 70, 20, 20), QColor(0xFF, 0xFF, 0xFF)));  // white icon
    EXPECT_FALSE(HasColourNear(start, QRect(30, 70, 130, 20), QColor(0xFF, 0x7F, 0x00)));

    Enter(bar.entryLabels()[2]);
    QCoreApplication::processEvents();
    const QImage hover(SaveScreenshot(&bar, QStringLiteral("sidebar_mining_hovered")));
    EXPECT_TRUE(HasColourNear(hover, QRect(30, 110, 20, 20), QColor(0xFF, 0x7F, 0x00)));
    EXPECT_TRUE(HasColourNear(hover, QRect(55, 110, 100, 20), QColor(0xFF, 0x7F, 0x00)));
    EXPECT_EQ(hover.pixelColor(10, 118), QColor(0x33, 0x33, 0x33)); // hovered, not selected: no mark
    // Without this Leave the Mining entry would stay orange and the last check below would fail.
    Leave(bar.entryLabels()[2]);

    QTest::mouseRelease(bar.entryLabels()[1], Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    QCoreApplication::processEvents();
    const QImage wallet(SaveScreenshot(&bar, QStringLiteral("sidebar_wallet_selected")));
    EXPECT_EQ(wallet.pixelColor(10, 78), QColor(0xFF, 0x7F, 0x00));
    EXPECT_EQ(wallet.pixelColor(10, 38), QColor(0x33, 0x33, 0x33));
    EXPECT_FALSE(HasColourNear(wallet, QRect(30, 30, 130, 20), QColor(0xFF, 0x7F, 0x00)));
    EXPECT_FALSE(HasColourNear(wallet, QRect(30, 110, 130, 20), QColor(0xFF, 0x7F, 0x00)));
}
