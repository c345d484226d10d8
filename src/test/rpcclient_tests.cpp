/*
 * Exercises the command-line RPC client, from the conversion of single words up to whole exchanges
 * with a server on the loopback address. In many tests the server runs on a small command table
 * whose handlers echo their parameters, so the printed result shows what the client sent.
 * RunClient calls CommandLineRPC inside this process and captures its output, while RawClient and
 * Shell reach the same server with raw bytes, curl and Python. Client and server share one process
 * and its options: a test starts the server first, then changes the options with UseOptions to
 * steer the next client run.
 */
#include "rpcclient.h"

#include "rpcserver.h"
#include "sarvexrpc.h"

#include "test/rpcservertest.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace {

// Requests that reached EchoParams.
std::atomic<int> nEchoCalls{0};

// Handlers that show what arrived: the parameters back, a bare string, or
// nothing.
JSONValue EchoParams(const JSONArray& params, bool fWantHelp)
{
    // A handler delivers its help as an exception. It is thrown before the counter moves, so
    // asking for help does not count as an echoed call.
    if (fWantHelp) throw std::runtime_error("echo ...\nAnswers its parameters.");
    ++nEchoCalls;
    return JSONValue(params);
}

// The client prints a string result bare, as 00000a3b without JSON quotes, whereas an echoed array
// comes out as indented JSON.
JSONValue BlockHash(const JSONArray&, bool fWantHelp)
{
    if (fWantHelp) throw std::runtime_error("getbestblockhash\nA hash.");
    return JSONValue("00000a3b");
}

// A default-built JSONValue is null, for which the client prints nothing and still exits with 0.
JSONValue Nothing(const JSONArray&, bool fWantHelp)
{
    if (fWantHelp) throw std::runtime_error("nothing\nReturns null.");
    return JSONValue();
}

JSONValue Slow(const JSONArray&, bool fWantHelp)
{
    if (fWantHelp) throw std::runtime_error("slow\nTakes its time.");
    // Must stay well above the 100 ms that StopLetsADispatchedRequestReply waits before it stops
    // the server, or the handler would be finished by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return JSONValue("done");
}

// The client chooses its conversions by method name, so several real names share EchoParams: the
// name picks the conversion and the handler shows its outcome. getpoolinfo is left out although
// the client converts its parameter, which gives the tests a request that only the server can
// refuse. The help row is the node's own handler and knows "stop" even though this table does not
// list it.
const CRPCMethod kClientTestRows[] = {
    {"slow", &Slow, true, true, false},
    {"help", &help, true, true, false},
    {"getblockhash", &EchoParams, true, true, false},
    {"getblock", &EchoParams, true, true, false},
    {"setgenerate", &EchoParams, true, true, false},
    {"sendtoaddress", &EchoParams, true, true, false},
    {"signrawtransaction", &EchoParams, true, true, false},
    {"createrawtransaction", &EchoParams, true, true, false},
    {"getbestblockhash", &BlockHash, true, true, false},
    {"nothing", &Nothing, true, true, false},
};
// The server is given a pointer to this table, so it sits at namespace scope and outlives the
// tests that install it.
const CRPCCommandTable kClientTestTable(kClientTestRows);

// nExit is the plain int that CommandLineRPC returns, before a system cuts it to its low byte;
// that is why 32601 can appear here where a shell would show 89.
struct ClientRun {
    int nExit;
    std::string out;
    std::string err;
};

