// A private X server for one GUI test process: Xvfb on a display number it
// picks itself (-displayfd), reachable only with this process's cookie, with
// openbox and trayer started on request. Everything ends with the object,
// and with the test process if that is killed (parent-death signal).
#ifndef TOVALINE_TEST_QT_GUITESTDISPLAY_H
#define TOVALINE_TEST_QT_GUITESTDISPLAY_H

#include <string>
#include <sys/types.h>
#include <vector>

struct DisplayNeeds {
    bool pixels = false;        // a real X server
    bool windowManager = false; // openbox on it
    bool tray = false;          // trayer on it
};

class TestDisplay
{
public:
    // Starts the server (and what `needs` asks for) with its files under
    // `workDir`; sets DISPLAY and XAUTHORITY. Throws std::runtime_error.
    TestDisplay(const DisplayNeeds& needs, const std::string& workDir);
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

private:
    void StartServer();
    void StartWindowManager();
    void StartTray();
    void Stop();

    std::string workDir;
    std::vector<pid_t> children; // started in order, stopped in reverse
};

// Screen of the private server, fixed so geometry in tests is the same everywhere.
inline constexpr int TEST_SCREEN_WIDTH = 1280;
inline constexpr int TEST_SCREEN_HEIGHT = 1024;

#endif
