// Checks and look-ups on a loaded chain state: initialising a fresh block
// index with the genesis block, re-checking the last blocks of the main
// chain, finding a transaction by id and writing the block tree to the log.
//
//   SCOPED_LOCK(cs_main);
//   if (!InitBlockIndex() || !VerifyDB(GetIntOption("-checklevel", 3), GetIntOption("-checkblocks", 288)))
//       ... start-up fails ...
//
// Locking: InitBlockIndex, VerifyDB and LogBlockTree require cs_main held;
// GetTransaction takes cs_main and the pool's lock itself.
#ifndef TOVALINE_VERIFYDB_H
#define TOVALINE_VERIFYDB_H

#include "transaction.h"
#include "uint256.h"

// On an index without a genesis entry: records "-txindex" and "-addrindex"
// in the databases and, unless re-indexing, stores and connects the genesis
// block. True when the index is (now) initialised.
[[nodiscard]] bool InitBlockIndex();

// Re-reads the last nCheckDepth blocks of the main chain (0 or less: all) and
// checks them at nCheckLevel (clamped to 0..4): 0 readable, 1 CheckBlock,
// 2 undo data, 3 clean disconnection in a scratch view, 4 reconnection.
// Honours thread interruption between blocks.
[[nodiscard]] bool VerifyDB(int nCheckLevel, int nCheckDepth);

// Finds txid in the memory pool, then the transaction index, then (with
// fAllowSlow) the block of its unspent outputs. hashBlock is set when the
// transaction came from a block. Never throws.
[[nodiscard]] bool GetTransaction(const uint256& txid, CTransaction& txOut, uint256& hashBlock, bool fAllowSlow);

// Writes every block of the index as a tree to the debug log.
void LogBlockTree();

#endif
