/*
 * Answers remote queries about the chain, its blocks, the unspent outputs and the memory pool,
 * changes the transaction fee and starts the chain check. Each handler first tests its parameter
 * count and throws its usage text on a mismatch or a help request, then works on process-wide
 * state such as the block index, the tip, the coin cache or the pool, and returns a JSON value.
 * Block lookups by id share one helper, and the difficulty and block description code is also open
 * to other commands. The table at the end ties command names to handlers and their permissions.
 */
#include "rpcblockchain.h"

#include "block.h"
#include "blockstore.h"
#include "chain.h"
#include "clientversion.h"
#include "coins.h"
#include "main.h"
#include "merkletx.h"
#include "policy.h"
#include "rpcrawtransaction.h"
#include "sarvexrpc.h"
#include "serialize.h"
#include "strencodings.h"
#include "txdb.h"
#include "txmempool.h"
#include "util.h"
#include "verifydb.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// The text goes to FromHex as a C string and the resulting hash is simply looked up. An id that
// matches nothing therefore surfaces as "Block not found" in FindBlockEntry and as a null answer
// in gettxout.
uint256 HashFromParam(const JSONValue& param)
{
    uint256 hash;
    hash.FromHex(param.getStr().c_str());
    return hash;
}

// Saturates instead of wrapping. A plain narrowing of 5000000000 would typically give 705032704, a
// plausible but wrong number; here it becomes 2147483647.
int ClampToInt(int64_t n)
{
    return static_cast<int>(std::clamp<int64_t>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The entry of a block id parameter; -5 "Block not found" when unknown.
const CBlockIndex* FindBlockEntry(const JSONValue& param)
{
    const auto it = mapBlockIndex.find(HashFromParam(param));
    if (it == mapBlockIndex.end())
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Block not found");
    return it->second;
}

// Depth of the block's coinbase on the main chain: 1 at the tip, 0 off it.
int BlockConfirmations(const CBlock& block)
{
    // Element 0 is read below, so a block without transactions has to be answered first.
    if (block.vtx.empty())
        return 0;
    // The depth is not taken from the index: the first transaction is linked to its block by a
    // merkle branch and then asked for its own depth.
    CMerkleBranchTx coinbase(block.vtx[0]);
    coinbase.SetMerkleBranch(&block);
    return coinbase.ConfirmationDepth();
}

JSONValue BlockTxIds(const CBlock& block)
{
    JSONArray txids;
    txids.reserve(block.vtx.size());
    for (const CTransaction& tx : block.vtx)
        txids.emplace_back(tx.GetHash().ToHex());
    return txids;
}

} // namespace

// The top byte of nBits is a base-256 exponent and the low three bytes the mantissa. The mantissas
// are divided first, then the result is scaled by 256 for each step the exponent lies from 29. For
// 0x1b0404cb that is 65535 / 263371, about 0.2488, multiplied by 256 twice, or about 16307.42.
double GetCompactDifficulty(uint32_t nBits)
{
    int nExponent = static_cast<int>(nBits >> 24);
    const uint32_t nMantissa = nBits & 0x00ffffff;
    // A zero mantissa (never on a checked block) would give an infinity,
    // which JSON cannot carry.
    if (nMantissa == 0)
        return 0.0;
    double fDifficulty = 65535.0 / static_cast<double>(nMantissa);
    // A smaller exponent means a smaller target and so a harder block, hence the multiplication.
    // At most one of the two loops runs.
    for (; nExponent < 29; ++nExponent)
        fDifficulty *= 256.0;
    // The factor is 1/256, which a double holds exactly, so the scaling itself adds no rounding
    // error.
    for (; nExponent > 29; --nExponent)
        fDifficulty *= 0.00390625;
    return fDifficulty;
}

// The null test is made twice because the tip that replaces a null argument may itself be null.
double GetBlockDifficulty(const CBlockIndex* pindex)
{
    if (pindex == nullptr)
        pindex = pindexTip;
    if (pindex == nullptr)
        return 1.0;
    return GetCompactDifficulty(pindex->nBits);
}

// Needs a non-null pindex that belongs to block: height, difficulty and neighbour hashes come from
// the entry, the other fields from the block itself. A mismatched pair would give a description
// mixing two blocks.
JSONValue DescribeBlock(const CBlock& block, const CBlockIndex* pindex)
{
    JSONValue result(JSONObject{});
    result.push_back("hash", block.GetHash().ToHex());
    result.push_back("confirmations", BlockConfirmations(block));
    result.push_back("size", GetSerializeSize(block, SERIAL_NETWORK, PEER_PROTOCOL_VERSION));
    result.push_back("height", pindex->nHeight);
    result.push_back("version", block.nVersion);
    result.push_back("merkleroot", block.hashMerkleRoot.ToHex());
    result.push_back("tx", BlockTxIds(block));
    result.push_back("time", block.nTime);
    result.push_back("nonce", block.nNonce);
    result.push_back("bits", CompactBitsToHex(block.nBits));
    result.push_back("difficulty", GetBlockDifficulty(pindex));
    // The first block has no predecessor, so the key is left out rather than sent as null.
    if (pindex->pprev != nullptr)
        result.push_back("previousblockhash", pindex->pprev->GetBlockHash().ToHex());
    // Absent when the entry has no successor on the main chain, as at the tip.
    if (pindex->pNextOnMain != nullptr)
        result.push_back("nextblockhash", pindex->pNextOnMain->GetBlockHash().ToHex());
    return result;
}

// Reserving the exact serialized size first spares the stream repeated regrowth on a large block.
// The size and the write must use the same type and version for that to hold.
std::string BlockToHex(const CBlock& block)
{
    CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    stream.reserve(GetSerializeSize(block, SERIAL_NETWORK, PEER_PROTOCOL_VERSION));
    stream << block;
    return BytesToHex(stream.begin(), stream.end());
}

JSONValue getblockcount(const JSONArray& params, bool fWantHelp)
{
    // Help is delivered as an exception too, so the usage text and the wrong-count error are one
    // and the same path in these handlers.
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getblockcount\nReturns the number of blocks in the longest block chain.");
    return nBestHeight;
}

JSONValue getbestblockhash(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error(
            "getbestblockhash\nReturns the hash of the best (tip) block in the longest block chain.");
    return hashBestChain.ToHex();
}

JSONValue getdifficulty(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error(
            "getdifficulty\nReturns the proof-of-work difficulty as a multiple of the minimum difficulty.");
    // Null selects the tip; with no tip the answer is 1.0.
    return GetBlockDifficulty(nullptr);
}

JSONValue getrawmempool(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getrawmempool\nReturns all transaction ids in memory pool.");
    // The ids are first collected into a local list, so the conversion to hex works on that list
    // and not on the pool.
    std::vector<uint256> vTxIds;
    mempool.ListTxIds(vTxIds);
    JSONArray txids;
    txids.reserve(vTxIds.size());
    for (const uint256& txid : vTxIds)
        txids.emplace_back(txid.ToHex());
    return txids;
}

JSONValue getblock(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getblock <hash> [verbose=true]\nIf verbose is false, returns a string that is serialized, "
            "hex-encoded data for block <hash>.\nIf verbose is true, returns an Object with information "
            "about block <hash>.");
    // Verbose is the default: leaving the parameter out gives the object, and only an explicit
    // false gives hex.
    const bool fVerbose = params.size() > 1 ? params[1].getBool() : true;
    // The lookup comes before either disk read, so an unknown id ends in its own error and not in
    // a read failure.
    const CBlockIndex* pindex = FindBlockEntry(params[0]);
    if (!fVerbose) {
        // The hex form comes straight from the checked bytes as stored.
        std::vector<unsigned char> bytes;
        if (!ReadStoredBlockBytes(pindex, bytes))
            throw MakeRPCError(RPCFAULT_GENERAL, "Can't read block from disk");
        return BytesToHex(bytes);
    }
    CBlock block;
    // A failed read leaves the block emptied: nothing of it may be shown.
    if (!block.ReadStoredFromDisk(pindex))
        throw MakeRPCError(RPCFAULT_GENERAL, "Can't read block from disk");
    return DescribeBlock(block, pindex);
}

