/*
 * Runs the daemon as a child process for benchmarks, talks to it by JSON-RPC over loopback and
 * prepares data directories with an imported chain. NodeArgs and CallRpc share one set of
 * credentials, so a daemon started with those arguments accepts the calls. ImportedDirectory
 * imports a chain file once per process, and CopyImported hands out copies of the result.
 * CBenchNode owns one running daemon from construction to destruction.
 */
#include "bench/benchdaemon.h"

#include "bench/benchutil.h"

#include "strencodings.h"
#include "test/testutil.h"
#include "util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;

const char* const FIXTURE_CHAIN_FILE = "src/test/functional/data/fixture-chain.dat";
const char* const BENCH_CHAIN_FILE = "src/test/functional/data/bench-chain-2000.dat";

namespace {

const char* const RPC_USER = "bench";
const char* const RPC_PASSWORD = "benchpassword";

// Returns a connected socket that the caller must close, or -1. SOCK_CLOEXEC keeps the socket from
// being inherited by daemons spawned meanwhile.
int ConnectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Binding to port 0 makes the kernel choose a port, which getsockname reads back. Closing the
// socket releases it for the daemon to bind.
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

pid_t SpawnDaemon(const std::vector<std::string>& args)
{
    // These pointers refer into program and copies, so both must stay alive and unchanged until
    // posix_spawn has returned.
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
    // posix_spawn returns its error number instead of setting errno. After a successful start the
    // caller has to reap the child, as WaitForExit does.
    const int nError = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return nError == 0 ? pid : -1;
}

// Gives the raw wait status, not the exit code: a child ended by a signal yields a nonzero value.
int WaitForExit(pid_t pid)
{
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return nStatus;
}

std::optional<std::string> CallRpc(int nRpcPort, const std::string& method, const std::string& params)
{
    const int fd = ConnectLoopback(nRpcPort);
    if (fd < 0)
        return std::nullopt;
    // Both strings are pasted in unescaped, so params must already be JSON, such as an array.
    const std::string body = R"({"method":")" + method + R"(","params":)" + params + R"(,"id":1})";
    const std::string auth = ToBase64(std::string(RPC_USER) + ":" + RPC_PASSWORD);
    // The reply is read until the daemon closes the connection, which is why the request asks for
    // that; without it the loop would wait on an open connection.
    const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + auth +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::string reply;
    // MSG_NOSIGNAL turns a connection closed by the daemon into an error return rather than a
    // SIGPIPE that ends the benchmark. A short send leaves the reply empty and so counts as
    // failure.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t nRead;
        while ((nRead = recv(fd, buffer, sizeof(buffer), 0)) > 0)
            reply.append(buffer, static_cast<size_t>(nRead));
    }
    close(fd);
    // In "HTTP/1.1 200" the status code takes characters 9 to 11, hence the minimum of 12.
    if (reply.size() < 12 || reply.compare(9, 3, "200") != 0)
        return std::nullopt;
    const size_t nBody = reply.find("\r\n\r\n");
    return nBody == std::string::npos ? std::string() : reply.substr(nBody + 4);
}

bool HelpAnswers(int nRpcPort)
{
    return CallRpc(nRpcPort, "help").has_value();
}

std::optional<long long> IntegerResult(const std::string& body)
{
    const size_t nAt = body.find("\"result\":");
    if (nAt == std::string::npos)
        return std::nullopt;
    char* pEnd = nullptr;
    // The key with its quotes and colon is 9 characters long. "result":2000 gives 2000, while
    // "result":null has no digits, leaves pEnd at pStart and gives no value.
    const char* pStart = body.c_str() + nAt + 9;
    const long long nValue = std::strtoll(pStart, &pEnd, 10);
    if (pEnd == pStart)
        return std::nullopt;
    return nValue;
}

std::vector<std::string> NodeArgs(const fs::path& dir, int nRpcPort)
{
    return {"-datadir=" + dir.string(), "-testnet", "-dnsseed=0", "-listen=0", "-upnp=0", "-discover=0",
            "-rpcuser=" + std::string(RPC_USER), "-rpcpassword=" + std::string(RPC_PASSWORD),
            "-rpcport=" + std::to_string(nRpcPort), "-port=" + std::to_string(FreeLoopbackPort())};
}

