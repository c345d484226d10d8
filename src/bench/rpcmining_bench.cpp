// Mining command benchmarks: a getwork round trip through the real server
// against the miner's own preparation of the same template (CMinerWork), and
// a getwork fetch that rebuilds the work block over a pool of 1000
// transactions.
//
// The chain comes from the tests' chain builder (compiled into main_bench).
#include "rpcmining.h"

#include "base58.h"
#include "bench/benchutil.h"
#include "chain.h"
#include "main.h"
#include "merkletx.h"
#include "miner.h"
#include "test/chainbuilder.h"
#include "txmempool.h"
#include "httpmessage.h"
#include "rpcserver.h"
#include "sarvexrpc.h"
#include "strencodings.h"
#include "timedata.h"
#include "ui_interface.h"
#include "validationstate.h"

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>

#include <cstdlib>
#include <memory>

namespace {

// A chain of mature blocks on a fresh data directory, mined by the builder's
// key, which is also the mining key.
class CMiningBench
{
public:
    explicit CMiningBench(int nBlocks) : node(dir.path / "node")
    {
        if (!builder.Extend(nBlocks))
            std::abort();
    }

    // Fills the pool with nTx transactions: a split coinbase and spends of
    // its outputs.
    void FillPool(int nTx)
    {
        const CTransaction split = builder.Spend(builder.CoinbaseAt(1), 0, nTx - 1, 100000);
        Accept(split);
        for (int i = 0; i < nTx - 1; ++i)
            Accept(builder.Spend(split, static_cast<uint32_t>(i), 1, 100000));
    }

    BenchDataDir dir;
    CTestNode node;
    CChainBuilder builder;

private:
    static void Accept(const CTransaction& tx)
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        if (!AcceptToMemoryPool(tx, state, true, false, nullptr))
            std::abort();
    }
};

// Reference: what a miner thread prepares once per template.
void BM_MinerWorkPrepare(benchmark::State& state)
{
    CMiningBench bench(3);
    const std::unique_ptr<CBlockTemplate> tmpl =
        CreateBlockForKeyHash(bench.builder.MinerKey().GetPubKey().ComputeKeyId());
    for (auto _ : state) {
        CMinerWork work(*tmpl, bench.builder.MinerKey());
        benchmark::DoNotOptimize(work.GetTarget());
    }
}
BENCHMARK(BM_MinerWorkPrepare)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A getwork fetch that builds a new work block over 1000 pool transactions.
void BM_GetWorkRebuild1000(benchmark::State& state)
{
    CMiningBench bench(COINBASE_MATURITY_DEPTH + 2);
    bench.FillPool(1000);
    const CKey& key = bench.builder.MinerKey();
    const CKeyID keyId = key.GetPubKey().ComputeKeyId();
    for (auto _ : state) {
        SCOPED_LOCK(cs_main);
        GetWorkState().Reset();
        GetWorkState().Refresh(keyId);
        benchmark::DoNotOptimize(GetWorkState().PrepareReply(key));
    }
    state.counters["tx"] = static_cast<double>(GetWorkState().GetWorkBlock()->block.vtx.size());
    GetWorkState().Reset();
}
BENCHMARK(BM_GetWorkRebuild1000)->Unit(benchmark::kMillisecond);

// A client of the node's RPC server over one kept-alive loopback connection.
class CRPCBenchClient
{
public:
    explicit CRPCBenchClient(unsigned short port) : socket(io)
    {
        socket.connect({boost::asio::ip::address_v4::loopback(), port});
        socket.set_option(boost::asio::ip::tcp::no_delay(true));
    }

    // The reply object of one call.
    JSONValue Call(const std::string& method, const JSONArray& params)
    {
        const std::string body = BuildRPCRequestText(method, params, JSONValue(1));
        const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                    ToBase64(std::string("bench:") + PASSWORD) + "\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        boost::asio::write(socket, boost::asio::buffer(request));
        HTTPMessageReader reader(HTTPMessageReader::REPLY);
        std::string raw;
        while (!reader.Done()) {
            if (pending.empty()) {
                char buffer[65536];
                boost::system::error_code error;
                const size_t nRead = socket.read_some(boost::asio::buffer(buffer), error);
                if (error)
                    std::abort(); // the server closed without a whole reply
                pending.append(buffer, nRead);
            }
            const size_t used = reader.Feed(pending.data(), pending.size());
            raw.append(pending, 0, used);
            pending.erase(0, used);
        }
        JSONValue reply;
        if (!ReadJSON(raw.substr(raw.find("\r\n\r\n") + 4), reply))
            std::abort();
        return reply;
    }

    static constexpr const char* PASSWORD = "a-bench-password-of-24-chars";

private:
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket;
    std::string pending;
};

unsigned short FreePort()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// A getwork fetch and a 185-byte submission failing the proof of work (its
// signature is unfinished), through the real server on loopback.
void BM_RPCGetworkRoundTrip(benchmark::State& state)
{
    CMiningBench bench(3);
    const std::string strPort = "-rpcport=" + std::to_string(FreePort());
    const std::string strDataDir = "-datadir=" + (bench.dir.path / "node").string();
    fTestNetwork = true;
    const std::string strKey = "-miningprivkey=" + CSarvexSecret(bench.builder.MinerKey()).ToString();
    const std::string strPassword = std::string("-rpcpassword=") + CRPCBenchClient::PASSWORD;
    const char* argv[] = {"tovaline-bench", strDataDir.c_str(), strPort.c_str(), "-rpcuser=bench",
                          strPassword.c_str(), strKey.c_str(), "-testnet"};
    ParseCommandLine(static_cast<int>(std::size(argv)), argv);
    {
        SCOPED_LOCK(cs_main);
        SetTimeOverride(pindexTip->nTime + 600);
    }
    ForgetMiningKeyForTesting();
    StartRPCThreads();
    {
        CRPCBenchClient client(static_cast<unsigned short>(std::stoi(strPort.substr(9))));
        for (auto _ : state) {
            const JSONValue work = client.Call("getwork", {})["result"];
            const JSONValue submitted = client.Call("getwork", {work["data"]})["result"];
            if (submitted != JSONValue(false))
                std::abort();
        }
    }
    EndRPCThreads();
    ReleaseRPCMiningKey();
    ForgetMiningKeyForTesting();
    SetTimeOverride(0);
    fTestNetwork = false;
}
BENCHMARK(BM_RPCGetworkRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
