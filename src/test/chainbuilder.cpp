/*
 * Opens a complete chain state on a directory and mines blocks that pass through the ordinary
 * ProcessBlock path. CTestNode replaces process-wide state (options, clock, proof-of-work limit,
 * index, databases) and must exist before a builder mines. In CChainBuilder, Mine assembles a
 * block on a parent, Seal signs it and searches the nonce, and Process submits it. The builder
 * remembers the transactions it makes, so that later blocks can claim their fees and tests can
 * find a coinbase by height.
 */
#include "test/chainbuilder.h"
#include "test/testdatabases.h"

#include "addrindex.h"
#include "blockstore.h"
#include "chainparams.h"
#include "main.h"
#include "minersign.h"
#include "pow.h"
#include "protocol.h"
#include "sign.h"
#include "interpreter.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "util.h"
#include "verifydb.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

// Holds the real limit while a CTestNode is open. A second node opened meanwhile would overwrite
// it with the lowered limit, and the real one would be lost.
CBigNum savedPowLimit;

void ClearMemoryPool()
{
    SCOPED_LOCK(mempool.cs);
    mempool.mapTransactions.clear();
    mempool.mapSpentBy.clear();
}

// The argv pointers refer to the strings in args, so args must be complete before they are
// collected. The cached directories are forgotten after parsing, so that the next lookup uses the
// new -datadir.
void UseDataDirectory(const boost::filesystem::path& dir, const std::vector<std::string>& extraOptions)
{
    boost::filesystem::create_directories(dir);
    std::vector<std::string> args = {"tovaline-tests", "-datadir=" + dir.string()};
    args.insert(args.end(), extraOptions.begin(), extraOptions.end());
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    ForgetCachedDataDirectories();
    fReopenLogFile = true;
}

} // namespace

bool RunningSanitized()
{
    // An unset variable gives null, which must not reach std::string. A value other than exactly
    // "1" counts as not sanitized.
    const char* value = std::getenv("TOVALINE_SANITIZED");
    return value != nullptr && std::string(value) == "1";
}

CTestNode::CTestNode(const boost::filesystem::path& dir, const std::vector<std::string>& extraOptions)
{
    UseDataDirectory(dir, extraOptions);
    SetTimeOverride(GENESIS_BLOCK_TIME + 365 * 86400);
    // The limit has to be saved before the next line replaces it; the destructor puts it back.
    savedPowLimit = bnPowLimit;
    SetPowLimitForTesting(CBigNum(UndefinedPoWHash()));
    ClearMemoryPool();
    strStatusWarning = "";

    SCOPED_LOCK(cs_main);
    ClearBlockIndex();
    ClearOrphanBlocks();
    fReindexing = false;
    fImporting = false;
    fKeepTxIndex = false;
    fKeepAddrIndex = false;
    {
        // The block file position is process-wide too. It returns to file 0 before loading, so
        // that a node opened earlier in the same run does not decide where this directory's blocks
        // go.
        SCOPED_LOCK(cs_LastBlockFile);
        nCurrentBlockFile = 0;
        infoCurrentBlockFile.SetNull();
    }
    OpenChainDatabases(TestChainCacheSizes(), false, false);
    if (!LoadBlockIndexDB())
        throw std::runtime_error("CTestNode: the block index does not load");
    if (!InitBlockIndex())
        throw std::runtime_error("CTestNode: the genesis block is not accepted");
    CValidationState state;
    (void)ActivateBestCandidate(state); // as start-up does after loading
}

CTestNode::~CTestNode()
{
    {
        // The inner scope releases cs_main before ClearMemoryPool takes mempool.cs. The
        // constructor likewise empties the pool before it locks cs_main.
        SCOPED_LOCK(cs_main);
        // Block files are synced while the databases are still open, so the block data is written
        // out before the records that refer to it are closed.
        SyncBlockFiles(true);
        (void)CloseChainDatabases();
        ClearBlockIndex();
        ClearOrphanBlocks();
    }
    ClearMemoryPool();
    SetPowLimitForTesting(savedPowLimit);
    SetTimeOverride(0);
}

uint256 CTestNode::FlushedCoinSetHash()
{
    SCOPED_LOCK(cs_main);
    CCoinsStats stats;
    // The statistics are read from the database beneath the cache, so without the flush they would
    // miss recent changes. A failed flush skips the reading and throws as well.
    if (!pCoinsCache->Flush() || !pCoinsDb->GetStats(stats))
        throw std::runtime_error("CTestNode: the coin database does not read");
    return stats.hashCoinSet;
}

