// Test helpers for wallet files: a data directory whose wallet environment
// is shut down at tear-down, raw record access, and a forked child.
#ifndef TOVALINE_TEST_WALLETFIXTURE_H
#define TOVALINE_TEST_WALLETFIXTURE_H

#include "db.h"
#include "strencodings.h"
#include "testutil.h"

#include <functional>
#include <map>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// Shuts the environment down whatever is still counted, so the next test
// opens a fresh one in its own directory.
inline void ShutDownWalletEnvironment()
{
    dbEnvMain.Flush(true);
    dbEnvMain.EnvShutdown();
    dbEnvMain.mapFileUseCount.clear();
    dbEnvMain.mapOpenDbs.clear();
}

class WalletDirTest : public TestDataDir
{
protected:
    void TearDown() override
    {
        ShutDownWalletEnvironment();
        TestDataDir::TearDown();
    }

    std::string PathOf(const std::string& strFile) const { return (GetDataDirectory(true) / strFile).string(); }
};

inline std::string HexOf(const CDataStream& ss) { return BytesToHex(ss.begin(), ss.end()); }

template <typename T>
std::string HexOfObject(const T& obj)
{
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << obj;
    return HexOf(ss);
}

// Every record of the file as hex key -> hex value, read through a "r" handle.
inline std::map<std::string, std::string> RawRecords(const std::string& strFile)
{
    std::map<std::string, std::string> records;
    CDB db(strFile.c_str(), "r");
    Dbc* pcursor = db.OpenCursor();
    while (pcursor != nullptr) {
        CDataStream ssKey(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CDataStream ssValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        if (db.ReadNext(pcursor, ssKey, ssValue) != 0)
            break;
        records[HexOf(ssKey)] = HexOf(ssValue);
    }
    if (pcursor != nullptr)
        pcursor->close();
    return records;
}

// Stores the pair exactly as given.
inline bool PutRawRecord(const std::string& strFile, const std::string& strKeyHex, const std::string& strValueHex)
{
    CDB db(strFile.c_str(), "cr+");
    CDataStream ssKey(HexToBytes(strKeyHex), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    CDataStream ssValue(HexToBytes(strValueHex), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    return db.PutRaw(ssKey, ssValue, true);
}

// Runs body in a forked child and returns its exit status (body's result,
// or 99 when it throws). The child never returns into the test runner.
inline int RunInChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        int nResult = 99;
        try {
            nResult = body();
        } catch (...) {
        }
        _exit(nResult);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

// Exit status of a shell command.
inline int RunCommand(const std::string& strCommand)
{
    int nStatus = system(strCommand.c_str());
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

#endif
