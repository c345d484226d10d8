/*
 * Serves JSON-RPC over HTTP, with TLS if asked, on a small pool of worker threads. StartRPCThreads
 * checks the password options, opens the listening sockets and then starts the workers;
 * EndRPCThreads undoes this and must come before another start. An accepted connection loops
 * through BeginRequest, ProcessInput, ServeRequest, SendReply and OnWritten until a reply ends it
 * or a deadline passes, and credentials are judged once the headers are in. A connection's state
 * is used on its own strand, the listeners on an accept strand, and the registry of live
 * connections under a mutex.
 */
#include "rpcserver.h"

#include "allocators.h"
#include "base58.h"
#include "sarvexrpc.h"
#include "strencodings.h"
#include "ui_interface.h"
#include "util.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/filesystem.hpp>

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Counted by m_nOpen, which includes the connection object that waits in each listener's pending
// accept. With two loopback listeners both waiting, at most 126 clients are being served.
constexpr int MAX_RPC_CONNECTIONS = 128;
constexpr int RPC_LISTEN_BACKLOG = 128;
constexpr auto ACCEPT_RETRY_DELAY = 100ms;
constexpr auto WRONG_PASSWORD_DELAY = 250ms;
// Passwords this short get the delay after a wrong attempt.
constexpr size_t STRONG_PASSWORD_LENGTH = 20;
// How long a closing connection drains what its client still sends, so the
// last reply is not lost to a reset.
constexpr auto LINGER_TIME = 1s;
constexpr size_t INPUT_BUFFER_SIZE = 16384;
// A connection keeps the storage of its reply body for the next request up
// to this size (the hex form of the largest block fits).
constexpr size_t MAX_KEPT_REPLY_CAPACITY = 4 << 20;

// Loaded anew for each request, so a swapped table serves the next request; the table must outlive
// its use here.
std::atomic<const CRPCCommandTable*> pServedTable{&rpc_command_table};
// Milliseconds for a request's complete headers, counted from BeginRequest; the TLS handshake gets
// a span of the same length of its own.
std::atomic<int64_t> nHeaderDeadlineMs{30000};
// Milliseconds one read may wait, and also the limit for writing a whole reply.
std::atomic<int64_t> nReadWaitMs{30000};

// Empties a reply body of public data; storage of a usual size stays for
// the next reply.
void ClearReplyBody(std::string& body)
{
    body.clear();
    // clear() keeps the capacity, so only a swap with an empty string gives oversized storage
    // back.
    if (body.capacity() > MAX_KEPT_REPLY_CAPACITY) std::string().swap(body);
}

// Wipes a reply body, then empties it as ClearReplyBody does.
void WipeReplyBody(std::string& body)
{
    // The wipe must come first: clear() only sets the size to zero and would leave the old bytes
    // in the storage kept for the next reply.
    WipeString(body);
    ClearReplyBody(body);
}

// An IPv4-mapped or IPv4-compatible IPv6 address as its IPv4 address.
asio::ip::address Unmapped(const asio::ip::address& address)
{
    if (!address.is_v6()) return address;
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
    const asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    const bool fCompatible = std::all_of(bytes.begin(), bytes.begin() + 12, [](unsigned char b) { return b == 0; }) &&
                             !v6.is_unspecified() && !v6.is_loopback();
    if (fCompatible) return asio::ip::address_v4({bytes[12], bytes[13], bytes[14], bytes[15]});
    return address;
}

class RPCServer;

// One accepted client. Every member is used on the connection's strand only.
class RPCConnection : public std::enable_shared_from_this<RPCConnection>
{
public:
    RPCConnection(RPCServer& server, asio::io_context& io, ssl::context& tls, bool fUseTls);
    ~RPCConnection();

    tcp::socket& Socket() { return m_stream.next_layer(); }
    tcp::endpoint& Peer() { return m_peer; }

    // Begins serving; posted to the strand once accepted.
    void Start();
    // Closes the connection unless a reply is under way, which is sent
    // first. Any thread.
    void RequestStop();

private:
    // What the connection is waiting for. WRITING makes RequestStop hold back, DELAYING makes the
    // timer answer 401 instead of closing, and CLOSED is final: handlers of cancelled operations
    // still arrive and must find it and return.
    enum Phase { STARTING, HANDSHAKING, READING, DISPATCHING, DELAYING, WRITING, LINGERING, CLOSED };

    void OnHandshake(const boost::system::error_code& error);
    void BeginRequest();
    void ProcessInput();
    void StartRead();
    void OnRead(const boost::system::error_code& error, size_t nRead);
    // The checks of path, simple mode and credentials, made as soon as the
    // headers are complete; false when a refusal is under way.
    bool AdmitRequest();
    void ServeRequest();
    void DelayUnauthorized();
    // Sends head, then m_replyBody (empty unless ServeRequest filled it).
    void SendReply(std::string head, bool fKeepAlive);
    void OnWritten(const boost::system::error_code& error);
    void Linger();
    void OnLingerRead(const boost::system::error_code& error);
    void Close();
    // Closes the connection (or, while DELAYING, refuses the request) once
    // wait has passed, unless the deadline is set again or cleared first.
    // The timer is reset only when it would fire too late, so a request on
    // a kept-alive connection costs no timer system call.
    void SetDeadline(std::chrono::steady_clock::duration wait);
    void SetReadDeadline();
    void ClearDeadline() { m_deadline = std::chrono::steady_clock::time_point::max(); }
    void WaitForDeadline();
    void OnTimer(const boost::system::error_code& error);

    template <class Handler>
    void AsyncReadSome(Handler handler);

