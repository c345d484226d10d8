// Shared helpers of the GUI tests (see README.md in this directory).
//
// The display a test gets follows its suite name:
//   ...OnScreen  a private Xvfb            (pixels, real windows)
//   ...WithWm    Xvfb and openbox          (stacking, frames, focus)
//   ...WithTray  Xvfb and trayer           (system tray)
//   otherwise    the offscreen platform    (no pixels needed)
#ifndef TOVALINE_TEST_QT_GUITESTUTIL_H
#define TOVALINE_TEST_QT_GUITESTUTIL_H

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QWidget;

// Saves `widget` as <build>/screenshots/<name>.png; returns the path, or an
// empty string when it could not be written.
QString SaveScreenshot(QWidget* widget, const QString& name);
// Saves the whole screen (tray balloons, several windows) the same way.
QString SaveScreenScreenshot(const QString& name);

// Runs the event loop until `done` holds or `timeout` passes; returns `done`'s last value.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs `body` on this thread while another thread holds cs_main, as a busy
// node would (the GUI's timers must then skip, not wait).
void WhileMainLockIsHeldElsewhere(const std::function<void()>& body);

// Roles the test binary can be restarted in, as a second program beside the
// test: `tovaline-qt-tests --child=<role> [args...]` runs the role's function
// (with argv[0] and its own arguments) instead of the tests. A role makes its
// own application object and returns the exit status.
using ChildRole = int (*)(int argc, char** argv);
bool RegisterChildRole(const char* name, ChildRole role);
#define TOVALINE_CHILD_ROLE(name, function) \
    [[maybe_unused]] static const bool childRoleRegistered_##function = RegisterChildRole(name, function)
// Finds the role named by argv[1]; null when argv[1] is no --child= option.
ChildRole FindChildRole(int argc, char** argv);
// The arguments that restart this binary in `role` (program path first).
QStringList ChildCommand(const char* role, const QStringList& arguments = {});

#endif
