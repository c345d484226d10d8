/*
 * Checks the binary format byte by byte, along with the streams that carry it. Values are written
 * to a stream, compared as hex and read back, while malformed hex goes in directly and the text of
 * the resulting failure is compared. A second var-length encoder and an allocator that records its
 * largest request serve as independent checks on encoding and memory use. The later tests cover
 * the in-memory stream, the two file readers and the fixed buffer, mainly where data runs out, a
 * limit is reached or a position lies outside the window.
 */
#include "serialize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

std::string Hex(const CDataStream& ss)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    // Iteration covers the unread bytes only, so after a read the text shows just what is left.
    // The casts below are needed because a negative char would give a negative index.
    for (char c : ss) {
        text += DIGITS[static_cast<unsigned char>(c) >> 4];
        text += DIGITS[static_cast<unsigned char>(c) & 15];
    }
    return text;
}

CDataStream FromHex(const std::string& hex)
{
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    // Each pair of digits becomes one byte, and a lone last digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        ss << static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    return ss;
}

// Runs body and returns the what() of the std::ios_base::failure it throws.
template <typename Body>
std::string FailureOf(Body body)
{
    try {
        body();
    } catch (const std::ios_base::failure& e) {
        // Other exception types are not caught here and fail the test by themselves. The text
        // returned when nothing was thrown matches none of the expected messages.
        return e.what();
    }
    return "(no failure)";
}

// Reference var-length encoder: the k-byte forms cover the values from
// offset(k) = 128 + 128^2 + ... + 128^(k-1) on, written in base 128 after
// subtracting offset(k).
std::string ReferenceVarLen(uint64_t n)
{
    // 128-bit arithmetic is needed because offset + span goes beyond 2^64 for the largest inputs,
    // and the loop would not end correctly in 64 bits.
    unsigned __int128 offset = 0, span = 128;
    int k = 1;
    // For n = 16384 one step gives offset 128, span 16384 and k = 2. As 128 + 16384 is larger than
    // n, the loop ends, and v = 16256 = 127 * 128 + 0 is written as ff 00.
    while (n >= offset + span) {
        offset += span;
        span *= 128;
        ++k;
    }
    unsigned __int128 v = n - offset;
    std::string bytes(k, '\0');
    // Filled from the last byte backwards. The last byte has its high bit clear and those before
    // it have it set, which tells the reader that more follow.
    for (int i = k - 1; i >= 0; --i) {
        bytes[i] = static_cast<char>((v % 128) | (i == k - 1 ? 0 : 0x80));
        v /= 128;
    }
    return bytes;
}

// Allocator that remembers the largest single allocation.
template <typename T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() = default;
    // Containers convert an allocator to other element types, which needs this constructor. There
    // is no state to copy.
    template <typename U>
    CountingAllocator(const CountingAllocator<U>&)
    {
    }
    T* allocate(size_t n)
    {
        // Counted in bytes, so that the limit can be compared whatever the element size.
        largest = std::max(largest, n * sizeof(T));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
    bool operator==(const CountingAllocator&) const { return true; }
    // There is one value per element type and it is never reset, so a second test with the same
    // type would also see the peaks of the first.
    static inline size_t largest = 0;
};

struct FlatRecord {
    int32_t nVersion = 0;
    uint256 hash;
    std::vector<unsigned char> vchData;
    uint32_t nHeight = 0;
    // This one list drives writing, reading and size calculation, so its order is the byte order
    // of the format. VarLen changes the encoding of nHeight only.
    SERIALIZE_FIELDS(nVersion, hash, vchData, VarLen(nHeight))
    bool operator==(const FlatRecord&) const = default;
};

// Writes nVersion only outside hashes, like the block locator.
struct ConditionalRecord {
    int32_t nVersion = 0;
    std::vector<uint256> vHave;
    SERIALIZE_METHODS()
    template <typename Stream, typename Self, typename Dir>
    static void SerialFields(Stream& s, Self& self, Dir dir)
    {
        // The decision depends on the stream type, so data must be read with a type that agrees on
        // the hash flag. Otherwise the four bytes of nVersion would be taken for the start of
        // vHave, or be missing.
        if (!(s.GetType() & SERIAL_HASH))
            dir(s, self.nVersion);
        dir(s, self.vHave);
    }
};

} // namespace

