// The mining commands through the real RPC server on a loopback port, with
// a chain state, a test wallet and outside miners built from the replies.
#include "rpcmining.h"

#include "base58.h"
#include "bignum.h"
#include "chain.h"
#include "clientversion.h"
#include "miner.h"
#include "minersign.h"
#include "net.h"
#include "pow.h"
#include "serialize.h"
#include "strencodings.h"
#include "timedata.h"
#include "walletregistry.h"

#include "test/chainbuilder.h"
#include "test/rpcservertest.h"
#include "test/testwallet.h"
#include "test/worksolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Swaps whole bytes, not digits, so "0a1b" becomes "1b0a". getwork sends its target with the least
// significant byte first, while ToHex prints the most significant first, and the two compare equal
// only after this turn.
std::string ReversedHex(const std::string& hex)
{
    std::vector<unsigned char> bytes = HexToBytes(hex);
    std::reverse(bytes.begin(), bytes.end());
    return BytesToHex(bytes.begin(), bytes.end());
}

// Absence comes back as nullopt, which keeps a member the server left out apart from one it sent
// as an empty text.
std::optional<std::string> OptionalMember(const JSONValue& object, const char* name)
{
    const JSONValue* value = object.find(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value->getStr());
}

// A reply as an outside miner reads it off the wire.
CWorkReply ReplyFromJSON(const JSONValue& result)
{
    // The fields read with [] are in every getwork reply; A, B, prevhashblock and the two
    // rid_irazi members may be missing and go through OptionalMember. The duplicate "privkey" is
    // not copied, because it carries the same text as "pmr".
    CWorkReply reply;
    reply.strData = result["data"].getStr();
    reply.strTarget = result["target"].getStr();
    reply.strHash = result["hash"].getStr();
    reply.strKInv = result["kinv"].getStr();
    reply.strPmr = result["pmr"].getStr();
    reply.strPrk = result["prk"].getStr();
    reply.strTx = result["tx"].getStr();
    reply.strTruePrivKey = result["true_privkey"].getStr();
    reply.strA = OptionalMember(result, "A");
    reply.strB = OptionalMember(result, "B");
    reply.strPrevHashBlock = OptionalMember(result, "prevhashblock");
    reply.strRidIraziInstructions = OptionalMember(result, "rid_irazi_instructions");
    reply.strRidIraziStrength = OptionalMember(result, "rid_irazi_strength");
    for (const JSONValue& entry : result["merkle"].getArray())
        reply.vMerkle.push_back(entry.getStr());
    return reply;
}

// Gives each test a node with two blocks above genesis, an attached wallet and a reserved mining
// key, but no running server. A test picks the mode itself with StartServer, and calls
// LeaveInitialSync when getwork has to answer. All calls run over the loopback port, while chain
// state is read directly under cs_main.
class MiningRPC : public RPCServerTest
{
protected:
    void SetUp() override
    {
        RPCServerTest::SetUp();
        // Without peers getwork and getblocktemplate answer -9 unless this flag is set;
        // GetworkBadInput clears it for a moment to see that answer.
        fTestNetwork = true;
        // The mining key is remembered for the whole process, so one left by an earlier test would
        // otherwise be served here.
        ForgetMiningKeyForTesting();
        node = std::make_unique<CTestNode>(dir / "node");
        ASSERT_TRUE(builder.Extend(2));
        AttachWallet(&wallet);
        CreateRPCMiningKey(&wallet);
    }

    void TearDown() override
    {
        // Order matters from here on: miner threads and RPC threads use the wallet and the chain,
        // so both are stopped before either goes away. The reserve key is released while its
        // wallet is still attached, and the node is destroyed after that.
        StartMinerThreads(false, nullptr);
        EndRPCThreads();
        ReleaseRPCMiningKey();
        DetachWallet(&wallet);
        node.reset();
        // Drops the clock set by LeaveInitialSync, which would otherwise stay in force for the
        // tests that follow.
        SetTimeOverride(0);
        fTestNetwork = false;
        ForgetMiningKeyForTesting();
        RPCServerTest::TearDown();
    }

    // The server on this node's data directory, with credentials or in the
    // simple mode, plus extra options.
    void StartServer(bool fCredentials, std::vector<std::string> extra = {})
    {
        // The server must work on the same directory as the node built in SetUp. Test options such
        // as -miningprivkey follow it in the list.
        extra.insert(extra.begin(), "-datadir=" + (dir / "node").string());
        Start(extra, fCredentials);
    }

