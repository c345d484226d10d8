/*
 * Tests how an address book is stored in peers.dat and read back, from the exact byte layout to
 * files that are damaged, inconsistent or cut short. The fixture gives each test a data directory
 * and a fixed clock, and its helpers fill books, wrap hand-made bodies in the magic and a matching
 * checksum, and check that a book is sound after a read. RawBook builds bodies whose counts,
 * records and bucket lists contradict each other, which a real book would not write. Books are
 * compared through their serialized bytes, so a difference in any stored field or list shows up.
 */
#include "addrfile.h"

#include "addrman.h"
#include "clientversion.h"
#include "hash.h"
#include "netbase.h"
#include "protocol.h"
#include "random.h"
#include "timedata.h"

#include "testutil.h"

#include <csignal>
#include <fstream>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

// The clock is pinned to this value during each test, so stored times are the same on every run.
constexpr int64_t NOW = 1800000000;
// Must equal the four bytes that the writer puts first; the layout test compares them.
const std::string MAGIC = "\xfb\xc0\xb6\xdb";

CAddress Addr(const std::string& strIP, uint16_t nPort = 51339)
{
    CAddress addr(CService(strIP, nPort, false), NODE_NETWORK);
    addr.nTime = static_cast<uint32_t>(NOW - 3600);
    return addr;
}

// Spreads n over the last two numbers: n = 300 gives a.b.1.44. Values of n below 65536 give
// different addresses.
std::string GroupAddress(int a, int b, int n)
{
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// The book's file form, as bytes.
std::string BookBytes(const CAddrMan& book)
{
    // The same bytes as the file body, without the magic and the checksum.
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << book;
    return ss.str();
}

// A hand-made file body (after the magic): whatever counts, records and
// bucket lists a test wants.
struct RawBook {
    // A fixed key keeps bucket positions the same from run to run.
    std::vector<unsigned char> vchKey = std::vector<unsigned char>(32, 7);
    // This count and nTried are written only when Bytes is called with fOwnCounts; otherwise the
    // real record numbers are used.
    int32_t nNew = 0;
    int32_t nTried = 0;
    // Always written as it stands, and not tied to vLists: a case that changes one must resize the
    // other if the body is to stay well-formed.
    int32_t nBuckets = 256;
    std::vector<CAddrInfo> vNew;
    std::vector<CAddrInfo> vTried;
    std::vector<std::vector<int32_t>> vLists = std::vector<std::vector<int32_t>>(256);

    // Counts taken from the records unless set.
    std::string Bytes(bool fOwnCounts = false) const
    {
        CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ss << static_cast<unsigned char>(0) << vchKey;
        ss << (fOwnCounts ? nNew : static_cast<int32_t>(vNew.size()));
        ss << (fOwnCounts ? nTried : static_cast<int32_t>(vTried.size()));
        ss << nBuckets;
        // New records come first, and the numbers in the bucket lists are positions among them,
        // counted from 0. Tried records appear in no list.
        for (const CAddrInfo& info : vNew)
            ss << info;
        for (const CAddrInfo& info : vTried)
            ss << info;
        for (const std::vector<int32_t>& list : vLists) {
            ss << static_cast<int32_t>(list.size());
            for (int32_t n : list)
                ss << n;
        }
        return ss.str();
    }
};

// The same n always gives the same record, so a test can write Record(n) and later look it up
// again.
CAddrInfo Record(int n)
{
    return CAddrInfo(Addr(GroupAddress(1 + n % 50, n / 50 % 200, n)), CNetAddr(GroupAddress(80 + n % 7, 1, 1), false));
}

class PeerAddrFileTest : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        SetTimeOverride(NOW);
    }
    void TearDown() override
    {
        SetTimeOverride(0);
        TestDataDir::TearDown();
    }

    boost::filesystem::path PeersPath() const { return dir / "peers.dat"; }

    // Writes magic + body + a correct checksum as peers.dat.
    void WriteChecksummed(const std::string& strBody) const
    {
        // The checksum covers the magic as well as the body. Because it is correct, a broken body
        // gets past the checksum test and reaches the parser.
        const std::string strData = MAGIC + strBody;
        const uint256 hash = Sha256d(strData.begin(), strData.end());
        std::ofstream out(PeersPath().string(), std::ios::binary | std::ios::trunc);
        out << strData << std::string(reinterpret_cast<const char*>(hash.begin()), 32);
    }

    // A book of nEntries public addresses, every fourth moved to tried.
    static void Fill(CAddrMan& book, int nEntries)
    {
        // Entries 0, 4, 8 and so on are marked good. The result of Insert is ignored, so nEntries
        // is the number of attempts, not a promised size.
        for (int n = 0; n < nEntries; ++n) {
            const CAddress addr = Addr(GroupAddress(1 + n % 60, n / 60 % 250, n));
            book.Insert(addr, CNetAddr(GroupAddress(100 + n % 11, 1, 1), false));
            if (n % 4 == 0)
                book.MarkGood(addr, NOW);
        }
    }

    // The checks every read must pass, whatever the file held.
    void ExpectSoundBook(CAddrMan& book, const std::string& strCase) const
    {
        // A failing ASSERT below leaves only this helper, not the calling test. The helper also
        // overwrites peers.dat, so a test must finish with its own file before calling it.
        EXPECT_EQ(book.CheckConsistency(), "") << strCase;
        EXPECT_EQ(book.Size(), book.NewCount() + book.TriedCount()) << strCase;
        // The results of picking and sampling are dropped; the calls are there to walk the book's
        // internal structures after an odd read.
        if (book.Size() > 0)
            (void)book.PickAddress(50);
        (void)book.SampleAddresses();
        CPeerAddrFile file;
        ASSERT_TRUE(file.Write(book)) << strCase;
        CAddrMan again;
        ASSERT_TRUE(file.Read(again)) << strCase;
        EXPECT_EQ(BookBytes(again), BookBytes(book)) << strCase;
        EXPECT_EQ(again.CheckConsistency(), "") << strCase;
    }
};

