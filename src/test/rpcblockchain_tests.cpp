/*
 * Checks the block chain RPC commands against a chain built for each test. The tests on the
 * RPCBlockChain fixture start a CTestNode first, grow the chain with builder, and then compare
 * what CallRPC returns with the blocks in memory, their index entries, the coins database or the
 * raw bytes in the blk files. RPCFaultOf turns an error into a code and message that can be
 * compared, and gives code 0 with the result text on success. The chain, the pool and the fee are
 * global, so cs_main is taken around direct work on the pool, the coins and the index map.
 */
#include "rpcblockchain.h"

#include "blockstore.h"
#include "chain.h"
#include "chainparams.h"
#include "clientversion.h"
#include "policy.h"
#include "rpcrawtransaction.h"
#include "sarvexrpc.h"
#include "strencodings.h"
#include "test/chainfixture.h"
#include "test/rpctestutil.h"
#include "test/sparsechain.h"
#include "txdb.h"
#include "txmempool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string EightDecimals(double v)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.8f", v);
    return text;
}

} // namespace

// The difficulty is the target of 0x1d00ffff divided by the given target. 0x1d007fff gives 65535 /
// 32767 = 2.00003052; one exponent step less, 0x1c00ffff, gives 256. 0x2100ffff is four steps up,
// so 256^-4 rounds to zero in the text, while a zero mantissa must give 0 rather than a division
// by zero.
TEST(BlockDifficulty, CompactTargets)
{
    const struct {
        uint32_t nBits;
        const char* difficulty;
    } cases[] = {
        {0x1d00ffff, "1.00000000"}, {0x1e0fffff, "0.00024414"}, {0x1c00ffff, "256.00000000"},
        {0x1d007fff, "2.00003052"}, {0x2100ffff, "0.00000000"}, {0x1d000000, "0.00000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EightDecimals(GetCompactDifficulty(c.nBits)), c.difficulty) << std::hex << c.nBits;
    EXPECT_EQ(GetCompactDifficulty(0x1d00ffff), 1.0);
}

TEST(BlockDifficulty, NullEntryMeansTheTipAndNoTipMeansOne)
{
    CSparseChain chain;
    EXPECT_EQ(GetBlockDifficulty(nullptr), 1.0);
    chain.BuildChain({0x00, 0x01});
    SCOPED_LOCK(cs_main);
    // The two entries get different bits so that the genesis value can't pass for the tip's: null
    // must give 1.0 and the genesis entry 0.00024414.
    pindexGenesisEntry->nBits = 0x1e0fffff;
    pindexTip->nBits = 0x1d00ffff;
    EXPECT_EQ(GetBlockDifficulty(nullptr), 1.0);
    EXPECT_EQ(EightDecimals(GetBlockDifficulty(pindexGenesisEntry)), "0.00024414");
}

namespace {

class RPCBlockChain : public ChainStateTest
{
protected:
    static std::string NetworkHex(const CBlock& block)
    {
        CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        stream << block;
        return BytesToHex(stream.begin(), stream.end());
    }

    // The bytes of the block's record in its blk file, in hex.
    static std::string StoredHex(const CBlockIndex* pindex, size_t nBytes)
    {
        // nDataOffset is the position of the block's first byte, after the eight bytes that open
        // its record, so the text has no prefix in it.
        const std::string file = ReadWholeFile(BlockStoreFilePath(pindex->nFileNumber, "blk"));
        return BytesToHex(file.substr(pindex->nDataOffset, nBytes));
    }

    static JSONValue Hash(const uint256& hash) { return hash.ToHex(); }
};

// The order counts, because the reply's names are compared with this list element by element;
// previousblockhash and nextblockhash are appended when they apply.
const std::vector<std::string> BLOCK_MEMBERS = {"hash", "confirmations", "size",  "height", "version",   "merkleroot",
                                                "tx",   "time",          "nonce", "bits",   "difficulty"};

} // namespace

TEST_F(RPCBlockChain, BlocksInBothFormsAreTheStoredBlocks)
{
    CTestNode node(dir / "node");
    std::vector<CBlock> vBlocks;
    ASSERT_TRUE(builder.Extend(5, &vBlocks));
    // The fork block follows vBlocks[2], at height 3, so it has height 4 against a tip at 5 and
    // stays off the main chain.
    const CBlock fork = MineAndProcess(Entry(vBlocks[2]));
    CBlock genesis;
    CreateGenesisBlock(genesis);

    // On the main chain the confirmations are tip height - height + 1: 5 - 0 + 1 = 6 for genesis
    // and 5 - 2 + 1 = 4 for vBlocks[1]. The fork has 0 and no next block, but still names its
    // previous one.
    const struct {
        const char* name;
        const CBlock& block;
        int nConfirmations;
        bool fPrevious;
        bool fNext;
    } cases[] = {
        {"genesis", genesis, 6, false, true},
        {"middle", vBlocks[1], 4, true, true},
        {"tip", vBlocks[4], 1, true, false},
        {"fork", fork, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CBlockIndex* pindex = Entry(c.block);
        ASSERT_NE(pindex, nullptr);
        const std::string hex = CallRPC("getblock", {Hash(c.block.GetHash()), false}).getStr();
        EXPECT_EQ(hex, NetworkHex(c.block));
        EXPECT_EQ(hex, StoredHex(pindex, hex.size() / 2));
        // Genesis has the shorter header of 88 bytes, 176 hex digits; the other blocks here carry
        // 185 bytes, 370 digits. The block's hex must start with the matching form.
        const std::string header = c.block.nHeight == 0 ? BytesToHex(c.block.SerializeHeaderForHash1())
                                                         : BytesToHex(c.block.SerializeFullHeader());
        EXPECT_EQ(header.size(), c.block.nHeight == 0 ? 176u : 370u);
        EXPECT_EQ(hex.substr(0, header.size()), header);

        const JSONValue described = CallRPC("getblock", {Hash(c.block.GetHash())});
        EXPECT_EQ(described, CallRPC("getblock", {Hash(c.block.GetHash()), true}));
        std::vector<std::string> members = BLOCK_MEMBERS;
        if (c.fPrevious)
            members.push_back("previousblockhash");
        if (c.fNext)
            members.push_back("nextblockhash");
        EXPECT_EQ(MemberNames(described), members);
        EXPECT_EQ(described["hash"].getStr(), c.block.GetHash().ToHex());
        EXPECT_EQ(described["confirmations"].getInt64(), c.nConfirmations);
        EXPECT_EQ(described["size"].getInt64(), static_cast<int64_t>(hex.size() / 2));
        EXPECT_EQ(described["height"].getInt64(), pindex->nHeight);
        EXPECT_EQ(described["version"].getInt64(), c.block.nVersion);
        EXPECT_EQ(described["merkleroot"].getStr(), c.block.hashMerkleRoot.ToHex());
        JSONArray txids;
        for (const CTransaction& tx : c.block.vtx)
            txids.emplace_back(tx.GetHash().ToHex());
        EXPECT_EQ(described["tx"], JSONValue(txids));
        EXPECT_EQ(described["time"].getInt64(), c.block.nTime);
        EXPECT_EQ(described["nonce"].getInt64(), c.block.nNonce);
        EXPECT_EQ(described["bits"].getStr(), CompactBitsToHex(c.block.nBits));
        if (c.fPrevious) {
            EXPECT_EQ(described["previousblockhash"].getStr(), c.block.hashPrevBlock.ToHex());
        }
        if (c.fNext) {
            SCOPED_LOCK(cs_main);
            EXPECT_EQ(described["nextblockhash"].getStr(), pindex->pNextOnMain->GetBlockHash().ToHex());
        }
    }
    EXPECT_EQ(CallRPC("getblock", {Hash(genesis.GetHash()), false}).getStr().size(), 2u * 223);
    EXPECT_EQ(WriteJSON(CallRPC("getblock", {Hash(genesis.GetHash())})["difficulty"]), "0.00024414");

    // The nonce is unsigned in the object.
    CBlock highNonce = vBlocks[1];
    highNonce.nNonce = 0xFFFFFFFF;
    SCOPED_LOCK(cs_main);
    // The changed copy is in no blk file, so it is described directly, with the entry of the block
    // it was copied from. Read as a signed 32-bit number, the nonce would come out as -1.
    EXPECT_EQ(DescribeBlock(highNonce, Entry(vBlocks[1]))["nonce"].getInt64(), 4294967295);
}

// The hex form is the block's own form however its record holds it: a size
// prefix that cuts the block short or runs past it, or a transaction count
// in a longer form than needed, gives the same text.
TEST_F(RPCBlockChain, TheHexFormIsTheBlocksOwnFormWhateverTheRecordHolds)
{
    CTestNode node(dir / "node");
    std::vector<CBlock> vBlocks;
    ASSERT_TRUE(builder.Extend(3, &vBlocks));
    const CBlock& block = vBlocks[1];
    const JSONValue id = Hash(block.GetHash());
    CBlockIndex* pindex = nullptr;
    {
        SCOPED_LOCK(cs_main);
        pindex = mapBlockIndex.at(block.GetHash());
    }
    const uint32_t nPayload = GetSerializeSize(block, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    const boost::filesystem::path path = BlockStoreFilePath(pindex->nFileNumber, "blk");
    // Opened with rb+, the file keeps its length and content and only the given bytes are
    // overwritten; written at the end, they extend it.
    const auto writeAt = [&](long nOffset, const std::string& bytes) {
        FILE* file = std::fopen(path.string().c_str(), "rb+");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, nOffset, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    };
    const auto prefix = [](uint32_t nSize) { return std::string(reinterpret_cast<const char*>(&nSize), 4); };
    // Each wrong size stays in the file while getblock runs. The right one comes last, which
    // leaves the record whole for the copy made below.
    for (const uint32_t nPrefix : {nPayload - 1, nPayload + 1000, 0u, nPayload}) {
        writeAt(pindex->nDataOffset - 4, prefix(nPrefix));
        EXPECT_EQ(CallRPC("getblock", {id, false}).getStr(), NetworkHex(block)) << nPrefix;
    }

    // A copy of the record at the end of the file, its count (one byte) as
    // the three-byte form.
    std::string record = ReadWholeFile(path).substr(pindex->nDataOffset - 8, 8 + nPayload);
    // In the copy the block starts at byte 8, and its transaction count follows the full header.
    // The next check makes sure that this byte is the whole count.
    const char nTx = record[8 + FULL_HEADER_SIZE];
    ASSERT_EQ(static_cast<size_t>(nTx), block.vtx.size());
    // 0xfd announces a two-byte count, low byte first, so a count of 1 goes from 01 to fd 01 00.
    // The block grows by two bytes, and the size prefix below with it.
    record.replace(8 + FULL_HEADER_SIZE, 1, std::string{'\xfd', nTx, '\0'});
    record.replace(4, 4, prefix(nPayload + 2));
    const long nEnd = static_cast<long>(boost::filesystem::file_size(path));
    writeAt(nEnd, record);
    SCOPED_LOCK(cs_main);
    // Moves the entry in memory to the copy, past its eight leading bytes; getblock then reads the
    // long count and must still write the short one.
    pindex->nDataOffset = static_cast<uint32_t>(nEnd + 8);
    EXPECT_EQ(CallRPC("getblock", {id, false}).getStr(), NetworkHex(block));
    EXPECT_EQ(CallRPC("getblock", {id})["tx"].getArray().size(), block.vtx.size());
}

TEST_F(RPCBlockChain, HeightsHashesCountsAndThePool)
{
    CTestNode node(dir / "node");
    EXPECT_EQ(CallRPC("getblockcount").getInt64(), 0);
    EXPECT_EQ(CallRPC("getbestblockhash").getStr(), hashGenesisBlock.ToHex());
    EXPECT_EQ(CallRPC("getblockhash", {0}).getStr(), hashGenesisBlock.ToHex());
    // With 101 blocks the coinbases of heights 1 and 2 are deep enough for the pool to take their
    // spends further down.
    ASSERT_TRUE(builder.Extend(101));
    EXPECT_EQ(CallRPC("getblockcount").getInt64(), 101);
    EXPECT_EQ(CallRPC("getblockhash", {101}).getStr(), CallRPC("getbestblockhash").getStr());
    EXPECT_EQ(CallRPC("getblockhash", {50}).getStr(),
              CallRPC("getblock", {CallRPC("getblockhash", {51})})["previousblockhash"].getStr());
    EXPECT_EQ(CallRPC("getdifficulty").getReal(), GetBlockDifficulty(Tip()));

    const CRPCFaultSeen outOfRange{-1, "Block number out of range."};
    // 102 is one past the tip. 4294967296 is 2^32, which would turn into 0 and name the genesis
    // block if the height were cut to 32 bits before the range check.
    for (int64_t nHeight : {int64_t{102}, int64_t{-1}, int64_t{4294967296}, int64_t{-4294967296}})
        EXPECT_EQ(RPCFaultOf("getblockhash", {nHeight}), outOfRange) << nHeight;
    EXPECT_EQ(RPCFaultOf("getblockhash", {"1"}), (CRPCFaultSeen{-1, "value is type str, expected int"}));

    EXPECT_EQ(CallRPC("getrawmempool"), JSONValue(JSONArray{}));
    const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 2, 1000);
    const CTransaction spend2 = builder.Spend(builder.CoinbaseAt(2), 0, 1, 1000);
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(spend, state, true, false, nullptr));
        ASSERT_TRUE(AcceptToMemoryPool(spend2, state, true, false, nullptr));
    }
    std::vector<std::string> expected = {spend.GetHash().ToHex(), spend2.GetHash().ToHex()};
    // The pool lists ids in uint256 order, not in order of arrival, so the expected pair is sorted
    // with that type's own comparison instead of as text.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        uint256 x, y;
        x.FromHex(a.c_str());
        y.FromHex(b.c_str());
        return x < y;
    });
    EXPECT_EQ(CallRPC("getrawmempool"), JSONValue(JSONArray{expected[0], expected[1]}));
}

