// Threads and locks shared by the whole node.
//
// Every piece of shared state owns one CRecursiveMutex, named after the
// variable that holds it (cs_main, cs_wallet, cs_KeyStore ...). It is taken
// only through a CScopedLock that lives for one block:
//
//   {
//       SCOPED_LOCK(cs_main);
//       ... work on the state cs_main guards ...
//   }
//
// Lock order. Where several locks are held they are taken in this order
// (a lock may be skipped; none is taken while a later one is held):
//
//   1. shutdownLock (Shutdown), then the RPC dispatcher's locks
//   2. a peer's cs_vRecvMsg (the message handler works under it)
//   3. cs_main
//   4. a wallet's cs_wallet, then the relock watcher's own lock
//   5. a key store's cs_KeyStore, then the wallet environment's cs_db
//   6. mempool.cs, the memory pool
//   7. cs_vNodes, then a peer's cs_vSend, cs_ssSend, cs_inventory,
//      cs_filter, cs_addresses
//   8. innermost, never holding another: the address manager's cs,
//      cs_mapAlerts, cs_mapRelay, cs_LastBlockFile, cs_setBanned,
//      cs_mapLocalHost, cs_nLastNodeId, cs_setservAddNodeAddresses,
//      cs_vOneShots, cs_vAddedNodes, cs_proxyInfos, cs_setpwalletRegistered,
//      csHashMeter, csDataDirectory and the options lock of util.cpp
//
// With TOVALINE_DEBUG_LOCKS (on in the sanitizer build) the order is
// checked: every acquisition records, per thread, the locks already held,
// and the first time two locks are seen taken in both orders the process
// aborts naming both pairs with their file:line. A try-lock that fails
// records nothing. AssertLockHeld and AssertLockNotHeld check the
// preconditions written as "REQUIRES: <lock>"; elsewhere they cost nothing.
//
// Long-running node threads live in a boost::thread_group; interrupting the
// group makes each thread throw boost::thread_interrupted at its next
// interruption point: InterruptibleSleep, a condition wait of Boost.Thread, or
// an explicit boost::this_thread::interruption_point().
#ifndef TOVALINE_SYNC_H
#define TOVALINE_SYNC_H

#include <cstdint>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#ifdef TOVALINE_DEBUG_LOCKS
// The checker's bookkeeping (sync.cpp); mutex is the CRecursiveMutex.
void RecordLockTaking(const void* mutex, const char* name, const char* file, int line);
void RecordLockTaken(const void* mutex, const char* name, const char* file, int line);
void RecordLockReleased(const void* mutex);
void ForgetLockOrders(const void* mutex);
[[nodiscard]] bool LockHeldByThisThread(const void* mutex);
[[noreturn]] void ReportLockAssertion(const char* name, const char* file, int line, bool fWantHeld);
#endif

// A recursive mutex: a thread may take it again while holding it; it is
// released when the outermost holder lets go. Satisfies Lockable, so it also
// works with std::unique_lock and std::condition_variable_any; those
// acquisitions are checked too, without a site. Neither copied nor moved.
class CRecursiveMutex
{
public:
    CRecursiveMutex() = default;
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;
#ifdef TOVALINE_DEBUG_LOCKS
    ~CRecursiveMutex() { ForgetLockOrders(this); }