TEST_F(PeerAddrFileTest, EmptyBookAndRecordLayout)
{
    CAddrMan book;
    CPeerAddrFile file;
    EXPECT_EQ(file.Path(), PeersPath());
    ASSERT_TRUE(file.Write(book));
    std::string strFile = ReadWholeFile(PeersPath());
    // 4 bytes of magic, 1 format byte, 1 key length, 32 key bytes, three 4-byte counts, 256 empty
    // lists of 4 bytes each and a 32-byte checksum: 4 + 1 + 1 + 32 + 12 + 1024 + 32 = 1106.
    ASSERT_EQ(strFile.size(), 1106u);
    EXPECT_EQ(strFile.substr(0, 4), MAGIC);
    EXPECT_EQ(strFile[4], '\0');  // format byte
    EXPECT_EQ(strFile[5], '\x20'); // key length
    const std::vector<unsigned char> vchKey = book.BucketKey();
    EXPECT_EQ(strFile.substr(6, 32), std::string(vchKey.begin(), vchKey.end()));
    // No new and no tried entries, then 256 buckets as a little-endian int32, which is 00 01 00
    // 00.
    EXPECT_EQ(strFile.substr(38, 12), std::string("\0\0\0\0\0\0\0\0\0\x01\0\0", 12));
    const std::string strData = strFile.substr(0, 1106 - 32);
    const uint256 hash = Sha256d(strData.begin(), strData.end());
    EXPECT_EQ(strFile.substr(1106 - 32), std::string(reinterpret_cast<const char*>(hash.begin()), 32));

    // One entry: a 62-byte record that starts with int32 0, and one index.
    CAddress addr = Addr("1.2.3.4", 0x1234);
    // Eight different bytes, so that a wrong byte order in the file would be noticed.
    addr.nServices = 0x0102030405060708ULL;
    book.Insert(addr, CNetAddr("5.6.7.8", false));
    ASSERT_TRUE(file.Write(book));
    strFile = ReadWholeFile(PeersPath());
    // The record adds 62 bytes, and its position in one bucket list adds 4.
    ASSERT_EQ(strFile.size(), 1106u + 62 + 4);
    // Records start after the header: 4 + 1 + 1 + 32 + 12 = 50.
    const std::string strRecord = strFile.substr(50, 62);
    const uint32_t nTime = static_cast<uint32_t>(NOW - 3600);
    // In order: the int32 0, the time, the services in little-endian order, the IPv4 address in
    // its 16-byte mapped form, the port in network order, the source address in the same form, and
    // 12 zero bytes. Together that is 4 + 4 + 8 + 16 + 2 + 16 + 12 = 62.
    const std::string strExpected = std::string("\0\0\0\0", 4) + std::string(reinterpret_cast<const char*>(&nTime), 4) +
                                    "\x08\x07\x06\x05\x04\x03\x02\x01" + std::string(10, '\0') + "\xff\xff\x01\x02\x03\x04" +
                                    "\x12\x34" + std::string(10, '\0') + "\xff\xff\x05\x06\x07\x08" +
                                    std::string(8, '\0') + std::string(4, '\0');
    EXPECT_EQ(strRecord, strExpected);

    CAddrMan read;
    ASSERT_TRUE(file.Read(read));
    EXPECT_EQ(read.Size(), 1);
    CAddrInfo info;
    ASSERT_TRUE(read.Find(addr, info));
    EXPECT_EQ(info.nServices, addr.nServices);
    EXPECT_EQ(info.PortNumber(), 0x1234);
    EXPECT_EQ(info.sourceAddr, CNetAddr("5.6.7.8", false));
}

