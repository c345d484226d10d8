// Loopback sockets for the network tests: listeners on free ports and a
// scripted peer that reads what it is sent and answers with fixed bytes.
#ifndef TOVALINE_TEST_NETTESTUTIL_H
#define TOVALINE_TEST_NETTESTUTIL_H

#include "net.h"
#include "test/testutil.h"
#include "timedata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A listening TCP socket on a free port of 127.0.0.1 (or ::1); -1 on failure.
inline int ListenLoopback(uint16_t& nPort, int nBacklog = 16, bool fIPv6 = false)
{
    const int h = socket(fIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (h < 0)
        return -1;
    sockaddr_storage ss{};
    socklen_t nLen;
    if (fIPv6) {
        auto* p = reinterpret_cast<sockaddr_in6*>(&ss);
        p->sin6_family = AF_INET6;
        p->sin6_addr = in6addr_loopback;
        nLen = sizeof(*p);
    } else {
        auto* p = reinterpret_cast<sockaddr_in*>(&ss);
        p->sin_family = AF_INET;
        p->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        nLen = sizeof(*p);
    }
    if (bind(h, reinterpret_cast<sockaddr*>(&ss), nLen) != 0 || listen(h, nBacklog) != 0) {
        close(h);
        return -1;
    }
    getsockname(h, reinterpret_cast<sockaddr*>(&ss), &nLen);
    nPort = ntohs(fIPv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return h;
}

// Reads exactly n bytes within nTimeoutMs; false on close, error or time-out.
inline bool ReadExactly(int h, unsigned char* p, size_t n, int nTimeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{h, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t r = recv(h, p, n, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
        }
    }
    return true;
}

inline bool WriteAll(int h, const unsigned char* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = send(h, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One accepted connection driven by a script: each step reads nRead bytes
// (kept in vReceived), then writes vSend, byte by byte with a pause when
// fSplit. After the script it closes the connection, or with fHoldOpen
// waits for the client to close it (at most 5 s): a peer that stalls.
class CScriptedPeer
{
public:
    struct Step {
        size_t nRead;
        std::vector<unsigned char> vSend;
        bool fSplit = false;
    };

    explicit CScriptedPeer(std::vector<Step> stepsIn, bool fHoldOpenIn = false)
        : steps(std::move(stepsIn)), fHoldOpen(fHoldOpenIn)
    {
        hListen = ListenLoopback(nPort);
        thread = std::thread([this] { Run(); });
    }
    ~CScriptedPeer() { Join(); }

    void Join()
    {
        if (thread.joinable())
            thread.join();
        if (hListen >= 0)
            close(hListen);
        hListen = -1;
    }

    uint16_t nPort = 0;
    std::vector<unsigned char> vReceived;

private:
    void Run()
    {
        pollfd pfd{hListen, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0)
            return;
        const int h = accept(hListen, nullptr, nullptr);
        if (h < 0)
            return;
        for (const Step& step : steps) {
            std::vector<unsigned char> v(step.nRead);
            if (!ReadExactly(h, v.data(), v.size()))
                break;
            vReceived.insert(vReceived.end(), v.begin(), v.end());
            if (!step.fSplit) {
                WriteAll(h, step.vSend.data(), step.vSend.size());
                continue;
            }
            for (unsigned char c : step.vSend) {
                WriteAll(h, &c, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        }
        unsigned char c;
        if (fHoldOpen)
            ReadExactly(h, &c, 1, 5000); // until the client closes
        close(h);
    }

    std::vector<Step> steps;
    bool fHoldOpen;
    int hListen = -1;
    std::thread thread;
};

// A queued message of a node: its command and payload.
struct CFramedMessage {
    std::string strCommand;
    std::vector<unsigned char> vPayload;
};

// The messages of a node's send queue, unframed; the framing is checked.
inline std::vector<CFramedMessage> QueuedMessages(CNode& node)
{
    SCOPED_LOCK(node.cs_vSend);
    std::vector<CFramedMessage> vMessages;
    for (const CSerializeData& data : node.vSendQueue) {
        CDataStream ss(data.begin(), data.end(), SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION);
        CMessageHeader header;
        ss >> header;
        EXPECT_TRUE(header.IsValid());
        EXPECT_EQ(header.nMessageSize, ss.size());
        EXPECT_EQ(header.nChecksum, PayloadChecksum(Sha256d(ss.begin(), ss.end())));
        vMessages.push_back({header.GetCommand(), std::vector<unsigned char>(ss.begin(), ss.end())});
    }
    return vMessages;
}

// The number of queued messages with this command.
inline size_t CountQueued(CNode& node, const std::string& strCommand)
{
    size_t n = 0;
    for (const CFramedMessage& msg : QueuedMessages(node))
        n += msg.strCommand == strCommand;
    return n;
}

// A node without a socket for the address text (port included).
inline CAddress TestAddress(const std::string& strText)
{
    CService service;
    EXPECT_TRUE(ResolveServiceLiteral(strText, service, 51339)) << strText;
    return CAddress(service);
}

// A framed message: header and payload as they go on the wire.
inline std::vector<unsigned char> FrameMessage(const char* pszCommand, const std::vector<unsigned char>& vPayload)
{
    CMessageHeader header(pszCommand, static_cast<uint32_t>(vPayload.size()));
    header.nChecksum = PayloadChecksum(Sha256d(vPayload.begin(), vPayload.end()));
    CDataStream ss(SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION);
    ss << header;
    std::vector<unsigned char> v(ss.begin(), ss.end());
    v.insert(v.end(), vPayload.begin(), vPayload.end());
    return v;
}

// Polls cond every 5 ms for up to nTimeoutMs; true once it holds.
template <typename Cond>
bool WaitUntil(Cond cond, int nTimeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The socket handler running on a listening socket of 127.0.0.1 on a free
// port; stopped, with every node freed, at tear-down.
class NetworkFixture : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        std::string strError;
        CService addrBind = TestAddress("127.0.0.1");
        addrBind.SetPortNumber(0); // a free port
        ASSERT_TRUE(OpenListenSocket(addrBind, strError)) << strError;
        sockaddr_in addr{};
        socklen_t nLen = sizeof(addr);
        getsockname(vListenSockets.back(), reinterpret_cast<sockaddr*>(&addr), &nLen);
        nListenPort = ntohs(addr.sin_port);
    }
    void TearDown() override
    {
        StopThreads();
        NetworkCleanup();
        ClearLocalAddresses();
        CNode::ClearBanned();
        {
            SCOPED_LOCK(cs_setservAddNodeAddresses);
            setservAddNodeAddresses.clear();
        }
        nMaxPeerConnections = DEFAULT_MAX_PEER_CONNECTIONS;
        SetTimeOverride(0);
        TestDataDir::TearDown();
    }

    void StartThreads() { threads.create_thread([] { TracedThreadMain("net", SocketHandlerThread); }); }
    void StopThreads()
    {
        threads.interrupt_all();
        threads.join_all();
    }

    // A raw client socket connected to our listener.
    int ConnectRaw() const
    {
        int hSocket = -1;
        EXPECT_TRUE(ConnectDirect(TestAddress("127.0.0.1:" + std::to_string(nListenPort)), hSocket, 2000));
        return hSocket;
    }

    // An outbound node of ours connected to our own listener.
    CNode* ConnectOutbound() const
    {
        const int hSocket = ConnectRaw();
        CNode* pnode = new CNode(hSocket, CAddress(TestAddress("127.0.0.1:" + std::to_string(nListenPort))));
        AddConnectedNode(pnode);
        return pnode;
    }

public:
    static size_t NodeCount()
    {
        SCOPED_LOCK(cs_vNodes);
        return vNodes.size();
    }

    // The first inbound node, referenced (Release it under cs_vNodes), or null.
    static CNode* TakeInbound(size_t nIndex = 0)
    {
        SCOPED_LOCK(cs_vNodes);
        for (CNode* pnode : vNodes)
            if (pnode->fInboundPeer && nIndex-- == 0) {
                pnode->AddRef();
                return pnode;
            }
        return nullptr;
    }

    static void ReleaseNode(CNode* pnode)
    {
        SCOPED_LOCK(cs_vNodes);
        pnode->Release();
    }

    // The commands of a node's complete received messages, taken out of vRecvMsg.
    static std::vector<CFramedMessage> TakeReceived(CNode* pnode)
    {
        std::vector<CFramedMessage> vTaken;
        {
            SCOPED_LOCK(pnode->cs_vRecvMsg);
            while (!pnode->vRecvMsg.empty() && pnode->vRecvMsg.front().IsComplete()) {
                CNetMessage& msg = pnode->vRecvMsg.front();
                vTaken.push_back({msg.msgHeader.GetCommand(),
                                  std::vector<unsigned char>(msg.ssPayload.begin(), msg.ssPayload.end())});
                pnode->vRecvMsg.pop_front();
            }
        }
        WakeSocketHandler();
        return vTaken;
    }

protected:
    boost::thread_group threads;
    uint16_t nListenPort = 0;
};

#endif
