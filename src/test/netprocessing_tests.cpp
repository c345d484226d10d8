/*
 * Feeds messages to the peer protocol code and checks what they change and what is queued in
 * reply. Most tests use nodes without a socket: Deliver passes a payload straight to
 * ProcessMessage, RunPeerSendStep turns pending addresses, inventory and requests into messages,
 * and the results are read from the node's send queue. The main fixture fixes the clock and clears
 * global state and bans, and NetworkCleanup frees the nodes placed in vNodes. Further tests add a
 * real chain, then real sockets with running handler threads, and at the end a whole network start
 * and stop.
 */
#include "netprocessing.h"

#include "addrfile.h"
#include "addrman.h"
#include "bloom.h"
#include "chain.h"
#include "clientversion.h"
#include "main.h"
#include "merkleblock.h"
#include "net.h"
#include "test/chainbuilder.h"
#include "test/chainfixture.h"
#include "test/nettestutil.h"
#include "test/testutil.h"
#include "timedata.h"
#include "txmempool.h"
#include "txorphans.h"
#include "txrelay.h"
#include "walletregistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/thread/thread.hpp>

namespace {

// A payload in the network form at the common stream version.
template <typename... Args>
CDataStream Payload(const Args&... values)
{
    // The values are written left to right, in argument order; without arguments the payload is
    // empty.
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ((ss << values), ...);
    return ss;
}

// Goes past framing and the receive queue, so the result is the handler's own verdict. The stream
// is taken by value because processing consumes it, which lets a caller reuse its payload.
bool Deliver(CNode& node, const std::string& strCommand, CDataStream ss)
{
    // The message handler's locks, in its order.
    SCOPED_LOCK(node.cs_vRecvMsg);
    SCOPED_LOCK(cs_main);
    return ProcessMessage(&node, strCommand, ss);
}

// A "version" payload: the mandatory fields, then as many optional ones as
// nOptional says (0 to 4: sender and nonce, user agent, start height, relay).
CDataStream VersionPayload(int32_t nVersion, int nOptional = 4, const std::string& strUserAgent = "/peer:1/",
                           uint8_t nRelay = 1)
{
    // Written at the initial stream version, because no common version is agreed before this
    // message has been read.
    CDataStream ss(SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION);
    // The time equals the fixture's fixed clock. Each optional step includes the earlier ones:
    // nOptional 3 ends after the start height 77 and leaves out the relay byte.
    ss << nVersion << NODE_NETWORK << int64_t{1800000000} << CAddress(TestAddress("10.9.9.9:51339"));
    if (nOptional >= 1)
        ss << CAddress(TestAddress("10.8.8.8:51339")) << uint64_t{12345};
    if (nOptional >= 2)
        ss << strUserAgent;
    if (nOptional >= 3)
        ss << int32_t{77};
    if (nOptional >= 4)
        ss << nRelay;
    return ss;
}

// Returns the queued messages and empties the queue, so the next check sees just what came after.
// nSendSize is reset along with it; a stale size could make the send buffer look full and hold
// messages back.
std::vector<CFramedMessage> TakeQueued(CNode& node)
{
    std::vector<CFramedMessage> v = QueuedMessages(node);
    SCOPED_LOCK(node.cs_vSend);
    node.vSendQueue.clear();
    node.nSendSize = 0;
    return v;
}

std::vector<std::string> Commands(const std::vector<CFramedMessage>& vMessages)
{
    std::vector<std::string> v;
    for (const CFramedMessage& msg : vMessages)
        v.push_back(msg.strCommand);
    return v;
}

template <typename T>
T Decode(const CFramedMessage& msg, int nVersion = PEER_PROTOCOL_VERSION)
{
    // Reads one value from the front; bytes left over after it are not reported.
    CDataStream ss(msg.vPayload.begin(), msg.vPayload.end(), SERIAL_NETWORK, nVersion);
    T value;
    ss >> value;
    return value;
}

// Maps n to a distinct address by splitting it in base 250. For n = 5999: 5999 / 62500 is 0,
// giving 1; 5999 / 250 is 23; 5999 % 250 is 249, giving 250; so 8.1.23.250. Values repeat only
// from 15625000 on.
CAddress PublicAddress(int n, int64_t nTime)
{
    CAddress addr(TestAddress("8." + std::to_string(n / 62500 % 250 + 1) + "." + std::to_string(n / 250 % 250) + "." +
                              std::to_string(n % 250 + 1) + ":51339"));
    addr.nTime = static_cast<uint32_t>(nTime);
    return addr;
}

class NetProcessing : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        // Time stands still unless a test moves it, so scheduled times and bans can be compared
        // exactly.
        SetTimeOverride(1800000000);
        ResetMessageProcessingState();
        CNode::ClearBanned();
    }
    void TearDown() override
    {
        // Nodes go first, while the state they were processed with still exists. The override of 0
        // at the end gives the real clock back to later tests.
        NetworkCleanup();
        ClearRelayedData();
        ResetMessageProcessingState();
        CNode::ClearBanned();
        SetTimeOverride(0);
        TestDataDir::TearDown();
    }

    // A node without a socket in vNodes (freed at tear-down), past the
    // handshake unless fHandshake is false.
    static CNode* AddPeer(const std::string& strAddress, bool fHandshake = true, bool fInbound = true)
    {
        // With -1 for the socket nothing can be sent, so messages stay in the queue for the test
        // to read.
        CNode* pnode = new CNode(-1, TestAddress(strAddress), "", fInbound);
        {
            SCOPED_LOCK(cs_vNodes);
            vNodes.push_back(pnode);
        }
        // The handshake goes through the real handlers, which set the peer's version and flags.
        // Our own replies to it are then dropped, so a test starts with an empty queue.
        if (fHandshake) {
            EXPECT_TRUE(Deliver(*pnode, "version", VersionPayload(PEER_PROTOCOL_VERSION)));
            EXPECT_TRUE(Deliver(*pnode, "verack", Payload()));
            TakeQueued(*pnode);
        }
        return pnode;
    }
};

// ---------------------------------------------------------------------------
// Handshake

