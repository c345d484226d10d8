/*
 * Gives the rest of the program its debug log, its options and its data directory, plus small file
 * helpers. The three parts lean on each other: the first log write asks for the data directory,
 * which in turn reads the options. Options come from the command line first and then from the
 * configuration file, which only fills gaps; both are loaded without the options lock, so they
 * belong to start-up, before other threads read options. The data directory is worked out on first
 * use, cached, and forgotten when a configuration file is loaded.
 */
#include "util.h"

#include "sync.h"
#include "timedata.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include <boost/filesystem/operations.hpp>
#include <boost/program_options/detail/config_file.hpp>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = boost::filesystem;

// ---------------------------------------------------------------------------
// Debug log and exception reports

bool fDebugOutput = false;
bool fDebugNetOutput = false;
// Wins over the debugger flag and the file: with it set, WriteLogV writes to stdout alone.
bool fLogToConsole = false;
bool fLogToDebugger = false;
bool fTimestampLog = false;
std::atomic<bool> fReopenLogFile{false};
CStatusText strStatusWarning;

CStatusText& CStatusText::operator=(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = text;
    return *this;
}

// Returns a copy made under the lock, so the caller's text cannot change while another thread
// assigns a new status.
std::string CStatusText::get() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

bool CStatusText::empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text.empty();
}

namespace {

// The open log file and the lock over it, its reopening and fAtLineStart.
// Created on the first file write and never destroyed, so threads that log
// during exit still find them.
struct DebugLogFile {
    std::mutex mutexDebugLog;
    FILE* fileout = nullptr;
    bool fAtLineStart = true;
};

// A plain pointer is enough: it is set inside call_once, and each user passes through that
// call_once first.
DebugLogFile* pDebugLog = nullptr;
std::once_flag debugLogOnce;

// The empty path while there is no data directory.
fs::path DebugLogPath()
{
    const fs::path& dir = GetDataDirectory(true);
    return dir.empty() ? fs::path() : dir / "debug.log";
}

// Throws, leaving the log unopened for a later try, while there is no data
// directory: the log must not land in the working directory.
void DebugPrintInit()
{
    assert(pDebugLog == nullptr && "fileout == NULL");
    const fs::path path = DebugLogPath();
    if (path.empty())
        throw std::runtime_error("no data directory for debug.log");
    // The object is kept even when the file cannot be opened. Writes then return 0 until a reopen
    // request tries again.
    auto* log = new DebugLogFile;
    log->fileout = std::fopen(path.c_str(), "a");
    if (log->fileout)
        std::setbuf(log->fileout, nullptr);
    pDebugLog = log;
}

// REQUIRES: log.mutexDebugLog held.
void ReopenDebugLog(DebugLogFile& log)
{
    fs::path path;
    try {
        path = DebugLogPath();
    } catch (const std::exception&) {
        // A data directory that cannot be determined leaves the current file in use.
        return;
    }
    if (path.empty())
        return;
    // freopen closes the old stream even when it fails, so its result must replace fileout; a null
    // there makes later writes return 0.
    log.fileout = log.fileout ? std::freopen(path.c_str(), "a", log.fileout) : std::fopen(path.c_str(), "a");
    if (log.fileout)
        std::setbuf(log.fileout, nullptr);
}

// UTC time with a trailing space, such as "2001-02-03 04:05:06 ", which is 20 characters and fits
// the buffer. gmtime_r fills a local struct, so no static buffer is shared between threads.
std::string LogTimeStamp()
{
    const auto now = static_cast<std::time_t>(CurrentTime());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S ", &utc);
    return std::string(text, length);
}

int WriteToLogFile(const char* format, const std::string& text)
{
    try {
        // An exception leaves the once flag unset, so the next write tries again. Nothing reached
        // from DebugPrintInit may log, since that would enter the same call_once again.
        std::call_once(debugLogOnce, DebugPrintInit);
    } catch (const std::exception&) {
        return 0;
    }
    DebugLogFile& log = *pDebugLog;
    std::lock_guard<std::mutex> lock(log.mutexDebugLog);
    // The exchange takes the request and clears it in one step, so a hangup arriving during the
    // reopening is kept for the next write.
    if (fReopenLogFile.exchange(false))
        ReopenDebugLog(log);
    if (!log.fileout)
        return 0;
    const bool fStamp = fTimestampLog && log.fAtLineStart;
    const size_t formatLength = std::strlen(format);
    // The format's last character decides, not the expanded text. After "a" the next write
    // continues the line and gets no stamp; after "a\n" it gets one. An empty format changes
    // nothing.
    if (formatLength > 0)
        log.fAtLineStart = format[formatLength - 1] == '\n';
    if (!fStamp)
        return static_cast<int>(std::fwrite(text.data(), 1, text.size(), log.fileout));
    // Stamp and text leave in one write: the file is unbuffered, so each
    // write is a system call.
    const std::string line = LogTimeStamp() + text;
    return static_cast<int>(std::fwrite(line.data(), 1, line.size(), log.fileout));
}

// Declared apart from its definition to carry the attribute. The 0 says that the arguments come as
// a va_list, so only the format itself can be checked.
int WriteLogV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

int WriteLogV(const char* format, va_list args)
{
    // Each path expands args exactly once, because a va_list cannot be read again after
    // FormatStringV has consumed it.
    if (fLogToConsole) {
        const std::string text = FormatStringV(format, args);
        return static_cast<int>(std::fwrite(text.data(), 1, text.size(), stdout));
    }
    if (fLogToDebugger)
        return 0;
    return WriteToLogFile(format, FormatStringV(format, args));
}

} // namespace

