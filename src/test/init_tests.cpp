/*
 * Tests start-up and shutdown helpers: the help texts, command-line checks, cache sizes, the
 * shutdown watcher, the notify command, the pid file and the block import thread. The help tests
 * cut the text into lines and look options up by their exact text. The watcher tests share the
 * global fShutdownRequested, so each clears it before starting a watcher. The import tests mine a
 * source chain in one directory, let that node go, then feed its blocks to a second node and
 * compare tip and coin set hash.
 */
#include "init.h"

#include "blockimport.h"
#include "blockstore.h"
#include "sync.h"
#include "test/chainfixture.h"
#include "test/testdatabases.h"
#include "test/testutil.h"
#include "txdb.h"
#include "ui_interface.h"
#include "util.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// getline drops the line ends and yields no extra entry after a final newline, while empty lines
// in between are kept; the line counts and indexes below rely on both.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The option text of a help line ("  -x=<n>   description" gives "-x=<n>").
std::string OptionOf(const std::string& line)
{
    // For "  -gen   text" the search from position 2 finds the space at 6, so 4 characters are
    // taken. A line shorter than two characters would make substr throw.
    return line.substr(2, line.find(' ', 2) - 2);
}

// The line of the option, or "" when absent.
std::string HelpLineOf(const std::string& text, const std::string& option)
{
    // Headings do not begin with a space and are passed over. The whole option text must match, so
    // "-server" does not find a longer option that begins with it.
    for (const std::string& line : Lines(text)) {
        if (line.size() > 2 && line[0] == ' ' && OptionOf(line) == option)
            return line;
    }
    return "";
}

} // namespace

TEST(OptionHelp, GroupsHeadingsAndColumns)
{
    const std::string text = OptionsHelpText();
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(text.back(), '\n');
    // 61 + 3 + 4 option lines, three headings, two empty lines.
    ASSERT_EQ(lines.size(), 61u + 3u + 4u + 3u + 2u);
    EXPECT_EQ(lines[0], "Options:");
    EXPECT_EQ(lines[62], "");
    EXPECT_EQ(lines[63], "Block creation options:");
    EXPECT_EQ(lines[67], "");
    EXPECT_EQ(lines[68], "SSL options:");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i][0] != ' ')
            continue;
        // The SSL group has longer option names and its own column. "-blockprioritysize=<n>" has
        // 22 characters, so after the indent of 2 it leaves just one space before column 25.
        const size_t nColumn = i > 68 ? 43 : 25;
        // Stops the test before the indexing below could read past the end of a short line.
        ASSERT_GT(lines[i].size(), nColumn) << lines[i];
        EXPECT_NE(lines[i][nColumn], ' ') << lines[i];
        EXPECT_EQ(lines[i][nColumn - 1], ' ') << lines[i];
        // Only spaces may stand between the end of the option and its description.
        EXPECT_EQ(lines[i].find_first_not_of(' ', 2 + OptionOf(lines[i]).size()), nColumn) << lines[i];
    }
    EXPECT_EQ(OptionOf(lines[1]), "-?");
    EXPECT_EQ(OptionOf(lines[61]), "-par=<n>");
    EXPECT_EQ(HelpLineOf(text, "-blockprioritysize=<n>"),
              "  -blockprioritysize=<n> Set maximum size of high-priority/low-fee transactions in bytes (default: 17000)");
    EXPECT_EQ(HelpLineOf(text, "-rpcsslcertificatechainfile=<file.cert>"),
              "  -rpcsslcertificatechainfile=<file.cert>  Server certificate file (default: server.cert)");
}