CChainBuilder::CChainBuilder()
{
    // The key is new for each builder, so block and transaction hashes differ between runs and
    // tests cannot rely on fixed values.
    minerKey.GenerateNew();
    if (!keystore.AddKey(minerKey))
        throw std::runtime_error("CChainBuilder: the miner key is not stored");
}

// Keys added earlier stay in the keystore, so outputs paid to a former miner key can still be
// spent.
void CChainBuilder::UseMinerKey(const CKey& key)
{
    minerKey = key;
    if (!keystore.AddKey(minerKey))
        throw std::runtime_error("CChainBuilder: the miner key is not stored");
}

// Adds the known input values and subtracts the outputs over the whole list. An input of 5000
// split into two outputs of 2000 gives 1000. An input that this builder did not make counts as 0,
// which lowers the sum; a negative total becomes 0, so the coinbase then claims no fees.
int64_t CChainBuilder::FeesOf(const std::vector<CTransaction>& vtx) const
{
    int64_t nFees = 0;
    for (const CTransaction& tx : vtx) {
        for (const CTxIn& txin : tx.vin) {
            const auto it = mapKnownTx.find(txin.prevout.hash);
            if (it != mapKnownTx.end() && txin.prevout.n < it->second.vout.size())
                nFees += it->second.vout[txin.prevout.n].nValue;
        }
        for (const CTxOut& txout : tx.vout)
            nFees -= txout.nValue;
    }
    return nFees > 0 ? nFees : 0;
}

CBlock CChainBuilder::Mine(const CBlockIndex* pindexParent, const std::vector<CTransaction>& vtx)
{
    CBlock block;
    {
        // Extend already holds cs_main when it calls this, so the lock is taken a second time by
        // the same thread.
        SCOPED_LOCK(cs_main);
        block.hashPrevBlock = pindexParent->GetBlockHash();
        block.nHeight = static_cast<uint32_t>(pindexParent->nHeight + 1);
        block.nTime = pindexParent->nTime + TEST_BLOCK_SPACING;
        block.nBits = ComputeNextTarget(pindexParent->pprev, pindexParent->nHeight);
        CTransaction coinbase;
        coinbase.vin.resize(1);
        // The height goes into the coinbase input so that coinbases with equal rewards to the same
        // key still differ from block to block. Height 300 gives the bytes 2C 01 00 54.
        const uint32_t nHeight = block.nHeight;
        coinbase.vin[0].scriptSig << valtype{static_cast<unsigned char>(nHeight), static_cast<unsigned char>(nHeight >> 8),
                                             static_cast<unsigned char>(nHeight >> 16), 0x54};
        CScript scriptPayee;
        scriptPayee.PayTo(minerKey.GetPubKey().ComputeKeyId());
        coinbase.vout.emplace_back(GetBlockReward(pindexParent->nHeight, FeesOf(vtx)), scriptPayee);
        block.vtx.push_back(coinbase);
    }
    block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
    // The root needs the final transaction list and must be set before Seal, because the signature
    // and the proof of work are made over the header.
    block.hashMerkleRoot = block.ComputeMerkleTree();

    Seal(block);
    mapKnownTx[block.vtx[0].GetHash()] = block.vtx[0];
    // Stored after Seal, since the nonce changes the block's hash. A block that is altered and
    // sealed again has a hash this map does not know.
    mapCoinbaseByBlock[block.GetHash()] = block.vtx[0];
    return block;
}

// Overwrites the nonce, the signature and the whole-block hash. The Merkle root is not recomputed,
// so a caller that changed the transactions must do that first. The search has no limit and ends
// only when a hash meets the target.
void CChainBuilder::Seal(CBlock& block) const
{
    CBigNum bnTarget;
    bnTarget.SetFromCompact(block.nBits);
    const uint256 target = bnTarget.ToUint256();
    CMinerSigner signer;
    signer.Prepare(minerKey.begin(), block.MinerSignature.data());
    auto buffer = std::make_unique<CWholeBlockBuffer>();
    for (block.nNonce = 0;; ++block.nNonce) {
        // The signature covers just the nonce bits inside SIGNED_NONCE_MASK, so it is renewed when
        // the bits outside are all zero, starting with nonce 0. If the low six bits were outside,
        // that would be at 0, 64, 128 and so on. The whole-block hash follows the signing because
        // it is taken over the signed block.
        if ((block.nNonce & ~SIGNED_NONCE_MASK) == 0) {
            signer.Sign(block.GetHashForSignature(), block.MinerSignature.data());
            buffer = std::make_unique<CWholeBlockBuffer>();
            block.SerializeWholeBlock(*buffer);
            block.hashWholeBlock = HashWholeBlockBuffer(*buffer);
        }
        if (block.GetPoWHash() <= target)
            break;
    }
}