    RPCServer& m_server;
    // Must stay declared before m_stream and m_timer, which are constructed from it.
    asio::strand<asio::io_context::executor_type> m_strand;
    ssl::stream<tcp::socket> m_stream;
    asio::steady_timer m_timer;
    const bool m_fUseTls;
    tcp::endpoint m_peer;
    HTTPMessageReader m_reader{HTTPMessageReader::REQUEST};
    // The bytes from m_nInputBegin up to m_nInputEnd have been read but not yet taken by m_reader.
    // They may belong to the next request and so survive a reply.
    std::vector<char> m_input;
    size_t m_nInputBegin = 0;
    size_t m_nInputEnd = 0;
    std::string m_replyHead;
    std::string m_replyBody;
    Phase m_phase = STARTING;
    bool m_fKeepAlive = false;
    bool m_fStopRequested = false;
    // The client has sent its last byte. A complete request is still answered, but the connection
    // is not kept alive after it.
    bool m_fInputEnded = false;
    bool m_fAdmitted = false; // the current request passed AdmitRequest
    bool m_fSimpleMode = false; // the mode AdmitRequest judged the request in
    bool m_fPublicReply = false; // m_replyBody holds public data only
    // Fixed once per request, so a client that sends its headers in small pieces gains no time
    // with each piece.
    std::chrono::steady_clock::time_point m_headerDeadline;
    // The maximum time point means that no deadline is set.
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    // True while a wait on m_timer is under way, even when the deadline it was started for has
    // since been cleared or moved.
    bool m_fTimerWaiting = false;
    uint64_t m_nTimerGeneration = 0; // tells the current wait from superseded ones
};

// The listening sockets, the workers and the registry of live connections.
class RPCServer
{
public:
    RPCServer(bool fUseTls, std::string strExpectedCredentials, size_t nPasswordLength)
        : rpc_tls_context(ssl::context::tls), m_acceptStrand(asio::make_strand(rpc_io_service)), m_fUseTls(fUseTls),
          rpc_expected_credentials(std::move(strExpectedCredentials)), m_nPasswordLength(nPasswordLength)
    {
        // Refuses handshakes below TLS 1.2, whatever the cipher option names.
        SSL_CTX_set_min_proto_version(rpc_tls_context.native_handle(), TLS1_2_VERSION);
        rpc_tls_context.set_options(ssl::context::no_compression | ssl::context::no_sslv2 |
                                    ssl::context::no_sslv3 | ssl::context::default_workarounds);
    }

    ~RPCServer() { WipeString(rpc_expected_credentials); }

    // Opens, binds and listens; false and the error text on failure.
    bool Listen(const tcp::endpoint& endpoint, bool fV6Only, bool& fV6OnlyFailed, std::string& strError);
    void StartWorkers();
    void Stop();

    void Register(const std::shared_ptr<RPCConnection>& connection);
    void ConnectionEnded(RPCConnection* connection);
    [[nodiscard]] bool Stopping() const { return m_fStopping; }

    // Declared before the sockets and strand made from it, so it is destroyed after them. Handlers
    // still queued at that point would release connections whose destructor locks m_mutex, which
    // is gone by then; Stop therefore runs the queue dry first.
    asio::io_context rpc_io_service;
    ssl::context rpc_tls_context;

    const std::string& ExpectedCredentials() const { return rpc_expected_credentials; }
    size_t PasswordLength() const { return m_nPasswordLength; }

private:
    struct Listener {
        explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
        tcp::acceptor acceptor;
        asio::steady_timer retry;
        // An accept is outstanding. Used on the accept strand only, it keeps ResumeAccepting from
        // starting a second accept on the same listener.
        bool fPending = false;
    };

    void AcceptNext(Listener& listener);
    void OnAccept(Listener& listener, const std::shared_ptr<RPCConnection>& connection,
                  const boost::system::error_code& error);
    void ResumeAccepting();
    void RunWorker();

    asio::strand<asio::io_context::executor_type> m_acceptStrand;
    // Held by pointer because handlers keep references to a Listener, which must not move when the
    // vector grows. Filled before the workers start and only read afterwards, so it needs no lock.
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::vector<std::thread> rpc_thread_group;
    const bool m_fUseTls;
    std::string rpc_expected_credentials;
    const size_t m_nPasswordLength;

    std::mutex m_mutex;
    // Raw pointers, because a connection reports its end from its destructor, when weak pointers
    // to it have already expired.
    std::set<RPCConnection*> m_setLive;
    std::vector<std::weak_ptr<RPCConnection>> m_vLive;
    // Rises and falls together with the entries of m_setLive.
    int m_nOpen = 0;
    std::atomic<bool> m_fStopping{false};
};

// Null until StartRPCThreads creates the server and again after EndRPCThreads.
std::unique_ptr<RPCServer> rpcServer;

// ---------------------------------------------------------------------------
// Requests