const fs::path& ImportedDirectory(const std::string& chain)
{
    static std::mutex mutex;
    static BenchDataDir root;
    static std::map<std::string, fs::path> imported;
    // The lock is held through the whole import, so a second caller for the same chain waits and
    // then finds the finished entry.
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = imported.find(chain);
    if (it != imported.end())
        return it->second;
    const fs::path data = root.path / ("imported-" + std::to_string(imported.size()));
    fs::create_directories(data);
    std::vector<std::string> args = NodeArgs(data, FreeLoopbackPort());
    args.push_back("-loadblock=" + std::string(TOVALINE_SOURCE_DIR) + "/" + chain);
    const pid_t pid = SpawnDaemon(args);
    const fs::path log = data / "testnet3" / "debug.log";
    // Polls the log every 10 ms for about two minutes at most; both messages must be there, in
    // whichever order they come.
    for (int i = 0; i < 12000; ++i) {
        const std::string text = ReadWholeFile(log);
        if (text.find("Block import finished") != std::string::npos && text.find("Done loading") != std::string::npos)
            break;
        usleep(10000);
    }
    // SIGTERM lets the daemon shut down by itself. Anything but a normal exit with code 0 aborts,
    // so such a directory never enters the map.
    kill(pid, SIGTERM);
    if (WaitForExit(pid) != 0)
        std::abort();
    return imported.emplace(chain, data).first->second;
}

void CopyImported(const std::string& chain, const fs::path& dest)
{
    const fs::path source = ImportedDirectory(chain);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
        const fs::path target = dest / fs::relative(entry.path(), source);
        // The iterator visits a directory before its contents, so the target exists when files are
        // copied into it. The import's log is left out so that LogHas on a copy cannot match its
        // lines.
        if (fs::is_directory(entry.path()))
            fs::create_directories(target);
        else if (entry.path().filename() != "debug.log" && entry.path().filename() != ".lock")
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
}

// The lambda that starts the daemon reads nRpcPort and nPort, so the class must declare both
// before pid: members are initialised in declaration order.
CBenchNode::CBenchNode(const fs::path& dirIn, const std::vector<std::string>& extra, bool fListen)
    : dir(dirIn), nRpcPort(FreeLoopbackPort()), nPort(FreeLoopbackPort()), pid([&] {
          std::vector<std::string> args = NodeArgs(dirIn, nRpcPort);
          args.back() = "-port=" + std::to_string(nPort); // NodeArgs ends with the peer port
          if (fListen) {
              args.push_back("-listen=1");
              args.push_back("-bind=127.0.0.1:" + std::to_string(nPort));
          }
          args.insert(args.end(), extra.begin(), extra.end());
          return SpawnDaemon(args);
      }())
{
}

CBenchNode::~CBenchNode()
{
    // A failed spawn leaves pid at -1, and kill with -1 would signal every process the user may
    // signal. Waiting after the kill keeps the child from staying a zombie.
    if (pid > 0) {
        kill(pid, SIGKILL);
        WaitForExit(pid);
    }
}

bool CBenchNode::WaitReady(int nMillis) const
{
    // nMillis counts tries with a 1 ms sleep after each, so time spent in the calls themselves
    // comes on top.
    for (int i = 0; i < nMillis; ++i) {
        if (HelpAnswers(nRpcPort))
            return true;
        usleep(1000);
    }
    return false;
}

long long CBenchNode::BlockCount() const
{
    // No answer and an answer without an integer both end as -1.
    const std::optional<std::string> body = CallRpc(nRpcPort, "getblockcount");
    const std::optional<long long> count = body ? IntegerResult(*body) : std::nullopt;
    return count.value_or(-1);
}

bool CBenchNode::LogHas(const std::string& text) const
{
    // The testnet3 directory follows from the -testnet argument in NodeArgs.
    return ReadWholeFile(dir / "testnet3" / "debug.log").find(text) != std::string::npos;
}
