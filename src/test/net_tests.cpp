/*
 * Tests peer connections at two levels. The plain cases build nodes on descriptor -1 and look
 * straight at their queues, ban state and the table of local addresses. The socket cases start the
 * network threads and talk to them over loopback; there the accepted node is usually fetched with
 * TakeInbound, examined, released, and waited for until the node count is zero again. Options, the
 * override clock, bans and local addresses outlive a single node, so cases that change them in
 * mid-test put them back before going on. The last case needs other addresses and runs in a child
 * process.
 */
#include "net.h"

#include "chain.h"
#include "test/nettestutil.h"
#include "test/testutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

using Net = TestDataDir;

TEST_F(Net, InventoryIsQueuedUnlessKnown)
{
    CNode node(-1, TestAddress("10.0.0.1:51339"));
    const CInv invKnown(INV_BLOCK, uint256(1));
    const CInv invNew(INV_BLOCK, uint256(2));
    node.AddKnownInventory(invKnown);
    // Known inventory is dropped at queueing time, so only invNew is left in the pending list.
    node.QueueInventory(invKnown);
    node.QueueInventory(invNew);
    EXPECT_EQ(node.vPendingInventory, std::vector<CInv>{invNew});
    EXPECT_EQ(node.nPeerStartHeight, -1);
    EXPECT_EQ(node.strPeerName, "10.0.0.1:51339");
    EXPECT_NE(CNode(-1, CAddress()).nPeerId, node.nPeerId);
}

TEST_F(Net, KnownInventoryKeepsTheNewestEntries)
{
    UseOptions({"-maxsendbuffer=2"});
    CNode node(-1, CAddress());
    // The capacity follows the send buffer option: 2 here, and 1000 once the options are emptied
    // at the end.
    EXPECT_EQ(node.setKnownInventory.capacity(), 2u);
    for (int i = 1; i <= 3; ++i)
        node.AddKnownInventory(CInv(INV_TX, uint256(i)));
    // A repeat must not count as a new entry, or it would push out 2 and leave only 3 of the
    // distinct items.
    node.AddKnownInventory(CInv(INV_TX, uint256(3))); // again: no change
    EXPECT_EQ(node.setKnownInventory.size(), 2u);
    EXPECT_EQ(node.setKnownInventory.count(CInv(INV_TX, uint256(1))), 0u);
    EXPECT_EQ(node.setKnownInventory.count(CInv(INV_TX, uint256(2))), 1u);
    EXPECT_EQ(node.setKnownInventory.count(CInv(INV_TX, uint256(3))), 1u);
    // Item 1 was pushed out by item 3, so the node no longer counts it as known and queues it
    // again.
    node.QueueInventory(CInv(INV_TX, uint256(1)));
    EXPECT_EQ(node.vPendingInventory.size(), 1u);
    UseOptions({});
    EXPECT_EQ(CNode(-1, CAddress()).setKnownInventory.capacity(), 1000u);
}

TEST_F(Net, GetBlocksIsNotRepeated)
{
    // With a null block index the locator holds the genesis id alone, so a recognisable value is
    // set for the payload comparison below.
    hashGenesisBlock = uint256(0x6e);
    CNode node(-1, CAddress());
    EXPECT_TRUE(node.SendGetBlocks(nullptr, uint256(5)));
    // The same start and stop as the previous request is refused; a different stop hash alone is
    // enough for the next one to go out.
    EXPECT_FALSE(node.SendGetBlocks(nullptr, uint256(5)));
    EXPECT_TRUE(node.SendGetBlocks(nullptr, uint256(6)));
    const std::vector<CFramedMessage> vQueued = QueuedMessages(node);
    ASSERT_EQ(vQueued.size(), 2u);
    EXPECT_EQ(vQueued[0].strCommand, "getblocks");

    // The locator (send-stream version, the genesis id alone), then the stop hash.
    CDataStream expected(SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION);
    expected << int32_t{INITIAL_PROTOCOL_VERSION} << std::vector<uint256>{hashGenesisBlock} << uint256(6);
    EXPECT_EQ(vQueued[1].vPayload, std::vector<unsigned char>(expected.begin(), expected.end()));
}

TEST_F(Net, MisbehavingBansEveryPortUntilTheBanEnds)
{
    CNode::ClearBanned();
    SetTimeOverride(1800000000);
    CNode node(-1, TestAddress("10.0.0.2:51339"));
    // The score adds up over the calls: 90, then 99, then 100. The call that reaches 100 is the
    // one that returns true, bans the address and asks for the close.
    EXPECT_FALSE(node.Misbehaving(90));
    EXPECT_FALSE(node.Misbehaving(9));
    EXPECT_FALSE(node.fCloseRequested);
    EXPECT_FALSE(CNode::IsBanned(node.addrPeer));
    EXPECT_TRUE(node.Misbehaving(1));
    EXPECT_TRUE(node.fCloseRequested);
    EXPECT_EQ(node.GetMisbehaviourScore(), 100);
    const std::vector<CFramedMessage> vQueued = QueuedMessages(node);
    ASSERT_EQ(vQueued.size(), 3u);
    EXPECT_EQ(vQueued[2].strCommand, "misbehave");
    // The payload is the delta of that call, 1, as four little-endian bytes, and not the total of
    // 100.
    EXPECT_EQ(vQueued[2].vPayload, (std::vector<unsigned char>{1, 0, 0, 0}));
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("Misbehaving: 10.0.0.2:51339 (90 -> 99)\n"), std::string::npos);
    EXPECT_NE(strLog.find("Misbehaving: 10.0.0.2:51339 (99 -> 100) DISCONNECTING\n"), std::string::npos);

    // Every port of the address, up to the second before the ban end.
    EXPECT_TRUE(CNode::IsBanned(TestAddress("10.0.0.2:1")));
    EXPECT_FALSE(CNode::IsBanned(TestAddress("10.0.0.3:51339")));
    // The ban lasts 3600 seconds and its end is exclusive: it still holds at second 3599 and is
    // over at second 3600.
    SetTimeOverride(1800000000 + 3599);
    EXPECT_TRUE(CNode::IsBanned(node.addrPeer));
    SetTimeOverride(1800000000 + 3600);
    EXPECT_FALSE(CNode::IsBanned(node.addrPeer));
    // A shorter later ban does not cut a longer one.
    CNode::Ban(node.addrPeer, 1800000000 + 9000);
    CNode::Ban(node.addrPeer, 1800000000 + 4000);
    // At second 8999 the ban until 4000 would have run out, so a true answer proves that the one
    // until 9000 was kept.
    SetTimeOverride(1800000000 + 8999);
    EXPECT_TRUE(CNode::IsBanned(node.addrPeer));
    // Clock and ban list belong to the process and not to this node, so neither may leak into
    // later tests.
    SetTimeOverride(0);
    CNode::ClearBanned();

    // Loopback peers are never scored.
    CNode local(-1, TestAddress("127.0.0.1:51339"));
    EXPECT_FALSE(local.Misbehaving(1000));
    EXPECT_EQ(local.GetMisbehaviourScore(), 0);
    EXPECT_FALSE(local.fCloseRequested);
    EXPECT_TRUE(QueuedMessages(local).empty());
    EXPECT_NE(LogText().find("Warning: Local node 127.0.0.1:51339 misbehaving (delta: 1000)!\n"), std::string::npos);
}

