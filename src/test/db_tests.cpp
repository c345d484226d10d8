/*
 * Exercises CDB, the handle through which records are read and written, and the shared environment
 * dbEnvMain behind it. A handle on a file raises that file's use count and lowers it when
 * destroyed. Flush(true) closes nothing while a handle is open and RewriteFile waits for the count
 * to drop, so the tests close handles by ending a scope. The last test kills a child process
 * during writes and rewrites and checks that the file is still whole.
 */
#include "db.h"

#include "walletfixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace {

class DbFile : public WalletDirTest
{
protected:
    std::string DataDir() const { return GetDataDirectory(true).string(); }
};

// A string is stored as a length byte and its characters, here 07 and "version". An int is stored
// low byte first: 62 67 01 00 is 0x00016762 = 92002.
const std::string VERSION_KEY_HEX = "0776657273696f6e"; // "version"
const std::string VERSION_VALUE_HEX = "62670100";      // 92002

TEST_F(DbFile, CreatingStampsTheVersionWithPrivateModeAndOpeningAgainChangesNothing)
{
    {
        CDB db("w.dat", "cr+");
    }
    EXPECT_EQ(RawRecords("w.dat"), (std::map<std::string, std::string>{{VERSION_KEY_HEX, VERSION_VALUE_HEX}}));
    struct stat st;
    ASSERT_EQ(stat(PathOf("w.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
        CDB db("w.dat", "cr+");
        // A value other than the stamped one, so an opening that stamped the file again would show
        // as 92002 instead of 7.
        ASSERT_TRUE(db.Write(std::string("version"), 7));
    }
    {
        CDB db("w.dat", "cr+");
    }
    int nVersion = 0;
    CDB db("w.dat", "r");
    EXPECT_TRUE(db.Fetch(std::string("version"), nVersion));
    EXPECT_EQ(nVersion, 7);
}

TEST_F(DbFile, OpeningAMissingFileReadOnlyThrowsAndLeavesNoCount)
{
    try {
        CDB db("missing.dat", "r");
        FAIL() << "opened a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("CDB() : can't open database file missing.dat, error ", 0), 0u)
            << e.what();
    }
    // operator[] creates a missing entry as 0, so this accepts both no entry and a count that went
    // back to zero.
    EXPECT_EQ(dbEnvMain.mapFileUseCount["missing.dat"], 0);
    EXPECT_FALSE(fs::exists(PathOf("missing.dat")));
}

TEST_F(DbFile, HandlesShareOneDatabaseAndCountThemselves)
{
    {
        CDB first("w.dat", "cr+");
        CDB second("w.dat", "r");
        EXPECT_EQ(dbEnvMain.mapFileUseCount["w.dat"], 2);
        EXPECT_EQ(dbEnvMain.mapOpenDbs.size(), 1u);
        ASSERT_TRUE(first.Write(std::string("k"), 1));
        int n = 0;
        EXPECT_TRUE(second.Fetch(std::string("k"), n));
        EXPECT_EQ(n, 1);
    }
    // count comes first because operator[] on the next line would create the entry. The use count
    // falls to 0 but its entry stays, and the database itself stays open for the next handle.
    EXPECT_EQ(dbEnvMain.mapFileUseCount.count("w.dat"), 1u);
    EXPECT_EQ(dbEnvMain.mapFileUseCount["w.dat"], 0);
    EXPECT_NE(dbEnvMain.mapOpenDbs["w.dat"], nullptr);
}

TEST_F(DbFile, WritesEraseFetchContainsAndTransactions)
{
    CDB db("w.dat", "cr+");
    ASSERT_TRUE(db.Write(std::string("k"), 1));
    // The third argument false forbids overwriting, so the call fails and the old value 1 stays.
    EXPECT_FALSE(db.Write(std::string("k"), 2, false));
    int n = 0;
    EXPECT_TRUE(db.Fetch(std::string("k"), n));
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(db.Erase(std::string("absent")));
    EXPECT_TRUE(db.Erase(std::string("k")));
    EXPECT_FALSE(db.Contains(std::string("k")));
    // A value too short for the type reads as absent.
    ASSERT_TRUE(db.Write(std::string("short"), static_cast<unsigned char>(1)));
    int64_t nLong = 0;
    EXPECT_FALSE(db.Fetch(std::string("short"), nLong));

    ASSERT_TRUE(db.BeginTxn());
    // A handle has at most one transaction: a second BeginTxn fails while one is open, and the
    // second CommitTxn below fails because none is left.
    EXPECT_FALSE(db.BeginTxn());
    ASSERT_TRUE(db.Write(std::string("t"), 1));
    ASSERT_TRUE(db.AbortTxn());
    EXPECT_FALSE(db.Contains(std::string("t")));
    ASSERT_TRUE(db.BeginTxn());
    ASSERT_TRUE(db.Write(std::string("t"), 2));
    ASSERT_TRUE(db.CommitTxn());
    EXPECT_FALSE(db.CommitTxn());
    EXPECT_TRUE(db.Contains(std::string("t")));

    // A handle made without a file name has no database, and the calls below report failure.
    CDB inert(nullptr, "r+");
    EXPECT_FALSE(inert.Write(std::string("k"), 1));
    EXPECT_FALSE(inert.Fetch(std::string("k"), n));
    EXPECT_FALSE(inert.BeginTxn());
    EXPECT_EQ(inert.OpenCursor(), nullptr);
}

TEST_F(DbFile, EnvironmentOpensOnceFlushesAndReopensAfterShutdown)
{
    const std::string strOther = (dir / "other").string();
    fs::create_directories(strOther);
    ASSERT_TRUE(dbEnvMain.OpenEnv(DataDir()));
    // On an open environment OpenEnv succeeds but keeps the first directory.
    EXPECT_TRUE(dbEnvMain.OpenEnv(strOther));
    EXPECT_EQ(dbEnvMain.strEnvDir, DataDir());
    EXPECT_TRUE(fs::is_directory(dir / "database"));

    {
        CDB db("w.dat", "cr+");
        dbEnvMain.Flush(true); // a handle is open: nothing closes
        EXPECT_TRUE(dbEnvMain.fEnvOpen);
        EXPECT_TRUE(fs::is_directory(dir / "database"));
        EXPECT_EQ(dbEnvMain.mapFileUseCount["w.dat"], 1);
        ASSERT_TRUE(db.Write(std::string("k"), 5));
    }
    // With the last handle gone, the same call now checkpoints, detaches and closes w.dat in that
    // order, then closes the environment and removes its "database" directory.
    dbEnvMain.Flush(true);
    EXPECT_FALSE(dbEnvMain.fEnvOpen);
    EXPECT_FALSE(fs::exists(dir / "database"));
    EXPECT_TRUE(dbEnvMain.mapFileUseCount.empty());
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("w.dat refcount=1\n"), std::string::npos);
    EXPECT_NE(strLog.find("w.dat refcount=0\nw.dat checkpoint\nw.dat detach\nw.dat closed\n"), std::string::npos);

    dbEnvMain.Flush(false);
    EXPECT_NE(LogText().find("Flush(false) db not started\n"), std::string::npos);

    // A closed environment opens again, on a fresh environment object.
    int n = 0;
    CDB db("w.dat", "r");
    EXPECT_TRUE(dbEnvMain.fEnvOpen);
    EXPECT_TRUE(db.Fetch(std::string("k"), n));
    EXPECT_EQ(n, 5);
}

// Every (key, value) a pass over w.dat gives, in order, and the last code.
template <typename ReadOne>
std::pair<std::vector<std::pair<std::string, std::string>>, int> Pass(ReadOne readOne)
{
    // The two streams are reused for every record, so readOne must replace their contents and not
    // append. Any code but 0 ends the pass and is returned, which lets the caller tell the end of
    // the data from an error.
    std::vector<std::pair<std::string, std::string>> records;
    CDataStream ssKey(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    CDataStream ssValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    int ret;
    while ((ret = readOne(ssKey, ssValue)) == 0)
        records.emplace_back(std::string(ssKey.begin(), ssKey.end()), std::string(ssValue.begin(), ssValue.end()));
    return {records, ret};
}

TEST_F(DbFile, BulkReaderGivesWhatReadNextGivesWhateverTheRecordSizes)
{
    CDB db("w.dat", "cr+");
    // Both rounds use the same file. The first finds just the version record; the second has 3000
    // small records, two large ones and the version, 3003 in all.
    for (const size_t nRecords : {0, 3000}) {
        SCOPED_TRACE(nRecords);
        // Batches of many small records, and values larger than a batch
        // among them.
        for (size_t i = 0; i < nRecords; i++)
            ASSERT_TRUE(db.Write(std::make_pair(std::string("small"), i), std::string(60 + i % 50, 'a' + i % 26)));
        if (nRecords != 0) {
            for (size_t nLarge : {size_t{70} << 10, size_t{300} << 10})
                ASSERT_TRUE(db.Write(std::make_pair(std::string("large"), nLarge), std::string(nLarge, 'z')));
        }
        Dbc* pcursor = db.OpenCursor();
        const auto expected = Pass([&](CDataStream& k, CDataStream& v) { return db.ReadNext(pcursor, k, v); });
        pcursor->close();
        pcursor = db.OpenCursor();
        CDB::BulkReader reader(pcursor);
        const auto got = Pass([&](CDataStream& k, CDataStream& v) { return reader.ReadNext(k, v); });
        pcursor->close();
        EXPECT_EQ(got.second, DB_NOTFOUND);
        EXPECT_EQ(got.first.size(), nRecords == 0 ? 1u : nRecords + 3); // and "version"
        EXPECT_TRUE(got == expected);
    }
}

} // namespace

namespace {

// Key of a padding record: the string "pad" and a number.
std::pair<std::string, int> PadKey(int i) { return {"pad", i}; }

class DbRewrite : public DbFile
{
protected:
    // A file with "version" 10300, nPad padding records, two "pool" records
    // and a "poolside" record.
    void MakeSource(int nPad)
    {
        CDB db("w.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("version"), 10300));
        for (int i = 0; i < nPad; i++)
            ASSERT_TRUE(db.Write(PadKey(i), std::string(100, static_cast<char>('a' + i % 26))));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("pool"), int64_t{1}), 1));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("pool"), int64_t{2}), 2));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("poolside"), int64_t{3}), 3));
    }
};

