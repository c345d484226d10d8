/*
 * Brings the node up and takes it down again. AppInitSequence runs the functions of kInitSteps in
 * order on one CInitContext and stops at the first that returns false; what a step learns reaches
 * later ones through that context or through globals such as fReindexing and pwalletMain. Errors
 * that need not stop start-up at once gather in startupErrors, which ReportStartupErrors turns
 * into a failure before the network and RPC start. Shutdown releases the same things through
 * RunShutdownStep, so one failing step does not keep the others from running. The rest sizes,
 * opens and closes the chain databases, builds the help text and examines the command line.
 */
#include "init.h"

#include "addrfile.h"
#include "addrindex.h"
#include "blockimport.h"
#include "blockstore.h"
#include "chain.h"
#include "checkqueue.h"
#include "clientversion.h"
#include "main.h"
#include "miner.h"
#include "net.h"
#include "netbase.h"
#include "policy.h"
#include "protocol.h"
#include "random.h"
#include "rpcmining.h"
#include "rpcserver.h"
#include "rpcwallet.h"
#include "strencodings.h"
#include "sync.h"
#include "timedata.h"
#include "txdb.h"
#include "ui_interface.h"
#include "util.h"
#include "validationstate.h"
#include "verifydb.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletregistry.h"

#include <boost/filesystem/operations.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <vector>

namespace fs = boost::filesystem;

bool fRunAsDaemon = false;
// Set by ReadLoggingAndServerOptions and read when the RPC threads would start, so a value
// assigned before AppInitSequence is overwritten.
bool fAcceptRpc = false;
// Must hold its final value before AppInitSequence: the option step uses it to decide whether RPC
// is optional, and LoadWallet to decide whether a paid default key is replaced.
bool fGraphicalWallet = false;
// Write end of the pipe on which the parent of a "-daemon" fork waits; -1 when there is none or
// the parent was already released.
int nDaemonReadyPipe = -1;

namespace {

// Descriptors kept out of the peer connections for files and databases.
constexpr int RESERVED_FILE_DESCRIPTORS = 150;
// Peers and the reserve together ask for at most 1023 descriptors, which leaves 1023 - 150 = 873
// for peers.
constexpr int MAX_PEER_CONNECTIONS = 1023 - RESERVED_FILE_DESCRIPTORS;
constexpr int MAX_SCRIPT_WORKERS = 16;
// Floor for the total of all chain caches, 4194304 bytes; a smaller or negative "-dbcache" is
// raised to it.
constexpr int64_t MIN_DB_CACHE_BYTES = 4 << 20;
// Applies only without "-txindex"; see ComputeChainCacheSizes.
constexpr size_t MAX_BLOCK_TREE_CACHE = 2 << 20;
// Assumed memory of one cached coin entry, used to turn a share of bytes into the entry limit
// nCoinCacheLimit.
constexpr int COIN_CACHE_BYTES_PER_ENTRY = 300;
constexpr int64_t PAY_FEE_WARNING_LEVEL = 25000000; // 0.25 coin per 1000 bytes

// Whether this process wrote the pid file (only then does it remove it).
bool fPidFileWritten = false;

// The lock on ".lock", held until the process ends.
int nDataDirLockFd = -1;

// "%s" texts are translated first, then filled.
template <typename... Args>
std::string LocalizedFormat(const char* text, Args... args)
{
    // Arguments are matched by position, so a translation has to keep the conversions of the
    // English text in the same number, type and order.
    return FormatString(Localize(text), args...);
}

void ShowProgress(const char* text)
{
    uiSignals.ShowInitProgress(Localize(text));
}

// ---------------------------------------------------------------------------
// Environment, options and lock

bool SetUpProcess(CInitContext& /*context*/)
{
    // Files and directories created from here on are closed to group and others. It comes first so
    // that the lock file, the log and the wallet files all fall under it.
    umask(077);
    // Zero flags mean no SA_RESTART: a blocking system call that one of these signals interrupts
    // may return with EINTR instead of going on.
    struct sigaction terminate = {};
    terminate.sa_handler = OnTerminateSignal;
    sigemptyset(&terminate.sa_mask);
    sigaction(SIGTERM, &terminate, nullptr);
    sigaction(SIGINT, &terminate, nullptr);
    struct sigaction hangup = {};
    hangup.sa_handler = OnHangupSignal;
    sigemptyset(&hangup.sa_mask);
    sigaction(SIGHUP, &hangup, nullptr);
    return true;
}

bool ReadNetworkFlags(CInitContext& /*context*/)
{
    SelectNetwork();
    fAllowBloomFilters = GetBoolOption("-bloomfilters", true);
    return true;
}

// Options that follow from other options. The rules that touch "-listen" stand before the test of
// "-listen", so that a "-listen" turned off because of "-connect" or "-proxy" also reaches "-upnp"
// and "-discover". Steps that read these options have to come later in kInitSteps.
bool ApplyOptionInteractions(CInitContext& /*context*/)
{
    if (mapOptions.count("-bind"))
        SoftSetBoolOption("-listen", true);
    const auto connect = mapMultiOptions.find("-connect");
    if (connect != mapMultiOptions.end() && !connect->second.empty()) {
        SoftSetBoolOption("-dnsseed", false);
        SoftSetBoolOption("-listen", false);
    }
    if (mapOptions.count("-proxy"))
        SoftSetBoolOption("-listen", false);
    if (!GetBoolOption("-listen", true)) {
        SoftSetBoolOption("-upnp", false);
        SoftSetBoolOption("-discover", false);
    }
    if (mapOptions.count("-externalip"))
        SoftSetBoolOption("-discover", false);
    // With "-rescan" set, RescanStart returns the genesis block, so a salvaged wallet is compared
    // with the whole chain and not just with the blocks after its stored position.
    if (GetBoolOption("-salvagewallet", false))
        SoftSetBoolOption("-rescan", true);
    return true;
}

// Settles the peer limit by what the system grants. "-maxconnections=2000" is cut to 873 and 1023
// descriptors are requested; if only 500 are granted, 500 - 150 = 350 peers remain.
bool LimitConnections(CInitContext& context)
{
    const int64_t nWanted = GetIntOption("-maxconnections", 125);
    // Clamped as a 64-bit number before the cast, so a huge option value cannot wrap into a small
    // or negative limit; a negative one becomes 0.
    nMaxPeerConnections = static_cast<int>(std::clamp<int64_t>(nWanted, 0, MAX_PEER_CONNECTIONS));
    context.nFileDescriptors = RaiseOpenFileLimit(nMaxPeerConnections + RESERVED_FILE_DESCRIPTORS);
    // Without the full reserve start-up ends here, which also keeps the subtraction below from
    // going negative.
    if (context.nFileDescriptors < RESERVED_FILE_DESCRIPTORS)
        return ReportInitError(Localize("Not enough file descriptors available."));
    nMaxPeerConnections = std::min(nMaxPeerConnections, context.nFileDescriptors - RESERVED_FILE_DESCRIPTORS);
    return true;
}

// Turns "-par" into a thread count, where 0 means no script threads. On 8 cores 0 gives 8, -2
// gives 6, -8 and 1 give 0, and 40 gives 16. The result is never 1. Should the number of cores be
// unknown, hardware_concurrency returns 0 and the automatic choice ends as 0.
int ScriptCheckThreadsFromOption(int64_t nPar)
{
    if (nPar <= 0)
        nPar += boost::thread::hardware_concurrency();
    if (nPar <= 1)
        return 0;
    return static_cast<int>(std::min<int64_t>(nPar, MAX_SCRIPT_WORKERS));
}

bool ReadLoggingAndServerOptions(CInitContext& context)
{
    fDebugOutput = GetBoolOption("-debug", false);
    fBenchmarkLog = GetBoolOption("-benchmark", false);
    nScriptCheckThreads = ScriptCheckThreadsFromOption(GetIntOption("-par", 0));
    // Needs fDebugOutput from above, since "-debug" switches the network output on as well.
    fDebugNetOutput = fDebugOutput || GetBoolOption("-debugnet", false);
    // The daemon serves RPC in any case. The graphical wallet does so with "-server" or
    // "-rpcsimple", and the latter counts as true when it is not given.
    fAcceptRpc = fGraphicalWallet ? GetBoolOption("-server", false) || GetBoolOption("-rpcsimple", true) : true;
    fLogToConsole = GetBoolOption("-printtoconsole", false);
    fLogToDebugger = GetBoolOption("-printtodebugger", false);
    fTimestampLog = GetBoolOption("-logtimestamps", true);
    context.fWalletDisabled = GetBoolOption("-disablewallet", false);
    if (mapOptions.count("-timeout"))
        SetConnectTimeoutFromOption();
    return true;
}

// A positive fee rate from the option, when given.
bool ReadFeeRateOption(const char* name, const char* error, int64_t& nFeePerKB)
{
    // Without the option nFeePerKB keeps its built-in value. The error text must hold exactly one
    // "%s", which receives the rejected amount; zero is rejected too.
    const auto it = mapOptions.find(name);
    if (it == mapOptions.end())
        return true;
    int64_t nAmount = 0;
    if (!ParseAmount(it->second, nAmount) || nAmount <= 0)
        return ReportInitError(LocalizedFormat(error, it->second.c_str()));
    nFeePerKB = nAmount;
    return true;
}

// The fee the wallet pays per started 1000 bytes, when given; a very high
// one is only warned about.
bool ReadPayFeeOption()
{
    const auto it = mapOptions.find("-paytxfee");
    if (it == mapOptions.end())
        return true;
    int64_t nAmount = 0;
    if (!ParseAmount(it->second, nAmount))
        return ReportInitError(LocalizedFormat("Invalid amount for -paytxfee=<amount>: '%s'", it->second.c_str()));
    // Takes effect even when the warning below follows; a rate of exactly 0.25 coin gives no
    // warning.
    nTransactionFee = nAmount;
    if (nTransactionFee > PAY_FEE_WARNING_LEVEL)
        ReportInitWarning(Localize("Warning: -paytxfee is set very high! This is the transaction fee you will pay "
                                   "if you send a transaction."));
    return true;
}

// The smallest output the wallet counts and spends, when given (0 allowed).
bool ReadMinInputOption()
{
    const auto it = mapOptions.find("-mininput");
    if (it == mapOptions.end())
        return true;
    int64_t nAmount = 0;
    if (!ParseAmount(it->second, nAmount) || nAmount < 0)
        return ReportInitError(LocalizedFormat("Invalid amount for -mininput=<amount>: '%s'", it->second.c_str()));
    nMinCoinValue = nAmount;
    return true;
}

// The first invalid option ends the chain, so the user sees one message at a time. The options
// before it have already been stored by then.
bool ReadFeeOptions(CInitContext& /*context*/)
{
    return ReadFeeRateOption("-mintxfee", "Invalid amount for -mintxfee=<amount>: '%s'", nMinFeePerKB) &&
           ReadFeeRateOption("-minrelaytxfee", "Invalid amount for -minrelaytxfee=<amount>: '%s'", nRelayFeePerKB) &&
           ReadPayFeeOption() &&
           ReadMinInputOption();
}

// Takes the whole-file write lock on ".lock" without waiting; false when
// another process holds it. Throws on any other failure.
bool LockDataDirectory(const fs::path& dir)
{
    const fs::path path = dir / ".lock";
    // The descriptor is opened once and kept in nDataDirLockFd. POSIX drops a process's record
    // locks on a file as soon as it closes any descriptor of that file, so nothing else in this
    // process may open and close ".lock". Such locks do not pass to a forked child either: the
    // process that goes on running has to take the lock itself.
    if (nDataDirLockFd < 0) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
        nDataDirLockFd = fd;
    }
    // l_start and l_len stay 0, and a length of 0 means up to the end of the file however long it
    // grows.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(nDataDirLockFd, F_SETLK, &lock) == 0)
        return true;
    // POSIX allows either value for a lock held by another process, so both count as "already
    // running" and not as a failure.
    if (errno == EAGAIN || errno == EACCES)
        return false;
    throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(errno));
}