// Returns the bytes written, including any time stamp, or 0 when nothing went out. Do not call it
// with csOptions held: the first file write may look up the data directory, which takes that
// mutex.
int WriteLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = WriteLogV(format, args);
    va_end(args);
    return written;
}

bool LogFailure(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = FormatStringV(format, args);
    va_end(args);
    // The finished message goes in as an argument, not as the format, so a percent sign inside it
    // is not expanded a second time.
    WriteLog("ERROR: %s\n", message.c_str());
    return false;
}

// A null pex stands for something thrown that is not a std::exception, for which there is neither
// a type nor a text to report.
std::string DescribeException(const std::exception* pex, const char* pszThread)
{
    if (!pex)
        return FormatString("UNKNOWN EXCEPTION       \n%s in %s       \n", "tovaline", pszThread);
    // Dereferencing makes typeid look up the dynamic type, so a runtime_error is not reported as
    // plain std::exception.
    const char* typeName = typeid(*pex).name();
    if (*typeName == '*')
        ++typeName;
    return FormatString("EXCEPTION: %s       \n%s       \n%s in %s       \n", typeName, pex->what(), "tovaline",
                        pszThread);
}

// Reports in three places: the log, stderr and the status warning. LogException is the quiet form
// that writes to the log alone.
void ReportException(const std::exception* pex, const char* pszThread)
{
    const std::string text = DescribeException(pex, pszThread);
    WriteLog("\n\n************************\n%s\n", text.c_str());
    std::fprintf(stderr, "\n\n************************\n%s\n", text.c_str());
    strStatusWarning = text;
}

void LogException(const std::exception* pex, const char* pszThread)
{
    WriteLog("\n\n************************\n%s\n", DescribeException(pex, pszThread).c_str());
}

void ReportExceptionAndRethrow(const std::exception* pex, const char* pszThread)
{
    ReportException(pex, pszThread);
    // Rethrows the exception being handled, so this must be called from within a catch block; with
    // none active the program terminates.
    throw;
}

// Cuts a log above 10,000,000 bytes down to its last 200,000, so the first line kept may be a
// partial one. The tail is read into memory before the file is emptied by reopening it for
// writing, so lines logged in between would be lost; call it before other threads log.
void TrimDebugLog()
{
    constexpr int MAX_LOG_SIZE = 10000000;
    constexpr long KEPT_TAIL = 200000;
    const fs::path path = DebugLogPath();
    if (path.empty())
        return;
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return;
    if (FileSizeOf(file) <= MAX_LOG_SIZE) {
        std::fclose(file);
        return;
    }
    std::vector<char> tail(KEPT_TAIL);
    std::fseek(file, -KEPT_TAIL, SEEK_END);
    const size_t kept = std::fread(tail.data(), 1, tail.size(), file);
    std::fclose(file);
    file = std::fopen(path.c_str(), "w");
    if (!file)
        return;
    std::fwrite(tail.data(), 1, kept, file);
    std::fclose(file);
}

