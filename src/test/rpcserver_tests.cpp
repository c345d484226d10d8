/*
 * Checks the RPC server from single functions up to live connections. The first tests call the
 * HTTP parser, the reply builders, the address rules and the password check directly. The
 * RPCServerTest ones start the server on a loopback port and exchange raw bytes through RawClient,
 * so that status, headers, body and closing are all compared. Expected replies are built by
 * ReplyText, and the answer to one fixed help request serves as the sign that a connection is
 * being served. Options and the shutdown request outlive a single start of the server, so tests
 * that start it several times set or clear them in between.
 */
#include "rpcserver.h"

#include "clientversion.h"
#include "httpmessage.h"
#include "sarvexrpc.h"
#include "strencodings.h"
#include "ui_interface.h"

#include "test/rpcservertest.h"

#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// The reply to this request is fixed and needs no wallet or chain, so a changed byte points at the
// server's transport.
const std::string kHelpBody = "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":1}";

// Uses the same builder as the server, so a live reply compared with it proves the choice of
// status, body and keep-alive. The bytes of the builder itself are pinned in ReplyTextsAreExact.
// The date differs between calls and is taken out on both sides.
std::string ReplyText(int nStatus, const std::string& body, bool fKeepAlive)
{
    return WithoutDate(BuildHTTPReply(nStatus, body, fKeepAlive));
}

// The line break in the help text appears as an escaped \n inside the JSON string, while the reply
// body itself ends with a real one. The id 1 repeats the one in kHelpBody.
std::string HelpReplyText(bool fKeepAlive)
{
    return ReplyText(200, "{\"result\":\"stop\\nStop Tovaline server.\",\"error\":null,\"id\":1}\n", fKeepAlive);
}

// Reads the resident size from the kernel's status file. The label "VmRSS:" has six characters,
// and std::stol skips the blanks after it and stops before the unit. Without such a line the
// result is 0.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

} // namespace

TEST(HTTPMessage, ReplyTextsAreExact)
{
    const std::string version = FullVersionString();
    EXPECT_EQ(ReplyText(200, "{}", true), "HTTP/1.1 200 OK\r\nDate: DATE\r\nConnection: keep-alive\r\n"
                                          "Content-Length: 2\r\nContent-Type: application/json\r\n"
                                          "Server: tovaline-json-rpc/" + version + "\r\n\r\n{}");
    EXPECT_EQ(ReplyText(404, "", false), "HTTP/1.1 404 Not Found\r\nDate: DATE\r\nConnection: close\r\n"
                                         "Content-Length: 0\r\nContent-Type: application/json\r\n"
                                         "Server: tovaline-json-rpc/" + version + "\r\n\r\n");
    // rfind with position 0 matches only at the very start, so this compares just the status line
    // of each reply.
    for (const auto& [nStatus, text] : {std::pair{400, "Bad Request"}, {403, "Forbidden"}, {500, "Internal Server Error"}})
        EXPECT_EQ(BuildHTTPReply(nStatus, "", false).rfind(std::string("HTTP/1.1 ") + std::to_string(nStatus) + " " + text + "\r\n", 0), 0u);
    // A 401 reply takes neither its body nor its keep-alive argument from the caller: it comes as
    // HTTP/1.0 with a fixed page and no Connection header.
    const std::string unauthorized = ReplyText(401, "ignored", true);
    const std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
        "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
        "<HTML>\r\n<HEAD>\r\n<TITLE>Error</TITLE>\r\n"
        "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
        "</HEAD>\r\n<BODY><H1>401 Unauthorized.</H1></BODY>\r\n</HTML>\r\n";
    // Ties the page to the literal Content-Length in the next check. A change to the page must
    // change both numbers.
    ASSERT_EQ(page.size(), 296u);
    EXPECT_EQ(unauthorized, "HTTP/1.0 401 Authorization Required\r\nDate: DATE\r\nServer: tovaline-json-rpc/" + version +
                                "\r\nWWW-Authenticate: Basic realm=\"jsonrpc\"\r\nContent-Type: text/html\r\n"
                                "Content-Length: 296\r\n\r\n" + page);
    // The extra headers go in as Zeta, Authorization and come out in order of name, after the
    // fixed ones.
    EXPECT_EQ(BuildHTTPPost("{}", {{"Zeta", "1"}, {"Authorization", "Basic eA=="}}),
              "POST / HTTP/1.1\r\nUser-Agent: tovaline-json-rpc/" + version +
                  "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                  "Connection: close\r\nAccept: application/json\r\nAuthorization: Basic eA==\r\nZeta: 1\r\n\r\n{}");
    // "Sat, 26 Dec 2026 22:12:21 +0000": English names, two-digit fields.
    const std::string date = HTTPDateString();
    // Day name at 0, comma at 3, month at 8, offset from 25 on: fixed positions, which hold only
    // if day and hour keep their leading zero.
    ASSERT_EQ(date.size(), 31u) << date;
    EXPECT_NE(std::string("MonTueWedThuFriSatSun").find(date.substr(0, 3)), std::string::npos) << date;
    EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(date.substr(8, 3)), std::string::npos) << date;
    EXPECT_EQ(date.substr(25), " +0000");
    EXPECT_EQ(date[3], ',');
}

