// Block acceptance and chain activation: the road of every new block into the
// block index, and the moves of the tip to the stored chain with the most work.
//
//   SCOPED_LOCK(cs_main);
//   CValidationState state;
//   if (!ProcessBlock(state, pfrom, &block, nullptr) && state.GetScore() > 0)
//       pfrom->Misbehaving(state.GetScore());
//
// ProcessBlock rejects duplicates, runs the context-free checks, keeps blocks
// with an unknown parent in the bounded orphan store and hands the others to
// AcceptBlock, which checks them against their parent, stores them and adds
// them to the index. AddToBlockIndex then lets ActivateBestCandidate move the
// tip: SetBestChain disconnects and connects blocks in a temporary coin view
// and commits it only after every step, and every check that can fail, has
// passed; wallet notifications and address-index records of the connected
// blocks follow the commit.
//
// Invariants: setTipCandidates never holds an entry marked failed; the coin
// cache's best block is always pindexTip; a candidate whose block cannot be
// read loses STATUS_HAVE_DATA and can be received again.
//
// Locking: every function here requires cs_main held by the caller (the
// network handler, the miner, RPC and the import thread take it). The chain
// code takes cs_vNodes after it to announce a new tip and the pool's lock
// inside the memory-pool calls.
#ifndef TOVALINE_MAIN_H
#define TOVALINE_MAIN_H

#include "block.h"
#include "chain.h"
#include "coins.h"
#include "validationstate.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CNode;

// Bounds of the orphan store: a peer can send orphans without any work, so
// the store evicts a random orphan to stay within both.
constexpr size_t MAX_ORPHAN_BLOCKS = 750;
constexpr size_t MAX_ORPHAN_BLOCK_BYTES = 20000000;

// Consensus limits of a block.
constexpr unsigned int MAX_BLOCK_SIZE = 200000;
constexpr unsigned int MAX_BLOCK_SIGOPS = 4000;
// Blocks after this time verify pay-to-script-hash redeem scripts.
constexpr int64_t P2SH_SWITCH_TIME = 1349049599;

// Serialized size of the block's header in its stored form (88 at height 0,
// else 185).
[[nodiscard]] uint32_t StoredHeaderSize(const CBlockHeader& header);

// nTime as "%Y-%m-%d %H:%M:%S" in UTC, the form of the chain's log lines.
[[nodiscard]] std::string FormatUtcTime(int64_t nTime);

// Hands a new block to the chain: false with the reason in state when it is
// refused. A block with an unknown parent is kept as an orphan when it came
// from a peer (pfrom set; the peer is asked for the missing chain) and dropped
// otherwise; both count as success. dbp is the block's position in a block
// file during a re-index, else null.
[[nodiscard]] bool ProcessBlock(CValidationState& state, CNode* pfrom, CBlock* pblock, CDiskBlockPos* dbp);

// ProcessBlock for a block read from a file: an orphan is kept (within the
// store's bounds) until its parent turns up later in the file.
[[nodiscard]] bool ProcessImportedBlock(CValidationState& state, CBlock* pblock, CDiskBlockPos* dbp);

// The context-free checks: size, proof of work (fCheckPOW), time, coinbase
// placement, transactions, duplicates, signature operations and merkle root
// (fCheckMerkleRoot). Rebuilds the block's merkle tree.
[[nodiscard]] bool CheckBlock(const CBlock& block, CValidationState& state, bool fCheckPOW = true,
                              bool fCheckMerkleRoot = true);

// Checks the block against its parent (height, target, work, time, lock
// times, checkpoints), stores it (at *dbp when given) and adds it to the
// index; announces it to peers when it became the tip.
[[nodiscard]] bool AcceptBlock(CBlock& block, CValidationState& state, CDiskBlockPos* dbp);

// Creates the index entry of a stored block, writes it to the block tree and
// activates the best candidate.
[[nodiscard]] bool AddToBlockIndex(CBlock& block, CValidationState& state, const CDiskBlockPos& pos);

// Moves the tip towards the candidate with the most work, step by step,
// marking chains with a failed block and dropping candidates whose block data
// is missing. Exceptions become a fatal system error.
[[nodiscard]] bool ActivateBestCandidate(CValidationState& state);

// Reorganises the main chain to end at pindexNew. Tip globals, coin cache,
// memory pool and wallets change only when every step succeeded.
// REQUIRES: pindexNew and its ancestors have their block data.
[[nodiscard]] bool SetBestChain(CValidationState& state, CBlockIndex* pindexNew);

// Records a chain that failed to connect and logs it.
void InvalidChainFound(CBlockIndex* pindexNew);

// Writes the coin cache through to the coin database, after syncing the
// block files and the block tree it refers to; false when the write failed.
[[nodiscard]] bool FlushCoinCache();

// Releases every orphan block. Tests use it between cases.
void ClearOrphanBlocks();

// Serialized bytes of the blocks in the orphan store.
[[nodiscard]] size_t OrphanBlockBytes();

#endif
