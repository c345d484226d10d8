/*
 * Checks a LevelDB wrapper from both sides: values go in through CLevelDB and come back through
 * it, through plain LevelDB or from the table files on disk. The inner scopes matter, because
 * closing one CLevelDB releases the directory's lock before the same path is opened again. The
 * last two constructor flags choose a database held in memory and a wipe on opening. Bad data
 * shows in two ways: a missing or short value makes Fetch return false, while an error from
 * LevelDB throws leveldb_error.
 */
#include "leveldbwrapper.h"

#include "test/testutil.h"
#include "uint256.h"

#include <leveldb/db.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

class LevelDBWrapper : public TestDataDir
{
protected:
    boost::filesystem::path DbPath() const { return dir / "db"; }
};

// The raw bytes stored under the serialized `key`, read through LevelDB itself.
template <typename K>
std::string RawValue(const boost::filesystem::path& path, const K& key)
{
    // Open fills a raw pointer that the caller owns, so the unique_ptr takes it over and closes
    // the database on return. No CLevelDB may have the path open during the call, since LevelDB
    // locks the directory for one handle at a time.
    leveldb::DB* raw = nullptr;
    leveldb::Options options;
    EXPECT_TRUE(leveldb::DB::Open(options, path.string(), &raw).ok());
    std::unique_ptr<leveldb::DB> db(raw);
    CDataStream keyBytes = SerializeForDatabase(key);
    std::string value;
    EXPECT_TRUE(db->Get({}, leveldb::Slice(keyBytes.data(), keyBytes.size()), &value).ok());
    return value;
}

} // namespace

TEST_F(LevelDBWrapper, KeysAndValuesAreStoredInDiskForm)
{
    uint256 id;
    id.FromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    {
        CLevelDB db(DbPath(), 1 << 20, false, false);
        CLevelDBChangeSet changes;
        changes.Put(std::make_pair('f', int32_t(7)), uint32_t(0x01020304));
        changes.Put(std::make_pair('b', id), std::string("abc"));
        ASSERT_TRUE(db.CommitChanges(changes, false));
        ASSERT_TRUE(db.SyncToDisk());
    }
    // The explicit length of 5 is needed because the key holds zero bytes: 'f', then 7 as 07 00 00
    // 00, low byte first.
    EXPECT_EQ(SerializeForDatabase(std::make_pair('f', int32_t(7))).str(), std::string("f\x07\0\0\0", 5));
    EXPECT_EQ(SerializeForDatabase(std::make_pair('b', id)).size(), 33u);
    EXPECT_EQ(RawValue(DbPath(), std::make_pair('f', int32_t(7))), "\x04\x03\x02\x01");
    // A string is stored behind its length, here 3. The literal is split because in "\x03abc" the
    // hex escape would swallow a, b and c as further digits.
    EXPECT_EQ(RawValue(DbPath(), std::make_pair('b', id)), "\x03" "abc");

    CLevelDB db(DbPath(), 1 << 20, false, false);
    uint32_t n = 0;
    ASSERT_TRUE(db.Fetch(std::make_pair('f', int32_t(7)), n));
    EXPECT_EQ(n, 0x01020304u);
}

TEST_F(LevelDBWrapper, MissingAndMalformedValuesReadAsFalseSilently)
{
    CLevelDB db(DbPath(), 1 << 20, false, false);
    const std::string logBefore = LogText();
    int32_t n = 0;
    EXPECT_FALSE(db.Fetch('x', n));
    EXPECT_FALSE(db.Contains('x'));

    // A zero-byte value read as a four-byte integer.
    ASSERT_TRUE(db.Store('z', std::string()));
    EXPECT_TRUE(db.Contains('z'));
    // The empty string was stored as its length byte alone, so the key exists, yet one byte can't
    // fill the eight of a uint64_t and Fetch returns false without a log line.
    uint64_t wide = 0;
    EXPECT_FALSE(db.Fetch('z', wide));
    EXPECT_EQ(LogText(), logBefore);

    // A value longer than its type: the rest is ignored.
    ASSERT_TRUE(db.Store('l', uint64_t(0x1122334455667788)));
    uint8_t narrow = 0;
    ASSERT_TRUE(db.Fetch('l', narrow));
    // The integer lies on disk with its low byte first, so the first of its eight bytes, the one a
    // uint8_t takes, is 0x88.
    EXPECT_EQ(narrow, 0x88);
}

TEST_F(LevelDBWrapper, RemoveAndChangeSetsApplyWhole)
{
    CLevelDB db(DbPath(), 1 << 20, false, false);
    EXPECT_TRUE(db.Remove('q'));
    ASSERT_TRUE(db.Store('a', int32_t(1)));

    CLevelDBChangeSet changes;
    changes.Put('b', int32_t(2));
    changes.Remove('a');
    // A change set just collects operations: until CommitChanges runs, reads still see 'a' and not
    // 'b'.
    EXPECT_TRUE(db.Contains('a'));
    EXPECT_FALSE(db.Contains('b'));
    ASSERT_TRUE(db.CommitChanges(changes, true));
    EXPECT_FALSE(db.Contains('a'));
    EXPECT_TRUE(db.Contains('b'));

    auto cursor = db.OpenCursor();
    int count = 0;
    for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next())
        ++count;
    EXPECT_EQ(count, 1);
}