// Keeps the directory name for later messages and for the wallet environment. An exception from
// LockDataDirectory is caught neither here nor in AppInitSequence, so it reaches the caller of the
// start-up.
bool LockDataDirectoryStep(CInitContext& context)
{
    context.strDataDir = GetDataDirectory().string();
    if (!LockDataDirectory(GetDataDirectory()))
        return ReportInitError(LocalizedFormat(
            "Cannot obtain a lock on data directory %s. Tovaline is probably already running.",
            context.strDataDir.c_str()));
    // The background child owns the pid file; only the lock holder writes it.
    if (fRunAsDaemon)
        fPidFileWritten = WritePidFile(PidFilePath(), getpid());
    return true;
}

// The mining secret leaves the option maps before any thread starts.
bool ReadMiningKey(CInitContext& /*context*/)
{
    (void)GetMiningKey();
    return true;
}

// Formats seconds since 1970 in UTC: 0 gives "1970-01-01 00:00:00".
std::string UtcTimeText(int64_t nTime)
{
    const auto time = static_cast<std::time_t>(nTime);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    // strftime returns 0 when the text does not fit, which yields an empty string; with a
    // four-digit year the 19 characters fit easily.
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(text, length);
}

bool WriteLogBanners(CInitContext& context)
{
    // Done before the first line of this run is written. The default follows "-debug": a debugging
    // run keeps its earlier output unless the option asks for trimming.
    if (GetBoolOption("-shrinkdebugfile", !fDebugOutput))
        TrimDebugLog();
    WriteLog("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    WriteLog("Tovaline version %s (%s)\n", FullVersionString().c_str(), ClientBuildDate.c_str());
    WriteLog("Using OpenSSL version %s\n", OpenSSL_version(OPENSSL_VERSION));
    // Needed only when the log lines carry no time of their own.
    if (!fTimestampLog)
        WriteLog("Startup time: %s\n", UtcTimeText(CurrentTime()).c_str());
    WriteLog("Default data directory %s\n", DefaultDataDirectory().string().c_str());
    WriteLog("Using data directory %s\n", context.strDataDir.c_str());
    WriteLog("Using at most %i connections (%i file descriptors available)\n", nMaxPeerConnections,
             context.nFileDescriptors);
    return true;
}

// Tells the waiting parent of a "-daemon" fork that start-up got this far,
// then leaves the terminal.
void ReleaseDaemonParent()
{
    // Buffered text must go out while the streams still lead to the terminal; after the dup2 calls
    // below it would vanish into /dev/null.
    std::fflush(stdout);
    std::fflush(stderr);
    if (nDaemonReadyPipe >= 0) {
        const char ready = 1;
        (void)!write(nDaemonReadyPipe, &ready, 1);
        // Closing also wakes a reader in case the byte could not be written, as it then sees the
        // end of the pipe. With -1 stored, a second call leaves the pipe alone.
        close(nDaemonReadyPipe);
        nDaemonReadyPipe = -1;
    }
    // A failure here is tolerated: the process simply keeps its old standard streams.
    const int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fdNull < 0)
        return;
    // The copies made by dup2 do not inherit the close-on-exec flag, so commands started later
    // still find open standard streams.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        dup2(fdNull, fd);
    close(fdNull);
}

// Stands after the lock and option steps in kInitSteps, so their errors are raised while the
// parent still waits and the terminal is attached. The line is printed before ReleaseDaemonParent,
// which redirects stdout.
bool AnnounceBackgroundServer(CInitContext& /*context*/)
{
    if (!fRunAsDaemon)
        return true;
    std::fputs("Tovaline server starting\n", stdout);
    ReleaseDaemonParent();
    return true;
}

bool StartScriptCheckThreads(CInitContext& context)
{
    if (nScriptCheckThreads == 0)
        return true;
    WriteLog("Using %u threads for script verification\n", static_cast<unsigned int>(nScriptCheckThreads));
    // Starts one thread fewer than the count, so a count of 4 starts three.
    // ScriptCheckThreadsFromOption never returns 1, hence at least one thread is created whenever
    // this loop is reached.
    for (int i = 0; i < nScriptCheckThreads - 1; ++i)
        context.nodeThreads.create_thread(ScriptCheckThread);
    return true;
}

// ---------------------------------------------------------------------------
// Chain state

// ---------------------------------------------------------------------------
// Network set-up

