/*
 * Checks logging, option parsing, the data directory lookup and the small file helpers against
 * real files in a temporary directory. Options, log flags and the cached data directories are
 * global to the process, so SetUp parses fresh arguments, clears the cache and asks for the log to
 * be reopened before each test. A test that calls ParseArgs itself loses the -datadir option that
 * UseArgs adds, and then has to clear the cache on its own. TearDown restores HOME and deletes the
 * directory.
 */
#include "util.h"

#include "timedata.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/filesystem.hpp>
#include <boost/program_options/errors.hpp>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    // A file that is missing or cannot be opened reads as an empty string.
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << content;
}

void ParseArgs(std::vector<const char*> args)
{
    // Parsing expects the program name first, as in argv. Each call replaces the options of the
    // one before.
    args.insert(args.begin(), "tovalined");
    ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// A fresh temporary directory that is HOME and, through -datadir, the data
// directory; the log is pointed at it by the reopen flag.
class UtilTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The random part keeps test runs going on at the same time out of each other's
        // directories.
        dir = fs::temp_directory_path() / fs::unique_path("tovaline-util-%%%%-%%%%-%%%%-%%%%");
        fs::create_directories(dir);
        const char* home = std::getenv("HOME");
        // Copied before setenv below, which may invalidate the pointer that getenv returned.
        if (home)
            savedHome = home;
        // Tells an unset HOME from an empty one, so that TearDown restores exactly the state found
        // here.
        hadHome = home != nullptr;
        setenv("HOME", dir.c_str(), 1);
        UseArgs({});
        fLogToConsole = false;
        fLogToDebugger = false;
        // Without stamps the tests can compare log text exactly; those that need stamps switch
        // them on.
        fTimestampLog = false;
        fReopenLogFile = true;
    }

    void TearDown() override
    {
        if (hadHome)
            setenv("HOME", savedHome.c_str(), 1);
        else
            unsetenv("HOME");
        fLogToConsole = false;
        fLogToDebugger = false;
        fs::remove_all(dir);
    }

    // The given options plus -datadir pointing at the temporary directory.
    void UseArgs(std::vector<const char*> args)
    {
        // Kept in a member because args holds only a pointer into this string, which must stay
        // valid until parsing is done.
        datadirArg = "-datadir=" + dir.string();
        args.insert(args.begin(), datadirArg.c_str());
        ParseArgs(args);
        // Without this the directory looked up under the earlier options would still be returned.
        ForgetCachedDataDirectories();
    }

    std::string LogText() const { return ReadFile(dir / "debug.log"); }

    fs::path dir;
    std::string datadirArg;
    std::string savedHome;
    bool hadHome = false;
};

using DebugLog = UtilTest;
using Options = UtilTest;
using DataDirectory = UtilTest;

// True when text is a "%Y-%m-%d %H:%M:%S" time stamp.
bool IsTimeStamp(const std::string& text)
{
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

// Seconds between now and a "%Y-%m-%d %H:%M:%S" stamp read as UTC.
long SecondsSinceStamp(const std::string& stamp)
{
    std::tm utc{};
    std::istringstream in(stamp);
    in >> std::get_time(&utc, "%Y-%m-%d %H:%M:%S");
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return static_cast<long>(std::time(nullptr) - timegm(&utc));
}

} // namespace

TEST_F(DebugLog, OneStampPerLine)
{
    fTimestampLog = true;
    SetTimeOverride(1592173894);  // 2020-06-14 22:31:34 UTC
    // The stamp and its blank take 20 characters, so "abc" counts 23. The second call continues
    // the same line and counts only its 4. After the newline a new stamp is due: 20 + 6 = 26.
    EXPECT_EQ(WriteLog("abc"), 23);
    EXPECT_EQ(WriteLog("%s\n", "def"), 4);
    SetTimeOverride(1592173895);
    EXPECT_EQ(WriteLog("ghi %d\n", 7), 26);
    SetTimeOverride(0);
    EXPECT_EQ(LogText(), "2020-06-14 22:31:34 abcdef\n2020-06-14 22:31:35 ghi 7\n");
}

