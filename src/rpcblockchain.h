// The block-chain commands of the RPC server: queries of the chain, blocks,
// the unspent-output set and the memory pool, the chain check and the
// wallet's fee setting, and the two shared helpers other commands use: the
// difficulty of a block and the JSON description of a block.
//
//   double fDifficulty = GetBlockDifficulty(nullptr);   // of the tip
//   JSONValue described = DescribeBlock(block, pindex);
//
// The handlers keep the contract of sarvexrpc.h. Integer parameters are
// read as 64-bit values and range-checked before any narrowing.
//
// Locking: every function here reads the block index or the tip: callers
// hold cs_main (the dispatcher takes it for every command row here).
// "gettxout" also takes "mempool.cs"; nTransactionFee is guarded by cs_main
// and, with a wallet loaded, cs_wallet.
#ifndef TOVALINE_RPCBLOCKCHAIN_H
#define TOVALINE_RPCBLOCKCHAIN_H

#include "json.h"

#include <cstdint>
#include <string>

class CBlock;
class CBlockIndex;

// How many times harder the target of nBits is than the target of compact
// form 0x1d00ffff (exponent 29, mantissa 0xffff): 1.0 for that target,
// about 0.000244 for the chain's limit 0x1e0fffff; 0.0 for a zero mantissa.
[[nodiscard]] double GetCompactDifficulty(uint32_t nBits);

// The difficulty of pindex's target; a null pindex means the tip, and 1.0
// when there is no tip either.
[[nodiscard]] double GetBlockDifficulty(const CBlockIndex* pindex);

// The object "getblock" answers for block, whose entry is pindex: "hash",
// "confirmations", "size", "height", "version", "merkleroot", "tx", "time",
// "nonce", "bits", "difficulty", then "previousblockhash" and
// "nextblockhash" where the entry has them.
[[nodiscard]] JSONValue DescribeBlock(const CBlock& block, const CBlockIndex* pindex);

// The block's network form (at the peer protocol version) in lower-case hex.
[[nodiscard]] std::string BlockToHex(const CBlock& block);

JSONValue getblockcount(const JSONArray& params, bool fWantHelp);
JSONValue getbestblockhash(const JSONArray& params, bool fWantHelp);
JSONValue getdifficulty(const JSONArray& params, bool fWantHelp);
JSONValue getrawmempool(const JSONArray& params, bool fWantHelp);
JSONValue getblock(const JSONArray& params, bool fWantHelp);
JSONValue getblockhash(const JSONArray& params, bool fWantHelp);
JSONValue settxfee(const JSONArray& params, bool fWantHelp);
JSONValue gettxoutsetinfo(const JSONArray& params, bool fWantHelp);
JSONValue gettxout(const JSONArray& params, bool fWantHelp);
JSONValue verifychain(const JSONArray& params, bool fWantHelp);

#endif