TEST(Serialize, CompactSizeForms)
{
    const struct {
        uint64_t n;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fdfd00"},
        {65535, "fdffff"},
        {65536, "fe00000100"},
        {MAX_SIZE, "fe00000002"},
        {0x100000000ULL, "ff0000000001000000"},
    };
    // Values up to 252 take one byte. The markers fd, fe and ff announce two, four and eight
    // bytes, low byte first, so 253 is fd fd 00.
    for (const auto& c : cases) {
        CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        EmitCompactSize(ss, c.n);
        EXPECT_EQ(Hex(ss), c.hex) << c.n;
        EXPECT_EQ(CompactSizeWidth(c.n), ss.size()) << c.n;
        // The writer accepts values above MAX_SIZE but the reader refuses them, so the last case
        // is only written.
        if (c.n <= MAX_SIZE) {
            EXPECT_EQ(ReadCompactSize(ss), c.n);
            EXPECT_TRUE(ss.empty());
        }
    }
}

TEST(Serialize, ReadCompactSizeAcceptsLongFormsAndRejectsTooLarge)
{
    // The reader also takes 5 in longer forms than needed, so equal values need not have equal
    // bytes.
    for (const char* hex : {"fd0500", "fe05000000", "ff0500000000000000"}) {
        CDataStream ss = FromHex(hex);
        EXPECT_EQ(ReadCompactSize(ss), 5u) << hex;
    }
    // The first is MAX_SIZE + 1. The last is 2^32, whose low 32 bits are zero, so a reader that
    // cut the value to 32 bits before checking it would let it pass.
    for (const char* hex : {"fe01000002", "ffffffffffffffffff", "ff0000000001000000"}) {
        CDataStream ss = FromHex(hex);
        EXPECT_EQ(FailureOf([&] { (void)ReadCompactSize(ss); }), "ReadCompactSize() : size too large") << hex;
    }
    CDataStream truncated = FromHex("fe0100");
    EXPECT_EQ(FailureOf([&] { (void)ReadCompactSize(truncated); }), "CDataStream::read() : end of data");
}

TEST(Serialize, VarLenForms)
{
    const struct {
        uint64_t n;
        const char* hex;
    } cases[] = {
        {0, "00"},       {127, "7f"},       {128, "8000"},     {255, "807f"},
        {16383, "fe7f"}, {16384, "ff00"},   {16511, "ff7f"},   {16512, "808000"},
        {65535, "82fe7f"}, {0xffffffffffffffffULL, "80fefefefefefefefe7f"},
    };
    // Each byte with its high bit set adds one before the next seven bits are shifted in, so no
    // value has two forms. For 80 00 the first byte gives 0 + 1, and 1 * 128 + 0 is 128.
    for (const auto& c : cases) {
        CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        EmitVarLen(ss, c.n);
        EXPECT_EQ(Hex(ss), c.hex) << c.n;
        EXPECT_EQ(ReadVarLen(ss), c.n);
        EXPECT_TRUE(ss.empty());
    }
}

TEST(Serialize, VarLenMatchesReference)
{
    std::mt19937_64 rng(3);
    for (int i = 0; i < 2000; ++i) {
        // The random shift spreads the values over all magnitudes. Without it nearly all would be
        // close to 2^64, and the short forms would hardly be tried. The fixed seed repeats the
        // same values on each run.
        uint64_t n = rng() >> (rng() % 64);
        CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        EmitVarLen(ss, n);
        ASSERT_EQ(ss.str(), ReferenceVarLen(n)) << n;
        ASSERT_EQ(ReadVarLen<uint64_t>(ss), n);
    }
}