TEST_F(NetProcessing, VersionHandshakeAndItsRefusals)
{
    CNode* pnode = AddPeer("10.0.0.1:51339", false);
    // Anything before "version" costs a point and is not processed.
    EXPECT_FALSE(Deliver(*pnode, "ping", Payload(uint64_t{5})));
    EXPECT_EQ(pnode->GetMisbehaviourScore(), 1);
    // The peer is told about the point by a message, even before its handshake.
    EXPECT_EQ(Commands(TakeQueued(*pnode)), std::vector<std::string>{"misbehave"});

    // The control byte in the user agent stays in the raw copy and is missing from the printable
    // one. A relay byte of 0 turns transaction relay off.
    ASSERT_TRUE(Deliver(*pnode, "version", VersionPayload(PEER_PROTOCOL_VERSION, 4, "/peer\x01:1/", 0)));
    EXPECT_EQ(pnode->nPeerVersion, PEER_PROTOCOL_VERSION);
    EXPECT_EQ(pnode->strUserAgentRaw, "/peer\x01:1/");
    EXPECT_EQ(pnode->strUserAgent, "/peer:1/");
    EXPECT_EQ(pnode->nPeerStartHeight, 77);
    EXPECT_FALSE(pnode->fRelayTransactions);
    EXPECT_TRUE(pnode->fHandshakeDone);
    EXPECT_FALSE(pnode->fClientOnly);
    // An inbound peer gets our "version", then "verack".
    EXPECT_EQ(Commands(TakeQueued(*pnode)), (std::vector<std::string>{"version", "verack"}));
    EXPECT_NE(LogText().find("receive version message: /peer:1/: version 70024, blocks=77, us=10.9.9.9:51339, "
                             "them=10.8.8.8:51339, peer=" +
                             std::to_string(pnode->nPeerId) + "\n"),
              std::string::npos);

    // A second "version" costs a point.
    EXPECT_FALSE(Deliver(*pnode, "version", VersionPayload(PEER_PROTOCOL_VERSION)));
    EXPECT_EQ(pnode->GetMisbehaviourScore(), 2);

    // "verack" moves the receive side to the common version.
    EXPECT_TRUE(Deliver(*pnode, "verack", Payload()));
    EXPECT_EQ(pnode->nReceiveVersion, PEER_PROTOCOL_VERSION);
    // "misbehave" changes nothing; "ping" is answered with its nonce.
    EXPECT_TRUE(Deliver(*pnode, "misbehave", Payload(int32_t{20})));
    EXPECT_EQ(pnode->GetMisbehaviourScore(), 2);
    // Empties the queue so that the answer to the ping is alone in it.
    TakeQueued(*pnode);
    EXPECT_TRUE(Deliver(*pnode, "ping", Payload(uint64_t{0x1122334455667788})));
    const std::vector<CFramedMessage> vPong = TakeQueued(*pnode);
    ASSERT_EQ(Commands(vPong), std::vector<std::string>{"pong"});
    // Eight different bytes, so a shortened or reordered nonce would not compare equal.
    EXPECT_EQ(Decode<uint64_t>(vPong[0]), 0x1122334455667788u);
}

TEST_F(NetProcessing, VersionFieldsAndLimits)
{
    // One payload and the state expected after it. For a refused payload the last three fields
    // give the values a new node starts with.
    struct Case {
        const char* pszName;
        CDataStream payload;
        bool fAccepted;
        bool fClosed;
        // Null means not compared.
        const char* pszUserAgent;
        int nStartHeight;
        bool fRelay;
    };
    // A missing relay byte counts as wanting transactions, hence true for the two payloads that
    // end early. A user agent of 256 bytes is the longest one taken; 257 closes the connection and
    // leaves the node's fields untouched.
    const std::vector<Case> vCases = {
        {"obsolete", VersionPayload(MIN_PEER_PROTOCOL_VERSION - 1), false, true, "", -1, false},
        {"oldest accepted", VersionPayload(MIN_PEER_PROTOCOL_VERSION), true, false, "/peer:1/", 77, true},
        {"ends after the receiver", VersionPayload(PEER_PROTOCOL_VERSION, 0), true, false, "", -1, true},
        {"ends after the start height", VersionPayload(PEER_PROTOCOL_VERSION, 3), true, false, "/peer:1/", 77, true},
        {"user agent of 256 bytes", VersionPayload(PEER_PROTOCOL_VERSION, 4, std::string(256, 'u')), true, false,
         nullptr, 77, true},
        {"user agent of 257 bytes", VersionPayload(PEER_PROTOCOL_VERSION, 4, std::string(257, 'u')), false, true, "",
         -1, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // A new node for each case and not in vNodes, so it ends with the loop step and no state
        // carries over.
        CNode node(-1, TestAddress("10.0.0.2:51339"), "", true);
        EXPECT_EQ(Deliver(node, "version", c.payload), c.fAccepted);
        EXPECT_EQ(node.fCloseRequested.load(), c.fClosed);
        EXPECT_EQ(node.fHandshakeDone, c.fAccepted);
        if (c.pszUserAgent != nullptr) {
            EXPECT_EQ(node.strUserAgent, c.pszUserAgent);
        }
        EXPECT_EQ(node.nPeerStartHeight, c.nStartHeight);
        EXPECT_EQ(node.fRelayTransactions.load(), c.fRelay);
        // Even the refused payloads cost no points; the connection is closed instead.
        EXPECT_EQ(node.GetMisbehaviourScore(), 0);
    }
    // MIN_PEER_PROTOCOL_VERSION - 1 prints as 70022, so 70023 is the oldest version accepted.
    EXPECT_NE(LogText().find("partner 10.0.0.2:51339 using obsolete version 70022; disconnecting\n"),
              std::string::npos);
}

TEST_F(NetProcessing, VersionWithOurOwnNonceEndsTheConnection)
{
    uint16_t nPort = 0;
    const int hListen = ListenLoopback(nPort);
    ASSERT_GE(hListen, 0);
    int hSocket = -1;
    ASSERT_TRUE(ConnectDirect(TestAddress("127.0.0.1:" + std::to_string(nPort)), hSocket, 2000));
    // Nothing accepts on the listener; a connection waiting in its backlog is enough for the node
    // to send.
    CNode* pOut = new CNode(hSocket, TestAddress("127.0.0.1:" + std::to_string(nPort))); // sends our "version"
    AddConnectedNode(pOut);
    // Plays the other end of the same connection: an inbound node that receives the nonce pOut has
    // chosen.
    CNode in(-1, TestAddress("127.0.0.1:40000"), "", true);
    CDataStream ss(SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION);
    // Written out by hand because VersionPayload has a fixed nonce. The relay byte is left out, as
    // it may be.
    ss << int32_t{PEER_PROTOCOL_VERSION} << NODE_NETWORK << int64_t{1800000000} << CAddress() << CAddress()
       << pOut->nOwnVersionNonce.load() << std::string("/me/") << int32_t{0};
    // Meeting ourselves is no error of the peer: the call succeeds, yet the connection is to be
    // closed and neither "version" nor "verack" is queued.
    EXPECT_TRUE(Deliver(in, "version", ss));
    EXPECT_TRUE(in.fCloseRequested);
    EXPECT_FALSE(in.fHandshakeDone);
    EXPECT_TRUE(QueuedMessages(in).empty());
    EXPECT_NE(LogText().find("connected to self at 127.0.0.1:40000, disconnecting\n"), std::string::npos);
    close(hListen);
}

// ---------------------------------------------------------------------------
// The dispatcher

TEST_F(NetProcessing, OneMessagePerCallAndShortPayloadsFail)
{
    CNode* pnode = AddPeer("10.0.0.3:51339");
    std::vector<unsigned char> vBytes;
    // Two whole pings and then one of 3 bytes, where the nonce needs 8, are joined into one run of
    // bytes as a socket might deliver them.
    for (uint64_t nNonce : {1u, 2u}) {
        const CDataStream ss = Payload(nNonce);
        const std::vector<unsigned char> v = FrameMessage("ping", std::vector<unsigned char>(ss.begin(), ss.end()));
        vBytes.insert(vBytes.end(), v.begin(), v.end());
    }
    const std::vector<unsigned char> vShort = FrameMessage("ping", {1, 2, 3});
    vBytes.insert(vBytes.end(), vShort.begin(), vShort.end());
    // Held to the end of the test, since vRecvMsg is filled and read directly below.
    SCOPED_LOCK(pnode->cs_vRecvMsg);
    ASSERT_TRUE(pnode->ReceiveBytes(reinterpret_cast<const char*>(vBytes.data()), vBytes.size()));
    ASSERT_EQ(pnode->vRecvMsg.size(), 3u);

    // Each call takes one message off the queue, so its length goes 3, 2, 1, 0.
    EXPECT_TRUE(ProcessMessages(pnode));
    EXPECT_EQ(pnode->vRecvMsg.size(), 2u);
    EXPECT_EQ(CountQueued(*pnode, "pong"), 1u);
    EXPECT_TRUE(ProcessMessages(pnode));
    EXPECT_EQ(CountQueued(*pnode, "pong"), 2u);
    EXPECT_TRUE(ProcessMessages(pnode)); // the short one: logged, consumed
    EXPECT_TRUE(pnode->vRecvMsg.empty());
    EXPECT_EQ(CountQueued(*pnode, "pong"), 2u);
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("ProcessMessages(ping, 3 bytes) : Exception '"), std::string::npos);
    EXPECT_NE(strLog.find("normally caused by a message being shorter than its stated length\n"), std::string::npos);
    EXPECT_NE(strLog.find("ProcessMessage(ping, 3 bytes) FAILED\n"), std::string::npos);

    // A full send buffer holds the next message back.
    UseOptions({"-maxsendbuffer=1"});
    const std::vector<unsigned char> vPing = FrameMessage("ping", std::vector<unsigned char>(8, 0));
    ASSERT_TRUE(pnode->ReceiveBytes(reinterpret_cast<const char*>(vPing.data()), vPing.size()));
    {
        SCOPED_LOCK(pnode->cs_vSend);
        // With the option at 1, a size of 1000 already counts as full. Setting the size by hand
        // avoids queueing real data.
        pnode->nSendSize = 1000;
    }
    // Holding back is not a failure: the call returns true and the ping stays in the queue.
    EXPECT_TRUE(ProcessMessages(pnode));
    EXPECT_EQ(pnode->vRecvMsg.size(), 1u);
}

