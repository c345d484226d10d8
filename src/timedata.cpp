/*
 * Reads the system clock, or a fixed override, and corrects it by an offset learned from peers. A
 * peer's report becomes a difference from CurrentTime in the process-wide CPeerClock, where it may
 * move the median that GetNetworkTime adds. The overrides and the applied offset are relaxed
 * atomics, so reading them takes no lock, while the samples and contributors rely on the caller's
 * serialisation.
 */
#include "timedata.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <string>

#include "ui_interface.h"
#include "util.h"

namespace {

// Zero means "not set" for both overrides, and they are independent: fixing the seconds clock
// leaves the milliseconds clock running.
std::atomic<int64_t> nTimeOverride{0};
std::atomic<int64_t> nMillisOverride{0};

struct CClockMoveHooks {
    std::mutex mutex; // serialises moves and guards vHooks
    std::vector<std::function<void()>> vHooks;
};

CClockMoveHooks& ClockMoveHooks()
{
    static CClockMoveHooks hooks;
    return hooks;
}

CPeerClock& ProcessPeerClock()
{
    static CPeerClock clock;
    return clock;
}

template <typename Duration>
int64_t SystemClockSinceEpoch()
{
    return std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// a - b, held within +-INT64_MAX so that a hostile peer time can neither
// overflow nor produce a value whose magnitude is unrepresentable.
int64_t SaturatingOffset(int64_t a, int64_t b)
{
    constexpr int64_t nMax = std::numeric_limits<int64_t>::max();
    // A difference of two 64-bit values can need 65 bits, so it is formed in 128. The lower bound
    // is -INT64_MAX rather than INT64_MIN, so that Magnitude can negate the result.
    const __int128 diff = static_cast<__int128>(a) - b;
    return static_cast<int64_t>(std::clamp<__int128>(diff, -nMax, nMax));
}

int64_t Magnitude(int64_t n)
{
    return n < 0 ? -n : n;
}

} // namespace

int64_t CurrentTime()
{
    const int64_t nOverride = nTimeOverride.load(std::memory_order_relaxed);
    return nOverride != 0 ? nOverride : SystemClockSinceEpoch<std::chrono::seconds>();
}

void SetTimeOverride(int64_t nTime)
{
    nTimeOverride.store(nTime, std::memory_order_relaxed);
}

int64_t CurrentTimeMillis()
{
    const int64_t nOverride = nMillisOverride.load(std::memory_order_relaxed);
    return nOverride != 0 ? nOverride : SystemClockSinceEpoch<std::chrono::milliseconds>();
}

void SetTimeOverrideMillis(int64_t nTimeMs)
{
    CClockMoveHooks& hooks = ClockMoveHooks();
    // Held while the hooks run, so a hook must not call AddClockMoveHook either: it would lock the
    // same non-recursive mutex again.
    std::lock_guard<std::mutex> lock(hooks.mutex);
    nMillisOverride.store(nTimeMs, std::memory_order_relaxed);
    for (const std::function<void()>& hook : hooks.vHooks)
        hook();
}

void AddClockMoveHook(std::function<void()> hook)
{
    CClockMoveHooks& hooks = ClockMoveHooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    hooks.vHooks.push_back(std::move(hook));
}

int64_t CurrentTimeMicros()
{
    return SystemClockSinceEpoch<std::chrono::microseconds>();
}

int64_t GetNetworkTime()
{
    return CurrentTime() + GetClockOffset();
}

int64_t GetClockOffset()
{
    return ProcessPeerClock().Offset();
}

void AddPeerTimeSample(const PeerNetworkAddress& address, int64_t nPeerTime)
{
    ProcessPeerClock().AddSample(address, nPeerTime);
}

void CPeerClock::AddSample(const PeerNetworkAddress& address, int64_t nPeerTime)
{
    const int64_t nSample = SaturatingOffset(nPeerTime, CurrentTime());
    // Addresses are never removed from the set, so a peer cannot report again even after its
    // sample has dropped out of the filter.
    if (!m_contributors.insert(address).second)
        return;

    m_filter.input(nSample);
    WriteLog("Added time data, samples %d, offset %+lld (%+lld minutes)\n", int(m_filter.size()),
             (long long)nSample, (long long)(nSample / 60));

    // With our own zero sample first, an odd count means an even number of
    // peers has spoken; the median is taken only then.
    if (m_filter.size() >= 5 && m_filter.size() % 2 == 1)
        TakeMedian();
}

void CPeerClock::TakeMedian()
{
    // The count is odd here, so the median is one of the samples: 0, 10, 20, 900, 1000 applies 20,
    // while 0, 900, 900, 900, 1000 gives 900, beyond 839, and resets the offset to 0.
    const int64_t nMedian = m_filter.median();
    if (Magnitude(nMedian) <= MAX_APPLIED_OFFSET) {
        m_nOffset.store(nMedian, std::memory_order_relaxed);
    } else {
        m_nOffset.store(0, std::memory_order_relaxed);
        if (!m_fWarned)
            WarnClockOnce();
    }

    const int64_t nOffset = Offset();
    if (fDebugOutput) {
        for (int64_t n : m_filter.sorted())
            WriteLog("%+lld  ", (long long)n);
        WriteLog("|  ");
    }
    WriteLog("nTimeOffset = %+lld  (%+lld minutes)\n", (long long)nOffset, (long long)(nOffset / 60));
}

void CPeerClock::WarnClockOnce()
{
    // Our own sample is 0 and would pass for an agreeing peer, so zeros are skipped.
    for (int64_t n : m_filter.sorted()) {
        if (n != 0 && Magnitude(n) < AGREEING_PEER_OFFSET)
            return; // a peer agrees with our clock: a later sample may still warn
    }
    m_fWarned = true;
    const std::string strMessage = Localize(
        "Warning: Please check that your computer's date and time are correct! If your clock is wrong Tovaline will not work properly.");
    strStatusWarning = strMessage;
    WriteLog("*** %s\n", strMessage.c_str());
    uiSignals.ShowMessage(strMessage, "", STYLE_WARNING_BOX);
}
