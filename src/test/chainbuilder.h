// Test support for the chain code: a node's chain state opened on a
// directory, and a miner that builds real, signed blocks on it under the
// lowered test proof-of-work limit, so chains of hundreds of blocks with
// transactions, forks and reorganisations take seconds.
//
//   CTestNode node(dir);                 // databases, index, genesis block
//   CChainBuilder builder;
//   ASSERT_TRUE(builder.Extend(130));    // mined, signed, processed
//   CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 2, 1000);
//   CBlock block = builder.Mine(pindexTip, {spend});
//
// Only one CTestNode may be open at a time: the chain state is global. The
// clock is fixed by CTestNode (SetTimeOverride) a year after the genesis
// block, so the node stays in its initial sync unless a test moves it.
#ifndef TOVALINE_TEST_CHAINBUILDER_H
#define TOVALINE_TEST_CHAINBUILDER_H

#include "block.h"
#include "chain.h"
#include "key.h"
#include "keystore.h"
#include "transaction.h"
#include "uint256.h"
#include "validationstate.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CNode;

// Seconds between the blocks the builder mines.
constexpr int64_t TEST_BLOCK_SPACING = 60;

// Whether the tests run under the sanitizers (loops shrink there).
[[nodiscard]] bool RunningSanitized();

// The chain state of one data directory: options "-datadir=dir" plus
// extraOptions, the block tree, coin and address-index databases on disk,
// the tip cache, the loaded index and the genesis block.
class CTestNode
{
public:
    explicit CTestNode(const boost::filesystem::path& dir, const std::vector<std::string>& extraOptions = {});
    // Flushes the coin cache, closes the databases and forgets the index.
    ~CTestNode();
    CTestNode(const CTestNode&) = delete;
    CTestNode& operator=(const CTestNode&) = delete;

    // The canonical hash of the unspent set as the coin database holds it
    // after a flush of the cache.
    [[nodiscard]] static uint256 FlushedCoinSetHash();
};

class CChainBuilder
{
public:
    CChainBuilder();

    [[nodiscard]] const CKey& MinerKey() const { return minerKey; }
    // The store holding the miner key, to sign spends of its outputs.
    [[nodiscard]] const CKeyStore& MinerKeyStore() const { return keystore; }

    // A block on pindexParent holding vtx after a coinbase that pays the
    // reward and the fees to the miner key, timed TEST_BLOCK_SPACING after
    // its parent, signed and mined. REQUIRES: cs_main is free or held;
    // pindexParent is in the index.
    [[nodiscard]] CBlock Mine(const CBlockIndex* pindexParent, const std::vector<CTransaction>& vtx = {});

    // Signs the block with the miner key and finds a nonce that meets its
    // nBits, with the whole-block hash filled in. Fields set before stay.
    void Seal(CBlock& block) const;

    // Mines n blocks on the tip and processes each; false at a refusal.
    // The blocks are appended to *pvBlocks when given.
    [[nodiscard]] bool Extend(int n, std::vector<CBlock>* pvBlocks = nullptr);

    // Output n of txFrom (which pays the miner key) split into nOutputs equal
    // outputs to the miner key, leaving nFee, and signed.
    [[nodiscard]] CTransaction Spend(const CTransaction& txFrom, uint32_t n, int nOutputs = 1, int64_t nFee = 0);

    // Blocks mined from now on are signed by key and their coinbases pay it
    // (a wallet's key, say); the builder keeps it to sign spends as well.
    void UseMinerKey(const CKey& key);

    // Output n of txFrom spent to vout, signed with the keys of keys (the
    // builder's own for its outputs, a wallet for the wallet's).
    [[nodiscard]] CTransaction SpendTo(const CTransaction& txFrom, uint32_t n, const std::vector<CTxOut>& vout,
                                       const CKeyStore& keys);

    // The coinbase of the main-chain block at nHeight (mined by this builder).
    [[nodiscard]] CTransaction CoinbaseAt(int nHeight) const;

    // ProcessBlock under cs_main, as sent by pfrom (null: local).
    static bool Process(CBlock& block, CNode* pfrom = nullptr, CValidationState* pstate = nullptr);

private:
    [[nodiscard]] int64_t FeesOf(const std::vector<CTransaction>& vtx) const;

    CKey minerKey;
    CBasicKeyStore keystore;
    std::map<uint256, CTransaction> mapKnownTx; // every transaction this builder made
    std::map<uint256, CTransaction> mapCoinbaseByBlock;
};

// Writes the blocks as block-file records ("blk" form) to path.
void WriteBlockFile(const boost::filesystem::path& path, const std::vector<CBlock>& vBlocks);

#endif