// ---------------------------------------------------------------------------
// Addresses

TEST_F(NetProcessing, AddrLimitsTimesAndRelay)
{
    peerAddresses.Clear();
    SetNetworkReachable(NETWORK_IPV4, true);
    CNode* pnode = AddPeer("10.0.0.4:51339");
    std::vector<CNode*> vOthers;
    for (int i = 0; i < 3; ++i)
        vOthers.push_back(AddPeer("10.0.1." + std::to_string(i + 1) + ":51339"));
    const int64_t nNow = GetNetworkTime();
    // Builds nCount consecutive addresses seen a minute ago, which counts as fresh. The calls use
    // separate ranges of nFirst, so an address already known to a peer does not distort the relay
    // counts.
    auto List = [&](int nCount, int nFirst) {
        std::vector<CAddress> v;
        for (int i = 0; i < nCount; ++i)
            v.push_back(PublicAddress(nFirst + i, nNow - 60));
        return v;
    };
    // Counts and clears, so each call tells what was relayed since the one before.
    auto RelayedCount = [&] {
        size_t n = 0;
        for (CNode* pOther : vOthers) {
            SCOPED_LOCK(pOther->cs_addresses);
            n += pOther->vAddressesToSend.size();
            pOther->vAddressesToSend.clear();
        }
        return n;
    };

    // Small fresh lists are relayed, each address to two peers; the sender
    // (an old version here) is never among them.
    pnode->nPeerVersion = 31401;
    // Eleven addresses are one too many to pass on, so 0. Ten go to two of the three other peers
    // each: 10 * 2 = 20.
    EXPECT_TRUE(Deliver(*pnode, "addr", Payload(List(11, 5000))));
    EXPECT_EQ(RelayedCount(), 0u);
    EXPECT_TRUE(Deliver(*pnode, "addr", Payload(List(10, 6000))));
    EXPECT_EQ(RelayedCount(), 20u);
    // A time of 100000000, or more than 10 minutes ahead, becomes five days
    // ago and is no longer fresh; ten minutes ahead stays.
    EXPECT_TRUE(Deliver(*pnode, "addr",
                        Payload(std::vector<CAddress>{PublicAddress(7000, 100000000), PublicAddress(7001, nNow + 601),
                                                      PublicAddress(7002, nNow + 600)})));
    // Of the three, just the one exactly 600 seconds ahead stays fresh: 1 * 2 = 2.
    EXPECT_EQ(RelayedCount(), 2u);
    pnode->nPeerVersion = PEER_PROTOCOL_VERSION;

    // 1001 entries cost 20 points and add nothing.
    peerAddresses.Clear();
    // The limit is 1000, and the list is refused as a whole: the book, emptied above, stays empty.
    EXPECT_FALSE(Deliver(*pnode, "addr", Payload(List(1001, 0))));
    EXPECT_EQ(pnode->GetMisbehaviourScore(), 20);
    EXPECT_EQ(peerAddresses.Size(), 0);
    EXPECT_NE(LogText().find("ERROR: message addr size() = 1001\n"), std::string::npos);

    // 1000 are taken and leave the asked flag; 999 clear it.
    pnode->fAskedForAddresses = true;
    EXPECT_TRUE(Deliver(*pnode, "addr", Payload(List(1000, 0))));
    EXPECT_TRUE(pnode->fAskedForAddresses);
    EXPECT_GT(peerAddresses.Size(), 0);
    EXPECT_TRUE(Deliver(*pnode, "addr", Payload(List(999, 2000))));
    EXPECT_FALSE(pnode->fAskedForAddresses);
    EXPECT_EQ(RelayedCount(), 0u); // large lists are not relayed
    peerAddresses.Clear();
    ClearLocalAddresses();
}

TEST_F(NetProcessing, PerPeerAddressStateIsBounded)
{
    peerAddresses.Clear();
    CNode* pnode = AddPeer("10.0.0.5:51339");
    // 3000 different addresses are offered, more than the queue takes; its size stops at the
    // limit.
    for (int i = 0; i < 3000; ++i)
        pnode->QueueAddress(PublicAddress(i, 1800000000));
    EXPECT_EQ(pnode->vAddressesToSend.size(), MAX_PENDING_ADDRESSES);

    // The set of known addresses makes room by dropping the oldest: after 6000 inserts number 0 is
    // gone and number 5999 is there.
    for (int i = 0; i < 6000; ++i)
        pnode->setKnownAddresses.insert(PublicAddress(i, 1800000000));
    EXPECT_EQ(pnode->setKnownAddresses.size(), MAX_KNOWN_ADDRESSES);
    EXPECT_EQ(pnode->setKnownAddresses.count(PublicAddress(0, 1800000000)), 0u);
    EXPECT_EQ(pnode->setKnownAddresses.count(PublicAddress(5999, 1800000000)), 1u);

    // Only the first "getaddr" of a connection is answered.
    for (int i = 0; i < 50; ++i)
        peerAddresses.Insert(PublicAddress(10000 + i * 256, 1800000000), TestAddress("10.0.0.5"));
    // Without entries in the book the answer would be empty and the checks below would prove
    // nothing.
    ASSERT_GT(peerAddresses.Size(), 0);
    EXPECT_TRUE(Deliver(*pnode, "getaddr", Payload()));
    // The queue stood at MAX_PENDING_ADDRESSES before, so a small number shows that the answer
    // replaced it.
    const size_t nFirst = pnode->vAddressesToSend.size();
    EXPECT_GT(nFirst, 0u);
    EXPECT_LT(nFirst, 100u); // the old queue was cleared
    // Emptied so that an answer to the second request would be visible.
    pnode->vAddressesToSend.clear();
    EXPECT_TRUE(Deliver(*pnode, "getaddr", Payload()));
    EXPECT_TRUE(pnode->vAddressesToSend.empty());
    peerAddresses.Clear();
}

