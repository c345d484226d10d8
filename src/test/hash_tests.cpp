#include "hash.h"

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

std::string ReferenceHash160(const std::vector<unsigned char>& data)
{
    unsigned char sha[32], ripemd[20];
    SHA256(data.data(), data.size(), sha);
    size_t len = 0;
    EXPECT_EQ(EVP_Q_digest(nullptr, "RIPEMD160", nullptr, sha, sizeof(sha), ripemd, &len), 1);
    return DigestHex(ripemd, sizeof(ripemd));
}

template <typename Hash>
std::string HashHex(const Hash& h)
{
    return DigestHex(h.begin(), h.size());
}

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
    for (int n = 0; n <= 200; ++n) {
        ASSERT_EQ(HashHex(Sha256d(data.data(), data.data() + data.size())), ReferenceSha256d(data)) << n;
        data.push_back(static_cast<unsigned char>(n * 7 + 1));
    }
}

TEST(Hash, Sha256dOfTwoRangesHashesTheConcatenation)
{
    const std::vector<unsigned char> whole = Range64();
    for (size_t split : {0, 1, 32, 63, 64}) {
        EXPECT_EQ(Sha256d(whole.begin(), whole.begin() + split, whole.begin() + split, whole.end()),
                  Sha256d(whole.begin(), whole.end()))
            << split;
    }
    const std::string text = "merkle";
    EXPECT_EQ(HashHex(Sha256d(text.begin(), text.end())), ReferenceSha256d(Bytes(text)));
}

TEST(Hash, Hash160KnownAnswers)
{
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
