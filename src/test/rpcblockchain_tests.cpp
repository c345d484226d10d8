#include "rpcblockchain.h"

#include "chain.h"
#include "test/sparsechain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string EightDecimals(double v)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.8f", v);
    return text;
}

} // namespace

TEST(BlockDifficulty, CompactTargets)
{
    const struct {
        uint32_t nBits;
        const char* difficulty;
    } cases[] = {
        {0x1d00ffff, "1.00000000"}, {0x1e0fffff, "0.00024414"}, {0x1c00ffff, "256.00000000"},
        {0x1d007fff, "2.00003052"}, {0x2100ffff, "0.00000000"}, {0x1d000000, "0.00000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EightDecimals(GetCompactDifficulty(c.nBits)), c.difficulty) << std::hex << c.nBits;
    EXPECT_EQ(GetCompactDifficulty(0x1d00ffff), 1.0);
}

TEST(BlockDifficulty, NullEntryMeansTheTipAndNoTipMeansOne)
{
    CSparseChain chain;
    EXPECT_EQ(GetBlockDifficulty(nullptr), 1.0);
    chain.BuildChain({0x00, 0x01});
    SCOPED_LOCK(cs_main);
    pindexGenesisEntry->nBits = 0x1e0fffff;
    pindexTip->nBits = 0x1d00ffff;
    EXPECT_EQ(GetBlockDifficulty(nullptr), 1.0);
    EXPECT_EQ(EightDecimals(GetBlockDifficulty(pindexGenesisEntry)), "0.00024414");
}
