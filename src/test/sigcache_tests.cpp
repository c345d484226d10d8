/*
 * Checks the signature cache directly through Add, Contains and size, then through
 * CheckSignatureOp, which both fills and reads it. The cache is one global object and its limit is
 * read from the global mapOptions, so the fixture resets both before and after a test. A limit
 * therefore has to be set ahead of the Add calls it should govern.
 */
#include "sigcache.h"

#include "interpreter.h"
#include "util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SigCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mapOptions.erase("-maxsigcachesize");
        sigCache.Clear();
    }
    static void SetLimit(const std::string& limit)
    {
        // The erase lets the same test set a second limit. A failed ASSERT leaves only this
        // function, so the calling test would still run on.
        mapOptions.erase("-maxsigcachesize");
        ASSERT_TRUE(SoftSetOption("-maxsigcachesize", limit));
    }
    void TearDown() override
    {
        mapOptions.erase("-maxsigcachesize");
        sigCache.Clear();
    }
};

uint256 Hash(uint32_t nLow, uint32_t nHigh = 0)
{
    uint256 hash(nLow);
    hash.pn[7] = nHigh;
    return hash;
}

CKeyID KeyId(unsigned char fill)
{
    CKeyID id;
    for (unsigned char& b : id)
        b = fill;
    return id;
}

} // namespace

TEST_F(SigCacheTest, RemembersExactEntries)
{
    const std::vector<unsigned char> sig(65, 7);
    sigCache.Add(Hash(1), sig, KeyId(1));
    EXPECT_TRUE(sigCache.Contains(Hash(1), sig, KeyId(1)));
    EXPECT_FALSE(sigCache.Contains(Hash(2), sig, KeyId(1)));
    EXPECT_FALSE(sigCache.Contains(Hash(1), std::vector<unsigned char>(64, 7), KeyId(1)));
    EXPECT_FALSE(sigCache.Contains(Hash(1), sig, KeyId(2)));
    sigCache.Add(Hash(1), sig, KeyId(1));
    EXPECT_EQ(sigCache.size(), 1U);
}

TEST_F(SigCacheTest, EvictsAboveTheLimitBeforeInserting)
{
    // Eviction needs a count already above the limit: the third Add finds 2 entries and drops
    // none, the fourth finds 3, drops one and inserts, so the size settles at limit + 1 = 3.
    SetLimit("2");
    for (uint32_t n = 1; n <= 4; ++n)
        sigCache.Add(Hash(n), std::vector<unsigned char>(65, 1), KeyId(1));
    EXPECT_EQ(sigCache.size(), 3U);
    EXPECT_TRUE(sigCache.Contains(Hash(4), std::vector<unsigned char>(65, 1), KeyId(1)));
    for (uint32_t n = 5; n <= 50; ++n)
        sigCache.Add(Hash(0, n), std::vector<unsigned char>(65, 1), KeyId(1));
    EXPECT_EQ(sigCache.size(), 3U);
}

TEST_F(SigCacheTest, NonPositiveLimitStopsInsertion)
{
    for (const std::string limit : {"0", "-5"}) {
        SetLimit(limit);
        sigCache.Add(Hash(1), std::vector<unsigned char>(65, 1), KeyId(1));
        EXPECT_EQ(sigCache.size(), 0U) << limit;
    }
}

TEST_F(SigCacheTest, CheckSignatureFillsAndReadsTheCache)
{
    CKey key;
    key.GenerateNew();
    const CKeyID id = key.GetPubKey().ComputeKeyId();
    const std::vector<unsigned char> keyId(id.begin(), id.end());
    CScript code;
    code.PayTo(id);
    CTransaction tx;
    tx.vin.resize(1);
    tx.vout.resize(1);
    const uint256 hash = SignatureHash(code, tx, 0, HASHTYPE_ALL);
    std::vector<unsigned char> sig;
    ASSERT_TRUE(key.SignCompact(hash, sig));
    std::vector<unsigned char> operand = sig;
    // The operand ends with the hash type byte, while cache entries hold the bare 65-byte
    // signature.
    operand.push_back(HASHTYPE_ALL);

    EXPECT_TRUE(CheckSignatureOp(operand, keyId, code, tx, 0, 0, SCRIPT_NO_CACHE));
    EXPECT_EQ(sigCache.size(), 0U);
    EXPECT_TRUE(CheckSignatureOp(operand, keyId, code, tx, 0, 0, 0));
    EXPECT_TRUE(sigCache.Contains(hash, sig, id));

    // A hit is trusted without recovery: a cached entry passes even for bytes
    // that recover nothing.
    std::vector<unsigned char> junk(65, 0);
    sigCache.Add(hash, junk, id);
    junk.push_back(HASHTYPE_ALL);
    // SCRIPT_NO_CACHE stops storing, not looking up, so this call still hits the entry added
    // above.
    EXPECT_TRUE(CheckSignatureOp(junk, keyId, code, tx, 0, 0, SCRIPT_NO_CACHE));
    EXPECT_FALSE(CheckSignatureOp(junk, keyId, code, tx, 0, HASHTYPE_NONE, SCRIPT_NO_CACHE));
}