bool ReadNetworkLimits(CInitContext& context)
{
    // Kept in the context for ReadProxies, which runs next; only versions 4 and 5 pass.
    context.nSocksVersion = static_cast<int>(GetIntOption("-socks", 5));
    if (context.nSocksVersion != 4 && context.nSocksVersion != 5)
        return ReportInitError(LocalizedFormat("Unknown -socks proxy version requested: %i", context.nSocksVersion));
    const auto onlynet = mapMultiOptions.find("-onlynet");
    if (onlynet == mapMultiOptions.end() || onlynet->second.empty())
        return true;
    // Names are collected first and limits applied afterwards, so an unknown name ends start-up
    // before a single network has been limited. Repeated names collapse in the set.
    std::set<Network> setNamed;
    for (const std::string& strName : onlynet->second) {
        const Network net = NetworkFromName(strName);
        if (net == NETWORK_UNROUTABLE)
            return ReportInitError(LocalizedFormat("Unknown network specified in -onlynet: '%s'", strName.c_str()));
        setNamed.insert(net);
    }
    // The option lists what is allowed, so the limit falls on the networks that were not named:
    // with "-onlynet=Tor" alone, all values below NET_MAX except Tor are limited.
    for (int n = 0; n < NET_MAX; ++n)
        if (!setNamed.count(static_cast<Network>(n)))
            SetNetworkLimited(static_cast<Network>(n), true);
    return true;
}

// A proxy option's address (default port 9050, no name lookup), or an
// unusable address when it does not parse.
CService ProxyAddressOption(const char* pszName)
{
    // Errors are not reported here: the callers test IsUsable and name their own option in the
    // message.
    CService addr;
    if (!ResolveServiceLiteral(GetOption(pszName, ""), addr, 9050))
        return CService();
    return addr;
}

// The IPv4, IPv6 and name proxies on one address.
void UseProxyForIPNetworks(const CService& addrProxy, int nSocksVersion)
{
    // Relies on ReadNetworkLimits having run, since a network ruled out by "-onlynet" gets no
    // proxy.
    if (!IsNetworkLimited(NETWORK_IPV4))
        SetProxy(NETWORK_IPV4, addrProxy, nSocksVersion);
    // SOCKS4 requests carry an IPv4 address only, so IPv6 peers and host names go through the
    // proxy just with version 5.
    if (nSocksVersion == 5) {
        if (!IsNetworkLimited(NETWORK_IPV6))
            SetProxy(NETWORK_IPV6, addrProxy, nSocksVersion);
        SetHostnameProxy(addrProxy, nSocksVersion);
    }
}

bool ReadProxies(CInitContext& context)
{
    bool fProxy = false;
    CService addrProxy;
    if (mapOptions.count("-proxy")) {
        addrProxy = ProxyAddressOption("-proxy");
        if (!addrProxy.IsUsable())
            return ReportInitError(LocalizedFormat("Invalid -proxy address: '%s'", GetOption("-proxy", "").c_str()));
        UseProxyForIPNetworks(addrProxy, context.nSocksVersion);
        fProxy = true;
    }
    const bool fTorGiven = mapOptions.count("-tor") > 0;
    // "-tor=0" leaves Tor without a proxy even when "-proxy" is given. Without "-tor" the address
    // of "-proxy" serves Tor too, and with neither option this block is skipped.
    if (GetOption("-tor", "") != "0" && (fProxy || fTorGiven)) {
        const CService addrOnion = fTorGiven ? ProxyAddressOption("-tor") : addrProxy;
        if (!addrOnion.IsUsable())
            return ReportInitError(LocalizedFormat("Invalid -tor address: '%s'", GetOption("-tor", "").c_str()));
        // Version 5 whatever "-socks" says, because hidden services are reached by name and SOCKS4
        // has no field for one.
        SetProxy(NETWORK_TOR, addrOnion, 5);
        SetNetworkReachable(NETWORK_TOR, true);
    }
    // Handled after the Tor block, so this address never becomes the fallback for "-tor" as that
    // of "-proxy" does.
    if (mapOptions.count("-proxytoo")) {
        fProxyAlso = 1;
        const CService addrAlso = ProxyAddressOption("-proxytoo");
        if (!addrAlso.IsUsable())
            return ReportInitError(
                LocalizedFormat("Invalid -proxytoo address: '%s'", GetOption("-proxytoo", "").c_str()));
        UseProxyForIPNetworks(addrAlso, context.nSocksVersion);
    }
    return true;
}

// Bits combined in the nFlags argument of BindListenAddress; BIND_REPORT_ERROR decides whether a
// failed attempt is shown to the user.
enum BindFlags {
    BIND_NONE = 0,
    BIND_EXPLICIT = 1,
    BIND_REPORT_ERROR = 2,
};

bool BindListenAddress(const CService& addr, int nFlags)
{
    std::string strError;
    if (OpenListenSocket(addr, strError))
        return true;
    // The result of ReportInitError is dropped on purpose: one failed address is no reason to
    // stop, and the caller judges by whether at least one was bound.
    if (nFlags & BIND_REPORT_ERROR)
        ReportInitError(strError);
    return false;
}

// Reads the listening options, opens the sockets and then registers the addresses given with
// "-externalip". These are registered even when listening is off. fResolveNames is set before the
// loop over them because it decides whether a host name is looked up.
bool BindAndRegisterAddresses(CInitContext& /*context*/)
{
    fListenDisabled = !GetBoolOption("-listen", true);
    fDiscoverLocal = GetBoolOption("-discover", true);
    fResolveNames = GetBoolOption("-dns", true);
    if (!fListenDisabled) {
        bool fBound = false;
        const auto binds = mapMultiOptions.find("-bind");
        if (binds != mapMultiOptions.end() && !binds->second.empty()) {
            for (const std::string& strBind : binds->second) {
                CService addrBind;
                // An address that cannot be resolved ends start-up at once, unlike one that
                // resolves but cannot be bound.
                if (!ResolveService(strBind, addrBind, ListenPortNumber(), false))
                    return ReportInitError(LocalizedFormat("Cannot resolve -bind address: '%s'", strBind.c_str()));
                // The operator does not short-circuit, so the remaining addresses are tried after
                // a success too.
                fBound |= BindListenAddress(addrBind, BIND_EXPLICIT | BIND_REPORT_ERROR);
            }
        } else {
            const uint16_t nPort = static_cast<uint16_t>(ListenPortNumber());
            // IPv6 goes first and fails silently, since a host may lack it. On a dual-stack system
            // the IPv6 socket can already hold the port for IPv4, so an IPv4 failure is reported
            // only when IPv6 failed as well.
            const bool fBoundIPv6 = BindListenAddress(CService(CNetAddr(in6addr_any), nPort), BIND_NONE);
            in_addr any{};
            any.s_addr = INADDR_ANY;
            const bool fBoundIPv4 = BindListenAddress(CService(any, nPort), fBoundIPv6 ? BIND_NONE : BIND_REPORT_ERROR);
            fBound = fBoundIPv6 || fBoundIPv4;
        }
        if (!fBound)
            return ReportInitError(Localize("Failed to listen on any port. Use -listen=0 if you want this."));
    }
    const auto externals = mapMultiOptions.find("-externalip");
    if (externals != mapMultiOptions.end()) {
        for (const std::string& strExternal : externals->second) {
            const CService addrLocal(strExternal, static_cast<uint16_t>(ListenPortNumber()), fResolveNames);
            if (!addrLocal.IsUsable())
                return ReportInitError(
                    LocalizedFormat("Cannot resolve -externalip address: '%s'", strExternal.c_str()));
            AddLocal(addrLocal, LOCAL_MANUAL);
        }
    }
    return true;
}

// Runs long after the sockets were bound: the block index, the wallet and the check of collected
// errors come in between, so peers are served only by a node that loaded completely.
bool StartNetworkStep(CInitContext& context)
{
    StartNetwork(context.nodeThreads);
    return true;
}

// Must run before MigrateOldBlockFiles, which may set fReindexing to true; in the opposite order
// this assignment would undo that.
bool ReadReindexOption(CInitContext& /*context*/)
{
    fReindexing = GetBoolOption("-reindex", false);
    return true;
}

// Links "blkNNNN.dat" files of the old layout (numbered from 1) as
// "blocks/blkNNNNN.dat" (from 0) when "blocks" does not exist yet.
bool MigrateOldBlockFiles(CInitContext& /*context*/)
{
    const fs::path dir = GetDataDirectory();
    const fs::path blocks = dir / "blocks";
    // The directory itself marks the migration as done: it is created below even if no old file
    // exists, so later starts return here.
    if (fs::exists(blocks))
        return true;
    fs::create_directories(blocks);
    bool fLinked = false;
    // Numbers shift by one, so "blk0001.dat" becomes "blk00000.dat". The loop ends at the first
    // missing number, and files after a gap are not linked.
    for (unsigned int i = 1; i < 10000; ++i) {
        const fs::path source = dir / FormatString("blk%04u.dat", i);
        if (!fs::exists(source))
            break;
        const fs::path dest = blocks / FormatString("blk%05u.dat", i - 1);
        try {
            // A hard link needs no second copy of the data, and the old name stays valid. If
            // linking fails, the files linked so far are kept and the loop ends.
            fs::create_hard_link(source, dest);
            WriteLog("Hardlinked %s -> %s\n", source.string().c_str(), dest.string().c_str());
            fLinked = true;
        } catch (const fs::filesystem_error& e) {
            WriteLog("Error hardlinking blk%04u.dat : %s\n", i, e.what());
            break;
        }
    }
    // The linked files are not in any index yet, so the databases have to be built from them.
    if (fLinked)
        fReindexing = true;
    return true;
}

