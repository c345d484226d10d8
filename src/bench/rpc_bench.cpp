/*
 * Measures JSON writing and parsing against nlohmann's library, and HTTP round trips of the RPC
 * server against a bare Boost.Asio responder. The JSON half builds its block through one template
 * for both libraries and caches its inputs in function-local statics, so construction stays ahead
 * of the timed loops. The round-trip half starts a server on a loopback port, connects one thread
 * per client and releases them together through barriers for each iteration. Texts() supplies the
 * requests and expected replies to the clients and the reply bytes to the reference responder, so
 * both servers face the same load and checks.
 */
#include "httpmessage.h"
#include "json.h"
#include "rpcserver.h"
#include "sarvexrpc.h"
#include "strencodings.h"
#include "ui_interface.h"

#include "bench/benchutil.h"

#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

namespace {

using boost::asio::ip::tcp;

// ---------------------------------------------------------------------------
// JSON: a block with 2000 transactions as a verbose block reply, and a 4 MiB
// batch of requests.

std::string Hex64(uint64_t seed)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (char& c : text) {
        // A linear congruential step on an unsigned 64-bit value, where overflow wraps. The top
        // four bits pick the digit, so the index stays within 0 to 15; the low bits of such a
        // generator repeat after short periods. Equal seeds give equal text.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        c = kHex[seed >> 60];
    }
    return text;
}

// Builds only through operator[] and push_back, which both sets of types offer, so the two writers
// get the same keys and values. For nlohmann all four parameters are one type, whose null value
// becomes an object or an array at its first [] or push_back.
template <class Value, class Object, class Array, class StringArray>
Value BlockDocument()
{
    Object block;
    block["hash"] = Hex64(1);
    block["confirmations"] = 12;
    block["size"] = 512000;
    block["height"] = 301234;
    block["version"] = 2;
    block["merkleroot"] = Hex64(2);
    Array txs;
    for (int i = 0; i < 2000; ++i) {
        Object tx;
        tx["txid"] = Hex64(100 + i);
        tx["version"] = 1;
        tx["locktime"] = 0;
        Array vin;
        Object in;
        in["txid"] = Hex64(5000 + i);
        in["vout"] = i % 3;
        Object sig;
        sig["asm"] = Hex64(7000 + i) + Hex64(8000 + i);
        sig["hex"] = Hex64(9000 + i) + Hex64(9500 + i) + "01";
        in["scriptSig"] = sig;
        in["sequence"] = 4294967295LL;
        vin.push_back(in);
        tx["vin"] = vin;
        Array vout;
        for (int n = 0; n < 2; ++n) {
            Object out;
            // The modulo runs in int before the division by a double: i = 3, n = 1 gives 23757 +
            // 104729 = 128486, then 0.128486. The largest sum here is 15934810, well inside int.
            out["value"] = (i * 7919 + n * 104729) % 100000000 / 1e6;
            out["n"] = n;
            Object script;
            // Both script forms take the first 40 digits from the same seed, so asm and hex carry
            // the same 20-byte hash.
            script["asm"] = "OP_DUP OP_HASH160 " + Hex64(i * 2 + n).substr(0, 40) + " OP_EQUALVERIFY OP_CHECKSIG";
            script["hex"] = "76a914" + Hex64(i * 2 + n).substr(0, 40) + "88ac";
            script["reqSigs"] = 1;
            script["type"] = "pubkeyhash";
            StringArray addresses;
            addresses.push_back(std::string("T").append(Hex64(i + n), 0, 33));
            script["addresses"] = addresses;
            out["scriptPubKey"] = script;
            vout.push_back(out);
        }
        tx["vout"] = vout;
        txs.push_back(tx);
    }
    block["tx"] = txs;
    block["time"] = 1767000000;
    block["nonce"] = 2083236893;
    block["bits"] = "1d00ffff";
    block["difficulty"] = 1234.56789012;
    return Value(block);
}

