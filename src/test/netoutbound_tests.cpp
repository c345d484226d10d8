/*
 * Checks how a node opens connections of its own: names queued for one dial, added nodes, fixed
 * names, and the loop that fills outbound slots from the address book. The tests share global
 * state (node list, slot semaphore, book, queues), which the fixture sets before a test and clears
 * after it. Thread bodies run in an interruptible thread while real listening sockets count what
 * was dialled. Tests that need several address groups run in a child copy of this program, started
 * in a network namespace and told so by an environment variable.
 */
#include "netoutbound.h"

#include "addrman.h"
#include "net.h"
#include "timedata.h"
#include "ui_interface.h"

#include "nettestutil.h"
#include "testutil.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A listening socket on addr (any address the machine or namespace owns).
int ListenOn(const CService& addr)
{
    // Large enough for either address family; nLen enters as the capacity and is then used as the
    // address length for bind.
    sockaddr_storage ss{};
    socklen_t nLen = sizeof(ss);
    if (!addr.ToSockAddr(reinterpret_cast<sockaddr*>(&ss), &nLen))
        return -1;
    const int h = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int nOne = 1;
    // Lets a later listener bind the same address while old connections linger. If socket()
    // failed, this call merely fails on -1 and the check below reports it.
    setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    if (h < 0 || bind(h, reinterpret_cast<sockaddr*>(&ss), nLen) != 0 || listen(h, 16) != 0) {
        if (h >= 0)
            close(h);
        return -1;
    }
    return h;
}

// Listeners that accept every connection and keep it open, counting them
// per listening address.
class CListeners
{
public:
    // Opens every listener before the thread starts, so Run can read vListen without the lock. A
    // listener that failed stays in the list as -1, which poll ignores.
    explicit CListeners(const std::vector<CService>& vAddrs)
    {
        for (const CService& addr : vAddrs) {
            const int h = ListenOn(addr);
            EXPECT_GE(h, 0) << addr.AddressPortText();
            vListen.push_back({h, addr});
        }
        thread = std::thread([this] { Run(); });
    }
    ~CListeners()
    {
        // The flag and the join come first: closing descriptors while Run still polls them could
        // hit a reused number. After the join no lock is needed.
        fStop = true;
        thread.join();
        for (const auto& [h, addr] : vListen)
            close(h);
        for (int h : vAccepted)
            close(h);
    }

    // The key includes the port. An address without connections gets a zero entry from operator[],
    // so the answer is 0 and the method cannot be const.
    int AcceptedOn(const CService& addr)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return mapAccepted[addr];
    }
    int Accepted()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(vAccepted.size());
    }

private:
    void Run()
    {
        while (!fStop) {
            // Rebuilt in the order of vListen, so index i means the same listener in both lists.
            std::vector<pollfd> vFds;
            for (const auto& [h, addr] : vListen)
                vFds.push_back({h, POLLIN, 0});
            // The 20 ms limit bounds how long a set fStop goes unnoticed. A timeout (0) and an
            // error (-1) both go back to the flag.
            if (poll(vFds.data(), vFds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < vFds.size(); ++i) {
                if (!(vFds[i].revents & POLLIN))
                    continue;
                const int h = accept(vFds[i].fd, nullptr, nullptr);
                if (h < 0)
                    continue;
                // Both updates happen under one lock, so the total and the per-address counts
                // agree for a reader.
                std::lock_guard<std::mutex> lock(mutex);
                vAccepted.push_back(h);
                ++mapAccepted[vListen[i].second];
            }
        }
    }

    std::vector<std::pair<int, CService>> vListen;
    // Guarded by mutex while Run is alive; the sockets stay open so that the dialling side sees no
    // disconnect.
    std::vector<int> vAccepted;
    std::map<CService, int> mapAccepted;
    std::mutex mutex;
    std::atomic<bool> fStop{false};
    std::thread thread;
};

// A free port of 127.0.0.1 that nothing listens on.
uint16_t ClosedPort()
{
    // Borrows a port from a short-lived listener, which fills in nPort.
    uint16_t nPort = 0;
    const int h = ListenLoopback(nPort);
    close(h);
    return nPort;
}