// ---------------------------------------------------------------------------
// Options and configuration file

std::map<std::string, std::string> mapOptions;
std::map<std::string, std::vector<std::string>> mapMultiOptions;
// Taken by the option getters and setters, and not recursive. ParseCommandLine, LoadConfigFile and
// ApplyNegatedOption change the maps without it.
std::mutex csOptions;

namespace {

// An option value as a flag: empty (given bare) is true, else its number.
bool IsTrueValue(const std::string& value)
{
    // So "-x" and "-x=" are true and "-x=0" is false; "-x=yes" is false too, because text without
    // leading digits reads as 0.
    return value.empty() || std::strtoll(value.c_str(), nullptr, 10) != 0;
}

} // namespace

// Starts from empty maps and stops at the first argument that does not begin with a dash. For
// "-a=1 -a=2" mapOptions keeps the last value, 2, while mapMultiOptions keeps both in order.
void ParseCommandLine(int argc, const char* const argv[])
{
    mapOptions.clear();
    mapMultiOptions.clear();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Only the first equals sign splits, so "-a=b=c" gives the name "-a" and the value "b=c".
        // Without one, find returns npos and substr takes the whole argument.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
        if (name.empty() || name[0] != '-')
            break;
        mapOptions[name] = value;
        mapMultiOptions[name].push_back(value);
    }
    // The names are copied first because the loop below inserts into mapOptions, and the new
    // entries must not be visited as well.
    std::vector<std::string> givenNames;
    for (const auto& [name, value] : mapOptions)
        givenNames.push_back(name);
    for (std::string name : givenNames) {
        if (name.compare(0, 2, "--") == 0) {
            const std::string value = mapOptions[name];
            name.erase(0, 1);
            // emplace leaves an existing entry alone, so "-x" beats "--x" when both are given. The
            // single-dash name is then checked for negation, which lets "--nofoo" set "-foo" to 0.
            mapOptions.emplace(name, value);
        }
        ApplyNegatedOption(name, mapOptions);
    }
}

// A missing file is fine, while one that exists but cannot be read throws. Values already present
// win, so the command line overrides the file, and of repeated lines the first counts.
// mapMultiSettings collects every value, after those from the command line. Do not hold csOptions
// here, because finding the path reads options.
void LoadConfigFile(std::map<std::string, std::string>& mapSettings,
                    std::map<std::string, std::vector<std::string>>& mapMultiSettings)
{
    const fs::path path = ConfigFilePath();
    boost::system::error_code ec;
    if (!fs::exists(path, ec))
        return;
    std::ifstream stream(path.string());
    // A directory opens as a stream and reads as empty.
    if (!stream.good() || fs::is_directory(path, ec))
        throw std::runtime_error("cannot read configuration file " + path.string());
    // Finding the file may have cached the directories, yet the settings about to be read can
    // change them, through "datadir" or "testnet". The next lookup after loading works them out
    // afresh.
    ForgetCachedDataDirectories();
    // The parser rejects names it was not told about; a lone "*" is a prefix pattern that matches
    // any name.
    const std::set<std::string> anyName = {"*"};
    namespace pod = boost::program_options::detail;
    for (pod::config_file_iterator it(stream, anyName), end; it != end; ++it) {
        const std::string key = "-" + it->string_key;
        const std::string& value = it->value[0];
        // Negation is applied just for a newly added key, and it never replaces a positive form
        // already set: with "-foo=1" on the command line, "nofoo=1" in the file has no effect on
        // "-foo".
        if (mapSettings.emplace(key, value).second)
            ApplyNegatedOption(key, mapSettings);
        mapMultiSettings[key].push_back(value);
    }
}

std::string GetOption(const std::string& strName, const std::string& strDefault)
{
    std::lock_guard<std::mutex> lock(csOptions);
    const auto it = mapOptions.find(strName);
    // The default stands in for an absent option only; one given bare yields the empty string.
    return it == mapOptions.end() ? strDefault : it->second;
}