TEST_F(RPCBlockChain, BadRequestsGetClearErrors)
{
    CTestNode node(dir / "node");
    std::vector<CBlock> vBlocks;
    ASSERT_TRUE(builder.Extend(3, &vBlocks));
    const JSONValue tipHash = Hash(vBlocks[2].GetHash());
    const CRPCFaultSeen notFound{-5, "Block not found"};
    EXPECT_EQ(RPCFaultOf("getblock", {Hash(uint256(77))}), notFound);
    EXPECT_EQ(RPCFaultOf("getblock", {"zz" + tipHash.getStr()}), notFound);
    EXPECT_EQ(RPCFaultOf("getblock", {""}), notFound);
    // A hex prefix names a block only when it is the whole id.
    EXPECT_EQ(RPCFaultOf("getblock", {tipHash.getStr().substr(0, 60)}), notFound);
    EXPECT_EQ(RPCFaultOf("getblock", {tipHash, "false"}), (CRPCFaultSeen{-1, "value is type str, expected bool"}));
    EXPECT_EQ(RPCFaultOf("getblock", {5}), (CRPCFaultSeen{-1, "value is type int, expected str"}));
    // Too few and too many arguments give the same fault, whose first message line is the usage.
    const CRPCFaultSeen usage = RPCFaultOf("getblock");
    EXPECT_EQ(usage.nCode, -1);
    EXPECT_EQ(usage.strMessage.substr(0, usage.strMessage.find('\n')), "getblock <hash> [verbose=true]");
    EXPECT_EQ(RPCFaultOf("getblock", {tipHash, true, 1}), usage);
    for (const char* method :
         {"getblockcount", "getbestblockhash", "getdifficulty", "getrawmempool", "gettxoutsetinfo"})
        EXPECT_EQ(RPCFaultOf(method, {1}).strMessage, rpc_command_table.HelpText(method)) << method;
    EXPECT_EQ(rpc_command_table.HelpText("getblockhash"),
              "getblockhash <index>\nReturns hash of block in best-block-chain at <index>.");

    // A block whose record is damaged: both forms refuse to show it.
    const CBlockIndex* pindex = Entry(vBlocks[1]);
    {
        FILE* file = std::fopen(BlockStoreFilePath(pindex->nFileNumber, "blk").string().c_str(), "rb+");
        ASSERT_NE(file, nullptr);
        // Byte 40 of the block lies within its header. The index entry stays as it was, so
        // getblock finds the block and fails only on reading it.
        ASSERT_EQ(std::fseek(file, pindex->nDataOffset + 40, SEEK_SET), 0);
        ASSERT_EQ(std::fputc(0x5a, file), 0x5a);
        std::fclose(file);
    }
    const CRPCFaultSeen unreadable{-1, "Can't read block from disk"};
    EXPECT_EQ(RPCFaultOf("getblock", {Hash(vBlocks[1].GetHash())}), unreadable);
    EXPECT_EQ(RPCFaultOf("getblock", {Hash(vBlocks[1].GetHash()), false}), unreadable);
    EXPECT_EQ(CallRPC("getblock", {tipHash})["previousblockhash"].getStr(), vBlocks[1].GetHash().ToHex());
}

