/*
 * Answers checkpoint questions from a table that ActiveCheckpoints picks anew on each call, so the
 * answers follow the network flag and the option as they stand at that moment.
 */
#include "checkpoints.h"

#include "ui_interface.h"
#include "util.h"

namespace {

const CCheckpointTable mainNetworkCheckpoints;
const CCheckpointTable testNetworkCheckpoints;

// The table in force: the test network's, or the main network's unless
// "-checkpoints" turned it off.
const CCheckpointTable& ActiveCheckpoints()
{
    // An empty table lets switched-off checkpoints take the same path as any other table, without
    // a special case in the callers. The test network returns before the option is read.
    static const CCheckpointTable noCheckpoints;
    if (fTestNetwork)
        return testNetworkCheckpoints;
    return GetBoolOption("-checkpoints", true) ? mainNetworkCheckpoints : noCheckpoints;
}

} // namespace

bool CheckAgainstCheckpoint(int nHeight, const uint256& id)
{
    const CCheckpointTable& checkpoints = ActiveCheckpoints();
    auto it = checkpoints.find(nHeight);
    return it == checkpoints.end() || it->second == id;
}

int CheckpointHeightEstimate()
{
    const CCheckpointTable& checkpoints = ActiveCheckpoints();
    return checkpoints.empty() ? 0 : checkpoints.rbegin()->first;
}

CBlockIndex* FindLastCheckpointIndex(const std::map<uint256, CBlockIndex*>& mapIndex)
{
    const CCheckpointTable& checkpoints = ActiveCheckpoints();
    // The table is ordered by height, so walking it backwards makes the first id found in mapIndex
    // the highest one.
    for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it) {
        auto found = mapIndex.find(it->second);
        if (found != mapIndex.end())
            return found->second;
    }
    return nullptr;
}

double EstimateSyncProgress(const CBlockIndex* /*pindex*/)
{
    return 0.0;
}

int GetMinerSignatureHeight()
{
    return 0;
}