// Runs the body of one authorised request: the reply body goes to
// replyBody (REQUIRES: empty), the status line and headers are returned (a
// failure's whole reply, replyBody left empty), and whether the connection
// stays open and whether the reply body is public (need not be wiped).
// Every parsed value is wiped before it returns.
std::string ExecuteRequestBody(const std::string& body, bool fSimpleMode, bool& fKeepAlive, std::string& replyBody,
                               bool& fPublicReply)
{
    // Declared outside the try block so that the error replies can use request.id and the parsed
    // values are wiped on both outcomes.
    JSONValue value;
    CRPCRequest request;
    std::string head;
    fPublicReply = false;
    try {
        if (!ReadJSON(body, value)) throw MakeRPCError(RPCFAULT_PARSE, "Parse error");
        if (value.type() == JSON_OBJ) {
            request.Parse(value);
            const CRPCCommandTable& table = *pServedTable.load();
            JSONValue result = table.Dispatch(request.strMethod, request.params, fSimpleMode);
            // Looked up only after Dispatch has returned, since a refused or failed command throws
            // and its reply is then treated as private.
            fPublicReply = table.Find(request.strMethod)->fPublicResult; // found: it was dispatched
            AppendRPCResultText(std::move(result), request.id, fPublicReply, replyBody);
        } else if (value.type() == JSON_ARRAY) {
            // fPublicReply stays false for a batch, so its reply is wiped after sending, even if
            // each command in it has a public result.
            std::string text = ExecuteRPCBatch(*pServedTable.load(), value.getArray(), fSimpleMode);
            replyBody.append(text);
            WipeString(text);
        } else {
            throw MakeRPCError(RPCFAULT_PARSE, "Top-level object parse error");
        }
        // Built after the body because the head needs the body's final size.
        head = BuildHTTPReplyHead(200, replyBody.size(), fKeepAlive);
    } catch (const JSONValue& error) {
        // The result may have been appended in part. SendReply sends replyBody after whatever head
        // it gets, so leftovers here would follow the complete error reply on the wire.
        WipeReplyBody(replyBody);
        fPublicReply = false;
        head = BuildRPCErrorHTTPReply(error, request.id);
        fKeepAlive = false;
    } catch (const std::exception& e) {
        WipeReplyBody(replyBody);
        fPublicReply = false;
        // An exception that is not a JSON error object is reported with the parse error code, even
        // when it came from running the command.
        head = BuildRPCErrorHTTPReply(MakeRPCError(RPCFAULT_PARSE, e.what()), request.id);
        fKeepAlive = false;
    }
    value.Wipe();
    for (JSONValue& param : request.params)
        param.Wipe();
    return head;
}

// ---------------------------------------------------------------------------
// RPCConnection

RPCConnection::RPCConnection(RPCServer& server, asio::io_context& io, ssl::context& tls, bool fUseTls)
    : m_server(server), m_strand(asio::make_strand(io)), m_stream(m_strand, tls), m_timer(m_strand),
      m_fUseTls(fUseTls), m_input(INPUT_BUFFER_SIZE)
{
}

// Runs when the last handler holding the connection is gone. It repeats the wipes of Close for a
// connection that was never closed, for example one whose accept failed, and then gives the slot
// back.
RPCConnection::~RPCConnection()
{
    m_reader.WipeAndReset();
    WipeString(m_replyHead);
    WipeString(m_replyBody);
    m_server.ConnectionEnded(this);
}

void RPCConnection::RequestStop()
{
    // Posting moves the work to the strand, and the captured pointer keeps the connection alive
    // until then. A command runs to its end on the strand, so a stop posted meanwhile finds its
    // reply in WRITING; OnWritten then sees the flag and closes.
    asio::post(m_strand, [self = shared_from_this()] {
        self->m_fStopRequested = true;
        if (self->m_phase != WRITING) self->Close();
    });
}

void RPCConnection::Start()
{
    // Connections are registered before they are accepted, so RequestStop may already have closed
    // this one. Stop sets the flag before it calls RequestStop, so the check catches that case.
    if (m_server.Stopping()) {
        Close();
        return;
    }
    // The tail of a large reply must not wait for the client's delayed
    // acknowledgement of the part before it.
    boost::system::error_code ignored;
    Socket().set_option(tcp::no_delay(true), ignored);
    if (!IsRPCClientAllowed(m_peer.address())) {
        // Before the handshake a TLS client could not read a plain 403, so it is just
        // disconnected.
        if (m_fUseTls)
            Close();
        else
            SendReply(BuildHTTPReply(403, "", false), false);
        return;
    }
    if (!m_fUseTls) {
        BeginRequest();
        return;
    }
    m_phase = HANDSHAKING;
    // No headers are complete yet, so SetReadDeadline limits the handshake to this time as well.
    m_headerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nHeaderDeadlineMs);
    SetReadDeadline();
    m_stream.async_handshake(ssl::stream_base::server,
                             asio::bind_executor(m_strand, [self = shared_from_this()](const auto& error) {
                                 self->OnHandshake(error);
                             }));
}

void RPCConnection::OnHandshake(const boost::system::error_code& error)
{
    // Close cancels the handshake, but its handler still runs and must not touch the closed
    // connection.
    if (m_phase == CLOSED) return;
    if (error) {
        Close();
        return;
    }
    BeginRequest();
}

void RPCConnection::BeginRequest()
{
    // The reader is emptied but m_input is not: bytes the client sent ahead of the last reply are
    // the start of this request.
    m_reader.WipeAndReset();
    m_fAdmitted = false;
    m_headerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nHeaderDeadlineMs);
    ProcessInput();
}

void RPCConnection::ProcessInput()
{
    // Feed returns how many bytes it took and stops at the end of the message. If one read brings
    // 500 bytes and the first request is 300 long, m_nInputBegin becomes 300, and the next
    // BeginRequest feeds the other 200 without reading.
    m_nInputBegin += m_reader.Feed(m_input.data() + m_nInputBegin, m_nInputEnd - m_nInputBegin);
    // A client without the password must not make us read (and hold) a body.
    if (m_reader.HeadersDone() && !m_fAdmitted && !AdmitRequest())
        return;
    // A broken message also goes to ServeRequest, which closes the connection without a reply.
    if (m_reader.Done() || m_reader.Broken()) {
        ServeRequest();
    } else if (m_fInputEnded) {
        // The end of input may itself complete a message that has begun. With nothing begun the
        // client simply left, and the connection is closed.
        if (m_reader.Started()) m_reader.EndOfInput();
        if (m_reader.Done())
            ServeRequest();
        else
            Close();
    } else {
        StartRead();
    }
}

