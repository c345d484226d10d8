// Input checks of a transaction against a coin view, and the queue on which
// the script checks of a block run in parallel.
//
// CheckInputs verifies that the spent outputs exist and are mature, that the
// values are in range and cover the outputs, and (optionally) that every
// input's scripts verify. The script verification of one input is a
// CScriptCheck, run at once or handed back for the queue:
//
//   CCheckQueueControl<CScriptCheck> control(nScriptCheckThreads ? &queueScriptChecks : nullptr);
//   for (const CTransaction& tx : block.vtx) {
//       std::vector<CScriptCheck> vChecks;
//       if (!CheckInputs(tx, state, view, true, flags, nScriptCheckThreads ? &vChecks : nullptr))
//           return false;
//       control.Add(vChecks);
//   }
//   bool fScriptsOk = control.Finish();   // the transactions must live until here
//
// Thread safety: CheckInputs and CScriptCheck touch only their arguments and
// the signature cache. nScriptCheckThreads (ui_interface.h) says whether
// block connection uses the queue. A CCheckQueue's fields are guarded by its
// mutex, except the cycle's count of unfinished checks and its result, which
// are atomic; the checks run outside the lock. Only one caller (under
// cs_main) uses a queue at a time; any number of worker threads serve it.
#ifndef TOVALINE_CHECKQUEUE_H
#define TOVALINE_CHECKQUEUE_H

#include "coins.h"
#include "script.h"
#include "transaction.h"
#include "util.h"
#include "validationstate.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <optional>
#include <vector>

// Script verification of one input, deferred until its call.
class CScriptCheck {
public:
    CScriptCheck() = default;
    CScriptCheck(const CScript& scriptPubKeyIn, const CTransaction& txToIn, unsigned int nInIn,
                 unsigned int nScriptFlagsIn, int nHashTypeIn)
        : scriptPubKey(scriptPubKeyIn), txTo(&txToIn), nIn(nInIn), nScriptFlags(nScriptFlagsIn),
          nHashType(nHashTypeIn)
    {
    }

    // VerifyScript of input nIn against scriptPubKey; logs a failure.
    // REQUIRES: the transaction is still alive.
    [[nodiscard]] bool operator()() const;

private:
    CScript scriptPubKey;                // copy of the spent output's script
    const CTransaction* txTo = nullptr;  // not owned
    unsigned int nIn = 0;
    unsigned int nScriptFlags = 0;
    int nHashType = 0;
};

// Checks tx's inputs against the coin view. A coinbase passes at once.
// Missing inputs and immature coinbase spends mark state invalid without a
// score; values out of range or below the outputs score 100. With
// fScriptChecks each input's scripts are verified: with pvChecks the checks
// are appended there for the caller to run; inline, a failure scores 100
// unless it passes without SCRIPT_STRICT_ENCODING (then no score).
// REQUIRES: tx passed CheckTransaction; the view has a best block.
[[nodiscard]] bool CheckInputs(const CTransaction& tx, CValidationState& state, CCoinsViewCache& inputs,
                               bool fScriptChecks, unsigned int flags, std::vector<CScriptCheck>* pvChecks);

template <typename T>
class CCheckQueueControl;

// A hint to the processor inside a spin loop.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A queue of checks (callables returning bool) shared by worker threads and
// one caller. A cycle runs from the caller's CCheckQueueControl to its
// Finish, which returns whether every check of the cycle passed. After the
// first failure the remaining checks of the cycle are skipped.
//
// A check that throws counts as a failed check. Workers stop at their wait
// when their thread is interrupted; the caller's wait is not interruptible,
// so Finish always returns once the running batches are done.
template <typename T>
class CCheckQueue {
public:
    explicit CCheckQueue(unsigned int nMaxBatchIn) : nMaxBatch(nMaxBatchIn) {}

    CCheckQueue(const CCheckQueue&) = delete;
    CCheckQueue& operator=(const CCheckQueue&) = delete;

    // Moves the checks into the queue (vChecks is left empty) and wakes
    // workers: one for one check, all for more.
    void Enqueue(std::vector<T>& vChecks)
    {
        boost::unique_lock<boost::mutex> lock(mutex);
        for (T& check : vChecks)
            vPending.push_back(std::move(check));
        nTodo += static_cast<unsigned int>(vChecks.size());
        if (vChecks.size() == 1)
            condWorkers.notify_one();
        else if (vChecks.size() > 1)
            condWorkers.notify_all();
        vChecks.clear();
    }