// With n of 0 or less nothing is mined and the result is true. After a refusal the blocks accepted
// before it stay in the chain and in *pvBlocks; the refused one is not appended.
bool CChainBuilder::Extend(int n, std::vector<CBlock>* pvBlocks)
{
    for (int i = 0; i < n; ++i) {
        CBlock block;
        {
            SCOPED_LOCK(cs_main);
            block = Mine(pindexTip);
        }
        if (!Process(block))
            return false;
        if (pvBlocks != nullptr)
            pvBlocks->push_back(block);
    }
    return true;
}

CTransaction CChainBuilder::Spend(const CTransaction& txFrom, uint32_t n, int nOutputs, int64_t nFee)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(txFrom.GetHash(), n));
    // The division rounds down and the remainder joins the fee: 10000 with a fee of 1 and two
    // outputs gives 4999 each and leaves 2. Output n must exist and nOutputs must not be 0.
    const int64_t nEach = (txFrom.vout[n].nValue - nFee) / nOutputs;
    CScript scriptPayee;
    scriptPayee.PayTo(minerKey.GetPubKey().ComputeKeyId());
    for (int i = 0; i < nOutputs; ++i)
        tx.vout.emplace_back(nEach, scriptPayee);
    if (!SignSignature(keystore, txFrom, tx, 0, HASHTYPE_ALL))
        throw std::runtime_error("CChainBuilder: the spend does not sign");
    // Recorded only after signing, because the signature is part of the transaction and changes
    // its hash.
    mapKnownTx[tx.GetHash()] = tx;
    return tx;
}

// The outputs are used as given, so the fee is whatever they leave over. FeesOf counts that fee
// only if txFrom was made by this builder as well.
CTransaction CChainBuilder::SpendTo(const CTransaction& txFrom, uint32_t n, const std::vector<CTxOut>& vout,
                                    const CKeyStore& keys)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(txFrom.GetHash(), n));
    tx.vout = vout;
    if (!SignSignature(keys, txFrom, tx, 0, HASHTYPE_ALL))
        throw std::runtime_error("CChainBuilder: the spend does not sign");
    mapKnownTx[tx.GetHash()] = tx;
    return tx;
}

CTransaction CChainBuilder::CoinbaseAt(int nHeight) const
{
    SCOPED_LOCK(cs_main);
    // The height must lie on the current main chain, as the looked-up entry is used without a
    // check. Height 0 throws, because the builder did not mine the genesis block.
    const auto it = mapCoinbaseByBlock.find(GetBlockIndexAtHeight(nHeight)->GetBlockHash());
    if (it == mapCoinbaseByBlock.end())
        throw std::runtime_error("CChainBuilder: no coinbase of this builder at that height");
    return it->second;
}

bool CChainBuilder::Process(CBlock& block, CNode* pfrom, CValidationState* pstate)
{
    CValidationState state;
    bool fResult = false;
    {
        SCOPED_LOCK(cs_main);
        fResult = ProcessBlock(state, pfrom, &block, nullptr);
    }
    // The state is copied out after a refusal too, so the caller can see why the block was turned
    // down.
    if (pstate != nullptr)
        *pstate = state;
    return fResult;
}

// An existing file at path is replaced, and an empty list leaves an empty file.
void WriteBlockFile(const boost::filesystem::path& path, const std::vector<CBlock>& vBlocks)
{
    CAutoFile file(std::fopen(path.string().c_str(), "wb"), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    unsigned char messageStart[MESSAGE_START_SIZE];
    LoadMessageStart(messageStart);
    for (const CBlock& block : vBlocks) {
        file.write(reinterpret_cast<const char*>(messageStart), MESSAGE_START_SIZE);
        // The size stands before the block and must equal the bytes written for it, since a reader
        // uses it to find where the record ends. It counts the header and the transactions but not
        // the start bytes or itself.
        const uint32_t nSize = StoredHeaderSize(block) + GetSerializeSize(block.vtx);
        file << nSize << block;
    }
}
