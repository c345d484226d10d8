// The daemon as a process: start-up on the fixture chain until RPC answers,
// beside what start-up spends its time on (loading the block index,
// verifying the last blocks) and the floor of any run of the program.
#include "bench/benchdaemon.h"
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

namespace fs = boost::filesystem;

// tovalined on a copy of the fixture chain: from exec until "help" answers.
static void BM_StartupToRpcReady(benchmark::State& state)
{
    BenchDataDir dir;
    int nRun = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path data = dir.path / ("run-" + std::to_string(nRun++));
        CopyImported(FIXTURE_CHAIN_FILE, data);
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
    CopyImported(FIXTURE_CHAIN_FILE, dir.path);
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