// Puts a program name and one option before the words. The client skips leading options when it
// looks for the method, so the words {"-testnet=0"} alone count as too few parameters, and the
// user name given here does not replace the one set through UseOptions.
ClientRun RunClient(const std::vector<std::string>& words)
{
    std::vector<std::string> args = {"tovalined", "-rpcuser=ignored-here"};
    args.insert(args.end(), words.begin(), words.end());
    // The pointers refer into the strings of args, so they are collected only once args has its
    // final size; a later insertion could move the strings and leave them dangling.
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    // gtest allows one active capture per stream, so both must be fetched again before the next
    // run, and no check belongs in between because its message would be swallowed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ClientRun run;
    run.nExit = CommandLineRPC(static_cast<int>(argv.size()), argv.data());
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

// Runs a shell command; its standard output.
std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // A pipe that cannot be opened gives the same empty string as a command that prints nothing.
    // Callers therefore compare against text they expect and do not learn the exit status.
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    // fread may deliver the output in pieces, so it is gathered until a read yields nothing.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

class RPCClientTest : public RPCServerTest
{
protected:
    // Installs the table before the server starts, so that no request can meet the node's own
    // commands. A failed ASSERT_TRUE leaves only this helper, not the test that called it.
    void StartWithTestTable(const std::vector<std::string>& extra = {})
    {
        SetRPCCommandTableForTesting(&kClientTestTable);
        Start(extra);
        ASSERT_TRUE(IsRPCRunning());
    }
};

} // namespace