// Our value type under the same build-up syntax as nlohmann's.
class OurObject
{
public:
    // Stands for one named member until a value is assigned, then appends the pair to its owner.
    // It holds a plain pointer and must not outlive that object; BlockDocument uses it only as a
    // temporary. Nothing here looks for an existing name, which suits a builder that sets each
    // name once per object.
    struct Slot {
        OurObject* owner;
        std::string name;
        // Takes plain values such as strings and numbers. Nested objects and the two vector types
        // go to the overloads below, because a non-template wins over a template on an equal
        // match.
        template <class T>
        void operator=(const T& value)
        {
            owner->m_value.push_back(name, JSONValue(value));
        }
        void operator=(const OurObject& value) { owner->m_value.push_back(name, value.m_value); }
        void operator=(const std::vector<OurObject>& values)
        {
            JSONArray array;
            for (const OurObject& value : values)
                array.push_back(value.m_value);
            owner->m_value.push_back(name, JSONValue(std::move(array)));
        }
        void operator=(const std::vector<std::string>& values)
        {
            owner->m_value.push_back(name, JSONValue(JSONArray(values.begin(), values.end())));
        }
    };
    Slot operator[](const std::string& name) { return Slot{this, name}; }
    operator JSONValue() const { return m_value; }

private:
    // Starts as an empty object rather than a default value, so the first named push_back already
    // has an object to extend.
    JSONValue m_value{JSONObject{}};
};

const JSONValue& OurBlock()
{
    // Built on the first call and kept for the whole process, so repeated runs of the benchmark
    // function reuse it.
    static const JSONValue block = BlockDocument<JSONValue, OurObject, std::vector<OurObject>, std::vector<std::string>>();
    return block;
}

const nlohmann::json& TheirBlock()
{
    static const nlohmann::json block = BlockDocument<nlohmann::json, nlohmann::json, nlohmann::json, nlohmann::json>();
    return block;
}

const std::string& BatchText()
{
    static const std::string text = [] {
        std::string batch = "[";
        // The size is tested before each request is added, so the text ends slightly above 4194304
        // bytes. For i = 1234 the amount is 234.25 and the id 1234; only i = 0 goes without a
        // leading comma.
        for (int i = 0; batch.size() < 4 * 1024 * 1024; ++i) {
            if (i) batch += ",";
            batch += "{\"method\":\"sendtoaddress\",\"params\":[\"T" + Hex64(i).substr(0, 33) + "\"," +
                     std::to_string(i % 1000) + ".25,\"rent for " + std::to_string(i) +
                     "\",{\"minconf\":6,\"flag\":true,\"note\":null}],\"id\":" + std::to_string(i) + "}";
        }
        return batch + "]";
    }();
    return text;
}

