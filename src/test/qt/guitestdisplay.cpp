/*
 * Gives a test run its own X display: a virtual server and, on request, a window manager and a
 * tray, each a child process with its log in the work directory. The server starts first and picks
 * a free display number, which is put into the environment for the other programs and for Qt. The
 * constructor returns once the server and the window manager are ready, but does not wait for the
 * tray. All children are kept in start order and stopped in reverse, both on destruction and when
 * a start fails.
 */
#include "guitestdisplay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Counted separately for the server and for the window manager.
constexpr auto STARTUP_TIMEOUT = std::chrono::seconds(20);

// Starts `argv` with its output in `logFile`, keeping `keepFd` open; the
// child gets SIGTERM when this process dies.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile, int keepFd = -1)
{
    // Taken before the fork, so the child can tell whether its parent is still the same process.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl(); if it died before, the
        // child has a new parent by now and leaves by itself.
        if (getppid() != parent)
            _exit(127);
        const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log >= 0) {
            // The copies made by dup2() do not carry the close-on-exec flag, so they survive the
            // exec while the original descriptor closes.
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        // Clears close-on-exec for this one descriptor, so the number given in the program's
        // arguments is still open there.
        if (keepFd >= 0)
            fcntl(keepFd, F_SETFD, 0);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if the exec failed. The message lands in the log file, which the starters
        // of the server and window manager quote in their exceptions.
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        // Leaves without running the exit handlers and destructors copied from the parent.
        _exit(127);
    }
    return pid;
}

// Does not block: waitpid() returns 0 while the child is still running.
bool Exited(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// A missing file gives an empty string, so it can be used while an error is being reported.
std::string ReadLog(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One wildcard MIT-MAGIC-COOKIE-1 entry (any address, any display number):
// the server loads it with -auth, clients find it through XAUTHORITY.
void WriteAuthority(const std::string& path)
{
    std::random_device random;
    std::string cookie(16, '\0');
    for (char& c : cookie)
        c = static_cast<char>(random() & 0xff);
    // Puts a two-byte length, high byte first, before the text: the 18 characters of the protocol
    // name get the bytes 0x00 0x12.
    auto counted = [](const std::string& s) {
        return std::string{static_cast<char>(s.size() >> 8), static_cast<char>(s.size() & 0xff)} + s;
    };
    const std::string entry = std::string("\xff\xff", 2) + counted("") + counted("") +
                              counted("MIT-MAGIC-COOKIE-1") + counted(cookie);
    // Only the owner may read the file, since the cookie in it opens the display.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
        throw std::runtime_error("cannot write " + path);
    close(fd);
}

} // namespace

// The server comes first because the other two connect to the DISPLAY it sets.
TestDisplay::TestDisplay(const DisplayNeeds& needs, const std::string& dir) : workDir(dir)
{
    try {
        StartServer();
        if (needs.windowManager)
            StartWindowManager();
        if (needs.tray)
            StartTray();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the children
        // already started are stopped here.
        Stop();
        throw;
    }
}

TestDisplay::~TestDisplay()
{
    Stop();
}

// Goes backwards so that the clients end before the server they use, and waits for each one. The
// list is empty afterwards, so a second call does nothing.
void TestDisplay::Stop()
{
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        kill(*it, SIGTERM);
        int status = 0;
        waitpid(*it, &status, 0);
    }
    children.clear();
}

void TestDisplay::StartServer()
{
    const std::string authority = workDir + "/Xauthority";
    const std::string log = workDir + "/Xvfb.log";
    WriteAuthority(authority);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string screen = std::to_string(TEST_SCREEN_WIDTH) + "x" + std::to_string(TEST_SCREEN_HEIGHT) + "x24";
    const pid_t server = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", screen, "-nolisten",
                                "tcp", "-auth", authority, "-noreset", "-dpi", "96"},
                               log, pipeFds[1]);
    // With our copy of the write end closed, a server that dies early gives end of file on the
    // pipe, instead of a wait for the full timeout.
    close(pipeFds[1]);
    // Recorded before the wait below, so Stop() also finds a server that never became ready.
    children.push_back(server);

    // The server writes its display number and a newline once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + STARTUP_TIMEOUT;
    // Reads one byte at a time until the newline: "7" and a newline become DISPLAY ":7". Each
    // poll() gets only the time left, so slow output cannot stretch the limit.
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            break;
        char c;
        if (read(pipeFds[0], &c, 1) != 1)
            break;
        number += c;
    }
    close(pipeFds[0]);
    // Digits without the final newline count as a failure too, since the number might be cut
    // short.
    if (number.empty() || number.back() != '\n')
        throw std::runtime_error("Xvfb did not start:\n" + ReadLog(log));
    number.pop_back();
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("XAUTHORITY", authority.c_str(), 1);
}

void TestDisplay::StartWindowManager()
{
    // Our own (empty) configuration: the defaults, whatever /etc/xdg holds.
    const std::string config = workDir + "/openbox-rc.xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openbox starts.
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\"/>\n";
    const std::string ready = workDir + "/openbox.ready";
    // The startup command creates the ready file, and the loop below waits for that file to
    // appear.
    const pid_t wm = Spawn({"openbox", "--sm-disable", "--config-file", config, "--startup", "touch " + ready},
                           workDir + "/openbox.log");
    children.push_back(wm);
    const auto deadline = std::chrono::steady_clock::now() + STARTUP_TIMEOUT;
    struct stat st;
    while (stat(ready.c_str(), &st) != 0) {
        // Checking for an early exit reports a failed start at once instead of after the whole
        // timeout.
        if (Exited(wm) || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("openbox did not start:\n" + ReadLog(workDir + "/openbox.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Started last and so stopped first.
void TestDisplay::StartTray()
{
    // Readiness (the tray selection owned) is awaited by the test main
    // through Qt, which watches that selection anyway.
    children.push_back(Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                              "24", "--SetDockType", "true", "--transparent", "false"},
                             workDir + "/trayer.log"));
}