JSONValue getblockhash(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("getblockhash <index>\nReturns hash of block in best-block-chain at <index>.");
    // The height stays 64-bit until it has been compared with both bounds. Only then is the cast
    // to int lossless; narrowing first could turn a huge number into a valid height.
    const int64_t nHeight = params[0].getInt64();
    if (nHeight < 0 || nHeight > nBestHeight)
        throw std::runtime_error("Block number out of range.");
    return GetBlockIndexAtHeight(static_cast<int>(nHeight))->GetBlockHash().ToHex();
}

JSONValue settxfee(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("settxfee <amount>\n<amount> is a real and is rounded to the nearest 0.00000001");
    // Zero bypasses AmountFromJSON and is stored directly, which is how the fee is cleared. Any
    // other number goes through that conversion.
    const int64_t nFee = params[0].getReal() == 0.0 ? 0 : AmountFromJSON(params[0]);
    // Replaces the process-wide fee at once; nothing here writes it to disk.
    nTransactionFee = nFee;
    return true;
}

JSONValue gettxoutsetinfo(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("gettxoutsetinfo\nReturns statistics about the unspent transaction output set.");
    JSONValue result(JSONObject{});
    // Without a coin cache, or when the statistics cannot be computed below, the caller gets an
    // empty object and not an error. Only a failed flush is reported as one.
    if (pCoinsCache == nullptr)
        return result;
    // The statistics are computed from the coin database: bring it to the tip.
    if (!FlushCoinCache())
        throw MakeRPCError(RPCFAULT_DATABASE, "Failed to write to coin database");
    CCoinsStats stats;
    if (!pCoinsCache->GetStats(stats))
        return result;
    result.push_back("height", stats.nTipHeight);
    result.push_back("bestblock", stats.hashTip.ToHex());
    result.push_back("transactions", stats.nCoinRecords);
    result.push_back("txouts", stats.nUnspentOutputs);
    result.push_back("bytes_serialized", stats.nStoredBytes);
    result.push_back("hash_serialized", stats.hashCoinSet.ToHex());
    result.push_back("total_amount", AmountToJSON(stats.nAmountTotal));
    return result;
}

