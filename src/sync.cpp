/*
 * In builds with TOVALINE_DEBUG_LOCKS, watches the order in which threads take locks and aborts on
 * the first contradiction. Each thread keeps its own list of held locks, while one process-wide
 * table remembers which lock was taken before which. A blocking lock is checked against that table
 * before it waits and joins the thread's list once it is held; a release takes it off again. The
 * rest serves all builds: thread naming, an interruptible sleep, detached threads, and shell
 * commands that are spawned, waited for and logged when their status is not zero.
 */
#include "sync.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "util.h"

#ifdef TOVALINE_DEBUG_LOCKS

namespace {

// Keeps the name and file pointers without copying the text. Sites stay in the order table after
// the lock is released, so the strings must live on; the locking macros pass literals.
struct CLockSite {
    const void* mutex;
    const char* name;
    const char* file;
    int line;
};

// The locks this thread holds, in the order taken (a recursive take repeats).
thread_local std::vector<CLockSite> vHeldLocks;

// Every (earlier, later) pair of distinct mutexes seen held together, with
// the sites that took them the first time.
struct CLockOrders {
    // A plain std::mutex, so taking it is not itself recorded and cannot re-enter the checker.
    std::mutex mutex;
    std::map<std::pair<const void*, const void*>, std::pair<CLockSite, CLockSite>> mapSeen;
};

CLockOrders& LockOrders()
{
    static CLockOrders* orders = new CLockOrders(); // outlives every static mutex
    return *orders;
}

std::string SiteText(const CLockSite& site)
{
    return std::string(site.name) + " (" + site.file + ":" + std::to_string(site.line) + ")";
}

[[noreturn]] void ReportInversion(const std::pair<CLockSite, CLockSite>& now,
                                  const std::pair<CLockSite, CLockSite>& before)
{
    const std::string strText = "Lock order inversion: " + SiteText(now.first) + " then " + SiteText(now.second) +
                                ", but earlier " + SiteText(before.first) + " then " + SiteText(before.second) + "\n";
    // Goes to stderr first, so the text is out even if the log call blocks on a lock.
    std::fputs(strText.c_str(), stderr);
    WriteLog("%s", strText.c_str());
    std::abort();
}

bool HeldByThisThread(const void* mutex)
{
    for (const CLockSite& held : vHeldLocks)
        if (held.mutex == mutex)
            return true;
    return false;
}

} // namespace

// Runs before the thread waits for the mutex, so two threads about to deadlock get a report
// instead of hanging.
void RecordLockTaking(const void* mutex, const char* name, const char* file, int line)
{
    if (HeldByThisThread(mutex))
        return; // a recursive take orders nothing new
    const CLockSite site{mutex, name, file, line};
    // Holds copies, because the table may change as soon as its mutex is released.
    std::optional<std::pair<std::pair<CLockSite, CLockSite>, std::pair<CLockSite, CLockSite>>> inversion;
    {
        CLockOrders& orders = LockOrders();
        std::lock_guard<std::mutex> lock(orders.mutex);
        for (const CLockSite& held : vHeldLocks) {
            // Holding A and taking B looks up (B, A). If that pair was seen before, the orders
            // conflict; otherwise (A, B) is stored, and emplace keeps the sites of the first
            // sighting.
            const auto itReverse = orders.mapSeen.find({mutex, held.mutex});
            if (itReverse != orders.mapSeen.end()) {
                inversion.emplace(std::make_pair(held, site), itReverse->second);
                break;
            }
            orders.mapSeen.emplace(std::make_pair(held.mutex, mutex), std::make_pair(held, site));
        }
    }
    // Reported outside the checker's own lock: the log may take locks too.
    if (inversion)
        ReportInversion(inversion->first, inversion->second);
}

// A successful try-lock calls only this: it adds no pair for itself, but locks taken later are
// ordered after it.
void RecordLockTaken(const void* mutex, const char* name, const char* file, int line)
{
    vHeldLocks.push_back({mutex, name, file, line});
}

void RecordLockReleased(const void* mutex)
{
    for (auto it = vHeldLocks.rbegin(); it != vHeldLocks.rend(); ++it) {
        if (it->mutex == mutex) {
            // Removes the latest take, so releasing A from [A, B, A] leaves [A, B]. base() points
            // one element past the reverse iterator, hence the std::next.
            vHeldLocks.erase(std::next(it).base());
            return;
        }
    }
}

// Called when a mutex is destroyed. A new mutex may get the same address, and pairs left behind
// would then report an inversion that never happened.
void ForgetLockOrders(const void* mutex)
{
    CLockOrders& orders = LockOrders();
    std::lock_guard<std::mutex> lock(orders.mutex);
    std::erase_if(orders.mapSeen, [mutex](const auto& entry) {
        return entry.first.first == mutex || entry.first.second == mutex;
    });
}

bool LockHeldByThisThread(const void* mutex)
{
    return HeldByThisThread(mutex);
}

void ReportLockAssertion(const char* name, const char* file, int line, bool fWantHeld)
{
    // fWantHeld is what the assertion demanded, so the text states the opposite.
    const std::string strText = std::string(fWantHeld ? "Lock not held: " : "Lock held: ") + name + " at " + file +
                                ":" + std::to_string(line) + "\n";
    std::fputs(strText.c_str(), stderr);
    WriteLog("%s", strText.c_str());
    std::abort();
}

#endif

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
        // boost::thread throws when no thread can be created. On success pfn may still be running
        // after the return, so parg must stay valid for as long as pfn uses it.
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
    // An ignored signal stays ignored across exec, so SIGPIPE is reset explicitly; the set has no
    // effect without the flag below.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // argv needs writable char pointers, hence arrays. Without a parameter its first nullptr ends
    // the list right after the command.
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
    // A signal handler can interrupt the wait, which is then repeated; other errors give up with
    // -1.
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // This is the raw wait status, not the exit code: a command that exits with 1 yields 256.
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
        // "notify %s" becomes "notify "$1"", with the quotes part of the script. compare() stops
        // at the end of the string, so a lone final "%" is copied as it is.
        if (strCommand.compare(i, 2, "%s") == 0) {
            strScript += "\"$1\"";
            ++i;
        } else {
            strScript += strCommand[i];
        }
    }
    runCommandWithParameter(strScript, strText);
}