TEST_F(RPCBlockChain, OutputsWithAndWithoutThePool)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(101));
    const CTransaction coinbase = builder.CoinbaseAt(1);
    // The spend has outputs 0 and 1, so index 2 is the first outside them; 4294967296 and
    // 4294967297 would turn into 0 and 1 if an index were cut to 32 bits.
    const CTransaction spend = builder.Spend(coinbase, 0, 2, 1000);
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(spend, state, true, false, nullptr));
    }
    const JSONValue coinbaseId = Hash(coinbase.GetHash()), spendId = Hash(spend.GetHash());
    const std::string tipId = CallRPC("getbestblockhash").getStr();

    EXPECT_TRUE(CallRPC("gettxout", {coinbaseId, 0}).isNull()) << "spent by the pool";
    // With false the pool is left out, so the output counts as unspent again, with 101 - 1 + 1 =
    // 101 confirmations.
    const JSONValue confirmed = CallRPC("gettxout", {coinbaseId, 0, false});
    EXPECT_EQ(MemberNames(confirmed),
              (std::vector<std::string>{"bestblock", "confirmations", "value", "scriptPubKey", "version", "coinbase"}));
    EXPECT_EQ(confirmed["bestblock"].getStr(), tipId);
    EXPECT_EQ(confirmed["confirmations"].getInt64(), 101);
    EXPECT_EQ(confirmed["value"], AmountToJSON(coinbase.vout[0].nValue));
    JSONValue script(JSONObject{});
    DescribeScriptPubKey(coinbase.vout[0].scriptPubKey, script);
    EXPECT_EQ(confirmed["scriptPubKey"], script);
    // The comparison above takes its expected value from DescribeScriptPubKey, so the type is also
    // checked against a fixed word.
    EXPECT_EQ(confirmed["scriptPubKey"]["type"].getStr(), "pubkeyhash");
    EXPECT_EQ(confirmed["version"].getInt64(), coinbase.nVersion);
    EXPECT_TRUE(confirmed["coinbase"].getBool());

    const JSONValue pooled = CallRPC("gettxout", {spendId, 1, true});
    EXPECT_EQ(pooled["confirmations"].getInt64(), 0);
    EXPECT_FALSE(pooled["coinbase"].getBool());
    EXPECT_EQ(pooled["value"], AmountToJSON(spend.vout[1].nValue));
    EXPECT_TRUE(CallRPC("gettxout", {spendId, 1, false}).isNull());

    // Indexes outside the outputs, however large, answer null.
    for (int64_t n : {int64_t{2}, int64_t{-1}, int64_t{4294967296}, int64_t{4294967297}})
        EXPECT_TRUE(CallRPC("gettxout", {spendId, n}).isNull()) << n;
    EXPECT_TRUE(CallRPC("gettxout", {Hash(uint256(5)), 0}).isNull());
    EXPECT_EQ(RPCFaultOf("gettxout", {spendId, "0"}), (CRPCFaultSeen{-1, "value is type str, expected int"}));
    EXPECT_EQ(RPCFaultOf("gettxout", {spendId}).strMessage, rpc_command_table.HelpText("gettxout"));
}

