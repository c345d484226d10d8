#include "sync.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "util.h"

void SetThreadName(const char* name)
{
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

void InterruptibleSleep(int64_t nMilliseconds)
{
    // The posix_time form needs no Boost.Chrono library at link time.
    boost::this_thread::sleep(boost::posix_time::milliseconds(nMilliseconds));
}

bool SpawnThread(void (*pfn)(void*), void* parg)
{
    try {
        boost::thread(pfn, parg).detach();
        return true;
    } catch (const std::exception& e) {
        WriteLog("Error creating thread: %s\n", e.what());
        return false;
    }
}

namespace {

// Runs strCommand through /bin/sh and returns its wait status (-1 when it
// could not start). The command inherits no descriptor but the standard
// three, and SIGPIPE at its default, whatever the node set for itself.
int SpawnShellCommand(const std::string& strCommand, const std::string* pstrParameter)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char shell[] = "sh";
    char option[] = "-c";
    // With a parameter the script reads it as "$1"; "sh" fills "$0".
    char* const argv[] = {shell, option, const_cast<char*>(strCommand.c_str()),
                          pstrParameter ? shell : nullptr,
                          pstrParameter ? const_cast<char*>(pstrParameter->c_str()) : nullptr, nullptr};
    pid_t pid = -1;
    const int nError = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0)
        return -1;
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return nStatus;
}

} // namespace

void runCommand(const std::string& strCommand)
{
    const int nStatus = SpawnShellCommand(strCommand, nullptr);
    if (nStatus != 0)
        WriteLog("runCommand error: system(%s) returned %d\n", strCommand.c_str(), nStatus);
}

void runCommandWithParameter(const std::string& strCommand, const std::string& strParameter)
{
    const int nStatus = SpawnShellCommand(strCommand, &strParameter);
    if (nStatus != 0)
        WriteLog("runCommand error: system(%s) returned %d\n", strCommand.c_str(), nStatus);
}

void runCommandWithPlaceholder(const std::string& strCommand, const std::string& strText)
{
    std::string strScript;
    for (size_t i = 0; i < strCommand.size(); ++i) {
        if (strCommand.compare(i, 2, "%s") == 0) {
            strScript += "\"$1\"";
            ++i;
        } else {
            strScript += strCommand[i];
        }
    }
    runCommandWithParameter(strScript, strText);
}