// ---------------------------------------------------------------------------
// Send step

TEST_F(NetProcessing, KeepAlivePingAfterHalfAnHourOfSilence)
{
    CNode* pnode = AddPeer("10.0.0.6:51339");
    EXPECT_TRUE(RunPeerSendStep(pnode, false));
    EXPECT_EQ(CountQueued(*pnode, "ping"), 0u); // never sent anything
    // The limit is strict: 1800 seconds of silence give no ping, 1801 give one.
    for (const auto& [nAgo, nPings] : std::vector<std::pair<int64_t, size_t>>{{1800, 0}, {1801, 1}}) {
        // Removes what earlier steps queued, so the count belongs to this step alone.
        TakeQueued(*pnode);
        pnode->nLastSendTime = CurrentTime() - nAgo;
        RunPeerSendStep(pnode, false);
        const std::vector<CFramedMessage> v = QueuedMessages(*pnode);
        EXPECT_EQ(CountQueued(*pnode, "ping"), nPings) << nAgo;
        if (nPings == 1) {
            // The keep-alive ping carries a nonce of zero.
            EXPECT_EQ(Decode<uint64_t>(v.back()), 0u);
        }
    }
    // Nothing goes to a peer before its "version".
    CNode* pNew = AddPeer("10.0.0.7:51339", false);
    // A long silence, a waiting block and the trickle turn would each give a reason to send; the
    // missing "version" outweighs them all.
    pNew->nLastSendTime = CurrentTime() - 5000;
    pNew->QueueInventory(CInv(INV_BLOCK, uint256(1)));
    RunPeerSendStep(pNew, true);
    EXPECT_TRUE(QueuedMessages(*pNew).empty());
}

TEST_F(NetProcessing, AddressesTrickleInBatchesOfAThousand)
{
    CNode* pnode = AddPeer("10.0.0.8:51339");
    for (int i = 0; i < 1500; ++i)
        pnode->QueueAddress(PublicAddress(i, 1800000000));
    RunPeerSendStep(pnode, false);
    EXPECT_EQ(CountQueued(*pnode, "addr"), 0u); // only the trickle peer
    RunPeerSendStep(pnode, true);
    const std::vector<CFramedMessage> v = TakeQueued(*pnode);
    std::vector<size_t> vSizes;
    for (const CFramedMessage& msg : v)
        if (msg.strCommand == "addr")
            vSizes.push_back(Decode<std::vector<CAddress>>(msg).size());
    // 1500 pending addresses go out as one full batch of 1000 and a rest of 500. The batch size is
    // the largest list the receiving side takes without charging points.
    EXPECT_EQ(vSizes, (std::vector<size_t>{1000, 500}));
    // A known address is not sent again.
    pnode->QueueAddress(PublicAddress(3, 1800000000));
    EXPECT_TRUE(pnode->vAddressesToSend.empty());
}

// A wallet that sent every transaction it is asked about.
class CSendingWallet : public CRecordingWallet
{
public:
    // Whatever the hash, the answer is yes, which makes the send step treat every transaction as
    // our own.
    bool IsSentByUs(const uint256&) const override { return true; }
};

TEST_F(NetProcessing, TransactionsWaitForTheTricklePeerUnlessTheirHashSaysNot)
{
    CNode* pnode = AddPeer("10.0.0.9:51339");
    // Hashes 1 to 200 are enough for the choice by hash to come out near a quarter.
    for (int i = 1; i <= 200; ++i)
        pnode->QueueInventory(CInv(INV_TX, uint256(i)));
    pnode->QueueInventory(CInv(INV_BLOCK, uint256(1)));
    RunPeerSendStep(pnode, false);
    size_t nAtOnce = 0;
    // Adds up the entries of every "inv", since the items may be spread over several messages.
    for (const CFramedMessage& msg : TakeQueued(*pnode))
        if (msg.strCommand == "inv")
            nAtOnce += Decode<std::vector<CInv>>(msg).size();
    // The block and about a quarter of the transactions go at once.
    EXPECT_GT(nAtOnce, 1u + 20u);
    EXPECT_LT(nAtOnce, 1u + 90u);
    // Nothing is lost or sent twice: the items sent and those still waiting make up the 200
    // transactions and the block.
    EXPECT_EQ(pnode->vPendingInventory.size() + nAtOnce, 201u);
    RunPeerSendStep(pnode, true);
    EXPECT_TRUE(pnode->vPendingInventory.empty());
    // The trickle turn sends all that was held back in a single message.
    EXPECT_EQ(CountQueued(*pnode, "inv"), 1u);

    // What a wallet of ours sent waits for the trickle peer in every case.
    CSendingWallet wallet;
    AttachWallet(&wallet);
    for (int i = 1000; i < 1100; ++i)
        pnode->QueueInventory(CInv(INV_TX, uint256(i)));
    RunPeerSendStep(pnode, false);
    // Without the wallet about 25 of these 100 would have gone at once; here all of them wait.
    EXPECT_EQ(pnode->vPendingInventory.size(), 100u);
    // The wallet is a local of this test, so it must leave the registry before it is destroyed.
    DetachWallet(&wallet);
}

