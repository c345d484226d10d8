// Nodes talking over loopback, each a real tovalined: a new node syncing a
// chain from a peer next to one node importing the same blocks from a file,
// and a transaction crossing a line of three nodes next to ping round trips
// over the links of such a line.
#include "bench/benchdaemon.h"
#include "bench/benchutil.h"
#include "hash.h"
#include "strencodings.h"
#include "test/testutil.h"
#include "uint256.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

const unsigned char TEST_MESSAGE_START[4] = {0xc2, 0xe3, 0xcb, 0xfa};

void AppendLE(std::vector<unsigned char>& out, uint64_t value, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

uint64_t ReadLE(const unsigned char* p, int nBytes)
{
    uint64_t value = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// A peer speaking just enough of the wire protocol to hand over
// transactions and watch announcements: version, verack, ping, pong, tx, inv.
class CBenchPeer
{
public:
    explicit CBenchPeer(int nPort)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        fConnected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~CBenchPeer() { close(fd); }
    CBenchPeer(const CBenchPeer&) = delete;
    CBenchPeer& operator=(const CBenchPeer&) = delete;

    bool Handshake()
    {
        std::vector<unsigned char> payload;
        AppendLE(payload, 70024, 4);
        AppendLE(payload, 1, 8);
        AppendLE(payload, static_cast<uint64_t>(time(nullptr)), 8);
        for (int n = 0; n < 2; ++n) { // receiver and sender: services, ::ffff:127.0.0.1, port 0
            AppendLE(payload, 1, 8);
            const unsigned char ip[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
            payload.insert(payload.end(), ip, ip + 16);
            AppendLE(payload, 0, 2);
        }
        AppendLE(payload, 0x5eed5eed5eed5eedULL, 8);
        const std::string agent = "/bench:1/";
        payload.push_back(static_cast<unsigned char>(agent.size()));
        payload.insert(payload.end(), agent.begin(), agent.end());
        AppendLE(payload, 0, 4);
        return fConnected && Send("version", payload) && WaitFor("verack") && Send("verack", {});
    }

    bool Send(const std::string& command, const std::vector<unsigned char>& payload)
    {
        std::vector<unsigned char> message(TEST_MESSAGE_START, TEST_MESSAGE_START + 4);
        message.resize(16, 0);
        std::memcpy(&message[4], command.data(), command.size());
        AppendLE(message, payload.size(), 4);
        const uint256 hash = Sha256d(payload.begin(), payload.end());
        message.insert(message.end(), hash.begin(), hash.begin() + 4);
        message.insert(message.end(), payload.begin(), payload.end());
        return send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }

    // The payload of the next command message (pings answered meanwhile);
    // nothing when the connection ends or stays silent for 10 s.
    std::optional<std::vector<unsigned char>> WaitFor(const std::string& command)
    {
        for (;;) {
            std::string got;
            std::vector<unsigned char> payload;
            if (!Receive(got, payload))
                return std::nullopt;
            if (got == command)
                return payload;
            if (got == "ping")
                Send("pong", payload);
        }
    }

    // Waits for an "inv" that lists the transaction.
    bool WaitForTxInv(const uint256& txid)
    {
        for (;;) {
            const std::optional<std::vector<unsigned char>> payload = WaitFor("inv");
            if (!payload)
                return false;
            const std::vector<unsigned char>& inv = *payload;
            size_t nPos = inv.empty() ? 0 : (inv[0] < 253 ? 1 : 3); // at most 50000 items
            for (; nPos + 36 <= inv.size(); nPos += 36)
                if (ReadLE(&inv[nPos], 4) == 1 && std::memcmp(&inv[nPos + 4], txid.begin(), 32) == 0)
                    return true;
        }
    }

    bool PingRoundTrip(uint64_t nNonce)
    {
        std::vector<unsigned char> payload;
        AppendLE(payload, nNonce, 8);
        if (!Send("ping", payload))
            return false;
        for (;;) {
            const std::optional<std::vector<unsigned char>> pong = WaitFor("pong");
            if (!pong)
                return false;
            if (pong->size() == 8 && ReadLE(pong->data(), 8) == nNonce)
                return true;
        }
    }

private:
    bool ReadExactly(unsigned char* p, size_t n)
    {
        while (n > 0) {
            const ssize_t nRead = recv(fd, p, n, 0);
            if (nRead <= 0)
                return false;
            p += nRead;
            n -= static_cast<size_t>(nRead);
        }
        return true;
    }

    bool Receive(std::string& command, std::vector<unsigned char>& payload)
    {
        unsigned char header[24];
        if (!ReadExactly(header, sizeof(header)) || std::memcmp(header, TEST_MESSAGE_START, 4) != 0)
            return false;
        command.assign(reinterpret_cast<const char*>(header + 4), strnlen(reinterpret_cast<const char*>(header + 4), 12));
        const uint64_t nSize = ReadLE(header + 16, 4);
        if (nSize > (1u << 25))
            return false;
        payload.resize(nSize);
        return nSize == 0 || ReadExactly(payload.data(), nSize);
    }

    int fd = -1;
    bool fConnected = false;
};

bool WaitForHeight(const CBenchNode& node, long long nHeight, int nMillis)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nMillis);
    while (Clock::now() < deadline) {
        if (node.BlockCount() == nHeight)
            return true;
        usleep(5000);
    }
    return false;
}

std::vector<std::string> ConnectArgs(const CBenchNode* pConnectTo)
{
    if (pConnectTo == nullptr)
        return {};
    return {"-connect=127.0.0.1:" + std::to_string(pConnectTo->nPort)};
}

// A listening node on a copy of the imported chain.
std::unique_ptr<CBenchNode> StartListening(const fs::path& dir, const CBenchNode* pConnectTo, const std::string& chain)
{
    CopyImported(chain, dir);
    return std::make_unique<CBenchNode>(dir, ConnectArgs(pConnectTo), true);
}

} // namespace