// A bare or non-numeric value gives 0, not the default, and numbers beyond 64 bits are clamped to
// the nearest limit.
int64_t GetIntOption(const std::string& strName, int64_t nDefault)
{
    std::lock_guard<std::mutex> lock(csOptions);
    const auto it = mapOptions.find(strName);
    return it == mapOptions.end() ? nDefault : std::strtoll(it->second.c_str(), nullptr, 10);
}

bool GetBoolOption(const std::string& strName, bool fDefault)
{
    std::lock_guard<std::mutex> lock(csOptions);
    const auto it = mapOptions.find(strName);
    return it == mapOptions.end() ? fDefault : IsTrueValue(it->second);
}

// Replaces any earlier value, but leaves mapMultiOptions as it was.
void SetOption(const std::string& strName, const std::string& strValue)
{
    std::lock_guard<std::mutex> lock(csOptions);
    mapOptions[strName] = strValue;
}

// Sets a value only where none exists, and returns true when this call set it. An option given by
// the user, even bare, therefore stays.
bool SoftSetOption(const std::string& strName, const std::string& strValue)
{
    std::lock_guard<std::mutex> lock(csOptions);
    return mapOptions.emplace(strName, strValue).second;
}

bool SoftSetBoolOption(const std::string& strName, bool fValue)
{
    return SoftSetOption(strName, fValue ? "1" : "0");
}

// Derives the positive option from a negated one: "-nofoo" adds "-foo" as "0", and "-nofoo=0" adds
// it as "1". The negated entry stays in the map, and a positive one already there is kept. Takes
// no lock itself.
void ApplyNegatedOption(const std::string& strName, std::map<std::string, std::string>& mapSettings)
{
    if (strName.compare(0, 3, "-no") != 0)
        return;
    const auto negated = mapSettings.find(strName);
    if (negated == mapSettings.end())
        return;
    std::string positive = strName;
    // Removes the two letters after the dash, turning "-nofoo" into "-foo".
    positive.erase(1, 2);
    mapSettings.emplace(positive, IsTrueValue(negated->second) ? "0" : "1");
}

// ---------------------------------------------------------------------------
// Data directory and file utilities

namespace {

// Both forms of the data directory; the flags are read without the lock.
struct CachedDataDirectory {
    fs::path path;
    // Guards path: it is raised with release order after path is written and read with acquire
    // order, so a thread that sees true also sees the finished path.
    std::atomic<bool> fCached{false};
};

CRecursiveMutex csDataDirectory;
CachedDataDirectory cachedDirectories[2];

} // namespace

// An unset or empty HOME falls back to the root directory.
fs::path DefaultDataDirectory()
{
    const char* home = std::getenv("HOME");
    const fs::path base = (home && *home) ? fs::path(home) : fs::path("/");
    return base / ".tovaline";
}

// Cached paths are returned without locking; otherwise one thread computes the path under
// csDataDirectory. The reference points at the cache entry itself, which a lookup after
// ForgetCachedDataDirectories may rewrite, so copy the path if it must last.
const fs::path& GetDataDirectory(bool fNetSpecific)
{
    CachedDataDirectory& cached = cachedDirectories[fNetSpecific ? 1 : 0];
    if (cached.fCached.load(std::memory_order_acquire))
        return cached.path;
    SCOPED_LOCK(csDataDirectory);
    // Checked again because another thread may have filled the entry while this one waited for the
    // lock.
    if (cached.fCached.load(std::memory_order_relaxed))
        return cached.path;
    std::optional<std::string> strDataDir;
    {
        // The order is csDataDirectory, then csOptions. This scope must end before GetBoolOption
        // below, which locks csOptions itself.
        std::lock_guard<std::mutex> lock(csOptions);
        if (const auto it = mapOptions.find("-datadir"); it != mapOptions.end())
            strDataDir = it->second;
    }
    fs::path path;
    if (!strDataDir) {
        path = DefaultDataDirectory();
    } else {
        path = fs::absolute(*strDataDir);
        // A directory named by the user is not created when missing: the result is an empty path,
        // left uncached so that a later call looks again. The default directory and the test
        // network's subdirectory are created below.
        if (!fs::is_directory(path)) {
            cached.path.clear();
            return cached.path;
        }
    }
    if (fNetSpecific && GetBoolOption("-testnet", false))
        path /= "testnet3";
    fs::create_directories(path);
    cached.path = path;
    cached.fCached.store(true, std::memory_order_release);
    return cached.path;
}

