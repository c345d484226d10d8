#include "rpcblockchain.h"

#include "chain.h"

double GetCompactDifficulty(uint32_t nBits)
{
    int nExponent = static_cast<int>(nBits >> 24);
    const uint32_t nMantissa = nBits & 0x00ffffff;
    // A zero mantissa (never on a checked block) would divide by zero.
    if (nMantissa == 0)
        return 0.0;
    double fDifficulty = 65535.0 / static_cast<double>(nMantissa);
    for (; nExponent < 29; ++nExponent)
        fDifficulty *= 256.0;
    for (; nExponent > 29; --nExponent)
        fDifficulty *= 0.00390625;
    return fDifficulty;
}

double GetBlockDifficulty(const CBlockIndex* pindex)
{
    if (pindex == nullptr)
        pindex = pindexTip;
    if (pindex == nullptr)
        return 1.0;
    return GetCompactDifficulty(pindex->nBits);
}