TEST_F(NetProcessing, RequestsAreSpacedAcrossPeersAndBounded)
{
    CNode* pFirst = AddPeer("10.0.0.10:51339");
    CNode* pSecond = AddPeer("10.0.0.11:51339");
    const CInv inv(INV_TX, uint256(0xabc));
    SCOPED_LOCK(cs_main);
    ScheduleRequest(pFirst, inv);
    ScheduleRequest(pFirst, inv); // scheduled once per peer
    ScheduleRequest(pSecond, inv);
    ASSERT_EQ(pFirst->mapRequestSchedule.size(), 1u);
    ASSERT_EQ(pSecond->mapRequestSchedule.size(), 1u);
    // The schedule is keyed by time in microseconds. The first request is dated one second back,
    // 1799999999 seconds, which makes it due at once.
    const int64_t nFirst = pFirst->mapRequestSchedule.begin()->first;
    EXPECT_EQ(nFirst, (CurrentTime() - 1) * 1000000);
    // A second peer gets the same item 120 seconds later, giving the first one time to deliver.
    // The latest time is remembered per item and not per peer, which is how the two are spaced.
    EXPECT_EQ(pSecond->mapRequestSchedule.begin()->first, nFirst + 120000000);
    EXPECT_EQ(LastRequestTime(inv), nFirst + 120000000);

    RunPeerSendStep(pFirst, false);
    const std::vector<CFramedMessage> v = TakeQueued(*pFirst);
    ASSERT_EQ(Commands(v), std::vector<std::string>{"getdata"});
    EXPECT_EQ(Decode<std::vector<CInv>>(v[0]), std::vector<CInv>{inv});
    // Two minutes on, the item has arrived: the second peer is not asked.
    SetTimeOverride(1800000000 + 121);
    CTransaction tx;
    // An entry among the orphans is enough for the item to count as had; the content of the
    // transaction does not matter here.
    mapOrphan[inv.hash] = tx;
    RunPeerSendStep(pSecond, false);
    EXPECT_EQ(CountQueued(*pSecond, "getdata"), 0u);
    // A due request for an item we have is removed, not put off.
    EXPECT_TRUE(pSecond->mapRequestSchedule.empty());
    // mapOrphan is global, so the made-up entry must not reach later tests.
    mapOrphan.clear();

    // At most MAX_SCHEDULED_REQUESTS per peer.
    for (size_t i = 0; i < MAX_SCHEDULED_REQUESTS + 10; ++i)
        ScheduleRequest(pSecond, CInv(INV_BLOCK, uint256(i + 1)));
    // Ten more different items than the limit were offered, and the size stays at the limit.
    EXPECT_EQ(pSecond->mapRequestSchedule.size(), MAX_SCHEDULED_REQUESTS);
    EXPECT_LT(RequestTimeCount(), MAX_REQUEST_TIMES);
}

// ---------------------------------------------------------------------------
// Filters and the pool

TEST_F(NetProcessing, FilterMessagesAndTheirLimits)
{
    CNode* pnode = AddPeer("10.0.0.12:51339");
    // One byte more than a filter may have.
    CPeerBloomFilter tooBig(MAX_BLOOM_FILTER_SIZE + 1, 5, 0, UPDATE_NOTHING);
    pnode->fRelayTransactions = false;
    // The message counts as processed although it costs 100 points; refusal shows in the score.
    // Relay of transactions is switched on even so.
    EXPECT_TRUE(Deliver(*pnode, "filterload", Payload(tooBig)));
    EXPECT_EQ(pnode->GetMisbehaviourScore(), 100);
    EXPECT_TRUE(pnode->fRelayTransactions);
    // Removes a ban the 100 points may have led to, before more peers are added.
    CNode::ClearBanned();

    CNode* pLight = AddPeer("10.0.0.13:51339");
    CPeerBloomFilter filter(100, 5, 0, UPDATE_NOTHING);
    EXPECT_TRUE(Deliver(*pLight, "filterload", Payload(filter)));
    // A filter just loaded and still empty matches nothing.
    EXPECT_FALSE(pLight->pBloomFilter->MayContain(uint256(1)));
    // An element of exactly MAX_BLOOM_ADD_SIZE bytes is taken without a point and then matches;
    // one byte more costs 100.
    EXPECT_TRUE(Deliver(*pLight, "filteradd", Payload(std::vector<unsigned char>(MAX_BLOOM_ADD_SIZE, 7))));
    EXPECT_EQ(pLight->GetMisbehaviourScore(), 0);
    EXPECT_TRUE(pLight->pBloomFilter->MayContain(std::vector<unsigned char>(MAX_BLOOM_ADD_SIZE, 7)));
    EXPECT_TRUE(Deliver(*pLight, "filteradd", Payload(std::vector<unsigned char>(MAX_BLOOM_ADD_SIZE + 1, 7))));
    EXPECT_EQ(pLight->GetMisbehaviourScore(), 100);
    CNode::ClearBanned();

    CNode* pClear = AddPeer("10.0.0.14:51339");
    EXPECT_TRUE(Deliver(*pClear, "filterload", Payload(filter)));
    EXPECT_TRUE(Deliver(*pClear, "filterclear", Payload()));
    // After "filterclear" the filter matches everything, the opposite of an empty one.
    EXPECT_TRUE(pClear->pBloomFilter->MayContain(uint256(1)));

    // Without the service every filter message ends the connection.
    fAllowBloomFilters = false;
    // A new peer for each command, since the one before is already marked for closing. The payload
    // plays no part: the command alone is refused.
    for (const char* pszCommand : {"filterload", "filteradd", "filterclear"}) {
        CNode* pOff = AddPeer("10.0.0.15:51339");
        EXPECT_FALSE(Deliver(*pOff, pszCommand, Payload(filter)));
        EXPECT_TRUE(pOff->fCloseRequested);
    }
    fAllowBloomFilters = true;
    EXPECT_NE(LogText().find("ERROR: peer 10.0.0.15:51339 attempted to set a bloom filter even though we do not "
                             "advertise that service\n"),
              std::string::npos);
}

TEST_F(NetProcessing, GetDataOfUnknownTransactionsIsNotFound)
{
    CNode* pnode = AddPeer("10.0.0.16:51339");
    const CInv invMissing(INV_TX, uint256(0x77));
    CTransaction tx;
    tx.vout.emplace_back(1000, CScript());
    // Makes the transaction available to "getdata" although it was not put in the memory pool.
    BroadcastTransaction(tx, tx.GetHash());
    const CInv invRelayed(INV_TX, tx.GetHash());
    // Three cases in one request: unknown, relayed, and an item of the unknown type 9, which is
    // neither served nor listed as not found.
    EXPECT_TRUE(Deliver(*pnode, "getdata", Payload(std::vector<CInv>{invMissing, invRelayed, CInv(9, uint256(1))})));
    const std::vector<CFramedMessage> v = TakeQueued(*pnode);
    ASSERT_EQ(Commands(v), (std::vector<std::string>{"tx", "notfound"}));
    CDataStream ssTx = Payload(tx);
    // The bytes served are the transaction's own serialization.
    EXPECT_EQ(v[0].vPayload, std::vector<unsigned char>(ssTx.begin(), ssTx.end()));
    EXPECT_EQ(Decode<std::vector<CInv>>(v[1]), std::vector<CInv>{invMissing});
    EXPECT_TRUE(pnode->vGetDataQueue.empty());

    // More than 50000 items cost 20 points.
    EXPECT_FALSE(Deliver(*pnode, "getdata", Payload(std::vector<CInv>(MAX_INV_ITEMS + 1, invMissing))));
    EXPECT_EQ(pnode->GetMisbehaviourScore(), 20);
    EXPECT_FALSE(Deliver(*pnode, "inv", Payload(std::vector<CInv>(MAX_INV_ITEMS + 1, invMissing))));
    EXPECT_EQ(pnode->GetMisbehaviourScore(), 40);
    EXPECT_TRUE(pnode->mapRequestSchedule.empty());
}

TEST_F(NetProcessing, BansEndAndLeaveTheTable)
{
    CNode::Ban(TestAddress("10.1.0.1"), CurrentTime() + 10);
    CNode::Ban(TestAddress("10.1.0.2"), CurrentTime() + 100);
    // Counted from the start, the clock is now at 50: the ban until 10 is over, the one until 100
    // is not.
    SetTimeOverride(CurrentTime() + 50);
    EXPECT_FALSE(CNode::IsBanned(TestAddress("10.1.0.1")));
    EXPECT_TRUE(CNode::IsBanned(TestAddress("10.1.0.2")));
    // A later ban of the same address starts afresh.
    CNode::Ban(TestAddress("10.1.0.1"), CurrentTime() + 5);
    SetTimeOverride(CurrentTime() + 6);
    EXPECT_FALSE(CNode::IsBanned(TestAddress("10.1.0.1")));
}