// Conversion goes by method and position: a word at a listed position is parsed as JSON and
// checked for its type, and other words stay strings. Thus getblockhash turns 10 into a number,
// while getinfo, with no listed position, keeps "10" and "true" as text.
TEST(RPCClientParams, ConvertsListedPositions)
{
    // The amount of sendtoaddress is widened from the integer 1 to a real, hence 1.00000000. The
    // optional parameters of signrawtransaction let null through, which the flag of getblock does
    // not, as the failures below show.
    const struct {
        const char* method;
        std::vector<std::string> words;
        const char* json;
    } cases[] = {
        {"getblockhash", {"10"}, "[10]"},
        {"getblock", {"00ab", "false"}, "[\"00ab\",false]"},
        {"sendtoaddress", {"addr", "1"}, "[\"addr\",1.00000000]"},
        {"signrawtransaction", {"tx", "null"}, "[\"tx\",null]"},
        {"signrawtransaction", {"tx", "[]", "null"}, "[\"tx\",[],null]"},
        {"sendmany", {"", "{\"a\":1}", "6"}, "[\"\",{\"a\":1},6]"},
        {"listunspent", {"1", "2", "[\"x\"]"}, "[1,2,[\"x\"]]"},
        {"getblocktemplate", {}, "[]"},
        {"getinfo", {"10", "true"}, "[\"10\",\"true\"]"},
        {"getpoolinfo", {"3"}, "[3]"},
        {"stop", {"true", "x"}, "[true,\"x\"]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteJSON(JSONValue(ConvertCommandLineParams(c.method, c.words))), c.json) << c.method;

    // Two different refusals: "ten" is no JSON at all and the message quotes the word, while "1"
    // is valid JSON of the wrong type and the message names both types.
    const struct {
        const char* method;
        std::vector<std::string> words;
        const char* error;
    } failures[] = {
        {"getblockhash", {"ten"}, "Error parsing JSON:ten"},
        {"setgenerate", {"1"}, "value is type int, expected bool"},
        {"getblock", {"h", "null"}, "value is type null, expected bool"},
        {"sendmany", {"", "[]"}, "value is type array, expected obj"},
    };
    for (const auto& c : failures) {
        try {
            (void)ConvertCommandLineParams(c.method, c.words);
            // Reached only when the conversion wrongly succeeds; an exception of another type
            // escapes the catch and fails the test as well.
            ADD_FAILURE() << c.method;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error) << c.method;
        }
    }
}

// Pins the exit value and both streams for each outcome. Failures found by the client itself
// return 87, and an error sent by the server returns the absolute value of its code, so -32601
// becomes 32601. Results go to standard output and errors to standard error, with the other stream
// left empty.
TEST_F(RPCClientTest, CommandLineCases)
{
    StartWithTestTable();
    const struct {
        std::vector<std::string> words;
        int nExit;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-testnet=0"}, 87, "", "error: too few parameters\n"},
        {{"getblockhash", "10"}, 0, "[\n    10\n]\n", ""},
        {{"getblockhash", "ten"}, 87, "", "error: Error parsing JSON:ten\n"},
        {{"getblock", "00ab", "false"}, 0, "[\n    \"00ab\",\n    false\n]\n", ""},
        {{"setgenerate", "1"}, 87, "", "error: value is type int, expected bool\n"},
        {{"sendtoaddress", "addr", "1"}, 0, "[\n    \"addr\",\n    1.00000000\n]\n", ""},
        {{"signrawtransaction", "tx", "null"}, 0, "[\n    \"tx\",\n    null\n]\n", ""},
        {{"getbestblockhash"}, 0, "00000a3b\n", ""},
        {{"nothing"}, 0, "", ""},
        {{"getpoolinfo", "1"}, 32601, "", "error: {\"code\":-32601,\"message\":\"Method not found\"}\n"},
        {{"help", "stop"}, 0, "stop\nStop Tovaline server.\n", ""},
    };
    for (const auto& c : cases) {
        const ClientRun run = RunClient(c.words);
        const std::string what = c.words.empty() ? "" : c.words[0];
        EXPECT_EQ(run.nExit, c.nExit) << what;
        EXPECT_EQ(run.out, c.out) << what;
        EXPECT_EQ(run.err, c.err) << what;
    }
}

// A parser content with the first value it finds would read "1,5" as 1 and send a different amount
// than the one typed. Each refused row keeps its bad word last, because the expected message is
// built from words.back().
TEST_F(RPCClientTest, ConvertedWordsAreOneWholeJSONValue)
{
    StartWithTestTable();
    const std::vector<std::string> refused[] = {
        {"sendtoaddress", "addr", "1,5"},
        {"sendtoaddress", "addr", "1.5x"},
        {"getblock", "00ab", "true1"},
        {"createrawtransaction", "[1]]"},
        {"getblockhash", "1 2"},
    };
    for (const auto& words : refused) {
        // The handler runs in this process, so an unchanged counter proves that the client gave up
        // before any request reached it.
        const int nCallsBefore = nEchoCalls;
        const ClientRun run = RunClient(words);
        EXPECT_EQ(run.nExit, 87) << words.back();
        EXPECT_EQ(run.err, "error: Error parsing JSON:" + words.back() + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(nEchoCalls, nCallsBefore) << "nothing is sent for " << words.back();
    }
    // Blanks around the value are allowed.
    const ClientRun run = RunClient({"sendtoaddress", "addr", " 1.5 "});
    EXPECT_EQ(run.nExit, 0) << run.err;
    EXPECT_EQ(run.out, "[\n    \"addr\",\n    1.50000000\n]\n");
}

// A system reports only the low byte of an exit value, so 256 or 65536 would look like success;
// such codes become 1. A code whose absolute value fits an int is otherwise returned whole, as 300
// is, although a shell shows 300 - 256 = 44 for it.
TEST(RPCClientExitCode, NeverReadsAsSuccess)
{
    const struct {
        int64_t nCode;
        int nExit;
    } cases[] = {
        {-32601, 32601},                // exits 89, as ever
        {-5, 5},
        {300, 300},
        {-256, 1},
        {256, 1},
        {65536, 1},
        {0, 1},
        {int64_t{INT_MIN}, 1},          // 2^31: no int holds its absolute value
        {int64_t{INT_MAX}, INT_MAX},
        {-int64_t{INT_MAX}, INT_MAX},
        {int64_t{4294967296} + 300, 44}, // beyond int: the low byte the system shows
        {INT64_MIN, 1},
        {INT64_MAX, 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExitCodeOfError(c.nCode), c.nExit) << c.nCode;
        // States the rule itself, apart from the table: whatever value is returned, its low byte
        // is not zero.
        EXPECT_NE(ExitCodeOfError(c.nCode) & 0xff, 0) << c.nCode;
    }
}

// The request arrives at about 0 ms, the stop begins at 100 ms and the handler finishes at about
// 300 ms, so the stop falls in the middle of a running call.
TEST_F(RPCClientTest, StopLetsADispatchedRequestReply)
{
    StartWithTestTable();
    RawClient client(port);
    ASSERT_TRUE(client.Send(PostText("{\"method\":\"slow\",\"id\":1}", AuthHeader())));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The stop has a thread of its own so that this one can read the reply while the server is
    // shutting down. It is joined before the connection and the server are checked for being
    // closed.
    std::thread stopper([] { EndRPCThreads(); });
    EXPECT_EQ(WithoutDate(client.ReadReply()),
              WithoutDate(BuildHTTPReply(200, "{\"result\":\"done\",\"error\":null,\"id\":1}\n", true)));
    stopper.join();
    EXPECT_TRUE(client.Closed());
    EXPECT_FALSE(IsRPCRunning());
}

// The server keeps the credentials it was started with, so changing the options afterwards affects
// what the client sends and not what the server accepts.
TEST_F(RPCClientTest, LocalFailures)
{
    StartWithTestTable();
    const std::string strPort = "-rpcport=" + std::to_string(port);
    UseOptions({strPort, "-rpcuser=user", "-rpcpassword=wrong"});
    ClientRun run = RunClient({"getbestblockhash"});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.err, "error: incorrect rpcuser or rpcpassword (authorization failed)\n");

    // No credentials fails before connecting, even in the simple mode.
    UseOptions({strPort});
    ASSERT_TRUE(IsSimpleRPCMode());
    run = RunClient({"getbestblockhash"});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.err, "error: You must set rpcpassword=<password> in the configuration file:\n" +
                           ConfigFilePath().string() +
                           "\nIf the file does not exist, create it with owner-readable-only file permissions.\n");

    // Nothing listens on the free port, so the connection itself fails, whatever the credentials.
    UseOptions({"-rpcport=" + std::to_string(FreeLoopbackPort()), "-rpcuser=u", "-rpcpassword=p"});
    run = RunClient({"getbestblockhash"});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.err, "error: couldn't connect to server\n");

    UseOptions({strPort, "-rpcuser=u", "-rpcpassword=p", "-rpcconnect=no-such-host.invalid"});
    run = RunClient({"getbestblockhash"});
    EXPECT_EQ(run.nExit, 87);
    // Only the prefix is compared, because the rest is the resolver's own wording. Names under
    // .invalid are reserved and do not resolve.
    EXPECT_EQ(run.err.rfind("error: resolve: ", 0), 0u) << run.err;
}