// Whether the genesis record carries this network's message start: both
// networks share the genesis block, so its id alone cannot tell them apart.
bool GenesisRecordMatchesNetwork()
{
    // The caller has to make sure that pindexGenesisEntry is set. The position points at the block
    // itself; its record starts 2 * MESSAGE_START_SIZE earlier, with the message start followed by
    // a length. With a 4-byte message start, a block at offset 8 has its record at offset 0.
    const CDiskBlockPos pos = pindexGenesisEntry->GetBlockPos();
    // Guards the subtraction below: an offset smaller than the record's head has nothing in front
    // of it to compare.
    if (pos.IsNull() || pos.nOffset < 2 * MESSAGE_START_SIZE)
        return true;
    FILE* file = OpenBlockFile(CDiskBlockPos(pos.nFileNumber, pos.nOffset - 2 * MESSAGE_START_SIZE), true);
    if (file == nullptr)
        return true;
    unsigned char stored[MESSAGE_START_SIZE];
    const bool fRead = std::fread(stored, 1, sizeof(stored), file) == sizeof(stored);
    std::fclose(file);
    unsigned char expected[MESSAGE_START_SIZE];
    LoadMessageStart(expected);
    // Only bytes that were read and differ count as a mismatch. A missing or short file gives
    // true, so a read problem is not announced as the wrong network.
    return !fRead || std::memcmp(stored, expected, sizeof(stored)) == 0;
}

// WrongNetwork is kept apart from Failed because LoadBlockIndexStep offers a rebuild for Failed
// only.
enum class IndexLoad { Loaded, Failed, WrongNetwork };

// One attempt at opening the databases and loading the index.
// REQUIRES: cs_main held.
IndexLoad LoadBlockIndexOnce(const CChainCacheSizes& sizes, std::string& strError)
{
    AssertLockHeld(cs_main);
    // A failed earlier attempt may have left entries behind; the loop in LoadBlockIndexStep comes
    // through here again.
    ClearBlockIndex();
    // fReindexing is passed as the wipe flag, so a rebuild starts from empty databases.
    OpenChainDatabases(sizes, false, fReindexing);
    if (fReindexing) {
        if (!pBlockTreeDb->SetReindexFlag(true) || !pAddressIndexDb->SetReindexFlag(true))
            LogFailure("AppInit2() : writing the reindex flag failed; an interrupted reindex will not resume");
    }
    if (!LoadBlockIndexDB()) {
        strError = Localize("Error loading block database");
        return IndexLoad::Failed;
    }
    // An empty index is no mismatch: a new data directory looks like that and goes on to
    // InitBlockIndex. The null test comes before GenesisRecordMatchesNetwork, which uses the
    // pointer unchecked.
    if (!mapBlockIndex.empty() && (pindexGenesisEntry == nullptr || !GenesisRecordMatchesNetwork()))
        return IndexLoad::WrongNetwork;
    if (!InitBlockIndex()) {
        strError = Localize("Error initializing block database");
        return IndexLoad::Failed;
    }
    // Switching the option on or off cannot fix up blocks that were indexed under the other
    // setting, so a difference from the loaded state counts as a failure and leads to the rebuild
    // question.
    if (GetBoolOption("-txindex", false) != fKeepTxIndex) {
        strError = Localize("You need to rebuild the database using -reindex to change -txindex");
        return IndexLoad::Failed;
    }
    if (GetBoolOption("-addrindex", false) != fKeepAddrIndex) {
        strError = Localize("You need to rebuild the database using -reindex to change -addrindex");
        return IndexLoad::Failed;
    }
    ShowProgress("Verifying blocks...");
    if (!VerifyDB(static_cast<int>(GetIntOption("-checklevel", 3)), static_cast<int>(GetIntOption("-checkblocks", 288)))) {
        strError = Localize("Corrupted block database detected");
        return IndexLoad::Failed;
    }
    return IndexLoad::Loaded;
}

// Tries at most twice. A first failure without reindexing asks the user, and consent repeats the
// load with fReindexing set; a failure while reindexing is final.
bool LoadBlockIndexStep(CInitContext& /*context*/)
{
    const CChainCacheSizes sizes =
        ComputeChainCacheSizes(GetIntOption("-dbcache", 25), GetBoolOption("-txindex", false));
    nCoinCacheLimit = sizes.nCoinCacheEntries;
    while (true) {
        // Read before the attempt, so it tells whether this pass began as a rebuild, whatever the
        // load does to the flag.
        const bool fRetried = fReindexing;
        ShowProgress("Loading block index...");
        const int64_t nStart = CurrentTimeMs();
        std::string strError;
        IndexLoad load = IndexLoad::Failed;
        try {
            // Held for the attempt only; the message boxes below are shown with cs_main released.
            SCOPED_LOCK(cs_main);
            load = LoadBlockIndexOnce(sizes, strError);
        } catch (const std::exception& e) {
            WriteLog("Error opening block database: %s\n", e.what());
            strError = Localize("Error opening block database");
        }
        if (load == IndexLoad::WrongNetwork)
            return ReportInitError(Localize("Incorrect or no genesis block found. Wrong datadir for network?"));
        if (load == IndexLoad::Loaded) {
            // False without a message box: the user asked for the stop, so there is no error to
            // show.
            if (fShutdownRequested) {
                WriteLog("Shutdown requested. Exiting.\n");
                return false;
            }
            WriteLog(" block index %15lldms\n", static_cast<long long>(CurrentTimeMs() - nStart));
            return true;
        }
        if (fRetried)
            return ReportInitError(strError);
        const std::string question =
            strError + ".\n\n" + Localize("Do you want to rebuild the block database now?");
        // Refusing the rebuild ends start-up without a second message, as the question already
        // contained the error.
        if (!uiSignals.ShowMessage(question, "", STYLE_REBUILD_QUESTION))
            return false;
        fReindexing = true;
        // A stop requested during the failed attempt is forgotten once the user agrees to rebuild;
        // otherwise the test above would end start-up after the second load.
        fShutdownRequested = false;
    }
}

// Returns false even after printing, because "-printblock" is a complete run of its own and the
// node must not go on starting.
bool PrintBlocksMatching(const std::string& strPrefix)
{
    SCOPED_LOCK(cs_main);
    int nFound = 0;
    for (const auto& [id, pindex] : mapBlockIndex) {
        // Compares just the leading characters, so "-printblock=00ab" prints all indexed blocks
        // whose id starts with 00ab.
        if (id.ToHex().compare(0, strPrefix.size(), strPrefix) != 0)
            continue;
        CBlock block;
        // An unreadable block is not counted, so the closing message also appears when the only
        // matches could not be read.
        if (!block.ReadFromDisk(pindex))
            continue;
        (void)block.ComputeMerkleTree();
        block.PrintToLog();
        WriteLog("\n");
        ++nFound;
    }
    if (nFound == 0)
        WriteLog("No blocks matching %s were found\n", strPrefix.c_str());
    return false;
}

// Needs the loaded index and therefore follows LoadBlockIndexStep; it stands before LoadWallet, so
// a printing run never loads the wallet.
bool ServeDebugPrinting(CInitContext& /*context*/)
{
    if (GetBoolOption("-printblockindex", false) || GetBoolOption("-printblocktree", false)) {
        SCOPED_LOCK(cs_main);
        LogBlockTree();
        return false;
    }
    if (mapOptions.count("-printblock"))
        return PrintBlocksMatching(GetOption("-printblock", ""));
    return true;
}

// ---------------------------------------------------------------------------
// Wallet steps

const char* const WALLET_FILE = "wallet.dat";

