// "getblock" of a block of about 199000 bytes through the real RPC server on
// loopback, over one kept-alive connection, next to the same block
// serialized and hex-encoded in memory.
//
// The chain is built once into a data directory with the tests' chain
// builder (compiled into main_bench.cpp); each benchmark run loads it and
// starts the server on a free port.
#include "test/chainbuilder.h"

#include "bench/benchutil.h"
#include "chain.h"
#include "clientversion.h"
#include "httpmessage.h"
#include "json.h"
#include "rpcblockchain.h"
#include "rpcserver.h"
#include "serialize.h"
#include "strencodings.h"
#include "util.h"

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t BIG_BLOCK_BYTES = 199000;
const char* const BENCH_RPC_USER = "bench";
const char* const BENCH_RPC_PASSWORD = "bench-password-for-loopback";

// The chain: 121 blocks, then two blocks of about BIG_BLOCK_BYTES each, every
// one a chain of spends starting from the first coinbase. The first lies
// below the tip, the second is the tip.
struct CBenchChain {
    boost::filesystem::path path;
    CBlock big;
    CBlock tip;
};

// A block on the tip of spends continuing from `from`, of about
// BIG_BLOCK_BYTES; from becomes its last transaction.
CBlock MineBigBlock(CChainBuilder& builder, CTransaction& from)
{
    std::vector<CTransaction> vtx;
    size_t nBytes = 1000; // header, coinbase and count
    while (nBytes < BIG_BLOCK_BYTES - 400) {
        vtx.push_back(builder.Spend(from, 0, 1, 1000));
        from = vtx.back();
        nBytes += GetSerializeSize(from, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    }
    CBlock block;
    {
        SCOPED_LOCK(cs_main);
        block = builder.Mine(pindexTip, vtx);
    }
    if (!CChainBuilder::Process(block))
        std::abort();
    return block;
}

const CBenchChain& BenchChain()
{
    static BenchDataDir dir;
    static const CBenchChain chain = [] {
        CBenchChain built;
        built.path = dir.path / "node";
        CTestNode node(built.path);
        CChainBuilder builder;
        if (!builder.Extend(121))
            std::abort();
        CTransaction from = builder.CoinbaseAt(1);
        built.big = MineBigBlock(builder, from);
        built.tip = MineBigBlock(builder, from);
        return built;
    }();
    return chain;
}

unsigned short FreeLoopbackPort()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// The loaded chain and a running server, for one benchmark run.
class CBenchServer
{
public:
    CBenchServer() : port(FreeLoopbackPort()), node(BenchChain().path, Options(port))
    {
        StartRPCThreads();
        if (!IsRPCRunning())
            std::abort();
    }
    ~CBenchServer() { EndRPCThreads(); }

    const unsigned short port;

private:
    static std::vector<std::string> Options(unsigned short nPort)
    {
        return {"-rpcuser=" + std::string(BENCH_RPC_USER), "-rpcpassword=" + std::string(BENCH_RPC_PASSWORD),
                "-rpcport=" + std::to_string(nPort), "-server"};
    }

    CTestNode node;
};

// One kept-alive HTTP connection posting JSON-RPC requests.
class CBenchClient
{
public:
    explicit CBenchClient(unsigned short port) : socket(io)
    {
        socket.connect({boost::asio::ip::address_v4::loopback(), port});
        socket.set_option(boost::asio::ip::tcp::no_delay(true));
        const std::string credentials = std::string(BENCH_RPC_USER) + ":" + BENCH_RPC_PASSWORD;
        strAuthorization = "Basic " + ToBase64(credentials);
    }

    // The reply body of one call; aborts on any failure.
    std::string Call(const std::string& strBody)
    {
        const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                    "Connection: keep-alive\r\nAuthorization: " +
                                    strAuthorization + "\r\nContent-Length: " + std::to_string(strBody.size()) +
                                    "\r\n\r\n" + strBody;
        boost::asio::write(socket, boost::asio::buffer(request));
        HTTPMessageReader reader(HTTPMessageReader::REPLY);
        while (!reader.Done()) {
            if (pending.empty()) {
                char buffer[1 << 16];
                boost::system::error_code error;
                const size_t n = socket.read_some(boost::asio::buffer(buffer), error);
                if (error || reader.Broken())
                    std::abort();
                pending.assign(buffer, n);
            }
            pending.erase(0, reader.Feed(pending.data(), pending.size()));
        }
        if (reader.Status() != 200)
            std::abort();
        return std::move(reader.Body());
    }

private:
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket;
    std::string strAuthorization;
    std::string pending;
};

std::string GetBlockRequest(const CBlock& block, bool fVerbose)
{
    return "{\"method\":\"getblock\",\"params\":[\"" + block.GetHash().ToHex() + "\"," +
           (fVerbose ? "true" : "false") + "],\"id\":1}";
}

void RunGetBlock(benchmark::State& state, const CBlock& block, bool fVerbose)
{
    CBenchServer server;
    CBenchClient client(server.port);
    const std::string request = GetBlockRequest(block, fVerbose);
    // The reply must carry the block: check once, outside the timing.
    JSONValue reply;
    if (!ReadJSON(client.Call(request), reply) || !reply["error"].isNull() ||
        (!fVerbose && reply["result"].getStr() != BlockToHex(block)))
        std::abort();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.Call(request));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(GetSerializeSize(block, SERIAL_NETWORK, PEER_PROTOCOL_VERSION)));
}

} // namespace

// Reference: the block of BM_RPCGetBlockHex serialized and hex-encoded in memory.
static void BM_BlockToHex(benchmark::State& state)
{
    const CBlock& block = BenchChain().big;
    for (auto _ : state)
        benchmark::DoNotOptimize(BlockToHex(block));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(GetSerializeSize(block, SERIAL_NETWORK, PEER_PROTOCOL_VERSION)));
}
BENCHMARK(BM_BlockToHex)->Unit(benchmark::kMicrosecond);

// "getblock <id> false" of the big block, below the tip.
static void BM_RPCGetBlockHex(benchmark::State& state)
{
    RunGetBlock(state, BenchChain().big, false);
}
BENCHMARK(BM_RPCGetBlockHex)->Unit(benchmark::kMicrosecond);

// "getblock <id>" (the object) of the big block.
static void BM_RPCGetBlockObject(benchmark::State& state)
{
    RunGetBlock(state, BenchChain().big, true);
}
BENCHMARK(BM_RPCGetBlockObject)->Unit(benchmark::kMicrosecond);

// "getblock <id> false" of the tip, a block of the same size.
static void BM_RPCGetTipBlockHex(benchmark::State& state)
{
    RunGetBlock(state, BenchChain().tip, false);
}
BENCHMARK(BM_RPCGetTipBlockHex)->Unit(benchmark::kMicrosecond);