// Runs on the node's own table instead of the test table, so that "stop" and "help" are known
// methods. The two messages tell the cases apart: a known method is "disabled", an unknown one is
// simply not found.
TEST_F(RPCClientTest, SimpleModeAdmitsOnlyGetwork)
{
    Start({}, false);
    ASSERT_TRUE(IsRPCRunning());
    ASSERT_TRUE(IsSimpleRPCMode());
    // Each request gets a new connection and is read to its end, so the helper returns only once
    // the server has closed it.
    const auto reply = [&](const std::string& body, const std::string& headers) {
        RawClient client(port);
        EXPECT_TRUE(client.Send(PostText(body, headers)));
        return WithoutDate(client.ReadToEnd());
    };
    const std::string disabled =
        WithoutDate(BuildRPCErrorHTTPReply(MakeRPCError(-32601, "Method not found (disabled)"), JSONValue(1)));
    // No credentials asked for; an Authorization header is ignored.
    EXPECT_EQ(reply("{\"method\":\"stop\",\"id\":1}", ""), disabled);
    // The reply alone would not show that the stop handler stayed untouched.
    EXPECT_FALSE(IsShutdownRequested());
    EXPECT_EQ(reply("{\"method\":\"help\",\"id\":1}", "Authorization: Basic eDp5\r\n"), disabled);
    // A Host header naming a loopback address passes even with a port that is not the server's;
    // the answer comes from the method lookup and is not a 403.
    EXPECT_EQ(reply("{\"method\":\"getworkex\",\"id\":1}", "Host: 127.0.0.1:1\r\n"),
              WithoutDate(BuildRPCErrorHTTPReply(MakeRPCError(-32601, "Method not found"), JSONValue(1))));
    // A browser's request is refused before it is read.
    const std::string forbidden = WithoutDate(BuildHTTPReply(403, "", false));
    // One request is refused for its Origin header and the other for a foreign Host name. Both ask
    // for getwork, so that the 403 cannot be put down to the method.
    EXPECT_EQ(reply("{\"method\":\"getwork\",\"id\":1}", "Origin: http://evil.example\r\n"), forbidden);
    EXPECT_EQ(reply("{\"method\":\"getwork\",\"id\":1}", "Host: evil.example:51338\r\n"), forbidden);
}

