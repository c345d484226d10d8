/*
 * Calls the node's network commands and compares their JSON replies or faults with exact expected
 * text. Most calls go by command name through CallRPC and RPCFaultOf; makekeypair and the help
 * forms are called as plain functions. What a command answers depends on process-wide state set
 * beforehand: vNodes, vAddedNodes, pSyncNode, fTestNetwork and fResolveNames. Each list is changed
 * under its own lock, and the state has to be put back, because later tests in the process read
 * the same globals. Peers made by a test enter vNodes as bare pointers, so they must leave it
 * again.
 */
#include "rpcnet.h"

#include "base58.h"
#include "key.h"
#include "net.h"
#include "netbase.h"
#include "netoutbound.h"
#include "sarvexrpc.h"
#include "strencodings.h"
#include "test/nettestutil.h"
#include "test/rpctestutil.h"
#include "test/testutil.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The key pair of a makekeypair answer belongs together: the secret's text
// has the network's version and gives the public key shown.
void ExpectKeyPair(const JSONValue& pair, unsigned char nSecretVersion)
{
    // Comparing the whole list fixes the member order as well as the names. A failed ASSERT here
    // returns from this helper alone; the calling test goes on.
    ASSERT_EQ(MemberNames(pair), (std::vector<std::string>{"PublicKey", "PrivateKey"}));
    const std::string& strPubKey = pair["PublicKey"].getStr();
    // 66 hex digits are 33 bytes: the leading 02 or 03 of a compressed key and its 32-byte x
    // coordinate.
    EXPECT_EQ(strPubKey.size(), 66u);
    EXPECT_TRUE(strPubKey.starts_with("02") || strPubKey.starts_with("03")) << strPubKey;
    CSarvexSecret secret;
    ASSERT_TRUE(secret.ParseString(pair["PrivateKey"].getStr()));
    EXPECT_TRUE(secret.IsWellFormed());
    EXPECT_EQ(secret.GetVersion(), nSecretVersion);
    // Exactly the 32 bytes of the secret number: no marker byte follows them in the text.
    EXPECT_EQ(secret.GetPayload().size(), 32u);
    const CKey key = secret.ToKey();
    ASSERT_TRUE(key.IsValid());
    const CPubKey pubkey = key.GetPubKey();
    // The public key is derived anew from the private text. Two members that are well formed but
    // come from different keys would pass everything above and fail here.
    EXPECT_EQ(BytesToHex(pubkey.begin(), pubkey.end()), strPubKey);
}

} // namespace

TEST(MakeKeyPair, FreshPairsWithAndWithoutAPrefix)
{
    // A wallet row: its handler is called directly.
    ExpectKeyPair(makekeypair({}, false), SECRET_KEY);
    // A handler that handed out one stored key would satisfy ExpectKeyPair, so two calls are
    // compared with each other as well.
    const JSONValue first = makekeypair({}, false);
    EXPECT_NE(first["PrivateKey"], makekeypair({}, false)["PrivateKey"]);
    // The empty prefix and "0" fit any compressed key, "02" and "03" about every second one, and
    // "03a" about one in 32 (1/2 times 1/16), so the handler has to go through several fresh keys
    // before it can answer.
    for (const char* prefix : {"02", "03", "0", "", "03a"}) {
        const JSONValue pair = makekeypair({prefix}, false);
        ExpectKeyPair(pair, SECRET_KEY);
        EXPECT_TRUE(pair["PublicKey"].getStr().starts_with(prefix)) << prefix;
    }
    // The flag is read while the secret is turned into text, so it has to be set before the call.
    // The reset is reached even when the helper fails.
    fTestNetwork = true;
    ExpectKeyPair(makekeypair({"02"}, false), SECRET_KEY_TEST);
    fTestNetwork = false;

    // No compressed key starts so: every try is spent, and the answer is null.
    EXPECT_TRUE(makekeypair({"04"}, false).isNull());

    // One text serves two cases: a wrong number of parameters and a request for help, both with
    // code -1.
    const std::string usage = "makekeypair [prefix]\nMake a public/private key pair.\n"
                              "[prefix] is optional preferred prefix for the public key.\n";
    EXPECT_EQ(RPCFaultOf([] { return makekeypair({"02", "03"}, false); }), (CRPCFaultSeen{-1, usage}));
    EXPECT_EQ(RPCFaultOf([] { return makekeypair({}, true); }), (CRPCFaultSeen{-1, usage}));
    // One parameter is a valid count, so the number 2 gets past the usage check and fails when it
    // is read as a string.
    EXPECT_EQ(RPCFaultOf([] { return makekeypair({2}, false); }),
              (CRPCFaultSeen{-1, "value is type int, expected str"}));
}

