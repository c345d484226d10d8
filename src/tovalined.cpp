// The daemon's entry: help, command-line client, background fork, or the
// node in the foreground until a shutdown is requested.
#include "init.h"
#include "net.h"
#include "noui.h"
#include "rpcclient.h"
#include "ui_interface.h"
#include "util.h"
#include "warnings.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the fork step decided for this process.
enum class ForkOutcome { Child, ParentDone, ParentFailed, Failed };

// Waits for the child's ready byte; EOF means the child ended first.
bool ChildReportedReady(int fdRead)
{
    char ready = 0;
    ssize_t nRead = 0;
    do {
        nRead = read(fdRead, &ready, 1);
    } while (nRead < 0 && errno == EINTR);
    close(fdRead);
    return nRead == 1;
}

// The parent waits until the child holds the data-directory lock and wrote
// the pid file, so that a started daemon is really running.
ForkOutcome ForkIntoBackground()
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "Error: pipe() failed errno %d\n", errno);
        return ForkOutcome::Failed;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "Error: fork() returned %d errno %d\n", static_cast<int>(pid), errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return ForkOutcome::Failed;
    }
    if (pid > 0) {
        close(pipeFds[1]);
        return ChildReportedReady(pipeFds[0]) ? ForkOutcome::ParentDone : ForkOutcome::ParentFailed;
    }
    close(pipeFds[0]);
    nDaemonReadyPipe = pipeFds[1];
    const pid_t sid = setsid();
    if (sid < 0)
        std::fprintf(stderr, "Error: setsid() returned %d errno %d\n", static_cast<int>(sid), errno);
    return ForkOutcome::Child;
}

// Options and configuration; false (with the message printed) when the
// process must end with status 1.
bool ReadOptions(int argc, char* argv[])
{
    ParseCommandLine(argc, argv);
    if (GetDataDirectory(false).empty()) {
        std::fprintf(stderr, "Error: Specified directory does not exist\n");
        return false;
    }
    try {
        LoadConfigFile(mapOptions, mapMultiOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error reading configuration file: %s\n", e.what());
        return false;
    }
    return true;
}

bool AppInit(int argc, char* argv[])
{
    boost::thread_group nodeThreads;
    std::unique_ptr<boost::thread> watcher;
    bool fStarted = false;
    try {
        if (!ReadOptions(argc, argv))
            return false;
        if (mapOptions.count("-?") || mapOptions.count("--help")) {
            std::fputs(DaemonHelpText().c_str(), stdout);
            return false;
        }
        if (HasCommandWord(argc, argv)) {
            SelectNetwork();
            std::exit(CommandLineRPC(argc, argv));
        }
        WipeSecretArguments(argc, argv);
        fRunAsDaemon = GetBoolOption("-daemon", false);
        if (fRunAsDaemon) {
            switch (ForkIntoBackground()) {
            case ForkOutcome::Failed:
            case ForkOutcome::ParentFailed:
                return false;
            case ForkOutcome::ParentDone:
                return true;
            case ForkOutcome::Child:
                break;
            }
        }
        watcher = std::make_unique<boost::thread>(ShutdownWatchThread, &nodeThreads);
        fStarted = AppInitSequence(nodeThreads);
    } catch (const std::exception& e) {
        ReportException(&e, "AppInit()");
    } catch (...) {
        ReportException(nullptr, "AppInit()");
    }
    if (!fStarted) {
        if (watcher)
            watcher->interrupt();
        nodeThreads.interrupt_all();
    }
    JoinNodeThreads(watcher.get(), nodeThreads);
    Shutdown();
    NetworkCleanup();
    return fStarted && !FatalErrorSeen();
}

} // namespace

int main(int argc, char* argv[])
{
    // Files the node creates are its user's alone; a peer or client that
    // hangs up must not kill the process.
    umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    ConnectConsoleHandlers();
    return AppInit(argc, argv) ? 0 : 1;
}