// One node imports the bench chain's file with "-loadblock": from exec
// until its tip is the file's last block.
static void BM_ImportBlockFile(benchmark::State& state)
{
    BenchDataDir dir;
    int nRun = 0;
    const std::string file = std::string(TOVALINE_SOURCE_DIR) + "/" + BENCH_CHAIN_FILE;
    for (auto _ : state) {
        const fs::path data = dir.path / ("import-" + std::to_string(nRun++));
        fs::create_directories(data);
        auto node = std::make_unique<CBenchNode>(data, std::vector<std::string>{"-loadblock=" + file});
        if (!WaitForHeight(*node, state.range(0), 120000))
            state.SkipWithError("the import did not reach the tip");
        state.PauseTiming();
        node.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportBlockFile)->Arg(BENCH_CHAIN_HEIGHT)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A new node B syncs the same blocks from node A over loopback: from B's
// exec until its tip is the chain's last block.
static void BM_InitialSync(benchmark::State& state)
{
    BenchDataDir dir;
    const std::unique_ptr<CBenchNode> source = StartListening(dir.path / "source", nullptr, BENCH_CHAIN_FILE);
    if (!source->WaitReady() || source->BlockCount() != state.range(0)) {
        state.SkipWithError("the source node did not start on the chain");
        return;
    }
    int nRun = 0;
    for (auto _ : state) {
        const fs::path data = dir.path / ("sync-" + std::to_string(nRun++));
        fs::create_directories(data);
        auto node = std::make_unique<CBenchNode>(data, ConnectArgs(source.get()));
        if (!WaitForHeight(*node, state.range(0), 120000))
            state.SkipWithError("the new node did not sync to the tip");
        state.PauseTiming();
        node.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InitialSync)->Arg(BENCH_CHAIN_HEIGHT)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

namespace {

// A, B and C on the fixture chain in a line (B dials A, C dials B), with a
// bench peer on A and one on C.
struct CLine3 {
    BenchDataDir dir;
    std::unique_ptr<CBenchNode> a, b, c;
    std::unique_ptr<CBenchPeer> peerA, peerC;

    bool Start()
    {
        a = StartListening(dir.path / "a", nullptr, FIXTURE_CHAIN_FILE);
        if (!a->WaitReady())
            return false;
        b = StartListening(dir.path / "b", a.get(), FIXTURE_CHAIN_FILE);
        if (!b->WaitReady())
            return false;
        c = StartListening(dir.path / "c", b.get(), FIXTURE_CHAIN_FILE);
        if (!c->WaitReady())
            return false;
        peerA = std::make_unique<CBenchPeer>(a->nPort);
        peerC = std::make_unique<CBenchPeer>(c->nPort);
        return peerA->Handshake() && peerC->Handshake();
    }
};

// The committed chain of unmined spends, in order (each spends the one before).
std::vector<std::pair<uint256, std::vector<unsigned char>>> LoadSpends()
{
    const std::string text = ReadWholeFile(std::string(TOVALINE_SOURCE_DIR) + "/src/test/functional/data/fixture-spends.json");
    std::vector<std::pair<uint256, std::vector<unsigned char>>> spends;
    for (size_t nAt = text.find("\"hex\": \""); nAt != std::string::npos; nAt = text.find("\"hex\": \"", nAt + 1)) {
        const size_t nStart = nAt + 8;
        const std::vector<unsigned char> raw = HexToBytes(text.substr(nStart, text.find('"', nStart) - nStart));
        spends.emplace_back(Sha256d(raw.begin(), raw.end()), raw);
    }
    return spends;
}

} // namespace

// Ping round trips with C, the far end of the line.
static void BM_PingLine3(benchmark::State& state)
{
    CLine3 line;
    if (!line.Start()) {
        state.SkipWithError("the line of three nodes did not start");
        return;
    }
    uint64_t nNonce = 1;
    for (auto _ : state)
        if (!line.peerC->PingRoundTrip(nNonce++))
            state.SkipWithError("no pong");
}
BENCHMARK(BM_PingLine3)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

// A transaction handed to A as "tx" until C announces it in an "inv".
static void BM_TxRelayLine3(benchmark::State& state)
{
    const std::vector<std::pair<uint256, std::vector<unsigned char>>> spends = LoadSpends();
    CLine3 line;
    if (spends.size() < 20 || !line.Start()) {
        state.SkipWithError("the line of three nodes did not start");
        return;
    }
    size_t nNext = 0;
    for (auto _ : state) {
        const auto& [txid, raw] = spends.at(nNext++);
        if (!line.peerA->Send("tx", raw) || !line.peerC->WaitForTxInv(txid)) {
            state.SkipWithError("C never announced the transaction");
            break;
        }
    }
}
BENCHMARK(BM_TxRelayLine3)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