using SocketHandler = NetworkFixture;

// Our "version" as sent on an outbound connection, read field by field on
// the inbound side of the same process; then the inbound side answers.
TEST_F(SocketHandler, TwoNodesHandshakeBothWays)
{
    StartThreads();
    CNode* pOutbound = ConnectOutbound();
    CNode* pInbound = nullptr;
    // The node is accepted on another thread, so it appears some time after the connect returns
    // and has to be polled for.
    ASSERT_TRUE(WaitUntil([&] { return (pInbound = TakeInbound()) != nullptr; }));
    std::vector<CFramedMessage> vReceived;
    ASSERT_TRUE(WaitUntil([&] {
        // Each call hands over what has arrived since the last one, so the results are gathered
        // across the polls.
        auto v = TakeReceived(pInbound);
        vReceived.insert(vReceived.end(), v.begin(), v.end());
        return !vReceived.empty();
    }));
    ASSERT_EQ(vReceived.size(), 1u);
    EXPECT_EQ(vReceived[0].strCommand, "version");
    // The sum is 4 version, 8 services, 8 time, two addresses of 26, 8 nonce, 1 + 17 for the user
    // agent with its length byte, and 4 height: 102. The addresses carry no time field here, and a
    // user agent of another length changes the total.
    ASSERT_EQ(vReceived[0].vPayload.size(), 102u);

    CDataStream ss(vReceived[0].vPayload, SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION);
    int32_t nVersion, nStartHeight;
    uint64_t nServices, nNonce;
    int64_t nTime;
    CAddress addrYou, addrMe;
    std::string strUserAgent;
    ss >> nVersion >> nServices >> nTime >> addrYou >> addrMe >> nNonce >> strUserAgent >> nStartHeight;
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(nVersion, 70024);
    EXPECT_EQ(nServices, NODE_NETWORK | NODE_BLOOM);
    // Sender and reader share one clock, so the five seconds only allow for delay between the
    // sending and this check.
    EXPECT_LE(std::abs(nTime - CurrentTime()), 5);
    // Loopback is no public address: the peer is told 0.0.0.0:0; we have none to offer.
    EXPECT_EQ(addrYou.AddressPortText(), "0.0.0.0:0");
    EXPECT_EQ(addrYou.nServices, NODE_NETWORK);
    EXPECT_EQ(addrMe.AddressPortText(), "0.0.0.0:0");
    EXPECT_EQ(addrMe.nServices, 0u);
    EXPECT_EQ(nNonce, pOutbound->nOwnVersionNonce.load());
    EXPECT_EQ(strUserAgent, "/Oskavi:0.9.20.2/");
    EXPECT_EQ(nStartHeight, nBestHeight);
    // The self-connection check sees our own outbound nonce.
    EXPECT_TRUE(IsOwnVersionNonce(nNonce));

    pInbound->SendVersion();
    pInbound->SendMessage("verack");
    EXPECT_NE(pInbound->nOwnVersionNonce.load(), nNonce);
    EXPECT_FALSE(IsOwnVersionNonce(pInbound->nOwnVersionNonce)); // inbound nonces are not ours to meet
    std::vector<CFramedMessage> vBack;
    ASSERT_TRUE(WaitUntil([&] {
        auto v = TakeReceived(pOutbound);
        vBack.insert(vBack.end(), v.begin(), v.end());
        return vBack.size() >= 2;
    }));
    EXPECT_EQ(vBack[0].strCommand, "version");
    EXPECT_EQ(vBack[0].vPayload.size(), 102u);
    EXPECT_EQ(vBack[1].strCommand, "verack");
    EXPECT_TRUE(vBack[1].vPayload.empty());
    // Two headers of 24 bytes and one payload of 102, since "verack" has no payload.
    EXPECT_EQ(pInbound->nSentBytes, 24u + 102u + 24u);
    // The reference that came with TakeInbound must be given back, because a held node is retired
    // but not deleted.
    ReleaseNode(pInbound);

    // Closing one side makes both go.
    pOutbound->CloseAndDisconnect();
    EXPECT_TRUE(WaitUntil([] { return NodeCount() == 0; }));
}

// The messages a raw peer sends through the given delivery, as the node
// keeps them.
std::vector<CFramedMessage> DeliverAndCollect(int hSocket, const std::vector<unsigned char>& vBytes, bool fByteByByte,
                                              size_t nExpected)
{
    if (fByteByByte) {
        for (unsigned char c : vBytes) {
            EXPECT_TRUE(WriteAll(hSocket, &c, 1));
            // Pausing only on multiples of 16 splits the stream into many reads without making the
            // test slow. The 70000 payload bytes of value 3 never pause; a pause after each of
            // them would add at least 14 seconds.
            if (c % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    } else {
        EXPECT_TRUE(WriteAll(hSocket, vBytes.data(), vBytes.size()));
    }
    CNode* pnode = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (pnode = NetworkFixture::TakeInbound()) != nullptr; }));
    std::vector<CFramedMessage> vReceived;
    // ASSERT macros need a function returning void, so a missing node is recorded by the EXPECT
    // above and ends the function here.
    if (!pnode)
        return vReceived;
    EXPECT_TRUE(WaitUntil([&] {
        auto v = NetworkFixture::TakeReceived(pnode);
        vReceived.insert(vReceived.end(), v.begin(), v.end());
        return vReceived.size() >= nExpected;
    }));
    // The node has to be gone before the caller connects again, or the next TakeInbound could pick
    // up this one.
    pnode->CloseAndDisconnect();
    NetworkFixture::ReleaseNode(pnode);
    EXPECT_TRUE(WaitUntil([] { return NetworkFixture::NodeCount() == 0; }));
    return vReceived;
}

