/*
 * Tests the sliding median filter, the clock that turns peer times into an offset for the local
 * one, and the time functions of the process. The fixture pins local time at NOW, so a sample of
 * NOW + x counts as offset x, and it counts warnings through a signal connection. A peer clock
 * starts with its own sample of 0, so four peers bring it to five samples. From there a median is
 * taken at odd counts; it becomes the offset or, when too far out, may raise a warning.
 */
#include "timedata.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ui_interface.h"
#include "util.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t NOW = 1700000000;
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();

PeerNetworkAddress Peer(unsigned int n)
{
    PeerNetworkAddress address{};
    // Distinct n below 2^24 give distinct addresses, which matters because a repeated address adds
    // no sample. The last three bytes for 900 are 0, 3 and 132 (3 * 256 + 132).
    address[10] = address[11] = 0xff; // IPv4-mapped 10.x.y.z
    address[12] = 10;
    address[13] = (unsigned char)(n >> 16);
    address[14] = (unsigned char)(n >> 8);
    address[15] = (unsigned char)n;
    return address;
}

// A fresh peer clock at a fixed local time; counts the clock warnings.
class PeerClock : public testing::Test
{
protected:
    void SetUp() override
    {
        SetTimeOverride(NOW);
        strStatusWarning = "";
        warnings = uiSignals.ShowMessage.connect([this](const std::string& message, const std::string& caption,
                                                        unsigned int style) {
            EXPECT_EQ(caption, "");
            EXPECT_EQ(style, STYLE_WARNING_BOX);
            lastWarning = message;
            ++nWarnings;
            return false;
        });
    }
    void TearDown() override { SetTimeOverride(0); }

    // Adds one new peer per offset.
    void AddPeers(const std::vector<int64_t>& offsets)
    {
        for (int64_t offset : offsets)
            clock.AddSample(Peer(nextPeer++), NOW + offset);
    }

    CPeerClock clock;
    unsigned int nextPeer = 1;
    int nWarnings = 0;
    std::string lastWarning;
    // Declared last, so it disconnects before the members its handler writes to are destroyed.
    boost::signals2::scoped_connection warnings;
};

const char* const CLOCK_WARNING = "Warning: Please check that your computer's date and time are correct! If your clock "
                                  "is wrong Tovaline will not work properly.";

} // namespace

TEST(MedianFilter, MedianOfHeldSamples)
{
    CMedianFilter<int64_t> filter(5, 0);
    EXPECT_EQ(filter.median(), 0);
    filter.input(-3);
    EXPECT_EQ(filter.median(), -1) << "truncated toward zero";
    filter.input(7);
    filter.input(4);
    EXPECT_EQ(filter.median(), 2); // -3 0 4 7
    filter.input(10);
    filter.input(20); // drops the initial 0
    EXPECT_EQ(filter.size(), 5u);
    EXPECT_EQ(filter.sorted(), (std::vector<int64_t>{-3, 4, 7, 10, 20}));
    EXPECT_EQ(filter.median(), 7);

    CMedianFilter<int> heights(2, 5);
    heights.input(8);
    // (5 + 8) / 2 = 6, and below (8 - 9) / 2 = 0, both cut toward zero.
    EXPECT_EQ(heights.median(), 6);
    heights.input(-9); // drops 5: {8, -9}
    EXPECT_EQ(heights.median(), 0);

    CMedianFilter<int64_t> extreme(2, MAX64);
    extreme.input(MAX64);
    EXPECT_EQ(extreme.median(), MAX64) << "the mean of two middle samples must not overflow";
    extreme.input(MIN64);
    EXPECT_EQ(extreme.median(), 0);
}

TEST_F(PeerClock, MedianTakenAtOddCountsFromFiveSamples)
{
    const struct {
        int64_t offset;
        int64_t expected;
    } steps[] = {
        {10, 0}, {20, 0}, {30, 0}, {40, 20}, // 0 10 20 30 40
        {50, 20},                            // six samples: unchanged
        {60, 30},                            // 0 10 20 30 40 50 60
    };
    for (const auto& s : steps) {
        AddPeers({s.offset});
        EXPECT_EQ(clock.Offset(), s.expected) << "after peer offset " << s.offset;
    }
    EXPECT_EQ(nWarnings, 0);
}

