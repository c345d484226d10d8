/*
 * Drives a Notificator against real Qt widgets, once with a docked tray icon and once with neither
 * tray nor parent. The tray test finds Qt's internal widgets by class name and polls with
 * WaitUntil until they are exposed, since docking and showing happen asynchronously. The other
 * test relies on a critical notice blocking inside a modal box, so a timer started beforehand
 * inspects that box and closes it from within its event loop.
 */
#include "guitestutil.h"
#include "notificator.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Qt's own widgets of the tray: the docked icon and the balloon.
QWidget* TopLevel(const char* className)
{
    // The match is on the exact runtime class name, since these Qt classes are private and cannot
    // be named in a cast. Hidden widgets are skipped, so null means absent or not shown.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), className) == 0 && w->isVisible())
            return w;
    }
    return nullptr;
}

QWidget* BalloonTip()
{
    return TopLevel("QBalloonTip");
}

QIcon TrayIcon()
{
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(0xFF, 0x7F, 0x00));
    return QIcon(pixmap);
}

} // namespace

TEST(NotificatorWithTray, BalloonsInTheTray)
{
    QSystemTrayIcon tray(TrayIcon());
    tray.show();
    // Qt drops messages until the tray has docked the icon.
    ASSERT_TRUE(WaitUntil([] {
        // The lookup runs again on each poll, and the native window may not exist yet, hence the
        // null checks before isExposed().
        QWidget* docked = TopLevel("QSystemTrayIconSys");
        return docked && docked->windowHandle() && docked->windowHandle()->isExposed();
    }));
    Notificator notificator(QStringLiteral("tovaline-qt"), &tray, nullptr);
    ASSERT_EQ(notificator.mode(), Notificator::Tray);

    notificator.notify(Notificator::NoticeInformation, QStringLiteral("Incoming transaction"),
                       QStringLiteral("Amount: 1.50 TOVAN\nType: Received with"));
    // The tip is a widget of Qt's own that it may replace at any time: look it up afresh.
    ASSERT_TRUE(WaitUntil([] {
        QWidget* balloon = BalloonTip();
        return balloon && balloon->windowHandle() && balloon->windowHandle()->isExposed();
    }));
    EXPECT_FALSE(SaveScreenScreenshot(QStringLiteral("tray_balloon")).isEmpty());

    // A class outside the three still shows, without icon.
    notificator.notify(static_cast<Notificator::Class>(3), QStringLiteral("Plain"), QStringLiteral("no icon"));
    EXPECT_TRUE(WaitUntil([] { return BalloonTip() != nullptr; }));
}

TEST(NotificatorOnScreen, WithoutTrayOnlyCriticalNoticesShow)
{
    Notificator none(QStringLiteral("tovaline-qt"), nullptr, nullptr);
    ASSERT_EQ(none.mode(), Notificator::None);
    none.notify(Notificator::NoticeInformation, QStringLiteral("dropped"), QStringLiteral("dropped"));
    none.notify(Notificator::NoticeWarning, QStringLiteral("dropped"), QStringLiteral("dropped"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    bool seen = false;
    auto* poll = new QTimer;
    // Capturing by reference is sound because notify() below does not return until the box is
    // closed, which keeps seen and poll alive.
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        // Stopped before the checks, so a slow screenshot cannot let the timer fire a second time.
        poll->stop();
        poll->deleteLater();
        seen = true;
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Disk space is low"));
        EXPECT_EQ(box->text(), QStringLiteral("<b>not bold</b>"));
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Ok));
        SaveScreenshot(box, QStringLiteral("notificator_fallback_box"));
        box->button(QMessageBox::Ok)->click();
    });
    poll->start(20);
    // Blocks until the timer's click on OK, so the timer has to be running already.
    none.notify(Notificator::NoticeCritical, QStringLiteral("Disk space is low"), QStringLiteral("<b>not bold</b>"));
    EXPECT_TRUE(seen);
}
