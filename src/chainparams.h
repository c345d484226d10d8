// Values that define this chain: the proof-of-work limit, the block reward
// schedule, the running money supply and the genesis block. Both networks
// share them.
//
//   int64_t nMaxCoinbase = GetBlockReward(nHeight, nFees);
//
// bnPowLimit and hashGenesisBlock are set before any thread starts and only
// read afterwards. The money-supply cache is guarded by cs_main.
#ifndef TOVALINE_CHAINPARAMS_H
#define TOVALINE_CHAINPARAMS_H

#include "bignum.h"

#include <cstdint>

class CBlock;

// Compact form of the default proof-of-work limit; also the genesis nBits.
constexpr uint32_t POW_LIMIT_BITS = 0x1e0fffff;

// Time of the genesis block: 2018-03-27 21:53:36 UTC.
constexpr int64_t GENESIS_BLOCK_TIME = 0x5ababd60;

// Prefix of the text that message signatures cover.
inline constexpr char signedMessagePrefix[] = "Tovaline Signed Message:\n";

// Highest allowed proof-of-work target: 2^236 - 1.
extern const CBigNum& bnPowLimit;

// TEST ONLY: replaces bnPowLimit so that tests can mine many blocks with
// little work. Nothing the node runs calls it; production code must not.
// REQUIRES: no other thread reads bnPowLimit meanwhile.
void SetPowLimitForTesting(const CBigNum& bnLimit);

// The most a coinbase at nHeight may pay: nFees plus the subsidy, which falls
// linearly within each era of 2000000 blocks from s to just above s / 2,
// s = 1000000000 >> era; from era 64 on only nFees.
// REQUIRES: nHeight >= 0.
[[nodiscard]] int64_t GetBlockReward(int nHeight, int64_t nFees);

// The sum of the subsidies of heights 0 to nBestHeight - 1, cached; the
// cache never goes back after a reorganisation to a lower tip.
// REQUIRES: cs_main held.
[[nodiscard]] int64_t GetMoneySupply();

// Replaces block with the genesis block and sets hashGenesisBlock to its id.
void CreateGenesisBlock(CBlock& block);

#endif