TEST(NetworkCommands, ConnectionCountIsTheNumberOfPeers)
{
    // Zero holds only if no earlier test left a node in vNodes.
    EXPECT_EQ(CallRPC("getconnectioncount").getInt64(), 0);
    std::vector<std::unique_ptr<CNode>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(std::make_unique<CNode>(-1, TestAddress("127.0.0.1:" + std::to_string(20000 + i))));
    {
        // The lock's scope closes before the command is called, so the command can take cs_vNodes
        // itself.
        SCOPED_LOCK(cs_vNodes);
        for (auto& peer : peers)
            vNodes.push_back(peer.get());
    }
    EXPECT_EQ(CallRPC("getconnectioncount").getInt64(), 3);
    {
        // vNodes does not own these nodes. They are taken out before peers goes out of scope and
        // frees them, or the list would hold dangling pointers.
        SCOPED_LOCK(cs_vNodes);
        vNodes.clear();
    }
    EXPECT_EQ(RPCFaultOf("getconnectioncount", {1}).strMessage,
              "getconnectioncount\nReturns the number of connections to other nodes.");
}

TEST(NetworkCommands, PeerInfoDescribesEachPeerInOrder)
{
    // The last argument comes back as the "inbound" member: false for this peer, true for the
    // next.
    CNode outbound(-1, TestAddress("127.0.0.1:20001"), "127.0.0.1:20001", false);
    CNode inbound(-1, TestAddress("127.0.0.1:20002"), "127.0.0.1:20002", true);
    // The number 1 has to come out as the eight-digit text "00000001".
    outbound.nPeerServices = 1;
    outbound.nPeerVersion = 70024;
    outbound.strUserAgent = "/Tovaline:0.9.2/";
    {
        SCOPED_LOCK(cs_vNodes);
        vNodes = {&outbound, &inbound};
    }
    // Set just for the one call. The pointer refers to a local of this test and must not outlive
    // it.
    pSyncNode = &outbound;
    const JSONValue reply = CallRPC("getpeerinfo");
    pSyncNode = nullptr;
    {
        // The list is emptied before the first ASSERT below, so a failure that ends the test early
        // cannot leave pointers to its locals behind.
        SCOPED_LOCK(cs_vNodes);
        vNodes.clear();
    }
    const JSONArray& peers = reply.getArray();
    ASSERT_EQ(peers.size(), 2u);
    std::vector<std::string> keys;
    for (const JSONMember& member : peers[0].getObj())
        keys.push_back(member.name);
    // This peer is the sync node, so its list ends in the extra member "syncnode".
    EXPECT_EQ(keys, (std::vector<std::string>{"addr", "services", "lastsend", "lastrecv", "bytessent", "bytesrecv",
                                              "blocksrequested", "conntime", "version", "subver", "inbound",
                                              "startingheight", "banscore", "syncnode"}));
    // Searching the written text for neighbouring members checks values and order together and
    // leaves out members the test does not set, such as "conntime".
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

namespace {

// The complete fault message with its line break, shared by the step table and the help call.
const char* const ADDNODE_USAGE = "addnode <node> <add|remove|onetry>\nAttempts add or remove <node> from the addnode "
                                  "list or try a connection to <node> once.";

// An empty added-node list and no peers, before and after each test; every
// node a test connects is freed at the end.
class AddedNodeTest : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        SetAddedNodes({});
    }
    // The test body's locals are already destroyed when this runs. Erasing compares pointer values
    // without following them, and it has to come before NetworkCleanup, which must find none of
    // the borrowed nodes in vNodes.
    void TearDown() override
    {
        SetAddedNodes({});
        {
            SCOPED_LOCK(cs_vNodes);
            for (CNode* pnode : vBorrowed)
                std::erase(vNodes, pnode);
        }
        NetworkCleanup();
        // One test turns name lookup off; this turns it on again even if that test ended early.
        fResolveNames = true;
        TestDataDir::TearDown();
    }

    static void SetAddedNodes(std::list<std::string> names)
    {
        SCOPED_LOCK(cs_vAddedNodes);
        vAddedNodes = std::move(names);
    }
    // The copy is made while the lock is held, so callers compare it without locking.
    static std::list<std::string> AddedNodes()
    {
        SCOPED_LOCK(cs_vAddedNodes);
        return vAddedNodes;
    }
    // Shows a node owned by the test in vNodes for the test's length.
    void Borrow(CNode& node)
    {
        // The same bare pointer goes into both lists: vNodes for the commands to see, vBorrowed so
        // that TearDown takes out just these nodes. The caller's node must live until the test
        // body ends.
        SCOPED_LOCK(cs_vNodes);
        vNodes.push_back(&node);
        vBorrowed.push_back(&node);
    }

    std::vector<CNode*> vBorrowed;
};

} // namespace