template <class Handler>
void RPCConnection::AsyncReadSome(Handler handler)
{
    // Reads to the front of m_input and overwrites what is there, so it must not be called while
    // bytes in it are still wanted.
    auto buffer = asio::buffer(m_input);
    if (m_fUseTls)
        m_stream.async_read_some(buffer, asio::bind_executor(m_strand, std::move(handler)));
    else
        Socket().async_read_some(buffer, asio::bind_executor(m_strand, std::move(handler)));
}

void RPCConnection::StartRead()
{
    if (m_fStopRequested) {
        Close();
        return;
    }
    m_phase = READING;
    // Reached only with a message neither done nor broken; this relies on Feed having taken all
    // the input of such a message.
    m_nInputBegin = m_nInputEnd = 0;
    SetReadDeadline();
    AsyncReadSome([self = shared_from_this()](const auto& error, size_t nRead) { self->OnRead(error, nRead); });
}

void RPCConnection::OnRead(const boost::system::error_code& error, size_t nRead)
{
    if (m_phase == CLOSED) return;
    // Without this the read deadline would stay set while a command runs.
    ClearDeadline();
    if (error) {
        // Many TLS clients close without the closing alert, which shows up as stream_truncated; it
        // is treated like an ordinary end of input.
        const bool fEnded = error == asio::error::eof || error == ssl::error::stream_truncated;
        if (!fEnded) {
            Close();
            return;
        }
        m_fInputEnded = true;
    }
    m_nInputEnd = nRead;
    ProcessInput();
}

bool RPCConnection::AdmitRequest()
{
    // Each refusal below sends its reply without keep-alive, so a refused client has to connect
    // again for another attempt.
    m_phase = DISPATCHING;
    if (m_reader.Path() != "/") {
        SendReply(BuildHTTPReply(404, "", false), false);
        return false;
    }
    // Remembered so that ServeRequest runs the command in the mode its headers were judged in.
    m_fSimpleMode = IsSimpleRPCMode();
    if (m_fSimpleMode) {
        if (!IsSimpleModeRequestAllowed(m_reader.Headers())) {
            SendReply(BuildHTTPReply(403, "", false), false);
            return false;
        }
    } else if (!m_reader.Headers().count("authorization")) {
        // A request without credentials is not a wrong guess, so it is neither logged nor delayed.
        SendReply(BuildHTTPReply(401, "", false), false);
        return false;
    } else if (!CheckHTTPBasicAuth(m_reader.Headers(), m_server.ExpectedCredentials())) {
        WriteLog("ThreadRPCServer incorrect password attempt from %s\n",
                 PeerAddressString(Unmapped(m_peer.address())).c_str());
        // Each wrong guess then holds one of the 128 connection slots for 250 ms, so at most 512
        // guesses a second get an answer.
        if (m_server.PasswordLength() < STRONG_PASSWORD_LENGTH)
            DelayUnauthorized();
        else
            SendReply(BuildHTTPReply(401, "", false), false);
        return false;
    }
    m_fAdmitted = true;
    return true;
}

void RPCConnection::ServeRequest()
{
    m_phase = DISPATCHING;
    if (m_reader.Broken()) {
        Close();
        return;
    }
    // A message whose headers were completed only by EndOfInput has not passed the check in
    // ProcessInput.
    if (!m_fAdmitted && !AdmitRequest())
        return;
    // Connections stay open unless the client asks otherwise; ExecuteRequestBody turns this off
    // when the request fails.
    bool fKeepAlive = m_reader.Header("connection") != "close";
    std::string head = ExecuteRequestBody(m_reader.Body(), m_fSimpleMode, fKeepAlive, m_replyBody, m_fPublicReply);
    // The request may hold a passphrase or key, so it is wiped before the possibly slow write of
    // the reply. It must stay until ExecuteRequestBody, which reads the body by reference, has
    // returned.
    m_reader.WipeAndReset();
    SendReply(std::move(head), fKeepAlive);
}

void RPCConnection::DelayUnauthorized()
{
    // Waits on the timer, so no worker thread is blocked; OnTimer sends the 401. No read is under
    // way meanwhile, so the client's further input is left alone.
    m_phase = DELAYING;
    m_reader.WipeAndReset();
    SetDeadline(WRONG_PASSWORD_DELAY);
}

void RPCConnection::SendReply(std::string head, bool fKeepAlive)
{
    WipeString(m_replyHead);
    // The write refers to m_replyHead and m_replyBody without copying them, so both must stay
    // unchanged until OnWritten; the handler's pointer keeps the connection alive that long.
    m_replyHead = std::move(head);
    m_fKeepAlive = fKeepAlive;
    m_phase = WRITING;
    // One deadline covers the whole reply, not each piece of it. A client that takes longer to
    // accept a large reply is cut off by OnTimer.
    SetDeadline(std::chrono::milliseconds(nReadWaitMs));
    auto handler = asio::bind_executor(m_strand, [self = shared_from_this()](const auto& error, size_t) {
        self->OnWritten(error);
    });
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(m_replyHead), asio::buffer(m_replyBody)};
    if (m_fUseTls)
        asio::async_write(m_stream, buffers, std::move(handler));
    else
        asio::async_write(Socket(), buffers, std::move(handler));
}

void RPCConnection::OnWritten(const boost::system::error_code& error)
{
    // The deadline may have closed the connection during the write, and Close has then wiped both
    // strings.
    if (m_phase == CLOSED) return;
    ClearDeadline();
    WipeString(m_replyHead);
    // Public replies skip the wipe, which would cost a pass over a possibly large body.
    if (m_fPublicReply)
        ClearReplyBody(m_replyBody);
    else
        WipeReplyBody(m_replyBody);
    // Reset so that a later reply counts as private unless ExecuteRequestBody says otherwise.
    m_fPublicReply = false;
    if (error || m_fStopRequested) {
        Close();
    } else if (!m_fKeepAlive || m_fInputEnded) {
        Linger();
    } else {
        BeginRequest();
    }
}