TEST_F(SocketHandler, FramingChecksAgreeForAnyDelivery)
{
    StartThreads();
    std::vector<unsigned char> vBytes;
    auto Append = [&](const std::vector<unsigned char>& v) { vBytes.insert(vBytes.end(), v.begin(), v.end()); };
    Append(FrameMessage("ping", {1, 2, 3, 4, 5, 6, 7, 8}));
    Append(FrameMessage("xyzzy", {9, 9})); // unknown, but well formed: delivered
    std::vector<unsigned char> vBadSum = FrameMessage("tx", {1, 2, 3});
    // The header is 4 bytes of message start, 12 of command, 4 of size and 4 of checksum, so byte
    // 20 is the first checksum byte. The size stays right, which lets the reader drop this message
    // and find the next one.
    vBadSum[20] ^= 1;
    Append(vBadSum);
    std::vector<unsigned char> vBadCommand = FrameMessage("inv", std::vector<unsigned char>(5000, 7));
    // Byte 5 is the second letter of the command, which turns "inv" into i, 0x7f, v. The 5000
    // payload bytes must still be passed over, or "verack" behind them would not be recognised.
    vBadCommand[5] = 0x7f;
    Append(vBadCommand);
    Append(FrameMessage("verack", {}));
    Append(FrameMessage("xyzzy", std::vector<unsigned char>(70000, 3))); // spans several reads

    std::vector<std::vector<CFramedMessage>> vResults;
    for (bool fByteByByte : {false, true}) {
        const int hSocket = ConnectRaw();
        // Six messages are sent and two of them are dropped, which leaves four, in the order they
        // were sent.
        vResults.push_back(DeliverAndCollect(hSocket, vBytes, fByteByByte, 4));
        close(hSocket);
    }
    for (const std::vector<CFramedMessage>& v : vResults) {
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(v[0].strCommand, "ping");
        EXPECT_EQ(v[0].vPayload, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(v[1].strCommand, "xyzzy");
        EXPECT_EQ(v[2].strCommand, "verack");
        EXPECT_EQ(v[3].strCommand, "xyzzy");
        EXPECT_EQ(v[3].vPayload.size(), 70000u);
    }
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("ProcessMessages(tx, 3 bytes) : CHECKSUM ERROR"), std::string::npos);
    EXPECT_NE(strLog.find("\n\nPROCESSMESSAGE: ERRORS IN HEADER i\x7fv\n\n\n"), std::string::npos);
}

TEST_F(SocketHandler, BadMessageStartOrSizeClosesTheConnection)
{
    StartThreads();
    std::vector<unsigned char> vBadStart = FrameMessage("ping", {1});
    vBadStart[0] = 0;
    std::vector<unsigned char> vTooLarge = FrameMessage("block", {});
    // 33554433 is 2^25 + 1, one more than MAX_SIZE. At exactly 2^25 the header check passes, and
    // the limit for the command refuses the message instead, as the third case shows.
    const uint32_t nSize = 33554433;
    std::memcpy(&vTooLarge[16], &nSize, 4);
    // Only a header is sent, with a size whose payload never follows. The node therefore has to
    // decide from the header alone, before it takes in any payload.
    const auto announcing = [](const char* pszCommand, uint32_t nSize) {
        std::vector<unsigned char> vHeader = FrameMessage(pszCommand, {});
        std::memcpy(&vHeader[16], &nSize, 4);
        return vHeader;
    };
    // pszLog is null for the cases where the connection stays open, and then no log line is looked
    // for.
    struct Case {
        std::vector<unsigned char> vBytes;
        bool fCloses;
        const char* pszLog;
    };
    // Most limits are tested from both sides: a block of 200000 bytes is waited for and one of
    // 200001 closes the connection. A command the node does not know gets the same limit as a
    // block.
    const Case cases[] = {
        {vBadStart, true, "PROCESSMESSAGE: INVALID MESSAGESTART"},
        {vTooLarge, true, "CMessageHeader::IsValid() : (block, 33554433 bytes) nMessageSize > MAX_SIZE"},
        {announcing("block", 33554432), true, "oversized message block of 33554432 bytes (at most 200000)"},
        {announcing("block", 200001), true, "oversized message block of 200001 bytes (at most 200000)"},
        {announcing("block", 200000), false, nullptr},
        {announcing("inv", 1800004), true, "oversized message inv of 1800004 bytes (at most 1800003)"},
        {announcing("inv", 1800003), false, nullptr},
        {announcing("addr", 30004), true, "oversized message addr of 30004 bytes (at most 30003)"},
        {announcing("getblocks", 64040), true, "oversized message getblocks of 64040 bytes (at most 64039)"},
        {announcing("ping", 9), true, "oversized message ping of 9 bytes (at most 8)"},
        {announcing("newcommand", 200001), true, "oversized message newcommand of 200001 bytes (at most 200000)"},
        {announcing("newcommand", 200000), false, nullptr},
    };
    for (const Case& c : cases) {
        const int hSocket = ConnectRaw();
        ASSERT_TRUE(WriteAll(hSocket, c.vBytes.data(), c.vBytes.size()));
        unsigned char byte;
        // A closed connection reads as end of stream; an open one stays silent.
        EXPECT_EQ(!ReadExactly(hSocket, &byte, 1, c.fCloses ? 3000 : 300), true);
        pollfd pfd{hSocket, POLLIN, 0};
        // This tells the two apart: end of stream makes the socket readable with a read of zero
        // bytes, while a silent connection is not readable at all.
        EXPECT_EQ(poll(&pfd, 1, 0) == 1 && recv(hSocket, &byte, 1, MSG_DONTWAIT) == 0, c.fCloses);
        if (c.pszLog) {
            EXPECT_NE(LogText().find(c.pszLog), std::string::npos) << c.pszLog;
        }
        close(hSocket);
        // Closing the client ends the node in the cases that stayed open. Waiting for it lets the
        // next case start with no connection.
        EXPECT_TRUE(WaitUntil([] { return NodeCount() == 0; }));
    }
}

