/*
 * Feeds block files to LoadExternalBlockFile and checks the chain that results. A first CTestNode
 * mines blocks through the fixture's builder and is closed at the end of its scope; a later node
 * then imports them, in a directory of its own or, for the re-index, in the same one. The tests
 * compare the tip and, where the order of blocks varies, the hash of the flushed coin set. A
 * position argument marks the file as the node's own, whose blocks stay in place.
 */
#include "blockimport.h"

#include "blockstore.h"
#include "protocol.h"
#include "test/chainfixture.h"
#include "txdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

TEST_F(BlockImport, ImportedBlockFileReachesTheSameTipInAnyOrder)
{
    std::vector<CBlock> vBlocks;
    uint256 hashTip;
    uint256 hashCoins;
    {
        CTestNode source(dir / "source");
        ASSERT_TRUE(builder.Extend(101, &vBlocks));
        // The coinbase of block 1 has 100 blocks above it when block 102 spends it. The second
        // transaction builds on the first, so this block also creates and spends a coin within
        // itself.
        const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 2, 1000);
        vBlocks.push_back(MineAndProcess(Tip(), {spend, builder.Spend(spend, 1)}));
        ASSERT_TRUE(builder.Extend(RunningSanitized() ? 5 : 30, &vBlocks));
        hashTip = Tip()->GetBlockHash();
        hashCoins = CTestNode::FlushedCoinSetHash();
    }
    std::vector<CBlock> vShuffled = vBlocks;
    std::shuffle(vShuffled.begin(), vShuffled.end(), std::mt19937(7));
    WriteBlockFile(dir / "ordered.dat", vBlocks);
    WriteBlockFile(dir / "shuffled.dat", vShuffled);
    std::vector<CBlock> vGap = vBlocks;
    // The list starts at height 1, so index 50 is block 51. Blocks 1 to 50 connect and the rest
    // wait for a parent that never comes.
    vGap.erase(vGap.begin() + 50);
    WriteBlockFile(dir / "gap.dat", vGap);

    for (const char* name : {"ordered.dat", "shuffled.dat"}) {
        CTestNode node(dir / (std::string("node-") + name));
        CImportResult result;
        EXPECT_TRUE(LoadExternalBlockFile(std::fopen((dir / name).string().c_str(), "rb"), nullptr, &result));
        EXPECT_EQ(result.nLoaded, static_cast<int>(vBlocks.size())) << name;
        EXPECT_EQ(result.nWaiting, 0) << name;
        EXPECT_EQ(Tip()->GetBlockHash(), hashTip) << name;
        EXPECT_EQ(CTestNode::FlushedCoinSetHash(), hashCoins) << name;
    }
    CTestNode node(dir / "node-gap");
    CImportResult result;
    EXPECT_TRUE(LoadExternalBlockFile(std::fopen((dir / "gap.dat").string().c_str(), "rb"), nullptr, &result));
    EXPECT_EQ(result.nLoaded, 50);
    EXPECT_EQ(result.nWaiting, static_cast<int>(vGap.size()) - 50);
    EXPECT_EQ(Tip()->nHeight, 50);
    EXPECT_NE(LogText().find("blocks were not loaded: their parents are missing"), std::string::npos);
}

TEST_F(BlockImport, ImportSkipsGarbageAndImpossibleRecords)
{
    std::vector<CBlock> vBlocks;
    {
        CTestNode source(dir / "source");
        ASSERT_TRUE(builder.Extend(3, &vBlocks));
    }
    WriteBlockFile(dir / "part1.dat", {vBlocks[0]});
    WriteBlockFile(dir / "part2.dat", {vBlocks[1], vBlocks[2]});
    unsigned char messageStart[4];
    LoadMessageStart(messageStart);
    std::string bytes = ReadWholeFile(dir / "part1.dat") + std::string(1000, '\0');
    // Both record headers announce an unusable size and carry no payload. The search must resume
    // close behind them: skipping 200001 bytes would jump over the good blocks that follow.
    for (uint32_t nBadSize : {79u, 200001u}) {
        bytes.append(reinterpret_cast<const char*>(messageStart), 4);
        bytes.append(reinterpret_cast<const char*>(&nBadSize), 4);
    }
    bytes += ReadWholeFile(dir / "part2.dat");
    bytes.resize(bytes.size() - 10); // the last record is cut off
    {
        std::FILE* file = std::fopen((dir / "mixed.dat").string().c_str(), "wb");
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    CTestNode node(dir / "node");
    CImportResult result;
    EXPECT_TRUE(LoadExternalBlockFile(std::fopen((dir / "mixed.dat").string().c_str(), "rb"), nullptr, &result));
    // Blocks 1 and 2 are whole, while block 3 lost its last 10 bytes.
    EXPECT_EQ(result.nLoaded, 2);
    EXPECT_EQ(Tip()->nHeight, 2);

    std::FILE* empty = std::fopen((dir / "empty.dat").string().c_str(), "wb+");
    EXPECT_FALSE(LoadExternalBlockFile(empty, nullptr));
}

TEST_F(BlockImport, ReindexKeepsBlocksWhereTheyLie)
{
    uint256 hashTip;
    {
        CTestNode node(dir / "node");
        ASSERT_TRUE(builder.Extend(4));
        hashTip = Tip()->GetBlockHash();
    }
    const boost::filesystem::path blk = dir / "node" / "blocks" / "blk00000.dat";
    boost::filesystem::copy_file(blk, dir / "blk-copy.dat");
    boost::filesystem::remove_all(dir / "node");
    CTestNode node(dir / "node");
    // The node is started first because it sets up the directory; a block file it made itself is
    // overwritten by the copy.
    boost::filesystem::copy_file(dir / "blk-copy.dat", blk, boost::filesystem::copy_option::overwrite_if_exists);
    {
        // The statistics in memory and in the block tree belong to the replaced file, so both are
        // cleared before the import counts the records again.
        SCOPED_LOCK(cs_LastBlockFile);
        infoCurrentBlockFile.SetNull();
        ASSERT_TRUE(pBlockTreeDb->PutFileInfo(0, infoCurrentBlockFile));
    }
    CDiskBlockPos pos(0, 0);
    EXPECT_TRUE(LoadExternalBlockFile(std::fopen(blk.string().c_str(), "rb"), &pos));
    EXPECT_EQ(Tip()->GetBlockHash(), hashTip);
    SCOPED_LOCK(cs_main);
    const CBlock first = [] {
        CBlock block;
        EXPECT_TRUE(block.ReadFromDisk(GetBlockIndexAtHeight(1)));
        return block;
    }();
    EXPECT_EQ(first.nHeight, 1u);
    // An equal size shows that the import appended no second copy of the blocks.
    EXPECT_EQ(boost::filesystem::file_size(blk), boost::filesystem::file_size(dir / "blk-copy.dat"));
}

