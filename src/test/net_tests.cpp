#include "net.h"

#include "chain.h"
#include "test/nettestutil.h"
#include "test/testutil.h"

#include <gtest/gtest.h>

namespace {

using Net = TestDataDir;

TEST_F(Net, InventoryIsQueuedUnlessKnown)
{
    CNode node(-1, TestAddress("10.0.0.1:51339"));
    const CInv invKnown(INV_BLOCK, uint256(1));
    const CInv invNew(INV_BLOCK, uint256(2));
    node.AddKnownInventory(invKnown);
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
    EXPECT_EQ(node.setKnownInventory.capacity(), 2u);
    for (int i = 1; i <= 3; ++i)
        node.AddKnownInventory(CInv(INV_TX, uint256(i)));
    node.AddKnownInventory(CInv(INV_TX, uint256(3))); // again: no change
    EXPECT_EQ(node.setKnownInventory.size(), 2u);
    EXPECT_EQ(node.setKnownInventory.count(CInv(INV_TX, uint256(1))), 0u);
    EXPECT_EQ(node.setKnownInventory.count(CInv(INV_TX, uint256(2))), 1u);
    EXPECT_EQ(node.setKnownInventory.count(CInv(INV_TX, uint256(3))), 1u);
    node.QueueInventory(CInv(INV_TX, uint256(1)));
    EXPECT_EQ(node.vPendingInventory.size(), 1u);
    UseOptions({});
    EXPECT_EQ(CNode(-1, CAddress()).setKnownInventory.capacity(), 1000u);
}

TEST_F(Net, GetBlocksIsNotRepeated)
{
    hashGenesisBlock = uint256(0x6e);
    CNode node(-1, CAddress());
    EXPECT_TRUE(node.SendGetBlocks(nullptr, uint256(5)));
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
    EXPECT_EQ(vQueued[2].vPayload, (std::vector<unsigned char>{1, 0, 0, 0}));
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("Misbehaving: 10.0.0.2:51339 (90 -> 99)\n"), std::string::npos);
    EXPECT_NE(strLog.find("Misbehaving: 10.0.0.2:51339 (99 -> 100) DISCONNECTING\n"), std::string::npos);

    // Every port of the address, up to the second before the ban end.
    EXPECT_TRUE(CNode::IsBanned(TestAddress("10.0.0.2:1")));
    EXPECT_FALSE(CNode::IsBanned(TestAddress("10.0.0.3:51339")));
    SetTimeOverride(1800000000 + 3599);
    EXPECT_TRUE(CNode::IsBanned(node.addrPeer));
    SetTimeOverride(1800000000 + 3600);
    EXPECT_FALSE(CNode::IsBanned(node.addrPeer));
    // A shorter later ban does not cut a longer one.
    CNode::Ban(node.addrPeer, 1800000000 + 9000);
    CNode::Ban(node.addrPeer, 1800000000 + 4000);
    SetTimeOverride(1800000000 + 8999);
    EXPECT_TRUE(CNode::IsBanned(node.addrPeer));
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
    ASSERT_TRUE(WaitUntil([&] { return (pInbound = TakeInbound()) != nullptr; }));
    std::vector<CFramedMessage> vReceived;
    ASSERT_TRUE(WaitUntil([&] {
        auto v = TakeReceived(pInbound);
        vReceived.insert(vReceived.end(), v.begin(), v.end());
        return !vReceived.empty();
    }));
    ASSERT_EQ(vReceived.size(), 1u);
    EXPECT_EQ(vReceived[0].strCommand, "version");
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
    EXPECT_EQ(pInbound->nSentBytes, 24u + 102u + 24u);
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
            if (c % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    } else {
        EXPECT_TRUE(WriteAll(hSocket, vBytes.data(), vBytes.size()));
    }
    CNode* pnode = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (pnode = NetworkFixture::TakeInbound()) != nullptr; }));
    std::vector<CFramedMessage> vReceived;
    if (!pnode)
        return vReceived;
    EXPECT_TRUE(WaitUntil([&] {
        auto v = NetworkFixture::TakeReceived(pnode);
        vReceived.insert(vReceived.end(), v.begin(), v.end());
        return vReceived.size() >= nExpected;
    }));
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
    vBadSum[20] ^= 1;
    Append(vBadSum);
    std::vector<unsigned char> vBadCommand = FrameMessage("inv", std::vector<unsigned char>(5000, 7));
    vBadCommand[5] = 0x7f;
    Append(vBadCommand);
    Append(FrameMessage("verack", {}));
    Append(FrameMessage("ping", std::vector<unsigned char>(70000, 3)));

    std::vector<std::vector<CFramedMessage>> vResults;
    for (bool fByteByByte : {false, true}) {
        const int hSocket = ConnectRaw();
        vResults.push_back(DeliverAndCollect(hSocket, vBytes, fByteByByte, 4));
        close(hSocket);
    }
    for (const std::vector<CFramedMessage>& v : vResults) {
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(v[0].strCommand, "ping");
        EXPECT_EQ(v[0].vPayload, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(v[1].strCommand, "xyzzy");
        EXPECT_EQ(v[2].strCommand, "verack");
        EXPECT_EQ(v[3].strCommand, "ping");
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
    const uint32_t nSize = 33554433;
    std::memcpy(&vTooLarge[16], &nSize, 4);
    std::vector<unsigned char> vLargest = FrameMessage("block", {});
    const uint32_t nLargest = 33554432;
    std::memcpy(&vLargest[16], &nLargest, 4);
    struct Case {
        std::vector<unsigned char> vBytes;
        bool fCloses;
        const char* pszLog;
    };
    const Case cases[] = {
        {vBadStart, true, "PROCESSMESSAGE: INVALID MESSAGESTART"},
        {vTooLarge, true, "CMessageHeader::IsValid() : (block, 33554433 bytes) nMessageSize > MAX_SIZE"},
        {vLargest, false, nullptr},
    };
    for (const Case& c : cases) {
        const int hSocket = ConnectRaw();
        ASSERT_TRUE(WriteAll(hSocket, c.vBytes.data(), c.vBytes.size()));
        unsigned char byte;
        // A closed connection reads as end of stream; an open one stays silent.
        EXPECT_EQ(!ReadExactly(hSocket, &byte, 1, c.fCloses ? 3000 : 300), true);
        pollfd pfd{hSocket, POLLIN, 0};
        EXPECT_EQ(poll(&pfd, 1, 0) == 1 && recv(hSocket, &byte, 1, MSG_DONTWAIT) == 0, c.fCloses);
        if (c.pszLog) {
            EXPECT_NE(LogText().find(c.pszLog), std::string::npos) << c.pszLog;
        }
        close(hSocket);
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
    const std::vector<unsigned char> vBig(2000000, 0x5a);
    constexpr int MESSAGES = 4;
    for (int i = 0; i < MESSAGES; ++i) {
        pOutbound->SendMessage("block", vBig);
        pInbound->SendMessage("block", vBig);
    }
    size_t nAtInbound = 0, nAtOutbound = 0;
    auto CountBlocks = [](CNode* pnode, size_t& nCount) {
        for (const CFramedMessage& msg : TakeReceived(pnode))
            if (msg.strCommand == "block") {
                EXPECT_EQ(msg.vPayload.size(), 2000000u + 5u);
                ++nCount;
            }
    };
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