TEST_F(PeerClock, MedianBoundIs839Seconds)
{
    const struct {
        int64_t offset;
        int64_t expected;
    } cases[] = {{839, 839}, {-839, -839}, {840, 0}, {-840, 0}};
    // Four equal samples beside the clock's own 0 put the median at the tested offset itself: 839
    // is applied, while 840 leaves the offset at 0.
    for (const auto& c : cases) {
        CPeerClock fresh;
        for (unsigned int i = 0; i < 4; ++i)
            fresh.AddSample(Peer(i), NOW + c.offset);
        EXPECT_EQ(fresh.Offset(), c.expected) << c.offset;
    }
}

TEST_F(PeerClock, FarClockWarnsOnceUnlessAPeerAgrees)
{
    // The median of 0 and four times 1000 is 1000, beyond the bound. Our own 0 does not vouch for
    // us, or no warning would come.
    AddPeers({1000, 1000, 1000, 1000});
    EXPECT_EQ(clock.Offset(), 0);
    EXPECT_EQ(nWarnings, 1);
    EXPECT_EQ(lastWarning, CLOCK_WARNING);
    EXPECT_EQ(strStatusWarning.get(), CLOCK_WARNING);
    AddPeers({1000, 1000});
    EXPECT_EQ(nWarnings, 1) << "the warning is shown once";

    CPeerClock vouched;
    unsigned int n = 0;
    for (int64_t offset : {1000, 1000, 1000, 100})
        vouched.AddSample(Peer(n++), NOW + offset);
    EXPECT_EQ(vouched.Offset(), 0);
    EXPECT_EQ(nWarnings, 1) << "a peer within 300 seconds vouches for our clock";
}

TEST_F(PeerClock, AgreeingPeerOnlyDefersTheWarning)
{
    // Sorted, these are -2000 three times, 0 and 299. The median of -2000 is out of bounds, but
    // the peer at 299 holds the warning back.
    AddPeers({-2000, -2000, -2000, 299});
    EXPECT_EQ(nWarnings, 0);
    AddPeers({-2000, -2000}); // the peer at 299 is still held
    EXPECT_EQ(nWarnings, 0);
    EXPECT_EQ(clock.Offset(), 0);

    CPeerClock edge;
    for (unsigned int i = 0; i < 4; ++i)
        edge.AddSample(Peer(900 + i), NOW + (i < 3 ? -2000 : 300));
    EXPECT_EQ(nWarnings, 1) << "300 seconds away is not within 300 seconds";
}

TEST_F(PeerClock, RepeatedAddressAddsNothing)
{
    AddPeers({10, 20, 30});
    testing::internal::CaptureStdout();
    fLogToConsole = true;
    fTimestampLog = false;
    // If counted, the first of these would be the fifth sample and set the offset to 20 at once;
    // adding 40 later would then give 30 instead of 20.
    clock.AddSample(Peer(1), NOW + 500); // already contributed
    clock.AddSample(Peer(2), NOW + 500);
    const std::string log = testing::internal::GetCapturedStdout();
    fLogToConsole = false;
    fTimestampLog = true;
    EXPECT_EQ(log, "");
    EXPECT_EQ(clock.Offset(), 0);
    AddPeers({40});
    EXPECT_EQ(clock.Offset(), 20) << "the repeats must not have displaced or added samples";
}

TEST_F(PeerClock, LogLines)
{
    AddPeers({10, 20, 30});
    fLogToConsole = true;
    fTimestampLog = false;
    fDebugOutput = true;
    testing::internal::CaptureStdout();
    AddPeers({-150});
    const std::string log = testing::internal::GetCapturedStdout();
    fLogToConsole = false;
    fTimestampLog = true;
    fDebugOutput = false;
    // Minutes are cut toward zero: -150 / 60 shows as -2 and 10 / 60 as 0. The second line lists
    // the samples in order, with 10 in the middle.
    EXPECT_EQ(log, "Added time data, samples 5, offset -150 (-2 minutes)\n"
                   "-150  +0  +10  +20  +30  |  nTimeOffset = +10  (+0 minutes)\n");
}