// Takes cs_vNodes because a thread under test may be adding nodes meanwhile; this makes it usable
// as a WaitUntil condition.
int OutboundCount()
{
    SCOPED_LOCK(cs_vNodes);
    int n = 0;
    for (const CNode* pnode : vNodes)
        n += pnode->fInboundPeer ? 0 : 1;
    return n;
}

// A thread body run as the node runs it, ended by interruption.
class CBodyThread
{
public:
    // Interruption leaves the body as an exception, caught here so that the thread ends normally
    // and can be joined.
    explicit CBodyThread(void (*pfn)())
        : thread([pfn] {
              try {
                  pfn();
              } catch (const boost::thread_interrupted&) {
              }
          })
    {
    }
    ~CBodyThread() { Stop(); }
    // Interrupts and joins; the time it took.
    std::chrono::milliseconds Stop()
    {
        const auto start = std::chrono::steady_clock::now();
        // After a first Stop the thread is no longer joinable, so the call from the destructor
        // does nothing and a test may time Stop itself.
        if (thread.joinable()) {
            thread.interrupt();
            thread.join();
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

private:
    boost::thread thread;
};

// Outbound slots for nMax connections, an empty book and no queued names;
// every node freed at the end.
class OutboundTest : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        fTestNetwork = true;
        UseSlots(8);
        peerAddresses.Clear();
        SCOPED_LOCK(cs_vOneShots);
        vOneShots.clear();
    }
    void TearDown() override
    {
        // Nodes may own grants of outboundSlots, so they are freed before the semaphore is.
        NetworkCleanup();
        outboundSlots.reset();
        nMaxPeerConnections = DEFAULT_MAX_PEER_CONNECTIONS;
        CNode::ClearBanned();
        peerAddresses.Clear();
        {
            SCOPED_LOCK(cs_setservAddNodeAddresses);
            setservAddNodeAddresses.clear();
        }
        {
            SCOPED_LOCK(cs_vOneShots);
            vOneShots.clear();
        }
        fTestNetwork = false;
        TestDataDir::TearDown();
    }

    // Replaces the semaphore, so no grant of the old one may still be held. The slot count is nMax
    // capped at MAX_OUTBOUND_PEERS.
    static void UseSlots(int nMax)
    {
        nMaxPeerConnections = nMax;
        outboundSlots = std::make_unique<CSemaphore>(std::min(nMax, MAX_OUTBOUND_PEERS));
    }

    static size_t QueuedOneShots()
    {
        SCOPED_LOCK(cs_vOneShots);
        return vOneShots.size();
    }
};

TEST_F(OutboundTest, OneShotIsConnectedRequeuedWhenItFailsAndDroppedWithoutASlot)
{
    const std::string strClosed = "127.0.0.1:" + std::to_string(ClosedPort());
    QueueOneShot(strClosed);
    ProcessOneShot();
    EXPECT_EQ(QueuedOneShots(), 1u); // failed: queued again
    EXPECT_EQ(OutboundCount(), 0);

    {
        // One slot from here to the end of the test. The grant takes it for this block and gives
        // it back for the successful dial below.
        UseSlots(1);
        CSlotGrant held(*outboundSlots);
        ProcessOneShot();
        EXPECT_EQ(QueuedOneShots(), 0u); // no slot: dropped
    }

    uint16_t nPort = 0;
    const int hListen = ListenLoopback(nPort);
    ASSERT_GE(hListen, 0);
    const std::string strName = "127.0.0.1:" + std::to_string(nPort);
    QueueOneShot(strName);
    ProcessOneShot();
    EXPECT_EQ(QueuedOneShots(), 0u);
    CNode* pnode = FindConnectedPeer(strName);
    ASSERT_NE(pnode, nullptr);
    // The same node is found by name, by address with port and by address alone; a different port
    // finds nothing.
    EXPECT_EQ(FindConnectedPeer(CService("127.0.0.1", nPort, false)), pnode);
    EXPECT_EQ(FindConnectedPeer(CNetAddr("127.0.0.1", false)), pnode);
    // The sum is an int, so the cast brings it back to 16 bits; 65535 would wrap to 0, still a
    // different port.
    EXPECT_EQ(FindConnectedPeer(CService("127.0.0.1", static_cast<uint16_t>(nPort + 1), false)), nullptr);
    {
        SCOPED_LOCK(cs_vNodes);
        EXPECT_TRUE(pnode->fOneShotPeer);
        EXPECT_TRUE(pnode->fOpenedByUs);
        EXPECT_FALSE(pnode->fInboundPeer);
        EXPECT_TRUE(pnode->outboundGrant.OwnsSlot());
        EXPECT_EQ(pnode->nRefCount, 1); // the node's own, dropped when it is retired
    }
    EXPECT_FALSE(outboundSlots->TryWait()); // the one slot is the node's
    EXPECT_NE(LogText().find("trying connection " + strName + " lastseen=0.0days\n"), std::string::npos);
    EXPECT_NE(LogText().find("connected " + strName + "\n"), std::string::npos);

    // A name already connected is not dialled again.
    EXPECT_FALSE(OpenOutboundConnection(CAddress(), nullptr, strName.c_str()));
    // The kernel completes a connection from the listen backlog, which is why the dial could
    // succeed before this accept in the same thread.
    const int hAccepted = accept(hListen, nullptr, nullptr);
    EXPECT_GE(hAccepted, 0);
    close(hAccepted);
    close(hListen);
}