TEST_F(RPCBlockChain, SetStatisticsVerificationAndFee)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(4));
    {
        SCOPED_LOCK(cs_main);
        // GetStats reads the coins database, so coins still in the cache are written out first;
        // otherwise the figures would miss them.
        ASSERT_TRUE(pCoinsCache->Flush());
    }
    CCoinsStats stats;
    {
        SCOPED_LOCK(cs_main);
        ASSERT_TRUE(pCoinsDb->GetStats(stats));
    }
    const JSONValue info = CallRPC("gettxoutsetinfo");
    EXPECT_EQ(MemberNames(info), (std::vector<std::string>{"height", "bestblock", "transactions", "txouts",
                                                           "bytes_serialized", "hash_serialized", "total_amount"}));
    EXPECT_EQ(info["height"].getInt64(), 4);
    EXPECT_EQ(info["bestblock"].getStr(), CallRPC("getbestblockhash").getStr());
    EXPECT_EQ(info["transactions"].getInt64(), static_cast<int64_t>(stats.nCoinRecords));
    EXPECT_EQ(info["txouts"].getInt64(), static_cast<int64_t>(stats.nUnspentOutputs));
    EXPECT_EQ(info["bytes_serialized"].getInt64(), static_cast<int64_t>(stats.nStoredBytes));
    EXPECT_EQ(info["hash_serialized"].getStr(), stats.hashCoinSet.ToHex());
    EXPECT_EQ(info["total_amount"], AmountToJSON(stats.nAmountTotal));

    EXPECT_TRUE(CallRPC("verifychain").getBool());
    EXPECT_TRUE(CallRPC("verifychain", {4, 0}).getBool());
    // Numbers beyond 32 bits are accepted: 4294967300 is 2^32 + 4 and 4294967297 is 2^32 + 1.
    EXPECT_TRUE(CallRPC("verifychain", {int64_t{4294967300}, int64_t{-4294967296}}).getBool());
    EXPECT_TRUE(CallRPC("verifychain", {int64_t{-4294967296}, int64_t{4294967297}}).getBool());
    EXPECT_EQ(RPCFaultOf("verifychain", {"3"}), (CRPCFaultSeen{-1, "value is type str, expected int"}));

    // settxfee is a wallet row: its handler is called directly.
    const struct {
        JSONValue amount;
        CRPCFaultSeen result;
        int64_t nFeeAfter;
    } fees[] = {
        {0.001, {0, "true"}, 100000},
        {0, {0, "true"}, 0},
        {1, {0, "true"}, 100000000},
        {-1, {-3, "Invalid amount"}, 100000000},
        {30000000.00000001, {-3, "Invalid amount"}, 100000000},
        {"0.1", {-1, "value is type str, expected real"}, 100000000},
        {0.0, {0, "true"}, 0},
    };
    for (const auto& c : fees) {
        EXPECT_EQ(RPCFaultOf([&] { return settxfee({c.amount}, false); }), c.result) << WriteJSON(c.amount);
        EXPECT_EQ(nTransactionFee, c.nFeeAfter) << WriteJSON(c.amount);
    }
    EXPECT_EQ(RPCFaultOf([] { return settxfee({}, false); }).strMessage,
              "settxfee <amount>\n<amount> is a real and is rounded to the nearest 0.00000001");
}