// Opens the wallet environment and verifies or salvages the wallet file.
bool VerifyWalletFile(CInitContext& context)
{
    if (context.fWalletDisabled)
        return true;
    ShowProgress("Verifying wallet...");
    // Has to precede the salvage and the verification, since both work through dbEnvMain.
    if (!OpenWalletEnvironment(context.strDataDir))
        return ReportInitError(
            LocalizedFormat("Error initializing wallet database environment %s!", context.strDataDir.c_str()));
    if (GetBoolOption("-salvagewallet", false) && !CWalletDB::Recover(dbEnvMain, WALLET_FILE, true))
        return false;
    // Tested after a salvage, which may have replaced the file. A missing file is no error:
    // LoadWallet then deals with a new wallet.
    if (!fs::exists(GetDataDirectory() / WALLET_FILE))
        return true;
    // Verify receives CWalletDB::Recover as the routine for a damaged file. After a successful
    // recovery start-up continues, because ReportInitWarning returns true.
    switch (dbEnvMain.Verify(WALLET_FILE, CWalletDB::Recover)) {
    case CDBEnv::RECOVERY_GOOD:
        return ReportInitWarning(LocalizedFormat(
            "Warning: wallet.dat corrupt, data salvaged! Original wallet.dat saved as wallet.{timestamp}.bak in %s; "
            "if your balance or transactions are incorrect you should restore from a backup.",
            context.strDataDir.c_str()));
    case CDBEnv::RECOVERY_BAD:
        return ReportInitError(Localize("wallet.dat corrupt, salvage failed"));
    case CDBEnv::VERIFY_GOOD:
        break;
    }
    return true;
}

// Applies "-upgradewallet" to a loaded wallet.
void UpgradeWallet(CInitContext& context, bool fFirstRun)
{
    // The default is fFirstRun, so a new wallet is upgraded without the option unless
    // "-upgradewallet=0" forbids it.
    if (!GetBoolOption("-upgradewallet", fFirstRun))
        return;
    int nMaxVersion = static_cast<int>(GetIntOption("-upgradewallet", 0));
    // Without a version number the wallet moves to the newest format at once; a number only sets
    // how far it may be upgraded.
    if (nMaxVersion == 0) {
        WriteLog("Performing wallet upgrade to %i\n", FORMAT_NEWEST);
        pwalletMain->RequireMinVersion(FORMAT_NEWEST, nullptr, false);
        nMaxVersion = CLIENT_RELEASE_VERSION;
    } else {
        WriteLog("Allowing wallet upgrade up to %i\n", nMaxVersion);
    }
    // The message is collected and start-up goes on until ReportStartupErrors, so it can appear
    // together with other errors.
    if (nMaxVersion < pwalletMain->nWalletFormat)
        context.startupErrors += Localize("Cannot downgrade wallet") + "\n";
    (void)pwalletMain->AllowVersionUpTo(nMaxVersion);
}

// A new wallet's default key: taken from the pool, labelled "" and stored;
// then the chain position the wallet starts from.
void MakeFirstDefaultKey(CInitContext& context)
{
    AddPeriodicEntropy();
    {
        SCOPED_LOCK(pwalletMain->cs_wallet);
        CPubKey pubkeyDefault;
        // If the pool yields no key, the wallet stays without a default key and no error is
        // recorded.
        if (pwalletMain->TakeKeyFromPool(pubkeyDefault, false)) {
            // The result is kept instead of tested at once, so that the label is written in either
            // case; one message covers a failure of either write.
            const bool fStored = pwalletMain->ChangeDefaultKey(pubkeyDefault);
            if (!pwalletMain->SetAddressLabel(pubkeyDefault.ComputeKeyId(), "") || !fStored)
                context.startupErrors += Localize("Cannot write default address") + "\n";
        }
    }
    // Taken only after cs_wallet has been released. RescanWallet and LogChainStatistics lock
    // cs_main first and cs_wallet inside it, and taking them the other way round here could
    // deadlock.
    SCOPED_LOCK(cs_main);
    // Keys made just now cannot appear in older blocks, so the wallet starts at the tip. Without
    // "-rescan", RescanWallet then normally finds its start equal to the tip and returns.
    pwalletMain->StoreBestBlockLocator(CBlockLocator(pindexTip));
}

// Where the rescan starts: the genesis block with "-rescan", else the block
// the stored locator finds (the genesis block without one).
CBlockIndex* RescanStart()
{
    if (GetBoolOption("-rescan", false))
        return pindexGenesisEntry;
    CBlockLocator locator;
    if (CWalletDB(WALLET_FILE).GetBestBlock(locator))
        return locator.FindFirstKnown();
    return pindexGenesisEntry;
}

// Offers the blocks the wallet has not seen to it; a block that could not be
// read is reported, since its transactions may be missing.
void RescanWallet()
{
    // Held to the end, so the tip cannot move between choosing the start, scanning and storing the
    // new position.
    SCOPED_LOCK(cs_main);
    CBlockIndex* pindexStart = RescanStart();
    if (pindexTip == nullptr || pindexStart == pindexTip || pindexStart == nullptr)
        return;
    ShowProgress("Rescanning...");
    // With the tip at 1000 and the start at 990 this reports the last 10 blocks from block 990.
    WriteLog("Rescanning last %i blocks (from block %i)...\n", pindexTip->nHeight - pindexStart->nHeight,
             pindexStart->nHeight);
    const int64_t nStart = CurrentTimeMs();
    int nUnreadable = 0;
    {
        SCOPED_LOCK(pwalletMain->cs_wallet);
        // The wallet's counter keeps growing over its lifetime, so only the difference belongs to
        // this scan.
        const int nBefore = pwalletMain->nRescanUnreadableBlocks;
        (void)pwalletMain->RescanBlocks(pindexStart, true);
        nUnreadable = pwalletMain->nRescanUnreadableBlocks - nBefore;
    }
    WriteLog(" rescan      %15lldms\n", static_cast<long long>(CurrentTimeMs() - nStart));
    // Stored after the scan and not before, so that a start-up interrupted in between scans the
    // same blocks again next time.
    pwalletMain->StoreBestBlockLocator(CBlockLocator(pindexTip));
    nWalletDbWrites++;
    if (nUnreadable > 0)
        ReportInitWarning(LocalizedFormat("Warning: %d blocks could not be read during the wallet rescan; wallet "
                                          "transactions may be missing.",
                                          nUnreadable));
}

// Loads the wallet; a result that leaves it unusable is collected as an
// error and nothing is written to or done with the file.
bool LoadWallet(CInitContext& context)
{
    if (context.fWalletDisabled) {
        WriteLog("Wallet disabled!\n");
        // A null pwalletMain is how the later steps and Shutdown recognise that there is no
        // wallet.
        pwalletMain = nullptr;
        return true;
    }
    ShowProgress("Loading wallet...");
    const int64_t nStart = CurrentTimeMs();
    bool fFirstRun = true;
    // Owned by the global pointer: deleted below when the load fails, otherwise in the last step
    // of Shutdown.
    pwalletMain = new CWallet(WALLET_FILE);
    const WalletLoadResult result = pwalletMain->LoadWalletFile(fFirstRun);
    switch (result) {
    case LOAD_OK:
        break;
    case LOAD_NONCRITICAL_ERROR:
        ReportInitWarning(Localize("Warning: error reading wallet.dat! All keys read correctly, but transaction data "
                                   "or address book entries might be missing or incorrect."));
        break;
    // This and the other fatal results only add their text; the step still returns true, and
    // ReportStartupErrors ends start-up later with all collected errors in one message.
    case LOAD_CORRUPT:
        context.startupErrors += Localize("Error loading wallet.dat: Wallet corrupted") + "\n";
        break;
    case LOAD_TOO_NEW:
        context.startupErrors += Localize("Error loading wallet.dat: Wallet requires newer version of Tovaline") + "\n";
        break;
    // The exception among the fatal results: it ends start-up here, as the wallet can be used only
    // after a restart.
    case LOAD_NEEDS_REWRITE:
        context.startupErrors += Localize("Wallet needed to be rewritten: restart Tovaline to complete") + "\n";
        WriteLog("%s", context.startupErrors.c_str());
        return ReportInitError(context.startupErrors);
    default:
        context.startupErrors += Localize("Error loading wallet.dat") + "\n";
        break;
    }
    if (result == LOAD_OK || result == LOAD_NONCRITICAL_ERROR) {
        UpgradeWallet(context, fFirstRun);
        if (fFirstRun)
            MakeFirstDefaultKey(context);
        // Set only for a usable wallet and after its upgrade and first key; CreateRPCMiningKeyStep
        // receives this pointer.
        context.pwallet = pwalletMain;
    } else {
        // A wallet that did not load must not be written, not even at
        // shutdown; start-up fails with the collected errors.
        delete pwalletMain;
        pwalletMain = nullptr;
    }
    WriteLog("%s", context.startupErrors.c_str());
    WriteLog(" wallet      %15lldms\n", static_cast<long long>(CurrentTimeMs() - nStart));
    if (pwalletMain != nullptr) {
        // The desktop wallet shows its default key as the receiving address:
        // it stays even once paid.
        pwalletMain->fReplacePaidDefaultKey = !fGraphicalWallet;
        // Undone by DetachWallet in Shutdown before the wallet is deleted.
        AttachWallet(pwalletMain);
        RescanWallet();
    }
    return true;
}

