/*
 * Checks the one-shot hash functions and the streaming writer against fixed digests and against
 * digests computed here straight from OpenSSL. The one-shot calls are tied to those references
 * first, and the writer tests then compare GetHash with Sha256d over the same bytes, so a fault in
 * Sha256d shows up in the known answers rather than only in the writer tests. Fixed digests are
 * compared as hex in stored byte order, which is the reverse of what ToHex prints.
 */
#include "hash.h"

#include "serialize.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Digest bytes in the order they are produced, as lower-case hex.
std::string DigestHex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
        // The high half of the byte goes first, so 0x5d gives "5d".
        hex += digits[p[i] >> 4];
        hex += digits[p[i] & 15];
    }
    return hex;
}

// Independent route: two one-shot SHA256 calls.
std::string ReferenceSha256d(const std::vector<unsigned char>& data)
{
    unsigned char first[32], second[32];
    SHA256(data.data(), data.size(), first);
    SHA256(first, sizeof(first), second);
    return DigestHex(second, sizeof(second));
}

// Independent route: SHA-256 of the data, then RIPEMD-160 over that 32-byte digest, giving 20
// bytes.
std::string ReferenceHash160(const std::vector<unsigned char>& data)
{
    unsigned char sha[32], ripemd[20];
    SHA256(data.data(), data.size(), sha);
    size_t len = 0;
    // The call returns 1 on success. This is EXPECT because ASSERT returns without a value and
    // does not compile in a function that returns a string.
    EXPECT_EQ(EVP_Q_digest(nullptr, "RIPEMD160", nullptr, sha, sizeof(sha), ripemd, &len), 1);
    return DigestHex(ripemd, sizeof(ripemd));
}

// Reads the stored bytes through begin(), so it serves both uint256 and uint160 and keeps digest
// order.
template <typename Hash>
std::string HashHex(const Hash& h)
{
    return DigestHex(h.begin(), h.size());
}

// The bytes 0 to 63 fill exactly one SHA-256 block, which pushes the padding into a second one.
std::vector<unsigned char> Range64()
{
    std::vector<unsigned char> v(64);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<unsigned char>(i);
    return v;
}

} // namespace

TEST(Hash, Sha256dKnownAnswers)
{
    struct Case {
        std::vector<unsigned char> data;
        const char* digest;
    };
    const Case cases[] = {
        {{}, "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"},
        {Bytes("abc"), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358"},
        {Range64(), "01c9f464780a1b6af4eb400fe2f2896cfb2169f5a65701439e4c2c4e213903ef"},
    };
    // Each case is checked twice: the fixed digest would catch an error shared by both routes, the
    // reference shows that the table itself is right.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        const uint256 h = Sha256d(c.data.begin(), c.data.end());
        EXPECT_EQ(HashHex(h), c.digest);
        EXPECT_EQ(HashHex(h), ReferenceSha256d(c.data));
    }
    // The hex text of the number shows the digest bytes last to first.
    const std::vector<unsigned char> empty;
    EXPECT_EQ(Sha256d(empty.begin(), empty.end()).ToHex(),
              "56944c5d3f98413ef45cf54545538103cc9f298e0575820ad3591376e2e0f65d");
}

TEST(Hash, Sha256dMatchesReferenceAtEveryLength)
{
    // Lengths around the 64-byte block and padding boundaries.
    std::vector<unsigned char> data;
    // At step n the vector holds n bytes. Padding needs at least 9 bytes, so 55 bytes still fit
    // one block and 56 need a second; the same step recurs at 119/120 and 183/184.
    for (int n = 0; n <= 200; ++n) {
        // At length 0 both pointers are equal and may be null, so the empty range is tried with
        // raw pointers too.
        ASSERT_EQ(HashHex(Sha256d(data.data(), data.data() + data.size())), ReferenceSha256d(data)) << n;
        // Since 7 shares no factor with 256, no byte value repeats within these lengths, and a
        // lost or swapped byte changes the input.
        data.push_back(static_cast<unsigned char>(n * 7 + 1));
    }
}

TEST(Hash, Sha256dOfTwoRangesHashesTheConcatenation)
{
    const std::vector<unsigned char> whole = Range64();
    // Splits 0 and 64 leave the first or the second range empty.
    for (size_t split : {0, 1, 32, 63, 64}) {
        EXPECT_EQ(Sha256d(whole.begin(), whole.begin() + split, whole.begin() + split, whole.end()),
                  Sha256d(whole.begin(), whole.end()))
            << split;
    }
    // The string's iterators yield char instead of unsigned char, which must hash as the same
    // bytes.
    const std::string text = "merkle";
    EXPECT_EQ(HashHex(Sha256d(text.begin(), text.end())), ReferenceSha256d(Bytes(text)));
}

TEST(Hash, Hash160KnownAnswers)
{
    // The shape of a compressed public key: a prefix byte of 2, then the 32 bytes 0 to 31.
    std::vector<unsigned char> key(33);
    key[0] = 2;
    for (int i = 0; i < 32; ++i)
        key[i + 1] = static_cast<unsigned char>(i);
    struct Case {
        std::vector<unsigned char> data;
        const char* digest;
    };
    const Case cases[] = {
        {{}, "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"},
        {key, "4ee1a90caa1874aa7dd2e0013a6da5cd7844aec5"},
    };
    for (const Case& c : cases) {
        const uint160 h = Ripemd160Sha256(c.data.begin(), c.data.end());
        EXPECT_EQ(HashHex(h), c.digest);
        EXPECT_EQ(HashHex(h), ReferenceHash160(c.data));
    }
}