TEST_F(PeerAddrFileTest, WrittenBookReadsBackTheSame)
{
    CAddrMan book;
    // One address group fills its four tried buckets.
    for (int n = 0; n < 300; ++n) {
        const CAddress addr = Addr(GroupAddress(1, 2, n));
        if (book.Insert(addr, CNetAddr(GroupAddress(50 + n % 40, 1, 1), false)))
            book.MarkGood(addr, NOW);
    }
    Fill(book, 2000);
    // Four buckets of 64 entries make 256. A lower total would mean the setup never filled them,
    // and the round trip would prove less.
    ASSERT_GE(book.TriedCount(), 256);
    CPeerAddrFile file;
    ASSERT_TRUE(file.Write(book));
    CAddrMan read;
    read.Insert(Addr("9.9.9.9"), CNetAddr("5.6.7.8", false)); // replaced by the file's content
    ASSERT_TRUE(file.Read(read));
    EXPECT_EQ(read.BucketKey(), book.BucketKey());
    EXPECT_EQ(read.Size(), book.Size());
    EXPECT_EQ(read.TriedCount(), book.TriedCount());
    EXPECT_EQ(read.NewCount(), book.NewCount());
    // Covers the order of records and lists too, which the counts above cannot show.
    EXPECT_EQ(BookBytes(read), BookBytes(book));
    EXPECT_EQ(read.CheckConsistency(), "");
    CAddrInfo info;
    EXPECT_FALSE(read.Find(CNetAddr("9.9.9.9", false), info));
}