bool StartWalletFlushThread(CInitContext& context)
{
    if (pwalletMain != nullptr) {
        // The thread gets its own copy of the file name, so it does not depend on the wallet
        // object, which is deleted during shutdown.
        const std::string strFile = pwalletMain->strDbFile;
        context.nodeThreads.create_thread([strFile] { WalletFlushThread(strFile); });
    }
    return true;
}

bool ActivateBestChain(CInitContext& context)
{
    SCOPED_LOCK(cs_main);
    CValidationState state;
    // A failure is collected like the wallet errors and shown by ReportStartupErrors; the step
    // itself lets start-up continue.
    if (!ActivateBestCandidate(state))
        context.startupErrors += "Failed to connect best block";
    return true;
}

bool StartImportThread(CInitContext& context)
{
    std::vector<fs::path> vImportFiles;
    const auto files = mapMultiOptions.find("-loadblock");
    if (files != mapMultiOptions.end())
        vImportFiles.assign(files->second.begin(), files->second.end());
    // The list is captured by value because this function returns while the thread still runs. The
    // thread is started without "-loadblock" too, with an empty list.
    context.nodeThreads.create_thread([vImportFiles] { ImportBlocksThread(vImportFiles); });
    return true;
}

// A missing or unreadable "peers.dat" only starts an empty book.
bool LoadPeerAddressesStep(CInitContext& /*context*/)
{
    LoadPeerAddresses();
    return true;
}

bool CheckDiskSpace(CInitContext& /*context*/)
{
    return EnsureDiskSpace(0);
}

// The gate between loading and serving: the steps that start the network, the RPC threads and the
// miners come after it, so none of them runs with a wallet or chain that failed. A new step that
// adds to startupErrors must be placed before it.
bool ReportStartupErrors(CInitContext& context)
{
    if (!context.startupErrors.empty())
        return ReportInitError(context.startupErrors);
    return true;
}

// Locks cs_main and then cs_wallet, the same order as in RescanWallet. The three wallet figures
// are 0 without a wallet.
bool LogChainStatistics(CInitContext& /*context*/)
{
    SCOPED_LOCK(cs_main);
    WriteLog("mapBlockIndex.size() = %zu\n", mapBlockIndex.size());
    WriteLog("nBestHeight = %d\n", nBestHeight);
    size_t nKeyPool = 0;
    size_t nWalletTx = 0;
    size_t nAddressBook = 0;
    if (pwalletMain != nullptr) {
        SCOPED_LOCK(pwalletMain->cs_wallet);
        nKeyPool = pwalletMain->setKeyPool.size();
        nWalletTx = pwalletMain->mapWallet.size();
        nAddressBook = pwalletMain->mapAddressBook.size();
    }
    WriteLog("setKeyPool.size() = %zu\n", nKeyPool);
    WriteLog("mapWallet.size() = %zu\n", nWalletTx);
    WriteLog("mapAddressBook.size() = %zu\n", nAddressBook);
    return true;
}

// The key getwork pays to when "-miningprivkey" gives none; before the RPC
// threads, which serve getwork. The log tells what the credential-free mode
// serves.
bool CreateRPCMiningKeyStep(CInitContext& context)
{
    CreateRPCMiningKey(context.pwallet);
    LogSimpleMiningMode(fAcceptRpc && IsSimpleRPCMode());
    return true;
}

bool StartRpcServer(CInitContext& /*context*/)
{
    if (fAcceptRpc)
        StartRPCThreads();
    return true;
}

bool StartMinersWithWallet(CInitContext& /*context*/)
{
    if (pwalletMain != nullptr)
        StartMinerThreads(GetBoolOption("-gen", false), pwalletMain);
    return true;
}

// Repairs spent flags and offers the unconfirmed records to the pool again.
bool ReacceptWalletStep(CInitContext& /*context*/)
{
    if (pwalletMain == nullptr)
        return true;
    SCOPED_LOCK(cs_main);
    pwalletMain->ReacceptWalletTransactions();
    return true;
}

// A stop that comes once the node has said it is ready is an ordinary stop,
// not a failed start-up, so the answer is fixed here rather than at the end.
bool AnnounceDone(CInitContext& context)
{
    // AppInitSequence returns the opposite of this. A later step can still fail start-up by
    // returning false, but a stop requested while those steps run no longer changes the result.
    context.fStopBeforeReady = fShutdownRequested;
    ShowProgress("Done loading");
    return true;
}

// The start-up steps in their order. Network, wallet and mining-key steps
// join here as their subsystems do.
const InitStep kInitSteps[] = {
    SetUpProcess,
    ReadNetworkFlags,
    ApplyOptionInteractions,
    LimitConnections,
    ReadLoggingAndServerOptions,
    ReadFeeOptions,
    LockDataDirectoryStep,
    ReadMiningKey,
    WriteLogBanners,
    AnnounceBackgroundServer,
    StartScriptCheckThreads,
    VerifyWalletFile,
    ReadNetworkLimits,
    ReadProxies,
    BindAndRegisterAddresses,
    ReadReindexOption,
    MigrateOldBlockFiles,
    LoadBlockIndexStep,
    ServeDebugPrinting,
    LoadWallet,
    ActivateBestChain,
    StartImportThread,
    LoadPeerAddressesStep,
    CheckDiskSpace,
    ReportStartupErrors,
    LogChainStatistics,
    StartNetworkStep,
    CreateRPCMiningKeyStep,
    StartRpcServer,
    StartMinersWithWallet,
    AnnounceDone,
    ReacceptWalletStep,
    StartWalletFlushThread,
};

// ---------------------------------------------------------------------------
// Shutdown steps

void StopMiners()
{
    // Same entry point as StartMinersWithWallet uses, with generation switched off and no wallet
    // to pay to.
    StartMinerThreads(false, nullptr);
}

// Runs one step of Shutdown: a step that throws is logged with its reason
// and the steps after it still run.
template <typename Step>
void RunShutdownStep(const char* pszStep, Step step)
{
    // The second handler is needed for exceptions outside std::exception, such as
    // boost::thread_interrupted; without it they would skip the remaining steps.
    try {
        step();
    } catch (const std::exception& e) {
        WriteLog("Shutdown : %s failed: %s\n", pszStep, e.what());
    } catch (...) {
        WriteLog("Shutdown : %s failed\n", pszStep);
    }
}

void CloseChainState()
{
    // Covers both steps, so the locator stored in the wallet names the same tip as the databases
    // closed right after it. The locator goes first and must also come before the wallet
    // environment is closed in Shutdown.
    SCOPED_LOCK(cs_main);
    RunShutdownStep("storing the best-chain locator", [] {
        if (pwalletMain != nullptr)
            pwalletMain->StoreBestBlockLocator(CBlockLocator(pindexTip));
    });
    RunShutdownStep("closing the chain databases", [] {
        if (!CloseChainDatabases())
            WriteLog("Shutdown : the coin cache could not be written\n");
    });
}

void RemovePidFile()
{
    // A process that never got the directory lock must not delete the pid file of the one that
    // holds it.
    if (!fPidFileWritten)
        return;
    boost::system::error_code ec;
    // The overload with an error code does not throw; a file that is already gone or cannot be
    // removed is ignored.
    fs::remove(PidFilePath(), ec);
    fPidFileWritten = false;
}

} // namespace

// Nothing is rolled back on failure: threads already in nodeThreads keep running and databases
// stay open, so the caller has to join the threads and call Shutdown after a false result as well.
bool AppInitSequence(boost::thread_group& nodeThreads)
{
    CInitContext context(nodeThreads);
    for (const InitStep step : kInitSteps) {
        if (!step(context))
            return false;
    }
    return !context.fStopBeforeReady;
}

// Returns true, as ReportInitError returns false, so that a step can end with either call and go
// on or stop accordingly.
bool ReportInitWarning(const std::string& message)
{
    (void)uiSignals.ShowMessage(message, "", STYLE_WARNING_BOX);
    return true;
}

bool ReportInitError(const std::string& message)
{
    (void)uiSignals.ShowMessage(message, "", STYLE_ERROR_BOX);
    return false;
}