TEST_F(AddedNodeTest, AddAndRemoveKeepTheListInOrder)
{
    // A code of 0 means no fault; pszMessage is then the written result, "null". listAfter is the
    // complete list expected once the step is done.
    struct Step {
        std::vector<JSONValue> params;
        int nCode;
        const char* pszMessage;
        std::list<std::string> listAfter;
    };
    // The rows run in order on one list, and each starts from the listAfter of the row before.
    // Removing "a:1" and adding it again, for example, moves it from the front to the end. A row
    // put in the middle changes what the later ones must expect.
    const Step steps[] = {
        {{"a:1", "add"}, 0, "null", {"a:1"}},
        {{"b:2", "add"}, 0, "null", {"a:1", "b:2"}},
        {{"c", "add"}, 0, "null", {"a:1", "b:2", "c"}},
        {{"a:1", "add"}, -23, "Error: Node already added", {"a:1", "b:2", "c"}},
        {{"A:1", "add"}, 0, "null", {"a:1", "b:2", "c", "A:1"}}, // names compare exactly
        {{"zzz", "remove"}, -24, "Error: Node has not been added.", {"a:1", "b:2", "c", "A:1"}},
        {{"a:1", "remove"}, 0, "null", {"b:2", "c", "A:1"}},
        {{"a:1", "add"}, 0, "null", {"b:2", "c", "A:1", "a:1"}}, // back at the end
        {{"c", "ADD"}, -1, ADDNODE_USAGE, {"b:2", "c", "A:1", "a:1"}},
        {{"c", "delete"}, -1, ADDNODE_USAGE, {"b:2", "c", "A:1", "a:1"}},
        {{"c"}, -1, ADDNODE_USAGE, {"b:2", "c", "A:1", "a:1"}},
        {{"c", "remove", "x"}, -1, ADDNODE_USAGE, {"b:2", "c", "A:1", "a:1"}},
        {{}, -1, ADDNODE_USAGE, {"b:2", "c", "A:1", "a:1"}},
        {{5, "add"}, -1, "value is type int, expected str", {"b:2", "c", "A:1", "a:1"}},
        {{"c", true}, -1, "value is type bool, expected str", {"b:2", "c", "A:1", "a:1"}},
    };
    // The list is compared after refused calls too, so a fault that had already changed it would
    // show.
    for (const Step& step : steps) {
        const JSONArray params(step.params.begin(), step.params.end());
        EXPECT_EQ(RPCFaultOf("addnode", params), (CRPCFaultSeen{step.nCode, step.pszMessage})) << WriteJSON(params);
        EXPECT_EQ(AddedNodes(), step.listAfter) << WriteJSON(params);
    }
    // The help flag wins over parameters that are otherwise well formed.
    EXPECT_EQ(RPCFaultOf([] { return addnode({"c", "add"}, true); }), (CRPCFaultSeen{-1, ADDNODE_USAGE}));
}

TEST_F(AddedNodeTest, InfoWithoutDnsRepeatsTheKeyPerName)
{
    // The flag decides the shape of the reply even with nothing to list: an object without lookup,
    // an array with it.
    EXPECT_EQ(WriteJSON(CallRPC("getaddednodeinfo", {false})), "{}");
    EXPECT_EQ(WriteJSON(CallRPC("getaddednodeinfo", {true})), "[]");
    // The three entries share one key, so the replies are compared as text; a lookup by name could
    // not tell them apart.
    SetAddedNodes({"127.0.0.1:7", "seed.example", "[::1]:9"});
    EXPECT_EQ(WriteJSON(CallRPC("getaddednodeinfo", {false})),
              R"({"addednode":"127.0.0.1:7","addednode":"seed.example","addednode":"[::1]:9"})");
    EXPECT_EQ(WriteJSON(CallRPC("getaddednodeinfo", {false, "[::1]:9"})), R"({"addednode":"[::1]:9"})");

    const std::string usage =
        "getaddednodeinfo <dns> [node]\nReturns information about the given added node, or all added nodes\n"
        "(note that onetry addnodes are not listed here)\nIf dns is false, only a list of added nodes will be "
        "provided,\notherwise connected information will also be available.";
    const std::pair<JSONArray, CRPCFaultSeen> faults[] = {
        {{false, "127.0.0.1"}, {-24, "Error: Node has not been added."}},
        {{true, "SEED.example"}, {-24, "Error: Node has not been added."}},
        {{}, {-1, usage}},
        {{false, "seed.example", 1}, {-1, usage}},
        {{"false"}, {-1, "value is type str, expected bool"}},
        {{false, 7}, {-1, "value is type int, expected str"}},
    };
    for (const auto& [params, expected] : faults)
        EXPECT_EQ(RPCFaultOf("getaddednodeinfo", params), expected) << WriteJSON(params);
    EXPECT_EQ(RPCFaultOf([] { return getaddednodeinfo({false}, true); }).strMessage, usage);
}