TEST_F(OutboundTest, ConnectSocketHandsTheCallerAReference)
{
    uint16_t nPort = 0;
    const int hListen = ListenLoopback(nPort);
    CAddress target(CService("127.0.0.1", nPort, false));
    CNode* pnode = ConnectSocket(target);
    ASSERT_NE(pnode, nullptr);
    CNode* pAgain = ConnectSocket(target); // the existing node, one more reference
    EXPECT_EQ(pAgain, pnode);
    {
        SCOPED_LOCK(cs_vNodes);
        // One reference is the node's own and one came from each ConnectSocket call: 1 + 2 = 3.
        // The two releases give the caller's share back.
        EXPECT_EQ(pnode->nRefCount, 3);
        pnode->Release();
        pnode->Release();
    }
    EXPECT_EQ(OutboundCount(), 1);
    close(hListen);
}

// Waiting for a slot is an interruption point: with every slot held the
// thread still stops at once.
TEST_F(OutboundTest, InterruptEndsAThreadWaitingForASlot)
{
    UseSlots(2);
    // Declared before the thread, so both grants outlive it: no slot comes free while it is being
    // stopped.
    CSlotGrant first(*outboundSlots);
    CSlotGrant second(*outboundSlots);
    CBodyThread thread(OutboundConnectionsThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // past its first pause, into the wait
    EXPECT_LT(thread.Stop(), std::chrono::milliseconds(1000));
}

// A second address of the loopback network keeps the two added nodes apart:
// one connection per address, whatever the port.
TEST_F(OutboundTest, AddedNodesAreConnectedOnceAndRemembered)
{
    uint16_t nPortA = 0;
    const int hA = ListenLoopback(nPortA);
    const CService addrB("127.0.0.2", ClosedPort(), false);
    CListeners listenerB({addrB});
    CAddress targetA(CService("127.0.0.1", nPortA, false));
    // A is connected before the thread starts, so the thread meets one added node that is done and
    // one still to dial.
    CNode* pnode = ConnectSocket(targetA);
    ASSERT_NE(pnode, nullptr);
    {
        SCOPED_LOCK(cs_vNodes);
        pnode->Release();
    }
    UseOptions({"-addnode=127.0.0.1:" + std::to_string(nPortA), "-addnode=" + addrB.AddressPortText()});
    CBodyThread thread(AddedConnectionsThread);
    ASSERT_TRUE(WaitUntil([&] { return OutboundCount() == 2; }));
    // Time for an unwanted extra dial to show up in the counts that follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(OutboundCount(), 2); // A was connected already: not dialled again
    EXPECT_EQ(listenerB.Accepted(), 1);
    CNode* pnodeB = FindConnectedPeer(addrB);
    ASSERT_NE(pnodeB, nullptr);
    {
        SCOPED_LOCK(cs_vNodes);
        EXPECT_TRUE(pnodeB->outboundGrant.OwnsSlot());
    }
    {
        SCOPED_LOCK(cs_setservAddNodeAddresses);
        // A is remembered although this thread did not have to dial it.
        EXPECT_EQ(setservAddNodeAddresses.count(CNetAddr("127.0.0.1", false)), 1u);
        EXPECT_EQ(setservAddNodeAddresses.count(addrB), 1u);
    }
    {
        SCOPED_LOCK(cs_vAddedNodes);
        EXPECT_EQ(vAddedNodes.size(), 2u);
    }
    EXPECT_LT(thread.Stop(), std::chrono::milliseconds(1000)); // asleep for two minutes
    close(hA);
}

TEST_F(OutboundTest, NoSeedsOnTheTestNetwork)
{
    EXPECT_TRUE(vSeedAddresses.empty());
    EXPECT_TRUE(DnsSeeds().empty());
    // Called directly rather than in a thread: without seeds it returns by itself.
    DnsSeedThread();
    EXPECT_EQ(peerAddresses.Size(), 0);
    EXPECT_NE(LogText().find("0 addresses found from DNS seeds\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Inside a network namespace of its own: public documentation and
// benchmarking addresses on its loopback device, no route anywhere else.

const char* const NAMESPACE_CHILD = "TOVALINE_OUTBOUND_NAMESPACE";

TEST(OutboundNamespace, RunsTheNamespacedTestsInANamespaceOfTheirOwn)
{
    // Keeps a run that already has the variable set from starting a further child.
    if (std::getenv(NAMESPACE_CHILD))
        GTEST_SKIP() << "already inside";
    // A trial run first, so that missing privileges give a skip and not a failure.
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot make a network namespace here";
    // The path names this process by its id, since /proc/self would mean the shell or unshare. The
    // child's output is discarded, so a failure prints the command instead.
    const std::string strCommand = std::string(NAMESPACE_CHILD) +
                                   "=1 unshare -n /proc/" + std::to_string(getpid()) +
                                   "/exe --gtest_filter='OutboundNamespaced.*' >/dev/null 2>&1";
    EXPECT_EQ(std::system(strCommand.c_str()), 0) << "run: " << strCommand;
}

class OutboundNamespaced : public OutboundTest
{
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body but TearDown still runs, hence the same
        // condition there.
        if (!std::getenv(NAMESPACE_CHILD))
            GTEST_SKIP() << "runs inside OutboundNamespace";
        OutboundTest::SetUp();
        // The loopback device of a new namespace is down. Local routes for whole ranges let
        // listeners bind addresses that were not assigned one by one.
        ASSERT_EQ(std::system("ip link set lo up && ip route replace local 192.0.2.0/24 dev lo && "
                              "ip route replace local 198.51.100.0/24 dev lo && ip route replace local 203.0.113.0/24 dev lo && "
                              "ip route replace local 198.18.0.0/15 dev lo"),
                  0);
        // Five rounds of four addresses plus four of 198.19: 5 * 4 + 4 = 24. 198.18 and 198.19
        // share a route but are two groups.
        for (int i = 1; i <= 5; ++i) {
            vTargets.emplace_back("192.0.2." + std::to_string(i), 61339, false);
            vTargets.emplace_back("198.51.100." + std::to_string(i), 61339, false);
            vTargets.emplace_back("203.0.113." + std::to_string(i), 61339, false);
            vTargets.emplace_back("198.18.0." + std::to_string(i), 61339, false);
            if (i < 5)
                vTargets.emplace_back("198.19.0." + std::to_string(i), 61339, false);
        }
    }
    void TearDown() override
    {
        if (std::getenv(NAMESPACE_CHILD))
            OutboundTest::TearDown();
    }

    // Clears the book first, because Insert must report each address as new. Each entry was last
    // seen ten minutes ago.
    void FillBook()
    {
        peerAddresses.Clear();
        for (const CService& target : vTargets) {
            CAddress addr(target);
            addr.nTime = static_cast<uint32_t>(GetNetworkTime() - 600);
            ASSERT_TRUE(peerAddresses.Insert(addr, CNetAddr("203.0.113.200", false)));
        }
    }

    std::vector<CService> vTargets; // 24 addresses in 5 groups
};

TEST_F(OutboundNamespaced, OneConnectionPerGroupWithinTheLimitAndNeverBanned)
{
    const CService banned("192.0.2.3", 61339, false);
    for (const int nMax : {8, 3}) {
        SCOPED_TRACE(nMax);
        CListeners listeners(vTargets);
        FillBook();
        CNode::Ban(banned, CurrentTime() + 3600);
        UseSlots(nMax);
        // With 8 slots the five groups are the limit, so 5; with 3 slots the slots are, so 3.
        const int nExpected = std::min(nMax, 5);
        CBodyThread thread(OutboundConnectionsThread);
        ASSERT_TRUE(WaitUntil([&] { return OutboundCount() >= nExpected; }, 40000));
        // The count was reached; this pause would reveal a connection beyond it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_LT(thread.Stop(), std::chrono::milliseconds(1000));

        EXPECT_EQ(OutboundCount(), nExpected);
        EXPECT_EQ(listeners.Accepted(), nExpected);
        EXPECT_EQ(listeners.AcceptedOn(banned), 0);
        std::set<std::string> setGroups;
        {
            SCOPED_LOCK(cs_vNodes);
            for (const CNode* pnode : vNodes) {
                // insert reports false for a group already seen, so two nodes of one group fail
                // here.
                const std::vector<unsigned char> vchGroup = pnode->addrPeer.GroupKey();
                EXPECT_TRUE(setGroups.insert(std::string(vchGroup.begin(), vchGroup.end())).second)
                    << pnode->strPeerName;
                EXPECT_NE(static_cast<const CService&>(pnode->addrPeer), banned);
                EXPECT_TRUE(pnode->outboundGrant.OwnsSlot());
            }
        }
        // Frees the nodes and their grants before the next round replaces the semaphore and counts
        // from zero.
        NetworkCleanup();
    }
}

TEST_F(OutboundNamespaced, ConnectDialsOnlyItsNames)
{
    CListeners listeners(vTargets);
    FillBook();
    // The first name has no port and reaches the listener on 61339. The second has no listener, as
    // the targets end at .5, so two of three connect. The filled book must add none.
    UseOptions({"-connect=192.0.2.1", "-connect=198.51.100.7", "-connect=203.0.113.4:61339"});
    CBodyThread thread(OutboundConnectionsThread);
    ASSERT_TRUE(WaitUntil([&] { return OutboundCount() >= 2; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(thread.Stop(), std::chrono::milliseconds(1000));

    EXPECT_EQ(OutboundCount(), 2);
    EXPECT_EQ(listeners.Accepted(), 2);
    EXPECT_EQ(listeners.AcceptedOn(CService("192.0.2.1", 61339, false)), 1);
    EXPECT_EQ(listeners.AcceptedOn(CService("203.0.113.4", 61339, false)), 1);
    EXPECT_NE(FindConnectedPeer(std::string("192.0.2.1")), nullptr);
    SCOPED_LOCK(cs_vNodes);
    // Connections to fixed names take no outbound slot.
    for (const CNode* pnode : vNodes)
        EXPECT_FALSE(pnode->outboundGrant.OwnsSlot()) << pnode->strPeerName;
}

TEST_F(OutboundNamespaced, FailedDialCountsAsAnAttempt)
{
    FillBook();
    const CService silent("198.19.0.4", 61339, false); // nothing listens
    EXPECT_FALSE(OpenOutboundConnection(CAddress(silent)));
    CAddrInfo info;
    ASSERT_TRUE(peerAddresses.Find(silent, info));
    EXPECT_EQ(info.nTries, 1);
    EXPECT_NEAR(static_cast<double>(info.nLastTry), static_cast<double>(GetNetworkTime()), 2.0);
}

} // namespace