TEST_F(RPCClientTest, CurlAndPythonClients)
{
    StartWithTestTable();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string curl = "curl -s --max-time 20 -u 'user:" + std::string(kPassword) + "' ";
    // A batch is answered by one array in request order. The unknown method fills its own slot
    // with an error and does not spoil the result beside it.
    EXPECT_EQ(Shell(curl + "--data-binary '[{\"method\":\"getblockhash\",\"params\":[1],\"id\":1},"
                           "{\"method\":\"nosuch\",\"id\":2}]' " + url),
              "[{\"result\":[1],\"error\":null,\"id\":1},"
              "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":2}]\n");
    // Two transfers on one kept-alive connection: the second needs no connect.
    EXPECT_EQ(Shell(curl + "-o /dev/null -o /dev/null -w '%{http_code} %{num_connects};' --data-binary "
                           "'{\"method\":\"nothing\"}' " + url + " " + url),
              "200 1;200 0;");
    // curl takes the last -u it is given, so this overrides the right password in the prefix. The
    // bad credentials are answered before the empty request object is judged.
    EXPECT_EQ(Shell(curl + "-o /dev/null -w '%{http_code}' -u user:wrong --data-binary '{}' " + url), "401");

    // The loop sends three requests over one connection, each with its own number as parameter and
    // id, so a reply out of step would show. The next asks for the connection to be closed and
    // carries no id, which comes back as null. The last switches to HTTP/1.0 and the IPv6 loopback
    // address: there the connection closes without being asked, and broken JSON yields status 500
    // with code -32700.
    const std::string script = R"(
import base64, http.client, sys
port, password = int(sys.argv[1]), sys.argv[2]
auth = {"Authorization": "Basic " + base64.b64encode(("user:" + password).encode()).decode()}
c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
for i in range(3):
    c.request("POST", "/", '{"method":"getblockhash","params":[%d],"id":%d}' % (i, i), auth)
    r = c.getresponse()
    print(r.status, r.getheader("Connection"), r.read().decode().strip())
c.request("POST", "/", '{"method":"getbestblockhash"}', dict(auth, Connection="close"))
r = c.getresponse()
print(r.status, r.getheader("Connection"), r.read().decode().strip())
http.client.HTTPConnection._http_vsn, http.client.HTTPConnection._http_vsn_str = 10, "HTTP/1.0"
c = http.client.HTTPConnection("::1", port, timeout=20)
c.request("POST", "/", "{nonsense", auth)
r = c.getresponse()
print(r.status, r.getheader("Connection"), r.read().decode().strip())
)";
    const boost::filesystem::path path = dir / "client.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(path.string()) << script;
    EXPECT_EQ(Shell("python3 " + path.string() + " " + std::to_string(port) + " '" + kPassword + "'"),
              "200 keep-alive {\"result\":[0],\"error\":null,\"id\":0}\n"
              "200 keep-alive {\"result\":[1],\"error\":null,\"id\":1}\n"
              "200 keep-alive {\"result\":[2],\"error\":null,\"id\":2}\n"
              "200 close {\"result\":\"00000a3b\",\"error\":null,\"id\":null}\n"
              "500 close {\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null}\n");
}