    static void LeaveInitialSync()
    {
        SCOPED_LOCK(cs_main);
        // Puts the clock ten minutes after the newest block, so the tip counts as recent and
        // getwork stops answering -10. The tip is read under cs_main, and the override stays until
        // TearDown.
        SetTimeOverride(pindexTip->nTime + 600);
    }

    // The whole reply object {"result", "error", "id"} of one call.
    JSONValue CallRaw(const std::string& method, const JSONArray& params, bool fAuth = true)
    {
        // Each call opens a connection of its own. EXPECT is used throughout because gtest's
        // ASSERT macros need a function returning void; after a failure the caller receives
        // whatever was parsed, possibly a null value.
        RawClient client(port);
        const std::string body = BuildRPCRequestText(method, params, JSONValue(1));
        EXPECT_TRUE(client.Send(PostText(body, "Host: 127.0.0.1\r\n" + (fAuth ? AuthHeader() : std::string()))));
        const std::string reply = client.ReadReply();
        JSONValue parsed;
        const size_t at = reply.find("\r\n\r\n");
        EXPECT_NE(at, std::string::npos) << reply;
        // The body starts four characters after the blank line's first byte. The test for npos
        // must come first: npos + 4 wraps round to 3, and substr would then hand part of the
        // status line to the parser.
        EXPECT_TRUE(at != std::string::npos && ReadJSON(reply.substr(at + 4), parsed)) << reply;
        return parsed;
    }

    JSONValue Call(const std::string& method, const JSONArray& params = {}, bool fAuth = true)
    {
        // Goes on after an unexpected error and returns the result member as it is, so the
        // caller's own comparison fails too and shows which step was concerned.
        const JSONValue reply = CallRaw(method, params, fAuth);
        EXPECT_TRUE(reply["error"].isNull()) << method << ": " << WriteJSON(reply["error"]);
        return reply["result"];
    }

    // The error's code and message of a call that must fail.
    std::pair<int64_t, std::string> CallError(const std::string& method, const JSONArray& params = {},
                                              bool fAuth = true)
    {
        const JSONValue reply = CallRaw(method, params, fAuth);
        const JSONValue& error = reply["error"];
        // A call that succeeds against expectation is recorded as a failure with its result, and
        // {0, ""} goes back, a pair that matches none of the codes expected here.
        if (error.isNull()) {
            ADD_FAILURE() << method << " succeeded: " << WriteJSON(reply["result"]);
            return {0, ""};
        }
        return {error["code"].getInt64(), error["message"].getStr()};
    }

    static int BestHeight()
    {
        // Server and miner threads move the tip while a test runs, hence the lock even for one
        // integer.
        SCOPED_LOCK(cs_main);
        return nBestHeight;
    }

    // Starts with four keys in its pool. Members are destroyed in reverse order, so the wallet,
    // declared first, outlives the node and the builder.
    CTestWallet wallet{4};
    std::unique_ptr<CTestNode> node;
    CChainBuilder builder;
};

std::string SolvedHex(const JSONValue& work)
{
    // When no solution is found the failure is recorded and an empty text returned. getwork treats
    // an empty text as no parameter and answers with an object, so the caller's comparison with
    // true fails as well.
    const auto solved = SolveWork(ReplyFromJSON(work), 1u << 22);
    EXPECT_TRUE(solved.has_value());
    return solved ? BytesToHex(solved->begin(), solved->end()) : std::string();
}

} // namespace

// Without credentials only getwork answers, and only with the dedicated key;
// its replies then give away that key and no wallet key.
TEST_F(MiningRPC, SimpleModeServesOnlyTheMiningKey)
{
    LeaveInitialSync();
    StartServer(false);
    EXPECT_EQ(CallError("getwork", {}, false), std::make_pair(int64_t{-32601}, std::string("Method not found (disabled)")));
    EXPECT_EQ(CallError("getmininginfo", {}, false).first, -32601);
    // The first server has to be down before a second one starts with other options in the same
    // process.
    EndRPCThreads();

    const CKey miningKey = NewTestKey();
    // Forgetting comes before the restart so that the key is taken from the option now given, not
    // from the earlier look-up that found none.
    ForgetMiningKeyForTesting();
    StartServer(false, {"-miningprivkey=" + CSarvexSecret(miningKey).ToString()});
    const JSONValue work = Call("getwork", {}, false);
    const CWorkReply reply = ReplyFromJSON(work);
    // The first 32 bytes of the key are the secret number itself, in the same form as
    // true_privkey.
    const std::string strSecret = BytesToHex(miningKey.begin(), miningKey.begin() + 32);
    EXPECT_EQ(BytesToHex(SecretFromReply(reply)), strSecret) << "d from pmr and r";
    EXPECT_EQ(reply.strTruePrivKey, strSecret);
    // Looks up the secret behind the wallet's reserved key and checks that the reply did not carry
    // it. Without this step a server that signed with the wallet's key could go unnoticed.
    CPubKey reserved;
    ASSERT_TRUE(pMiningReserveKey->GetReservedKey(reserved));
    CKey walletKey;
    ASSERT_TRUE(wallet.GetKeyStore()->LookupKey(reserved.ComputeKeyId(), walletKey));
    EXPECT_NE(BytesToHex(walletKey.begin(), walletKey.begin() + 32), strSecret);
    EXPECT_EQ(CallError("getmininginfo", {}, false).first, -32601);
    // Both refusals use -32601, but the text differs: getwork without a key adds "(disabled)",
    // while this name gets the plain message.
    EXPECT_EQ(CallError("getworkex", {}, false), std::make_pair(int64_t{-32601}, std::string("Method not found")));
}

