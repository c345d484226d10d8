// The daemon as a process: start-up on the fixture chain until RPC answers,
// beside what start-up spends its time on (loading the block index,
// verifying the last blocks) and the floor of any run of the program.
#include "bench/benchutil.h"
#include "test/testutil.h"
#include "strencodings.h"
#include "chain.h"
#include "init.h"
#include "sync.h"
#include "txdb.h"
#include "ui_interface.h"
#include "util.h"
#include "verifydb.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = boost::filesystem;

const char* const RPC_USER = "bench";
const char* const RPC_PASSWORD = "benchpassword";

int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0)
        std::abort();
    close(fd);
    return ntohs(addr.sin_port);
}

// Starts tovalined with args, its output discarded.
pid_t SpawnDaemon(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string program = TOVALINED_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int nError = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return nError == 0 ? pid : -1;
}

int WaitForExit(pid_t pid)
{
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return nStatus;
}

// Whether the JSON-RPC server on port answers "help" with HTTP 200.
bool HelpAnswers(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool fAnswered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        const std::string body = R"({"method":"help","params":[],"id":1})";
        const std::string auth = ToBase64(std::string(RPC_USER) + ":" + RPC_PASSWORD);
        const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + auth +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char reply[64] = {};
            const ssize_t nRead = recv(fd, reply, sizeof(reply) - 1, 0);
            fAnswered = nRead > 12 && std::strncmp(reply + 9, "200", 3) == 0;
        }
    }
    close(fd);
    return fAnswered;
}

std::vector<std::string> NodeArgs(const fs::path& dir, int nRpcPort)
{
    return {"-datadir=" + dir.string(), "-testnet", "-dnsseed=0", "-listen=0", "-upnp=0", "-discover=0",
            "-rpcuser=" + std::string(RPC_USER), "-rpcpassword=" + std::string(RPC_PASSWORD),
            "-rpcport=" + std::to_string(nRpcPort), "-port=" + std::to_string(FreeLoopbackPort())};
}

// A stopped data directory holding the fixture chain, imported once by
// tovalined itself.
const fs::path& FixtureDirectory()
{
    static BenchDataDir dir;
    static const fs::path path = [] {
        const fs::path data = dir.path / "fixture";
        fs::create_directories(data);
        std::vector<std::string> args = NodeArgs(data, FreeLoopbackPort());
        args.push_back("-loadblock=" + std::string(TOVALINE_SOURCE_DIR) + "/src/test/functional/data/fixture-chain.dat");
        const pid_t pid = SpawnDaemon(args);
        const fs::path log = data / "testnet3" / "debug.log";
        for (int i = 0; i < 6000; ++i) {
            if (ReadWholeFile(log).find("Block import finished") != std::string::npos)
                break;
            InterruptibleSleep(10);
        }
        kill(pid, SIGTERM);
        if (WaitForExit(pid) != 0)
            std::abort();
        return data;
    }();
    return path;
}

// A fresh copy of the fixture directory at dest.
void CopyFixture(const fs::path& dest)
{
    const fs::path source = FixtureDirectory();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
        const fs::path target = dest / fs::relative(entry.path(), source);
        if (fs::is_directory(entry.path()))
            fs::create_directories(target);
        else if (entry.path().filename() != "debug.log" && entry.path().filename() != ".lock")
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
}

} // namespace

// tovalined on a copy of the fixture chain: from exec until "help" answers.
static void BM_StartupToRpcReady(benchmark::State& state)
{
    BenchDataDir dir;
    int nRun = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path data = dir.path / ("run-" + std::to_string(nRun++));
        CopyFixture(data);
        const int nRpcPort = FreeLoopbackPort();
        const std::vector<std::string> args = NodeArgs(data, nRpcPort);
        state.ResumeTiming();
        const pid_t pid = SpawnDaemon(args);
        bool fReady = false;
        for (int i = 0; i < 20000 && !fReady; ++i) {
            fReady = HelpAnswers(nRpcPort);
            if (!fReady)
                usleep(1000);
        }
        state.PauseTiming();
        kill(pid, SIGTERM);
        WaitForExit(pid);
        if (!fReady)
            state.SkipWithError("RPC never answered");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToRpcReady)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Start-up's block check with the default options on the fixture chain.
static void BM_VerifyDB(benchmark::State& state)
{
    BenchDataDir dir;
    CopyFixture(dir.path);
    const std::string arg = "-datadir=" + dir.path.string();
    const char* argv[] = {"tovaline-bench", arg.c_str(), "-testnet"};
    ParseCommandLine(3, argv);
    ForgetCachedDataDirectories();
    fTestNetwork = true;
    SCOPED_LOCK(cs_main);
    ClearBlockIndex();
    OpenChainDatabases(ComputeChainCacheSizes(25, false), false, false);
    if (!LoadBlockIndexDB() || nBestHeight != state.range(0))
        state.SkipWithError("the fixture chain did not load");
    for (auto _ : state)
        benchmark::DoNotOptimize(VerifyDB(3, 288));
    (void)CloseChainDatabases();
    ClearBlockIndex();
    fTestNetwork = false;
}
BENCHMARK(BM_VerifyDB)->Arg(150)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of any run: tovalined -? prints its help and exits.
static void BM_DaemonHelp(benchmark::State& state)
{
    BenchDataDir dir;
    for (auto _ : state) {
        const pid_t pid = SpawnDaemon({"-datadir=" + dir.path.string(), "-?"});
        WaitForExit(pid);
    }
}
BENCHMARK(BM_DaemonHelp)->UseRealTime()->Unit(benchmark::kMillisecond);