// Two peers sending each other more than either reads at once, with a
// small receive cap: nobody waits for the other.
TEST_F(SocketHandler, LargeMessagesBothWaysUnderTheReceiveCap)
{
    UseOptions({"-maxreceivebuffer=500"});
    StartThreads();
    CNode* pOutbound = ConnectOutbound();
    CNode* pInbound = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (pInbound = TakeInbound()) != nullptr; }));
    // Blocks near their largest size, far more of them than the cap holds.
    const std::vector<unsigned char> vBig(190000, 0x5a);
    constexpr int MESSAGES = 12;
    for (int i = 0; i < MESSAGES; ++i) {
        pOutbound->SendMessage("block", vBig);
        pInbound->SendMessage("block", vBig);
    }
    size_t nAtInbound = 0, nAtOutbound = 0;
    // Other messages, such as the version sent on the outbound connection, are taken out as well
    // but not counted.
    auto CountBlocks = [](CNode* pnode, size_t& nCount) {
        for (const CFramedMessage& msg : TakeReceived(pnode))
            if (msg.strCommand == "block") {
                // The payload is a serialized vector. A length above 65535 takes a marker byte and
                // four length bytes, which makes 190005.
                EXPECT_EQ(msg.vPayload.size(), 190000u + 5u);
                ++nCount;
            }
    };
    // Both nodes are emptied in every pass. With input held back at the cap, a side that is not
    // emptied would stop reading, and its peer could not get rid of the rest of its blocks.
    EXPECT_TRUE(WaitUntil(
        [&] {
            CountBlocks(pInbound, nAtInbound);
            CountBlocks(pOutbound, nAtOutbound);
            return nAtInbound == MESSAGES && nAtOutbound == MESSAGES;
        },
        20000));
    EXPECT_EQ(nAtInbound, static_cast<size_t>(MESSAGES));
    EXPECT_EQ(nAtOutbound, static_cast<size_t>(MESSAGES));
    ReleaseNode(pInbound);
}

} // namespace

