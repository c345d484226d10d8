// Entry of the GUI tests. Listing the tests (test discovery) touches no
// display. A run first isolates the process from the machine's desktop
// state (own HOME, temp and runtime directories; no inherited display,
// session bus or Qt settings), then gives it the display its selected
// tests' suite names ask for (guitestutil.h), a QApplication on it, and the
// embedded fonts.
#include "appfonts.h"
#include "guitestdisplay.h"
#include "guitestutil.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <QSystemTrayIcon>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// GoogleTest's filter syntax: positive patterns, then '-' and negative
// ones, separated by ':', with '*' and '?' wildcards.
bool GlobMatches(const char* pattern, const char* text)
{
    // An exhausted pattern matches only exhausted text: the whole name must match, not just its
    // beginning.
    if (*pattern == '\0')
        return *text == '\0';
    // The star first stands for nothing, then swallows one character and stays in the pattern. For
    // "*b" and "ab" the first try fails on 'a'; the second goes on with "*b" and "b" and matches.
    if (*pattern == '*')
        return GlobMatches(pattern + 1, text) || (*text != '\0' && GlobMatches(pattern, text + 1));
    return *text != '\0' && (*pattern == '?' || *pattern == *text) && GlobMatches(pattern + 1, text + 1);
}

bool AnyMatches(const std::string& patterns, const std::string& name)
{
    size_t start = 0;
    // With <= an empty list still yields one empty pattern, which matches only an empty name; an
    // empty negative part therefore excludes no test.
    while (start <= patterns.size()) {
        // Without a further ':' find() gives npos, which min() cuts to the end of the list. For
        // "A.*:B.*" the pieces are 0 to 3 and 4 to 7, then start is 8 and the loop ends.
        const size_t end = std::min(patterns.find(':', start), patterns.size());
        if (GlobMatches(patterns.substr(start, end - start).c_str(), name.c_str()))
            return true;
        start = end + 1;
    }
    return false;
}

bool Selected(const std::string& filter, const std::string& name)
{
    // The first '-' divides the filter. "-A.*" has an empty positive part, which is read as "*":
    // everything except A.
    const size_t dash = filter.find('-');
    const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
    return AnyMatches(positive.empty() ? "*" : positive, name) && !AnyMatches(negative, name);
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Joins the needs of all selected tests, since one display serves the whole run. It reads
// GoogleTest's filter flag, so InitGoogleTest() must have parsed the command line.
DisplayNeeds NeedsOfSelectedTests()
{
    DisplayNeeds needs;
    const std::string filter = testing::GTEST_FLAG(filter);
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        const std::string suiteName = suite.name();
        for (int j = 0; j < suite.total_test_count(); ++j) {
            if (!Selected(filter, suiteName + "." + suite.GetTestInfo(j)->name()))
                continue;
            needs.windowManager |= EndsWith(suiteName, "WithWm");
            needs.tray |= EndsWith(suiteName, "WithTray");
            // A window manager or a tray needs a real screen too, so either one also sets pixels.
            needs.pixels |= needs.windowManager || needs.tray || EndsWith(suiteName, "OnScreen");
        }
    }
    return needs;
}

// Must run before the QApplication and any child process are created, because both take their
// settings from this environment.
void IsolateEnvironment(const boost::filesystem::path& home)
{
    namespace fs = boost::filesystem;
    fs::create_directories(home / "tmp");
    fs::create_directories(home / "runtime");
    // The runtime directory is expected to be accessible to its owner alone.
    fs::permissions(home / "runtime", fs::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("TOVALINE_TEST_HOME", home.c_str(), 1);
    setenv("TMPDIR", (home / "tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    // Widgets only: no OpenGL driver is loaded (and unloaded with its
    // allocations unaccounted at exit), whatever the machine has.
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    // DISPLAY and XAUTHORITY are set again by TestDisplay when a test needs a screen, so this has
    // to come first.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "SESSION_MANAGER", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                             "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "QT_PLUGIN_PATH", "QT_DEBUG_PLUGINS"})
        unsetenv(name);
}

int RunChild(ChildRole role, int argc, char** argv)
{
    // Keeps the program name and drops argv[1], the switch that chose the role, so the role sees
    // its own arguments from argv[1] on.
    std::vector<char*> childArgv{argv[0]};
    childArgv.insert(childArgv.end(), argv + 2, argv + argc);
    childArgv.push_back(nullptr);
    return role(static_cast<int>(childArgv.size()) - 1, childArgv.data());
}

int RunTests(int argc, char** argv)
{
    const DisplayNeeds needs = NeedsOfSelectedTests();
    // Declared before the application, so it is destroyed after it: Qt closes its connection while
    // the X server is still running.
    std::unique_ptr<TestDisplay> display;
    if (needs.pixels) {
        try {
            display = std::make_unique<TestDisplay>(needs, std::getenv("HOME"));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    // Qt reads the platform when the QApplication is constructed, so this cannot be set later.
    setenv("QT_QPA_PLATFORM", needs.pixels ? "xcb" : "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!RegisterAppFonts()) {
        std::fprintf(stderr, "the embedded fonts did not load\n");
        return 1;
    }
    QApplication::setFont(QFont(QStringLiteral("Open Sans"), 10));
    // Asked only now because Qt needs the application to see the tray. The tray program was
    // started without waiting for it.
    if (needs.tray && !WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) {
        std::fprintf(stderr, "the test's system tray did not come up\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before GoogleTest and the isolation: a child started by a test inherits the
    // environment already prepared and must not make or remove a home of its own.
    if (ChildRole role = FindChildRole(argc, argv))
        return RunChild(role, argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    namespace fs = boost::filesystem;
    // Each % becomes a random hex digit, so runs side by side get separate directories.
    const fs::path home = fs::temp_directory_path() / fs::unique_path("tovaline-qt-test-%%%%-%%%%-%%%%-%%%%");
    IsolateEnvironment(home);
    // The application and the display are gone when this returns, so nothing started by them still
    // writes to the directory removed below.
    const int result = RunTests(argc, argv);
    boost::system::error_code ignored;
    // The error code overload does not throw, so a failed clean-up leaves the test result as it
    // is.
    fs::remove_all(home, ignored);
    return result;
}