TEST(Serialize, VarLenOverflowIsAnError)
{
    // One past the largest uint64, and a value of 2^32 read as uint32.
    CDataStream tooLong = FromHex("80fefefefefefefefeff00");
    EXPECT_EQ(FailureOf([&] { (void)ReadVarLen<uint64_t>(tooLong); }), "ReadVarLen() : value too large");

    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    EmitVarLen(ss, uint64_t{0xffffffff});
    EXPECT_EQ(ReadVarLen<uint32_t>(ss), 0xffffffffu);
    EmitVarLen(ss, uint64_t{0x100000000});
    EXPECT_EQ(FailureOf([&] { (void)ReadVarLen<uint32_t>(ss); }), "ReadVarLen() : value too large");
    // 2^31 fits an unsigned 32-bit value but is one more than int32_t can hold, so the limit must
    // follow the signed type.
    EmitVarLen(ss, 0x80000000u);
    EXPECT_EQ(FailureOf([&] { (void)ReadVarLen<int32_t>(ss); }), "ReadVarLen() : value too large");

    // All sixteen bytes ask for more. The overflow is noticed before the data runs out, as the
    // message shows.
    CDataStream endless = FromHex("ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(FailureOf([&] { (void)ReadVarLen<uint64_t>(endless); }), "ReadVarLen() : value too large");
    // Both bytes announce a successor, and there is no third.
    CDataStream truncated = FromHex("8080");
    EXPECT_EQ(FailureOf([&] { (void)ReadVarLen<uint64_t>(truncated); }), "CDataStream::read() : end of data");
}

TEST(Serialize, BasicForms)
{
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    uint256 hash;
    for (unsigned int i = 0; i < hash.size(); ++i)
        hash.begin()[i] = static_cast<unsigned char>(i);
    unsigned char signature[3] = {9, 8, 7};
    ss << int32_t{-2} << uint16_t{0x1234} << uint64_t{1} << true << std::string("abc") << uint160(0xab)
       << signature << std::map<std::string, std::string>{{"a", "b"}, {"c", ""}} << std::set<uint8_t>{5, 1}
       << std::make_pair(std::string("x"), int64_t{-1});
    // Integers have a fixed width, low byte first, so -2 is fe ff ff ff. Strings, maps and sets
    // start with a count, while the three-byte array has none. The set given as {5, 1} is written
    // in sorted order, and the empty map value is a single 00.
    EXPECT_EQ(Hex(ss), "feffffff" "3412" "0100000000000000" "01" "03616263"
                       "ab00000000000000000000000000000000000000" "090807"
                       "02" "0161" "0162" "0163" "00" "02" "0105" "0178" "ffffffffffffffff");

    CDataStream hashes(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    hashes << std::vector<uint256>{hash, uint256()};
    EXPECT_EQ(hashes.size(), 1u + 64u);
    // Index 0 holds the element count, so the first hash takes positions 1 to 32.
    EXPECT_EQ(hashes[1], 0);
    EXPECT_EQ(hashes[32], 31);

    // Any non-zero byte reads as true, not just 01. Both flags start with the opposite of the
    // expected value.
    CDataStream flags = FromHex("0200");
    bool f1 = false, f2 = true;
    flags >> f1 >> f2;
    EXPECT_TRUE(f1);
    EXPECT_FALSE(f2);
}

TEST(Serialize, NestedContainersRoundTrip)
{
    std::map<uint256, std::vector<std::pair<std::string, uint32_t>>> before;
    // The 300-character string needs a three-byte count, and the 70000-byte blob below a five-byte
    // one. Empty inner containers are covered too.
    before[uint256(7)] = {{"seven", 7}, {std::string(300, 'z'), 0xffffffff}};
    before[uint256(1)] = {};
    std::vector<std::vector<unsigned char>> blobs = {{}, {1, 2, 3}, std::vector<unsigned char>(70000, 0x5a)};
    std::array<uint32_t, 3> words = {1, 2, 3};

    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << before << blobs << words;
    // The 12 is the array of three 4-byte words, which carries no count because its length is part
    // of its type.
    EXPECT_EQ(GetSerializeSize(before, SERIAL_DISK, CLIENT_RELEASE_VERSION) +
                  GetSerializeSize(blobs, SERIAL_DISK, CLIENT_RELEASE_VERSION) + 12,
              ss.size());

    decltype(before) after;
    // Starts non-empty to show that reading replaces the old elements and does not append to them.
    decltype(blobs) blobsAfter = {{9}};
    std::array<uint32_t, 3> wordsAfter{};
    ss >> after >> blobsAfter >> wordsAfter;
    EXPECT_EQ(after, before);
    EXPECT_EQ(blobsAfter, blobs);
    EXPECT_EQ(wordsAfter, words);
    EXPECT_TRUE(ss.empty());
}

TEST(Serialize, RecordFieldLists)
{
    FlatRecord record{2, uint256(0x42), {0xaa, 0xbb}, 16384};
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << record;
    // The hash value 0x42 is stored low byte first, so 42 comes before 31 zero bytes. The height
    // 16384 takes two bytes, ff 00, while nVersion always takes four.
    EXPECT_EQ(Hex(ss), "02000000" "42" + std::string(62, '0') + "02aabb" "ff00");
    EXPECT_EQ(GetSerializeSize(record, SERIAL_DISK, CLIENT_RELEASE_VERSION), ss.size());
    FlatRecord back;
    ss >> back;
    EXPECT_EQ(back, record);

    ConditionalRecord locator{7, {uint256(1)}};
    EXPECT_EQ(GetSerializeSize(locator, SERIAL_DISK, CLIENT_RELEASE_VERSION), 4u + 1u + 32u);
    // The hash type leaves out the four bytes of nVersion: 33 bytes instead of 37.
    EXPECT_EQ(GetSerializeSize(locator, SERIAL_HASH, PEER_PROTOCOL_VERSION), 1u + 32u);
    CDataStream disk(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    disk << locator;
    ConditionalRecord read;
    disk >> read;
    EXPECT_EQ(read.nVersion, 7);
    EXPECT_EQ(read.vHave, locator.vHave);
}

TEST(Serialize, HostileCountsAllocateAtMostOneBatch)
{
    // A byte vector and a string claiming 30 MB, followed by 10 bytes.
    const std::string tenBytes(20, 'a');
    {
        // The count bytes 80 c3 c9 01 are 0x01c9c380, which is 30,000,000.
        CDataStream ss = FromHex("fe80c3c901" + tenBytes);
        std::vector<unsigned char, CountingAllocator<unsigned char>> v;
        EXPECT_EQ(FailureOf([&] { ss >> v; }), "CDataStream::read() : end of data");
        // Storage has to grow batch by batch as data arrives. An allocation made from the declared
        // count would appear here as about 30 MB.
        EXPECT_LE(CountingAllocator<unsigned char>::largest, MAX_VECTOR_BATCH_BYTES);
    }
    {
        CDataStream ss = FromHex("fe80c3c901" + tenBytes);
        std::basic_string<char, std::char_traits<char>, CountingAllocator<char>> str;
        EXPECT_EQ(FailureOf([&] { ss >> str; }), "CDataStream::read() : end of data");
        // One byte more is allowed than for the vector, because a string also stores its
        // terminator.
        EXPECT_LE(CountingAllocator<char>::largest, MAX_VECTOR_BATCH_BYTES + 1);
    }
    {
        // The largest count, of 32-byte elements: 1 GB declared.
        CDataStream ss = FromHex("fe00000002" + tenBytes);
        std::vector<uint256, CountingAllocator<uint256>> v;
        EXPECT_EQ(FailureOf([&] { ss >> v; }), "CDataStream::read() : end of data");
        EXPECT_LE(CountingAllocator<uint256>::largest, MAX_VECTOR_BATCH_BYTES);
    }
    {
        // This count is one above MAX_SIZE, so it is refused as a number before any element is
        // read.
        CDataStream ss = FromHex("fe01000002" + tenBytes);
        std::vector<unsigned char> v;
        EXPECT_EQ(FailureOf([&] { ss >> v; }), "ReadCompactSize() : size too large");
    }
    {
        // A count larger than one batch whose elements all arrive is read whole.
        std::vector<unsigned char> big(MAX_VECTOR_BATCH_BYTES + 123, 0x33);
        // The size is one full batch plus 123 bytes, and the different last byte reveals a partial
        // batch that was lost or misplaced.
        big.back() = 0x44;
        CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        ss << big;
        std::vector<unsigned char> back;
        ss >> back;
        EXPECT_EQ(back, big);
    }
}

TEST(DataStream, ReadsToTheEndAndPastIt)
{
    CDataStream ss = FromHex("0102030405");
    char bytes[5];
    ss.read(bytes, 2);
    EXPECT_EQ(ss.size(), 3u);
    // Indexes count from the first unread byte and not from the start of the storage.
    EXPECT_EQ(ss[0], 3);
    ss.read(bytes, 3);
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(bytes[2], 5);

    ss << uint8_t{9};
    ss.read(bytes, 1);
    EXPECT_EQ(bytes[0], 9);

    ss << uint16_t{7};
    // Two bytes are left and three are asked for. The read throws, and the stream also remembers
    // the failure.
    EXPECT_EQ(FailureOf([&] { ss.read(bytes, 3); }), "CDataStream::read() : end of data");
    EXPECT_TRUE(ss.fail());

    // The failure is an std::ios_base::failure with exactly the message.
    CDataStream empty(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    uint32_t n;
    EXPECT_THROW(empty >> n, std::ios_base::failure);
}

TEST(DataStream, MaskedExceptionsZeroFillTheShortRead)
{
    CDataStream ss = FromHex("aabb");
    // With exceptions masked, a short read delivers what there is, fills the rest with zeros and
    // empties the stream. Only fail() then tells real zeros from missing data.
    ss.exceptions(0);
    char bytes[4] = {1, 1, 1, 1};
    ss.read(bytes, 4);
    EXPECT_EQ(std::string(bytes, 4), std::string("\xaa\xbb\0\0", 4));
    EXPECT_TRUE(ss.empty());
    EXPECT_TRUE(ss.fail());
}

TEST(DataStream, InsertInFrontOfUnreadPart)
{
    CDataStream ss = FromHex("0102030405");
    char bytes[3];
    ss.read(bytes, 3);
    const char front[] = {7, 8};
    // Three bytes have been read, so there is room for two in front of the unread 04 05. After
    // that one consumed byte is left, too few for the six inserted next. Both paths must give the
    // same kind of result.
    ss.insert(ss.begin(), front, front + 2); // fits in the consumed space
    EXPECT_EQ(Hex(ss), "07080405");
    const char wide[] = {1, 2, 3, 4, 5, 6};
    ss.insert(ss.begin(), wide, wide + 6); // does not fit
    EXPECT_EQ(Hex(ss), "01020304050607080405");
    ss.insert(ss.end(), front, front + 1);
    EXPECT_EQ(Hex(ss), "0102030405060708040507");

    CDataStream tail = FromHex("ff");
    ss += tail;
    EXPECT_EQ(ss.str().back(), '\xff');
}

TEST(DataStream, TakeContentHandsOverOnlyTheUnreadBytes)
{
    CDataStream ss = FromHex("0102030405");
    char bytes[2];
    ss.read(bytes, 2);
    const CSerializeData taken = ss.TakeContent();
    // The two bytes already read must not come back with the content.
    EXPECT_EQ(std::string(taken.begin(), taken.end()), std::string("\x03\x04\x05"));
    EXPECT_TRUE(ss.empty());
    ss << uint8_t{9}; // the emptied stream is usable again
    EXPECT_EQ(Hex(ss), "09");
}

TEST(DataStream, StorageKeepsItsWipeChoiceAcrossTakeContent)
{
    for (const BufferWipe wipe : {BufferWipe::Yes, BufferWipe::No}) {
        CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION, wipe);
        for (int nRound = 0; nRound < 2; ++nRound) { // the emptied stream keeps the choice
            ss << uint32_t{7};
            EXPECT_EQ(ss.TakeContent().get_allocator().wipe, wipe);
        }
    }
    // A stream built without a wipe argument has the wiping kind of storage.
    EXPECT_EQ(CDataStream(SERIAL_DISK, 0).TakeContent().get_allocator().wipe, BufferWipe::Yes);
}

TEST(AutoFile, NullHandleFailsEveryOperation)
{
    CAutoFile file(nullptr, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    char byte = 0;
    int n = 0;
    // Even a length of zero fails, so the handle is checked before the size.
    EXPECT_EQ(FailureOf([&] { file.read(&byte, 0); }), "CAutoFile::read : file handle is NULL");
    EXPECT_EQ(FailureOf([&] { file.write(&byte, 0); }), "CAutoFile::write : file handle is NULL");
    EXPECT_EQ(FailureOf([&] { file << n; }), "CAutoFile::operator<< : file handle is NULL");
    EXPECT_EQ(FailureOf([&] { file >> n; }), "CAutoFile::operator>> : file handle is NULL");
}

TEST(AutoFile, RoundTripAndShortReads)
{
    FILE* tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    CAutoFile file(tmp, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    file << std::string("record") << uint256(99);
    // The C library requires a repositioning between writing and reading on the same FILE, and the
    // data is read from the start.
    std::rewind(tmp);
    std::string text;
    uint256 hash;
    file >> text >> hash;
    EXPECT_EQ(text, "record");
    EXPECT_TRUE(hash == 99);
    uint8_t more;
    EXPECT_EQ(FailureOf([&] { file >> more; }), "CAutoFile::read : end of file");
    EXPECT_TRUE(file.fail());

    CAutoFile writeOnly(std::fopen("/dev/null", "w"), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ASSERT_FALSE(writeOnly.IsNull());
    // Reading from a handle opened for writing is an error and not an end of file, and the two
    // have different messages.
    EXPECT_EQ(FailureOf([&] { writeOnly >> more; }), "CAutoFile::read : fread failed");

    CAutoFile readOnly(std::fopen("/dev/null", "r"), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    EXPECT_EQ(FailureOf([&] { readOnly << uint32_t{1}; }), "CAutoFile::write : write failed");
    readOnly.fclose();
    // After an explicit close the handle is null, so it cannot be used or closed a second time.
    EXPECT_TRUE(readOnly.IsNull());
}

TEST(AutoFile, LeavesStandardStreamsOpen)
{
    {
        // The wrapper goes out of scope while it holds stdout. It must not close it, because the
        // test program still prints there.
        CAutoFile out(stdout, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    }
    EXPECT_EQ(std::fflush(stdout), 0);
    EXPECT_NE(fileno(stdout), -1);
}

namespace {

// A file of `size` pseudo-random bytes, and its content.
FILE* MakeFile(size_t size, std::vector<char>& content)
{
    // The seed is fixed, so the content is the same on each run. The file is rewound before it is
    // returned, since readers start at the current position.
    std::mt19937 rng(5);
    content.resize(size);
    for (char& c : content)
        c = static_cast<char>(rng());
    FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    return f;
}

} // namespace

TEST(BufferedFile, ReadSizeLimits)
{
    std::vector<char> content;
    // The largest single read is the buffer size minus the guaranteed rewind distance: 400000 -
    // 200008 = 199992. A request for 200000 is refused and consumes nothing, as the comparison
    // from the start of the content shows.
    CBufferedFile file(MakeFile(300000, content), 400000, 200008, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    std::vector<char> out(200000);
    EXPECT_EQ(FailureOf([&] { file.read(out.data(), 200000); }), "Read larger than buffer size");
    file.read(out.data(), 199992);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 199992, content.begin()));

    // The limit leaves room for exactly one 4-byte word. Calling SetLimit without an argument
    // below lifts it again.
    file.SetLimit(file.GetPos() + 4);
    uint32_t word;
    file >> word;
    EXPECT_EQ(FailureOf([&] { file >> word; }), "Read attempted past buffer limit");
    file.SetLimit();
    file >> word;
}

TEST(BufferedFile, RewindFindAndEndOfFile)
{
    const int size = 20000;
    std::vector<char> content;
    // A buffer of 64 with 24 kept for going back allows reads of up to 40 bytes, which sets the
    // size of buf and the range of n.
    CBufferedFile file(MakeFile(size, content), 64, 24, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    std::mt19937 rng(9);
    uint64_t pos = 0;
    char buf[40];
    // Stopping 200 bytes before the end keeps the random reads inside the file and leaves data for
    // the checks that follow.
    while (pos + 200 < static_cast<uint64_t>(size)) {
        int n = static_cast<int>(rng() % 41);
        file.read(buf, n);
        ASSERT_TRUE(std::equal(buf, buf + n, content.begin() + pos)) << pos;
        pos += n;
        if (rng() % 3 == 0) {
            // At most 24 bytes back, the guaranteed distance, and never before the start of the
            // file. Within these bounds SetPos must succeed.
            uint64_t back = std::min<uint64_t>(pos, rng() % 25);
            ASSERT_TRUE(file.SetPos(pos - back));
            pos -= back;
        }
        ASSERT_EQ(file.GetPos(), pos);
    }

    // Far behind or ahead of the buffered window: clamped.
    EXPECT_FALSE(file.SetPos(0));
    // The move is refused in part: SetPos returns false and stops at the oldest byte still in the
    // buffer, so the caller must ask for the actual position.
    EXPECT_GT(file.GetPos(), 0u);
    EXPECT_FALSE(file.SetPos(size + 100));
    uint64_t end = file.GetPos();
    EXPECT_LE(end, static_cast<uint64_t>(size));

    // Find a byte value and read up to the end.
    char target = content[end + 10];
    ASSERT_TRUE(file.SetPos(end));
    file.FindByte(target);
    // The same byte value may occur before end + 10, so this is only an upper bound. The position
    // is left on the byte found, not after it.
    EXPECT_LE(file.GetPos(), end + 10);
    EXPECT_EQ(content[file.GetPos()], target);
    ASSERT_TRUE(file.SetPos(end));
    EXPECT_FALSE(file.eof());
    std::vector<char> rest(size - end);
    // Read in pieces of 40, because a larger request would exceed what this buffer allows.
    for (size_t done = 0; done < rest.size(); done += 40)
        file.read(rest.data() + done, static_cast<int>(std::min<size_t>(40, rest.size() - done)));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), content.begin() + end));
    EXPECT_EQ(FailureOf([&] { file.read(buf, 1); }), "CBufferedFile::Fill : end of file");
    // The end is noticed only when a read goes past it. Before that eof() is false.
    EXPECT_TRUE(file.eof());
    EXPECT_TRUE(file.fail());
}

TEST(BufferStream, FixedCapacityWriter)
{
    CBufferStream<8> buffer;
    EXPECT_EQ(buffer.GetType(), SERIAL_HASH);
    // The two values fill the capacity of 8 exactly, which is still allowed.
    buffer << uint32_t{0x04030201} << int32_t{-1};
    EXPECT_EQ(buffer.end() - buffer.begin(), 8);
    EXPECT_EQ(buffer.begin()[0], 1);
    EXPECT_EQ(buffer.begin()[7], 0xff);
}

TEST(BufferStreamDeathTest, WritingPastCapacityStops)
{
    CBufferStream<4> buffer;
    buffer << uint16_t{1};
    // Two of four bytes are used, so four more would reach six. The write is tried in a child
    // process, which leaves this buffer unchanged, and the message is a regular expression, so its
    // plus sign is escaped.
    EXPECT_DEATH(buffer << uint32_t{1}, "nWritePos \\+ nSize <= N");
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    EXPECT_DEATH(ss.write("", -1), "nSize >= 0");
}
