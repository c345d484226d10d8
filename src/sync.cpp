#include "sync.h"

#include <sys/prctl.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

CScopedLock::CScopedLock(CRecursiveMutex& mutex, const char* /*name*/, const char* /*file*/, int /*line*/, bool fTry)
    : m_pMutex(&mutex), m_fOwned(false)
{
    if (fTry) {
        m_fOwned = m_pMutex->try_lock();
    } else {
        m_pMutex->lock();
        m_fOwned = true;
    }
}

CScopedLock::~CScopedLock()
{
    if (m_fOwned)
        m_pMutex->unlock();
}

void SetThreadName(const char* name)
{
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

void InterruptibleSleep(int64_t nMilliseconds)
{
    // The posix_time form needs no Boost.Chrono library at link time.
    boost::this_thread::sleep(boost::posix_time::milliseconds(nMilliseconds));
}
