/*
 * Helpers that drive the event loop, take screenshots, hold the main lock from a second thread and
 * restart the test binary in another role. Roles are entered in one map during static
 * initialisation; ChildCommand builds the `--child=` argument that FindChildRole later parses in
 * the new process. Both must keep the same prefix.
 */
#include "guitestutil.h"

#include "chain.h"
#include "sync.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>

namespace {

QString ScreenshotPath(const QString& name)
{
    const QString dir = QStringLiteral(TOVALINE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

std::map<std::string, ChildRole>& ChildRoles()
{
    // A local static, since registrations run from static initialisers of other source files,
    // whose order is not fixed.
    static std::map<std::string, ChildRole> roles;
    return roles;
}

} // namespace

QString SaveScreenshot(QWidget* widget, const QString& name)
{
    const QString path = ScreenshotPath(name);
    return widget->grab().save(path, "PNG") ? path : QString();
}

QString SaveScreenScreenshot(const QString& name)
{
    const QString path = ScreenshotPath(name);
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->grabWindow(0).save(path, "PNG") ? path : QString();
}

void WhileMainLockIsHeldElsewhere(const std::function<void()>& body)
{
    std::promise<void> held;
    std::promise<void> release;
    // `held` keeps `body` from starting before the lock is taken, and `release` keeps the lock
    // until `body` has returned. A `body` that waits for cs_main therefore never returns.
    std::thread holder([&] {
        SCOPED_LOCK(cs_main);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    body();
    release.set_value();
    holder.join();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // One last check after the deadline, so a condition met during the final round still
        // counts.
        if (timer.elapsed() >= timeout.count())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

bool RegisterChildRole(const char* name, ChildRole role)
{
    return ChildRoles().emplace(name, role).second;
}

ChildRole FindChildRole(int argc, char** argv)
{
    static const char prefix[] = "--child=";
    if (argc < 2 || std::strncmp(argv[1], prefix, sizeof(prefix) - 1) != 0)
        return nullptr;
    // Skips the 8 characters of the prefix: "--child=start-on-login" looks up "start-on-login".
    const auto it = ChildRoles().find(argv[1] + sizeof(prefix) - 1);
    return it == ChildRoles().end() ? nullptr : it->second;
}

QStringList ChildCommand(const char* role, const QStringList& arguments)
{
    QStringList command{QCoreApplication::applicationFilePath(), QStringLiteral("--child=") + QLatin1String(role)};
    return command + arguments;
}