TEST_F(LevelDBWrapper, WipeAndLogLines)
{
    {
        CLevelDB db(DbPath(), 1 << 20, false, false);
        ASSERT_TRUE(db.Store('a', int32_t(1)));
    }
    CLevelDB reopened(DbPath(), 1 << 20, false, false);
    EXPECT_TRUE(reopened.Contains('a'));

    const boost::filesystem::path other = dir / "fresh";
    CLevelDB wiped(other, 1 << 20, false, true);
    EXPECT_FALSE(wiped.Contains('a'));
    const std::string log = LogText();
    EXPECT_NE(log.find("Wiping LevelDB in " + other.string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("Opening LevelDB in " + other.string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("Opened LevelDB successfully\n"), std::string::npos);
}

TEST_F(LevelDBWrapper, MemoryDatabaseTouchesNoDisk)
{
    const std::string logBefore = LogText();
    {
        // Both flags are on, yet the log grows by the success line alone: in memory there is no
        // directory to wipe or to name. The contents end with the object, so `again` below starts
        // empty.
        CLevelDB db(DbPath(), 1 << 20, true, true);
        ASSERT_TRUE(db.Store('a', int32_t(5)));
        int32_t n = 0;
        ASSERT_TRUE(db.Fetch('a', n));
        EXPECT_EQ(n, 5);
    }
    EXPECT_FALSE(boost::filesystem::exists(DbPath()));
    EXPECT_EQ(LogText(), logBefore + "Opened LevelDB successfully\n");
    CLevelDB again(DbPath(), 1 << 20, true, false);
    EXPECT_FALSE(again.Contains('a'));
}

TEST_F(LevelDBWrapper, FailuresCarryTheirFixedMessages)
{
    // The status's own text, "x" here, must not reach the exception: what() is a fixed message
    // chosen by the kind of status. NotSupported and InvalidArgument share the fallback.
    const struct {
        leveldb::Status status;
        const char* message;
    } cases[] = {
        {leveldb::Status::Corruption("x"), "Database corrupted"},
        {leveldb::Status::IOError("x"), "Database I/O error"},
        {leveldb::Status::NotFound("x"), "Database entry missing"},
        {leveldb::Status::NotSupported("x"), "Unknown database error"},
        {leveldb::Status::InvalidArgument("x"), "Unknown database error"},
    };
    EXPECT_NO_THROW(ThrowOnLevelDBError(leveldb::Status::OK()));
    for (const auto& c : cases) {
        try {
            ThrowOnLevelDBError(c.status);
            ADD_FAILURE() << c.message;
        } catch (const leveldb_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(LevelDBWrapper, TablesAreUncompressedWithBloomFilters)
{
    // A run of 100000 equal characters would shrink to almost nothing under compression, so
    // finding it whole in a table file proves the table was written uncompressed.
    const std::string value(100000, 'v');
    {
        CLevelDB db(DbPath(), 1 << 20, false, false);
        ASSERT_TRUE(db.Store('a', value));
    }
    // Reopening turns the log into a table, written with the open options.
    { CLevelDB db(DbPath(), 1 << 20, false, false); }
    std::string tables;
    for (const auto& entry : boost::filesystem::directory_iterator(DbPath()))
        if (entry.path().extension() == ".ldb")
            tables += ReadWholeFile(entry.path());
    EXPECT_NE(tables.find(value), std::string::npos);
    EXPECT_NE(tables.find("filter.leveldb.BuiltinBloomFilter2"), std::string::npos);
}

TEST_F(LevelDBWrapper, DamagedTableReadsAsCorruption)
{
    const std::string value(100000, 'v');
    {
        CLevelDB db(DbPath(), 1 << 20, false, false);
        ASSERT_TRUE(db.Store('a', value));
    }
    { CLevelDB db(DbPath(), 1 << 20, false, false); }
    // One byte of the stored value flipped on disk.
    bool fDamaged = false;
    for (const auto& entry : boost::filesystem::directory_iterator(DbPath())) {
        if (entry.path().extension() != ".ldb")
            continue;
        std::string bytes = ReadWholeFile(entry.path());
        const size_t nAt = bytes.find(value);
        ASSERT_NE(nAt, std::string::npos);
        // 'v' and 'w' differ in one bit, enough to break the checksum of the table block. Offset
        // 500 keeps the change inside the value, so the open below still succeeds and the damage
        // shows on reading.
        bytes[nAt + 500] = 'w';
        std::ofstream(entry.path().string(), std::ios::binary | std::ios::trunc) << bytes;
        fDamaged = true;
    }
    ASSERT_TRUE(fDamaged);

    CLevelDB db(DbPath(), 1 << 20, false, false);
    std::string read;
    try {
        (void)db.Fetch('a', read);
        ADD_FAILURE() << "damaged value read";
    } catch (const leveldb_error& e) {
        EXPECT_STREQ(e.what(), "Database corrupted");
    }
    EXPECT_NE(LogText().find("LevelDB read failure: Corruption: "), std::string::npos);
}

TEST_F(LevelDBWrapper, OpeningALockedDatabaseFails)
{
    CLevelDB first(DbPath(), 1 << 20, false, false);
    try {
        CLevelDB second(DbPath(), 1 << 20, false, false);
        ADD_FAILURE() << "opened twice";
    } catch (const std::runtime_error& e) {
        // rfind with start position 0 can match just at the beginning, so this tests a prefix; the
        // rest of the message may vary.
        EXPECT_EQ(std::string(e.what()).rfind("CLevelDB(): error opening database environment ", 0), 0u) << e.what();
    }
}