// Lowers the flags but leaves the paths, so references handed out earlier remain valid objects
// until the next lookup assigns new contents.
void ForgetCachedDataDirectories()
{
    SCOPED_LOCK(csDataDirectory);
    for (CachedDataDirectory& cached : cachedDirectories)
        cached.fCached.store(false, std::memory_order_release);
}

namespace {

// path when absolute, else path below dir.
fs::path ResolveBelow(const fs::path& dir, const fs::path& path)
{
    return path.has_root_directory() ? path : dir / path;
}

} // namespace

fs::path ConfigFilePath()
{
    // Looked up in the directory shared by both networks, because the file itself may select the
    // test network.
    return ResolveBelow(GetDataDirectory(false), GetOption("-conf", "tovaline.conf"));
}

fs::path PidFilePath()
{
    // Kept in the network's own directory, so a main and a test node do not overwrite each other's
    // file.
    return ResolveBelow(GetDataDirectory(true), GetOption("-pid", "tovalined.pid"));
}

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_CLOEXEC
// keeps the descriptor out of programs started later.
bool WritePidFile(const fs::path& path, pid_t pid)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string text = std::to_string(static_cast<int>(pid)) + "\n";
    const bool fWritten = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the expression so that the descriptor is released even after a failed
    // write; a short write counts as failure.
    return close(fd) == 0 && fWritten;
}

// rename swaps the file in one step, so readers see either the old or the new dest. Both paths
// must be on the same file system.
bool ReplaceFile(const fs::path& src, const fs::path& dest)
{
    return std::rename(src.c_str(), dest.c_str()) == 0;
}

// The order matters: fflush hands the stdio buffer to the kernel, and fdatasync then pushes the
// kernel's data to disk. Without the first, buffered bytes would be missed.
void FlushFileToDisk(FILE* file)
{
    std::fflush(file);
    fdatasync(fileno(file));
}

// Measures by seeking to the end and then restores the caller's position. Returns -1 on failure or
// when the size does not fit an int.
int FileSizeOf(FILE* file)
{
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return (size < 0 || size > INT_MAX) ? -1 : static_cast<int>(size);
}

// Works on the descriptor beneath the stream: buffered data is not flushed first and the stream
// position does not move.
bool TruncateFileTo(FILE* file, uint32_t nLength)
{
    return ftruncate(fileno(file), static_cast<off_t>(nLength)) == 0;
}

void PreallocateFile(FILE* file, uint32_t nOffset, uint32_t nLength)
{
    // Widened to 64 bits before adding, so an offset near 4 GiB does not wrap around.
    const uint64_t end = uint64_t{nOffset} + nLength;
    // Reserves space from the start of the file up to end, keeping existing contents and never
    // shrinking the file. The result is ignored, so a failure goes unreported.
    posix_fallocate(fileno(file), 0, static_cast<off_t>(end));
}

// Raises the soft limit towards nWanted, no further than the hard limit, and returns the limit in
// force. With soft 1024, hard 4096 and 8000 wanted, a successful call returns 4096. A soft limit
// already high enough is left alone, and nWanted comes back if the limits cannot be read.
int RaiseOpenFileLimit(int nWanted)
{
    // Clamps before the cast, since an unlimited value does not fit an int.
    const auto asInt = [](rlim_t value) { return static_cast<int>(std::min<rlim_t>(value, INT_MAX)); };
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return nWanted;
    const auto wanted = static_cast<rlim_t>(nWanted);
    if (limit.rlim_cur >= wanted)
        return asInt(limit.rlim_cur);
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back so that the result is the real limit even when setrlimit was refused.
    getrlimit(RLIMIT_NOFILE, &limit);
    return asInt(limit.rlim_cur);
}