// Half-closes and reads what the client still sends until it closes too,
// for at most LINGER_TIME.
void RPCConnection::Linger()
{
    m_phase = LINGERING;
    // After the end of the client's input there is nothing to drain, and a half-close of the bare
    // socket does not fit into a TLS session.
    if (m_fUseTls || m_fInputEnded) {
        Close();
        return;
    }
    boost::system::error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once and not renewed by OnLingerRead, so a client that keeps sending cannot stretch the
    // drain beyond this time.
    SetDeadline(std::min<std::chrono::steady_clock::duration>(LINGER_TIME, std::chrono::milliseconds(nReadWaitMs)));
    AsyncReadSome([self = shared_from_this()](const auto& error, size_t) { self->OnLingerRead(error); });
}

void RPCConnection::OnLingerRead(const boost::system::error_code& error)
{
    // The deadline may have closed the connection while this read was finishing.
    if (m_phase != LINGERING) return;
    if (error) {
        Close();
        return;
    }
    AsyncReadSome([self = shared_from_this()](const auto& error, size_t) { self->OnLingerRead(error); });
}

void RPCConnection::Close()
{
    // Several paths can end a connection, so a second call must do nothing.
    if (m_phase == CLOSED) return;
    m_phase = CLOSED;
    ClearDeadline();
    // A waiting timer handler holds a pointer to the connection; cancelling lets it go at once
    // rather than at the old expiry.
    m_timer.cancel();
    boost::system::error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_both, ignored);
    // Ends pending socket operations with an error. Their handlers find CLOSED and return, and the
    // last one to go releases the connection.
    Socket().close(ignored);
    m_reader.WipeAndReset();
    WipeString(m_replyHead);
    WipeString(m_replyBody);
}

void RPCConnection::SetDeadline(std::chrono::steady_clock::duration wait)
{
    // With the timer due at second 30, a new deadline at 35 leaves it alone, and OnTimer waits
    // again when it fires at 30. A deadline at 5.25 has to restart it, or it would be noticed 25
    // seconds late.
    m_deadline = std::chrono::steady_clock::now() + wait;
    if (!m_fTimerWaiting || m_timer.expiry() > m_deadline) WaitForDeadline();
}

// A read waits at most the read wait, and before the headers are complete no
// longer than the header deadline.
void RPCConnection::SetReadDeadline()
{
    std::chrono::steady_clock::duration wait = std::chrono::milliseconds(nReadWaitMs);
    if (!m_reader.HeadersDone()) {
        const auto untilDeadline = m_headerDeadline - std::chrono::steady_clock::now();
        // With 10 seconds left for the headers and a read wait of 30, this read waits 10. A header
        // deadline already past gives zero instead of a negative wait.
        wait = std::max<std::chrono::steady_clock::duration>(0ms, std::min(wait, untilDeadline));
    }
    SetDeadline(wait);
}

void RPCConnection::WaitForDeadline()
{
    // The replaced wait's handler still runs, and if it was already queued it may even carry no
    // error. The generation number makes it do nothing, so it cannot clear m_fTimerWaiting for the
    // new wait.
    m_timer.expires_at(m_deadline); // ends a wait under way
    m_fTimerWaiting = true;
    const uint64_t nGeneration = ++m_nTimerGeneration;
    m_timer.async_wait(asio::bind_executor(m_strand, [self = shared_from_this(), nGeneration](const auto& error) {
        if (nGeneration == self->m_nTimerGeneration) self->OnTimer(error);
    }));
}

// The deadline may have moved since the wait began: later, the timer waits
// again; cleared, it stops.
void RPCConnection::OnTimer(const boost::system::error_code& error)
{
    m_fTimerWaiting = false;
    // Close cancels the timer without starting a new wait, so the cancelled handler gets this far
    // with an error.
    if (error || m_phase == CLOSED || m_deadline == std::chrono::steady_clock::time_point::max()) return;
    if (std::chrono::steady_clock::now() < m_deadline) {
        WaitForDeadline();
        return;
    }
    // SendReply sets a deadline of its own for the 401.
    ClearDeadline();
    if (m_phase == DELAYING)
        SendReply(BuildHTTPReply(401, "", false), false);
    else
        Close();
}

// ---------------------------------------------------------------------------
// RPCServer

bool RPCServer::Listen(const tcp::endpoint& endpoint, bool fV6Only, bool& fV6OnlyFailed, std::string& strError)
{
    auto listener = std::make_unique<Listener>(rpc_io_service);
    try {
        tcp::acceptor& acceptor = listener->acceptor;
        acceptor.open(endpoint.protocol());
        // On POSIX systems this lets the port be bound again soon after a restart, while old
        // connections to it are still timing out.
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        if (endpoint.protocol() == tcp::v6()) {
            // A failure to set the option does not fail the listener; it is reported so that the
            // caller can open an IPv4 socket as well.
            boost::system::error_code v6OnlyError;
            acceptor.set_option(asio::ip::v6_only(fV6Only), v6OnlyError);
            fV6OnlyFailed = static_cast<bool>(v6OnlyError);
        }
        acceptor.bind(endpoint);
        acceptor.listen(RPC_LISTEN_BACKLOG);
    } catch (const boost::system::system_error& e) {
        strError = e.what();
        return false;
    }
    // Kept only once it is listening; after a failure the unique_ptr closes the half-opened
    // socket.
    m_listeners.push_back(std::move(listener));
    Listener& added = *m_listeners.back();
    // Nothing runs until StartWorkers, so the accept waits in the queue. It also gives the workers
    // something to do: with an empty queue they would return at once.
    asio::post(m_acceptStrand, [this, &added] { AcceptNext(added); });
    return true;
}