TEST(OptionHelp, FixedDescriptions)
{
    const std::string text = OptionsHelpText();
    const std::pair<const char*, const char*> cases[] = {
        {"-conf=<file>", "Specify configuration file (default: tovaline.conf)"},
        {"-pid=<file>", "Specify pid file (default: tovalined.pid)"},
        {"-port=<port>", "Listen for connections on <port> (default: 51339 or testnet: 61339)"},
        {"-rpcport=<port>", "Listen for JSON-RPC connections on <port> (default: 51338 or testnet: 61338)"},
        {"-checkpointenforce",
         "Only accept block chain matching checkpoints issued by the Auto-Checkpoint systems Master Node (default: 1)"},
        {"-rpcsimple", "Start simple RPC for mining, doesn't require username and password"},
        {"-blocknotify=<cmd>", "Execute command when the best block changes (%s in cmd is replaced by block hash)"},
        {"-checkblocks=<n>", "How many blocks to check at startup (default: 288, 0 = all)"},
        {"-par=<n>", "Set the number of script verification threads (up to 16, 0 = auto, <0 = leave that many cores "
                     "free, default: 0)"},
        {"-blockmaxsize=<n>", "Set maximum block size in bytes (default: 200000)"},
        {"-rpcsslciphers=<ciphers>", "Acceptable ciphers (default: TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH)"},
    };
    for (const auto& [option, description] : cases) {
        const std::string line = HelpLineOf(text, option);
        // An absent option gives an empty line, on which the substr below would throw instead of
        // naming the option.
        ASSERT_FALSE(line.empty()) << option;
        EXPECT_EQ(line.substr(line.find_first_not_of(' ', 2 + std::string(option).size())), description);
    }
}

TEST(OptionHelp, BuildsDifferInTheirProcessOptions)
{
    const std::string daemon = OptionsHelpText(HelpBuild::Daemon);
    const std::string gui = OptionsHelpText(HelpBuild::Gui);
    // These three appear only in the daemon's help and "-server" only in the other, which makes
    // the difference of two lines checked at the end.
    for (const char* option : {"-daemon", "-upnp", "-rpcconnect=<ip>"}) {
        EXPECT_NE(HelpLineOf(daemon, option), "") << option;
        EXPECT_EQ(HelpLineOf(gui, option), "") << option;
    }
    EXPECT_EQ(HelpLineOf(daemon, "-server"), "");
    EXPECT_EQ(HelpLineOf(gui, "-server"), "  -server                Accept command line and JSON-RPC commands");
    EXPECT_EQ(Lines(gui).size(), Lines(daemon).size() - 2);
}

TEST(OptionHelp, TranslatorChangesHeadingsAndDescriptionsOnly)
{
    // The scoped connection ends with the test, so later tests get untranslated text again.
    const boost::signals2::scoped_connection translator =
        uiSignals.TranslateText.connect([](const char* text) { return std::string("<") + text + ">"; });
    const std::string text = OptionsHelpText();
    EXPECT_EQ(Lines(text)[0], "<Options:>");
    // The marks enclose just the description: the option and its padding are not passed through
    // the translator.
    EXPECT_EQ(HelpLineOf(text, "-gen"), "  -gen                   <Generate coins (default: 0)>");
}

TEST(OptionHelp, DaemonUsageLines)
{
    const std::vector<std::string> lines = Lines(DaemonHelpText());
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Tovaline version " + FullVersionString());
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Usage:");
    EXPECT_EQ(lines[3], "  tovalined [options]                     ");
    EXPECT_EQ(lines[4], "  tovalined [options] <command> [params]  Send command to -server or tovalined");
    EXPECT_EQ(lines[5], "  tovalined [options] help                List commands");
    EXPECT_EQ(lines[6], "  tovalined [options] help <command>      Get help for a command");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "Options:");
    // The usage lines write "[options]" in lower case, so the search stops at the heading, and
    // everything from there must equal the plain options text.
    EXPECT_EQ(DaemonHelpText().substr(DaemonHelpText().find("Options:")), OptionsHelpText());
}

TEST(CommandLine, CommandWords)
{
    // A word is an argument after the program name that neither starts with '-' nor is a
    // "tovaline:" URI in any letter case. One is enough, wherever it stands: "tovaline:x" alone
    // would give false, but "getinfo" after it gives true. A bare "tova" lacks the colon and
    // counts, as does an empty argument.
    const std::pair<std::vector<const char*>, bool> cases[] = {
        {{"tovalined"}, false},
        {{"tovalined", "-testnet", "-datadir=/x"}, false},
        {{"tovalined", "getinfo"}, true},
        {{"tovalined", "-testnet", "help", "stop"}, true},
        {{"tovalined", "-x", "getinfo", "-y"}, true},
        {{"tovalined", "tovaline:msg5oVa7QkgYQaLTGeoKMU89XMU1H1dSaK"}, false},
        {{"tovalined", "TovaLINE:abc"}, false},
        {{"tovalined", "tova"}, true},
        {{"tovalined", ""}, true},
        {{"tovalined", "tovaline:x", "getinfo"}, true},
    };
    for (const auto& [args, fExpected] : cases)
        EXPECT_EQ(HasCommandWord(static_cast<int>(args.size()), args.data()), fExpected) << args.back();
}

