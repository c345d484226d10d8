// Peer connection throughput: a message through the receive checks, and
// messages between two processes on the socket handler, each next to its floor.
#include "net.h"

#include "bench/benchutil.h"
#include "hash.h"
#include "netprocessing.h"
#include "util.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The peer benchmarks move their bytes in "block" messages of the largest
// size a peer accepts (a larger one closes the connection).
const size_t MESSAGE_BYTES = PayloadBound("block").nMaxBytes;

// Messages of MESSAGE_BYTES that carry the nBytes of one iteration.
size_t MessagesFor(int64_t nBytes) { return static_cast<size_t>(nBytes) / MESSAGE_BYTES; }

std::vector<unsigned char> FramedMessage(const char* pszCommand, size_t nSize)
{
    std::vector<unsigned char> vPayload(nSize, 0x5a);
    CMessageHeader header(pszCommand, static_cast<uint32_t>(nSize));
    header.nChecksum = PayloadChecksum(Sha256d(vPayload.begin(), vPayload.end()));
    CDataStream ss(SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION);
    ss << header;
    std::vector<unsigned char> vFramed(ss.begin(), ss.end());
    vFramed.insert(vFramed.end(), vPayload.begin(), vPayload.end());
    return vFramed;
}

// Framed messages handed to ReceiveBytes in 64 KiB pieces, as the socket
// handler reads them: header checks, payload growth and checksum included.
void BM_ReceiveMessage(benchmark::State& state)
{
    fLogToDebugger = true;
    const size_t nMessages = MessagesFor(state.range(0));
    std::vector<unsigned char> vFramed;
    for (size_t i = 0; i < nMessages; ++i) {
        const std::vector<unsigned char> vMessage = FramedMessage("block", MESSAGE_BYTES);
        vFramed.insert(vFramed.end(), vMessage.begin(), vMessage.end());
    }
    CNode node(-1, CAddress());
    for (auto _ : state) {
        SCOPED_LOCK(node.cs_vRecvMsg);
        for (size_t nOffset = 0; nOffset < vFramed.size(); nOffset += 65536) {
            const size_t n = std::min<size_t>(65536, vFramed.size() - nOffset);
            if (!node.ReceiveBytes(reinterpret_cast<const char*>(vFramed.data() + nOffset), static_cast<unsigned int>(n)))
                state.SkipWithError("message refused");
        }
        if (node.vRecvMsg.size() != nMessages || !node.vRecvMsg.back().IsComplete())
            state.SkipWithError("messages not complete");
        node.vRecvMsg.clear();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    fLogToDebugger = false;
}
BENCHMARK(BM_ReceiveMessage)->Arg(1000000);

int ListenOnLoopback(uint16_t& nPort)
{
    const int h = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    if (bind(h, reinterpret_cast<sockaddr*>(&addr), nLen) != 0 || listen(h, 4) != 0)
        return -1;
    getsockname(h, reinterpret_cast<sockaddr*>(&addr), &nLen);
    nPort = ntohs(addr.sin_port);
    return h;
}

bool ReadFull(int h, unsigned char* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = recv(h, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteFull(int h, const unsigned char* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = send(h, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Messages in flight at once: both pairs stream, answered per message.
constexpr int WINDOW = 4;

// The floor: a raw TCP pair to a second process that reads each message
// whole, takes its SHA-256d and answers one byte.
void BM_RawLoopbackCopy(benchmark::State& state)
{
    const size_t nSize = static_cast<size_t>(state.range(0)) + CMessageHeader::HEADER_SIZE;
    uint16_t nPort = 0;
    const int hListen = ListenOnLoopback(nPort);
    const pid_t pid = fork();
    if (pid == 0) {
        const int h = accept(hListen, nullptr, nullptr);
        std::vector<unsigned char> vBuffer(nSize);
        while (ReadFull(h, vBuffer.data(), vBuffer.size())) {
            const uint256 hash = Sha256d(vBuffer.begin() + CMessageHeader::HEADER_SIZE, vBuffer.end());
            unsigned char ack = hash.begin()[0] | 1;
            if (!WriteFull(h, &ack, 1))
                break;
        }
        _exit(0);
    }
    close(hListen);
    const int h = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(nPort);
    connect(h, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    const std::vector<unsigned char> vMessage = FramedMessage("block", static_cast<size_t>(state.range(0)));
    int nOutstanding = 0;
    unsigned char ack = 0;
    for (auto _ : state) {
        if (nOutstanding == WINDOW && ReadFull(h, &ack, 1))
            --nOutstanding;
        if (!WriteFull(h, vMessage.data(), vMessage.size()))
            state.SkipWithError("copy failed");
        ++nOutstanding;
    }
    while (nOutstanding > 0 && ReadFull(h, &ack, 1))
        --nOutstanding;
    close(h);
    waitpid(pid, nullptr, 0);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawLoopbackCopy)->Arg(1000000)->UseRealTime();

// Takes the complete messages of a node; the count of those named pszCommand.
size_t TakeMessages(CNode* pnode, const char* pszCommand)
{
    size_t nCount = 0;
    SCOPED_TRY_LOCK(pnode->cs_vRecvMsg, lock);
    if (!lock.OwnsLock())
        return 0;
    while (!pnode->vRecvMsg.empty() && pnode->vRecvMsg.front().IsComplete()) {
        nCount += pnode->vRecvMsg.front().msgHeader.GetCommand() == pszCommand;
        pnode->vRecvMsg.pop_front();
    }
    if (nCount > 0)
        WakeSocketHandler();
    return nCount;
}

// The receiving process: the socket handler on a listening socket, and a
// loop that answers every complete (so checked) "block" with an "ack".
[[noreturn]] void RunReceiver(int hListen)
{
    vListenSockets.push_back(hListen);
    SetSocketNonBlocking(hListen, true);
    boost::thread_group threads;
    threads.create_thread(SocketHandlerThread);
    for (;;) {
        CNode* pnode = nullptr;
        {
            SCOPED_LOCK(cs_vNodes);
            if (!vNodes.empty()) {
                pnode = vNodes.front();
                pnode->AddRef();
            }
        }
        if (pnode == nullptr) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        for (;;) {
            for (size_t n = TakeMessages(pnode, "block"); n > 0; --n)
                pnode->SendMessage("ack");
            if (pnode->fCloseRequested)
                _exit(0);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
}

// 1 MB in block-sized messages from our node to a node in a second process,
// both on the real socket handler, each message answered once it arrived
// whole and checked; as many bytes in flight as the floor has.
void BM_PeerThroughput(benchmark::State& state)
{
    fLogToDebugger = true;
    uint16_t nPort = 0;
    const int hListen = ListenOnLoopback(nPort);
    const pid_t pid = fork();
    if (pid == 0)
        RunReceiver(hListen);
    close(hListen);

    boost::thread_group threads;
    threads.create_thread(SocketHandlerThread);
    CService addr;
    ResolveServiceLiteral("127.0.0.1:" + std::to_string(nPort), addr, 0);
    int hSocket = -1;
    if (!ConnectDirect(addr, hSocket, 5000)) {
        state.SkipWithError("connect failed");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
    }
    CNode* pnode = new CNode(hSocket, CAddress(addr));
    AddConnectedNode(pnode);
    {
        SCOPED_LOCK(cs_vNodes);
        pnode->AddRef();
    }
    const size_t nMessages = MessagesFor(state.range(0));
    const std::vector<unsigned char> vPayload(MESSAGE_BYTES - 5, 0x5a); // with its length, MESSAGE_BYTES
    size_t nOutstanding = 0;
    auto WaitForAcks = [&](size_t nMaxOutstanding) {
        while (nOutstanding > nMaxOutstanding) {
            nOutstanding -= std::min(nOutstanding, TakeMessages(pnode, "ack"));
            if (pnode->fCloseRequested) {
                state.SkipWithError("connection lost");
                return;
            }
            if (nOutstanding > nMaxOutstanding)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    };
    for (auto _ : state) {
        for (size_t i = 0; i < nMessages; ++i) {
            WaitForAcks(WINDOW * nMessages - 1);
            pnode->SendMessage("block", vPayload);
            ++nOutstanding;
        }
    }
    WaitForAcks(0);
    pnode->CloseAndDisconnect();
    {
        SCOPED_LOCK(cs_vNodes);
        pnode->Release();
    }
    waitpid(pid, nullptr, 0);
    threads.interrupt_all();
    threads.join_all();
    NetworkCleanup();
    state.SetBytesProcessed(state.iterations() * state.range(0));
    fLogToDebugger = false;
}
BENCHMARK(BM_PeerThroughput)->Arg(1000000)->UseRealTime();

} // namespace
