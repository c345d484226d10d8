// A running RPC server on a free loopback port for end-to-end tests, and a
// raw socket client that sees every byte the server writes.
#ifndef TOVALINE_TEST_RPCSERVERTEST_H
#define TOVALINE_TEST_RPCSERVERTEST_H

#include "httpmessage.h"
#include "rpcserver.h"
#include "sarvexrpc.h"
#include "ui_interface.h"

#include "test/testutil.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

// A port no socket of this machine listens on right now, on 127.0.0.1 and ::1.
inline unsigned short FreeLoopbackPort()
{
    using boost::asio::ip::tcp;
    boost::asio::io_context io;
    for (int attempt = 0; attempt < 50; ++attempt) {
        tcp::acceptor v4(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        const unsigned short port = v4.local_endpoint().port();
        boost::system::error_code error;
        tcp::acceptor v6(io);
        v6.open(tcp::v6(), error);
        if (!error) v6.bind(tcp::endpoint(boost::asio::ip::address_v6::loopback(), port), error);
        if (!error) return port;
    }
    return 0;
}

// The reply text with the value of each Date header replaced by "DATE", for
// byte-exact comparisons.
inline std::string WithoutDate(std::string reply)
{
    for (size_t at = reply.find("\r\nDate: "); at != std::string::npos; at = reply.find("\r\nDate: ", at + 1)) {
        const size_t begin = at + 8;
        const size_t end = reply.find("\r\n", begin);
        if (end == std::string::npos) break;
        reply.replace(begin, end - begin, "DATE");
    }
    return reply;
}

// A blocking client over one TCP connection, with a receive time limit.
class RawClient
{
public:
    explicit RawClient(unsigned short port, const std::string& strHost = "127.0.0.1") : m_socket(m_io)
    {
        m_socket.connect({boost::asio::ip::make_address(strHost), port});
        m_socket.set_option(boost::asio::ip::tcp::no_delay(true));
        SetTimeout(std::chrono::seconds(10));
    }

    void SetTimeout(std::chrono::milliseconds timeout)
    {
        timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }

    bool Send(const std::string& text)
    {
        boost::system::error_code error;
        boost::asio::write(m_socket, boost::asio::buffer(text), error);
        return !error;
    }

    // One whole reply (headers and announced body); empty when the server
    // closed the connection first or nothing came in time.
    std::string ReadReply()
    {
        HTTPMessageReader reader(HTTPMessageReader::REPLY);
        std::string raw;
        while (true) {
            if (!m_pending.empty()) {
                const size_t used = reader.Feed(m_pending.data(), m_pending.size());
                raw.append(m_pending, 0, used);
                m_pending.erase(0, used);
                if (reader.Done()) return raw;
            }
            if (!ReadMore()) return std::string();
        }
    }

    // Everything until the server closes (or the timeout).
    std::string ReadToEnd()
    {
        while (ReadMore()) {
        }
        std::string all;
        all.swap(m_pending);
        return all;
    }

    // Whether the server has closed: a read ends without data.
    bool Closed()
    {
        if (!m_pending.empty()) return false;
        return !ReadMore() && m_fEnded;
    }

    boost::asio::ip::tcp::socket& Socket() { return m_socket; }

private:
    // Plain recv, so that the receive time limit applies (asio would wait
    // on for readiness).
    bool ReadMore()
    {
        char buffer[65536];
        const ssize_t n = ::recv(m_socket.native_handle(), buffer, sizeof(buffer), 0);
        if (n <= 0) {
            m_fEnded = n == 0 || errno == ECONNRESET;
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
        return true;
    }

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_socket;
    std::string m_pending;
    bool m_fEnded = false;
};

// A POST of body to "/" with the given extra header lines.
inline std::string PostText(const std::string& body, const std::string& strHeaders,
                            const std::string& strProtocol = "HTTP/1.1")
{
    return "POST / " + strProtocol + "\r\n" + strHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Starts the server on a free port with credentials "user:password" (plus
// extra options) and stops it at tear-down. Messages shown through the
// signal hub are kept.
class RPCServerTest : public TestDataDir
{
protected:
    static constexpr const char* kPassword = "a-password-of-24-chars!!";

    void SetUp() override
    {
        TestDataDir::SetUp();
        m_messages = uiSignals.ShowMessage.connect([this](const std::string& message, const std::string&, unsigned int style) {
            std::lock_guard<std::mutex> lock(m_mutex);
            vMessages.push_back(message);
            vStyles.push_back(style);
            return false;
        });
        fShutdownRequested = false;
    }

    void TearDown() override
    {
        EndRPCThreads();
        SetRPCTimeoutsForTesting(std::chrono::seconds(30), std::chrono::seconds(30));
        SetRPCCommandTableForTesting(nullptr);
        fShutdownRequested = false;
        m_messages.disconnect();
        TestDataDir::TearDown();
    }

    // Options for StartRPCThreads: port, credentials unless fNoCredentials,
    // then extra.
    void Start(const std::vector<std::string>& extra = {}, bool fCredentials = true)
    {
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        std::vector<std::string> options = {"-rpcport=" + std::to_string(port)};
        if (fCredentials) {
            options.push_back("-rpcuser=user");
            options.push_back(std::string("-rpcpassword=") + kPassword);
        }
        options.insert(options.end(), extra.begin(), extra.end());
        UseOptions(options);
        StartRPCThreads();
    }

    std::string AuthHeader() const { return "Authorization: Basic " + ToBase64(std::string("user:") + kPassword) + "\r\n"; }

    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return vMessages;
    }

    unsigned short port = 0;
    std::vector<unsigned int> vStyles;

private:
    std::mutex m_mutex;
    std::vector<std::string> vMessages;
    boost::signals2::scoped_connection m_messages;
};

#endif