TEST_F(PeerAddrFileTest, DamagedFilesAreRefusedWithTheirReason)
{
    CAddrMan book;
    Fill(book, 40);
    const std::string strBefore = BookBytes(book);
    CPeerAddrFile file;

    // Nothing has been written yet, so opening the file fails.
    EXPECT_FALSE(file.Read(book));
    EXPECT_NE(LogText().find("ERROR: CAddrman::Read() : open failed\n"), std::string::npos);

    // One byte less than the 32-byte checksum, so not even that can be read.
    std::ofstream(PeersPath().string(), std::ios::binary) << std::string(31, 'x');
    EXPECT_FALSE(file.Read(book));
    EXPECT_NE(LogText().find("ERROR: CAddrman::Read() 2 : I/O error or stream data corrupted\n"), std::string::npos);

    CAddrMan other;
    Fill(other, 10);
    ASSERT_TRUE(file.Write(other));
    std::string strFile = ReadWholeFile(PeersPath());
    // Flipping one bit keeps the length and is certain to change the data. Offset 60 lies behind
    // the 50-byte header, inside the first record.
    strFile[60] ^= 1;
    std::ofstream(PeersPath().string(), std::ios::binary | std::ios::trunc) << strFile;
    EXPECT_FALSE(file.Read(book));
    EXPECT_NE(LogText().find("ERROR: CAddrman::Read() : checksum mismatch; data corrupted\n"), std::string::npos);

    // Cuts off 4 bytes of magic and 32 of checksum. The flipped bit stays in the body, which does
    // not matter for the cases below.
    const std::string strBody = ReadWholeFile(PeersPath()).substr(4, strFile.size() - 36);
    WriteChecksummed(strBody.substr(0, 0)); // the magic alone: no body
    EXPECT_FALSE(file.Read(book));
    EXPECT_NE(LogText().find("ERROR: CAddrman::Read() : I/O error or stream data corrupted\n"), std::string::npos);
    EXPECT_EQ(book.Size(), 0); // a body that does not parse leaves the book empty
    EXPECT_EQ(book.CheckConsistency(), "");

    // The previous step emptied the other book, so a filled one is needed to show that this
    // refusal leaves its content alone.
    CAddrMan kept;
    Fill(kept, 40);
    const std::string strKept = BookBytes(kept);
    // The checksum is computed over the wrong magic and therefore matches, which leaves the magic
    // as the only reason to refuse. That is decided before the body is parsed, so the book stays
    // as it was.
    const std::string strWrongMagic = "\xf9\xbe\xb4\xd9" + strBody;
    const uint256 hash = Sha256d(strWrongMagic.begin(), strWrongMagic.end());
    std::ofstream(PeersPath().string(), std::ios::binary | std::ios::trunc)
        << strWrongMagic << std::string(reinterpret_cast<const char*>(hash.begin()), 32);
    EXPECT_FALSE(file.Read(kept));
    EXPECT_NE(LogText().find("ERROR: CAddrman::Read() : invalid network magic number\n"), std::string::npos);
    EXPECT_EQ(BookBytes(kept), strKept);
    (void)strBefore;
}