    // name, file and line identify the site for the order checker.
    void lock(const char* name = "unnamed lock", const char* file = "?", int line = 0)
    {
        RecordLockTaking(this, name, file, line);
        m_mutex.lock();
        RecordLockTaken(this, name, file, line);
    }
    void unlock()
    {
        RecordLockReleased(this);
        m_mutex.unlock();
    }
    // Takes the mutex without waiting; true when it is now held.
    [[nodiscard]] bool try_lock(const char* name = "unnamed lock", const char* file = "?", int line = 0)
    {
        if (!m_mutex.try_lock())
            return false;
        RecordLockTaken(this, name, file, line);
        return true;
    }
#else
    void lock(const char* = nullptr, const char* = nullptr, int = 0) { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    // Takes the mutex without waiting; true when it is now held.
    [[nodiscard]] bool try_lock(const char* = nullptr, const char* = nullptr, int = 0) { return m_mutex.try_lock(); }
#endif

private:
    std::recursive_mutex m_mutex;
};

// Holds a CRecursiveMutex for its own lifetime.
//
// `name` (the text of the lock expression), `file` and `line` identify the
// acquisition site for the lock order checker. Without `fTry` the
// constructor blocks until the mutex is held. With `fTry` it tries once
// without waiting and the caller must check OwnsLock() before touching the
// guarded state.
class CScopedLock
{
public:
    CScopedLock(CRecursiveMutex& mutex, const char* name, const char* file, int line, bool fTry = false)
        : m_pMutex(&mutex), m_fOwned(false)
    {
        if (fTry) {
            m_fOwned = mutex.try_lock(name, file, line);
        } else {
            mutex.lock(name, file, line);
            m_fOwned = true;
        }
    }
    ~CScopedLock()
    {
        if (m_fOwned)
            m_pMutex->unlock();
    }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

    // True when this holder owns the mutex (always, unless a try failed).
    [[nodiscard]] bool OwnsLock() const { return m_fOwned; }
    explicit operator bool() const { return m_fOwned; }

private:
    CRecursiveMutex* m_pMutex;
    bool m_fOwned;
};

#ifdef TOVALINE_DEBUG_LOCKS
inline void AssertLockHeldAt(const CRecursiveMutex& cs, const char* name, const char* file, int line)
{
    if (!LockHeldByThisThread(&cs))
        ReportLockAssertion(name, file, line, true);
}
inline void AssertLockNotHeldAt(const CRecursiveMutex& cs, const char* name, const char* file, int line)
{
    if (LockHeldByThisThread(&cs))
        ReportLockAssertion(name, file, line, false);
}
// Aborts unless the calling thread holds cs (or, for the second, does not).
#define AssertLockHeld(cs) AssertLockHeldAt(cs, #cs, __FILE__, __LINE__)
#define AssertLockNotHeld(cs) AssertLockNotHeldAt(cs, #cs, __FILE__, __LINE__)
#else
#define AssertLockHeld(cs) static_cast<void>(sizeof(cs))
#define AssertLockNotHeld(cs) static_cast<void>(sizeof(cs))
#endif

#define TOVALINE_LOCK_CAT2(a, b) a##b
#define TOVALINE_LOCK_CAT(a, b) TOVALINE_LOCK_CAT2(a, b)

// Takes `cs` until the end of the enclosing block.
#define SCOPED_LOCK(cs) CScopedLock TOVALINE_LOCK_CAT(scopedLock_, __LINE__)(cs, #cs, __FILE__, __LINE__)

// Declares the holder `var` that tries `cs` once; test `var.OwnsLock()`.
#define SCOPED_TRY_LOCK(cs, var) CScopedLock var(cs, #cs, __FILE__, __LINE__, true)

// Names the calling thread as the system shows it; the kernel keeps the
// first 15 characters. Node threads use "sarvex-<short name>".
void SetThreadName(const char* name);

// Starts a detached thread running pfn(parg); nobody joins it and it ends
// when pfn returns. When the thread cannot be created, logs
// "Error creating thread: <reason>" and returns false.
bool SpawnThread(void (*pfn)(void*), void* parg);

// Runs strCommand through the shell and waits for it; a non-zero status
// (as system() returns it) is logged, nothing is reported. The command
// inherits only the standard descriptors of the node. Callers that must
// not wait run it on a thread of their own. The command is executed as given:
// callers must not place outside text in it unfiltered.
void runCommand(const std::string& strCommand);

// runCommand with strParameter as the shell's "$1": the text is handed over
// as data, never read as shell syntax.
void runCommandWithParameter(const std::string& strCommand, const std::string& strParameter);

// runCommandWithParameter where each "%s" of the command stands for "$1"
// (quoted), so the text fills every placeholder without ever being read as
// shell syntax. Waits for the shell.
void runCommandWithPlaceholder(const std::string& strCommand, const std::string& strText);

// Sleeps `nMilliseconds`; an interruption point (throws
// boost::thread_interrupted when the thread's group is interrupted).
void InterruptibleSleep(int64_t nMilliseconds);

#endif
