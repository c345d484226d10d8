// Loopback sockets for the network tests: listeners on free ports and a
// scripted peer that reads what it is sent and answers with fixed bytes.
#ifndef TOVALINE_TEST_NETTESTUTIL_H
#define TOVALINE_TEST_NETTESTUTIL_H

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

#endif
