/*
 * Checks that the checkpoint functions answer neutrally, whatever the network and the -checkpoints
 * option: each hash is accepted, no index entry is found, and the estimates are zero. The loops
 * set the global network flag and command line, which are put back at the end.
 */
#include "checkpoints.h"

#include "chain.h"
#include "ui_interface.h"
#include "util.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

void UseCommandLine(const std::vector<const char*>& args)
{
    // The first argument is the program name, so the options start at index 1.
    std::vector<const char*> argv = {"tovaline-tests"};
    argv.insert(argv.end(), args.begin(), args.end());
    ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

} // namespace

TEST(Checkpoints, EveryAnswerIsNeutralOnBothNetworks)
{
    CBlockIndex entries[3];
    std::map<uint256, CBlockIndex*> index;
    for (uint32_t i = 0; i < 3; ++i)
        index[uint256(i + 1)] = &entries[i];

    for (bool fTest : {false, true}) {
        for (const char* option : {"-checkpoints=1", "-checkpoints=0"}) {
            // Names the network and option in a failure, as the expectations are shared by the
            // four combinations.
            SCOPED_TRACE(testing::Message() << fTest << " " << option);
            fTestNetwork = fTest;
            UseCommandLine({option});
            for (int nHeight : {0, 1, 100000, 555555})
                EXPECT_TRUE(CheckAgainstCheckpoint(nHeight, uint256(7)));
            EXPECT_EQ(CheckpointHeightEstimate(), 0);
            EXPECT_EQ(FindLastCheckpointIndex(index), nullptr);
            EXPECT_EQ(EstimateSyncProgress(&entries[2]), 0.0);
            EXPECT_EQ(GetMinerSignatureHeight(), 0);
        }
    }
    fTestNetwork = false;
    UseCommandLine({});
}
