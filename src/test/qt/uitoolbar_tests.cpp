/*
 * Checks which tool bar buttons are shown and checked for a section, what a released button
 * records and signals, and how the result is painted. The bar works in two steps: a caller sets
 * selectedButton, then switchToToolBar shows the section's buttons and applies the check mark. A
 * released button stores its own index in selectedButton and emits its signal. State condenses the
 * five buttons into two strings, so that a whole bar can be compared in one line.
 */
#include "guitestutil.h"
#include "uitoolbar.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The position in this list is the button's index in selectedButton: 0 is Send and 4 is the miner.
// State and the tables below depend on this order.
QList<QPushButton*> Buttons(UIToolBar& bar)
{
    return {bar.buttonSend, bar.buttonReceive, bar.buttonHistory, bar.buttonAddressBook, bar.buttonMiner};
}

// "shown" and "checked" of the five buttons as two strings of 0 and 1.
std::pair<std::string, std::string> State(UIToolBar& bar)
{
    std::string shown, checked;
    for (QPushButton* b : Buttons(bar)) {
        // isVisibleTo asks whether the button would be visible if the bar were shown. isVisible()
        // would give 0 for every button here, because the bar itself is not shown in these tests.
        shown += b->isVisibleTo(&bar) ? '1' : '0';
        checked += b->isChecked() ? '1' : '0';
    }
    return {shown, checked};
}

} // namespace

TEST(UIToolBarTest, ButtonsAndGeometry)
{
    UIToolBar bar;
    EXPECT_EQ(bar.size(), QSize(2000, 50));
    const char* texts[] = {"  &Send", "  &Receive", "  &Transactions", "  &Addresses", "  &CPU Miner"};
    const QList<QPushButton*> buttons = Buttons(bar);
    // x runs along the row with a gap of 10: with four buttons of 100 it takes the values 10, 120,
    // 230 and 340. The miner button starts at 10 again, since it belongs to a section of its own
    // and does not share the row with the others.
    int x = 10;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(buttons[i]->text(), QLatin1String(texts[i]));
        // 100 wide unless the label needs more: nothing is clipped.
        const int width = std::max(100, buttons[i]->sizeHint().width());
        EXPECT_EQ(buttons[i]->geometry(), QRect(i == 4 ? 10 : x, 10, width, 30)) << i;
        x += width + 10;
        EXPECT_TRUE(buttons[i]->isCheckable());
        EXPECT_FALSE(buttons[i]->icon().isNull()) << i;
    }
    EXPECT_EQ(State(bar), std::make_pair(std::string("00000"), std::string("00000")));
}

TEST(UIToolBarTest, SectionsShowTheirButtons)
{
    UIToolBar bar;
    // Section 1 shows the first four buttons, section 2 the miner, and sections 0 and 7 none. The
    // check follows selectedButton even for a hidden button, as in {4, 0}. An index without a
    // button, 5 or -1, leaves nothing checked. The rows share one bar, so {-1, 2} also shows that
    // the check left by {3, 1} is cleared.
    const struct {
        int selected, section;
        const char* shown;
        const char* checked;
    } cases[] = {
        {0, 1, "11110", "10000"}, {4, 2, "00001", "00001"}, {4, 0, "00000", "00001"},
        {5, 1, "11110", "00000"}, {3, 1, "11110", "00010"}, {-1, 2, "00001", "00000"},
        {2, 7, "00000", "00100"},
    };
    for (const auto& c : cases) {
        // This must come before the switch, which is what turns the index into a check mark.
        bar.selectedButton = c.selected;
        bar.switchToToolBar(c.section);
        EXPECT_EQ(State(bar), std::make_pair(std::string(c.shown), std::string(c.checked)))
            << c.selected << " " << c.section;
    }
}

