#include "net.h"

#include "chain.h"
#include "test/testutil.h"

#include <gtest/gtest.h>

namespace {

using Net = TestDataDir;

TEST_F(Net, InventoryIsQueuedUnlessKnown)
{
    CNode node("10.0.0.1:51339");
    const CInv invKnown(INV_BLOCK, uint256(1));
    const CInv invNew(INV_BLOCK, uint256(2));
    node.setKnownInventory.insert(invKnown);
    node.QueueInventory(invKnown);
    node.QueueInventory(invNew);
    EXPECT_EQ(node.vPendingInventory, std::vector<CInv>{invNew});
    EXPECT_EQ(node.nStartHeight, -1);
    EXPECT_NE(CNode().nPeerId, node.nPeerId);
}

TEST_F(Net, GetBlocksIsNotRepeated)
{
    hashGenesisBlock = uint256(0x6e);
    CNode node;
    EXPECT_TRUE(node.SendGetBlocks(nullptr, uint256(5)));
    EXPECT_FALSE(node.SendGetBlocks(nullptr, uint256(5)));
    EXPECT_TRUE(node.SendGetBlocks(nullptr, uint256(6)));
    ASSERT_EQ(node.vSendQueue.size(), 2u);
    EXPECT_EQ(node.vSendQueue[0].strCommand, "getblocks");

    // The locator (version, the genesis id alone), then the stop hash.
    CDataStream expected(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    expected << int32_t{PEER_PROTOCOL_VERSION} << std::vector<uint256>{hashGenesisBlock} << uint256(6);
    EXPECT_EQ(node.vSendQueue[1].vPayload, std::vector<unsigned char>(expected.begin(), expected.end()));
}

TEST_F(Net, MisbehavingDisconnectsAtTheBanScore)
{
    CNode node("10.0.0.2:51339");
    EXPECT_FALSE(node.Misbehaving(90));
    EXPECT_FALSE(node.Misbehaving(9));
    EXPECT_FALSE(node.fCloseRequested);
    EXPECT_TRUE(node.Misbehaving(1));
    EXPECT_TRUE(node.fCloseRequested);
    EXPECT_EQ(node.GetMisbehaviourScore(), 100);
    ASSERT_EQ(node.vSendQueue.size(), 3u);
    EXPECT_EQ(node.vSendQueue[2].strCommand, "misbehave");
    EXPECT_EQ(node.vSendQueue[2].vPayload, (std::vector<unsigned char>{1, 0, 0, 0}));
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("Misbehaving: 10.0.0.2:51339 (90 -> 99)\n"), std::string::npos);
    EXPECT_NE(strLog.find("Misbehaving: 10.0.0.2:51339 (99 -> 100) DISCONNECTING\n"), std::string::npos);
}

} // namespace