namespace {

// A connection that stays silent, then one that talks once, on the override clock.
TEST_F(SocketHandler, SilentAndIdlePeersTimeOut)
{
    constexpr int64_t T = 1800000000;
    SetTimeOverride(T);
    StartThreads();
    const int hSilent = ConnectRaw();
    // The node must exist before the clock moves, so that its connection time is T.
    ASSERT_TRUE(WaitUntil([] { return NetworkFixture::NodeCount() == 1; }));
    SetTimeOverride(T + 60);
    // Gives the socket handler time for a pass at exactly 60 seconds. The time-out needs more than
    // 60, so the node has to survive it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(NodeCount(), 1u); // 60 seconds are allowed
    SetTimeOverride(T + 61);
    EXPECT_TRUE(WaitUntil([] { return NetworkFixture::NodeCount() == 0; }));
    EXPECT_NE(LogText().find("socket no message in first 60 seconds, 0 0\n"), std::string::npos);
    close(hSilent);

    SetTimeOverride(T);
    const int hIdle = ConnectRaw();
    const std::vector<unsigned char> vPing = FrameMessage("ping", {0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(WriteAll(hIdle, vPing.data(), vPing.size()));
    CNode* pnode = nullptr;
    // Both a receive and a send must be recorded while the clock still stands at T. After that the
    // node outlives the 60-second rule and is measured against the inactivity limit of 5400
    // seconds.
    ASSERT_TRUE(WaitUntil([&] { return (pnode = TakeInbound()) != nullptr && pnode->nLastReceiveTime != 0; }));
    pnode->SendMessage("pong", uint64_t{0});
    ASSERT_TRUE(WaitUntil([&] { return pnode->nLastSendTime != 0; }));
    // Given back before the time-out, so that the test does not keep the node alive after it is
    // retired.
    ReleaseNode(pnode);
    SetTimeOverride(T + 5400);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(NodeCount(), 1u);
    // As with the first limit, 5400 seconds are allowed and 5401 are too many.
    SetTimeOverride(T + 5401);
    EXPECT_TRUE(WaitUntil([] { return NetworkFixture::NodeCount() == 0; }));
    EXPECT_NE(LogText().find("socket inactivity timeout\n"), std::string::npos);
    close(hIdle);
}

// True when the peer closed the connection within the time.
bool ClosedByPeer(int hSocket, int nTimeoutMs = 2000)
{
    unsigned char c;
    pollfd pfd{hSocket, POLLIN, 0};
    // End of stream is a readable socket with a read of zero bytes. Unread data makes the result
    // false, so this suits connections on which the node has sent nothing.
    return poll(&pfd, 1, nTimeoutMs) == 1 && recv(hSocket, &c, 1, MSG_DONTWAIT) == 0;
}

size_t InboundCount()
{
    // The network threads add and remove nodes, so the list is walked under its lock.
    SCOPED_LOCK(cs_vNodes);
    return static_cast<size_t>(std::count_if(vNodes.begin(), vNodes.end(), [](CNode* p) { return p->fInboundPeer; }));
}

TEST_F(SocketHandler, InboundSlotsAreLimitedExceptForAddedNodes)
{
    // The outbound share is taken off the total, which leaves two places for inbound peers.
    nMaxPeerConnections = MAX_OUTBOUND_PEERS + 2;
    StartThreads();
    const int h1 = ConnectRaw(), h2 = ConnectRaw();
    ASSERT_TRUE(WaitUntil([] { return InboundCount() == 2; }));
    const int h3 = ConnectRaw();
    // The kernel completes the connect before the node looks at it, so a successful ConnectRaw
    // does not mean a place was given. Only the close that follows shows the refusal.
    EXPECT_TRUE(ClosedByPeer(h3));
    EXPECT_EQ(InboundCount(), 2u);
    {
        SCOPED_LOCK(cs_setservAddNodeAddresses);
        // The entry names no port, and clients come from ports picked by the system, so the
        // address alone has to match.
        setservAddNodeAddresses.insert(TestAddress("127.0.0.1"));
    }
    // An added node is served beyond the limit.
    const int h4 = ConnectRaw();
    EXPECT_TRUE(WaitUntil([] { return InboundCount() == 3; }));
    EXPECT_FALSE(ClosedByPeer(h4, 200));
    for (int h : {h1, h2, h3, h4})
        close(h);
    EXPECT_TRUE(WaitUntil([] { return NetworkFixture::NodeCount() == 0; }));
}

// A close asked for while a handler holds a received message: the message
// stays, the descriptor stays open (its number cannot go to another peer)
// while the node is held, and the socket handler closes it afterwards.
TEST_F(SocketHandler, CloseKeepsTheMessageInHandAndTheDescriptor)
{
    StartThreads();
    const int hClient = ConnectRaw();
    const std::vector<unsigned char> vPing = FrameMessage("ping", {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(WriteAll(hClient, vPing.data(), vPing.size()));
    CNode* pnode = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (pnode = TakeInbound()) != nullptr; }));
    // The message is left in the queue and not fetched with TakeReceived, because the test needs a
    // reference into vRecvMsg while the close happens.
    ASSERT_TRUE(WaitUntil([&] {
        SCOPED_LOCK(pnode->cs_vRecvMsg);
        return !pnode->vRecvMsg.empty() && pnode->vRecvMsg.front().IsComplete();
    }));
    const int hSocket = pnode->GetSocket();
    {
        SCOPED_LOCK(pnode->cs_vRecvMsg);
        // The reference stays valid only while the front message is left in place, which is what
        // the checks after the close establish.
        const CNetMessage& msg = pnode->vRecvMsg.front();
        pnode->CloseAndDisconnect();
        EXPECT_TRUE(ClosedByPeer(hClient)); // shut down at once
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // socket handler passes
        EXPECT_EQ(pnode->vRecvMsg.size(), 1u);
        EXPECT_EQ(msg.msgHeader.GetCommand(), "ping");
        EXPECT_EQ(msg.ssPayload.size(), 8u);
        EXPECT_EQ(pnode->GetSocket(), hSocket);
        // fcntl with F_GETFD fails on a number that is not open, so it tests the descriptor
        // without using the connection.
        EXPECT_NE(fcntl(hSocket, F_GETFD), -1);
    }
    // The node has left the list, but the reference from TakeInbound keeps the object usable until
    // it is released below.
    EXPECT_EQ(NodeCount(), 0u); // retired, not deleted
    ReleaseNode(pnode);
    // The descriptor is closed by a later pass of the socket handler and not by ReleaseNode
    // itself, so the check has to poll.
    EXPECT_TRUE(WaitUntil([&] { return fcntl(hSocket, F_GETFD) == -1; }));
    close(hClient);
}

// While the message handler holds a node, its input is still read and
// checked; complete messages reach vRecvMsg once the lock is free.
TEST_F(SocketHandler, InputIsReadWhileTheMessageHandlerHoldsTheNode)
{
    StartThreads();
    const int hClient = ConnectRaw();
    CNode* pnode = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (pnode = TakeInbound()) != nullptr; }));
    const std::vector<unsigned char> vPing = FrameMessage("ping", {1, 2, 3, 4, 5, 6, 7, 8});
    const std::vector<unsigned char> vBlock = FrameMessage("block", std::vector<unsigned char>(1000, 7));
    // The block's header and half of its 1000 payload bytes. With the complete ping of 24 + 8
    // bytes before it, 32 + 524 = 556 bytes are pending.
    constexpr size_t SENT_OF_BLOCK = 24 + 500;
    constexpr size_t PENDING = 24 + 8 + SENT_OF_BLOCK;
    {
        SCOPED_LOCK(pnode->cs_vRecvMsg);
        ASSERT_TRUE(WriteAll(hClient, vPing.data(), vPing.size()));
        ASSERT_TRUE(WriteAll(hClient, vBlock.data(), SENT_OF_BLOCK));
        // The count is read while this thread holds cs_vRecvMsg, so reaching 556 proves that the
        // reading did not wait for that lock.
        EXPECT_TRUE(WaitUntil([&] { return pnode->IncomingBytes() == PENDING; }));
        EXPECT_TRUE(pnode->vRecvMsg.empty());
    }
    // Takes the lock only for the moment of the check. Holding it across the wait would keep the
    // messages from being delivered.
    const auto Received = [&](size_t nCount) {
        SCOPED_LOCK(pnode->cs_vRecvMsg);
        return pnode->vRecvMsg.size() == nCount;
    };
    ASSERT_TRUE(WaitUntil([&] { return Received(1); }));
    {
        SCOPED_LOCK(pnode->cs_vRecvMsg);
        EXPECT_EQ(pnode->vRecvMsg.front().msgHeader.GetCommand(), "ping");
        // The total has not changed by the delivery: 32 bytes now belong to the queued ping and
        // 524 to the unfinished block, which alone still counts as incoming.
        EXPECT_EQ(pnode->QueuedReceiveBytes(), PENDING);
        EXPECT_EQ(pnode->IncomingBytes(), SENT_OF_BLOCK);
    }
    // The frame is 24 + 1000 bytes, so 500 are left to send.
    ASSERT_TRUE(WriteAll(hClient, vBlock.data() + SENT_OF_BLOCK, vBlock.size() - SENT_OF_BLOCK));
    ASSERT_TRUE(WaitUntil([&] { return Received(2); }));
    {
        SCOPED_LOCK(pnode->cs_vRecvMsg);
        EXPECT_EQ(pnode->vRecvMsg.back().msgHeader.GetCommand(), "block");
        EXPECT_EQ(pnode->vRecvMsg.back().ssPayload.size(), 1000u);
        EXPECT_EQ(pnode->IncomingBytes(), 0u);
    }
    ReleaseNode(pnode);
    close(hClient);
}

