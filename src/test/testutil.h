// Shared test helpers: a temporary data directory that also receives the
// debug log, and small file helpers.
#ifndef TOVALINE_TEST_TESTUTIL_H
#define TOVALINE_TEST_TESTUTIL_H

#include "timedata.h"
#include "util.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

inline std::string ReadWholeFile(const boost::filesystem::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// A fresh temporary directory made the data directory through "-datadir"
// (plus any further options), with the debug log reopened inside it.
// Removed again, with the options cleared, at tear-down.
class TestDataDir : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tovaline-test-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(dir);
        UseOptions({});
    }

    void TearDown() override
    {
        const char* argv[] = {"tovaline-tests"};
        ParseCommandLine(1, argv);
        ForgetCachedDataDirectories();
        fReopenLogFile = true;
        boost::system::error_code ignored;
        boost::filesystem::remove_all(dir, ignored);
    }

    // Replaces the options with "-datadir=<dir>" plus `extra`.
    void UseOptions(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"tovaline-tests", "-datadir=" + dir.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<const char*> argv;
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        ForgetCachedDataDirectories();
        fReopenLogFile = true;
    }

    std::string LogText() const { return ReadWholeFile(GetDataDirectory(true) / "debug.log"); }

    boost::filesystem::path dir;
};

// Holds the millisecond clock still at the real time of its creation; the
// test moves it with Advance. The system clock returns at destruction.
class CFrozenMillisClock
{
public:
    CFrozenMillisClock() : m_nNowMs(CurrentTimeMillis()) { SetTimeOverrideMillis(m_nNowMs); }
    ~CFrozenMillisClock() { SetTimeOverrideMillis(0); }
    CFrozenMillisClock(const CFrozenMillisClock&) = delete;
    CFrozenMillisClock& operator=(const CFrozenMillisClock&) = delete;

    void Advance(int64_t nMs) { SetTimeOverrideMillis(m_nNowMs += nMs); }
    [[nodiscard]] int64_t Now() const { return m_nNowMs; }

private:
    int64_t m_nNowMs;
};

#endif