void RPCServer::Register(const std::shared_ptr<RPCConnection>& connection)
{
    // Called before the accept completes, so Stop also reaches connections that are still waiting
    // for a client.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nOpen;
    m_setLive.insert(connection.get());
    // Entries of ended connections are dropped here rather than in ConnectionEnded, which keeps
    // the list from growing over time.
    std::erase_if(m_vLive, [](const std::weak_ptr<RPCConnection>& live) { return live.expired(); });
    m_vLive.push_back(connection);
}

void RPCServer::ConnectionEnded(RPCConnection* connection)
{
    bool fWasFull;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Does nothing for a connection that was not registered, so the count cannot drop for it.
        if (!m_setLive.erase(connection)) return;
        // Compares the count before the decrement. Going from 128 to 127 frees the slot that
        // AcceptNext lacked; from 127 to 126 no listener was held back by the limit.
        fWasFull = m_nOpen-- >= MAX_RPC_CONNECTIONS;
    }
    // The destructor may run on different threads, while listeners may be touched on the accept
    // strand only.
    if (fWasFull && !m_fStopping) asio::post(m_acceptStrand, [this] { ResumeAccepting(); });
}

// On the accept strand.
void RPCServer::AcceptNext(Listener& listener)
{
    if (m_fStopping || !listener.acceptor.is_open() || listener.fPending) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // At the limit no accept is started, and new clients wait in the system's backlog until
        // ConnectionEnded resumes. The lock must be released before Register takes the same mutex;
        // no other registration slips in between, as they all happen on this strand.
        if (m_nOpen >= MAX_RPC_CONNECTIONS) return;
    }
    auto connection = std::make_shared<RPCConnection>(*this, rpc_io_service, rpc_tls_context, m_fUseTls);
    Register(connection);
    listener.fPending = true;
    listener.acceptor.async_accept(connection->Socket(), connection->Peer(),
                                   asio::bind_executor(m_acceptStrand, [this, &listener, connection](const auto& error) {
                                       OnAccept(listener, connection, error);
                                   }));
}

void RPCServer::OnAccept(Listener& listener, const std::shared_ptr<RPCConnection>& connection,
                         const boost::system::error_code& error)
{
    listener.fPending = false;
    // Closing the acceptor in Stop ends the pending accept with operation_aborted. The connection
    // made for it is released with the handler.
    if (error == asio::error::operation_aborted || m_fStopping) return;
    if (error) {
        // Out of descriptors, most likely: give the system a moment.
        listener.retry.expires_after(ACCEPT_RETRY_DELAY);
        listener.retry.async_wait(asio::bind_executor(m_acceptStrand, [this, &listener](const auto& waitError) {
            if (!waitError) AcceptNext(listener);
        }));
        return;
    }
    // The next accept is started first, so a slow client does not hold up others.
    AcceptNext(listener);
    // The socket's executor is the connection's strand. Calling Start directly would run it on the
    // accept strand, beside handlers of the connection.
    asio::post(connection->Socket().get_executor(), [connection] { connection->Start(); });
}

void RPCServer::ResumeAccepting()
{
    for (const auto& listener : m_listeners)
        AcceptNext(*listener);
}

void RPCServer::RunWorker()
{
    while (true) {
        try {
            // An exception thrown by a handler leaves run(), and calling it again carries on with
            // the queue, so one failed request does not cost a worker. A normal return means that
            // no work is left, which ends the thread.
            rpc_io_service.run();
            return;
        } catch (const std::exception& e) {
            ReportException(&e, "rpcworker");
        }
    }
}

void RPCServer::StartWorkers()
{
    // A command occupies its worker until it returns, so with the default of 4 a fifth request
    // waits. Zero or less starts no worker.
    for (int i = 0; i < GetIntOption("-rpcthreads", 4); ++i)
        rpc_thread_group.emplace_back([this] { RunWorker(); });
}

void RPCServer::Stop()
{
    // Set before anything else so that connections accepted from now on are not served and no new
    // accept is started.
    m_fStopping = true;
    asio::post(m_acceptStrand, [this] {
        for (const auto& listener : m_listeners) {
            boost::system::error_code ignored;
            listener->acceptor.close(ignored);
            listener->retry.cancel();
        }
    });
    // Strong pointers are collected under the lock but released outside it. The last release runs
    // the connection's destructor, which locks the same mutex and would otherwise deadlock.
    std::vector<std::shared_ptr<RPCConnection>> vLive;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& live : m_vLive)
            if (auto connection = live.lock()) vLive.push_back(std::move(connection));
    }
    for (const auto& connection : vLive)
        connection->RequestStop();
    vLive.clear();
    // A worker returns when no sockets, timers or handlers are left, so this waits for running
    // commands and for replies being written. Calling it from a worker would make that thread wait
    // for itself.
    for (std::thread& worker : rpc_thread_group)
        worker.join();
    rpc_thread_group.clear();
    // Without workers (or after them) what is left runs here, so every
    // connection ends while the server still exists.
    rpc_io_service.restart();
    rpc_io_service.run();
}

// ---------------------------------------------------------------------------
// Start-up

