// The block-chain commands of the RPC server: queries of the chain, blocks,
// the unspent-output set and the memory pool, the chain check and the
// wallet's fee setting, and the two shared helpers other commands use: the
// difficulty of a block and the JSON description of a block.
//
//   double fDifficulty = GetBlockDifficulty(nullptr);   // of the tip
//
// Locking: every function here reads the block index or the tip: callers
// hold cs_main (the dispatcher takes it for every command row here).
#ifndef TOVALINE_RPCBLOCKCHAIN_H
#define TOVALINE_RPCBLOCKCHAIN_H

#include <cstdint>

class CBlockIndex;

// How many times harder the target of nBits is than the target of compact
// form 0x1d00ffff (exponent 29, mantissa 0xffff): 1.0 for that target,
// about 0.000244 for the chain's limit 0x1e0fffff.
[[nodiscard]] double GetCompactDifficulty(uint32_t nBits);

// The difficulty of pindex's target; a null pindex means the tip, and 1.0
// when there is no tip either.
[[nodiscard]] double GetBlockDifficulty(const CBlockIndex* pindex);

#endif
