/*
 * Rebuilds the text that a block's proof of work hashed and returns it for a block named by its
 * hash. The command finds the block in mapBlockIndex, lets SaladInstructionsOnMainChain compare
 * heights with the tip, reads the block from disk and hands its header to BuildHeaderWordSalad.
 * That function prepares the proof-of-work context, computes the first digest from it and turns
 * the digest into words.
 */
#include "rpcwordsalad.h"

#include "block.h"
#include "chain.h"
#include "pow.h"
#include "sarvexrpc.h"
#include "wordsalad.h"

#include <stdexcept>
#include <string>

namespace {

constexpr const char* SALAD_NOT_ON_MAIN_CHAIN = "WordSalad not available: instruction blocks are not on the main chain";

} // namespace

bool SaladInstructionsOnMainChain(uint32_t nHeight)
{
    if (nHeight < POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT)
        return true;
    // The last instruction block lies strength - 1 spacings above the first: with strength 3 that
    // is 554115 + 360 * 2 = 554835, which the tip must have reached.
    const int64_t nTopHeight =
        ACE_LIGHT_FIRST_INSTRUCTION_HEIGHT + int64_t{ACE_LIGHT_INSTRUCTION_SPACING} * (AceLightStrength(nHeight) - 1);
    return pindexTip != nullptr && nTopHeight <= nBestHeight;
}

bool BuildHeaderWordSalad(const CBlockHeader& header, std::string& strSalad)
{
    CPoWContext ctx;
    if (!PreparePoWContext(header.hashPrevBlock, header.nHeight, ctx))
        return false;
    const uint512 h1 = ComputeSaladDigest(ctx, header.SerializeFullHeader().begin());
    strSalad = WordSalad(h1.begin());
    return true;
}

JSONValue getwordsalad(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 2)
        throw std::runtime_error("getwordsalad <hash>\nreturns the word salad string for a specific block <hash>.");
    uint256 hash;
    hash.FromHex(params[0].getStr().c_str());
    const auto it = mapBlockIndex.find(hash);
    if (it == mapBlockIndex.end())
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Block not found");
    const CBlockIndex* pindex = it->second;
    // Such a block's proof of work cannot be checked, so neither can its read.
    if (!SaladInstructionsOnMainChain(static_cast<uint32_t>(pindex->nHeight)))
        throw MakeRPCError(RPCFAULT_GENERAL, SALAD_NOT_ON_MAIN_CHAIN);
    CBlock block;
    if (!block.ReadFromDisk(pindex))
        throw MakeRPCError(RPCFAULT_GENERAL, "Can't read block from disk");
    // BuildHeaderWordSalad requires this height, so the check comes before the call; it reads the
    // height in the block's own header, the one the digest is built from.
    if (block.nHeight < POW_WORD_SALAD_HEIGHT)
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY,
                           "WordSalad only available for blocks >= " + std::to_string(POW_WORD_SALAD_HEIGHT));
    std::string strSalad;
    if (!BuildHeaderWordSalad(block, strSalad))
        throw MakeRPCError(RPCFAULT_GENERAL, SALAD_NOT_ON_MAIN_CHAIN);
    return strSalad;
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

const CRPCMethod kWordSaladCommands[] = {
    {.strName = "getwordsalad", .pfnHandler = &getwordsalad},
};

} // namespace

std::span<const CRPCMethod> WordSaladRPCCommands() { return kWordSaladCommands; }