void BM_JSONWrite(benchmark::State& state)
{
    const JSONValue& block = OurBlock();
    size_t nBytes = 0;
    for (auto _ : state) {
        std::string text = WriteJSON(block);
        // Sums the real output length, so each library's byte rate refers to the text it wrote
        // itself.
        nBytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(nBytes));
}
BENCHMARK(BM_JSONWrite)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state)
{
    const nlohmann::json& block = TheirBlock();
    size_t nBytes = 0;
    for (auto _ : state) {
        std::string text = block.dump();
        nBytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(nBytes));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

void BM_JSONParse(benchmark::State& state)
{
    const std::string& text = BatchText();
    for (auto _ : state) {
        // Declared inside the loop, so each pass fills a fresh value and its destruction is timed
        // too, as in the nlohmann counterpart.
        JSONValue value;
        benchmark::DoNotOptimize(ReadJSON(text, value));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JSONParse)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state)
{
    const std::string& text = BatchText();
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Round trips: N clients, each on its own kept-alive connection, send "help"
// and "stop" in turn; the server runs N workers.

constexpr int ROUND_TRIPS_PER_ITERATION = 20;
// Used for both the client's Authorization header and the server's -rpcpassword option, which have
// to agree.
const char* const kPassword = "bench-password-of-some-length";

std::string PostTextWithAuth(const std::string& body)
{
    // The reference responder searches for "Content-Length: " in exactly this spelling, so the two
    // must change together.
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + ToBase64(std::string("bench:") + kPassword) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The requests and the exact replies both servers send.
struct RoundTripTexts {
    // Index 0 is "help" and index 1 is "stop"; Run() chooses by i % 2, the reference responder by
    // the method it finds in the body.
    std::string requests[2];
    std::string replies[2];
};

const RoundTripTexts& Texts()
{
    static const RoundTripTexts texts = [] {
        RoundTripTexts t;
        const char* methods[] = {"help", "stop"};
        for (int i = 0; i < 2; ++i) {
            t.requests[i] = PostTextWithAuth(std::string("{\"method\":\"") + methods[i] + "\",\"id\":1}");
            // Run() reads exactly as many bytes as the text built here, so its length must equal
            // that of the server's reply. The help text comes from the command table, while the
            // stop text is a literal that has to match the server's wording.
            const JSONValue result = i == 0 ? JSONValue(rpc_command_table.HelpText("")) : JSONValue("Tovaline server stopping");
            t.replies[i] = BuildHTTPReply(200, BuildRPCReplyText(result, JSONValue(), JSONValue(1)), true);
        }
        return t;
    }();
    return texts;
}

// N client threads; each iteration every client does its round trips.
class RoundTripClients
{
public:
    // Both barriers count the clients plus the thread that calls Iterate(), so 4 clients make 5
    // parties.
    RoundTripClients(unsigned short port, int nClients) : m_start(nClients + 1), m_done(nClients + 1)
    {
        for (int i = 0; i < nClients; ++i) {
            m_sockets.push_back(std::make_unique<tcp::socket>(m_io));
            m_sockets.back()->connect({boost::asio::ip::address_v4::loopback(), port});
            // Turns off Nagle's algorithm, so a small request is not held back while earlier data
            // awaits acknowledgement.
            m_sockets.back()->set_option(tcp::no_delay(true));
        }
        // Threads start only after the last socket is connected, so m_sockets no longer grows
        // while they index it.
        for (int i = 0; i < nClients; ++i)
            m_threads.emplace_back([this, i] { Run(*m_sockets[i]); });
    }

    ~RoundTripClients()
    {
        // The flag must be set before arriving at the barrier. Clients released by it then see the
        // flag and return; otherwise they could begin another round and wait at m_done, where
        // nobody would join them.
        m_fQuit = true;
        m_start.arrive_and_wait();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    // Returns false when a reply was not the expected one.
    bool Iterate()
    {
        // The first barrier releases the clients and the second waits for them all, so the failure
        // flag is read after their work. The flag is never cleared: one bad reply makes later
        // calls return false too.
        m_start.arrive_and_wait();
        m_done.arrive_and_wait();
        return !m_fFailed;
    }

private:
    void Run(tcp::socket& socket)
    {
        const RoundTripTexts& texts = Texts();
        // Large enough for either reply, so one allocation serves the thread's whole life.
        std::string reply(texts.replies[0].size() + texts.replies[1].size(), '\0');
        while (true) {
            m_start.arrive_and_wait();
            if (m_fQuit) return;
            for (int i = 0; i < ROUND_TRIPS_PER_ITERATION; ++i) {
                const int kind = i % 2;
                boost::system::error_code error;
                boost::asio::write(socket, boost::asio::buffer(texts.requests[kind]), error);
                const size_t size = texts.replies[kind].size();
                // Returns once exactly size bytes have arrived or an error occurs. Reading by
                // known length needs no header parsing and leaves the stream at the start of the
                // next reply.
                boost::asio::read(socket, boost::asio::buffer(reply.data(), size), error);
                // The Date header differs; the status line and the body must not.
                if (error || std::memcmp(reply.data(), "HTTP/1.1 200 OK", 15) != 0 ||
                    std::memcmp(reply.data() + size - 40, texts.replies[kind].data() + size - 40, 40) != 0)
                    m_fFailed = true;
            }
            // Reached after a failed round trip as well, since a client that left early would keep
            // Iterate() waiting.
            m_done.arrive_and_wait();
        }
    }

    boost::asio::io_context m_io;
    std::vector<std::unique_ptr<tcp::socket>> m_sockets;
    std::vector<std::thread> m_threads;
    std::barrier<> m_start;
    std::barrier<> m_done;
    std::atomic<bool> m_fQuit{false};
    std::atomic<bool> m_fFailed{false};
};

unsigned short FreePort()
{
    boost::asio::io_context io;
    // Port 0 lets the system choose an unused port. The acceptor closes on return, which frees the
    // number for the server to bind.
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

void RunRoundTrips(benchmark::State& state, unsigned short port)
{
    const int nClients = static_cast<int>(state.range(0));
    // Destroyed when this function returns, so the client threads are joined and their sockets
    // closed before the caller stops its server.
    RoundTripClients clients(port, nClients);
    for (auto _ : state) {
        if (!clients.Iterate()) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("unexpected reply");
            break;
        }
    }
    // One item is one round trip: 4 clients at 20 each make 80 per iteration.
    state.SetItemsProcessed(state.iterations() * nClients * ROUND_TRIPS_PER_ITERATION);
}

void BM_RPCRoundTrip(benchmark::State& state)
{
    BenchDataDir dataDir;
    const unsigned short port = FreePort();
    // The strings live in this array because argv below only points into them; both must last
    // through ParseCommandLine. The count of 6 is the program name plus five options.
    const std::string options[] = {"-datadir=" + dataDir.path.string(), "-rpcuser=bench",
                                   std::string("-rpcpassword=") + kPassword, "-rpcport=" + std::to_string(port),
                                   "-rpcthreads=" + std::to_string(state.range(0))};
    const char* argv[] = {"tovaline-bench", options[0].c_str(), options[1].c_str(), options[2].c_str(),
                          options[3].c_str(), options[4].c_str()};
    ParseCommandLine(6, argv);
    ForgetCachedDataDirectories();
    // The scoped connection removes this handler on leaving the function, on the early return as
    // well.
    boost::signals2::scoped_connection messages =
        uiSignals.ShowMessage.connect([](const std::string&, const std::string&, unsigned int) { return false; });
    StartRPCThreads();
    if (!IsRPCRunning()) {
        state.SkipWithError("the RPC server did not start");
        return;
    }
    RunRoundTrips(state, port);
    EndRPCThreads();
    // Half of the requests were "stop", so the global flag is put back to false for whatever runs
    // next in this process.
    fShutdownRequested = false;
}
// The argument sets both the client count and -rpcthreads. Wall-clock time is used because the
// work happens in other threads, which the benchmark thread's CPU time would miss.
BENCHMARK(BM_RPCRoundTrip)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Reference: a minimal Boost.Asio responder that reads each request (up to
// its blank line and its announced body) and sends the same reply bytes.
class ReferenceResponder
{
public:
    explicit ReferenceResponder(int nThreads) : m_acceptor(m_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0))
    {
        // An accept has to be pending before the threads start, because run() returns at once when
        // the context has no work.
        Accept();
        for (int i = 0; i < nThreads; ++i)
            m_threads.emplace_back([this] { m_io.run(); });
    }
    ~ReferenceResponder()
    {
        // Makes run() return even with operations pending. The threads are joined before the
        // members go, and handlers still queued are destroyed with m_io, releasing the connections
        // they hold.
        m_io.stop();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    unsigned short Port() const { return m_acceptor.local_endpoint().port(); }

private:
    struct Connection : std::enable_shared_from_this<Connection> {
        // The strand keeps handlers of one connection from running at the same time on different
        // threads, so buffer and input need no lock.
        explicit Connection(boost::asio::io_context& io) : socket(boost::asio::make_strand(io)) {}

        void Read()
        {
            // The captured shared pointer keeps the connection alive while the read is pending. On
            // an error no new operation starts, so the last reference goes and the socket closes.
            socket.async_read_some(boost::asio::buffer(buffer),
                                   [self = shared_from_this()](const boost::system::error_code& error, size_t n) {
                                       if (error) return;
                                       self->input.append(self->buffer, n);
                                       self->Answer();
                                   });
        }

        void Answer()
        {
            const size_t end = input.find("\r\n\r\n");
            const size_t length = input.find("Content-Length: ");
            if (end == std::string::npos || length == std::string::npos) return Read();
            // The label is 16 characters long, and stoul stops at the carriage return after the
            // digits. A body of {"method":"stop","id":1} has 24 bytes, so the request is complete
            // once input holds end + 4 + 24 bytes.
            const size_t body = std::stoul(input.substr(length + 16));
            if (input.size() < end + 4 + body) return Read();
            const bool fStop = input.compare(end + 4, 16, "{\"method\":\"stop\"") == 0;
            // Removes exactly one request, leaving any bytes of a following one for the next
            // Answer().
            input.erase(0, end + 4 + body);
            const std::string& reply = Texts().replies[fStop ? 1 : 0];
            // The reply is a static text, so the buffer stays valid until the write ends. Answer()
            // then looks at leftover input first and goes back to Read() if no full request is
            // there.
            boost::asio::async_write(socket, boost::asio::buffer(reply),
                                     [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                                         if (!error) self->Answer();
                                     });
        }

        tcp::socket socket;
        char buffer[16384];
        std::string input;
    };

    void Accept()
    {
        auto connection = std::make_shared<Connection>(m_io);
        // The connection is created first because the acceptor fills its socket. Each successful
        // accept queues the next, so further clients can connect and run() keeps having work.
        m_acceptor.async_accept(connection->socket, [this, connection](const boost::system::error_code& error) {
            if (error) return;
            connection->Read();
            Accept();
        });
    }

    // Declared first, so it outlives the acceptor that is built on it.
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::vector<std::thread> m_threads;
};

void BM_RPCRoundTripReference(benchmark::State& state)
{
    // Runs as many threads as RunRoundTrips starts clients, matching the worker count given to the
    // real server.
    ReferenceResponder responder(static_cast<int>(state.range(0)));
    RunRoundTrips(state, responder.Port());
}
BENCHMARK(BM_RPCRoundTripReference)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