std::string PasswordHint()
{
    std::string strWho = "To use tovalined";
    if (mapOptions.count("-server"))
        strWho = FormatString(Localize("To use the %s option"), "\"-server\"");
    else if (mapOptions.count("-daemon"))
        strWho = FormatString(Localize("To use the %s option"), "\"-daemon\"");
    // The suggested password is 32 random bytes in Base58, which has no spaces or punctuation that
    // would need quoting in the configuration file.
    unsigned char random[32];
    RAND_bytes(random, sizeof(random));
    std::string strPassword = EncodeBase58(random, random + sizeof(random));
    // Unlike a plain memset, this is not dropped by the optimiser even though the array is not
    // read again.
    OPENSSL_cleanse(random, sizeof(random));
    std::string strHint = FormatString(
        Localize("%s, you must set a rpcpassword in the configuration file:\n%s\nIt is recommended you use the "
                 "following random password:\nrpcuser=tovalinerpc\nrpcpassword=%s\n(you do not need to remember "
                 "this password)\nThe username and password MUST NOT be the same.\nIf the file does not exist, "
                 "create it with owner-readable-only file permissions.\nIt is also recommended to set alertnotify "
                 "so you are notified of problems;\nfor example: alertnotify=echo %%s | mail -s \"Tovaline Alert\" "
                 "admin@example.com\n"),
        strWho.c_str(), ConfigFilePath().string().c_str(), strPassword.c_str());
    // The returned text still contains the password, so the caller keeps it out of the log.
    WipeString(strPassword);
    return strHint;
}

void ShowRPCError(std::string message)
{
    uiSignals.ShowMessage(message, "", STYLE_ERROR_BOX);
    RequestShutdown();
}

boost::filesystem::path TLSFilePath(const std::string& strOption, const char* pszDefault)
{
    boost::filesystem::path path(GetOption(strOption, pszDefault));
    // A relative path is taken from the data directory, not from the working directory of the
    // process.
    if (!path.is_complete()) path = GetDataDirectory(true) / path;
    return path;
}

void LoadTLSFiles(ssl::context& context)
{
    const boost::filesystem::path certificate = TLSFilePath("-rpcsslcertificatechainfile", "server.cert");
    // A missing file is logged and the start goes on, while a file that exists but cannot be
    // loaded makes asio throw, which StartRPCThreads passes on after dropping the server.
    if (boost::filesystem::exists(certificate))
        context.use_certificate_chain_file(certificate.string());
    else
        WriteLog("ThreadRPCServer ERROR: missing server certificate file %s\n", certificate.string().c_str());
    const boost::filesystem::path key = TLSFilePath("-rpcsslprivatekeyfile", "server.pem");
    if (boost::filesystem::exists(key))
        context.use_private_key_file(key.string(), ssl::context::pem);
    else
        WriteLog("ThreadRPCServer ERROR: missing server private key file %s\n", key.string().c_str());
    const std::string strCiphers = GetOption("-rpcsslciphers", "TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH");
    SSL_CTX_set_cipher_list(context.native_handle(), strCiphers.c_str());
}

std::string ListenError(const char* pszFormat, const std::string& strPort, const std::string& strError)
{
    std::string strMessage = Localize(pszFormat);
    // The port is put in as text after the translation, because FormatString is given the error
    // text as its only argument. For port 51338 the %u becomes 51338 and the %s is left to fill.
    const size_t at = strMessage.find("%u");
    if (at != std::string::npos) strMessage.replace(at, 2, strPort);
    return FormatString(strMessage, strError.c_str());
}

// Steps 5 to 7 of the start: both loopback sockets, or one socket for every
// interface with "-rpcallowip". The error text of the last failure.
bool ListenOnRPCPort(RPCServer& server, std::string& strMessage)
{
    const bool fLoopback = !mapOptions.count("-rpcallowip");
    const int64_t nPort = GetIntOption("-rpcport", fTestNetwork ? 61338 : 51338);
    const std::string strPort = std::to_string(nPort);
    const char* pszV6 = "An error occurred while setting up the RPC port %u for listening on IPv6, falling back to IPv4: %s";
    const char* pszV4 = "An error occurred while setting up the RPC port %u for listening on IPv4: %s";
    // Checked before the cast, which would otherwise wrap: 65537 would become port 1.
    if (nPort < 1 || nPort > 65535) {
        strMessage = ListenError(pszV4, strPort, "port out of range");
        return false;
    }
    const auto port = static_cast<unsigned short>(nPort);
    std::string strError;
    bool fV6OnlyFailed = false;
    const asio::ip::address v6 = fLoopback ? asio::ip::address(asio::ip::address_v6::loopback())
                                           : asio::ip::address(asio::ip::address_v6::any());
    // For all interfaces the IPv6 socket is asked to take IPv4 clients too. The loopback socket is
    // limited to IPv6, since IPv4 loopback gets a socket of its own.
    bool fListening = server.Listen(tcp::endpoint(v6, port), fLoopback, fV6OnlyFailed, strError);
    if (!fListening) strMessage = ListenError(pszV6, strPort, strError);
    // An IPv4 socket is needed when IPv6 failed, for loopback, or when the two-family option could
    // not be set. One working socket is enough for success, so strMessage may hold a text even
    // when the result is true.
    if (!fListening || fLoopback || fV6OnlyFailed) {
        const asio::ip::address v4 = fLoopback ? asio::ip::address(asio::ip::address_v4::loopback())
                                               : asio::ip::address(asio::ip::address_v4::any());
        bool fUnused = false;
        if (server.Listen(tcp::endpoint(v4, port), false, fUnused, strError))
            fListening = true;
        else
            strMessage = ListenError(pszV4, strPort, strError);
    }
    return fListening;
}

} // namespace

// ---------------------------------------------------------------------------
// Interface

bool IsSimpleRPCMode()
{
    // Runs without a password, so each option that suggests a server, remote clients or configured
    // credentials turns it off.
    return GetBoolOption("-rpcsimple", true) && !mapOptions.count("-server") && !mapOptions.count("-daemon") &&
           !mapOptions.count("-rpcallowip") && GetOption("-rpcuser", "").empty() &&
           GetOption("-rpcpassword", "").empty();
}

std::string PeerAddressString(const asio::ip::address& address) { return address.to_string(); }

