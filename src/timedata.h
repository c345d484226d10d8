// Clocks, the network time and the peer time offset.
//
// The network time is the local clock corrected by the median of the clock
// offsets that peers report in their version messages, one sample per peer
// address. The correction is taken only while the median stays within 839
// seconds (less than 14 minutes); beyond that the node falls back to its own
// clock and warns the user once when no peer agrees with it within 5 minutes.
#ifndef TOVALINE_TIMEDATA_H
#define TOVALINE_TIMEDATA_H

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <type_traits>
#include <vector>

// Seconds since the epoch, or the override time when one is set.
[[nodiscard]] int64_t CurrentTime();

// Fixes CurrentTime at nTime (tests and simulations); 0 returns to the
// system clock.
void SetTimeOverride(int64_t nTime);

// Milliseconds since the epoch, or the override time when one is set.
[[nodiscard]] int64_t CurrentTimeMillis();

// Fixes CurrentTimeMillis at nTimeMs (tests); 0 returns to the system clock.
// Every hook added with AddClockMoveHook then runs on the calling thread, so
// timers that follow this clock act on the move before the call returns.
void SetTimeOverrideMillis(int64_t nTimeMs);

// Adds a hook run after each SetTimeOverrideMillis. Hooks stay for the
// life of the process and must not change the override themselves.
void AddClockMoveHook(std::function<void()> hook);
[[nodiscard]] inline int64_t CurrentTimeMs() { return CurrentTimeMillis(); }

// Microseconds since the epoch from the system clock; no override applies.
[[nodiscard]] int64_t CurrentTimeMicros();

// CurrentTime() plus the peer time offset.
[[nodiscard]] int64_t GetNetworkTime();

// The peer time offset in seconds (shown as "timeoffset").
[[nodiscard]] int64_t GetClockOffset();

// A peer's network address without its port: the 16 bytes of the address
// (IPv4 addresses IPv4-mapped), as the network code holds them.
using PeerNetworkAddress = std::array<unsigned char, 16>;

// Records the clock of the peer at `address`, which reported `nPeerTime`
// (seconds). Only the first report of each address counts. REQUIRES: the
// caller holds cs_main, which serialises all calls.
void AddPeerTimeSample(const PeerNetworkAddress& address, int64_t nPeerTime);

// Running median of the last N samples of an integer type.
// Not thread-safe; the owner serialises access.
template <typename T>
class CMedianFilter
{
    static_assert(std::is_integral_v<T>);

public:
    // A filter of capacity N holding the single sample `initial`. REQUIRES: N > 0.
    CMedianFilter(unsigned int N, T initial) : m_nCapacity(N)
    {
        m_samples.push_back(initial);
        m_sorted.push_back(initial);
    }

    // Adds a sample, dropping the oldest when N samples are held.
    void input(T value)
    {
        if (m_samples.size() == m_nCapacity)
            m_samples.pop_front();
        m_samples.push_back(value);
        m_sorted.assign(m_samples.begin(), m_samples.end());
        std::sort(m_sorted.begin(), m_sorted.end());
    }

    // The middle sample; with an even count the mean of the two middle
    // samples, truncated toward zero (computed without overflow).
    [[nodiscard]] T median() const
    {
        const size_t size = m_sorted.size();
        assert(size > 0);
        if (size % 2 == 1)
            return m_sorted[size / 2];
        const __int128 sum = static_cast<__int128>(m_sorted[size / 2 - 1]) + m_sorted[size / 2];
        return static_cast<T>(sum / 2);
    }

    [[nodiscard]] size_t size() const { return m_samples.size(); }
    [[nodiscard]] const std::vector<T>& sorted() const { return m_sorted; }

private:
    unsigned int m_nCapacity;
    std::deque<T> m_samples; // arrival order
    std::vector<T> m_sorted;
};

// The peer time offset: samples, contributors, the one-time clock warning.
// AddPeerTimeSample uses one process-wide instance; tests make their own.
// AddSample needs external serialisation; Offset may be read by any thread.
class CPeerClock
{
public:
    // Offsets beyond this many seconds either way are not applied.
    static constexpr int64_t MAX_APPLIED_OFFSET = 839;
    // A peer within this many seconds of our clock vouches for it.
    static constexpr int64_t AGREEING_PEER_OFFSET = 300;
    static constexpr unsigned int MAX_SAMPLES = 200;

    CPeerClock() : m_filter(MAX_SAMPLES, 0) {}

    // See AddPeerTimeSample.
    void AddSample(const PeerNetworkAddress& address, int64_t nPeerTime);

    [[nodiscard]] int64_t Offset() const { return m_nOffset.load(std::memory_order_relaxed); }

private:
    void TakeMedian();
    void WarnClockOnce();

    CMedianFilter<int64_t> m_filter; // our own clock counts as the first sample
    std::set<PeerNetworkAddress> m_contributors;
    bool m_fWarned = false;
    std::atomic<int64_t> m_nOffset{0};
};

#endif
