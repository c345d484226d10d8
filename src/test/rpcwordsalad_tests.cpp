#include "rpcwordsalad.h"

#include "block.h"
#include "chain.h"
#include "pow.h"
#include "sarvexrpc.h"
#include "serialize.h"
#include "clientversion.h"
#include "test/chainbuilder.h"
#include "test/rpctestutil.h"
#include "test/sparsechain.h"
#include "test/testutil.h"
#include "wordsalad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every 0x2100ffff target (0xffff * 2^240) is met by almost any hash.
constexpr uint32_t EASY_BITS = 0x2100ffff;

uint256 IdFromHex(const char* text)
{
    uint256 id;
    id.FromHex(text);
    return id;
}

// A sparse main chain (heights 0 to 7, then the first two instruction
// heights, the tip) and blocks on its tip stored in a block file, each with
// an entry off the main chain.
class RPCWordSalad : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        SetPowLimitForTesting(CBigNum(UndefinedPoWHash()));
        chain.BuildChain({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x47});
        chain.Extend(IdFromHex("aaaa0000000000000000000000000000000000000000000000000000c0de0121"), 554115);
        chain.Extend(IdFromHex("bbbb0000000000000000000000000000000000000000000000000000c0de0002"), 554475);
    }

    // A signed block of this height on the tip, stored, with its entry.
    CBlock Store(uint32_t nHeight)
    {
        CBlock block;
        CDiskBlockPos pos;
        EXPECT_TRUE(WriteSignedBlockOnTip(builder, nHeight, EASY_BITS, nNextOffset, block, pos));
        AddStoredEntry(block.GetHash(), nHeight, pos.nOffset);
        return block;
    }

    CBlockIndex* AddStoredEntry(const uint256& id, uint32_t nHeight, uint32_t nOffset)
    {
        SCOPED_LOCK(cs_main);
        CBlockIndex* pindex = chain.AddEntry(id, static_cast<int>(nHeight), pindexTip);
        pindex->nStatusFlags = STATUS_HAVE_DATA | STATUS_VALID_TRANSACTIONS;
        pindex->nFileNumber = 0;
        pindex->nDataOffset = nOffset;
        return pindex;
    }

    // The salad of the block from its header and ingredients given by hand:
    // b0 from the ids 2 and 3 back (heights 554115 and 7), and the
    // instruction words.
    static std::string ExpectedSalad(const CBlock& block, const std::vector<uint32_t>& words)
    {
        CPoWContext ctx;
        ctx.nHeight = block.nHeight;
        ctx.b0 = 0x21 + 0x47;
        ctx.instructions.Compile(words.data(), words.size());
        return WordSalad(ComputeSaladDigest(ctx, block.SerializeFullHeader().begin()).begin());
    }

    static CRPCFaultSeen Salad(const uint256& hash)
    {
        return RPCFaultOf([&] { return getwordsalad({hash.ToHex()}, false); });
    }

    CSparseChain chain;
    CChainBuilder builder;
    uint32_t nNextOffset = 0;
};

} // namespace

TEST_F(RPCWordSalad, TextOfEachSaladStageAndItsLimits)
{
    const struct {
        uint32_t nHeight;
        std::vector<uint32_t> words;
    } cases[] = {
        {300000, {}},
        {555554, {}},
        {555555, {0xc0de0121}},
        {555915, {0xc0de0121, 0xc0de0002}},
    };
    for (const auto& c : cases) {
        const CBlock block = Store(c.nHeight);
        const JSONValue salad = getwordsalad({block.GetHash().ToHex()}, false);
        const std::string expected = ExpectedSalad(block, c.words);
        EXPECT_EQ(salad.getStr(), expected) << c.nHeight;
        EXPECT_GE(expected.size(), WORD_SALAD_HASHED_LENGTH);
        EXPECT_EQ(expected.back(), ' ');
        if (!c.words.empty()) {
            EXPECT_NE(expected, ExpectedSalad(block, {})) << "the instruction words count";
        }
        // A second parameter is allowed and not used.
        EXPECT_EQ(getwordsalad({block.GetHash().ToHex(), "unused"}, false), salad);
    }

    const CBlock low = Store(299999);
    EXPECT_EQ(Salad(low.GetHash()), (CRPCFaultSeen{-5, "WordSalad only available for blocks >= 300000"}));

    // Strength 3 needs the block at 554835, above the tip: refused before any
    // read (the entry points nowhere) and the instruction cache stays short.
    const CBlockIndex* high = AddStoredEntry(uint256(0xabc), 556275, 0x7ffffff0);
    const CRPCFaultSeen above{-1, "WordSalad not available: instruction blocks are not on the main chain"};
    EXPECT_EQ(Salad(*high->pBlockId), above);
    EXPECT_LE(vAceLightInstructions.size(), 2u);
}

TEST_F(RPCWordSalad, UnknownUnreadableAndMalformedRequests)
{
    const CBlock block = Store(300001);
    EXPECT_EQ(Salad(uint256(5)), (CRPCFaultSeen{-5, "Block not found"}));
    // An entry whose record is another block's: its read fails.
    const CBlockIndex* wrong = AddStoredEntry(uint256(0x5678), 300002, chain.owned.back().nDataOffset);
    EXPECT_EQ(Salad(*wrong->pBlockId), (CRPCFaultSeen{-1, "Can't read block from disk"}));
    EXPECT_EQ(RPCFaultOf([] { return getwordsalad({7}, false); }),
              (CRPCFaultSeen{-1, "value is type int, expected str"}));
    const std::string usage = "getwordsalad <hash>\nreturns the word salad string for a specific block <hash>.";
    for (const JSONArray& params : {JSONArray{}, JSONArray{"a", "b", "c"}})
        EXPECT_EQ(RPCFaultOf([&] { return getwordsalad(params, false); }), (CRPCFaultSeen{-1, usage}));
    EXPECT_EQ(RPCFaultOf([&] { return getwordsalad({block.GetHash().ToHex()}, true); }), (CRPCFaultSeen{-1, usage}));
}