TEST_F(AddedNodeTest, InfoWithDnsShowsEachAddressAndItsPeer)
{
    CNode outbound(-1, TestAddress("127.0.0.1:20001"), "127.0.0.1:20001", false);
    CNode inbound(-1, TestAddress("[::1]:20002"), "[::1]:20002", true);
    CNode otherPort(-1, TestAddress("127.0.0.3:20009"), "127.0.0.3:20009", false);
    Borrow(outbound);
    Borrow(inbound);
    Borrow(otherPort);
    // With "-dns" off a host name is not looked up: it counts as unresolved
    // and is answered ahead of the resolved names.
    fResolveNames = false;
    SetAddedNodes({"127.0.0.1:20001", "[::1]:20002", "127.0.0.3", "localhost", "127.0.0.4:20001"});
    // "localhost" is fourth in the list and first in the answer. The outer "connected" is a
    // boolean, while the one inside an address is a string: "outbound", "inbound" or "false". The
    // last entry shares port 20001 with a peer but not its address, and is not connected.
    EXPECT_EQ(WriteJSON(CallRPC("getaddednodeinfo", {true})),
              R"([{"addednode":"localhost","connected":false,"addresses":[]},)"
              R"({"addednode":"127.0.0.1:20001","connected":true,)"
              R"("addresses":[{"address":"127.0.0.1:20001","connected":"outbound"}]},)"
              R"({"addednode":"[::1]:20002","connected":true,)"
              R"("addresses":[{"address":"[::1]:20002","connected":"inbound"}]},)"
              R"({"addednode":"127.0.0.3","connected":false,)"
              R"("addresses":[{"address":"127.0.0.3:51339","connected":"false"}]},)"
              R"({"addednode":"127.0.0.4:20001","connected":false,)"
              R"("addresses":[{"address":"127.0.0.4:20001","connected":"false"}]}])");
    // The default port is chosen at the time of the call: the same name now gets 61339 in place of
    // 51339.
    fTestNetwork = true;
    EXPECT_EQ(WriteJSON(CallRPC("getaddednodeinfo", {true, "127.0.0.3"})),
              R"([{"addednode":"127.0.0.3","connected":false,)"
              R"("addresses":[{"address":"127.0.0.3:61339","connected":"false"}]}])");
    fTestNetwork = false;
}

TEST_F(AddedNodeTest, OneTryConnectsOnceWithoutListingTheName)
{
    // ListenLoopback writes the port it got into nPort, so the target text can be built only after
    // the call.
    uint16_t nPort = 0;
    const int hListen = ListenLoopback(nPort);
    ASSERT_GE(hListen, 0);
    const std::string strTarget = "127.0.0.1:" + std::to_string(nPort);
    // Nothing here accepts the connection; a listening TCP socket completes it in its backlog.
    EXPECT_EQ(WriteJSON(CallRPC("addnode", {strTarget, "onetry"})), "null");
    EXPECT_TRUE(AddedNodes().empty());
    {
        SCOPED_LOCK(cs_vNodes);
        ASSERT_EQ(vNodes.size(), 1u);
        EXPECT_FALSE(vNodes[0]->fInboundPeer);
        EXPECT_EQ(vNodes[0]->addrPeer.AsString(), strTarget);
        EXPECT_EQ(vNodes[0]->nRefCount, 1) << "only the node's own reference is left";
    }
    close(hListen);

    // A port nothing listens on: no error, nothing connected.
    uint16_t nClosed = 0;
    // Opening a listener and closing it at once gives a port number that nothing listens on.
    close(ListenLoopback(nClosed));
    EXPECT_EQ(WriteJSON(CallRPC("addnode", {"127.0.0.1:" + std::to_string(nClosed), "onetry"})), "null");
    // The count is still 1 because the node from the first try stays in vNodes until TearDown.
    // This lock ends with the test body, before TearDown takes it again.
    SCOPED_LOCK(cs_vNodes);
    EXPECT_EQ(vNodes.size(), 1u);
}