TEST_F(PeerClock, HostilePeerTimesSaturate)
{
    CPeerClock hostile;
    const int64_t times[] = {MAX64, MIN64, MAX64, MIN64};
    unsigned int n = 0;
    // MIN64 - NOW does not fit in 64 bits, so the offset has to be clamped. The alternating
    // extremes leave 0 in the middle.
    for (int64_t t : times)
        hostile.AddSample(Peer(1000 + n++), t);
    EXPECT_EQ(hostile.Offset(), 0); // -MAX -MAX 0 MAX MAX
    EXPECT_EQ(nWarnings, 0);        // median 0 is applied

    CPeerClock behind;
    for (unsigned int i = 0; i < 4; ++i)
        behind.AddSample(Peer(2000 + i), MIN64);
    EXPECT_EQ(behind.Offset(), 0);
    EXPECT_EQ(nWarnings, 1);

    // MAX64 - (-NOW) overflows upward, which a positive local clock cannot cause. The warning is
    // limited per clock object, so this one adds a second.
    SetTimeOverride(-NOW); // a local clock before the epoch
    CPeerClock ahead;
    for (unsigned int i = 0; i < 4; ++i)
        ahead.AddSample(Peer(3000 + i), MAX64);
    EXPECT_EQ(ahead.Offset(), 0);
    EXPECT_EQ(nWarnings, 2);
}

TEST_F(PeerClock, FullFilterKeepsLastOffset)
{
    const int nPeers = 199; // with our own sample the filter is then full
    for (int i = 0; i < nPeers; ++i)
        AddPeers({5});
    EXPECT_EQ(clock.Offset(), 5);
    // The count stays at 200 from here, as new samples push out old ones. 700 lies within the
    // bound of 839, so a median of it would have been applied.
    for (int i = 0; i < 300; ++i)
        AddPeers({700});
    EXPECT_EQ(clock.Offset(), 5) << "a full filter holds an even count and takes no median";
}

TEST_F(PeerClock, NetworkTimeAddsProcessOffset)
{
    EXPECT_EQ(CurrentTime(), NOW);
    // This offset belongs to the whole process, not to the fixture's clock, so it is 0 only while
    // nothing has called AddPeerTimeSample with effect.
    EXPECT_EQ(GetClockOffset(), 0);
    EXPECT_EQ(GetNetworkTime(), NOW);
    for (unsigned int i = 0; i < 4; ++i)
        AddPeerTimeSample(Peer(i), NOW - 30);
    EXPECT_EQ(GetClockOffset(), -30);
    EXPECT_EQ(GetNetworkTime(), NOW - 30);
}

TEST(Clock, SystemClocksAgree)
{
    SetTimeOverride(0);
    // The clocks are read from coarse to fine, so a later reading may be ahead of an earlier one
    // but should not be behind it. The upper bounds leave room for a second to tick over between
    // reads.
    const int64_t nSeconds = CurrentTime();
    const int64_t nMillis = CurrentTimeMillis();
    const int64_t nMicros = CurrentTimeMicros();
    EXPECT_GT(nSeconds, 1600000000);
    EXPECT_LE(nMillis / 1000 - nSeconds, 1);
    EXPECT_GE(nMillis / 1000, nSeconds);
    EXPECT_LE(nMicros / 1000 - nMillis, 1000);
    EXPECT_GE(nMicros / 1000, nMillis);
    SetTimeOverride(NOW);
    EXPECT_EQ(CurrentTime(), NOW);
    EXPECT_GT(CurrentTimeMs(), NOW * 1000) << "the override leaves the millisecond clock alone";
    SetTimeOverride(0);
}