TEST(HTTPMessage, ErrorReplyStatusByCode)
{
    // An invalid request becomes 400 and an unknown method 404. The parse error and the two
    // ordinary command errors listed here become 500.
    const struct {
        int code;
        int status;
    } cases[] = {{-32600, 400}, {-32601, 404}, {-32700, 500}, {-1, 500}, {-3, 500}};
    for (const auto& c : cases) {
        const JSONValue error = MakeRPCError(c.code, "m");
        EXPECT_EQ(HTTPStatusForRPCError(error), c.status);
        // The error reply carries a null result and the caller's id, and it announces that the
        // connection closes.
        EXPECT_EQ(WithoutDate(BuildRPCErrorHTTPReply(error, JSONValue(7))),
                  ReplyText(c.status, BuildRPCReplyText(JSONValue(), error, JSONValue(7)), false));
    }
}

TEST(HTTPMessage, RequestAndStatusLines)
{
    // The version is optional and read leniently: without one the minor number is 0, and digits
    // count up to the first other character, so "1.12x" gives 12. The method must be GET or POST
    // here, and a path must start with a slash.
    const struct {
        const char* line;
        bool ok;
        int minor;
    } cases[] = {
        {"POST / HTTP/1.1", true, 1},
        {"GET /x HTTP/1.0\r", true, 0},
        {"POST /  HTTP/1.1", true, 0}, // two spaces: the third word is empty
        {"POST / HTTP/1.12x", true, 12},
        {"POST /", true, 0},
        {"PUT / HTTP/1.1", false, 0},
        {"POST x HTTP/1.1", false, 0},
        {"POST", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::string method, path;
        // Starts at -1, so an accepted line passes only if the parser really set the number.
        int minor = -1;
        EXPECT_EQ(ParseHTTPRequestLine(c.line, method, path, minor), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(minor, c.minor) << c.line;
        }
    }
    // One variable runs through all three calls. The first must replace the 7 with 1, an
    // unreadable line gives status 500 with the number at 1, and a version without a numeric
    // status gives 0 for both.
    int minor = 7;
    EXPECT_EQ(ParseHTTPStatusLine("HTTP/1.1 404 Not Found\r", minor), 404);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(ParseHTTPStatusLine("garbage", minor), 500);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(ParseHTTPStatusLine("HTTP/1.0 x", minor), 0);
    EXPECT_EQ(minor, 0);
}

TEST(HTTPMessage, ContentLengthAndHeaders)
{
    // Reading stops at the first character that is not a digit, and no digits at all give 0. A
    // sign is kept, so the caller has to refuse negative lengths, and a number too long for 64
    // bits ends as a large positive value instead of wrapping.
    const struct {
        const char* value;
        int64_t length;
    } lengths[] = {{"12", 12}, {"12abc", 12}, {"", 0}, {"abc", 0}, {"-5", -5}, {"+7", 7},
                   {"4294967297", 4294967297}, {"99999999999999999999999", 922337203685477570}};
    for (const auto& c : lengths)
        EXPECT_EQ(ParseContentLength(c.value), c.length) << c.value;

    // 33554432 bytes are accepted and 40000000 refused. 4294967297 is 2^32 + 1 and would look like
    // a length of 1 if it were cut to 32 bits.
    const struct {
        const char* length;
        int status;
    } messages[] = {{"40000000", 500}, {"-5", 500}, {"4294967297", 500}, {"33554432", 200}, {"0", 200}};
    for (const auto& c : messages) {
        HTTPMessageReader reader(HTTPMessageReader::REQUEST);
        const std::string text = std::string("POST / HTTP/1.1\r\nContent-Length: ") + c.length + "\r\n\r\nabc";
        (void)reader.Feed(text.data(), text.size());
        // A refused length ends the message at once with an empty body, so the reader does not
        // wait for, or store, the bytes that follow. With 33554432 the message is still incomplete
        // here and only its status is checked.
        if (c.status == 500) {
            ASSERT_TRUE(reader.Done()) << c.length;
            EXPECT_TRUE(reader.Body().empty());
        }
        EXPECT_EQ(reader.MessageStatus(), c.status) << c.length;
    }

    HTTPMessageReader reader(HTTPMessageReader::REQUEST);
    // Names are trimmed and put in lower case, values are trimmed, a line without a colon is
    // dropped, and the second X replaces the first. The third header counted is the connection
    // entry, which the reader fills in as "close" for HTTP/1.0.
    const std::string text = "POST / HTTP/1.0\r\n  AUTHORIZATION :  Basic x \r\nno colon\r\nX: 1\r\nx: 2\r\n\r\n";
    EXPECT_EQ(reader.Feed(text.data(), text.size()), text.size());
    ASSERT_TRUE(reader.Done());
    EXPECT_EQ(reader.Header("authorization"), "Basic x");
    EXPECT_EQ(reader.Header("x"), "2");
    EXPECT_EQ(reader.Header("connection"), "close");
    EXPECT_EQ(reader.Headers().size(), 3u);
}

TEST(HTTPMessage, ReaderTakesAnySplitAndBoundsLines)
{
    // The four extra bytes are the start of a next request. The reader must leave them alone and
    // report them as unused.
    const std::string text = PostText("{\"a\":1}", "Connection: keep-alive\r\n") + "POST";
    for (size_t split = 0; split <= text.size(); ++split) {
        HTTPMessageReader reader(HTTPMessageReader::REQUEST);
        // Feed may take less than it is offered once the message is complete. The second call
        // therefore goes on from what was used and not from the split point.
        size_t used = reader.Feed(text.data(), split);
        used += reader.Feed(text.data() + used, text.size() - used);
        ASSERT_TRUE(reader.Done()) << split;
        EXPECT_EQ(used, text.size() - 4);
        EXPECT_EQ(reader.Body(), "{\"a\":1}");
    }
    // A body cut short keeps what arrived, not its announced length.
    HTTPMessageReader cut(HTTPMessageReader::REQUEST);
    const std::string partial = "POST / HTTP/1.1\r\nContent-Length: 33554432\r\n\r\nab";
    (void)cut.Feed(partial.data(), partial.size());
    EXPECT_FALSE(cut.Done());
    // Tells the reader that no more will come, which completes the message with the two bytes
    // received.
    cut.EndOfInput();
    ASSERT_TRUE(cut.Done());
    EXPECT_EQ(cut.Body(), "ab");
    // Memory follows the bytes that arrive. Reserving the announced 33554432 would let a client
    // claim it with a single header.
    EXPECT_LT(cut.Body().capacity(), 1000u);

    // The value alone has MAX_HTTP_LINE characters, so together with "X: " the line is over the
    // limit.
    const std::string longLine = "POST / HTTP/1.1\r\nX: " + std::string(MAX_HTTP_LINE, 'x') + "\r\n\r\n";
    HTTPMessageReader tooLong(HTTPMessageReader::REQUEST);
    (void)tooLong.Feed(longLine.data(), longLine.size());
    EXPECT_TRUE(tooLong.Broken());
    std::string manyHeaders = "POST / HTTP/1.1\r\n";
    // Lines of 1012 bytes are added until the total is at least 100 bytes over the header limit.
    // No blank line ends them, so the reader has to give up before the headers are complete.
    while (manyHeaders.size() < MAX_HTTP_HEADER_BYTES + 100)
        manyHeaders += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    HTTPMessageReader tooMany(HTTPMessageReader::REQUEST);
    (void)tooMany.Feed(manyHeaders.data(), manyHeaders.size());
    EXPECT_TRUE(tooMany.Broken());
}

TEST(RPCAccess, AllowedClientsAndSimpleModeHosts)
{
    using boost::asio::ip::make_address;
    const char* argv[] = {"t", "-rpcallowip=10.0.0.*", "-rpcallowip=fe80::*"};
    ParseCommandLine(3, argv);
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true}, {"127.200.3.4", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
        {"::127.0.0.2", true}, {"10.0.0.5", true}, {"::ffff:10.0.0.9", true}, {"10.0.1.5", false},
        {"192.168.1.1", false}, {"::2", false}, {"2001:db8::1", false}, {"::", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRPCClientAllowed(make_address(c.address)), c.allowed) << c.address;
    // Simple mode means that no -rpcallowip was given, so it is off while the two patterns stand.
    EXPECT_FALSE(IsSimpleRPCMode());
    const char* plain[] = {"t"};
    ParseCommandLine(1, plain);
    EXPECT_FALSE(IsRPCClientAllowed(make_address("10.0.0.5")));
    EXPECT_TRUE(IsSimpleRPCMode());

    // A null stands for a header that is not sent. The host must be a loopback name as a whole,
    // with or without a port and in either letter case, so "127.0.0.1.evil" fails although it
    // begins well. An Origin header refuses the request even when it names the loopback address.
    const struct {
        const char* host;
        const char* origin;
        bool allowed;
    } hosts[] = {
        {nullptr, nullptr, true}, {"127.0.0.1", nullptr, true}, {"127.0.0.1:8332", nullptr, true},
        {"LocalHost:1", nullptr, true}, {"[::1]:5", nullptr, true}, {"[::1]", nullptr, true},
        {"127.0.0.1", "http://127.0.0.1", false}, {"evil.example", nullptr, false}, {"128.0.0.1", nullptr, false},
        {"[::2]:5", nullptr, false}, {"127.0.0.1.evil", nullptr, false}, {"[::1]x", nullptr, false},
    };
    for (const auto& c : hosts) {
        HTTPHeaders headers;
        if (c.host) headers["host"] = c.host;
        if (c.origin) headers["origin"] = c.origin;
        EXPECT_EQ(IsSimpleModeRequestAllowed(headers), c.allowed) << (c.host ? c.host : "(none)");
    }
}

TEST(RPCAccess, BasicAuthentication)
{
    const std::string expected = "user:pass";
    // Blanks around the encoded part are ignored, but the scheme name must match in letter case.
    // The doubled "user:passuser:pass" would get through a comparison that starts again at the end
    // of the expected text, and "user:pas" through one that stops at the shorter length.
    const struct {
        std::string header;
        bool ok;
    } cases[] = {
        {"Basic " + ToBase64(expected), true},
        {"Basic  " + ToBase64(expected) + " ", true},
        {"basic " + ToBase64(expected), false},
        {"Basic " + ToBase64("user:pas"), false},
        {"Basic " + ToBase64("user:passuser:pass"), false},
        {"Basic " + ToBase64("user:pasS"), false},
        {"Basic", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckHTTPBasicAuth({{"authorization", c.header}}, expected), c.ok) << c.header;
    EXPECT_FALSE(CheckHTTPBasicAuth({}, expected));
    EXPECT_TRUE(CheckHTTPBasicAuth({{"authorization", "Basic "}}, ""));
}

TEST_F(RPCServerTest, AnswersHelpByteForByteOnBothLoopbacks)
{
    Start();
    ASSERT_TRUE(IsRPCRunning());
    // The server has to listen on both address families, and the reply may not depend on which one
    // the client used.
    for (const char* host : {"127.0.0.1", "::1"}) {
        RawClient client(port, host);
        ASSERT_TRUE(client.Send(PostText(kHelpBody, AuthHeader())));
        EXPECT_EQ(WithoutDate(client.ReadReply()), HelpReplyText(true)) << host;
    }
}

TEST_F(RPCServerTest, RequestsSplitAtEveryByte)
{
    Start();
    const std::string request = PostText(kHelpBody, AuthHeader());
    // One connection, the request sent a byte at a time, twice.
    RawClient slow(port);
    // The second round on the same connection shows that the reader starts afresh after a complete
    // request.
    for (int round = 0; round < 2; ++round) {
        for (char c : request)
            ASSERT_TRUE(slow.Send(std::string(1, c)));
        EXPECT_EQ(WithoutDate(slow.ReadReply()), HelpReplyText(true));
    }
    // Every split point in two writes.
    for (size_t split = 1; split < request.size(); ++split) {
        RawClient client(port);
        ASSERT_TRUE(client.Send(request.substr(0, split)));
        // Gives the server a moment to read the first part alone. Without the pause both writes
        // could arrive together and the split would not be tested.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(client.Send(request.substr(split)));
        ASSERT_EQ(WithoutDate(client.ReadReply()), HelpReplyText(true)) << split;
    }
}

TEST_F(RPCServerTest, KeepAliveAndConnectionClose)
{
    Start();
    RawClient client(port);
    // Three requests, the last two sent together.
    ASSERT_TRUE(client.Send(PostText(kHelpBody, AuthHeader())));
    EXPECT_EQ(WithoutDate(client.ReadReply()), HelpReplyText(true));
    // The second request can arrive while the first is being answered. Its bytes must be kept and
    // then served without further input from the client.
    ASSERT_TRUE(client.Send(PostText(kHelpBody, AuthHeader()) + PostText(kHelpBody, AuthHeader())));
    EXPECT_EQ(WithoutDate(client.ReadReply()), HelpReplyText(true));
    EXPECT_EQ(WithoutDate(client.ReadReply()), HelpReplyText(true));
    // HTTP/1.1 keeps the connection open by default, so an explicit "close" must show in the reply
    // header and in the socket.
    ASSERT_TRUE(client.Send(PostText(kHelpBody, AuthHeader() + "Connection: close\r\n")));
    EXPECT_EQ(WithoutDate(client.ReadReply()), HelpReplyText(false));
    EXPECT_TRUE(client.Closed());

    // HTTP/1.0 without a Connection header closes after one reply.
    RawClient old(port);
    ASSERT_TRUE(old.Send(PostText(kHelpBody, AuthHeader(), "HTTP/1.0")));
    EXPECT_EQ(WithoutDate(old.ReadReply()), HelpReplyText(false));
    EXPECT_TRUE(old.Closed());
    // Two blanks before the protocol: no version, so HTTP/1.0 rules.
    RawClient blank(port);
    ASSERT_TRUE(blank.Send("POST /  HTTP/1.1\r\n" + AuthHeader() + "Content-Length: " +
                           std::to_string(kHelpBody.size()) + "\r\n\r\n" + kHelpBody));
    EXPECT_EQ(WithoutDate(blank.ReadReply()), HelpReplyText(false));
}

TEST_F(RPCServerTest, ErrorRepliesCloseTheConnection)
{
    Start();
    const std::string auth = AuthHeader();
    // The id is passed as JSON text, so a string id needs its own quotes: "\"a\"" and not "a". The
    // final false expects each of these replies to announce the closing.
    const auto errorReply = [](int nStatus, int code, const std::string& message, const std::string& id) {
        return ReplyText(nStatus, "{\"result\":null,\"error\":{\"code\":" + std::to_string(code) +
                                      ",\"message\":\"" + message + "\"},\"id\":" + id + "}\n",
                         false);
    };
    // The three bad lengths end as a parse error because the body stays empty. The unknown path
    // gets its 404 without credentials having been sent. A request line that cannot be parsed, or
    // a header line over the limit, gets no reply at all, only the closing.
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {PostText("not json", auth), errorReply(500, -32700, "Parse error", "null")},
        {PostText("\"text\"", auth), errorReply(500, -32700, "Top-level object parse error", "null")},
        {PostText("{\"id\":5}", auth), errorReply(400, -32600, "Missing method", "5")},
        {PostText("{\"method\":\"nosuch\",\"id\":\"a\"}", auth), errorReply(404, -32601, "Method not found", "\"a\"")},
        {PostText("{\"method\":\"stop\",\"params\":[1,2]}", auth),
         errorReply(500, -1, "stop\\nStop Tovaline server.", "null")},
        {"POST / HTTP/1.1\r\n" + auth + "Content-Length: 40000000\r\n\r\n{}", errorReply(500, -32700, "Parse error", "null")},
        {"POST / HTTP/1.1\r\n" + auth + "Content-Length: -5\r\n\r\n{}", errorReply(500, -32700, "Parse error", "null")},
        {"POST / HTTP/1.1\r\n" + auth + "Content-Length: 4294967297\r\n\r\n{}", errorReply(500, -32700, "Parse error", "null")},
        {"POST /other HTTP/1.1\r\n\r\n", ReplyText(404, "", false)},
        {PostText(kHelpBody, ""), ReplyText(401, "", false)},
        {"PUT / HTTP/1.1\r\n\r\n", ""},
        {"POST / HTTP/1.1\r\nX: " + std::string(MAX_HTTP_LINE + 1, 'x') + "\r\n\r\n", ""},
    };
    // ReadToEnd collects until the server closes, so a connection left open by mistake would show
    // up here as well as a wrong text.
    for (const auto& c : cases) {
        RawClient client(port);
        ASSERT_TRUE(client.Send(c.request));
        EXPECT_EQ(WithoutDate(client.ReadToEnd()), c.reply) << c.request.substr(0, 80);
    }
    // A batch of failures is still 200 and keeps the connection.
    RawClient batch(port);
    // Each element of the batch gets its own error object, in order, and a null id because neither
    // sent one. The request that follows on the same connection proves it was kept.
    ASSERT_TRUE(batch.Send(PostText("[{\"method\":\"nosuch\"},[]]", auth)));
    EXPECT_EQ(WithoutDate(batch.ReadReply()),
              ReplyText(200, "[{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":null},"
                             "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request object\"},\"id\":null}]\n",
                        true));
    ASSERT_TRUE(batch.Send(PostText(kHelpBody, auth)));
    EXPECT_EQ(WithoutDate(batch.ReadReply()), HelpReplyText(true));
}