    // Takes and runs batches. A worker (asCaller false) never returns; it
    // leaves only by interruption at its wait. The caller returns when every
    // check of the cycle is finished or skipped, with the cycle's result.
    bool RunWorker(bool asCaller)
    {
        std::optional<boost::this_thread::disable_interruption> noInterruption;
        if (asCaller)
            noInterruption.emplace();
        std::vector<T> vBatch;
        vBatch.reserve(nMaxBatch);
        boost::unique_lock<boost::mutex> lock(mutex);
        ++nTotal;
        while (true) {
            while (vPending.empty()) {
                if (asCaller)
                    return AwaitCycleEnd(lock);
                WaitForWork(lock);
            }
            const unsigned int nNow = BatchSize(static_cast<unsigned int>(vPending.size()), nTotal + nIdle);
            for (unsigned int i = 0; i < nNow; ++i) {
                vBatch.push_back(std::move(vPending.back()));
                vPending.pop_back();
            }
            lock.unlock();
            bool fOk = fAllOk.load(std::memory_order_relaxed);
            for (T& check : vBatch) {
                if (!fOk)
                    break;
                fOk = RunCheck(check);
            }
            vBatch.clear();
            if (!fOk)
                fAllOk.store(false, std::memory_order_relaxed);
            // Released without the lock, so the caller can see the end of
            // the cycle without anyone having to wake it.
            nTodo.fetch_sub(nNow, std::memory_order_release);
            lock.lock();
        }
    }

    // Checks a thread takes at once: nPending / (nThreads + 1), at most
    // nMaxBatch and at least 1.
    [[nodiscard]] unsigned int BatchSize(unsigned int nPending, int nThreads) const
    {
        const unsigned int nShare = nPending / static_cast<unsigned int>(nThreads + 1);
        return std::max(1U, std::min(nMaxBatch, nShare));
    }

private:
    friend class CCheckQueueControl<T>;

    // One idle wait of a worker; an interrupted worker leaves the counts as
    // if it had never entered.
    void WaitForWork(boost::unique_lock<boost::mutex>& lock)
    {
        ++nIdle;
        try {
            condWorkers.wait(lock);
        } catch (...) {
            --nIdle;
            --nTotal;
            throw;
        }
        --nIdle;
    }

    // The caller, with nothing left to take, waits for the workers' running
    // batches and ends the cycle. It spins rather than sleeps: waking a
    // sleeping thread can take longer than the last batch.
    bool AwaitCycleEnd(boost::unique_lock<boost::mutex>& lock)
    {
        lock.unlock();
        while (nTodo.load(std::memory_order_acquire) != 0)
            CpuRelax();
        lock.lock();
        --nTotal;
        return fAllOk.exchange(true, std::memory_order_relaxed);
    }

    static bool RunCheck(T& check)
    {
        try {
            return check();
        } catch (const std::exception& e) {
            return LogFailure("CCheckQueue : check threw: %s", e.what());
        } catch (...) {
            return LogFailure("CCheckQueue : check threw an unknown exception");
        }
    }

    boost::mutex mutex;
    boost::condition_variable condWorkers; // idle workers wait here
    std::vector<T> vPending;               // checks not yet taken
    int nIdle = 0;                         // threads waiting for work
    int nTotal = 0;                        // threads inside RunWorker
    std::atomic<bool> fAllOk{true};        // no check of this cycle failed
    std::atomic<unsigned int> nTodo{0};    // checks added and not yet finished (added under the lock)
    const unsigned int nMaxBatch;
};

// The caller's side of one cycle. Without a queue, Add does nothing and
// Finish returns true. Destruction finishes the cycle if Finish was not
// called, so no check outlives its transactions.
template <typename T>
class CCheckQueueControl {
public:
    // REQUIRES: the queue, if any, is at rest (no cycle in progress).
    explicit CCheckQueueControl(CCheckQueue<T>* pqueueIn) : pqueue(pqueueIn)
    {
        if (pqueue) {
            boost::unique_lock<boost::mutex> lock(pqueue->mutex);
            assert(pqueue->vPending.empty());
            assert(pqueue->nTodo == 0);
            assert(pqueue->fAllOk);
        }
    }
    ~CCheckQueueControl()
    {
        if (!fDone)
            (void)Finish();
    }
    CCheckQueueControl(const CCheckQueueControl&) = delete;
    CCheckQueueControl& operator=(const CCheckQueueControl&) = delete;

    void Add(std::vector<T>& vChecks)
    {
        if (pqueue)
            pqueue->Enqueue(vChecks);
    }

    // Runs the caller's share and waits for the rest; true when all passed.
    [[nodiscard]] bool Finish()
    {
        const bool fResult = pqueue ? pqueue->RunWorker(true) : true;
        fDone = true;
        return fResult;
    }

private:
    CCheckQueue<T>* pqueue;
    bool fDone = false;
};

// The queue of block connection's script checks (batches of at most 4).
extern CCheckQueue<CScriptCheck> queueScriptChecks;

// Body of a script-check worker: names the thread and serves
// queueScriptChecks until interrupted.
void ScriptCheckThread();

#endif