TEST(Hash, WriterHashesWhatIsWritten)
{
    const std::vector<unsigned char> empty;
    EXPECT_EQ(CSha256dWriter(SERIAL_HASH, PEER_PROTOCOL_VERSION).GetHash(), Sha256d(empty.begin(), empty.end()));

    // Raw writes in pieces hash like the whole.
    const std::vector<unsigned char> data = Range64();
    CSha256dWriter pieces(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    pieces.write(reinterpret_cast<const char*>(data.data()), 10);
    pieces.write(reinterpret_cast<const char*>(data.data()) + 10, 54);
    EXPECT_EQ(pieces.GetHash(), Sha256d(data.begin(), data.end()));

    // Strings and byte vectors go in as compact size and bytes.
    CSha256dWriter strings(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    strings.WriteString(std::string("ab"));
    strings.WriteString(std::vector<unsigned char>{0x63});
    strings.WriteString(std::string());
    // "ab" becomes 2, 'a', 'b'; the one-byte vector becomes 1, 0x63; the empty string still
    // contributes its length byte 0.
    const std::vector<unsigned char> expected{2, 'a', 'b', 1, 0x63, 0};
    EXPECT_EQ(strings.GetHash(), Sha256d(expected.begin(), expected.end()));

    CSha256dWriter longString(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    longString.WriteString(std::string(253, 'x'));
    // 253 is the first length that no longer fits the one-byte form: the marker 253 is followed by
    // the length in two little-endian bytes, 253 and 0.
    std::vector<unsigned char> prefixed{253, 253, 0};
    prefixed.insert(prefixed.end(), 253, 'x');
    EXPECT_EQ(longString.GetHash(), Sha256d(prefixed.begin(), prefixed.end()));
}

// Writes that fill the gathering buffer exactly, cross it, or exceed it
// hash like the whole data in one piece.
TEST(Hash, WriterPiecesAroundItsBuffer)
{
    std::vector<unsigned char> data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    // The sizes turn on 512: 511 + 1 reaches it exactly, 510 + 3 passes it by one, and 513 passes
    // it in a single write. The largest total is 4097, within the 5000 bytes of data.
    const std::vector<std::vector<size_t>> splits = {
        {511, 1, 512}, {512, 512}, {513}, {1, 511, 1}, {510, 3, 509, 4}, {4096, 1}, {1, 2000, 1, 1000},
        {0, 512, 0, 511},
    };
    for (const std::vector<size_t>& split : splits) {
        CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
        size_t nDone = 0;
        for (size_t n : split) {
            writer.write(reinterpret_cast<const char*>(data.data()) + nDone, n);
            nDone += n;
        }
        writer.write(nullptr, 0); // as an empty script's data gives it
        EXPECT_EQ(writer.GetHash(), Sha256d(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(nDone)))
            << ::testing::PrintToString(split);
    }
}

TEST(Hash, WritersAndThreadsDoNotShareState)
{
    // Interleaved writers on one thread, with one-shot hashes in between.
    CSha256dWriter a(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    CSha256dWriter b(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    a.write("ab", 2);
    const std::vector<unsigned char> abc = Bytes("abc");
    // Taken while writer a holds an unfinished "ab"; a context shared with the one-shot call would
    // spoil one of the two results.
    const uint256 direct = Sha256d(abc.begin(), abc.end());
    b.write("x", 1);
    a.write("c", 1);
    EXPECT_EQ(a.GetHash(), direct);
    const std::vector<unsigned char> x = Bytes("x");
    EXPECT_EQ(b.GetHash(), Sha256d(x.begin(), x.end()));

    const std::vector<unsigned char> data = Range64();
    const uint256 expected = Sha256d(data.begin(), data.end());
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (size_t t = 0; t < mismatches.size(); ++t) {
        // t is captured by value because the loop changes it while the threads run. Each thread
        // touches only its own counter, and the counters are read after the joins, so no lock is
        // needed.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                mismatches[t] += Sha256d(data.begin(), data.end()) != expected;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// The same values go through a CDataStream and through the writer, which must see identical bytes.
// They cover a negative integer, a counted vector and a string long enough for the three-byte
// length.
TEST(Hash, WriterMatchesHashOfSerializedBytes)
{
    uint256 id;
    id.FromHex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    const std::vector<uint256> ids(3, id);
    const std::string text(300, 't');
    const int32_t nVersion = -7;
    const uint64_t nLarge = 0x1122334455667788ULL;

    CDataStream ss(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    ss << nVersion << id << ids << text << nLarge;
    CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    writer << nVersion << id << ids << text << nLarge;
    EXPECT_EQ(writer.GetType(), SERIAL_HASH);
    EXPECT_EQ(writer.GetVersion(), PEER_PROTOCOL_VERSION);
    EXPECT_EQ(writer.GetHash(), Sha256d(ss.begin(), ss.end()));
}
