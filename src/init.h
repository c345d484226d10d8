// Start-up and orderly shutdown of the node, shared by the daemon and the
// graphical wallet, and the option help both print.
//
//   boost::thread_group nodeThreads;
//   boost::thread watcher(ShutdownWatchThread, &nodeThreads);
//   const bool fStarted = AppInitSequence(nodeThreads);
//   ... on failure interrupt the watcher and the group ...
//   watcher.join(); nodeThreads.join_all();
//   Shutdown();
//
// AppInitSequence runs its steps in one fixed order (see kInitSteps in
// init.cpp); a subsystem that joins start-up adds one named step function
// there. Shutdown likewise runs named steps in the reverse order of need.
//
// Threads: AppInitSequence and Shutdown run on the process's main thread,
// once each. Every long-running thread the sequence starts lives in the
// caller's thread group, which the caller interrupts and joins before
// Shutdown. The chain databases are guarded by cs_main.
#ifndef TOVALINE_INIT_H
#define TOVALINE_INIT_H

#include <boost/thread/thread.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// "-daemon" was given: the process is the background child of a fork.
extern bool fRunAsDaemon;
// Whether start-up serves JSON-RPC; always in the daemon.
extern bool fAcceptRpc;
// Set by the graphical wallet's entry before start-up: it serves RPC only
// with "-server" or "-rpcsimple", and its help text differs.
extern bool fGraphicalWallet;

// Write end of the pipe on which a "-daemon" child tells its waiting parent
// that start-up holds the data-directory lock and wrote the pid file; -1
// when no parent waits. After the message the child's standard streams go
// to /dev/null.
extern int nDaemonReadyPipe;

// What the steps of one start-up share.
class CWalletInterface;

struct CInitContext {
    explicit CInitContext(boost::thread_group& nodeThreadsIn) : nodeThreads(nodeThreadsIn) {}

    boost::thread_group& nodeThreads; // every thread started goes in here
    int nSocksVersion = 5;            // "-socks"
    std::string strDataDir;           // the network's data directory as text
    int nFileDescriptors = 0;         // descriptors in force after the limit step
    bool fWalletDisabled = false;     // "-disablewallet"
    CWalletInterface* pwallet = nullptr; // the node's wallet once loaded; null without one
    std::string startupErrors;        // error lines reported together near the end
    bool fStopBeforeReady = false;    // a stop was asked before "Done loading"
};

// One start-up step: false ends start-up (the step showed why).
using InitStep = bool (*)(CInitContext& context);

// Brings the node up; true when it runs, false when a step failed or a
// shutdown was requested before "Done loading" went out. Exceptions of the steps pass on to the
// caller. The caller runs Shutdown in every case.
[[nodiscard]] bool AppInitSequence(boost::thread_group& nodeThreads);

// Shows a start-up warning (warning box, empty caption); returns true.
bool ReportInitWarning(const std::string& message);
// Shows a start-up error (error box, empty caption); returns false, so a
// step can end with: return ReportInitError(...).
bool ReportInitError(const std::string& message);

// The daemon's watcher: polls the shutdown request every 200 ms and, once
// it is set, interrupts *pNodeThreads and returns. Interrupting the watcher
// itself ends it without touching the group.
void ShutdownWatchThread(boost::thread_group* pNodeThreads);

// Waits for the watcher (may be null), then interrupts and joins the node
// threads: start-up goes on after a stop request and may have started some
// after the watcher interrupted the group.
void JoinNodeThreads(boost::thread* pWatcher, boost::thread_group& nodeThreads);

// The orderly shutdown: stops the services, writes the coin cache through,
// closes the chain databases and removes the pid file this process wrote.
// One caller at a time runs it; a concurrent caller returns at once.
// REQUIRES: the node threads are interrupted and joined.
void Shutdown();

// ---------------------------------------------------------------------------
// Chain databases

// Cache sizes from "-dbcache" (MiB; at least 4) and "-txindex": the block
// tree (also used by the address index) gets an eighth, at most 2 MiB
// without the transaction index; the coin database half the rest; the
// coin cache the remaining bytes at 300 bytes a record.
struct CChainCacheSizes {
    size_t nBlockTreeCache = 0;
    size_t nCoinsDbCache = 0;
    unsigned int nCoinCacheEntries = 0;
};
[[nodiscard]] CChainCacheSizes ComputeChainCacheSizes(int64_t nDbCacheMiB, bool fTxIndex);

// Opens the block tree, the coin database with the tip cache over it and
// the address index into their globals, in the network's data directory
// (or in memory), wiped first with fWipe. Databases already open are
// closed without being written first. Throws what the databases throw.
// REQUIRES: cs_main held, or no other thread uses the chain.
void OpenChainDatabases(const CChainCacheSizes& sizes, bool fInMemory, bool fWipe);

// Writes the tip cache through to the coin database and closes every chain
// database, leaving the globals null. False when the
// coin cache could not be written (the databases are closed all the same).
// REQUIRES: as for OpenChainDatabases; the cache's best block, if any, is
// still in the block index.
bool CloseChainDatabases();

// ---------------------------------------------------------------------------
// Help and command line

enum class HelpBuild {
    Daemon, // "-daemon", "-upnp" and "-rpcconnect" lines
    Gui,    // a "-server" line in their place
};

// The translated list of options with their descriptions.
[[nodiscard]] std::string OptionsHelpText(HelpBuild build = HelpBuild::Daemon);

// The daemon's whole "-?" text: version, usage lines and the option help.
[[nodiscard]] std::string DaemonHelpText();

// Sets fTestNetwork from "-testnet" as the options hold it (command line,
// then configuration file). The command-line client needs it too: its
// default RPC port follows the network.
void SelectNetwork();

// Whether an argument after the program name is a command word for the
// command-line RPC client: it does not start with '-' and is no payment URI
// ("tovaline:" in any case).
[[nodiscard]] bool HasCommandWord(int argc, const char* const argv[]);

// Overwrites in place the values of "-rpcpassword=" and "-miningprivkey="
// (with one or two dashes), so that other users do not read them in the
// process list; the option maps keep their copies.
void WipeSecretArguments(int argc, char* argv[]);

#endif