// ---------------------------------------------------------------------------
// On a chain

class NetChain : public ChainStateTest
{
protected:
    // The base class sets up the chain state before the message state is cleared.
    void SetUp() override
    {
        ChainStateTest::SetUp();
        ResetMessageProcessingState();
    }
    void TearDown() override
    {
        // Nodes, relayed data and message state go before the base class takes the chain away.
        NetworkCleanup();
        ClearRelayedData();
        ResetMessageProcessingState();
        SetTimeOverride(0);
        ChainStateTest::TearDown();
    }

    // This fixture does not derive from NetProcessing, so it has its own copy: an inbound node
    // without a socket, past the handshake and with an empty queue.
    static CNode* AddPeer(const std::string& strAddress)
    {
        CNode* pnode = new CNode(-1, TestAddress(strAddress), "", true);
        {
            SCOPED_LOCK(cs_vNodes);
            vNodes.push_back(pnode);
        }
        EXPECT_TRUE(Deliver(*pnode, "version", VersionPayload(PEER_PROTOCOL_VERSION)));
        EXPECT_TRUE(Deliver(*pnode, "verack", Payload()));
        TakeQueued(*pnode);
        return pnode;
    }

    // The height must lie on the current chain: the index entry is used without a check for null.
    static uint256 IdAt(int nHeight)
    {
        SCOPED_LOCK(cs_main);
        return GetBlockIndexAtHeight(nHeight)->GetBlockHash();
    }
};

TEST_F(NetChain, BlocksAreServedOnePerCallThenTheBestBlockIsAnnounced)
{
    CTestNode node(dir / "node");
    // Twelve blocks on top of the genesis block, so the heights run from 0 to 12.
    ASSERT_TRUE(builder.Extend(12));
    CNode* pnode = AddPeer("10.2.0.1:51339");

    // getblocks from the genesis block, stopping at block 10: blocks 1 to 9.
    CBlockLocator genesisOnly;
    genesisOnly.vHave = {IdAt(0)};
    EXPECT_TRUE(Deliver(*pnode, "getblocks", Payload(genesisOnly, IdAt(10))));
    // The stop block itself is left out: 1 to 9 makes nine.
    ASSERT_EQ(pnode->vPendingInventory.size(), 9u);
    EXPECT_EQ(pnode->vPendingInventory.front(), CInv(INV_BLOCK, IdAt(1)));
    EXPECT_EQ(pnode->vPendingInventory.back(), CInv(INV_BLOCK, IdAt(9)));
    EXPECT_NE(LogText().find("  getblocks stopping at 10 " + IdAt(10).ToHex() + "\n"), std::string::npos);
    // A locator's ids past the 101st are not looked at.
    CBlockLocator longLocator;
    // 101 unknown ids fill the part that is read; block 11 comes as the 102nd. Had it counted, the
    // answer would hold block 12 alone instead of all twelve.
    longLocator.vHave.assign(101, uint256(0xdead));
    longLocator.vHave.push_back(IdAt(11));
    pnode->vPendingInventory.clear();
    EXPECT_TRUE(Deliver(*pnode, "getblocks", Payload(longLocator, uint256())));
    EXPECT_EQ(pnode->vPendingInventory.size(), 12u); // from the genesis block on

    // Three blocks asked: one per call; block 3 was the continue mark.
    pnode->hashContinueAfter = IdAt(3);
    pnode->nSentBytes = 1000000;
    EXPECT_TRUE(Deliver(*pnode, "getdata",
                        Payload(std::vector<CInv>{CInv(INV_BLOCK, IdAt(1)), CInv(INV_BLOCK, IdAt(2)),
                                                  CInv(INV_BLOCK, IdAt(3))})));
    EXPECT_EQ(Commands(TakeQueued(*pnode)), std::vector<std::string>{"block"});
    // The first block was served while "getdata" itself was processed, so two items remain.
    EXPECT_EQ(pnode->vGetDataQueue.size(), 2u);
    {
        SCOPED_LOCK(pnode->cs_vRecvMsg);
        // No message is waiting, yet the call goes on with the open "getdata" queue and serves one
        // more block.
        EXPECT_TRUE(ProcessMessages(pnode));
    }
    EXPECT_EQ(Commands(TakeQueued(*pnode)), std::vector<std::string>{"block"});
    ProcessGetData(pnode);
    const std::vector<CFramedMessage> v = TakeQueued(*pnode);
    // Serving the marked block also queues an "inv" with the tip, block 12, which prompts the peer
    // to ask for the next stretch. The mark is then cleared, so this happens once.
    ASSERT_EQ(Commands(v), (std::vector<std::string>{"block", "inv"}));
    EXPECT_EQ(Decode<CBlock>(v[0]).GetHash(), IdAt(3));
    EXPECT_EQ(Decode<std::vector<CInv>>(v[1]), std::vector<CInv>{CInv(INV_BLOCK, IdAt(12))});
    EXPECT_EQ(pnode->hashContinueAfter, uint256());
    EXPECT_EQ(pnode->nBlocksAsked, 3u);
}

TEST_F(NetChain, HeadersForAnEmptyLocator)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(3));
    CNode* pnode = AddPeer("10.2.0.2:51339");
    // An unknown stop id: no answer.
    EXPECT_TRUE(Deliver(*pnode, "getheaders", Payload(CBlockLocator(), uint256(5))));
    EXPECT_TRUE(QueuedMessages(*pnode).empty());
    // A known one: exactly its header (185 bytes, 88 at height 0), then a 0 byte.
    for (const auto& [nHeight, nHeaderBytes] : std::vector<std::pair<int, size_t>>{{2, 185}, {0, 88}}) {
        EXPECT_TRUE(Deliver(*pnode, "getheaders", Payload(CBlockLocator(), IdAt(nHeight))));
        const std::vector<CFramedMessage> v = TakeQueued(*pnode);
        ASSERT_EQ(Commands(v), std::vector<std::string>{"headers"});
        // One byte for the count, the header, and one closing byte: 1 + 185 + 1 = 187 at height 2,
        // 1 + 88 + 1 = 90 at height 0.
        EXPECT_EQ(v[0].vPayload.size(), 1u + nHeaderBytes + 1u) << nHeight;
        EXPECT_EQ(v[0].vPayload[0], 1u);
        EXPECT_EQ(v[0].vPayload.back(), 0u);
    }
    // A locator at block 1: the headers of blocks 2 and 3.
    CBlockLocator locator;
    locator.vHave = {IdAt(1)};
    EXPECT_TRUE(Deliver(*pnode, "getheaders", Payload(locator, uint256())));
    const std::vector<CFramedMessage> v = TakeQueued(*pnode);
    ASSERT_EQ(v.size(), 1u);
    // One count byte and two headers with their closing bytes: 1 + 2 * 186 = 373.
    EXPECT_EQ(v[0].vPayload.size(), 1u + 2 * (185u + 1u));
}

