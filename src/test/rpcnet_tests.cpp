#include "rpcnet.h"

#include "base58.h"
#include "key.h"
#include "net.h"
#include "sarvexrpc.h"
#include "strencodings.h"
#include "test/nettestutil.h"
#include "test/rpctestutil.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The key pair of a makekeypair answer belongs together: the secret's text
// has the network's version and gives the public key shown.
void ExpectKeyPair(const JSONValue& pair, unsigned char nSecretVersion)
{
    ASSERT_EQ(MemberNames(pair), (std::vector<std::string>{"PublicKey", "PrivateKey"}));
    const std::string& strPubKey = pair["PublicKey"].getStr();
    EXPECT_EQ(strPubKey.size(), 66u);
    EXPECT_TRUE(strPubKey.starts_with("02") || strPubKey.starts_with("03")) << strPubKey;
    CSarvexSecret secret;
    ASSERT_TRUE(secret.ParseString(pair["PrivateKey"].getStr()));
    EXPECT_TRUE(secret.IsWellFormed());
    EXPECT_EQ(secret.GetVersion(), nSecretVersion);
    EXPECT_EQ(secret.GetPayload().size(), 32u);
    const CKey key = secret.ToKey();
    ASSERT_TRUE(key.IsValid());
    const CPubKey pubkey = key.GetPubKey();
    EXPECT_EQ(BytesToHex(pubkey.begin(), pubkey.end()), strPubKey);
}

} // namespace

TEST(MakeKeyPair, FreshPairsWithAndWithoutAPrefix)
{
    // A wallet row: its handler is called directly.
    ExpectKeyPair(makekeypair({}, false), SECRET_KEY);
    const JSONValue first = makekeypair({}, false);
    EXPECT_NE(first["PrivateKey"], makekeypair({}, false)["PrivateKey"]);
    for (const char* prefix : {"02", "03", "0", "", "03a"}) {
        const JSONValue pair = makekeypair({prefix}, false);
        ExpectKeyPair(pair, SECRET_KEY);
        EXPECT_TRUE(pair["PublicKey"].getStr().starts_with(prefix)) << prefix;
    }
    fTestNetwork = true;
    ExpectKeyPair(makekeypair({"02"}, false), SECRET_KEY_TEST);
    fTestNetwork = false;

    // No compressed key starts so: every try is spent, and the answer is null.
    EXPECT_TRUE(makekeypair({"04"}, false).isNull());

    const std::string usage = "makekeypair [prefix]\nMake a public/private key pair.\n"
                              "[prefix] is optional preferred prefix for the public key.\n";
    EXPECT_EQ(RPCFaultOf([] { return makekeypair({"02", "03"}, false); }), (CRPCFaultSeen{-1, usage}));
    EXPECT_EQ(RPCFaultOf([] { return makekeypair({}, true); }), (CRPCFaultSeen{-1, usage}));
    EXPECT_EQ(RPCFaultOf([] { return makekeypair({2}, false); }),
              (CRPCFaultSeen{-1, "value is type int, expected str"}));
}

TEST(NetworkCommands, ConnectionCountIsTheNumberOfPeers)
{
    EXPECT_EQ(CallRPC("getconnectioncount").getInt64(), 0);
    std::vector<std::unique_ptr<CNode>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(std::make_unique<CNode>(-1, TestAddress("127.0.0.1:" + std::to_string(20000 + i))));
    {
        SCOPED_LOCK(cs_vNodes);
        for (auto& peer : peers)
            vNodes.push_back(peer.get());
    }
    EXPECT_EQ(CallRPC("getconnectioncount").getInt64(), 3);
    {
        SCOPED_LOCK(cs_vNodes);
        vNodes.clear();
    }
    EXPECT_EQ(RPCFaultOf("getconnectioncount", {1}).strMessage,
              "getconnectioncount\nReturns the number of connections to other nodes.");
}

TEST(NetworkCommands, PeerInfoDescribesEachPeerInOrder)
{
    CNode outbound(-1, TestAddress("127.0.0.1:20001"), "127.0.0.1:20001", false);
    CNode inbound(-1, TestAddress("127.0.0.1:20002"), "127.0.0.1:20002", true);
    outbound.nPeerServices = 1;
    outbound.nPeerVersion = 70024;
    outbound.strUserAgent = "/Tovaline:0.9.2/";
    {
        SCOPED_LOCK(cs_vNodes);
        vNodes = {&outbound, &inbound};
    }
    pSyncNode = &outbound;
    const JSONValue reply = CallRPC("getpeerinfo");
    pSyncNode = nullptr;
    {
        SCOPED_LOCK(cs_vNodes);
        vNodes.clear();
    }
    const JSONArray& peers = reply.getArray();
    ASSERT_EQ(peers.size(), 2u);
    std::vector<std::string> keys;
    for (const JSONMember& member : peers[0].getObj())
        keys.push_back(member.name);
    EXPECT_EQ(keys, (std::vector<std::string>{"addr", "services", "lastsend", "lastrecv", "bytessent", "bytesrecv",
                                              "blocksrequested", "conntime", "version", "subver", "inbound",
                                              "startingheight", "banscore", "syncnode"}));
    const std::string strFirst = WriteJSON(peers[0]);
    EXPECT_NE(strFirst.find("\"addr\":\"127.0.0.1:20001\",\"services\":\"00000001\""), std::string::npos) << strFirst;
    EXPECT_NE(strFirst.find("\"version\":70024,\"subver\":\"/Tovaline:0.9.2/\",\"inbound\":false"),
              std::string::npos)
        << strFirst;
    const std::string strSecond = WriteJSON(peers[1]);
    EXPECT_NE(strSecond.find("\"inbound\":true"), std::string::npos) << strSecond;
    EXPECT_EQ(strSecond.find("syncnode"), std::string::npos) << "only the sync peer carries it";
    EXPECT_EQ(RPCFaultOf("getpeerinfo", {1}).strMessage, "getpeerinfo\nReturns data about each connected network node.");
}