// Polls fShutdownRequested and, once it is set, interrupts the node threads. When the watcher
// itself is interrupted it returns without touching the group.
void ShutdownWatchThread(boost::thread_group* pNodeThreads)
{
    try {
        while (!fShutdownRequested)
            InterruptibleSleep(200);
    } catch (const boost::thread_interrupted&) {
        return;
    }
    pNodeThreads->interrupt_all();
}

void JoinNodeThreads(boost::thread* pWatcher, boost::thread_group& nodeThreads)
{
    // Waiting for the watcher first makes this call last until a stop is requested or the watcher
    // is interrupted. The pointer stays the caller's to delete.
    if (pWatcher != nullptr)
        pWatcher->join();
    // Needed when there is no watcher, or when it was interrupted and left without interrupting
    // the group; join_all could otherwise wait forever.
    nodeThreads.interrupt_all();
    nodeThreads.join_all();
}

void Shutdown()
{
    WriteLog("Shutdown : In progress...\n");
    static CRecursiveMutex shutdownLock;
    // A second thread that calls Shutdown meanwhile returns at once instead of waiting and then
    // running the steps again.
    SCOPED_TRY_LOCK(shutdownLock, lockShutdown);
    if (!lockShutdown.OwnsLock())
        return;
    SetThreadName("sarvex-shutoff");
    ++nPoolUpdateCount;
    // The steps run from users to resources: RPC, miners and network are told to stop before the
    // chain databases, the wallet environment and the wallet object go away. Moving a release
    // ahead of a stop would let a running thread meet a deleted object.
    RunShutdownStep("stopping the RPC server", [] { EndRPCThreads(); });
    RunShutdownStep("stopping the wallet threads", [] { StopWalletThreads(); });
    RunShutdownStep("releasing the mining key", [] { ReleaseRPCMiningKey(); });
    RunShutdownStep("flushing the wallet", [] {
        if (dbEnvMain.fEnvOpen)
            dbEnvMain.Flush(false);
    });
    RunShutdownStep("stopping the miners", [] { StopMiners(); });
    RunShutdownStep("stopping the network", [] { StopNode(); });
    CloseChainState();
    // A second flush, now with true, because CloseChainState has written the best-chain locator
    // since the first one. Later steps must not write to the wallet file.
    RunShutdownStep("closing the wallet", [] {
        if (dbEnvMain.fEnvOpen)
            dbEnvMain.Flush(true);
    });
    RunShutdownStep("removing the pid file", [] { RemovePidFile(); });
    // Detached before the delete so that the registry keeps no pointer to freed memory. Without a
    // wallet the delete of a null pointer does nothing.
    RunShutdownStep("freeing the wallet", [] {
        if (pwalletMain != nullptr)
            DetachWallet(pwalletMain);
        delete pwalletMain;
        pwalletMain = nullptr;
    });
    WriteLog("Shutdown : done\n");
}

// ---------------------------------------------------------------------------
// Chain databases

CChainCacheSizes ComputeChainCacheSizes(int64_t nDbCacheMiB, bool fTxIndex)
{
    // Clamp before shifting so that no value overflows.
    const int64_t nTotal = std::clamp<int64_t>(nDbCacheMiB, 0, int64_t{1} << 30) << 20;
    // Splits the total in three. The default 25 MiB are 26214400 bytes: an eighth is 3276800, cut
    // to 2097152 without "-txindex"; half of the remaining 24117248, 12058624, goes to the coin
    // database, and the other half divided by 300 allows 40195 cached coins.
    const int64_t nTotalBytes = std::max(nTotal, MIN_DB_CACHE_BYTES);
    CChainCacheSizes sizes;
    sizes.nBlockTreeCache = static_cast<size_t>(nTotalBytes / 8);
    // With the transaction index the block tree database keeps its full eighth, 3276800 bytes in
    // the default case.
    if (!fTxIndex)
        sizes.nBlockTreeCache = std::min(sizes.nBlockTreeCache, MAX_BLOCK_TREE_CACHE);
    sizes.nCoinsDbCache = (static_cast<size_t>(nTotalBytes) - sizes.nBlockTreeCache) / 2;
    sizes.nCoinCacheEntries = static_cast<unsigned int>(
        (static_cast<size_t>(nTotalBytes) - sizes.nBlockTreeCache - sizes.nCoinsDbCache) / COIN_CACHE_BYTES_PER_ENTRY);
    return sizes;
}

namespace {

// The coin cache is deleted before pCoinsDb, the view it was built on. Setting the pointers to
// null makes a repeated call harmless. No flush is requested here; CloseChainDatabases does that
// beforehand.
void DeleteChainDatabases()
{
    delete pCoinsCache;
    delete pCoinsDb;
    delete pBlockTreeDb;
    delete pAddressIndexDb;
    pCoinsCache = nullptr;
    pCoinsDb = nullptr;
    pBlockTreeDb = nullptr;
    pAddressIndexDb = nullptr;
}

} // namespace

void OpenChainDatabases(const CChainCacheSizes& sizes, bool fInMemory, bool fWipe)
{
    // Releases the handles of an earlier attempt before the same databases are opened again.
    // Should a constructor below throw, the objects already made stay in their globals and the
    // next call frees them here.
    DeleteChainDatabases();
    pBlockTreeDb = new CBlockTreeDB(sizes.nBlockTreeCache, fInMemory, fWipe);
    pCoinsDb = new CCoinsViewDB(sizes.nCoinsDbCache, fInMemory, fWipe);
    pCoinsCache = new CCoinsViewCache(pCoinsDb);
    // Gets the same size as the block tree cache. ComputeChainCacheSizes does not count it, so
    // this memory comes on top of "-dbcache".
    pAddressIndexDb = new CAddressIndexDB(sizes.nBlockTreeCache, fInMemory, fWipe);
}

// Returns whether the coin cache reached the disk; true if there was no cache. The caller only
// logs a false, as the databases are closed by then.
bool CloseChainDatabases()
{
    bool fWritten = true;
    try {
        if (pCoinsCache != nullptr)
            fWritten = pCoinsCache->Flush();
    } catch (const std::exception& e) {
        // A full or failing disk: the databases are closed all the same.
        WriteLog("CloseChainDatabases : %s\n", e.what());
        fWritten = false;
    }
    DeleteChainDatabases();
    return fWritten;
}

// ---------------------------------------------------------------------------
// Help and command line

