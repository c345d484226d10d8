// Process-wide utilities every component relies on:
//
//  - the debug log: "debug.log" in the network-specific data directory (or
//    standard output with -printtoconsole), written unbuffered, one time
//    stamp per line, reopened by path after SIGHUP;
//  - exception reports for exceptions that escape a thread body;
//  - the options of the command line and of the configuration file,
//    read by name with a default at the point of use:
//
//      const int64_t nPort = GetIntOption("-rpcport", 9332);
//
//  - the data directory and the small file operations of the storage code.
//
// Thread safety: the log may be written from any thread. The option maps are
// filled on the main thread during start-up; afterwards the readers below and
// SetOption take csOptions, so a command may change an option while other
// threads read options. The data directory may be asked for from any thread.
#ifndef TOVALINE_UTIL_H
#define TOVALINE_UTIL_H

#include "strencodings.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <sys/types.h>

// ---------------------------------------------------------------------------
// Debug log and exception reports

// Set by start-up from "-debug", "-printtoconsole", "-printtodebugger" and
// "-logtimestamps", before other threads start.
extern bool fDebugOutput;
// Network debugging lines: "-debugnet", or implied by "-debug".
extern bool fDebugNetOutput;
extern bool fLogToConsole;
// Suppresses all log output.
extern bool fLogToDebugger;
extern bool fTimestampLog;

// Set by the SIGHUP handler; the next file write reopens "debug.log".
extern std::atomic<bool> fReopenLogFile;
static_assert(std::atomic<bool>::is_always_lock_free, "fReopenLogFile is written from a signal handler");

// A text shared between threads: assigned and read whole under its own lock.
class CStatusText
{
public:
    CStatusText& operator=(const std::string& text);
    // A copy of the current text.
    [[nodiscard]] std::string get() const;
    operator std::string() const { return get(); }
    [[nodiscard]] bool empty() const;
    friend bool operator==(const CStatusText& status, const std::string& text) { return status.get() == text; }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// The current warning for users: written by exception reports, the clock
// check, the version warning and fatal storage errors; shown by GetWarnings.
extern CStatusText strStatusWarning;

// printf-style write to the debug log. Returns the characters written (time
// stamp included), 0 when nothing was written. Never throws. A line written
// in several calls gets one stamp, at the call that starts it.
int WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "ERROR: <message>\n" to the debug log and returns false, so that a
// validation function can end with: return LogFailure("Check() : reason");
bool LogFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The report text of an exception that ended (part of) thread pszThread;
// pex is null when the caught object is not a std::exception.
[[nodiscard]] std::string DescribeException(const std::exception* pex, const char* pszThread);

// Writes the report to the debug log and standard error and makes it the
// status warning.
void ReportException(const std::exception* pex, const char* pszThread);

// Writes the report to the debug log only: for failures that outside input
// caused, which must not become the node's status warning.
void LogException(const std::exception* pex, const char* pszThread);

// ReportException, then rethrows the exception being handled.
// REQUIRES: called inside a catch handler.
[[noreturn]] void ReportExceptionAndRethrow(const std::exception* pex, const char* pszThread);

// Cuts a "debug.log" larger than 10,000,000 bytes to its last 200,000 bytes.
// Called by start-up before the first log line.
void TrimDebugLog();

// ---------------------------------------------------------------------------
// Options and configuration file

// Option name (with its leading dash) -> value; the empty string for a name
// given without a value. The command line's last occurrence wins over the
// configuration file's first. Once threads run, guarded by csOptions.
extern std::map<std::string, std::string> mapOptions;
extern std::mutex csOptions;
// Option name -> every value given, command line first, then the file.
extern std::map<std::string, std::vector<std::string>> mapMultiOptions;

// Clears both maps and fills them from the arguments after the program name,
// up to the first one that does not begin with "-". A "--name" also sets
// "-name" unless given; "-noname" sets "-name" unless given.
void ParseCommandLine(int argc, const char* const argv[]);

// Merges the configuration file (ConfigFilePath) into the maps without
// overriding what is already set, and forgets the cached data directories.
// A missing file changes nothing.
// Throws boost::program_options::error for a line it cannot read, and
// std::runtime_error for a file that exists but cannot be read (a
// directory, no permission).
void LoadConfigFile(std::map<std::string, std::string>& mapSettings,
                    std::map<std::string, std::vector<std::string>>& mapMultiSettings);

// The value of the option, or strDefault when absent.
[[nodiscard]] std::string GetOption(const std::string& strName, const std::string& strDefault);

// The value read as a decimal integer (as strtoll reads it; no digits give 0),
// or nDefault when absent.
[[nodiscard]] int64_t GetIntOption(const std::string& strName, int64_t nDefault);

// Absent: fDefault. Given without a value: true. Otherwise: its decimal value
// is non-zero (so "-x=abc" is false).
[[nodiscard]] bool GetBoolOption(const std::string& strName, bool fDefault);

// Sets (or replaces) the option's value: the one way to change an option
// while other threads run.
void SetOption(const std::string& strName, const std::string& strValue);

// Sets the option only when it is absent; returns whether it did.
bool SoftSetOption(const std::string& strName, const std::string& strValue);
bool SoftSetBoolOption(const std::string& strName, bool fValue);

// For a name "-noX": sets "-X" in mapSettings to the negation of the "-noX"
// value unless "-X" is already there. Other names are left alone.
void ApplyNegatedOption(const std::string& strName, std::map<std::string, std::string>& mapSettings);

// ---------------------------------------------------------------------------
// Data directory and file utilities

// $HOME/.tovaline, or /.tovaline when HOME is unset or empty.
[[nodiscard]] boost::filesystem::path DefaultDataDirectory();

// The base directory (fNetSpecific false) or the network-specific one
// ("testnet3" below the base with -testnet), created on first use and cached.
// The empty path when "-datadir" names no existing directory; that result is
// not cached. Throws boost::filesystem::filesystem_error when creation fails.
[[nodiscard]] const boost::filesystem::path& GetDataDirectory(bool fNetSpecific = true);

// Makes the next GetDataDirectory calls compute both forms again.
// REQUIRES: no other thread is using the data directory.
void ForgetCachedDataDirectories();

// "-conf" (default "tovaline.conf"); relative paths are below the base directory.
[[nodiscard]] boost::filesystem::path ConfigFilePath();

// "-pid" (default "tovalined.pid"); relative paths are below the network-specific directory.
[[nodiscard]] boost::filesystem::path PidFilePath();

// Creates or truncates the file and writes "<pid>\n"; false when it cannot.
// A symbolic link at path is refused, not followed.
bool WritePidFile(const boost::filesystem::path& path, pid_t pid);

// Atomically renames src over dest (same file system); true on success.
[[nodiscard]] bool ReplaceFile(const boost::filesystem::path& src, const boost::filesystem::path& dest);

// Flushes the stream and its file's data to the disk; errors are ignored.
void FlushFileToDisk(FILE* file);

// The file's size, leaving the position unchanged; -1 when it cannot be
// measured or is 2 GiB or more.
[[nodiscard]] int FileSizeOf(FILE* file);

// Cuts or extends the file to nLength bytes; true on success.
[[nodiscard]] bool TruncateFileTo(FILE* file, uint32_t nLength);

// Asks the file system to reserve bytes 0 to nOffset + nLength; the result is not reported.
void PreallocateFile(FILE* file, uint32_t nOffset, uint32_t nLength);

// Raises the soft limit of open descriptors towards nWanted (up to the hard
// limit). Returns the soft limit now in force, or nWanted when it cannot be read.
[[nodiscard]] int RaiseOpenFileLimit(int nWanted);

#endif
