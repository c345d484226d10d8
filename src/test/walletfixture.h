// Test helpers for wallet files: a data directory whose wallet environment
// is shut down at tear-down, raw record access, and a forked child.
#ifndef TOVALINE_TEST_WALLETFIXTURE_H
#define TOVALINE_TEST_WALLETFIXTURE_H

#include "db.h"
#include "strencodings.h"
#include "testutil.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <stdexcept>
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

// Replaces the environment's open database object of strFile (no handle
// may be open on it) by one opened read-only: every write through a handle
// then fails inside Berkeley DB while reads still work.
inline void MakeFileRefuseWrites(const std::string& strFile)
{
    {
        CDB open(strFile.c_str(), "r"); // opens the environment and the file
    }
    dbEnvMain.CloseDatabase(strFile);
    Db* pdb = new Db(dbEnvMain.envHandle.get(), DB_CXX_NO_EXCEPTIONS);
    if (pdb->open(nullptr, strFile.c_str(), "main", DB_BTREE, DB_RDONLY | DB_THREAD, 0) != 0)
        throw std::runtime_error("cannot reopen " + strFile + " read-only");
    dbEnvMain.mapOpenDbs[strFile] = pdb;
}

// Undoes MakeFileRefuseWrites: the next handle opens the file as usual.
inline void MakeFileTakeWrites(const std::string& strFile) { dbEnvMain.CloseDatabase(strFile); }

// Stores the pair exactly as given.
inline bool PutRawRecord(const std::string& strFile, const std::string& strKeyHex, const std::string& strValueHex)
{
    CDB db(strFile.c_str(), "cr+");
    CDataStream ssKey(HexToBytes(strKeyHex), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    CDataStream ssValue(HexToBytes(strValueHex), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    return db.PutRaw(ssKey, ssValue, true);
}

// Starts body in a forked child that exits with body's result (99 when it
// throws); the child never returns into the test runner.
inline pid_t ForkRunning(const std::function<int()>& body)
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
    return pid;
}

// A child's wait status as one number: its exit code, or 128 + its signal.
inline int ChildResult(int nStatus) { return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus); }

// Runs body in a forked child and returns its result as ChildResult gives it.
inline int RunInChild(const std::function<int()>& body)
{
    const pid_t pid = ForkRunning(body);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return ChildResult(nStatus);
}

// Runs body in a forked child and SIGKILLs it after nDelayMicros unless it
// ended first. The child's status as RunInChild gives it.
inline int RunInChildKilledAfter(const std::function<int()>& body, int64_t nDelayMicros)
{
    const pid_t pid = ForkRunning(body);
    int nStatus = 0;
    for (int64_t nWaited = 0; nWaited < nDelayMicros; nWaited += 1000) {
        if (waitpid(pid, &nStatus, WNOHANG) == pid)
            return ChildResult(nStatus);
        usleep(static_cast<useconds_t>(std::min<int64_t>(1000, nDelayMicros - nWaited)));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &nStatus, 0);
    return ChildResult(nStatus);
}

// Exit status of a shell command.
inline int RunCommand(const std::string& strCommand)
{
    int nStatus = system(strCommand.c_str());
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

#endif