TEST_F(PeerAddrFileTest, InconsistentBodiesGiveConsistentBooks)
{
    // fRead and nSize are the expected result of the read and the expected size of the book
    // afterwards.
    struct Case {
        const char* name;
        RawBook raw;
        bool fOwnCounts;
        bool fRead;
        int nSize;
    };
    std::vector<Case> cases;
    // The records are in no bucket yet; each case fills the lists itself.
    auto withRecords = [](int nRecords) {
        RawBook raw;
        for (int n = 0; n < nRecords; ++n)
            raw.vNew.push_back(Record(n));
        return raw;
    };
    {
        RawBook raw = withRecords(2);
        raw.vLists[0] = {0, 1};
        // Three records too many are read out of the 1032 bytes of lists. At 62 bytes each they
        // leave 846, too few for 256 list counts of 4 bytes, so the read fails. A tried count of 3
        // below has the same effect.
        raw.nNew = 5;
        raw.nTried = 0;
        cases.push_back({"new count above the records", raw, true, false, 0});
        raw.nNew = 2;
        raw.nTried = 3;
        cases.push_back({"tried count above the records", raw, true, false, 0});
    }
    {
        RawBook raw = withRecords(2);
        // With two records only 0 and 1 are valid. 7, -1 and the 2 just past the end are skipped,
        // and both records still have a bucket.
        raw.vLists[0] = {0, 7, -1};
        raw.vLists[1] = {1, 2};
        cases.push_back({"index past the records", raw, false, true, 2});
    }
    {
        RawBook raw = withRecords(2);
        // Repeats within one bucket must count once, leaving two entries.
        raw.vLists[3] = {0, 0, 1, 1, 0};
        cases.push_back({"index twice in a bucket", raw, false, true, 2});
    }
    {
        RawBook raw = withRecords(1);
        raw.vLists[0] = {0};
        // The same address in both tables must end up as a single entry.
        raw.vTried.push_back(Record(0));
        cases.push_back({"a new and a tried record of one address", raw, false, true, 1});
        RawBook twice = withRecords(2);
        // Both positions now name one address, so the two lists must lead to one entry.
        twice.vNew[1] = twice.vNew[0];
        twice.vLists[0] = {0, 1};
        twice.vLists[1] = {1};
        cases.push_back({"two new records of one address", twice, false, true, 1});
    }
    {
        // A new bucket keeps 64 entries. The other 236 records are in no other list and are
        // dropped.
        RawBook raw = withRecords(300);
        for (int n = 0; n < 300; ++n)
            raw.vLists[5].push_back(n);
        cases.push_back({"300 ids in a bucket", raw, false, true, 64});
    }
    {
        RawBook raw = withRecords(1);
        // Eight references to one record are still one entry.
        for (int nBucket = 0; nBucket < 8; ++nBucket)
            raw.vLists[nBucket] = {0};
        cases.push_back({"one id in eight buckets", raw, false, true, 1});
    }
    {
        RawBook raw = withRecords(3);
        // The file stays well-formed, but its bucket count is not the usual 256. All three entries
        // must survive the read.
        raw.nBuckets = 255;
        raw.vLists.resize(255);
        raw.vLists[0] = {0, 1, 2};
        cases.push_back({"255 buckets", raw, false, true, 3});
    }
    {
        RawBook raw = withRecords(3);
        // A new record that no list mentions is not kept.
        cases.push_back({"records in no bucket", raw, false, true, 0});
    }
    {
        RawBook raw;
        // Negative counts are read as none: the read succeeds and the book is empty.
        raw.nNew = -1;
        raw.nTried = -5;
        raw.nBuckets = -3;
        raw.vLists.clear();
        cases.push_back({"negative counts", raw, true, true, 0});
    }
    {
        RawBook raw = withRecords(1);
        // An empty key is accepted, and both the new and the tried record are kept.
        raw.vchKey.clear();
        raw.vLists[9] = {0};
        raw.vTried.push_back(Record(1));
        cases.push_back({"empty bucket key", raw, false, true, 2});
    }
    {
        // More tried records for one tried bucket than it can hold.
        RawBook raw;
        const CAddrInfo first = Record(0);
        // The bucket depends on the key, so the loop collects 70 records that share the bucket of
        // Record(0). It holds 64, and the remaining six must be dropped.
        const int nBucket = first.TriedBucketIndex(raw.vchKey);
        for (int n = 0; raw.vTried.size() < 70; ++n) {
            const CAddrInfo record = Record(n);
            if (record.TriedBucketIndex(raw.vchKey) == nBucket)
                raw.vTried.push_back(record);
        }
        cases.push_back({"an overfull tried bucket", raw, false, true, 64});
    }

    for (const Case& c : cases) {
        WriteChecksummed(c.raw.Bytes(c.fOwnCounts));
        CAddrMan book;
        // Starts from a filled book, so entries that survive the read by mistake would show in the
        // size, also where the read fails.
        Fill(book, 20);
        CPeerAddrFile file;
        EXPECT_EQ(file.Read(book), c.fRead) << c.name;
        EXPECT_EQ(book.Size(), c.nSize) << c.name;
        ExpectSoundBook(book, c.name);
    }

    // With 255 buckets every entry sits in one bucket by its own source.
    WriteChecksummed(cases[8].raw.Bytes());
    // Guards the index 8 used here: a case inserted earlier in the list would shift it.
    ASSERT_EQ(cases[8].raw.nBuckets, 255);
    CAddrMan book;
    CPeerAddrFile file;
    ASSERT_TRUE(file.Read(book));
    for (int n = 0; n < 3; ++n) {
        CAddrInfo info;
        ASSERT_TRUE(book.Find(Record(n), info));
        // One reference means the entry sits in exactly one bucket.
        EXPECT_EQ(info.nRefCount, 1);
    }
}