TEST_F(DebugLog, StampsFollowTheSystemClock)
{
    fTimestampLog = true;
    WriteLog("now\n");
    const std::string text = LogText();
    // The stamp with its blank is 20 characters and "now" with its newline 4.
    ASSERT_EQ(text.size(), 20u + 4u) << text;
    EXPECT_TRUE(IsTimeStamp(text.substr(0, 19))) << text;
    const long age = SecondsSinceStamp(text.substr(0, 19));
    // std::time reads a coarse clock that can lag the stamp past a second boundary.
    EXPECT_GE(age, -1);
    EXPECT_LE(age, 5);
}

TEST_F(DebugLog, WithoutStampsAndFailures)
{
    EXPECT_EQ(WriteLog("plain\n"), 6);
    // The result is false, so a caller can log and fail in one return statement. The prefix and
    // the newline are added for it.
    EXPECT_FALSE(LogFailure("%s() : bad value %d", "CheckThing", 7));
    EXPECT_EQ(LogText(), "plain\nERROR: CheckThing() : bad value 7\n");
}

TEST_F(DebugLog, ConsoleAndDebuggerModesWriteNoFile)
{
    fTimestampLog = true;
    fLogToConsole = true;
    testing::internal::CaptureStdout();
    const int written = WriteLog("to console %d\n", 5);
    std::fflush(stdout);
    // The console gets the bare text although stamps are on, and the count of 13 covers that text
    // alone.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to console 5\n");
    EXPECT_EQ(written, 13);

    fLogToConsole = false;
    fLogToDebugger = true;
    // Nothing is written in this mode, so the count is 0, even though the call is no error.
    EXPECT_EQ(WriteLog("nowhere\n"), 0);
    EXPECT_FALSE(fs::exists(dir / "debug.log"));
}

TEST_F(DebugLog, ReopensByPathAfterHangup)
{
    EXPECT_GT(WriteLog("first\n"), 0);
    fs::rename(dir / "debug.log", dir / "debug.log.1");
    EXPECT_GT(WriteLog("second\n"), 0);  // still the renamed file
    // The flag is what the hang-up handler sets. The next write sees it and opens debug.log by
    // path again, creating a new file beside the renamed one.
    fReopenLogFile = true;
    EXPECT_GT(WriteLog("third\n"), 0);
    EXPECT_EQ(ReadFile(dir / "debug.log.1"), "first\nsecond\n");
    EXPECT_EQ(LogText(), "third\n");
}

