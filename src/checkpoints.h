// Fixed points of the chain.
//
// The chain code asks here whether a block at a height is allowed, how high
// the last fixed point is, which index entry it is, how far verification has
// come and from which height miner signatures are enforced. Each network has
// a table from height to block id, chosen by fTestNetwork; both tables are
// empty, so every answer is the neutral one. "-checkpoints" (default on)
// switches the main network's table off.
//
// Callers hold cs_main where they pass block-index entries.
#ifndef TOVALINE_CHECKPOINTS_H
#define TOVALINE_CHECKPOINTS_H

#include "uint256.h"

#include <map>

class CBlockIndex;

// Height to block id.
using CCheckpointTable = std::map<int, uint256>;

// False when the table fixes another id at nHeight.
[[nodiscard]] bool CheckAgainstCheckpoint(int nHeight, const uint256& id);

// Height of the last checkpoint (0 without any).
[[nodiscard]] int CheckpointHeightEstimate();

// The entry of the highest checkpoint present in mapIndex; null without one.
[[nodiscard]] CBlockIndex* FindLastCheckpointIndex(const std::map<uint256, CBlockIndex*>& mapIndex);

// Estimated share of the verification work done up to pindex (0.0 to 1.0);
// 0.0 without checkpoints.
[[nodiscard]] double EstimateSyncProgress(const CBlockIndex* pindex);

// Height from which blocks must carry a miner signature: 0.
[[nodiscard]] int GetMinerSignatureHeight();

#endif