TEST(CommandLine, SecretArgumentsAreOverwrittenInPlace)
{
    std::string a0 = "tovalined", a1 = "-rpcpassword=hunter2", a2 = "--miningprivkey=91abc", a3 = "-rpcuser=me",
                a4 = "-rpcpasswordx";
    // The pointers lead into the strings themselves, so overwriting the arguments shows up in a0
    // to a4.
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data()};
    WipeSecretArguments(5, argv);
    // The value keeps its length: seven characters become seven x's. One or two leading dashes are
    // accepted, and a longer name such as "-rpcpasswordx" is left alone.
    EXPECT_EQ(a1, "-rpcpassword=xxxxxxx");
    EXPECT_EQ(a2, "--miningprivkey=xxxxx");
    EXPECT_EQ(a3, "-rpcuser=me");
    EXPECT_EQ(a4, "-rpcpasswordx");
}

TEST(ChainCaches, SizesFromTheCacheOption)
{
    // The figures fit a total of 4 MiB: 524288 is an eighth of it, 1835008 is half of the
    // remaining 3670016, and the other half divided by 300 and rounded down is 6116. A negative
    // option ends at the same floor.
    const CChainCacheSizes floor = ComputeChainCacheSizes(1, false);
    EXPECT_EQ(floor.nBlockTreeCache, 524288u);
    EXPECT_EQ(floor.nCoinsDbCache, 1835008u);
    EXPECT_EQ(floor.nCoinCacheEntries, 6116u);
    const CChainCacheSizes negative = ComputeChainCacheSizes(-7, false);
    EXPECT_EQ(negative.nBlockTreeCache, floor.nBlockTreeCache);
    EXPECT_EQ(negative.nCoinCacheEntries, floor.nCoinCacheEntries);
    // An eighth of 25 MiB would be 3276800, so this already shows the limit of 2 MiB. With true as
    // second argument 100 gives the full eighth of 100 MiB, 13107200.
    EXPECT_EQ(ComputeChainCacheSizes(25, false).nBlockTreeCache, 2097152u);
    EXPECT_EQ(ComputeChainCacheSizes(100, false).nBlockTreeCache, 2097152u);
    EXPECT_EQ(ComputeChainCacheSizes(100, true).nBlockTreeCache, 13107200u);
    // Converting this option to bytes would overflow; the result is an eighth of 2^50, so the
    // total must be limited first.
    EXPECT_EQ(ComputeChainCacheSizes(std::numeric_limits<int64_t>::max(), true).nBlockTreeCache,
              (size_t{1} << 50) / 8);
}

