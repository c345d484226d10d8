// Test support for code that reads the block index without whole blocks: a
// main chain of hand-made entries at any heights (a "sparse" chain, such as
// the genesis entry and the heights the last proof-of-work stage reads),
// with the chain globals and the proof-of-work caches cleared around it.
//
//   CSparseChain chain;                      // empty index
//   chain.BuildChain({0x00, 0x11});          // heights 0 and 1
//   chain.Extend(someId, 554115);            // the next main-chain entry
//
// Only one may exist at a time: the chain state is global. Takes cs_main.
#ifndef TOVALINE_TEST_SPARSECHAIN_H
#define TOVALINE_TEST_SPARSECHAIN_H

#include "bignum.h"
#include "block.h"
#include "chain.h"
#include "chainparams.h"
#include "clientversion.h"
#include "serialize.h"
#include "sync.h"
#include "test/chainbuilder.h"
#include "pow.h"
#include "uint256.h"

#include <algorithm>
#include <deque>
#include <vector>

class CSparseChain
{
public:
    CSparseChain() { Forget(); }
    ~CSparseChain()
    {
        Forget();
        SetPowLimitForTesting(savedLimit);
        hashGenesisBlock = savedGenesis;
    }
    CSparseChain(const CSparseChain&) = delete;
    CSparseChain& operator=(const CSparseChain&) = delete;

    // Empties the index (entries not made here are deleted), the orphans, the
    // tip and the proof-of-work caches; hashGenesisBlock becomes 0x6e.
    void Forget()
    {
        SCOPED_LOCK(cs_main);
        for (auto& entry : mapBlockIndex) {
            CBlockIndex* pindex = entry.second;
            if (std::none_of(owned.begin(), owned.end(), [&](const CBlockIndex& e) { return &e == pindex; }))
                delete pindex;
        }
        mapBlockIndex.clear();
        mapOrphanBlocksByHash.clear();
        owned.clear();
        pindexTip = pindexGenesisEntry = nAtHeightCacheEntry = nullptr;
        nBestHeight = -1;
        hashBestChain = uint256();
        hashGenesisBlock = FromHexText("6e");
        hashToPointCache.clear();
        vAceLightInstructions.clear();
    }

    // An entry with this id, height and parent that is not on the main chain.
    CBlockIndex* AddEntry(const uint256& id, int nHeight, CBlockIndex* pprev)
    {
        SCOPED_LOCK(cs_main);
        CBlockIndex& entry = owned.emplace_back();
        auto inserted = mapBlockIndex.emplace(id, &entry).first;
        entry.pBlockId = &inserted->first;
        entry.nHeight = nHeight;
        entry.pprev = pprev;
        return &entry;
    }

    // Appends an entry with this id and height onto the tip (the first
    // becomes the genesis entry) and makes it the tip of the main chain.
    CBlockIndex* Extend(const uint256& id, int nHeight)
    {
        SCOPED_LOCK(cs_main);
        CBlockIndex* entry = AddEntry(id, nHeight, pindexTip);
        if (pindexTip)
            pindexTip->pNextOnMain = entry;
        else
            pindexGenesisEntry = entry;
        pindexTip = entry;
        nBestHeight = nHeight;
        hashBestChain = id;
        nAtHeightCacheEntry = nullptr;
        return entry;
    }

    // A main chain of heights 0 .. n-1 whose ids have low bytes lowBytes[h]
    // (and byte 1 = h + 1 so they differ); entry 0 is the genesis block.
    void BuildChain(const std::vector<unsigned char>& lowBytes)
    {
        for (size_t h = 0; h < lowBytes.size(); ++h) {
            uint256 id;
            id.begin()[0] = lowBytes[h];
            id.begin()[1] = static_cast<unsigned char>(h + 1);
            id.begin()[31] = 0x77;
            if (h == 0)
                hashGenesisBlock = id;
            Extend(id, static_cast<int>(h));
        }
    }

    // The id of the n-th entry made (the height in a chain of BuildChain).
    const uint256& IdAt(int n) { return *owned[n].pBlockId; }

    std::deque<CBlockIndex> owned;
    std::deque<CBlock> orphans;

private:
    static uint256 FromHexText(const char* text)
    {
        uint256 v;
        v.FromHex(text);
        return v;
    }

    CBigNum savedLimit = bnPowLimit;
    uint256 savedGenesis = hashGenesisBlock;
};

// A block of nHeight on the tip with one coinbase output paying builder's
// miner key, signed and sealed, written to block file 0 at nNextOffset,
// which then moves past it. False when the write fails.
[[nodiscard]] inline bool WriteSignedBlockOnTip(const CChainBuilder& builder, uint32_t nHeight, uint32_t nBits,
                                                uint32_t& nNextOffset, CBlock& block, CDiskBlockPos& pos)
{
    block = CBlock();
    block.nHeight = nHeight;
    block.nTime = 1600000000;
    block.nBits = nBits;
    {
        SCOPED_LOCK(cs_main);
        block.hashPrevBlock = pindexTip->GetBlockHash();
    }
    CTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vout.resize(1);
    coinbase.vout[0].nValue = 1000;
    coinbase.vout[0].scriptPubKey.PayTo(builder.MinerKey().GetPubKey().ComputeKeyId());
    block.vtx.push_back(coinbase);
    block.hashMerkleRoot = block.ComputeMerkleTree();
    builder.Seal(block);

    pos = CDiskBlockPos(0, nNextOffset);
    if (!block.WriteToDisk(pos))
        return false;
    nNextOffset = pos.nOffset + static_cast<uint32_t>(GetSerializeSize(block, SERIAL_DISK, CLIENT_RELEASE_VERSION));
    return true;
}

#endif