namespace {

// Holds the untranslated text; the description passes through Localize when the line is printed,
// the option does not.
struct CHelpLine {
    const char* option;
    const char* description;
};

// OptionsHelpText picks out "-upnp", "-rpcconnect=<ip>" and "-daemon" by their exact text, so
// rewording one of these means changing it there too. The defaults named here are plain text: the
// 25 of "-dbcache", for example, is set separately in LoadBlockIndexStep.
const CHelpLine kGeneralOptions[] = {
    {"-?", "This help message"},
    {"-conf=<file>", "Specify configuration file (default: tovaline.conf)"},
    {"-pid=<file>", "Specify pid file (default: tovalined.pid)"},
    {"-gen", "Generate coins (default: 0)"},
    {"-datadir=<dir>", "Specify data directory"},
    {"-dbcache=<n>", "Set database cache size in megabytes (default: 25)"},
    {"-timeout=<n>", "Specify connection timeout in milliseconds (default: 5000)"},
    {"-proxy=<ip:port>", "Exclusively connect through socks proxy"},
    {"-proxytoo=<ip:port>", "Also connect through socks proxy"},
    {"-socks=<n>", "Select the version of socks proxy to use (4-5, default: 5)"},
    {"-tor=<ip:port>", "Use proxy to reach tor hidden services (default: same as -proxy)"},
    {"-dns", "Allow DNS lookups for -addnode, -seednode and -connect"},
    {"-port=<port>", "Listen for connections on <port> (default: 51339 or testnet: 61339)"},
    {"-maxconnections=<n>", "Maintain at most <n> connections to peers (default: 125)"},
    {"-addnode=<ip>", "Add a node to connect to and attempt to keep the connection open"},
    {"-connect=<ip>", "Connect only to the specified node(s)"},
    {"-seednode=<ip>", "Connect to a node to retrieve peer addresses, and disconnect"},
    {"-externalip=<ip>", "Specify your own public address"},
    {"-onlynet=<net>", "Only connect to nodes in network <net> (IPv4, IPv6 or Tor)"},
    {"-discover", "Discover own IP address (default: 1 when listening and no -externalip)"},
    {"-checkpointenforce",
     "Only accept block chain matching checkpoints issued by the Auto-Checkpoint systems Master Node (default: 1)"},
    {"-checkpoints", "Only accept block chain matching built-in checkpoints (default: 1)"},
    {"-listen", "Accept connections from outside (default: 1 if no -proxy or -connect)"},
    {"-bind=<addr>", "Bind to given address and always listen on it. Use [host]:port notation for IPv6"},
    {"-dnsseed", "Find peers using DNS lookup (default: 1 unless -connect)"},
    {"-banscore=<n>", "Threshold for disconnecting misbehaving peers (default: 100)"},
    {"-bantime=<n>", "Number of seconds to keep misbehaving peers from reconnecting (default: 3600)"},
    {"-maxreceivebuffer=<n>", "Maximum per-connection receive buffer, <n>*1000 bytes (default: 5000)"},
    {"-maxsendbuffer=<n>", "Maximum per-connection send buffer, <n>*1000 bytes (default: 1000)"},
    {"-bloomfilters", "Allow peers to set bloom filters (default: 1)"},
    {"-upnp", "Use UPnP to map the listening port (default: 0)"},
    {"-paytxfee=<amt>", "Fee per KB to add to transactions you send"},
    {"-mininput=<amt>", "When creating transactions, ignore inputs with value less than this (default: 0.00001)"},
    {"-daemon", "Run in the background as a daemon and accept commands"},
    {"-testnet", "Use the test network"},
    {"-debug", "Output extra debugging information. Implies all other -debug* options"},
    {"-debugnet", "Output extra network debugging information"},
    {"-logtimestamps", "Prepend debug output with timestamp (default: 1)"},
    {"-shrinkdebugfile", "Shrink debug.log file on client startup (default: 1 when no -debug)"},
    {"-printtoconsole", "Send trace/debug info to console instead of debug.log file"},
    {"-rpcuser=<user>", "Username for JSON-RPC connections"},
    {"-rpcpassword=<pw>", "Password for JSON-RPC connections"},
    {"-rpcport=<port>", "Listen for JSON-RPC connections on <port> (default: 51338 or testnet: 61338)"},
    {"-rpcallowip=<ip>", "Allow JSON-RPC connections from specified IP address"},
    {"-rpcsimple", "Start simple RPC for mining, doesn't require username and password"},
    {"-rpcconnect=<ip>", "Send commands to node running on <ip> (default: 127.0.0.1)"},
    {"-rpcthreads=<n>", "Set the number of threads to service RPC calls (default: 4)"},
    {"-blocknotify=<cmd>", "Execute command when the best block changes (%s in cmd is replaced by block hash)"},
    {"-walletnotify=<cmd>", "Execute command when a wallet transaction changes (%s in cmd is replaced by TxID)"},
    {"-alertnotify=<cmd>", "Execute command when a relevant alert is received (%s in cmd is replaced by message)"},
    {"-upgradewallet", "Upgrade wallet to latest format"},
    {"-keypool=<n>", "Set key pool size to <n> (default: 100)"},
    {"-rescan", "Rescan the block chain for missing wallet transactions"},
    {"-salvagewallet", "Attempt to recover private keys from a corrupt wallet.dat"},
    {"-checkblocks=<n>", "How many blocks to check at startup (default: 288, 0 = all)"},
    {"-checklevel=<n>", "How thorough the block verification is (0-4, default: 3)"},
    {"-txindex", "Maintain a full transaction index (default: 0)"},
    {"-addrindex", "Maintain address index (default: 0)"},
    {"-loadblock=<file>", "Imports blocks from external blk000??.dat file"},
    {"-reindex", "Rebuild block chain index from current blk000??.dat files"},
    {"-par=<n>",
     "Set the number of script verification threads (up to 16, 0 = auto, <0 = leave that many cores free, default: 0)"},
};

const CHelpLine kBlockCreationOptions[] = {
    {"-blockminsize=<n>", "Set minimum block size in bytes (default: 0)"},
    {"-blockmaxsize=<n>", "Set maximum block size in bytes (default: 200000)"},
    {"-blockprioritysize=<n>", "Set maximum size of high-priority/low-fee transactions in bytes (default: 17000)"},
};

const CHelpLine kSslOptions[] = {
    {"-rpcssl", "Use OpenSSL (https) for JSON-RPC connections"},
    {"-rpcsslcertificatechainfile=<file.cert>", "Server certificate file (default: server.cert)"},
    {"-rpcsslprivatekeyfile=<file.pem>", "Server private key (default: server.pem)"},
    {"-rpcsslciphers=<ciphers>", "Acceptable ciphers (default: TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH)"},
};

// "  <option><blanks><description>\n" with the description at nColumn.
void AppendHelpLine(std::string& text, const char* option, const char* description, size_t nColumn)
{
    std::string line = "  ";
    line += option;
    // Pads with blanks up to the column, but adds at least one: "  -?" grows from 4 to 25
    // characters, while a line of 30 characters becomes 31 and its description starts further
    // right.
    line.resize(std::max(nColumn, line.size() + 1), ' ');
    text += line + Localize(description) + "\n";
}

} // namespace

std::string OptionsHelpText(HelpBuild build)
{
    constexpr size_t GENERAL_COLUMN = 25;
    // Wide enough for the longest option of that table: 39 characters and the indent of 2 leave
    // two blanks.
    constexpr size_t SSL_COLUMN = 43;
    const bool fGui = build == HelpBuild::Gui;
    std::string text = Localize("Options:") + "\n";
    for (const CHelpLine& line : kGeneralOptions) {
        const std::string option = line.option;
        if (fGui && (option == "-upnp" || option == "-rpcconnect=<ip>"))
            continue;
        // The graphical wallet shows "-server" in the place of "-daemon".
        if (fGui && option == "-daemon")
            AppendHelpLine(text, "-server", "Accept command line and JSON-RPC commands", GENERAL_COLUMN);
        else
            AppendHelpLine(text, line.option, line.description, GENERAL_COLUMN);
    }
    text += "\n" + Localize("Block creation options:") + "\n";
    for (const CHelpLine& line : kBlockCreationOptions)
        AppendHelpLine(text, line.option, line.description, GENERAL_COLUMN);
    text += "\n" + Localize("SSL options:") + "\n";
    for (const CHelpLine& line : kSslOptions)
        AppendHelpLine(text, line.option, line.description, SSL_COLUMN);
    return text;
}

std::string DaemonHelpText()
{
    std::string text = Localize("Tovaline version") + " " + FullVersionString() + "\n\n";
    text += Localize("Usage:") + "\n";
    text += "  tovalined [options]                     \n";
    text += "  tovalined [options] <command> [params]  " + Localize("Send command to -server or tovalined") + "\n";
    text += "  tovalined [options] help                " + Localize("List commands") + "\n";
    text += "  tovalined [options] help <command>      " + Localize("Get help for a command") + "\n";
    text += "\n" + OptionsHelpText(HelpBuild::Daemon);
    return text;
}

namespace {

// Tells whether an argument starts with the payment prefix in any mix of cases, so that
// HasCommandWord does not take a link for a command.
bool IsPaymentUri(const char* argument)
{
    static const char prefix[] = "TOVALINE:";
    // The bound leaves out the terminating zero of the prefix, so 9 characters are compared. An
    // argument that ends early fails at its own zero and is not read beyond it.
    for (size_t i = 0; i + 1 < sizeof(prefix); ++i) {
        if (argument[i] == '\0' || std::toupper(static_cast<unsigned char>(argument[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

void SelectNetwork()
{
    fTestNetwork = GetBoolOption("-testnet", false);
}

bool HasCommandWord(int argc, const char* const argv[])
{
    // Starts at 1 to pass over the program name. "-testnet help" contains a command word;
    // "-testnet tovaline:abc" does not.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-' && !IsPaymentUri(argv[i]))
            return true;
    }
    return false;
}

// Overwrites the values in place, so that "-rpcpassword=abc" reads "-rpcpassword=xxx" in the
// process's argument list. The options must have been copied out of argv before, or the parser
// would read the x characters.
void WipeSecretArguments(int argc, char* argv[])
{
    static const char* const secretNames[] = {"rpcpassword=", "miningprivkey="};
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (argument[0] != '-')
            continue;
        // Accepts one or two leading dashes. The names include the "=", so an option without a
        // value is left as it is.
        const char* name = argument[1] == '-' ? argument + 2 : argument + 1;
        for (const char* secret : secretNames) {
            const size_t nLength = std::strlen(secret);
            if (std::strncmp(name, secret, nLength) == 0) {
                // name points to const characters; adding its offset to argument gives a writable
                // pointer to the same place without a cast.
                char* value = argument + (name - argument) + nLength;
                std::memset(value, 'x', std::strlen(value));
            }
        }
    }
}