TEST_F(RPCServerTest, WrongPasswordIsLoggedAndShortPasswordsDelayed)
{
    // The two lengths sit on either side of the limit: with 19 characters a wrong password is
    // answered after at least 250 ms, with 20 without that delay.
    for (const size_t nLength : {19u, 20u}) {
        const std::string password(nLength, 'p');
        port = FreeLoopbackPort();
        UseOptions({"-rpcport=" + std::to_string(port), "-rpcuser=user", "-rpcpassword=" + password});
        StartRPCThreads();
        ASSERT_TRUE(IsRPCRunning());
        RawClient client(port);
        const auto start = Clock::now();
        ASSERT_TRUE(client.Send(PostText(kHelpBody, "Authorization: Basic " + ToBase64("user:wrong") + "\r\n")));
        EXPECT_EQ(WithoutDate(client.ReadToEnd()), ReplyText(401, "", false));
        const auto elapsed = Clock::now() - start;
        if (nLength == 19)
            EXPECT_GE(elapsed, std::chrono::milliseconds(250));
        else
            EXPECT_LT(elapsed, std::chrono::milliseconds(250));
        // The threads are ended before the log is read, and also so that the next round can start
        // the server with its other password.
        EndRPCThreads();
        EXPECT_NE(LogText().find("ThreadRPCServer incorrect password attempt from 127.0.0.1\n"), std::string::npos);
    }
}