namespace {

// A throw-away certificate for "localhost" (the name only) and its key,
// written into the data directory under the server's default names.
void WriteTestCertificate(const boost::filesystem::path& directory)
{
    // -nodes leaves the key without a passphrase, so the server can load it unattended. The
    // certificate signs itself and can therefore serve as its own CA file in the client.
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                                (directory / "server.pem").string() + " -out " +
                                (directory / "server.cert").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// Whether a client limited to TLS 1.1 (at the lowest security level, so the
// refusal is the server's) completes a handshake.
bool OldTLSHandshakeSucceeds(unsigned short port)
{
    namespace ssl = boost::asio::ssl;
    boost::asio::io_context io;
    ssl::context context(ssl::context::tls_client);
    // OpenSSL's usual security level can rule out TLS 1.1 on the client's side, which would make
    // the handshake fail for the wrong reason. Equal minimum and maximum versions then leave
    // exactly that version on offer.
    SSL_CTX_set_security_level(context.native_handle(), 0);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(context.native_handle(), "ALL:@SECLEVEL=0");
    ssl::stream<boost::asio::ip::tcp::socket> stream(io, context);
    // This overload throws when no server answers, so a false result can only come from the
    // handshake.
    stream.next_layer().connect({boost::asio::ip::address_v4::loopback(), port});
    boost::system::error_code error;
    stream.handshake(ssl::stream_base::client, error);
    return !error;
}

} // namespace

TEST_F(RPCClientTest, TLSServerAndVerifyingClient)
{
    // The files have to be there before the server starts, since it looks for them at its start.
    WriteTestCertificate(dir);
    StartWithTestTable({"-rpcssl"});
    const std::string strPort = "-rpcport=" + std::to_string(port);
    const std::string strCredentials[] = {"-rpcuser=user", std::string("-rpcpassword=") + kPassword};
    const std::string strCA = "-rpcsslcafile=" + (dir / "server.cert").string();

    // Connects by name because localhost is the only name in the certificate; the cases below each
    // change one thing about this working set.
    UseOptions({strPort, strCredentials[0], strCredentials[1], "-rpcssl", strCA, "-rpcconnect=localhost"});
    ClientRun run = RunClient({"getbestblockhash"});
    EXPECT_EQ(run.nExit, 0) << run.err;
    EXPECT_EQ(run.out, "00000a3b\n");

    // The certificate does not name 127.0.0.1.
    UseOptions({strPort, strCredentials[0], strCredentials[1], "-rpcssl", strCA});
    run = RunClient({"getbestblockhash"});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.err, "error: handshake: server certificate not trusted: IP address mismatch\n");

    // Without the CA file the system store does not know it.
    UseOptions({strPort, strCredentials[0], strCredentials[1], "-rpcssl", "-rpcconnect=localhost"});
    run = RunClient({"getbestblockhash"});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.err, "error: handshake: server certificate not trusted: self-signed certificate\n");

    EXPECT_FALSE(OldTLSHandshakeSucceeds(port));
    // Plain HTTP sent to the TLS port gets no byte back, not even an error reply.
    RawClient plain(port);
    ASSERT_TRUE(plain.Send(PostText("{\"method\":\"nothing\"}", AuthHeader())));
    EXPECT_EQ(plain.ReadToEnd(), "");

    // curl checks the certificate on its own, so the server is also proven against a client other
    // than this one.
    EXPECT_EQ(Shell("curl -s --max-time 20 --cacert " + (dir / "server.cert").string() + " -u 'user:" + kPassword +
                    "' --data-binary '{\"method\":\"getblockhash\",\"params\":[5],\"id\":3}' https://localhost:" +
                    std::to_string(port) + "/"),
              "{\"result\":[5],\"error\":null,\"id\":3}\n");
}

// A missing certificate is logged and does not prevent the start, but connections then get no HTTP
// answer; the server does not fall back to plain text.
TEST_F(RPCClientTest, TLSWithoutCertificateStartsAndLogs)
{
    StartWithTestTable({"-rpcssl"});
    EXPECT_NE(LogText().find("ThreadRPCServer ERROR: missing server certificate file " + (dir / "server.cert").string()),
              std::string::npos);
    RawClient client(port);
    ASSERT_TRUE(client.Send(PostText("{}", AuthHeader())));
    EXPECT_EQ(client.ReadToEnd().find("HTTP"), std::string::npos);
    // The server must be down before it can be started again and read the file written next.
    EndRPCThreads();
    // A file that is not a certificate throws out of the start.
    std::ofstream((dir / "server.cert").string()) << "not a certificate";
    // Unlike a missing file, an unusable one is an error for the caller. The start must leave
    // nothing running behind it, which the last check confirms.
    EXPECT_THROW(StartRPCThreads(), boost::system::system_error);
    EXPECT_FALSE(IsRPCRunning());
}
