#include "sync.h"

#include <sys/prctl.h>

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

void runCommand(const std::string& strCommand)
{
    const int nStatus = std::system(strCommand.c_str());
    if (nStatus != 0)
        WriteLog("runCommand error: system(%s) returned %d\n", strCommand.c_str(), nStatus);
}