TEST_F(RPCServerTest, ConfigurationFailures)
{
    // No password: the hint, never into the log.
    UseOptions({"-rpcuser=user", "-daemon"});
    StartRPCThreads();
    EXPECT_FALSE(IsRPCRunning());
    // A server that cannot be configured asks the whole node to stop instead of leaving it running
    // without RPC.
    EXPECT_TRUE(IsShutdownRequested());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].rfind("To use the \"-daemon\" option, you must set a rpcpassword", 0), 0u);
    EXPECT_NE(Messages()[0].find("\nrpcpassword="), std::string::npos);
    // The message contains a ready rpcpassword line, so its style must carry the flag that keeps
    // it out of the log.
    EXPECT_EQ(vStyles[0], STYLE_ERROR_BOX | STYLE_NOT_FOR_LOG);
    // The request stays set until it is cleared. Left standing, it would make the later checks
    // pass whether or not the next start failed.
    fShutdownRequested = false;
    // User equal to password.
    UseOptions({"-rpcuser=same", "-rpcpassword=same"});
    StartRPCThreads();
    EXPECT_FALSE(IsRPCRunning());
    // Messages pile up over the whole test, so the second failure is found at index 1. Without
    // -daemon the hint begins with the program name instead of the option.
    EXPECT_EQ(Messages()[1].rfind("To use tovalined, you must set", 0), 0u);
    fShutdownRequested = false;
    // Ports outside 1-65535 fail like a bind.
    for (const char* strPort : {"0", "65536", "-5"}) {
        UseOptions({"-rpcuser=u", "-rpcpassword=p", std::string("-rpcport=") + strPort});
        StartRPCThreads();
        EXPECT_TRUE(IsShutdownRequested());
        EXPECT_EQ(Messages().back(), std::string("An error occurred while setting up the RPC port ") + strPort +
                                         " for listening on IPv4: port out of range");
        // Ending must also work after a start that failed, and the next round needs the server
        // fully stopped.
        EndRPCThreads();
        fShutdownRequested = false;
    }
}