TEST_F(PeerAddrFileTest, RandomlyDamagedBodiesGiveConsistentBooks)
{
    CAddrMan source;
    Fill(source, 300);
    const std::string strBody = BookBytes(source);
    for (int nRound = 0; nRound < 200; ++nRound) {
        std::string strDamaged = strBody;
        // One to four changes per round, each applied to the result of the one before.
        const int nChanges = 1 + RandomIntBelow(4);
        for (int i = 0; i < nChanges; ++i) {
            const int nPos = RandomIntBelow(static_cast<int>(strDamaged.size()));
            switch (RandomIntBelow(4)) {
            case 0:
                strDamaged[nPos] = static_cast<char>(RandomIntBelow(256));
                break;
            case 1: // a count or index byte made large
                strDamaged[nPos] = static_cast<char>(0x7f);
                break;
            case 2:
                // erase() stops at the end of the string, so a count reaching past it is allowed.
                strDamaged.erase(nPos, 1 + RandomIntBelow(8));
                break;
            default:
                strDamaged.resize(nPos);
            }
        }
        // Gets a fresh checksum; otherwise nearly every round would end at the checksum test and
        // the parser would not be exercised.
        WriteChecksummed(strDamaged);
        CAddrMan book;
        CPeerAddrFile file;
        (void)file.Read(book);
        // The read may succeed or fail, and its result is ignored. Either way the book must be
        // consistent and must survive being written and read again.
        ExpectSoundBook(book, "round " + std::to_string(nRound));
        // An ASSERT inside the helper ends only the helper, so the loop has to stop itself.
        if (HasFatalFailure())
            return;
    }
}

TEST_F(PeerAddrFileTest, FailedRenameKeepsTheOldFileAndRemovesTheTemporary)
{
    // Puts a non-empty directory where peers.dat belongs, so a file cannot be renamed onto it.
    boost::filesystem::create_directories(PeersPath() / "in-the-way");
    CAddrMan book;
    CPeerAddrFile file;
    EXPECT_FALSE(file.Write(book));
    EXPECT_NE(LogText().find("ERROR: CAddrman::Write() : Rename-into-place failed\n"), std::string::npos);
    // Searching backwards from position 0 matches only at the start of the name. The directory
    // "peers.dat" itself has no dot at the end and is not counted.
    for (const auto& entry : boost::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind("peers.dat.", 0), std::string::npos) << entry.path();
}

// A write that runs out of room (here: the file-size limit) fails at a
// checked step; the temporary file goes and the previous file stays whole.
TEST_F(PeerAddrFileTest, ShortWriteKeepsThePreviousFile)
{
    CAddrMan small;
    Fill(small, 5);
    CPeerAddrFile file;
    ASSERT_TRUE(file.Write(small));
    const std::string strGood = ReadWholeFile(PeersPath());
    // The good file must fit under the limit set below, or the test would not tell the two books
    // apart. Five entries need roughly 1400 bytes, a thousand far more than 3000.
    ASSERT_LT(strGood.size(), 3000u);

    CAddrMan large;
    Fill(large, 1000);
    std::ofstream(dir / "debug.log", std::ios::trunc).close(); // room under the limit for the log line
    rlimit limitOld;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limitOld), 0);
    rlimit limitSmall = limitOld;
    // Only the soft limit is lowered, so the process can raise it again without special rights.
    limitSmall.rlim_cur = 3000;
    // By default SIGXFSZ ends the process; when it is ignored, the write returns an error that the
    // writer can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limitSmall), 0);
    const bool fWritten = file.Write(large);
    // Restored before the checks, so that test output and later files are not cut off by the
    // limit.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limitOld), 0);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(fWritten);
    EXPECT_NE(LogText().find("ERROR: CAddrman::Write() : I/O error\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(PeersPath()), strGood);
    for (const auto& entry : boost::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind("peers.dat.", 0), std::string::npos) << entry.path();
    // The old file must still be readable, not just the same bytes.
    CAddrMan read;
    EXPECT_TRUE(file.Read(read));
    EXPECT_EQ(BookBytes(read), BookBytes(small));
}

} // namespace