// Descriptors above 1023 work (poll, not select), and a thousand
// connections opened and closed leave no descriptor behind.
TEST_F(SocketHandler, HighDescriptorsAndNoLeakOverManyConnections)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit saved = limit;
    // At least 4096 descriptors are needed. Raising the hard limit takes privileges, so the test
    // is skipped when the system refuses.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 4096);
    limit.rlim_max = std::max(limit.rlim_max, limit.rlim_cur);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        GTEST_SKIP() << "cannot raise the descriptor limit";
    std::vector<int> vFillers;
    const int hNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hNull, 0);
    vFillers.push_back(hNull);
    // F_DUPFD_CLOEXEC with 0 returns the lowest free number, so going on until 1100 fills every
    // gap below it. This happens before the threads start, so that descriptors opened from here on
    // lie above 1023.
    while (vFillers.back() < 1100) // every lower number taken
        vFillers.push_back(fcntl(hNull, F_DUPFD_CLOEXEC, 0));
    StartThreads();

    auto OpenDescriptors = [] {
        // The directory being read has a descriptor of its own that is counted too. It is there in
        // both counts and so cancels out.
        return std::distance(boost::filesystem::directory_iterator("/proc/self/fd"), boost::filesystem::directory_iterator());
    };
    const int hHigh = ConnectRaw();
    EXPECT_GT(hHigh, 1023);
    const std::vector<unsigned char> vPing = FrameMessage("ping", {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(WriteAll(hHigh, vPing.data(), vPing.size()));
    CNode* pnode = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (pnode = TakeInbound()) != nullptr; }));
    EXPECT_GT(pnode->GetSocket(), 1023);
    std::vector<CFramedMessage> vReceived;
    EXPECT_TRUE(WaitUntil([&] { return !(vReceived = TakeReceived(pnode)).empty(); }));
    ASSERT_EQ(vReceived.size(), 1u);
    EXPECT_EQ(vReceived[0].strCommand, "ping");
    ReleaseNode(pnode);
    close(hHigh);
    ASSERT_TRUE(WaitUntil([] { return NetworkFixture::NodeCount() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the node's deletion pass
    // The baseline is taken after one complete connection, so that anything the first use opens
    // for good is already included.
    const auto nBefore = OpenDescriptors();

    for (int nRound = 0; nRound < 20; ++nRound) {
        std::vector<int> vSockets;
        for (int i = 0; i < 50; ++i) {
            const int h = ConnectRaw();
            // Every other client sends a ping before it closes, so nodes with and without input
            // are both torn down. The 20 rounds of 50 make 1000 connections.
            if (i % 2 == 0)
                WriteAll(h, vPing.data(), vPing.size());
            vSockets.push_back(h);
        }
        for (int h : vSockets)
            close(h);
        ASSERT_TRUE(WaitUntil([] { return NetworkFixture::NodeCount() == 0; }, 10000)) << nRound;
    }
    // Deletion follows retirement by a pass.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == nBefore; }));
    // Checked again with the numbers, so that a failure shows both counts and not just a false
    // condition.
    EXPECT_EQ(OpenDescriptors(), nBefore);
    StopThreads();
    for (int h : vFillers)
        close(h);
    // Restored last, when the threads have stopped and the high descriptors are closed.
    setrlimit(RLIMIT_NOFILE, &saved);
}

// A peer that reads nothing: the queue grows to the hard limit, which ends
// the connection without dropping a queued message.
TEST_F(SocketHandler, SendQueueOverTheHardLimitDisconnects)
{
    UseOptions({"-maxsendbuffer=1"});
    uint16_t nPort = 0;
    const int hListen = ListenLoopback(nPort);
    ASSERT_GE(hListen, 0);
    StartThreads();
    int hSocket = -1;
    ASSERT_TRUE(ConnectDirect(TestAddress("127.0.0.1:" + std::to_string(nPort)), hSocket, 2000));
    // The kernel has already completed the connect from the listen queue, so accepting afterwards
    // does not block. The accepted side is never read.
    const int hAccepted = accept(hListen, nullptr, nullptr);
    CNode* pnode = new CNode(hSocket, CAddress(TestAddress("127.0.0.1:" + std::to_string(nPort))));
    AddConnectedNode(pnode);
    {
        SCOPED_LOCK(cs_vNodes);
        // The socket handler retires the node as soon as the limit is passed. This reference keeps
        // pnode valid for the loop and the checks after it.
        pnode->AddRef();
    }
    const std::vector<unsigned char> vChunk(1000000, 1);
    int nQueued = 1; // the version
    // The bound of 100 turns a limit that never takes effect into a failed check instead of
    // endless queueing.
    while (!pnode->fCloseRequested && nQueued < 100) {
        pnode->SendMessage("block", vChunk);
        ++nQueued;
    }
    EXPECT_TRUE(pnode->fCloseRequested);
    {
        SCOPED_LOCK(pnode->cs_vSend);
        EXPECT_GT(pnode->nSendSize, SendQueueHardLimit());
        // Bytes written plus bytes still queued must equal everything ever queued; nSendOffset is
        // the part of the queue already written. The version is 24 + 102 bytes and each block 24 +
        // 5 + 1000000, so with nQueued at 3 the sum is 2000184.
        EXPECT_EQ(pnode->nSentBytes + pnode->nSendSize - pnode->nSendOffset, 24u + 102u + (nQueued - 1) * (24u + 5u + 1000000u));
    }
    EXPECT_NE(LogText().find("over the limit, disconnecting peer=" + std::to_string(pnode->nPeerId)), std::string::npos);
    ReleaseNode(pnode);
    EXPECT_TRUE(WaitUntil([] { return NetworkFixture::NodeCount() == 0; }));
    close(hAccepted);
    close(hListen);
}

using LocalAddressTable = TestDataDir;

// The cast drops the port, which the table does not use as part of its key.
CNetAddr Address(const char* psz) { return static_cast<CNetAddr>(TestAddress(psz)); }

TEST_F(LocalAddressTable, ScoresChoiceAndReachability)
{
    ClearLocalAddresses();
    fDiscoverLocal = true;
    EXPECT_TRUE(AddLocal(Address("1.2.3.4"), LOCAL_IF));
    EXPECT_EQ(LocalAddresses()[Address("1.2.3.4")].nScore, 1);
    EXPECT_EQ(LocalAddresses()[Address("1.2.3.4")].nPort, 51339);
    EXPECT_TRUE(AddLocal(Address("1.2.3.4"), LOCAL_BIND));
    // A stronger source raises the score from 1 to 3. The weaker one reported again afterwards
    // neither raises nor lowers it.
    EXPECT_EQ(LocalAddresses()[Address("1.2.3.4")].nScore, 3);
    EXPECT_TRUE(AddLocal(Address("1.2.3.4"), LOCAL_IF));
    EXPECT_EQ(LocalAddresses()[Address("1.2.3.4")].nScore, 3);
    // A private address is refused even when it is given by hand.
    EXPECT_FALSE(AddLocal(Address("10.0.0.1"), LOCAL_MANUAL));
    EXPECT_TRUE(IsLocalAddress(TestAddress("1.2.3.4:9")));
    // Adding an IPv4 address made its whole network reachable. IPv6 has no entry yet and so is
    // not.
    EXPECT_TRUE(IsAddressReachable(Address("5.6.7.8")));
    EXPECT_FALSE(IsAddressReachable(Address("2a00:1450:4001::1")));

    // The best address for a peer: reachability first, then score.
    EXPECT_TRUE(AddLocal(TestAddress("[2a00:1450:4001::1]:7"), LOCAL_IF));
    const CNetAddr v6Peer = Address("2a01::1"), v4Peer = Address("9.9.9.9");
    CService best;
    // The IPv6 entry wins here with a score of 1 against 3, because it suits the peer better; the
    // score only decides between equally suitable addresses.
    ASSERT_TRUE(GetBestLocal(best, &v6Peer));
    EXPECT_EQ(best.AddressPortText(), "[2a00:1450:4001::1]:7");
    ASSERT_TRUE(GetBestLocal(best, &v4Peer));
    EXPECT_EQ(best.AddressPortText(), "1.2.3.4:51339");
    // Being seen by a peer adds one to a listed address, here from 1 to 2, but does not add an
    // address that is not in the table.
    EXPECT_TRUE(NoteLocalSeen(TestAddress("2a00:1450:4001::1")));
    EXPECT_EQ(LocalAddresses()[Address("2a00:1450:4001::1")].nScore, 2);
    EXPECT_FALSE(NoteLocalSeen(TestAddress("5.5.5.5")));

    const CAddress addrFor = LocalAddressFor(&v4Peer);
    EXPECT_EQ(addrFor.AddressPortText(), "1.2.3.4:51339");
    EXPECT_EQ(addrFor.nServices, OwnServices());
    // Without listening no address is offered, even though the table still holds good ones, and
    // the services drop to 0 with it.
    fListenDisabled = true;
    const CAddress addrNone = LocalAddressFor(&v4Peer);
    EXPECT_EQ(addrNone.AddressPortText(), "0.0.0.0:0");
    EXPECT_EQ(addrNone.nServices, 0u);
    fListenDisabled = false;

    // Without discovery only configured addresses count; limited networks none.
    fDiscoverLocal = false;
    EXPECT_FALSE(AddLocal(Address("1.2.3.5"), LOCAL_UPNP));
    EXPECT_TRUE(AddLocal(Address("1.2.3.5"), LOCAL_MANUAL));
    fDiscoverLocal = true;
    SetNetworkLimited(NETWORK_IPV4, true);
    EXPECT_TRUE(IsNetworkLimited(Address("1.2.3.6")));
    EXPECT_FALSE(AddLocal(Address("1.2.3.6"), LOCAL_MANUAL));
    EXPECT_FALSE(IsAddressReachable(Address("1.2.3.6")));
    // The class of unroutable addresses cannot be limited, so the request leaves no trace.
    SetNetworkLimited(NETWORK_UNROUTABLE, true);
    EXPECT_FALSE(IsNetworkLimited(NETWORK_UNROUTABLE));

    ClearLocalAddresses();
    SetNetworkReachable(NETWORK_IPV4, true);
    EXPECT_FALSE(IsAddressReachable(Address("2a01::1")));
    SetNetworkReachable(NETWORK_IPV6, true);
    EXPECT_TRUE(IsAddressReachable(Address("2a01::1")));
    ClearLocalAddresses();
    SetNetworkReachable(NETWORK_IPV6, true);
    // Marking IPv6 reachable takes IPv4 along, while marking only IPv4 above left IPv6
    // unreachable. The answer also shows that the limit set on IPv4 earlier is gone.
    EXPECT_TRUE(IsAddressReachable(Address("9.9.9.9")));
    ClearLocalAddresses();
}

TEST_F(LocalAddressTable, ChangedBestAddressIsAdvertisedOnce)
{
    ClearLocalAddresses();
    CNode peer(-1, TestAddress("9.9.9.9:51339"));
    peer.fHandshakeDone = true;
    CNode fresh(-1, TestAddress("9.9.9.8:51339"));
    {
        SCOPED_LOCK(cs_vNodes);
        // The list points at nodes on this function's stack, so it is emptied below before they
        // are destroyed.
        vNodes = {&peer, &fresh};
    }
    EXPECT_TRUE(AddLocal(Address("1.2.3.4"), LOCAL_MANUAL));
    // AddLocal has already queued the address for the peer, so this call must leave the queue at
    // one entry.
    AdvertiseLocal(); // unchanged: not again
    ASSERT_EQ(peer.vAddressesToSend.size(), 1u);
    EXPECT_EQ(peer.vAddressesToSend[0].AddressPortText(), "1.2.3.4:51339");
    EXPECT_EQ(peer.addrOwnForPeer.AddressPortText(), "1.2.3.4:51339");
    // The handshake with this node is not finished, so nothing is queued for it.
    EXPECT_TRUE(fresh.vAddressesToSend.empty());
    {
        SCOPED_LOCK(cs_vNodes);
        vNodes.clear();
    }
    ClearLocalAddresses();
}

// A web service answering on loopback.
bool AskExternalIP(const std::string& strAnswer, const char* pszKeyword, CNetAddr& addrOut, bool fHold = false)
{
    const std::string strRequest = "GET / HTTP/1.1\r\nHost: test\r\n\r\n";
    // The server waits for as many bytes as the request has and then sends the answer. With fHold
    // it keeps the connection open afterwards, which plays a stalled service.
    CScriptedPeer server({{strRequest.size(), std::vector<unsigned char>(strAnswer.begin(), strAnswer.end())}}, fHold);
    const bool fOk = GetMyExternalIP(TestAddress("127.0.0.1:" + std::to_string(server.nPort)), strRequest, pszKeyword, addrOut);
    server.Join();
    return fOk;
}

TEST_F(LocalAddressTable, ExternalAddressAnswers)
{
    const std::string strHeaders = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    CNetAddr addr;
    // With a keyword the address is looked for behind it and ends at the next tag; without one, as
    // below, the line after the headers is taken with the surrounding blanks removed.
    ASSERT_TRUE(AskExternalIP(strHeaders + "<html><body>Current IP Address: 1.2.3.4</body></html>\r\n", "Address:", addr));
    EXPECT_EQ(addr.IPText(), "1.2.3.4");
    ASSERT_TRUE(AskExternalIP(strHeaders + " \t5.6.7.8 \r\n", nullptr, addr));
    EXPECT_EQ(addr.IPText(), "5.6.7.8");
    EXPECT_NE(LogText().find("GetMyExternalIP() received [5.6.7.8] 5.6.7.8:0\n"), std::string::npos);

    // Private addresses and names are not taken; nothing is looked up.
    EXPECT_FALSE(AskExternalIP(strHeaders + "10.0.0.1\r\n", nullptr, addr));
    EXPECT_FALSE(AskExternalIP(strHeaders + "localhost\r\n", nullptr, addr));
    // The answer ends before the blank line that closes the headers, so the connection ends with
    // no body to read.
    EXPECT_FALSE(AskExternalIP("HTTP/1.1 200 OK\r\n", nullptr, addr));
    EXPECT_NE(LogText().find("ERROR: GetMyExternalIP() : connection closed\n"), std::string::npos);
    // An endless answer stops at 64 KiB; a stalled one at the time-out.
    EXPECT_FALSE(AskExternalIP(strHeaders + std::string(70000, 'x'), "Address:", addr));
    EXPECT_NE(LogText().find("answer too slow or too long"), std::string::npos);
    // The held connection never ends by itself, so only this time-out of 300 ms can finish the
    // call. The bound of 3000 ms leaves room for a slow machine.
    nConnectTimeout = 300;
    const int64_t nStart = CurrentTimeMillis();
    EXPECT_FALSE(AskExternalIP(strHeaders, nullptr, addr, true));
    EXPECT_LT(CurrentTimeMillis() - nStart, 3000);
    nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;
}

} // namespace

namespace {

// Runs in a child process inside a network namespace of its own, with
// 198.51.100.0/24 on its loopback: bans and network groups need addresses
// other than 127.0.0.1. Returns 0 when every check held, else the failing one.
int BansAndGroupsInOwnNamespace()
{
    // The new namespace applies to the calling thread and to threads it creates later, so this has
    // to come before the socket thread is started.
    if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up && ip addr add 198.51.100.1/24 dev lo") != 0)
        return 100;
    // Listening sockets carried over from the parent belong to its namespace and are closed, so
    // that vListenSockets.back() is the one opened below.
    for (int& h : vListenSockets)
        CloseSocket(h);
    vListenSockets.clear();
    std::string strError;
    if (!OpenListenSocket(TestAddress("198.51.100.1:1"), strError))
        return 101;
    sockaddr_in listenAddr{};
    socklen_t nLen = sizeof(listenAddr);
    // The bound address is read back, so the clients connect to the port the socket really has.
    getsockname(vListenSockets.back(), reinterpret_cast<sockaddr*>(&listenAddr), &nLen);
    nMaxPeerConnections = MAX_OUTBOUND_PEERS + 16; // at most 2 inbound per group
    boost::thread_group threads;
    threads.create_thread([] { TracedThreadMain("net", SocketHandlerThread); });

    auto ConnectFrom = [&](const char* pszSource) {
        const int h = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, pszSource, &source.sin_addr);
        // Binding before the connect fixes the source address the node will see; the port stays 0
        // and is picked by the system.
        if (bind(h, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
            connect(h, reinterpret_cast<sockaddr*>(&listenAddr), sizeof(listenAddr)) != 0) {
            close(h);
            return -1;
        }
        return h;
    };
    auto Closed = [](int h, int nMs) { // end of stream, after whatever the node still sent
        unsigned char buffer[256];
        pollfd pfd{h, POLLIN, 0};
        // Reads until the end, because a banned peer is still sent messages before the close. A
        // reset counts as closed too, while running out of time does not.
        while (poll(&pfd, 1, nMs) == 1) {
            const ssize_t n = recv(h, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n <= 0)
                return n == 0 || errno == ECONNRESET;
        }
        return false;
    };
    int nResult = 0;
    const int hFirst = ConnectFrom("198.51.100.2");
    CNode* pnode = nullptr;
    if (hFirst < 0 || !WaitUntil([&] { return (pnode = NetworkFixture::TakeInbound()) != nullptr; }))
        nResult = 1;
    else if (pnode->addrPeer.IPText() != "198.51.100.2" || !pnode->Misbehaving(100) || !Closed(hFirst, 3000))
        nResult = 2;
    if (pnode)
        NetworkFixture::ReleaseNode(pnode);
    // Every port of the banned address is refused; another address is not.
    const int hAgain = ConnectFrom("198.51.100.2");
    // Each step runs its check only while nResult is still 0, so the first failure is the one
    // returned.
    if (nResult == 0 && (hAgain < 0 || !Closed(hAgain, 3000)))
        nResult = 3;
    const int hOther = ConnectFrom("198.51.100.3"), hSecond = ConnectFrom("198.51.100.4");
    // These two take both places of their group. The 300 ms spent on the first cover the second as
    // well, so 10 ms are enough for it.
    if (nResult == 0 && (Closed(hOther, 300) || Closed(hSecond, 10)))
        nResult = 4;
    // A third inbound peer of the same public group is one too many.
    const int hThird = ConnectFrom("198.51.100.5");
    if (nResult == 0 && !Closed(hThird, 3000))
        nResult = 5;
    // The socket thread is stopped and joined before returning, because the caller ends the
    // process with the result.
    threads.interrupt_all();
    threads.join_all();
    return nResult;
}

TEST_F(SocketHandler, BansAndNetworkGroupsOnOtherAddresses)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    // The statement runs in a child process, so the new namespace and the closed sockets do not
    // touch the tests here. _exit passes the result on without running the exit handlers copied
    // from the parent.
    EXPECT_EXIT(_exit(BansAndGroupsInOwnNamespace()), testing::ExitedWithCode(0), "");
}

} // namespace