TEST_F(RPCServerTest, PortTakenOnBothLoopbacks)
{
    using boost::asio::ip::tcp;
    boost::asio::io_context io;
    const unsigned short taken = FreeLoopbackPort();
    // Both loopback addresses are held on the same port, so the server has none left to bind.
    tcp::acceptor v4(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), taken));
    tcp::acceptor v6(io, tcp::endpoint(boost::asio::ip::address_v6::loopback(), taken));
    UseOptions({"-rpcuser=u", "-rpcpassword=p", "-rpcport=" + std::to_string(taken)});
    StartRPCThreads();
    EXPECT_TRUE(IsShutdownRequested());
    ASSERT_FALSE(Messages().empty());
    // Only the beginning is compared, since the reason after it comes from the system.
    EXPECT_EQ(Messages().back().rfind("An error occurred while setting up the RPC port " + std::to_string(taken) +
                                      " for listening on IPv4: ", 0),
              0u);
    const auto start = Clock::now();
    EndRPCThreads();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST_F(RPCServerTest, StopRepliesAndIdleConnectionsDoNotDelayTheEnd)
{
    Start();
    RawClient idle(port);
    // This client has had its reply and now keeps a quiet connection open, while the next one
    // stops in the middle of a header. Together with the stopper they cover three states the
    // shutdown has to cut short.
    ASSERT_TRUE(idle.Send(PostText(kHelpBody, AuthHeader())));
    ASSERT_FALSE(idle.ReadReply().empty());
    RawClient halfSent(port);
    ASSERT_TRUE(halfSent.Send("POST / HTTP/1.1\r\nContent-"));
    RawClient stopper(port);
    ASSERT_TRUE(stopper.Send(PostText("{\"method\":\"stop\",\"id\":9}", AuthHeader())));
    // The stop command is answered in full, and even as keep-alive, before the server goes down:
    // it only raises the request, and EndRPCThreads does the ending.
    EXPECT_EQ(WithoutDate(stopper.ReadReply()),
              ReplyText(200, "{\"result\":\"Tovaline server stopping\",\"error\":null,\"id\":9}\n", true));
    EXPECT_TRUE(IsShutdownRequested());
    // Waiting for a deadline or for the half sent request would take longer than this second.
    const auto start = Clock::now();
    EndRPCThreads();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(IsRPCRunning());
    EXPECT_TRUE(idle.Closed());
    EXPECT_TRUE(halfSent.Closed());
    EXPECT_TRUE(stopper.Closed());
}