TEST_F(NetChain, OrphanTransactionIsAcceptedWithItsParentAndRelayed)
{
    CTestNode node(dir / "node");
    // Enough blocks on top of block 1 for its coinbase output to be spendable.
    ASSERT_TRUE(builder.Extend(122));
    CNode* pFrom = AddPeer("10.2.0.3:51339");
    CNode* pOther = AddPeer("10.2.0.4:51339");
    const CTransaction parent = builder.Spend(builder.CoinbaseAt(1), 0, 2, 1000);
    // Spends an output of the parent, so it cannot enter the pool before the parent does.
    const CTransaction child = builder.Spend(parent, 1, 1, 1000);

    // An orphan is not an error: the message succeeds and the transaction waits in mapOrphan.
    EXPECT_TRUE(Deliver(*pFrom, "tx", Payload(child)));
    EXPECT_EQ(mapOrphan.count(child.GetHash()), 1u);
    EXPECT_FALSE(mempool.exists(child.GetHash()));
    // The orphan counts as had: announcing it again schedules nothing.
    EXPECT_TRUE(Deliver(*pFrom, "inv", Payload(std::vector<CInv>{CInv(INV_TX, child.GetHash())})));
    EXPECT_TRUE(pFrom->mapRequestSchedule.empty());
    EXPECT_TRUE(Deliver(*pFrom, "inv", Payload(std::vector<CInv>{CInv(INV_TX, parent.GetHash())})));
    // The parent is still missing, so announcing it does schedule a request.
    EXPECT_EQ(pFrom->mapRequestSchedule.size(), 1u);

    // Accepting the parent takes the waiting child in as well, in the same call, and clears it
    // from both orphan maps.
    EXPECT_TRUE(Deliver(*pFrom, "tx", Payload(parent)));
    EXPECT_TRUE(mempool.exists(parent.GetHash()));
    EXPECT_TRUE(mempool.exists(child.GetHash()));
    EXPECT_EQ(mapOrphan.count(child.GetHash()), 0u);
    EXPECT_EQ(mapOrphanByPrevout.count(parent.GetHash()), 0u);
    {
        SCOPED_LOCK(cs_main);
        // Once the item has arrived its request time is forgotten; 0 means none is recorded.
        EXPECT_EQ(LastRequestTime(CInv(INV_TX, parent.GetHash())), 0);
    }
    // The parent stands before the child, so a peer that asks in this order does not get an
    // orphan.
    EXPECT_EQ(pOther->vPendingInventory,
              (std::vector<CInv>{CInv(INV_TX, parent.GetHash()), CInv(INV_TX, child.GetHash())}));
    EXPECT_TRUE(pFrom->vPendingInventory.empty()); // the sender knows them
    EXPECT_NE(LogText().find("   accepted orphan tx " + child.GetHash().ToHex() + "\n"), std::string::npos);

    // "mempool" lists the pool, once a minute.
    EXPECT_TRUE(Deliver(*pOther, "mempool", Payload()));
    std::vector<CFramedMessage> v = TakeQueued(*pOther);
    ASSERT_EQ(Commands(v), std::vector<std::string>{"inv"});
    EXPECT_EQ(Decode<std::vector<CInv>>(v[0]).size(), 2u);
    EXPECT_TRUE(Deliver(*pOther, "mempool", Payload()));
    EXPECT_TRUE(QueuedMessages(*pOther).empty());
    // Exactly one interval later is late enough for the next answer.
    SetTimeOverride(CurrentTime() + MEMPOOL_ANSWER_INTERVAL);
    EXPECT_TRUE(Deliver(*pOther, "mempool", Payload()));
    EXPECT_EQ(CountQueued(*pOther, "inv"), 1u);

    // A filtered block for a filter that matches the child only.
    const CBlock block = MineAndProcess(Tip(), {parent, child});
    CNode* pLight = AddPeer("10.2.0.5:51339");
    CPeerBloomFilter filter(1000, 10, 0, UPDATE_NOTHING);
    filter.Add(child.GetHash());
    EXPECT_TRUE(Deliver(*pLight, "filterload", Payload(filter)));
    pLight->nSentBytes = 1000000;
    EXPECT_TRUE(Deliver(*pLight, "getdata", Payload(std::vector<CInv>{CInv(INV_FILTERED_BLOCK, block.GetHash())})));
    v = TakeQueued(*pLight);
    // The filtered block is followed by the matching transaction; the parent is not sent.
    ASSERT_EQ(Commands(v), (std::vector<std::string>{"merkleblock", "tx"}));
    EXPECT_EQ(Decode<CTransaction>(v[1]).GetHash(), child.GetHash());
}

// ---------------------------------------------------------------------------
// The message handler thread

TEST_F(NetProcessing, SyncPeerChoice)
{
    {
        SCOPED_LOCK(cs_main);
        // The height is set by hand, without a chain; the candidates' start heights are judged
        // against it.
        nBestHeight = 1000;
    }
    struct Candidate {
        int nStartHeight;
        int nVersion;
        int64_t nLastReceive;
    };
    // Builds the peers, runs one pass of the message handler and returns the index of the peer it
    // picked, or -1 for none.
    auto Choose = [](const std::vector<Candidate>& vCandidates) -> int {
        std::vector<CNode*> vPeers;
        for (size_t i = 0; i < vCandidates.size(); ++i) {
            CNode* pnode = new CNode(-1, TestAddress("10.3.0." + std::to_string(i + 1) + ":51339"), "", true);
            pnode->nPeerStartHeight = vCandidates[i].nStartHeight;
            pnode->nPeerVersion = vCandidates[i].nVersion;
            pnode->nLastReceiveTime = vCandidates[i].nLastReceive;
            // The fields a handshake would fill are set directly, and the first "getblocks" is
            // marked as sent.
            pnode->fHandshakeDone = true;
            pnode->fInitialGetBlocksSent = true;
            SCOPED_LOCK(cs_vNodes);
            vNodes.push_back(pnode);
            vPeers.push_back(pnode);
        }
        // Without a current sync peer the pass has to choose one.
        pSyncNode = nullptr;
        RunMessageHandlerPass();
        // The index is worked out before NetworkCleanup, as the pointers in vPeers are invalid
        // after it. A null pSyncNode is not in the list and gives -1.
        const auto it = std::find(vPeers.begin(), vPeers.end(), pSyncNode.load());
        const int nChosen = it == vPeers.end() ? -1 : static_cast<int>(it - vPeers.begin());
        NetworkCleanup();
        return nChosen;
    };
    EXPECT_EQ(Choose({}), -1);
    // A peer may be fewer than 144 blocks behind: 1000 - 144 = 856 is refused, 857 is accepted.
    EXPECT_EQ(Choose({{856, 70024, 5}}), -1);                     // 144 below
    EXPECT_EQ(Choose({{857, 70024, 5}}), 0);                      // 143 below
    EXPECT_EQ(Choose({{2000, 32200, 5}}), -1);                    // version 32000..32399
    EXPECT_EQ(Choose({{2000, 70024, 9}, {2000, 70024, 5}}), 1);   // heard from longest ago
    EXPECT_EQ(Choose({{2000, 70024, 5}, {2000, 70024, 5}}), 0);   // a tie: the first
    // While blocks are being imported no sync peer is chosen, even a good one. The flag is global
    // and is reset right after.
    fImporting = true;
    EXPECT_EQ(Choose({{2000, 70024, 5}}), -1);
    fImporting = false;
    SCOPED_LOCK(cs_main);
    // Puts the global height back to its value without a chain.
    nBestHeight = -1;
}