TEST(ShutdownWatch, InterruptsTheGroupOnceAShutdownIsRequested)
{
    fShutdownRequested = false;
    boost::thread_group group;
    bool fInterrupted = false;
    group.create_thread([&fInterrupted] {
        try {
            // Left alone, this sleep would far exceed the five seconds allowed below, so a quick
            // end shows that the interruption arrived.
            InterruptibleSleep(60000);
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        }
    });
    boost::thread watcher(ShutdownWatchThread, &group);
    const auto start = std::chrono::steady_clock::now();
    RequestShutdown();
    watcher.join();
    // The join also makes the plain bool readable here without a lock, because the thread that
    // writes it has ended.
    group.join_all();
    EXPECT_TRUE(fInterrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    fShutdownRequested = false;
}

TEST(ShutdownWatch, AnInterruptedWatcherLeavesTheGroupAlone)
{
    fShutdownRequested = false;
    boost::thread_group group;
    bool fInterrupted = false;
    group.create_thread([&fInterrupted] {
        try {
            // Short enough to run out by itself. No shutdown is requested here, so only a watcher
            // that wrongly stops the group could set the flag.
            InterruptibleSleep(300);
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        }
    });
    boost::thread watcher(ShutdownWatchThread, &group);
    watcher.interrupt();
    // The watcher must be gone before the group is joined, so whatever it does on interruption
    // happens while the sleeper may still be running.
    watcher.join();
    group.join_all();
    EXPECT_FALSE(fInterrupted);
}

// A thread start-up creates after the watcher fired is stopped all the same.
TEST(ShutdownWatch, AThreadStartedAfterTheStopRequestIsInterruptedToo)
{
    fShutdownRequested = false;
    boost::thread_group group;
    boost::thread watcher(ShutdownWatchThread, &group);
    RequestShutdown();
    // From here on the watcher is finished and cannot reach the thread created next;
    // JoinNodeThreads has to interrupt that one itself.
    watcher.join();
    std::atomic<bool> fInterrupted{false};
    group.create_thread([&fInterrupted] {
        try {
            InterruptibleSleep(60000);
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    JoinNodeThreads(nullptr, group);
    EXPECT_TRUE(fInterrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    fShutdownRequested = false;
}

TEST(NotifyCommand, InheritsOnlyTheStandardDescriptors)
{
    const boost::filesystem::path dir =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tovaline-fds-%%%%-%%%%");
    boost::filesystem::create_directories(dir);
    // A plain open lets child processes inherit the descriptor, so it would show up in the command
    // unless runCommand keeps it back.
    const int fdOpen = open(dir.c_str(), O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(fdOpen, 3);
    const boost::filesystem::path pidFile = dir / "pid";
    // The command's own shell becomes "sleep"; its descriptors are read from outside.
    boost::thread runner([&pidFile] { runCommand("echo $$ > " + pidFile.string() + "; exec sleep 3"); });
    std::vector<std::string> fds;
    // At most 200 rounds of 20 ms, about four seconds. If the process is never caught, fds stays
    // empty and the comparison at the end fails.
    for (int i = 0; i < 200 && fds.empty(); ++i) {
        InterruptibleSleep(20);
        const std::string pid = ReadWholeFile(pidFile);
        // Without the final newline the pid may be only partly written.
        if (pid.empty() || pid.back() != '\n')
            continue;
        const boost::filesystem::path proc = "/proc/" + pid.substr(0, pid.size() - 1);
        // Until exec has happened the process is still the shell, which may hold descriptors of
        // its own.
        if (ReadWholeFile(proc / "comm") != "sleep\n")
            continue;
        for (const auto& entry : boost::filesystem::directory_iterator(proc / "fd"))
            fds.push_back(entry.path().filename().string());
    }
    runner.join();
    close(fdOpen);
    // A directory is listed in no fixed order.
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    boost::filesystem::remove_all(dir);
}

TEST(PidFile, WrittenWholeAndNeverThroughALink)
{
    const boost::filesystem::path dir =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tovaline-pid-%%%%-%%%%");
    boost::filesystem::create_directories(dir);
    ASSERT_TRUE(WritePidFile(dir / "a.pid", 4321));
    EXPECT_EQ(ReadWholeFile(dir / "a.pid"), "4321\n");
    // The second pid is shorter, so a leftover of "4321" would show if the old content were merely
    // overwritten from the start.
    ASSERT_TRUE(WritePidFile(dir / "a.pid", 7));
    EXPECT_EQ(ReadWholeFile(dir / "a.pid"), "7\n");
    // The link dangles: writing through it would create "target", so both the refusal and the
    // missing target are checked.
    boost::filesystem::create_symlink(dir / "target", dir / "link.pid");
    EXPECT_FALSE(WritePidFile(dir / "link.pid", 4321));
    EXPECT_FALSE(boost::filesystem::exists(dir / "target"));
    boost::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Import thread

class ImportThread : public ChainStateTest
{
protected:
    // The blocks of a chain of n blocks mined in its own directory.
    std::vector<CBlock> MineSourceChain(int n, uint256& hashTip, uint256& hashCoins)
    {
        std::vector<CBlock> vBlocks;
        // This node lives only until the function returns, so the caller can then start another
        // one. Tip and coin hash are therefore read before that.
        CTestNode source(dir / "source");
        EXPECT_TRUE(builder.Extend(n, &vBlocks));
        hashTip = Tip()->GetBlockHash();
        hashCoins = CTestNode::FlushedCoinSetHash();
        return vBlocks;
    }
};

TEST_F(ImportThread, BootstrapFileIsImportedThenRenamed)
{
    uint256 hashTip, hashCoins;
    const std::vector<CBlock> vBlocks = MineSourceChain(12, hashTip, hashCoins);
    CTestNode node(dir / "node");
    const boost::filesystem::path bootstrap = GetDataDirectory() / "bootstrap.dat";
    WriteBlockFile(bootstrap, vBlocks);
    // The listed file does not exist on purpose: it must only be logged and must not keep the
    // bootstrap file from being imported.
    ImportBlocksThread({dir / "missing.dat"});
    EXPECT_FALSE(fImporting);
    EXPECT_EQ(Tip()->GetBlockHash(), hashTip);
    EXPECT_EQ(CTestNode::FlushedCoinSetHash(), hashCoins);
    EXPECT_FALSE(boost::filesystem::exists(bootstrap));
    EXPECT_TRUE(boost::filesystem::exists(GetDataDirectory() / "bootstrap.dat.old"));
    const std::string log = LogText();
    EXPECT_NE(log.find("Importing bootstrap.dat...\n"), std::string::npos);
    EXPECT_NE(log.find("Unable to open -loadblock file " + (dir / "missing.dat").string()), std::string::npos);
}

TEST_F(ImportThread, BootstrapFileStaysAfterAStorageFailure)
{
    uint256 hashTip, hashCoins;
    const std::vector<CBlock> vBlocks = MineSourceChain(4, hashTip, hashCoins);
    CTestNode node(dir / "node");
    const boost::filesystem::path bootstrap = GetDataDirectory() / "bootstrap.dat";
    WriteBlockFile(bootstrap, vBlocks);
    // No disk has half of the 64-bit range free, so storing a block fails for lack of space.
    SetDiskSpaceReserveForTesting(std::numeric_limits<uint64_t>::max() / 2);
    ImportBlocksThread({});
    // Put back before the checks, since the reserve is not tied to this node and would make later
    // tests fail as well.
    SetDiskSpaceReserveForTesting(MIN_DISK_SPACE);
    // Renaming would hide the blocks from the next start although they were not all taken in.
    EXPECT_TRUE(boost::filesystem::exists(bootstrap));
    EXPECT_FALSE(boost::filesystem::exists(GetDataDirectory() / "bootstrap.dat.old"));
    EXPECT_NE(LogText().find("bootstrap.dat was not read to its end"), std::string::npos);
}

TEST_F(ImportThread, ReindexRebuildsTheIndexAndClearsTheFlag)
{
    uint256 hashTip, hashCoins;
    const std::vector<CBlock> vBlocks = MineSourceChain(15, hashTip, hashCoins);
    CTestNode node(dir / "node");
    WriteBlockFile(dir / "chain.dat", vBlocks);
    ImportBlocksThread({dir / "chain.dat"});
    ASSERT_EQ(Tip()->GetBlockHash(), hashTip);
    {
        // Imitates a restart with a reindex. The index in memory goes first, then the databases
        // are reopened, and the flags are set only afterwards because the reopening leaves them
        // empty. The load then finds no blocks, which the last check confirms.
        SCOPED_LOCK(cs_main);
        ClearBlockIndex();
        fReindexing = true;
        OpenChainDatabases(TestChainCacheSizes(), false, true);
        ASSERT_TRUE(pBlockTreeDb->SetReindexFlag(true));
        ASSERT_TRUE(pAddressIndexDb->SetReindexFlag(true));
        ASSERT_TRUE(LoadBlockIndexDB());
        ASSERT_TRUE(mapBlockIndex.empty());
    }
    // No file is passed, so the blocks can only come from the node's own block files, stored by
    // the first import.
    ImportBlocksThread({});
    EXPECT_FALSE(fReindexing);
    EXPECT_EQ(Tip()->GetBlockHash(), hashTip);
    EXPECT_EQ(CTestNode::FlushedCoinSetHash(), hashCoins);
    // Starts as true so that a read that leaves it unchanged does not pass for a cleared flag.
    bool fFlag = true;
    ASSERT_TRUE(pBlockTreeDb->GetReindexFlag(fFlag));
    EXPECT_FALSE(fFlag);
    const std::string log = LogText();
    EXPECT_NE(log.find("Reindexing block file blk00000.dat...\n"), std::string::npos);
    // Fifteen blocks fit into the first block file, so the scan must end there without announcing
    // a second one.
    EXPECT_EQ(log.find("Reindexing block file blk00001.dat"), std::string::npos);
    EXPECT_NE(log.find("Reindexing finished\n"), std::string::npos);
}