TEST_F(RPCServerTest, SlowClientsHoldNoWorker)
{
    // With 20 second deadlines no slow connection is dropped while the test runs, so a quick
    // answer cannot be due to clients timing out.
    SetRPCTimeoutsForTesting(std::chrono::seconds(20), std::chrono::seconds(20));
    Start({"-rpcthreads=2"});
    std::vector<std::unique_ptr<RawClient>> idle, trickling;
    // 100 open connections face two workers, and the total stays below the 128 the server accepts.
    // Half send nothing, the other half stop before the blank line that would end their headers.
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        trickling.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(trickling.back()->Send("POST / HTTP/1.1\r\nContent-Length: 100\r\n"));
    }
    // Another byte for each unfinished header, so the server has to read again from all of them
    // without completing a request.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(trickling[i]->Send("X"));
    const auto start = Clock::now();
    RawClient newcomer(port);
    ASSERT_TRUE(newcomer.Send(PostText(kHelpBody, AuthHeader())));
    EXPECT_EQ(WithoutDate(newcomer.ReadReply()), HelpReplyText(true));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST_F(RPCServerTest, DeadlinesCloseSilentClients)
{
    // Two short deadlines, so that the test can wait for both the silent and the trickling client
    // to be dropped.
    SetRPCTimeoutsForTesting(std::chrono::milliseconds(300), std::chrono::milliseconds(200));
    Start();
    RawClient silent(port);
    RawClient trickle(port);
    const auto start = Clock::now();
    // Bytes every 100 ms never beat the header deadline.
    bool fClosed = false;
    // At most 30 steps of 100 ms. A closed connection shows either as a failed send or as an end
    // of input, whichever the client notices first.
    for (int i = 0; i < 30 && !fClosed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fClosed = !trickle.Send("X");
        // Keeps the look for the closing short, so that it does not stretch the 100 ms rhythm.
        trickle.SetTimeout(std::chrono::milliseconds(1));
        fClosed = fClosed || trickle.Closed();
    }
    EXPECT_TRUE(fClosed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(silent.Closed());
}

TEST_F(RPCServerTest, MemoryStaysFlatUnderOversizeRequests)
{
    Start();
    // Each pass sends 50 of each kind: a body announced as too long, a line over the limit, and
    // headers of 4005 byte lines that together pass the total. The results of the last two sends
    // are ignored, because the server may close while the client is still writing.
    const auto round = [&] {
        for (int i = 0; i < 50; ++i) {
            RawClient big(port);
            ASSERT_TRUE(big.Send("POST / HTTP/1.1\r\n" + AuthHeader() + "Content-Length: 40000000\r\n\r\n"));
            EXPECT_FALSE(big.ReadToEnd().empty());
            RawClient longLine(port);
            (void)longLine.Send("POST / HTTP/1.1\r\nX: " + std::string(9000, 'x'));
            EXPECT_TRUE(longLine.ReadToEnd().empty());
            RawClient manyHeaders(port);
            std::string headers = "POST / HTTP/1.1\r\n";
            while (headers.size() < 70000)
                headers += "X: " + std::string(4000, 'h') + "\r\n";
            (void)manyHeaders.Send(headers);
            EXPECT_TRUE(manyHeaders.ReadToEnd().empty());
        }
    };
    // The first round lets buffers and allocator reach their working size. Memory is measured
    // after it, so the 8 MiB allowance covers only what a repeat of the same load adds.
    round();
    const long nBefore = ResidentKiB();
    round();
    // The sanitizers' quarantine keeps freed memory resident.
    if (!std::getenv("TOVALINE_SANITIZED")) {
        EXPECT_LT(ResidentKiB() - nBefore, 8 * 1024);
    }
}

// The address rules with a non-loopback client: run inside a network
// namespace the outer test makes, where 198.51.100.5 sits on lo.
TEST_F(RPCServerTest, AllowIPInOwnNetworkNamespace)
{
    // The variable tells the two runs apart. Without it this is the outer run, which starts the
    // same program again inside the namespace and judges it by exit status and output.
    if (!std::getenv("TOVALINE_RPC_NETNS")) {
        // The path names this process by its number, because "self" would mean the shell that
        // reads the command.
        const std::string command =
            "TOVALINE_RPC_NETNS=1 unshare -n sh -c 'ip link set lo up && ip addr add 198.51.100.5/32 dev lo && "
            "exec /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=RPCServerTest.AllowIPInOwnNetworkNamespace' "
            ">" + (dir / "netns.out").string() + " 2>&1";
        const int nStatus = std::system(command.c_str());
        const std::string output = ReadWholeFile(dir / "netns.out");
        EXPECT_EQ(nStatus, 0) << output;
        // An exit status of 0 would also come from a filter that matches no test, so the output
        // must say that one test passed.
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }
    const auto fromOutside = [&](const std::string& body) {
        using boost::asio::ip::tcp;
        boost::asio::io_context io;
        tcp::socket socket(io);
        socket.open(tcp::v4());
        socket.bind({boost::asio::ip::make_address("198.51.100.5"), 0});
        socket.connect({boost::asio::ip::make_address("198.51.100.5"), port});
        boost::asio::write(socket, boost::asio::buffer(PostText(body, AuthHeader() + "Connection: close\r\n")));
        std::string reply;
        char buffer[4096];
        boost::system::error_code error;
        for (size_t n; (n = socket.read_some(boost::asio::buffer(buffer), error)) > 0 && !error;)
            reply.append(buffer, n);
        return WithoutDate(reply);
    };
    Start({"-rpcallowip=198.51.100.*"});
    ASSERT_TRUE(IsRPCRunning());
    EXPECT_FALSE(IsSimpleRPCMode());
    // Opening the server to other addresses shows a message that names the option.
    ASSERT_FALSE(Messages().empty());
    EXPECT_NE(Messages()[0].find("-rpcallowip"), std::string::npos);
    EXPECT_EQ(fromOutside("{\"method\":\"help\",\"params\":[\"stop\"],\"id\":1}"),
              WithoutDate(BuildHTTPReply(200, "{\"result\":\"stop\\nStop Tovaline server.\",\"error\":null,\"id\":1}\n", false)));
    EndRPCThreads();
    // The same client with the same valid credentials is now outside the pattern, so the address
    // alone leads to the 403.
    Start({"-rpcallowip=10.0.0.*"});
    EXPECT_EQ(fromOutside("{\"method\":\"help\",\"params\":[\"stop\"],\"id\":1}"), WithoutDate(BuildHTTPReply(403, "", false)));
}

TEST_F(RPCServerTest, HalfClosedClientWithShortBodyIsServed)
{
    Start();
    RawClient client(port);
    // Announces 100 bytes but sends the shorter help body, so the server cannot tell from the
    // length that the request is complete.
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\n" + AuthHeader() + "Content-Length: 100\r\n\r\n" + kHelpBody));
    // Closes the sending side only. The server sees the end of the input, works with what it has
    // and can still send the reply, which says keep-alive because the request itself was HTTP/1.1.
    client.Socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    EXPECT_EQ(WithoutDate(client.ReadToEnd()), HelpReplyText(true));
}

TEST_F(RPCServerTest, AtMost128OpenConnections)
{
    Start({"-rpcthreads=1"});
    std::vector<std::unique_ptr<RawClient>> open;
    // The constructor succeeds for all 140, as the kernel completes a connection before the server
    // accepts it.
    for (int i = 0; i < 140; ++i)
        open.push_back(std::make_unique<RawClient>(port));
    // Beyond the limit a client waits in the kernel's backlog, unanswered.
    RawClient& last = *open.back();
    last.SetTimeout(std::chrono::milliseconds(300));
    // The request is sent once, here, and must be answered later from the bytes that waited with
    // the connection.
    ASSERT_TRUE(last.Send(PostText(kHelpBody, AuthHeader())));
    EXPECT_EQ(last.ReadReply(), "");
    // Served as soon as enough others have gone.
    open.erase(open.begin(), open.begin() + 20);
    last.SetTimeout(std::chrono::seconds(10));
    EXPECT_EQ(WithoutDate(last.ReadReply()), HelpReplyText(true));
}

TEST_F(RPCServerTest, WrongPasswordDelayHoldsNoWorker)
{
    port = FreeLoopbackPort();
    // One worker and a short password: if the delay were slept through in the worker, the four
    // wrong clients would hold it for about a second.
    UseOptions({"-rpcport=" + std::to_string(port), "-rpcuser=user", "-rpcpassword=short", "-rpcthreads=1"});
    StartRPCThreads();
    ASSERT_TRUE(IsRPCRunning());
    std::vector<std::unique_ptr<RawClient>> wrong;
    for (int i = 0; i < 4; ++i) {
        wrong.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(wrong.back()->Send(PostText(kHelpBody, "Authorization: Basic " + ToBase64("user:bad") + "\r\n")));
    }
    RawClient good(port);
    const auto start = Clock::now();
    ASSERT_TRUE(good.Send(PostText(kHelpBody, "Authorization: Basic " + ToBase64("user:short") + "\r\n")));
    EXPECT_EQ(WithoutDate(good.ReadReply()), HelpReplyText(true));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    for (auto& client : wrong)
        EXPECT_EQ(WithoutDate(client->ReadToEnd()), ReplyText(401, "", false));
    // The clock started after the wrong requests were sent, so part of their 250 ms may already
    // have passed. The bound is therefore a little lower.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(240));
}

namespace {

// User and system time of all threads together, in seconds. Time spent asleep does not count,
// which is how waiting is told from spinning.
double ProcessCPUSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int OpenDescriptors()
{
    int n = 0;
    for (boost::filesystem::directory_iterator it("/proc/self/fd"), end; it != end; ++it)
        ++n;
    return n;
}

} // namespace

TEST_F(RPCServerTest, FailedAcceptWaitsInsteadOfSpinning)
{
    // The sanitizers' own checks need file descriptors this test takes away.
    if (std::getenv("TOVALINE_SANITIZED")) GTEST_SKIP();
    Start({"-rpcthreads=2"});
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket client(io);
    // Opened before the limit is lowered, because the client's socket needs a descriptor of its
    // own.
    client.open(boost::asio::ip::tcp::v4());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is changed. The hard one stays, so the saved value can be set again
    // afterwards.
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(OpenDescriptors());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    client.connect({boost::asio::ip::address_v4::loopback(), port});
    // A loop that retried a failing accept without pause would burn about as much processor time
    // as the half second lasts. A server that waits stays well under 0.2 seconds.
    const double cpuBefore = ProcessCPUSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuUsed = ProcessCPUSeconds() - cpuBefore;
    // The limit is restored before the result is judged, so a failed expectation does not leave
    // the process short of descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_LT(cpuUsed, 0.2);
    // Once descriptors are free again the client is served.
    const std::string request = PostText(kHelpBody, AuthHeader() + "Connection: close\r\n");
    // Uses the connection made while the limit was low, so a reply proves that it was not lost and
    // that accepting went on.
    boost::asio::write(client, boost::asio::buffer(request));
    std::string reply;
    char buffer[4096];
    boost::system::error_code error;
    for (size_t n; (n = client.read_some(boost::asio::buffer(buffer), error)) > 0 && !error;)
        reply.append(buffer, n);
    EXPECT_EQ(WithoutDate(reply), HelpReplyText(false));
}