bool IsRPCClientAllowed(const asio::ip::address& address)
{
    const asio::ip::address judged = Unmapped(address);
    if (judged.is_v4() && judged.to_v4().to_bytes()[0] == 127) return true;
    if (judged.is_v6() && judged.to_v6().is_loopback() && judged.to_v6().scope_id() == 0) return true;
    const auto it = mapMultiOptions.find("-rpcallowip");
    if (it == mapMultiOptions.end()) return false;
    // Patterns are matched against the address as text: 192.168.1.* admits 192.168.1.7.
    const std::string strAddress = PeerAddressString(judged);
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const std::string& strPattern) { return MatchWildcard(strAddress, strPattern); });
}

bool CheckHTTPBasicAuth(const HTTPHeaders& headers, const std::string& strExpected)
{
    const auto it = headers.find("authorization");
    // The scheme must be spelled exactly "Basic " with its space; other spellings count as wrong
    // credentials.
    if (it == headers.end() || it->second.compare(0, 6, "Basic ") != 0) return false;
    std::string strEncoded = it->second.substr(6);
    const size_t begin = strEncoded.find_first_not_of(" \t\r\n\f\v");
    const size_t end = strEncoded.find_last_not_of(" \t\r\n\f\v");
    strEncoded = begin == std::string::npos ? std::string() : strEncoded.substr(begin, end - begin + 1);
    std::string strGiven = FromBase64(strEncoded);
    WipeString(strEncoded);
    bool fEqual;
    // Handled apart because the loop below would divide by a size of zero.
    if (strExpected.empty()) {
        fEqual = strGiven.empty();
    } else {
        // Differences are gathered over all given bytes, so the time taken does not tell where the
        // first wrong one is. Including the sizes matters because the index wraps: "abab" against
        // "ab" matches at each byte, but 4 ^ 2 leaves 6 and the check fails.
        size_t acc = strGiven.size() ^ strExpected.size();
        for (size_t i = 0; i < strGiven.size(); ++i)
            acc |= static_cast<unsigned char>(strGiven[i] ^ strExpected[i % strExpected.size()]);
        fEqual = acc == 0;
    }
    WipeString(strGiven);
    return fEqual;
}

bool IsSimpleModeRequestAllowed(const HTTPHeaders& headers)
{
    // Browsers add Origin to requests that scripts send to another site. No password protects
    // simple mode, so such requests are refused.
    if (headers.count("origin")) return false;
    const auto it = headers.find("host");
    if (it == headers.end()) return true;
    const std::string& strHost = it->second;
    std::string strName;
    if (!strHost.empty() && strHost[0] == '[') {
        const size_t close = strHost.find(']');
        if (close == std::string::npos) return false;
        strName = strHost.substr(0, close + 1);
        // After the bracket only a port may follow: "[::1]:51338" goes on to the comparison,
        // "[::1]x" is refused.
        if (close + 1 < strHost.size() && strHost[close + 1] != ':') return false;
        return strName == "[::1]";
    }
    strName = strHost.substr(0, strHost.find(':'));
    for (char& c : strName)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (strName == "localhost") return true;
    boost::system::error_code error;
    // The overload with an error code does not throw, so an empty name or a host name other than
    // localhost ends in a refusal.
    const asio::ip::address_v4 v4 = asio::ip::make_address_v4(strName, error);
    return !error && v4.to_bytes()[0] == 127;
}

void SetRPCTimeoutsForTesting(std::chrono::milliseconds headerDeadline, std::chrono::milliseconds readWait)
{
    // Takes effect when a deadline is next computed; those already set stay as they are.
    nHeaderDeadlineMs = headerDeadline.count();
    nReadWaitMs = readWait.count();
}

void SetRPCCommandTableForTesting(const CRPCCommandTable* table)
{
    pServedTable = table ? table : &rpc_command_table;
}

bool IsRPCRunning() { return rpcServer != nullptr; }

void StartRPCThreads()
{
    // A second start would replace a server whose workers still run.
    assert(!rpcServer);
    const std::string strUser = GetOption("-rpcuser", "");
    std::string strPassword = GetOption("-rpcpassword", "");
    // A password equal to the user name is refused like an empty one. Simple mode is exempt, as it
    // uses none.
    if ((strPassword.empty() || strUser == strPassword) && !IsSimpleRPCMode()) {
        uiSignals.ShowMessage(PasswordHint(), "", STYLE_ERROR_BOX | STYLE_NOT_FOR_LOG);
        RequestShutdown();
        return;
    }
    const bool fUseTls = GetBoolOption("-rpcssl", false);
    rpcServer = std::make_unique<RPCServer>(fUseTls, strUser + ":" + strPassword, strPassword.size());
    WipeString(strPassword);
    if (fUseTls) {
        try {
            LoadTLSFiles(rpcServer->rpc_tls_context);
        } catch (...) {
            // Nothing is listening yet, so the server can be dropped without Stop. The exception
            // goes on to the caller with IsRPCRunning false again.
            rpcServer.reset();
            throw;
        }
    }
    if (mapOptions.count("-rpcallowip") && !fUseTls)
        uiSignals.ShowMessage(Localize("-rpcallowip admits clients from other hosts, but without -rpcssl their "
                                       "passwords and requests cross the network in the clear."),
                              "", STYLE_WARNING_BOX);
    std::string strMessage;
    if (!ListenOnRPCPort(*rpcServer, strMessage)) {
        // rpcServer stays set on this path, so EndRPCThreads has to be called before another
        // start.
        ShowRPCError(strMessage);
        return;
    }
    // Must follow the listeners, whose queued accepts keep the workers from returning at once.
    rpcServer->StartWorkers();
}

void EndRPCThreads()
{
    if (!rpcServer) return;
    // The connections refer to the server, so they must all have ended before it is destroyed.
    rpcServer->Stop();
    rpcServer.reset();
}