TEST_F(DebugLog, WaitsForTheDataDirectoryInsteadOfTheWorkingDirectory)
{
    // Runs in a fresh process: this one's log may already be open.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The data directory option first names a plain file, so there is nowhere to log: the line
    // must be dropped and no debug.log may appear in the working directory. Once the option is
    // valid, the next write has to work. The child runs SetUp for a directory of its own and
    // leaves through std::exit without TearDown, so it removes that directory itself.
    EXPECT_EXIT(
        {
            const fs::path plainFile = dir / "plain";
            const fs::path workDir = dir / "work";
            WriteFile(plainFile, "x");
            fs::create_directories(workDir);
            fs::current_path(workDir);
            ParseArgs({FormatString("-datadir=%s", plainFile.c_str()).c_str()});
            ForgetCachedDataDirectories();
            const bool fLost = WriteLog("lost\n") == 0 && !fs::exists(workDir / "debug.log");
            UseArgs({});
            const bool fKept = WriteLog("kept\n") == 5 && LogText() == "kept\n";
            fs::remove_all(dir);
            std::exit(fLost && fKept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DebugLog, ConcurrentLinesDoNotInterleave)
{
    // Sanitized runs are much slower, so they write fewer lines.
    const int perThread = std::getenv("TOVALINE_SANITIZED") ? 50 : 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, perThread] {
            for (int i = 0; i < perThread; ++i)
                WriteLog("thread %d line %d %s\n", t, i, std::string(100, 'a' + t).c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
    std::istringstream lines(LogText());
    // Lines of different threads may alternate freely, but the numbers of any one thread have to
    // rise without a gap.
    std::vector<int> nextLine(4, 0);
    for (std::string line; std::getline(lines, line);) {
        int t = -1;
        int i = -1;
        char fill[128] = {};
        // The width 127 leaves room for the terminator in the 128-byte buffer. Each thread repeats
        // its own letter 100 times, so a torn line shows up as mixed letters or a wrong length.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %127s", &t, &i, fill), 3) << line;
        ASSERT_TRUE(t >= 0 && t < 4) << line;
        EXPECT_EQ(i, nextLine[t]++) << line;
        EXPECT_EQ(fill, std::string(100, 'a' + t)) << line;
    }
    EXPECT_EQ(nextLine, std::vector<int>(4, perThread));
}

TEST_F(DebugLog, TrimKeepsLastPartOfLargeLog)
{
    // One byte more than the size up to which a log is left alone.
    std::string big(10000001, 'x');
    // A running number every 1000 bytes makes the parts of the file distinguishable, so the
    // comparison below proves that the end was kept and not some other stretch.
    for (size_t i = 0; i + 7 <= big.size(); i += 1000)
        big.replace(i, 7, FormatString("%07zu", i / 1000));
    WriteFile(dir / "debug.log", big);
    TrimDebugLog();
    // The kept part starts at offset 10000001 - 200000 = 9800001.
    EXPECT_EQ(LogText(), big.substr(big.size() - 200000));

    // At exactly 10000000 bytes nothing may be cut.
    big.pop_back();
    ASSERT_EQ(big.size(), 10000000u);
    WriteFile(dir / "debug.log", big);
    TrimDebugLog();
    EXPECT_EQ(fs::file_size(dir / "debug.log"), 10000000u);
}

TEST_F(DebugLog, ExceptionReports)
{
    const std::runtime_error error("disk on fire");
    const std::string report = DescribeException(&error, "loadblk");
    // St13runtime_error is the type name as typeid gives it under GCC and Clang, so this text
    // depends on the compiler.
    EXPECT_EQ(report, "EXCEPTION: St13runtime_error       \ndisk on fire       \ntovaline in loadblk       \n");
    EXPECT_EQ(DescribeException(nullptr, "net"), "UNKNOWN EXCEPTION       \ntovaline in net       \n");

    testing::internal::CaptureStderr();
    // The inner handler reports and passes the exception on; the outer one checks that it arrives
    // with its message unchanged.
    try {
        try {
            throw std::runtime_error("disk on fire");
        } catch (const std::exception& e) {
            ReportExceptionAndRethrow(&e, "loadblk");
        }
        ADD_FAILURE() << "not rethrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk on fire");
    }
    const std::string banner = "\n\n************************\n" + report + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), banner);
    EXPECT_EQ(LogText(), banner);
    EXPECT_EQ(strStatusWarning.get(), report);
    EXPECT_TRUE(strStatusWarning == report);

    testing::internal::CaptureStderr();
    ReportException(nullptr, "net");
    testing::internal::GetCapturedStderr();
    // The newer report replaces the earlier one instead of being appended to it.
    EXPECT_EQ(strStatusWarning.get(), "UNKNOWN EXCEPTION       \ntovaline in net       \n");
}

TEST_F(Options, CommandLine)
{
    ParseArgs({"-a=1", "-a=2", "-b", "-c=x=y"});
    // For a repeated option the last value wins here, while mapMultiOptions keeps them all in
    // order. The value starts after the first '=', so "-c=x=y" gives "x=y".
    EXPECT_EQ(mapOptions, (std::map<std::string, std::string>{{"-a", "2"}, {"-b", ""}, {"-c", "x=y"}}));
    EXPECT_EQ(mapMultiOptions["-a"], (std::vector<std::string>{"1", "2"}));

    // Parsing ends at the first argument without a dash, so -b=2 after getinfo is not read.
    ParseArgs({"-a=1", "getinfo", "-b=2"});
    EXPECT_EQ(mapOptions, (std::map<std::string, std::string>{{"-a", "1"}}));

    // An option with two dashes can be read under both spellings, but mapMultiOptions gets no
    // entry for the short one.
    ParseArgs({"--rpcport=1"});
    EXPECT_EQ(GetOption("--rpcport", ""), "1");
    EXPECT_EQ(GetOption("-rpcport", ""), "1");
    EXPECT_EQ(mapMultiOptions.count("-rpcport"), 0u);

    // If both spellings are given, the one with a single dash wins, wherever it stands.
    ParseArgs({"--x=1", "-x=2"});
    EXPECT_EQ(GetOption("-x", ""), "2");
}

TEST_F(Options, NegationPrefix)
{
    // -nofoo sets -foo to the opposite of its own value, so -nofoo=0 gives "1". An explicit -foo
    // takes precedence in either order.
    const struct {
        std::vector<const char*> args;
        const char* foo;
    } cases[] = {
        {{"-nofoo"}, "0"},
        {{"-nofoo=1"}, "0"},
        {{"-nofoo=0"}, "1"},
        {{"-foo=5", "-nofoo"}, "5"},
        {{"-nofoo", "-foo=5"}, "5"},
        {{"--nofoo"}, "0"},
    };
    for (const auto& c : cases) {
        ParseArgs(c.args);
        EXPECT_EQ(GetOption("-foo", "absent"), c.foo) << c.args[0];
    }
}

TEST_F(Options, TypedReadsAndSoftSet)
{
    ParseArgs({"-empty", "-zero=0", "-word=abc", "-num=-42x", "-big=99999999999", "-plus=+7"});
    // An option without a value is true as a flag, yet reads as 0 when taken as a number below.
    EXPECT_TRUE(GetBoolOption("-empty", false));
    EXPECT_FALSE(GetBoolOption("-zero", true));
    EXPECT_FALSE(GetBoolOption("-word", true));
    EXPECT_TRUE(GetBoolOption("-num", false));
    EXPECT_TRUE(GetBoolOption("-absent", true));
    EXPECT_FALSE(GetBoolOption("-absent", false));
    // Reading stops at the first character that does not belong to the number: "-42x" gives -42,
    // and "abc" gives 0 and not the default.
    EXPECT_EQ(GetIntOption("-num", 1), -42);
    EXPECT_EQ(GetIntOption("-big", 1), 99999999999);
    EXPECT_EQ(GetIntOption("-plus", 1), 7);
    EXPECT_EQ(GetIntOption("-word", 1), 0);
    EXPECT_EQ(GetIntOption("-empty", 1), 0);
    EXPECT_EQ(GetIntOption("-absent", 9), 9);
    EXPECT_EQ(GetOption("-absent", "def"), "def");

    // A soft set takes effect only if the option is absent, and its result says whether it did. An
    // earlier soft set counts as present too, so the second one for -upnp is refused.
    EXPECT_FALSE(SoftSetOption("-zero", "1"));
    EXPECT_EQ(GetOption("-zero", ""), "0");
    EXPECT_TRUE(SoftSetOption("-listen", "x"));
    EXPECT_EQ(GetOption("-listen", ""), "x");
    EXPECT_TRUE(SoftSetBoolOption("-upnp", false));
    EXPECT_FALSE(SoftSetBoolOption("-upnp", true));
    EXPECT_EQ(GetOption("-upnp", ""), "0");
    EXPECT_TRUE(SoftSetBoolOption("-discover", true));
    EXPECT_EQ(GetOption("-discover", ""), "1");
}

TEST_F(Options, ConfigFileNeverOverridesCommandLine)
{
    WriteFile(dir / "tovaline.conf",
              "# comment\n"
              "rpcport=1\n"
              "addnode=a\n"
              "\n"
              "addnode = b\n"
              "nolisten=1\n"
              "noupnp=1\n"
              "gen=1\n"
              "gen=0\n");
    // The command line has to be parsed first, since LoadConfigFile only fills in what is still
    // missing.
    UseArgs({"-rpcport=2", "-upnp=1"});
    LoadConfigFile(mapOptions, mapMultiOptions);
    EXPECT_EQ(GetOption("-rpcport", ""), "2");
    // The value from the file is still appended to the list, after the one from the command line.
    EXPECT_EQ(mapMultiOptions["-rpcport"], (std::vector<std::string>{"2", "1"}));
    // Within the file the first value of a repeated key wins, the reverse of the command line; the
    // same holds for gen below.
    EXPECT_EQ(GetOption("-addnode", ""), "a");
    EXPECT_EQ(mapMultiOptions["-addnode"], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(GetOption("-listen", ""), "0");
    // noupnp=1 in the file would mean -upnp=0, but the explicit -upnp=1 from the command line
    // stays.
    EXPECT_EQ(GetOption("-upnp", ""), "1");
    EXPECT_EQ(GetOption("-gen", ""), "1");
}

TEST_F(Options, ConfigFileErrors)
{
    UseArgs({"-conf=missing.conf"});
    const auto before = mapOptions;
    LoadConfigFile(mapOptions, mapMultiOptions);
    // A missing file is no error and leaves the options as they were.
    EXPECT_EQ(mapOptions, before);

    WriteFile(dir / "bad.conf", "rpcuser=u\nthis line has no equals sign\nrpcpassword=p\n");
    UseArgs({"-conf=bad.conf"});
    EXPECT_THROW(LoadConfigFile(mapOptions, mapMultiOptions), boost::program_options::error);
    // Lines are stored as they are read: the one before the bad line has taken effect, the one
    // after it has not.
    EXPECT_EQ(GetOption("-rpcuser", ""), "u");
    EXPECT_EQ(GetOption("-rpcpassword", "none"), "none");
}

TEST_F(Options, ConfigFileMovesDataDirectory)
{
    const fs::path other = dir / "other";
    fs::create_directories(other);
    WriteFile(dir / "moved.conf", "datadir=" + other.string() + "\n");
    // UseArgs would add a -datadir that outranks the one in the file, so the arguments are parsed
    // directly.
    ParseArgs({FormatString("-conf=%s", (dir / "moved.conf").c_str()).c_str()});
    ForgetCachedDataDirectories();
    // This call also fills the cache. The check after loading thus proves that LoadConfigFile
    // discards the cached directory.
    EXPECT_EQ(GetDataDirectory(false), dir / ".tovaline");
    LoadConfigFile(mapOptions, mapMultiOptions);
    EXPECT_EQ(GetDataDirectory(false), other);
}

TEST_F(DataDirectory, DefaultIsBelowHome)
{
    EXPECT_EQ(DefaultDataDirectory(), dir / ".tovaline");
    // An empty HOME and an unset one both lead to the root directory.
    setenv("HOME", "", 1);
    EXPECT_EQ(DefaultDataDirectory(), fs::path("/.tovaline"));
    unsetenv("HOME");
    EXPECT_EQ(DefaultDataDirectory(), fs::path("/.tovaline"));

    setenv("HOME", dir.c_str(), 1);
    ParseArgs({});
    ForgetCachedDataDirectories();
    EXPECT_EQ(GetDataDirectory(true), dir / ".tovaline");
    EXPECT_TRUE(fs::is_directory(dir / ".tovaline"));
}

TEST_F(DataDirectory, TestnetSubdirectory)
{
    UseArgs({"-testnet"});
    EXPECT_EQ(GetDataDirectory(false), dir);
    // With true the directory of the chosen network is returned, and created if needed. The pid
    // file lives there, whereas the configuration file stays in the base directory.
    EXPECT_EQ(GetDataDirectory(true), dir / "testnet3");
    EXPECT_TRUE(fs::is_directory(dir / "testnet3"));
    EXPECT_EQ(ConfigFilePath(), dir / "tovaline.conf");
    EXPECT_EQ(PidFilePath(), dir / "testnet3" / "tovalined.pid");

    UseArgs({"-testnet=0", "-conf=/etc/t.conf", "-pid=run/t.pid"});
    EXPECT_EQ(GetDataDirectory(true), dir);
    // An absolute path is used as it is; the relative pid path below is placed under the data
    // directory.
    EXPECT_EQ(ConfigFilePath(), fs::path("/etc/t.conf"));
    EXPECT_EQ(PidFilePath(), dir / "run" / "t.pid");
}

TEST_F(DataDirectory, DatadirThatIsNoDirectory)
{
    const fs::path file = dir / "plain";
    WriteFile(file, "x");
    ParseArgs({FormatString("-datadir=%s", file.c_str()).c_str(), "-testnet"});
    ForgetCachedDataDirectories();
    // An empty path is the sign of failure, so callers have to test for it before appending a
    // name.
    EXPECT_TRUE(GetDataDirectory(true).empty());
    EXPECT_FALSE(fs::exists(file / "testnet3"));
    // The failure is not cached: the next call looks again.
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_EQ(GetDataDirectory(true), file / "testnet3");
}

TEST_F(DataDirectory, RelativeDatadirIsMadeAbsolute)
{
    fs::create_directories(dir / "rel");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    ParseArgs({"-datadir=rel"});
    ForgetCachedDataDirectories();
    const fs::path result = GetDataDirectory(false);
    // The old working directory is restored before the check, so a failure cannot leave later
    // tests in the wrong place. It also shows that the result no longer depends on the working
    // directory.
    fs::current_path(cwd);
    EXPECT_EQ(result, dir / "rel");
}

TEST_F(DataDirectory, FileUtilities)
{
    const fs::path path = dir / "data.bin";
    FILE* file = std::fopen(path.c_str(), "w+");
    ASSERT_NE(file, nullptr);
    std::fputs("0123456789", file);
    // Moves away from both ends so the next checks can show that measuring the size leaves the
    // position alone.
    std::fseek(file, 3, SEEK_SET);
    EXPECT_EQ(FileSizeOf(file), 10);
    EXPECT_EQ(std::ftell(file), 3);

    PreallocateFile(file, 4000, 96);
    // The file grows to offset plus length: 4000 + 96 = 4096.
    EXPECT_EQ(FileSizeOf(file), 4096);
    EXPECT_TRUE(TruncateFileTo(file, 4));
    FlushFileToDisk(file);
    EXPECT_EQ(FileSizeOf(file), 4);
    std::fclose(file);
    EXPECT_EQ(ReadFile(path), "0123");

    WriteFile(dir / "new.bin", "new");
    // The target already exists here and has to be overwritten; the source name is gone
    // afterwards.
    EXPECT_TRUE(ReplaceFile(dir / "new.bin", path));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_FALSE(fs::exists(dir / "new.bin"));
    EXPECT_FALSE(ReplaceFile(dir / "gone.bin", path));

    WritePidFile(dir / "t.pid", 4321);
    EXPECT_EQ(ReadFile(dir / "t.pid"), "4321\n");
    WritePidFile(dir / "no" / "such" / "t.pid", 1);  // quietly nothing
}

TEST_F(DataDirectory, RaiseOpenFileLimit)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Asking for less than the current limit does not lower it. The cap at INT_MAX is needed
    // because the function returns an int.
    EXPECT_EQ(RaiseOpenFileLimit(1), static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX)));
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= static_cast<rlim_t>(INT_MAX))
        GTEST_SKIP() << "no finite hard limit";
    // A request above the hard limit ends at the hard limit, and the result tells the caller what
    // was really reached.
    EXPECT_EQ(RaiseOpenFileLimit(static_cast<int>(limit.rlim_max) + 100), static_cast<int>(limit.rlim_max));
}