// Real sockets, the socket handler and the message handler running: pings
// are answered without the handler's nap, while other threads relay
// transactions to the same peers without cs_main.
class MessageHandler : public NetworkFixture
{
protected:
    void TearDown() override
    {
        ClearRelayedData();
        ResetMessageProcessingState();
        NetworkFixture::TearDown();
    }

    // Both handlers running and a raw client past the handshake.
    int StartAndConnect()
    {
        // The handler threads need a running clock.
        SetTimeOverride(0);
        StartThreads();
        threads.create_thread([] { TracedThreadMain("msghand", MessageHandlerThread); });
        const int hSocket = ConnectRaw();
        if (hSocket < 0)
            return -1;
        Send(hSocket, "version", VersionPayload(PEER_PROTOCOL_VERSION));
        // Skips the "version" that comes before it; our own "verack" follows only then.
        Await(hSocket, "verack");
        Send(hSocket, "verack", Payload());
        return hSocket;
    }

    // The assertion ends this helper alone; a test notices the loss when the awaited answer does
    // not come.
    static void Send(int hSocket, const char* pszCommand, const CDataStream& ss)
    {
        const std::vector<unsigned char> v = FrameMessage(pszCommand, std::vector<unsigned char>(ss.begin(), ss.end()));
        ASSERT_TRUE(WriteAll(hSocket, v.data(), v.size()));
    }

    // Reads messages until one with the command arrives; its payload.
    static std::vector<unsigned char> Await(int hSocket, const std::string& strCommand)
    {
        // The bound keeps a stream of other messages, such as the relayers' "inv", from holding
        // the test forever.
        for (int i = 0; i < 50; ++i) {
            // The header has 24 bytes, with the command from byte 4 and the payload size from byte
            // 16. The checksum behind it is not verified.
            unsigned char header[24];
            if (!ReadExactly(hSocket, header, sizeof(header)))
                break;
            uint32_t nSize;
            std::memcpy(&nSize, header + 16, 4);
            std::vector<unsigned char> vPayload(nSize);
            // An unwanted payload must be read too, or the next header would be taken from the
            // middle of it.
            if (!ReadExactly(hSocket, vPayload.data(), nSize))
                break;
            // The command field is padded with zero bytes, so reading it as a C string gives the
            // bare name.
            if (std::string(reinterpret_cast<char*>(header + 4)) == strCommand)
                return vPayload;
        }
        ADD_FAILURE() << "no " << strCommand;
        return {};
    }

    // A payload of the wrong size gives 0. The pings count from 1, so a missing or broken answer
    // cannot match.
    static uint64_t PongNonce(const std::vector<unsigned char>& vPong)
    {
        uint64_t nNonce = 0;
        if (vPong.size() == 8)
            std::memcpy(&nNonce, vPong.data(), 8);
        return nNonce;
    }
};

TEST_F(MessageHandler, PingsAreAnsweredPromptlyWhileOtherThreadsRelay)
{
    const int hSocket = StartAndConnect();
    ASSERT_GE(hSocket, 0);
    std::atomic<bool> fStop{false};
    std::vector<std::thread> vRelayers;
    // t is captured by value because the loop changes it; fStop is shared by reference and
    // outlives the threads, which are joined below.
    for (int t = 0; t < 3; ++t)
        vRelayers.emplace_back([t, &fStop] {
            // The amount 1000 + i and the lock time t make up to 3 * 2000 = 6000 different
            // transactions.
            for (int i = 0; i < 2000 && !fStop; ++i) {
                CTransaction tx;
                tx.vout.emplace_back(1000 + i, CScript());
                tx.nLockTime = static_cast<uint32_t>(t);
                BroadcastTransaction(tx, tx.GetHash());
            }
        });
    const auto start = std::chrono::steady_clock::now();
    constexpr int PINGS = 20;
    // Each ping is sent after the previous answer has come, so every handler nap would add to the
    // total.
    for (uint64_t n = 1; n <= PINGS; ++n) {
        Send(hSocket, "ping", Payload(n));
        EXPECT_EQ(PongNonce(Await(hSocket, "pong")), n);
    }
    // Taken before the joins, so the relayers' ending does not count.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    fStop = true;
    for (std::thread& thread : vRelayers)
        thread.join();
    // Twenty round trips in well under twenty naps of 100 ms.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
              RunningSanitized() ? 1800 : 1000);
    close(hSocket);
}

// ---------------------------------------------------------------------------
// Start and stop

class NetworkStart : public TestDataDir
{
protected:
    void TearDown() override
    {
        // The loaded flag and the book are global; clearing them keeps a later test from starting
        // with a book that looks loaded.
        NetworkCleanup();
        fPeerAddressesLoaded = false;
        peerAddresses.Clear();
        TestDataDir::TearDown();
    }
};

TEST_F(NetworkStart, ThreadsStartAndStopWritesTheBookOnlyOnceLoaded)
{
    // No DNS seeding and no discovery, which leaves the five threads named below to wait for.
    UseOptions({"-testnet", "-dnsseed=0", "-discover=0"});
    boost::thread_group threadGroup;
    StartNetwork(threadGroup);
    const std::string strNames[] = {"net", "addcon", "opencon", "msghand", "dumpaddr"};
    // The threads start in no fixed order, so the log is read again until all five lines are
    // there.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string strLog = LogText();
        for (const std::string& strName : strNames)
            if (strLog.find(strName + " thread start\n") == std::string::npos)
                return false;
        return true;
    }));
    EXPECT_NE(LogText().find("DNS seeding disabled\n"), std::string::npos);
    EXPECT_EQ(LogText().find("dnsseed thread start"), std::string::npos);
    // All threads have ended before StopNode is called, and the log then holds their last lines.
    threadGroup.interrupt_all();
    threadGroup.join_all();
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("msghand thread interrupt\n"), std::string::npos);
    EXPECT_NE(strLog.find("dumpaddr thread stop\n"), std::string::npos);

    const boost::filesystem::path pathPeers = GetDataDirectory(true) / "peers.dat";
    // The book was not loaded, so stopping writes nothing; otherwise an empty book could replace a
    // good file.
    EXPECT_TRUE(StopNode());
    EXPECT_FALSE(boost::filesystem::exists(pathPeers)); // start-up never read it

    // No peers.dat exists yet, but the attempt to load is enough: the next stop writes the book
    // with its one address.
    LoadPeerAddresses();
    peerAddresses.Insert(PublicAddress(1, 1800000000), TestAddress("10.0.0.1"));
    EXPECT_TRUE(StopNode());
    EXPECT_TRUE(boost::filesystem::exists(pathPeers));
    EXPECT_NE(LogText().find("Flushed 1 addresses to peers.dat  "), std::string::npos);
}

} // namespace
