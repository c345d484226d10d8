/*
 * Pins the chain's fixed rules to literal values, so that a change to one of them shows up as a
 * failing number. The genesis block, the proof-of-work limit and the reward schedule are covered,
 * the last also against a separately written formula. The tests touch process-wide state: the
 * limit is put back by hand, and cs_main is held while nBestHeight moves.
 */
#include "chainparams.h"

#include "block.h"
#include "chain.h"
#include "clientversion.h"
#include "serialize.h"
#include "strencodings.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

TEST(ChainParams, GenesisBlockReferenceValues)
{
    CBlock genesis;
    // A stale nonce goes in first, so the check for 0 below proves that CreateGenesisBlock
    // overwrites what the block held.
    genesis.nNonce = 99;
    CreateGenesisBlock(genesis);

    ASSERT_EQ(genesis.vtx.size(), 1u);
    const CTransaction& tx = genesis.vtx[0];
    EXPECT_EQ(tx.GetSerializeSize(), 134u);
    EXPECT_EQ(GetSerializeSize(tx, SERIAL_NETWORK, PEER_PROTOCOL_VERSION), 134u);
    EXPECT_TRUE(tx.IsCoinbaseTx());
    EXPECT_EQ(tx.vin[0].scriptSig.size(), 52u);
    // 0x33 pushes the 51 bytes after it, which accounts for the script size of 52.
    EXPECT_EQ(tx.vin[0].scriptSig[0], 0x33);
    EXPECT_EQ(BytesToHex(tx.vout[0].scriptPubKey), "14" + std::string(40, '0') + "ac");
    EXPECT_EQ(tx.vout[0].nValue, 100000000);
    EXPECT_EQ(tx.GetHash().ToHex(), "14bb0d6aad09c0c67fab1c4a0c8c230be18c11d2a0fcd4040be3048c2cbcaff2");

    EXPECT_EQ(genesis.hashMerkleRoot, tx.GetHash());
    EXPECT_EQ(genesis.nVersion, 1);
    EXPECT_EQ(genesis.nTime, 1522187616);
    EXPECT_EQ(genesis.nBits, 0x1e0fffffu);
    EXPECT_EQ(genesis.nHeight, 0u);
    EXPECT_EQ(genesis.nNonce, 0u);
    EXPECT_EQ(genesis.GetHash().ToHex(), "57f31cdcfc3fbdb07e99602cf64e718793f538acfda722c037bb9e43e658d09e");
    EXPECT_EQ(hashGenesisBlock, genesis.GetHash());
}

TEST(ChainParams, PowLimitAndItsTestSetter)
{
    // 2^236 - 1 takes 30 bytes (0x1e) with 0x0fffff on top, hence the compact form 0x1e0fffff,
    // which drops the lower bits.
    EXPECT_EQ(bnPowLimit, (CBigNum(1) << 236) - CBigNum(1));
    EXPECT_EQ(bnPowLimit.ToCompact(), POW_LIMIT_BITS);

    // The limit is global, so it must be restored before the test ends. The genesis bits do not
    // follow the setter.
    const CBigNum original = bnPowLimit;
    SetPowLimitForTesting(CBigNum(1) << 255);
    EXPECT_EQ(bnPowLimit, CBigNum(1) << 255);
    CBlock genesis;
    CreateGenesisBlock(genesis);
    EXPECT_EQ(genesis.nBits, POW_LIMIT_BITS);
    SetPowLimitForTesting(original);
    EXPECT_EQ(bnPowLimit.ToCompact(), POW_LIMIT_BITS);
}

namespace {

// The schedule as described: s = 10 coins halved per era of 2000000 blocks,
// falling linearly within the era.
int64_t ReferenceSubsidy(int64_t nHeight)
{
    int64_t nEra = nHeight / 2000000;
    // Shifting a 64-bit value by 64 or more is undefined, so those eras return early. The subsidy
    // is 0 from era 30 on anyway.
    if (nEra > 63)
        return 0;
    int64_t s = int64_t{1000000000} >> nEra;
    // At height 1 this is 1000000000 - 250 = 999999750.
    return s - s * (nHeight % 2000000) / 4000000;
}

} // namespace

TEST(ChainParams, BlockRewardTable)
{
    const struct {
        int nHeight;
        int64_t nFees;
        int64_t nReward;
    } cases[] = {
        {0, 0, 1000000000},        {1, 0, 999999750},         {1000000, 0, 750000000},
        {1999999, 0, 500000250},   {2000000, 0, 500000000},   {3999999, 0, 250000125},
        {58000000, 0, 1},          {60000000, 0, 0},          {128000000, 0, 0},
        {5, 250, 999999000},       {127999999, 77, 77},       {128000000, 1234, 1234},
        {2147483647, 5, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBlockReward(c.nHeight, c.nFees), c.nReward) << c.nHeight;

    // The step does not divide the era length, so the samples land at shifting offsets within the
    // eras.
    for (int nHeight = 0; nHeight < 130000000; nHeight += 999983)
        EXPECT_EQ(GetBlockReward(nHeight, 0), ReferenceSubsidy(nHeight)) << nHeight;
}

TEST(ChainParams, MoneySupplyCountsHeightsBelowTheTipAndNeverGoesBack)
{
    SCOPED_LOCK(cs_main);
    nBestHeight = -1;
    EXPECT_EQ(GetMoneySupply(), 0);
    nBestHeight = 0;
    EXPECT_EQ(GetMoneySupply(), 0);
    // Only heights 0 and 1 count here: 1000000000 + 999999750.
    nBestHeight = 2;
    EXPECT_EQ(GetMoneySupply(), 1999999750);
    nBestHeight = 5;
    int64_t nExpected = 0;
    for (int h = 0; h < 5; ++h)
        nExpected += GetBlockReward(h, 0);
    EXPECT_EQ(GetMoneySupply(), nExpected);
    // A lower tip keeps the total reached at height 5, so the heights above had to be tried in
    // rising order.
    nBestHeight = 3;
    EXPECT_EQ(GetMoneySupply(), nExpected);
}