TEST(UIToolBarTest, ReleaseRecordsTheButtonAndSignals)
{
    UIToolBar bar;
    bar.selectedButton = 0;
    bar.switchToToolBar(1);
    QSignalSpy history(&bar, &UIToolBar::signalButtonHistoryPage);
    QSignalSpy send(&bar, &UIToolBar::signalButtonSendCoins);
    QTest::mouseClick(bar.buttonHistory, Qt::LeftButton);
    EXPECT_EQ(bar.selectedButton, 2);
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(send.count(), 0);
    // Switching again applies the recorded index, so the check moves from Send to Transactions.
    bar.switchToToolBar(1);
    EXPECT_EQ(State(bar).second, "00100");

    // Calling the slots directly reaches the miner button too, which section 1 hides. Index 2 is
    // missing because the click above covers it.
    const struct {
        void (UIToolBar::*slot)();
        void (UIToolBar::*signal)();
        int index;
    } releases[] = {
        {&UIToolBar::releasedButtonSendCoins, &UIToolBar::signalButtonSendCoins, 0},
        {&UIToolBar::releasedButtonReceiveCoins, &UIToolBar::signalButtonReceiveCoins, 1},
        {&UIToolBar::releasedButtonAddressBookPage, &UIToolBar::signalButtonAddressBookPage, 3},
        {&UIToolBar::releasedButtonCPUMiner, &UIToolBar::signalButtonCPUMiner, 4},
    };
    for (const auto& s : releases) {
        // A new spy for each row starts at zero, so a count of 1 means one signal for this one
        // call.
        QSignalSpy spy(&bar, s.signal);
        (bar.*s.slot)();
        EXPECT_EQ(bar.selectedButton, s.index);
        EXPECT_EQ(spy.count(), 1);
    }
}

TEST(UIToolBarOnScreen, PaintedSections)
{
    UIToolBar bar;
    bar.resize(600, 50);
    bar.show();
    ASSERT_TRUE(WaitUntil([&] { return bar.windowHandle() && bar.windowHandle()->isExposed(); }));
    const QImage timeline(SaveScreenshot(&bar, QStringLiteral("toolbar_timeline")));
    ASSERT_EQ(timeline.size(), QSize(600, 50));
    EXPECT_EQ(timeline.pixelColor(50, 25), QColor(0xDF, 0xDF, 0xDF)); // no buttons
    EXPECT_EQ(timeline.pixelColor(599, 49), QColor(0xDF, 0xDF, 0xDF));

    bar.selectedButton = 0;
    bar.switchToToolBar(1);
    QCoreApplication::processEvents();
    const QImage wallet(SaveScreenshot(&bar, QStringLiteral("toolbar_wallet_send_checked")));
    // x = 60 lies in the first button and x = 390 in the fourth, which spans 340 to 439 if none is
    // wider than 100. The row must end before x = 500, where bare background is expected.
    EXPECT_NE(wallet.pixelColor(60, 25), QColor(0xDF, 0xDF, 0xDF));
    EXPECT_NE(wallet.pixelColor(390, 25), QColor(0xDF, 0xDF, 0xDF));
    EXPECT_EQ(wallet.pixelColor(500, 25), QColor(0xDF, 0xDF, 0xDF));
    // The checked button is drawn differently from an unchecked one.
    EXPECT_NE(wallet.pixelColor(15, 38), wallet.pixelColor(125, 38));

    bar.selectedButton = 2;
    bar.switchToToolBar(1);
    QCoreApplication::processEvents();
    // This picture is only saved for viewing; no pixel of it is checked.
    SaveScreenshot(&bar, QStringLiteral("toolbar_wallet_transactions_checked"));

    bar.selectedButton = 4;
    bar.switchToToolBar(2);
    QCoreApplication::processEvents();
    const QImage mining(SaveScreenshot(&bar, QStringLiteral("toolbar_mining")));
    EXPECT_NE(mining.pixelColor(60, 25), QColor(0xDF, 0xDF, 0xDF));
    // The miner button starts at x = 10, so at x = 170 the background shows unless the four other
    // buttons were left visible.
    EXPECT_EQ(mining.pixelColor(170, 25), QColor(0xDF, 0xDF, 0xDF));
}