// An outside miner solves a reply from its fields alone: true, one block
// more, and the old hash then brings new work. Another caller's garbage
// changes nothing the first one holds.
TEST_F(MiningRPC, GetworkRoundTrip)
{
    StartServer(true);
    // Has to run before the clock is moved, since LeaveInitialSync cannot be undone within the
    // test.
    EXPECT_EQ(CallError("getwork").first, -10) << "still in the initial sync";
    LeaveInitialSync();
    const JSONValue work = Call("getwork");
    ASSERT_EQ(work.type(), JSON_OBJ);
    std::vector<std::string> names;
    for (const JSONMember& member : work.getObj())
        names.push_back(member.name);
    // Comparing whole vectors checks the order and the number of members along with their names,
    // so an additional optional member would fail here.
    EXPECT_EQ(names, (std::vector<std::string>{"data", "target", "hash", "kinv", "pmr", "prk", "tx", "true_privkey",
                                               "privkey", "merkle"}));
    EXPECT_EQ(work["privkey"].getStr(), work["pmr"].getStr());
    CBlockHeader header;
    CDataStream stream(HexToBytes(work["data"].getStr()), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    header.ReadFromStream(stream);
    CBigNum bnTarget;
    bnTarget.SetFromCompact(header.nBits);
    // header.nBits is expanded to the full 256-bit target and compared with the target text, which
    // proves that the two fields of one reply agree.
    EXPECT_EQ(ReversedHex(work["target"].getStr()), bnTarget.ToUint256().ToHex()) << "least significant first";
    {
        SCOPED_LOCK(cs_main);
        EXPECT_EQ(header.hashPrevBlock, hashBestChain);
    }

    // Another caller's garbage: a short coinbase, a nonsense header.
    std::string garbage = work["data"].getStr();
    // The first 72 digits are 36 bytes: four of version and 32 of parent hash. They stay intact,
    // so the submission gets past the parent check and fails on what follows.
    std::fill(garbage.begin() + 72, garbage.end(), 'e');
    // "01000000" is four bytes, enough for a transaction's version and nothing else, so decoding
    // runs out of data and the call reports an error instead of false.
    const auto shortCoinbase = CallError("getwork", {JSONValue(garbage), JSONValue("01000000")});
    EXPECT_EQ(shortCoinbase.first, -1);
    EXPECT_NE(shortCoinbase.second.find("end of data"), std::string::npos) << shortCoinbase.second;
    EXPECT_EQ(Call("getwork", {JSONValue(garbage)}), JSONValue(false));
    // A bare hash asks whether that work is still current; true shows that the two bad submissions
    // did not cause a rebuild.
    EXPECT_EQ(Call("getwork", {work["hash"]}), JSONValue(true)) << "the shared block is the one held";
    const JSONValue again = Call("getwork");
    EXPECT_EQ(again["tx"], work["tx"]);
    // Digits 72 to 135 are the 32 bytes of merkle root that follow version and parent.
    EXPECT_EQ(again["data"].getStr().substr(72, 64), work["data"].getStr().substr(72, 64)) << "same merkle root";

    const int nHeight = BestHeight();
    EXPECT_EQ(Call("getwork", {JSONValue(SolvedHex(work))}), JSONValue(true));
    EXPECT_EQ(BestHeight(), nHeight + 1);
    EXPECT_EQ(Call("getwork", {work["hash"]}).type(), JSON_OBJ) << "the old hash gets new work";
}

// The failure table of getwork: each answer as given, nothing changed.
TEST_F(MiningRPC, GetworkBadInput)
{
    LeaveInitialSync();
    StartServer(true);
    const JSONValue work = Call("getwork");
    const struct {
        JSONArray params;
        int64_t nCode;
        const char* pszMessage; // start of the message
    } cases[] = {
        {{JSONValue("00112233445566778899")}, -8, "Invalid parameter"},
        {{JSONValue(12)}, -1, "value is type int, expected str"},
        {{JSONValue(""), JSONValue(""), JSONValue("")}, -1, "getwork [data, coinbase]"},
        {{JSONValue(std::string(370, '0')), JSONValue(7)}, -1, "value is type int, expected str"},
    };
    for (const auto& c : cases) {
        const auto [nCode, strMessage] = CallError("getwork", c.params);
        EXPECT_EQ(nCode, c.nCode) << WriteJSON(JSONValue(c.params));
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test; the usage message may go on after the part listed.
        EXPECT_EQ(strMessage.rfind(c.pszMessage, 0), 0u) << strMessage;
    }
    std::string otherParent = work["data"].getStr();
    // Digit 9 is in byte 4, the first byte of the parent hash after the four version bytes. The
    // replacement is another valid digit, so the header still decodes and is refused for its
    // parent alone.
    otherParent[9] = otherParent[9] == '0' ? '1' : '0';
    EXPECT_EQ(Call("getwork", {JSONValue(otherParent)}), JSONValue(false));
    EXPECT_EQ(Call("getwork", {JSONValue("")})["hash"], work["hash"]) << "an empty text is no parameter";
    // Hex decoding stops at the first "z", which leaves exactly the 32 bytes of the current hash.
    EXPECT_EQ(Call("getwork", {JSONValue(work["hash"].getStr() + "zz")}), JSONValue(true)) << "cut at the garbage";

    fTestNetwork = false;
    EXPECT_EQ(CallError("getwork"), std::make_pair(int64_t{-9}, std::string("Tovaline is not connected!")));
    EXPECT_EQ(CallError("getblocktemplate").first, -9);
    fTestNetwork = true;
}

// A miner with its own key fills a template: accepted (null), "rejected" when
// sent again, -22 when cut short.
TEST_F(MiningRPC, TemplateFilledByTheCaller)
{
    LeaveInitialSync();
    StartServer(true);
    const JSONValue tmpl = Call("getblocktemplate", {JSONValue(JSONObject{})});
    CBlock block;
    block.nVersion = tmpl["version"].getInt();
    block.hashPrevBlock.FromHex(tmpl["previousblockhash"].getStr().c_str());
    block.nTime = tmpl["curtime"].getInt64();
    // "bits" is hexadecimal text, unlike the numeric time and height, so it needs base 16.
    block.nBits = static_cast<uint32_t>(std::stoul(tmpl["bits"].getStr(), nullptr, 16));
    block.nHeight = static_cast<uint32_t>(tmpl["height"].getInt64());
    CBigNum bnTarget;
    bnTarget.SetFromCompact(block.nBits);
    // No ReversedHex here: a template gives its target in the opposite byte order to getwork's.
    EXPECT_EQ(tmpl["target"].getStr(), bnTarget.ToUint256().ToHex()) << "most significant first";
    EXPECT_EQ(tmpl["transactions"].getArray().size(), 0u);

    const CKey key = NewTestKey();
    CTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    coinbase.vin[0].scriptSig << std::vector<unsigned char>{0x01, 0x02};
    CScript payee;
    payee.PayTo(key.GetPubKey().ComputeKeyId());
    coinbase.vout.emplace_back(tmpl["coinbasevalue"].getInt64(), payee);
    block.vtx.push_back(coinbase);
    // Taken once the coinbase is final; a later change to the transactions would leave the root,
    // and all that is signed over it, out of date.
    block.hashMerkleRoot = block.ComputeMerkleTree();
    CMinerSigner signer;
    signer.Prepare(key.begin(), block.MinerSignature.data());
    for (block.nNonce = 0;; ++block.nNonce) {
        // Nonce 0 is a multiple too, so the first pass signs before any hash is tested. Within a
        // run of NONCES_PER_SIGNATURE nonces the signature is kept. The whole-block hash follows
        // each signing, because the block being serialized has just received a new signature.
        if (block.nNonce % NONCES_PER_SIGNATURE == 0) {
            signer.Sign(block.GetHashForSignature(), block.MinerSignature.data());
            auto buffer = std::make_unique<CWholeBlockBuffer>();
            block.SerializeWholeBlock(*buffer);
            block.hashWholeBlock = HashWholeBlockBuffer(*buffer);
        }
        if (block.GetPoWHash() <= bnTarget.ToUint256())
            break;
    }
    CDataStream wire(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    wire << block;
    const std::string hex = BytesToHex(wire.begin(), wire.end());

    // Eight digits less is four bytes less, so the last field cannot be read in full.
    EXPECT_EQ(CallError("submitblock", {JSONValue(hex.substr(0, hex.size() - 8))}),
              std::make_pair(int64_t{-22}, std::string("Block decode failed")));
    const int nHeight = BestHeight();
    EXPECT_TRUE(Call("submitblock", {JSONValue(hex)}).isNull());
    EXPECT_EQ(BestHeight(), nHeight + 1);
    // The same bytes a second time are a block already known, which is reported as a result string
    // and not as an error.
    EXPECT_EQ(Call("submitblock", {JSONValue(hex)}), JSONValue("rejected"));

    EXPECT_EQ(CallError("getblocktemplate", {JSONValue(JSONObject{{"mode", JSONValue("proposal")}})}),
              std::make_pair(int64_t{-8}, std::string("Invalid mode")));
    EXPECT_EQ(CallError("getblocktemplate", {JSONValue(JSONObject{{"mode", JSONValue(1)}})}).first, -8);
    EXPECT_EQ(CallError("getblocktemplate", {JSONValue("template")}).second, "value is type str, expected obj");
    // A null mode counts as no mode. The accepted block raised the tip to nHeight + 1, so the next
    // template is for nHeight + 2.
    EXPECT_EQ(Call("getblocktemplate", {JSONValue(JSONObject{{"mode", JSONValue()}})})["height"].getInt64(),
              nHeight + 2);
    EXPECT_EQ(CallError("submitblock").first, -1);
}

// setgenerate: the count is cut to the cores; miners find blocks and report
// a rate; turning them off leaves none; toggling while they submit blocks
// never hangs.
TEST_F(MiningRPC, MinerControl)
{
    LeaveInitialSync();
    StartServer(true);
    // A negative request means all cores, which yields the figure that 100000 should be cut to.
    const int64_t nCores = LimitMinerThreadCount(-1);
    const int nHeight = BestHeight();
    EXPECT_TRUE(Call("setgenerate", {JSONValue(true), JSONValue(100000)}).isNull());
    EXPECT_EQ(Call("getgenerate"), JSONValue(true));
    const JSONValue info = Call("getmininginfo");
    EXPECT_EQ(info["genproclimit"].getInt64(), nCores);
    EXPECT_EQ(info["generate"], JSONValue(true));
    EXPECT_EQ(info["testnet"], JSONValue(true));
    EXPECT_LE(MinerThreadCount(), static_cast<size_t>(nCores));
    // Polls up to 400 times at 25 ms, ten seconds at most, and leaves as soon as the tip rises.
    for (int i = 0; i < 400 && BestHeight() == nHeight; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_GT(BestHeight(), nHeight) << "the miners found a block";

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
        // Even rounds switch two miners on and odd rounds switch them off. A deadlock between
        // stopping a miner and a miner submitting its block would hold up one of these calls.
        EXPECT_TRUE(Call("setgenerate", {JSONValue(i % 2 == 0), JSONValue(2)}).isNull());
        // Miners may add blocks meanwhile: the template is on a tip seen during the call.
        const int nBefore = BestHeight();
        const int64_t nTemplateHeight = Call("getblocktemplate")["height"].getInt64();
        // The tip only rises here, so heights read before and after the call bracket it: with 5
        // before and 7 after, a template for 6, 7 or 8 is right.
        EXPECT_GE(nTemplateHeight, nBefore + 1);
        EXPECT_LE(nTemplateHeight, BestHeight() + 1);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(Call("setgenerate", {JSONValue(false)}).isNull());
    // Checked straight after the reply, so the command must have removed its threads by the time
    // it answers.
    EXPECT_EQ(MinerThreadCount(), 0u);
    EXPECT_EQ(Call("getgenerate"), JSONValue(false));
    EXPECT_EQ(CallError("setgenerate", {JSONValue(1)}).second, "value is type int, expected bool");
    EXPECT_EQ(CallError("getnetworkhashps", {JSONValue(1), JSONValue("x")}).second, "value is type str, expected int");
    EXPECT_GE(Call("getnetworkhashps", {JSONValue(-1)}).getInt64(), 0);
}
