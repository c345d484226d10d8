/*
 * Computes the block reward and the coin supply, and builds the genesis block. GetMoneySupply sums
 * GetBlockReward without fees over the heights, while CreateGenesisBlock is what gives
 * hashGenesisBlock its value.
 */
#include "chainparams.h"

#include "block.h"
#include "chain.h"
#include "script.h"
#include "transaction.h"

#include <cstring>

namespace {

CBigNum DefaultPowLimit()
{
    return (CBigNum(1) << 236) - CBigNum(1);
}

CBigNum bnPowLimitValue = DefaultPowLimit();

constexpr int BLOCKS_PER_ERA = 2000000;
constexpr int LAST_SUBSIDY_ERA = 63;
constexpr int64_t ERA_ZERO_SUBSIDY = 10 * COIN;

// Money-supply cache: the first height not yet summed and the sum below it.
int32_t nMoneySupplyHeight = 0;
int64_t nMoneySupplyTotal = 0;

const char GENESIS_TEXT[] = "Schlangen und Katzen koennen nicht Schlatzen zeugen";

CTransaction GenesisTransaction()
{
    CTransaction tx;
    CScript scriptSig;
    scriptSig << valtype(GENESIS_TEXT, GENESIS_TEXT + std::strlen(GENESIS_TEXT));
    tx.vin.push_back(CTxIn(COutPoint(), scriptSig, SEQUENCE_FINAL));
    CScript scriptPubKey;
    scriptPubKey.PayTo(CKeyID());
    tx.vout.push_back(CTxOut(1 * COIN, scriptPubKey));
    return tx;
}

} // namespace

// A read-only reference to the variable, so a limit replaced by SetPowLimitForTesting is seen here
// at once.
const CBigNum& bnPowLimit = bnPowLimitValue;

void SetPowLimitForTesting(const CBigNum& bnLimit)
{
    bnPowLimitValue = bnLimit;
}

int64_t GetBlockReward(int nHeight, int64_t nFees)
{
    int nEra = nHeight / BLOCKS_PER_ERA;
    // Also keeps the shift below 64 bits, beyond which it would be undefined.
    if (nEra > LAST_SUBSIDY_ERA)
        return nFees;
    int64_t nEraSubsidy = ERA_ZERO_SUBSIDY >> nEra;
    int64_t nIntoEra = nHeight % BLOCKS_PER_ERA;
    // Height 3000000 is 1000000 blocks into era 1: 500000000 less 500000000 * 1000000 / 4000000
    // gives 375000000 plus fees. Multiplying before dividing keeps precision, and the product
    // stays within 64 bits.
    return nFees + nEraSubsidy - (nEraSubsidy * nIntoEra) / (2 * BLOCKS_PER_ERA);
}

int64_t GetMoneySupply()
{
    AssertLockHeld(cs_main);
    for (; nMoneySupplyHeight < nBestHeight; ++nMoneySupplyHeight)
        nMoneySupplyTotal += GetBlockReward(nMoneySupplyHeight, 0);
    return nMoneySupplyTotal;
}

void CreateGenesisBlock(CBlock& block)
{
    block.Reset();
    block.vtx.push_back(GenesisTransaction());
    block.nVersion = 1;
    block.hashMerkleRoot = block.ComputeMerkleTree();
    block.nTime = GENESIS_BLOCK_TIME;
    block.nBits = POW_LIMIT_BITS;
    // Must come last, since the id covers the header fields set above.
    hashGenesisBlock = block.GetHash();
}