namespace {

// The coins of txid as the tip sees them, with the pool's transactions and
// spends when fWithPool; false when there are none.
bool FetchCoins(const uint256& txid, bool fWithPool, CCoins& coins)
{
    // Without the pool, an output spent only by a waiting transaction still counts as unspent.
    if (!fWithPool)
        return pCoinsCache->GetCoins(txid, coins);
    // Held until the function returns, so the lookup and the marking of spends see one state of
    // the pool. The result is in the caller's own coins object and needs no lock afterwards.
    SCOPED_LOCK(mempool.cs);
    CCoinsViewMemPool view(pCoinsCache, mempool);
    if (!view.GetCoins(txid, coins))
        return false;
    // The outputs marked here are the ones gettxout then treats as gone.
    mempool.MarkSpentByPool(txid, coins);
    return true;
}

} // namespace

JSONValue gettxout(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 2 || params.size() > 3)
        throw std::runtime_error(
            "gettxout <txid> <n> [includemempool=true]\nReturns details about an unspent transaction output.");
    const uint256 txid = HashFromParam(params[0]);
    const int64_t n = params[1].getInt64();
    const bool fWithPool = params.size() > 2 ? params[2].getBool() : true;
    CCoins coins;
    // The null test must come first, since FetchCoins dereferences the cache.
    if (pCoinsCache == nullptr || !FetchCoins(txid, fWithPool, coins))
        return nullptr;
    // The sign is tested before the cast, because a negative n would become a huge unsigned index.
    // A position past the end and an already spent output both give null, the same answer as an
    // unknown transaction.
    if (n < 0 || static_cast<uint64_t>(n) >= coins.vout.size() || coins.vout[static_cast<size_t>(n)].IsNull())
        return nullptr;
    const CBlockIndex* pindexBest = pCoinsCache->GetBestBlock();
    if (pindexBest == nullptr)
        return nullptr;
    const CTxOut& txout = coins.vout[static_cast<size_t>(n)];
    JSONValue result(JSONObject{});
    result.push_back("bestblock", pindexBest->GetBlockHash().ToHex());
    // The block holding the output counts as one confirmation: with the tip at 120 and the coins
    // at 118 the answer is 3. Pool coins carry a marker instead of a real height, so they must not
    // enter the subtraction.
    result.push_back("confirmations",
                     coins.nHeight == CCoins::MEMPOOL_HEIGHT ? 0 : pindexBest->nHeight - coins.nHeight + 1);
    result.push_back("value", AmountToJSON(txout.nValue));
    JSONValue script(JSONObject{});
    DescribeScriptPubKey(txout.scriptPubKey, script);
    result.push_back("scriptPubKey", std::move(script));
    result.push_back("version", coins.nVersion);
    result.push_back("coinbase", coins.fIsCoinbase);
    return result;
}

JSONValue verifychain(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error("verifychain [check level] [num blocks]\nVerifies blockchain database.");
    // The options supply the defaults and a parameter given in the call overrides its own one, so
    // a call may set the level and leave the depth configured.
    int64_t nCheckLevel = GetIntOption("-checklevel", 3);
    int64_t nCheckDepth = GetIntOption("-checkblocks", 288);
    if (!params.empty())
        nCheckLevel = params[0].getInt64();
    if (params.size() > 1)
        nCheckDepth = params[1].getInt64();
    return VerifyDB(ClampToInt(nCheckLevel), ClampToInt(nCheckDepth));
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

// The designated initializers must follow the declaration order of CRPCMethod, and a flag left out
// keeps its default. A new handler cannot be found through this table until it has a row here.
const CRPCMethod kBlockchainCommands[] = {
    {.strName = "getblockcount", .pfnHandler = &getblockcount, .fAllowedInSafeMode = true},
    {.strName = "getbestblockhash", .pfnHandler = &getbestblockhash, .fAllowedInSafeMode = true},
    {.strName = "getdifficulty", .pfnHandler = &getdifficulty, .fAllowedInSafeMode = true},
    {.strName = "getrawmempool", .pfnHandler = &getrawmempool, .fAllowedInSafeMode = true},
    {.strName = "getblock", .pfnHandler = &getblock, .fPublicResult = true},
    {.strName = "getblockhash", .pfnHandler = &getblockhash},
    {.strName = "settxfee", .pfnHandler = &settxfee, .fNeedsWallet = true},
    {.strName = "gettxoutsetinfo", .pfnHandler = &gettxoutsetinfo, .fAllowedInSafeMode = true},
    {.strName = "gettxout", .pfnHandler = &gettxout, .fAllowedInSafeMode = true},
    {.strName = "verifychain", .pfnHandler = &verifychain, .fAllowedInSafeMode = true},
};

} // namespace

// The span refers to a static array, so it stays valid for the life of the program.
std::span<const CRPCMethod> BlockchainRPCCommands() { return kBlockchainCommands; }
