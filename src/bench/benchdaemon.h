// Real tovalined processes for the daemon benchmarks: free loopback ports,
// spawning and reaping, JSON-RPC calls over loopback HTTP and copies of
// data directories that a node imported once.
#ifndef TOVALINE_BENCH_BENCHDAEMON_H
#define TOVALINE_BENCH_BENCHDAEMON_H

#include <boost/filesystem.hpp>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A loopback TCP port that was free when asked.
int FreeLoopbackPort();

// Starts tovalined with args, its output discarded; -1 when it does not start.
pid_t SpawnDaemon(const std::vector<std::string>& args);

// The wait status of pid once it has ended.
int WaitForExit(pid_t pid);

// The body of the JSON-RPC reply to method(params) on port, or nothing when
// the server does not answer with HTTP 200. params is a JSON array text.
std::optional<std::string> CallRpc(int nRpcPort, const std::string& method, const std::string& params = "[]");

// Whether the JSON-RPC server on port answers "help" with HTTP 200.
bool HelpAnswers(int nRpcPort);

// The integer "result" of a reply body, or nothing.
std::optional<long long> IntegerResult(const std::string& body);

// The options every benchmark node runs with: its data directory, the test
// network, no seeds, discovery, mapping or listening, the benchmark's RPC
// credentials on nRpcPort and a free peer port.
std::vector<std::string> NodeArgs(const boost::filesystem::path& dir, int nRpcPort);

// A stopped data directory holding the blocks of the block file chain (a
// path below the source tree), imported once by tovalined itself.
const boost::filesystem::path& ImportedDirectory(const std::string& chain);

// A fresh copy of ImportedDirectory(chain) at dest.
void CopyImported(const std::string& chain, const boost::filesystem::path& dest);

// The block files of the end-to-end tests and of the sync benchmarks.
extern const char* const FIXTURE_CHAIN_FILE;
extern const char* const BENCH_CHAIN_FILE;

// The last height of BENCH_CHAIN_FILE: blocks 0 to it, 60 s apart, each from
// height 102 on carrying eleven transactions after its coinbase (a split of
// the coinbase 100 blocks below and ten spends of the previous split).
constexpr int BENCH_CHAIN_HEIGHT = 2000;

// A running tovalined on dir with NodeArgs and the extra options, killed at
// destruction. With fListen it listens on 127.0.0.1:nPort only.
class CBenchNode
{
public:
    CBenchNode(const boost::filesystem::path& dir, const std::vector<std::string>& extra, bool fListen = false);
    ~CBenchNode();
    CBenchNode(const CBenchNode&) = delete;
    CBenchNode& operator=(const CBenchNode&) = delete;

    // Waits up to nMillis for "help" to answer; false when it never does.
    bool WaitReady(int nMillis = 60000) const;
    // getblockcount, or -1 when RPC does not answer.
    long long BlockCount() const;
    // Whether debug.log holds text.
    bool LogHas(const std::string& text) const;

    const boost::filesystem::path dir;
    const int nRpcPort;
    const int nPort;
    const pid_t pid;
};

#endif