// getblock serves a stored block once its id and merkle root match: a change
// to any part of the record, header field, signature, whole-block hash or a
// transaction, is refused, and the restored record is served again; in a
// block of one coinbase as in one of many spends.
TEST_F(RPCBlockChain, DamageAnywhereInTheRecordIsRefused)
{
    CTestNode node(dir / "node");
    std::vector<CBlock> vBlocks;
    ASSERT_TRUE(builder.Extend(101, &vBlocks));
    // Each transaction spends output 0 of the one before, so a single coinbase is enough for a
    // block of at least 40000 bytes with many transactions, and their order in vtx matters.
    std::vector<CTransaction> vtx{builder.Spend(builder.CoinbaseAt(1), 0, 1, 1000)};
    while (GetSerializeSize(vtx, SERIAL_NETWORK, PEER_PROTOCOL_VERSION) < 40000)
        vtx.push_back(builder.Spend(vtx.back(), 0, 1, 1000));
    CBlock big;
    {
        SCOPED_LOCK(cs_main);
        big = builder.Mine(pindexTip, vtx);
    }
    ASSERT_TRUE(CChainBuilder::Process(big));
    for (const CBlock* pblock : {&vBlocks[1], &big}) {
        const CBlock& block = *pblock;
        const CBlockIndex* pindex = Entry(block);
        const JSONValue id = Hash(block.GetHash());
        const long nSize = static_cast<long>(GetSerializeSize(block, SERIAL_DISK, CLIENT_RELEASE_VERSION));
        const std::string path = BlockStoreFilePath(pindex->nFileNumber, "blk").string();
        // Flips one bit in place, so a second call at the same offset restores the byte: 0x5a
        // becomes 0x4a and then 0x5a again.
        auto flip = [&](long nOffset) {
            FILE* file = std::fopen(path.c_str(), "rb+");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fseek(file, pindex->nDataOffset + nOffset, SEEK_SET), 0);
            const int c = std::fgetc(file);
            // Reading moved the position on by one, and C requires a seek between a read and a
            // write on the same stream.
            ASSERT_EQ(std::fseek(file, pindex->nDataOffset + nOffset, SEEK_SET), 0);
            ASSERT_EQ(std::fputc(c ^ 0x10, file), c ^ 0x10);
            std::fclose(file);
        };
        const CRPCFaultSeen unreadable{-1, "Can't read block from disk"};
        // Offsets count from the block's first byte. Those up to 150 fall in the 185-byte header;
        // 200 is past the header and the count, in the first transaction. In the small block the
        // coinbase is also the last transaction.
        const std::pair<const char*, long> parts[] = {
            {"version", 0}, {"time", 70}, {"nonce", 85}, {"whole-block hash", 100}, {"signature", 150},
            {"coinbase", 200}, {"middle", nSize / 2}, {"last transaction", nSize - 1},
        };
        for (const auto& [name, nOffset] : parts) {
            flip(nOffset);
            EXPECT_EQ(RPCFaultOf("getblock", {id, false}), unreadable) << name;
            EXPECT_EQ(RPCFaultOf("getblock", {id}), unreadable) << name;
            CBlock read;
            SCOPED_LOCK(cs_main);
            // A failed read must not leave a half-filled block behind, so both the return value
            // and the emptied object are checked.
            EXPECT_FALSE(read.ReadStoredFromDisk(pindex)) << name;
            EXPECT_TRUE(read.vtx.empty() && read.hashMerkleRoot == uint256()) << name << ": the null block is left";
            flip(nOffset);
            EXPECT_EQ(CallRPC("getblock", {id, false}).getStr(), BlockToHex(block)) << name;
        }
    }
}