// The prefix includes the length byte: "pool" is stored as 04 and four letters, "poolside" as 08
// and eight, so the latter does not match. The escape ends before the p, which is no hex digit.
const char POOL_PREFIX[] = "\x04pool";

TEST_F(DbRewrite, DropsExactlyThePrefixStampsTheVersionAndKeepsTheMode)
{
    MakeSource(3);
    std::map<std::string, std::string> expected = RawRecords("w.dat");
    expected.erase(HexOfObject(std::make_pair(std::string("pool"), int64_t{1})));
    expected.erase(HexOfObject(std::make_pair(std::string("pool"), int64_t{2})));
    expected[VERSION_KEY_HEX] = VERSION_VALUE_HEX;
    // A stale copy of an earlier, interrupted rewrite is replaced.
    std::ofstream(PathOf("w.dat.rewrite")) << "junk";

    ASSERT_TRUE(CDB::RewriteFile("w.dat", POOL_PREFIX));
    EXPECT_EQ(RawRecords("w.dat"), expected);
    EXPECT_FALSE(fs::exists(PathOf("w.dat.rewrite")));
    struct stat st;
    ASSERT_EQ(stat(PathOf("w.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(LogText().find("Rewriting w.dat...\n"), std::string::npos);
}

TEST_F(DbRewrite, AFailedRewriteKeepsTheSource)
{
    MakeSource(3);
    const std::map<std::string, std::string> before = RawRecords("w.dat");
    // A directory in the copy's place cannot be removed or opened.
    fs::create_directories(PathOf("w.dat.rewrite") + "/blocker");
    EXPECT_FALSE(CDB::RewriteFile("w.dat", POOL_PREFIX));
    EXPECT_NE(LogText().find("Rewriting of w.dat.rewrite FAILED!\n"), std::string::npos);
    EXPECT_EQ(RawRecords("w.dat"), before);
}

TEST_F(DbRewrite, WaitsForOpenHandlesToClose)
{
    MakeSource(1);
    auto holder = std::make_unique<CDB>("w.dat", "r");
    std::atomic<bool> fReleased{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The flag is set before the handle goes, as the rewrite may return soon after the count
        // reaches zero; the other way round, the check below could read the flag too early.
        fReleased = true;
        holder.reset();
    });
    EXPECT_TRUE(CDB::RewriteFile("w.dat", POOL_PREFIX));
    EXPECT_TRUE(fReleased);
    releaser.join();
}

// The child writes numbered records in transactions, each with a counter,
// and rewrites the file between them, until it is killed.
[[noreturn]] void WriteAndRewriteForever()
{
    // The counter n is fetched from the file, so a new child goes on where a killed one stopped.
    // Record n and the counter n + 1 are written in one transaction and so appear together or not
    // at all.
    for (int nRound = 0;; nRound++) {
        {
            CDB db("w.dat", "r+");
            int n = 0;
            (void)db.Fetch(std::string("n"), n);
            // _exit skips the exit handlers and stream buffers inherited from the parent; codes 2
            // to 4 tell which step failed.
            if (!db.BeginTxn())
                _exit(2);
            (void)db.Write(std::make_pair(std::string("r"), n), n);
            (void)db.Write(std::make_pair(std::string("pool"), int64_t{n}), n);
            (void)db.Write(std::string("n"), n + 1);
            if (!db.CommitTxn())
                _exit(3);
        }
        // The handle above is closed by now. RewriteFile waits for open handles, so inside that
        // block it would wait for its own caller.
        if (nRound % 2 == 0 && !CDB::RewriteFile("w.dat", POOL_PREFIX))
            _exit(4);
    }
}

TEST_F(DbRewrite, AKilledWriterOrRewriterAlwaysLeavesAWholeFile)
{
    MakeSource(400);
    // The environment is closed before the fork, so the child opens its own instead of sharing
    // open database state with the parent. The call at the end of each run does the same for the
    // next fork.
    ShutDownWalletEnvironment();
    std::mt19937 rng(20261226);
    int nMaxCount = 0;
    for (int nRun = 0; nRun < 25; nRun++) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            WriteAndRewriteForever();
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 250));
        kill(pid, SIGKILL);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child ended by itself with " << WEXITSTATUS(nStatus);

        ASSERT_TRUE(dbEnvMain.OpenEnv(DataDir()));
        ASSERT_EQ(dbEnvMain.Verify("w.dat", nullptr), CDBEnv::VERIFY_GOOD) << "run " << nRun;
        {
            CDB db("w.dat", "r");
            int nCount = 0;
            (void)db.Fetch(std::string("n"), nCount);
            // With a count of 5, records 0 to 4 must exist and 5 and 6 must not, so a half-applied
            // transaction shows either way.
            for (int i = 0; i < nCount + 2; i++)
                ASSERT_EQ(db.Contains(std::make_pair(std::string("r"), i)), i < nCount) << "run " << nRun << " " << i;
            // Steps of 57 visit 8 of the 400 padding records, including the first and the last (7
            // * 57 = 399).
            for (int i = 0; i < 400; i += 57)
                ASSERT_TRUE(db.Contains(PadKey(i)));
            nMaxCount = std::max(nMaxCount, nCount);
        }
        ShutDownWalletEnvironment();
    }
    // Shows that the children got real work done; had they been killed before their first commit
    // each time, the checks above would pass on an unchanged file.
    EXPECT_GT(nMaxCount, 10);
}

} // namespace
